/*
 * Checks the log entries written at start-up and at shutdown, and what connected peers see when
 * the server ends. The fixture resets the global server state, points its log at a scratch file
 * and fixes the clock, so whole entries can be compared, time stamp included. Each test then fills
 * the state by hand, calls LogStartUp or ShutDown directly and reads the file back.
 */
#include "server/lifecycle.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    ASSERT_FALSE(scratch_.path().empty());
    path_ = scratch_.File("log.txt");
    TextAssign(server.log.file, Text(path_));
    server.log.level = 1;
    StartLog(server.log);
    server.now = 1000000;
    server.wallNow = 1709251199;  // 2024-02-29 23:59:59 UTC
    LogClock(server.wallNow);
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
  }
  // A missing or empty file inserts no characters, so it reads as an empty string and the
  // comparison fails with a plain difference.
  std::string Log() {
    std::stringstream text;
    text << std::ifstream(path_).rdbuf();
    return text.str();
  }
  ScratchDir scratch_{"lifecycle_test"};
  std::string path_;
};

TEST_F(LifecycleTest, TheStartUpEntryNamesCallPortsAndInputs) {
  TextAssign(server.settings.serverCall, "N0CALL-10");
  TextAssign(server.settings.tcpPort, "14580");
  TextAssign(server.settings.httpPort, "14501");
  server.udp.socket = 99;  // only looked at, never used
  server.udp.port = 9200;
  server.udp.acceptIp = 0x7f000001;
  server.radioInputCount = 2;
  server.radioInputs[0].kind = 'K';
  TextAssign(server.radioInputs[0].address, "::1");
  TextAssign(server.radioInputs[0].port, "8001");
  server.radioInputs[1].kind = 'T';
  TextAssign(server.radioInputs[1].address, "/dev/ttyUSB0");
  server.radioInputs[1].baud = 9600;
  server.gatewayCount = 2;
  LogStartUp();
  // This test never opened descriptor 99, so it is taken out before the next reset can treat it as
  // the state's own.
  server.udp.socket = -1;
  server.radioInputCount = 0;
  EXPECT_EQ(Log(),
            "2024.02.29 23:59:59 T:start tarvane 0.1 server N0CALL-10 aprs-is port 14580 http port "
            "14501 monitor port 9200 from 127.0.0.1 kiss ::1 8001 serial /dev/ttyUSB0 9600 "
            "gateways 2\n");

  // Without the removal, the first entry could still stand in front of the one compared below.
  unlink(path_.c_str());
  ResetServerState();
  TextAssign(server.log.file, Text(path_));
  server.log.level = 1;
  StartLog(server.log);
  server.wallNow = 1709251199;
  LogClock(server.wallNow);
  LogStartUp();  // nothing set at all
  EXPECT_EQ(Log(), "2024.02.29 23:59:59 T:start tarvane 0.1 server none gateways 0\n");
}

// The end after SIGTERM: clients are told and closed, the log gets the shutdown entry, and no
// link record is left.
TEST_F(LifecycleTest, ShutDownClosesEveryLinkAndLogsTheSignal) {
  int peers[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The link gets fds[0], which ShutDown closes; the test keeps and closes the other end.
    peers[i] = fds[1];
    ASSERT_NE(NewLink(i == 0 ? kClientRole : kHttpRole, fds[0]), nullptr);
  }
  server.stopSignal = SIGTERM;
  ShutDown();
  EXPECT_EQ(server.links, nullptr);
  char buffer[64] = {};
  // 22 characters plus CR and LF make 24; the byte held back keeps the zeroed buffer terminated
  // for the string comparison.
  EXPECT_EQ(read(peers[0], buffer, sizeof buffer - 1), 24);
  EXPECT_STREQ(buffer, "# server shutting down\r\n");
  EXPECT_EQ(read(peers[1], buffer, sizeof buffer), 0);  // the page link just ends
  EXPECT_EQ(Log(), "2024.02.29 23:59:59 T:shutdown on SIGTERM\n");
  for (int fd : peers) close(fd);
}

}  // namespace
