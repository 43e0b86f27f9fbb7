#include "server/inbound.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/state.h"
#include "support/console.h"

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
    link_ = NewLink('S', fds[0]);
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
  TcpLink* link_ = nullptr;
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

}  // namespace
