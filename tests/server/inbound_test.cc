#include "server/inbound.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// The login time limit on a connected pair: the test plays the client and moves server.now.
class LoginTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { Connect(); }
  // A fresh state with one client connected now.
  void Connect() {
    ResetServerState();
    ConsoleDiscard();
    if (peer_ >= 0) close(peer_);
    server.now = kStart;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    link_ = NewLink(kClientRole, fds[0]);
    ASSERT_NE(link_, nullptr);
    link_->loginDeadline = server.now + kLoginTimeLimit;
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
    if (peer_ >= 0) close(peer_);
  }
  static constexpr uint32_t kStart = 1000000;
  std::string Received() {
    char buffer[128];
    ssize_t n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  int peer_ = -1;
  Link* link_ = nullptr;
};

TEST_F(LoginTimerTest, OnlyAClientWithoutALoginLineIsClosedAfterSixtySeconds) {
  struct Case {
    const char* name;
    bool verified;
    uint32_t loginLines;
    uint32_t elapsed;
    bool closed;
  };
  const Case cases[] = {
      {"silent, 59 s", false, 0, 59, false},     {"silent, 60 s", false, 0, 60, true},
      {"silent, an hour", false, 0, 3600, true}, {"unverified login", false, 1, 3600, false},
      {"verified login", true, 1, 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    link_->verified = c.verified;
    link_->loginLines = c.loginLines;
    server.now = kStart + c.elapsed;
    RunLoginTimer(link_);
    EXPECT_EQ(link_->socket < 0, c.closed);
    EXPECT_EQ(Received(), c.closed ? "# login timeout\r\n" : "");
  }
}

TEST_F(LoginTimerTest, ALoggedInClientLosesItsDeadlineForGood) {
  link_->loginLines = 1;
  RunLoginTimer(link_);
  EXPECT_EQ(link_->loginDeadline, 0u);
  link_->loginLines = 0;  // whatever happens later, the limit is over
  server.now += 3600;
  RunLoginTimer(link_);
  EXPECT_GE(link_->socket, 0);
}

// A socket holding a port on every IPv4 address, as another program would; the port's text goes
// into server.settings.tcpPort.
int HoldPort(std::string& port) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(holder, 4) != 0 ||
      getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(holder);
    return -1;
  }
  port = std::to_string(ntohs(address.sin_port));
  TextAssign(server.settings.tcpPort, Text(port));
  return holder;
}

void CloseListeners() {
  for (Listener& listener : server.listeners) {
    if (listener.socket >= 0) close(listener.socket);
    listener.socket = -1;
  }
}

// A port held by another socket: reported once per change, tried again once a second, opened and
// reported when it is free. The IPv6 listener beside it opens regardless, and says so.
TEST(ListenerTest, APortInUseIsReportedOnceAndOpenedWhenFree) {
  ResetServerState();
  ConsoleDiscard();
  std::string port;
  int holder = HoldPort(port);
  ASSERT_GE(holder, 0);
  server.now = 1000000;

  OpenListeners();
  OpenListeners();  // the same second: not tried again
  server.now += 1;
  OpenListeners();  // tried again, same failure: no second report
  // A system without IPv6 reports that once as well.
  const bool ipv6 = server.listeners[1].socket >= 0;
  EXPECT_EQ(ConsolePending(), "T:cant bind to port " + port + " IPv4: in use\n" +
                                  (ipv6 ? "T:listening on port " + port + " IPv6\n"
                                        : "T:cant bind to port " + port +
                                              " IPv6: no such IP version on this system\n"));
  EXPECT_EQ(server.listeners[0].socket, -1);
  EXPECT_EQ(server.listeners[0].failure, EADDRINUSE);
  for (std::size_t i = 2; i < kListenerCount; ++i)
    EXPECT_EQ(server.listeners[i].socket, -1);  // no -w

  ConsoleDiscard();
  close(holder);
  OpenListeners();  // still within the second of the last try
  EXPECT_EQ(server.listeners[0].socket, -1);
  server.now += 1;
  OpenListeners();
  EXPECT_GE(server.listeners[0].socket, 0);
  EXPECT_EQ(ConsolePending(), "T:listening on port " + port + " IPv4\n");
  CloseListeners();
  ConsoleDiscard();
}

// The descriptor held in reserve for a process out of descriptors is the state's: opening the
// listeners takes one, however often, and a reset closes it, so resets and openings one after
// another never hold more than one.
TEST(ListenerTest, TheSpareDescriptorIsHeldOnceAndAResetClosesIt) {
  ResetServerState();
  const std::size_t held = OpenDescriptorCount();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    OpenListeners();  // no port set: no listener, only the spare
    OpenListeners();
    EXPECT_EQ(OpenDescriptorCount(), held + 1);
    ResetServerState();
    EXPECT_EQ(OpenDescriptorCount(), held);
  }
}

// The bind failure must reach the operator once, whether the log echo (-v) or a log written to
// standard output (-l N:-) puts it there or nothing else does.
TEST(ListenerTest, AFailedBindIsOnTheConsoleOnceWhateverTheLog) {
  struct Case {
    const char* name;
    bool verbose;
    const char* logFile;
    int32_t logLevel;
    bool stamped;  // shown as the log line, with its time stamp
  };
  const Case cases[] = {
      {"no log", false, "", 1, false},
      {"-l 1:-", false, "-", 1, true},
      {"-l 0:- (nothing logged)", false, "-", 0, false},
      {"-v", true, "", 1, false},
      {"-v -l 1:-", true, "-", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetServerState();
    ConsoleDiscard();
    std::string port;
    int holder = HoldPort(port);
    ASSERT_GE(holder, 0);
    server.log.verbose = c.verbose;
    TextAssign(server.log.file, Text(c.logFile));
    server.log.level = c.logLevel;
    StartLog(server.log);
    server.now = 1000000;
    server.wallNow = 1709251199;  // 2024-02-29 23:59:59 UTC
    LogClock(server.wallNow);
    OpenListeners();
    const std::string report = "T:cant bind to port " + port + " IPv4: in use\n";
    const std::string console(ConsolePending());
    EXPECT_EQ(console.substr(0, console.find('\n') + 1),
              (c.stamped ? "2024.02.29 23:59:59 " : "") + report);
    EXPECT_EQ(CountOf(console, report), 1u) << console;
    close(holder);
    CloseListeners();
  }
  ConsoleDiscard();
  ResetServerState();
}

TEST(RefusalTest, RefusedConnectionsAreReportedAtOnceThenAtMostOnceAMinute) {
  ResetServerState();
  ConsoleDiscard();
  server.log.verbose = true;  // log entries are echoed on the console, where the test reads them
  StartLog(server.log);
  server.settings.maxConnects = 0;
  server.now = 1000000;
  sockaddr_in address{};
  const int listener = LoopbackListener(address);
  ASSERT_GE(listener, 0);
  auto refuseOne = [&] {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_TRUE(AcceptOne(listener, kClientRole));
    char buffer[32] = {};
    EXPECT_EQ(recv(client, buffer, sizeof buffer - 1, 0), 15);
    EXPECT_STREQ(buffer, "# server full\r\n");
    close(client);
  };
  const std::string entry = "T:connections refused (connection limit -m reached): ";
  refuseOne();
  EXPECT_NE(ConsolePending().find(entry + "1\n"), std::string::npos);
  ConsoleDiscard();
  refuseOne();
  refuseOne();
  server.now += kRefusalReportSpacing - 1;
  EXPECT_EQ(ConsolePending(), "");  // counted, not yet reported
  server.now += 1;
  refuseOne();
  EXPECT_NE(ConsolePending().find(entry + "3\n"), std::string::npos);
  close(listener);
  ConsoleDiscard();
  ResetServerState();
}

}  // namespace
