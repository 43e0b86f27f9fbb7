#include "server/event_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frames/axudp.h"
#include "frames/station_table.h"
#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "support/console.h"
#include "support/text.h"
#include "server/link_roles.h"

namespace {

// The line reader on a connected pair: the test writes the peer's bytes and counts the complete
// lines the reader handed on (rxFrames, rxBytes).
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    link_ = NewLink(kClientRole, fds[0]);
    ASSERT_NE(link_, nullptr);
  }
  void TearDown() override {
    ResetServerState();
    if (peer_ >= 0) close(peer_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int peer_ = -1;
  Link* link_ = nullptr;
};

TEST_F(LineReaderTest, SplitsLinesAndHoldsTheUnfinishedOne) {
  Send("first line\r\nsecond\r\npart");
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 2u);
  EXPECT_EQ(link_->counts.rxBytes, 11u + 7u);  // carriage returns count, line feeds do not
  EXPECT_EQ(link_->rxFill, 4);
  Send(" two\n");
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 3u);
  EXPECT_EQ(link_->counts.rxBytes, 18u + 8u);
  EXPECT_EQ(link_->rxFill, 0);
}

TEST_F(LineReaderTest, OverLongLinesAreDroppedWhole) {
  Send(std::string(400, 'a') + "\n" + "after\n");
  for (int i = 0; i < 4; ++i) ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 1u);
  EXPECT_EQ(link_->counts.rxBytes, 5u);

  Send(std::string(369, 'b') + "\n");
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 2u);
  EXPECT_EQ(link_->counts.rxBytes, 5u + 369u);
}

TEST_F(LineReaderTest, AMegabyteWithoutLineFeedIsSkippedAndTheLinkSurvives) {
  std::string junk(1 << 20, 'x');
  junk[1000] = 0;
  junk[5000] = '\r';
  std::thread writer([&] { Send(junk + "\nok\n"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link_->counts.rxFrames == 0 && std::chrono::steady_clock::now() < deadline)
    ReadLink(link_);
  writer.join();
  EXPECT_EQ(link_->counts.rxFrames, 1u);
  EXPECT_EQ(link_->counts.rxBytes, 2u);
  EXPECT_GE(link_->socket, 0);
}

// Empty lines are passed over: the lines behind them are handled at once rather than waiting
// for the next bytes to arrive.
TEST_F(LineReaderTest, ABareLineFeedIsPassedOver) {
  Send("\nlater\n\r\n\n");
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 2u);  // "later" and the lone carriage return
  EXPECT_EQ(link_->rxFill, 0);
}

// One receive takes what the socket holds (up to kReadBufferSize), not one line per receive.
TEST_F(LineReaderTest, ABurstIsReadInOnePass) {
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "N0CALL>APRS:>burst line " + std::to_string(i) + "\r\n";
  ASSERT_LT(burst.size(), kReadBufferSize);
  std::thread writer([&] { Send(burst); });
  writer.join();
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 2000u);
  EXPECT_EQ(link_->counts.rxBytes, burst.size() - 2000);
}

TEST_F(LineReaderTest, LinesSentJustBeforeTheCloseAreHandledFirst) {
  Send("one\r\ntwo\r\nthree\r\nunfinished");
  close(peer_);
  peer_ = -1;
  ReadLink(link_);
  EXPECT_EQ(link_->counts.rxFrames, 3u);
  ReadLink(link_);  // the end of input, seen by the next receive
  EXPECT_EQ(link_->counts.rxFrames, 3u);
  EXPECT_EQ(link_->socket, -1);
}

// Lines of a client that is not verified go no further; each one is counted on the link and in
// the total, and the log (level 1) names the reason once for each reason the link gives.
// Logins, filter commands and comments are not dropped lines.
TEST_F(LineReaderTest, LinesOfUnverifiedClientsAreCountedAndTheReasonLoggedOnce) {
  struct Case {
    const char* name;
    const char* bytes;
    uint32_t drops;
    std::vector<std::string> reasons;  // the entries about them, in order
  };
  const std::string client = "T:dropping lines of unverified client ";
  const Case cases[] = {
      {"before any login",
       "N0CALL>APRS:>a\r\nN0CALL>APRS:>b\r\nuptime 5\r\n",
       3,
       {client + "127.0.0.1 40000: no login yet"}},
      {"wrong passcode",
       "user N0CALL-1 pass 12345 vers x\r\nN0CALL-1>APRS:>a\r\nN0CALL-1>APRS:>b\r\n",
       2,
       {client + "N0CALL-1 127.0.0.1 40000: wrong passcode"}},
      {"a longer code after the minus is a wrong one",
       "user N0CALL-1 pass -10\r\nN0CALL-1>APRS:>a\r\n",
       1,
       {client + "N0CALL-1 127.0.0.1 40000: wrong passcode"}},
      {"receive only",
       "user N0CALL-1 pass -1 vers x\r\nN0CALL-1>APRS:>a\r\n",
       1,
       {client + "N0CALL-1 127.0.0.1 40000: receive-only passcode -1"}},
      {"no pass part",
       "user N0CALL-1 vers x\r\nN0CALL-1>APRS:>a\r\n",
       1,
       {client + "N0CALL-1 127.0.0.1 40000: no passcode in its login"}},
      {"pass part without a code",
       "user N0CALL-1 pass vers x\r\nN0CALL-1>APRS:>a\r\n",
       1,
       {client + "N0CALL-1 127.0.0.1 40000: no passcode in its login"}},
      {"each reason once, whatever the number of lines",
       "N0CALL>APRS:>a\r\nuser N0CALL-1 pass 1\r\nN0CALL>APRS:>b\r\nN0CALL>APRS:>c\r\n"
       "user N0CALL-1 pass 2\r\nN0CALL>APRS:>d\r\nN0CALL>APRS:>e\r\n",
       5,
       {client + "127.0.0.1 40000: no login yet",
        client + "N0CALL-1 127.0.0.1 40000: wrong passcode"}},
      {"logins, filter commands and comments are not dropped",
       "# hello\r\n#filter m/5\r\nuser N0CALL-1 pass 1\r\n#filter m/10\r\n# again\r\n",
       0,
       {}},
      {"a verified client drops nothing",
       "user N0CALL-1 pass 13023\r\nN0CALL-1>APRS:>a\r\n",
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    TextAssign(server.log.file, "-");  // the log on the console, stamped
    server.log.level = 1;
    StartLog(server.log);
    TextAssign(link_->host, "127.0.0.1");
    TextAssign(link_->port, "40000");
    Send(c.bytes);
    ReadLink(link_);
    EXPECT_EQ(link_->counts.unverifiedDrops, c.drops);
    EXPECT_EQ(server.traffic.totals[static_cast<std::size_t>(Traffic::kUnverified)], c.drops);
    std::vector<std::string> reasons;
    std::istringstream lines{std::string(ConsolePending())};
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" T:dropping ") != std::string::npos) reasons.push_back(line.substr(20));
    }
    EXPECT_EQ(reasons, c.reasons);
    ConsoleDiscard();
  }
}

// A radio frame handed to the frame path, as the UDP and KISS inputs do, with a verified client
// that receives what is routed.
TEST(RadioLineTest, AThirdPartyFrameGoesOnAsItsPacketAndItsRelayIsTheStationHeard) {
  ResetServerState();
  BuildCrcTables();
  ConsoleDiscard();
  server.now = 1000;
  TextAssign(server.udpQText, ",qAR,N0CALL-10");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Link* client = NewLink(kClientRole, pair[0]);
  ASSERT_NE(client, nullptr);
  client->verified = true;

  // A digipeater relays a mobile it heard on its other port, itself repeated by N2RPT.
  TextAssign(server.workLine,
             "N1DIGI-1>APNU19,N2RPT*,WIDE2-1:}N1MOB-7>APRS,WIDE1*,N1DIGI-1*:"
             "!4903.50N/07201.75W>mobile");
  HandleRadioLine(nullptr);
  EXPECT_EQ(QueuedText(*client),
            "N1MOB-7>APRS,WIDE1*,N1DIGI-1*,qAR,N0CALL-10:!4903.50N/07201.75W>mobile\r\n");
  EXPECT_TRUE(server.uplinkWanted);

  // Heard on the air was the digipeater, with its frame's own path; the mobile was not heard
  // here, but its position is known under its call.
  const Station* relay = FindStation(server.stations, "N1DIGI-1");
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(relay->heard);
  EXPECT_EQ(relay->heardFrames, 1u);
  EXPECT_EQ(relay->dataType, '}');
  EXPECT_STREQ(relay->digipeater, "N2RPT");
  const Station* mobile = FindStation(server.stations, "N1MOB-7");
  ASSERT_NE(mobile, nullptr);
  EXPECT_FALSE(mobile->heard);
  Position position{};
  EXPECT_TRUE(StationPosition(server.stations, "N1MOB-7", server.now, position));

  ResetServerState();
  close(pair[1]);
}

// The UDP radio socket is a link of its own row, receive-only: the read walk takes its datagrams
// down the radio side to a client in the same pass, and it is no APRS-IS connection.
TEST(RadioSocketLinkTest, ItsDatagramsAreReadInTheReadWalkAndReachAClient) {
  ResetServerState();
  BuildCrcTables();
  ConsoleDiscard();
  server.now = 1000;
  TextAssign(server.udpQText, ",qAR,N0CALL-10");
  const int radio = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(radio, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(radio, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(radio, reinterpret_cast<sockaddr*>(&address), &length), 0);
  server.udp.socket = radio;
  server.udp.link = NewLink(kUdpRole, radio);
  ASSERT_NE(server.udp.link, nullptr);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Link* client = NewLink(kClientRole, pair[0]);
  ASSERT_NE(client, nullptr);
  client->verified = true;
  EXPECT_EQ(server.linksHeld, 1u);  // the client alone

  RunLinkPass(0);  // the socket's watch is set up
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  const std::string lines[] = {"N0CALL-7>APRS:>first", "N0CALL-8>APRS:>second"};
  for (const std::string& line : lines) {
    ASSERT_EQ(sendto(sender, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
              static_cast<ssize_t>(line.size()));
  }
  RunLinkPass(1000);
  std::string got;
  char buffer[1024];
  for (ssize_t n; (n = recv(pair[1], buffer, sizeof buffer, 0)) > 0;) got.append(buffer, n);
  EXPECT_EQ(got,
            "N0CALL-7>APRS,qAR,N0CALL-10:>first\r\nN0CALL-8>APRS,qAR,N0CALL-10:>second\r\n");
  EXPECT_EQ(server.udp.sources[server.udp.lastSource].counts.rxFrames, 2u);
  ResetServerState();  // closes the radio socket with its link
  EXPECT_EQ(fcntl(radio, F_GETFD), -1);
  close(sender);
  close(pair[1]);
  ConsoleDiscard();
}

// Whole passes over logged-in clients on connected pairs: only links with something to do stay
// in the pending list, and what is queued still goes out, also after a full socket.
class PendingListTest : public ::testing::Test {
 protected:
  static constexpr int kLinks = 40;
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    for (int i = 0; i < kLinks; ++i) {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
      peers_.push_back(fds[1]);
      Link* link = NewLink(kClientRole, fds[0]);
      ASSERT_NE(link, nullptr);
      link->verified = true;
      link->loginLines = 1;
      links_.push_back(link);
    }
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
    for (int fd : peers_) {
      if (fd >= 0) close(fd);
    }
  }
  // One pass with a line queued to the link first, so that the pass does not wait.
  void PassSending(Link* link, const std::string& line) {
    ASSERT_TRUE(QueueLine(link, Text(line)));
    RunPass();
  }
  std::vector<Link*> Pending() const {
    std::vector<Link*> pending;
    for (Link* link = server.pendingFirst; link != nullptr; link = link->nextPending) {
      pending.push_back(link);
    }
    return pending;
  }
  static std::string Drain(int fd) {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::vector<int> peers_;
  std::vector<Link*> links_;
};

TEST_F(PendingListTest, OnlyLinksWithSomethingToDoStayAndEveryQueueGoesOut) {
  PassSending(links_[0], "# first\r\n");
  EXPECT_EQ(Drain(peers_[0]), "# first\r\n");
  PassSending(links_[1], "# second\r\n");
  EXPECT_EQ(Pending(), std::vector<Link*>{links_[1]});
  EXPECT_EQ(Drain(peers_[1]), "# second\r\n");
  EXPECT_EQ(Drain(peers_[0]), "");

  // A socket that fills: the link stays pending, watched for writing, until its queue is out.
  Link* slow = links_[2];
  const int small = 4096;
  ASSERT_EQ(setsockopt(slow->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string line = "# line " + std::to_string(i) + std::string(80, '.') + "\r\n";
    ASSERT_TRUE(QueueLine(slow, Text(line)));
    expected += line;
  }
  RunPass();
  ASSERT_TRUE(slow->writeBlocked);
  EXPECT_EQ(Pending(), std::vector<Link*>{slow});
  std::string got;
  for (int pass = 0; pass < 30 && got.size() < expected.size(); ++pass) {
    got += Drain(peers_[2]);
    if (got.size() < expected.size()) RunPass();  // woken by the socket taking bytes again
  }
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(slow->writeBlocked);

  // A peer that closes: its record goes in the pass that reads the end, and the list with it.
  close(peers_[3]);
  peers_[3] = -1;
  PassSending(links_[4], "# fourth\r\n");
  EXPECT_EQ(server.linksHeld, static_cast<uint32_t>(kLinks - 1));
  for (Link* link = server.links; link != nullptr; link = link->next) {
    EXPECT_NE(link, links_[3]);
  }
  EXPECT_EQ(Pending(), std::vector<Link*>{links_[4]});
  EXPECT_EQ(Drain(peers_[4]), "# fourth\r\n");
}

}  // namespace
