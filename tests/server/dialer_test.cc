#include "server/dialer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "helpers/test_support.h"
#include "server/resolver.h"
#include "server/server_state.h"

namespace {

class DialerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    server.now = 1000;
    sockaddr_in address{};
    listener_ = LoopbackListener(address);
    ASSERT_GE(listener_, 0);
    port_ = std::to_string(ntohs(address.sin_port));
    DialerSet(dialer_, Text("127.0.0.1"), Text(port_), kUplinkLookup, 10, 30);
  }
  void TearDown() override {
    if (dialer_.fd >= 0) close(dialer_.fd);
    if (listener_ >= 0) close(listener_);
    ResetServerState();
  }
  bool Writable() {
    pollfd wait{dialer_.fd, POLLOUT, 0};
    return poll(&wait, 1, 2000) == 1;
  }
  Dialer dialer_{};
  int listener_ = -1;
  std::string port_;
  char reason_[kFailureTextSize] = "";
};

// A numeric address needs no wait for the lookup: the connect begins in the same call, and the
// writable socket completes it.
TEST_F(DialerTest, ConnectsToANumericAddressAtOnce) {
  const DialResult begun = DialBegin(dialer_, reason_);
  EXPECT_EQ(begun.event, DialEvent::kConnecting);
  EXPECT_TRUE(begun.connectBegun);
  EXPECT_EQ(dialer_.phase, DialPhase::kConnecting);
  EXPECT_EQ(dialer_.addressCount, 1u);
  EXPECT_EQ(dialer_.nextAddress, 1u);
  EXPECT_EQ(dialer_.attemptStart, 1000u);
  ASSERT_TRUE(Writable());
  const DialResult done = DialStep(dialer_, true, reason_);
  EXPECT_EQ(done.event, DialEvent::kConnected);
  EXPECT_EQ(dialer_.phase, DialPhase::kConnected);
  EXPECT_GE(dialer_.fd, 0);
}

// Once its addresses are used up an attempt looks the name up again; a refused connect fails
// with its error and leaves the dialer idle.
TEST_F(DialerTest, AfterTheLastAddressTheNameIsLookedUpAgainAndARefusalReported) {
  ASSERT_EQ(DialBegin(dialer_, reason_).event, DialEvent::kConnecting);
  close(dialer_.fd);
  DialStop(dialer_, false);
  // The one address is used up: the next attempt looks the name up again.
  close(listener_);
  listener_ = -1;
  DialResult result = DialBegin(dialer_, reason_);
  EXPECT_TRUE(result.connectBegun);
  if (result.event == DialEvent::kConnecting) {  // a refusal may also come once writable
    ASSERT_TRUE(Writable());
    const int fd = dialer_.fd;
    result = DialStep(dialer_, true, reason_);
    close(fd);
  }
  EXPECT_EQ(result.event, DialEvent::kFailed);
  EXPECT_EQ(result.fault, DialFault::kConnectFailed);
  EXPECT_EQ(result.error, ECONNREFUSED);
  EXPECT_EQ(dialer_.addressCount, 1u);  // looked up again
  EXPECT_EQ(dialer_.phase, DialPhase::kIdle);
  EXPECT_EQ(dialer_.fd, -1);
}

// A connect has connectLimit seconds; it is not given up a second earlier.
TEST_F(DialerTest, AConnectThatTakesTheLimitFails) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  dialer_.phase = DialPhase::kConnecting;
  dialer_.fd = ends[0];
  dialer_.attemptStart = 1000;
  server.now = 1009;
  EXPECT_EQ(DialStep(dialer_, false, reason_).event, DialEvent::kNone);
  server.now = 1010;
  const DialResult result = DialStep(dialer_, false, reason_);
  EXPECT_EQ(result.event, DialEvent::kFailed);
  EXPECT_EQ(result.fault, DialFault::kTimedOut);
  EXPECT_EQ(dialer_.fd, -1);  // the owner closes the socket it was handed
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
