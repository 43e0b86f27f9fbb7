/*
 * Drives the uplink code through its whole life against the global server state: choosing a
 * gateway, connecting, logging in, reading the login answer, timing out and being removed. A
 * fixture resets that state around each test and plays the event loop's part, moving the clock by
 * hand, polling sockets and taking closed records away. Tests either let RunUplinkAttempt dial a
 * real loopback port or build a record directly in the wanted phase on a socket pair. Results are
 * read from server.uplink, from the link record, from the bytes at the peer end and from the
 * pending console text, which tests discard between steps so that each comparison sees only new
 * entries.
 */
#include "server/uplink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/uplink_backlog.h"
#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

class UplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    // The clock stands still unless a test moves it, so limits can be checked to the second
    // without sleeping. Intervals are measured on now; wallNow is a separate clock that is only
    // recorded beside it.
    server.now = 5000;
    server.wallNow = 1798250400;
    server.uplinkWanted = true;
    TextAssign(server.settings.serverCall, "N0CALL-10");
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
    // Holds listeners and peer ends only. A link's own socket is left out because RemoveUplink
    // closes it, and a second close could hit a descriptor number already given to something else.
    for (int fd : fds_) close(fd);
  }
  void AddGateway(const std::string& host, const std::string& port) {
    // The order of calls fixes the index: the first gateway added is 0, which is the one
    // PairedUplink points the uplink at.
    Gateway& g = server.gateways[server.gatewayCount++];
    TextAssign(g.host, Text(host));
    TextAssign(g.port, Text(port));
  }
  // A port on 127.0.0.1 where nothing listens (bound for a moment, then let go).
  static int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still zero here, so the kernel picks a free one and getsockname has to read it
    // back before the close. The socket never listens, so a later connect to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }
  // A listening socket on 127.0.0.1 that the test owns; its port.
  int ListeningPort() {
    sockaddr_in address{};
    // Nothing accepts on this socket. The kernel completes the handshake from the listen queue,
    // which is enough for a connect to succeed.
    const int fd = LoopbackListener(address);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return ntohs(address.sin_port);
  }
  // An uplink record on one end of a socket pair, in the given phase; the peer end is kept.
  Link* PairedUplink(UplinkPhase phase) {
    // A socket pair is connected from the start, so a record said to be connecting finishes
    // successfully without any network. Tests that compare log text add a gateway first, since the
    // messages name gateway 0.
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    fds_.push_back(ends[1]);
    // Only the newest pair can be read through peer_; the ends of earlier pairs stay open in fds_
    // until TearDown.
    peer_ = ends[1];
    Link* link = NewLink(kUplinkRole, ends[0]);
    TextAssign(link->host, "127.0.0.1");
    server.uplink.gateway = 0;
    server.uplink.phase = phase;
    // The dialer stands where the phase says: connecting on the link's socket, or done.
    server.uplink.dialer.phase =
        phase == UplinkPhase::kConnecting ? DialPhase::kConnecting : DialPhase::kConnected;
    server.uplink.dialer.fd = ends[0];
    // The connect limit counts from here, so a record made at 5000 is due to time out at 5030.
    server.uplink.dialer.attemptStart = server.now;
    return link;
  }
  std::string PeerReceived() {
    std::string got;
    char buffer[4096];
    // With MSG_DONTWAIT the loop ends as soon as the socket is empty instead of blocking. It
    // therefore sees only what WriteLink has already sent.
    for (ssize_t n; (n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      got.append(buffer, n);
    return got;
  }
  // Takes the uplink record away as the loop's removal step does.
  void RemoveUplink() {
    // Walks the address of each next pointer, so unlinking the head needs no special case. Without
    // an uplink record the walk changes nothing, which lets tests call this after a connect
    // refused at once.
    Link** at = &server.links;
    while (*at != nullptr) {
      Link* link = *at;
      if (RoleOf(link).letter != 'G') {
        at = &link->next;
        continue;
      }
      if (link->socket >= 0) close(link->socket);
      link->socket = -1;
      // UplinkRemoved has to run before FreeLink, while the record can still be read. The socket
      // is already -1 by then.
      UplinkRemoved(link);
      *at = link->next;
      FreeLink(link);
    }
  }
  Link* Uplink() {
    for (Link* link = server.links; link != nullptr; link = link->next) {
      if (RoleOf(link).letter == 'G') return link;
    }
    return nullptr;
  }
  std::vector<int> fds_;
  int peer_ = -1;
};

TEST_F(UplinkTest, LoginLine) {
  struct Case {
    const char* call;
    const char* pass;
    const char* filter;
    const char* want;
  };
  const Case cases[] = {
      {"MYCALL-10", "", "m/50", "user MYCALL-10 vers tarvane 0.1 filter m/50\r\n"},
      {"N0CALL-10", "12345", "", "user N0CALL-10 pass 12345 vers tarvane 0.1\r\n"},
      {"N0CALL", "1", "r/48/11/25", "user N0CALL pass 1 vers tarvane 0.1 filter r/48/11/25\r\n"},
      {"", "12345", "m/50", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The length takes in the terminating NUL, so even an empty setting is passed as a span of one
    // character. The last case shows that an empty call suppresses the whole login, though
    // passcode and filter are set.
    TextAssign(server.settings.serverCall, std::span<const char>(c.call, std::strlen(c.call) + 1));
    TextAssign(server.settings.passcode, std::span<const char>(c.pass, std::strlen(c.pass) + 1));
    TextAssign(server.settings.uplinkFilter,
               std::span<const char>(c.filter, std::strlen(c.filter) + 1));
    char line[kLineSize];
    BuildUplinkLogin(line);
    EXPECT_STREQ(line, c.want);
  }
}

TEST_F(UplinkTest, GatewaysAreTakenInTurnAtLeastThirtySecondsApart) {
  const std::string port = std::to_string(ClosedPort());
  AddGateway("127.0.0.1", port);
  AddGateway("127.0.0.1", port);
  AddGateway("127.0.0.1", port);
  int order[6];
  for (int i = 0; i < 6; ++i) {
    // Asking for the choice must not use up the turn: the attempt that follows has to land on the
    // same index.
    order[i] = ChooseGateway();
    RunUplinkAttempt();
    EXPECT_EQ(server.gateways[order[i]].lastTry, server.now);
    EXPECT_EQ(server.uplink.gateway, order[i]);
    RemoveUplink();  // refused, at once or once the loop sees it
    uint32_t attempted = server.now;
    // Traced from 5000: gateway 0 is tried, 5029 is too early, and at 5030 the turn passes to
    // gateway 1. Gateway 0 comes round again at 5090. The early calls are not counted, so six
    // rounds give six attempts.
    server.now += 29;
    RunUplinkAttempt();  // too early: nothing happens
    EXPECT_EQ(server.gateways[order[i]].lastTry, attempted);
    EXPECT_EQ(Uplink(), nullptr);
    server.now += 1;
  }
  EXPECT_EQ(std::vector<int>(order, order + 6), (std::vector<int>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(server.uplink.counts.attempts, 6u);
}

TEST_F(UplinkTest, NoGatewayOrNoRequestNoAttempt) {
  RunUplinkAttempt();
  EXPECT_EQ(server.links, nullptr);
  // The gateway does listen, so an attempt made in spite of uplinkWanted being false would leave a
  // record and be noticed.
  AddGateway("127.0.0.1", std::to_string(ListeningPort()));
  server.uplinkWanted = false;
  RunUplinkAttempt();
  EXPECT_EQ(server.links, nullptr);
  EXPECT_EQ(server.uplink.counts.attempts, 0u);
  EXPECT_EQ(ConsolePending(), "");
}

// The addresses of a name are taken one per attempt, then the next gateway; a long name is cut
// in the record but whole in the log, with the address taken.
TEST_F(UplinkTest, EachAttemptTakesTheNextAddressThenTheNextGateway) {
  server.log.verbose = true;
  StartLog(server.log);
  const int port = ListeningPort();
  // 78 characters, more than the host field holds.
  const std::string name = std::string(70, 'a') + ".example";
  AddGateway(name, std::to_string(port));
  AddGateway("127.0.0.1", std::to_string(port));
  // As a finished lookup of the name leaves them: two addresses.
  server.uplink.gateway = 0;
  // Filling in the dialer by hand keeps the test off name lookup. The list and the place in it
  // must survive the removal of the record, or the second attempt would not reach 127.0.0.2.
  server.uplink.dialer.addressCount = 2;
  for (int i = 0; i < 2; ++i) {
    GatewayAddress& a = server.uplink.dialer.addresses[i];
    a.family = AF_INET;
    a.port = static_cast<uint16_t>(port);
    uint32_t ip = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(i));  // 127.0.0.1, 127.0.0.2
    std::memcpy(a.bytes, &ip, 4);
  }
  const std::string where = name + " " + std::to_string(port);
  const std::vector<std::string> wants = {
      "T:connect to: " + where + " (127.0.0.1)\n",
      "T:connect to: " + where + " (127.0.0.2)\n",
      "T:connect to: 127.0.0.1 " + std::to_string(port) + "\n",
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(wants[i]);
    RunUplinkAttempt();
    // Nothing listens on 127.0.0.2: that connect may be refused at once, with its own entry.
    EXPECT_TRUE(std::string(ConsolePending()).starts_with(wants[i])) << ConsolePending();
    ConsoleDiscard();
    if (i == 0) {
      Link* link = Uplink();
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(TextLength(link->host), kHostSize);  // cut to the field, which it fills
    }
    RemoveUplink();
    ConsoleDiscard();
    // Each further attempt, whether for another address or another gateway, has to wait out the 30
    // second gap.
    server.now += 30;
  }
  RunUplinkAttempt();
  EXPECT_EQ(std::string(ConsolePending()), wants[2]);
  EXPECT_EQ(server.uplink.gateway, 1);
}

TEST_F(UplinkTest, ARefusedConnectIsLoggedWithItsReason) {
  const std::string port = std::to_string(ClosedPort());
  AddGateway("127.0.0.1", port);
  server.log.verbose = true;
  StartLog(server.log);
  RunUplinkAttempt();
  // A connect to loopback may fail at once, leaving no record, or later through the socket. Both
  // paths must give the same log text and the same lastFailure.
  if (Link* link = Uplink(); link != nullptr) {
    // Under way: the loop sees the outcome once the socket is writable.
    ASSERT_TRUE(UplinkConnecting(link));
    pollfd wait{link->socket, POLLOUT, 0};
    ASSERT_EQ(poll(&wait, 1, 2000), 1);
    FinishUplinkConnect(link);
    // A failed finish closes the socket but leaves the record in the list, to be taken away by the
    // removal step.
    EXPECT_LT(link->socket, 0);
  }
  EXPECT_EQ(
      std::string(ConsolePending()),
      "T:connect to: 127.0.0.1 " + port + "\nT:uplink to 127.0.0.1 " + port + " failed: refused\n");
  EXPECT_STREQ(server.uplink.lastFailure, "refused");
}

// Without -v the console shows the uplink's story, but not each retry while a gateway is down:
// of the failed attempts only the first after start-up or after a connect.
TEST_F(UplinkTest, WithoutVerboseTheConsoleShowsConnectLossAndTheFirstFailedAttempt) {
  const std::string port = std::to_string(ClosedPort());
  AddGateway("127.0.0.1", port);
  auto refusedAttempt = [&] {
    // Moving the clock first keeps the attempt from being skipped as too early, which would look
    // just like a silenced failure.
    server.now += 30;
    RunUplinkAttempt();
    if (Link* link = Uplink(); link != nullptr) {
      pollfd wait{link->socket, POLLOUT, 0};
      ASSERT_EQ(poll(&wait, 1, 2000), 1);
      FinishUplinkConnect(link);
    }
    RemoveUplink();
  };
  const std::string refused = "T:uplink to 127.0.0.1 " + port + " failed: refused\n";
  refusedAttempt();
  EXPECT_EQ(std::string(ConsolePending()), refused);
  ConsoleDiscard();
  refusedAttempt();
  EXPECT_EQ(std::string(ConsolePending()), "");

  // This success makes the next failure worth showing again. The removal that follows hits a live
  // connection, so it is logged as a loss.
  FinishUplinkConnect(PairedUplink(UplinkPhase::kConnecting));
  EXPECT_EQ(std::string(ConsolePending()), "T:uplink connected to 127.0.0.1 " + port + "\n");
  ConsoleDiscard();
  RemoveUplink();
  EXPECT_EQ(std::string(ConsolePending()),
            "T:uplink to 127.0.0.1 " + port + " failed: closed by the gateway\n");
  ConsoleDiscard();
  refusedAttempt();
  EXPECT_EQ(std::string(ConsolePending()), refused);
}

// The limits of each phase, on the interval clock: the record is closed at the limit, not before.
TEST_F(UplinkTest, ConnectSilenceAndAnswerLimits) {
  struct Case {
    const char* name;
    UplinkPhase phase;
    uint32_t limit;
    bool closes;
    const char* entry;
  };
  const Case cases[] = {
      {"connect", UplinkPhase::kConnecting, 30, true,
       "T:uplink to 127.0.0.1 14580 failed: timed out after 30 s\n"},
      {"silence", UplinkPhase::kLoggedIn, 120, true,
       "T:uplink silent 120 s, closing 127.0.0.1 14580\n"},
  };
  AddGateway("127.0.0.1", "14580");
  server.log.verbose = true;
  StartLog(server.log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link* link = PairedUplink(c.phase);
    link->lastRead = server.now;
    server.uplink.connectedSince = server.now;
    // An answered login keeps the 30 second answer warning out of the silence case, which runs to
    // 120 seconds.
    server.uplink.answer = LoginAnswer::kVerified;
    const uint32_t start = server.now;
    server.now = start + c.limit - 1;
    RunUplinkTimers(link);
    EXPECT_GE(link->socket, 0);
    EXPECT_EQ(std::string(ConsolePending()), "");
    server.now = start + c.limit;
    RunUplinkTimers(link);
    EXPECT_EQ(link->socket < 0, c.closes);
    EXPECT_EQ(std::string(ConsolePending()), c.entry);
    ConsoleDiscard();
    // The entry for the timeout is already written, so removing the closed record must add no
    // second one; the next check for an empty console would catch it.
    RemoveUplink();
    EXPECT_EQ(server.uplink.phase, UplinkPhase::kNone);
  }

  // Bytes keep a logged-in uplink; no answer in 30 s warns, even without -v, once.
  server.log.verbose = false;
  StartLog(server.log);
  Link* link = PairedUplink(UplinkPhase::kLoggedIn);
  server.uplink.connectedSince = server.now;
  server.uplink.answer = LoginAnswer::kAwaiting;
  for (uint32_t t = 0; t < 3600; t += 100) {
    // The read is noted before the clock moves, so silence reaches 100 seconds, below the limit of
    // 120. The first step already passes the 30 second answer limit and warns; the other 35 must
    // stay quiet.
    link->lastRead = server.now;
    server.now += 100;
    RunUplinkTimers(link);
    ASSERT_GE(link->socket, 0) << t;
  }
  EXPECT_EQ(server.uplink.answer, LoginAnswer::kNoAnswer);
  EXPECT_EQ(std::string(ConsolePending()),
            "T:uplink login not answered in 30 s by 127.0.0.1 14580: the gateway drops what it "
            "is sent; check -p, the passcode of N0CALL-10\n");
}

TEST_F(UplinkTest, TheFirstLoginAnswerDecidesVerified) {
  struct Case {
    std::vector<std::string> lines;
    LoginAnswer want;
    bool console;  // the warning shows without -v
  };
  const Case cases[] = {
      {{"# aprsc 2.1", "# logresp N0CALL-10 verified, server T2TEST"},
       LoginAnswer::kVerified,
       false},
      {{"# logresp n0call-10 verified, server T2TEST"}, LoginAnswer::kVerified, false},
      {{"# logresp N0CALL-10 unverified, server T2TEST"}, LoginAnswer::kUnverified, true},
      {{"# logresp N0CALL-11 verified, server T2TEST"}, LoginAnswer::kUnverified, true},
      // Only the first answer counts.
      {{"# logresp N0CALL-10 unverified, server X", "# logresp N0CALL-10 verified, server X"},
       LoginAnswer::kUnverified,
       true},
      {{"N0CALL>APRS:>no answer", "# banner"}, LoginAnswer::kAwaiting, false},
  };
  AddGateway("127.0.0.1", "14580");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    Link* link = PairedUplink(UplinkPhase::kLoggedIn);
    // PairedUplink leaves the answer alone, so the result of the previous case would otherwise
    // count as the first answer.
    server.uplink.answer = LoginAnswer::kAwaiting;
    for (const std::string& line : c.lines) {
      char text[kLineSize];
      TextAssign(text, Text(line));
      NoteUplinkLine(link, text);
    }
    EXPECT_EQ(server.uplink.answer, c.want);
    EXPECT_EQ(link->verified, c.want == LoginAnswer::kVerified);
    // Searches for part of the text because removing the previous case's open link can leave an
    // entry of its own.
    EXPECT_EQ(ConsolePending().find("unverified by 127.0.0.1 14580") != std::string_view::npos,
              c.console);
    ConsoleDiscard();
    RemoveUplink();
  }
}

// Once connected: the login line first, then what the backlog held, oldest first; lines older
// than 25 s are dropped and counted.
TEST_F(UplinkTest, TheBacklogFollowsTheLoginLine) {
  AddGateway("127.0.0.1", "14580");
  Link* link = PairedUplink(UplinkPhase::kConnecting);
  // With now at 5000 the entries are stamped 4974, 4975 and 5000. An age of exactly 25 is still
  // sent; 26 is dropped.
  BacklogAdd(server.backlog, "N0CALL>APRS:>too old\r\n", server.now - 26);
  BacklogAdd(server.backlog, "N0CALL>APRS:>first\r\n", server.now - 25);
  BacklogAdd(server.backlog, "N0CALL>APRS:>second\r\n", server.now);
  FinishUplinkConnect(link);
  EXPECT_TRUE(UplinkLoggedIn(link));
  // FinishUplinkConnect only queues the output; the peer has nothing to read until this call.
  WriteLink(link);
  EXPECT_EQ(PeerReceived(),
            "user N0CALL-10 vers tarvane 0.1\r\nN0CALL>APRS:>first\r\nN0CALL>APRS:>second\r\n");
  EXPECT_EQ(server.backlog.count, 0u);
  EXPECT_EQ(server.backlog.dropped, 1u);
  EXPECT_EQ(server.uplink.connectedSince, server.now);
  EXPECT_EQ(server.uplink.connectedSinceWall, server.wallNow);
}

TEST_F(UplinkTest, StartUpWarnsOfAMissingOrWrongPasscode) {
  struct Case {
    const char* passcode;
    bool gateway;
    const char* want;
  };
  const Case cases[] = {
      {"", true,
       "uplink login without -p: the gateways will take N0CALL-10 as unverified and drop what it "
       "sends\n"},
      {"12345", true,
       "uplink passcode -p is not the passcode of N0CALL-10: the gateways will take N0CALL-10 as "
       "unverified and drop what it sends\n"},
      {"13023", true, ""},  // the passcode of N0CALL
      {"", false, ""},      // no uplink, no passcode needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passcode);
    // The count alone decides whether a passcode is needed, so no host is filled in. The accepted
    // case has the call N0CALL-10 with the passcode of N0CALL, so the suffix plays no part in the
    // check.
    server.gatewayCount = c.gateway ? 1 : 0;
    TextAssign(server.settings.passcode,
               std::span<const char>(c.passcode, std::strlen(c.passcode) + 1));
    WarnOfUplinkPasscode();
    EXPECT_EQ(std::string(ConsolePending()), c.want);
    ConsoleDiscard();
  }
}

}  // namespace
