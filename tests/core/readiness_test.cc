#include "core/readiness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/sockets.h"
#include "server/server_state.h"
#include "support/console.h"

namespace {

class ReadinessTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetServerState(); }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
  }
  // One pass's wait: watch the descriptors given, wait, and say what is ready.
  void Pass(std::initializer_list<int> reading, std::initializer_list<int> writing,
            uint64_t waitMillis = 0) {
    ClearWatches(server.readiness);
    for (int fd : reading) WatchRead(server.readiness, fd);
    for (int fd : writing) WatchWrite(server.readiness, fd);
    WaitReady(server.readiness, waitMillis, server.now);
  }
  bool Readable(int fd) const { return FdSetHas(fd, server.readiness.readSet); }
  bool Writable(int fd) const { return FdSetHas(fd, server.readiness.writeSet); }
};

// The port a listening socket was given.
uint16_t PortOf(int fd) {
  sockaddr_in in{};
  socklen_t length = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
  return ntohs(in.sin_port);
}

GatewayAddress Loopback(uint16_t port) {
  GatewayAddress address{};
  address.family = AF_INET;
  address.port = port;
  const uint32_t host = htonl(INADDR_LOOPBACK);
  std::memcpy(address.bytes, &host, 4);
  return address;
}

TEST_F(ReadinessTest, FollowsWhatEachPassWatches) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  Pass({pair[0]}, {});
  EXPECT_FALSE(Readable(pair[0]));

  ASSERT_EQ(write(pair[1], "x", 1), 1);
  Pass({pair[0]}, {}, 1000);
  EXPECT_TRUE(Readable(pair[0]));
  EXPECT_FALSE(Writable(pair[0]));  // not watched for writing

  // Unwatched, the waiting byte reports nothing and does not cut the wait short; watched for
  // both again, both are ready.
  Pass({pair[1]}, {});
  EXPECT_FALSE(Readable(pair[0]));
  Pass({pair[0]}, {pair[0]});
  EXPECT_TRUE(Readable(pair[0]));
  EXPECT_TRUE(Writable(pair[0]));

  // The peer gone: a hang-up is readable, so the owner's read finds the end.
  close(pair[1]);
  char byte;
  ASSERT_EQ(read(pair[0], &byte, 1), 1);
  Pass({pair[0]}, {}, 1000);
  EXPECT_TRUE(Readable(pair[0]));
  close(pair[0]);
}

// A descriptor closed between two waits and its number given to a new socket, watched for the
// same as before: the new socket must be registered, or it would never be reported.
TEST_F(ReadinessTest, ANumberReusedByANewSocketIsWatchedAnew) {
  int first = TcpListen(server.readiness, 4, "0", 4);
  ASSERT_GE(first, 0);
  Pass({first}, {});
  close(first);
  int second = TcpListen(server.readiness, 4, "0", 4);
  ASSERT_EQ(second, first) << "the test needs the number reused";

  int client = TcpConnectTo(server.readiness, Loopback(PortOf(second)));
  ASSERT_GE(client, 0);
  Pass({second}, {}, 2000);
  EXPECT_TRUE(Readable(second));  // the connection waits to be accepted
  close(client);
  close(second);
}

TEST_F(ReadinessTest, AFailedConnectIsWritable) {
  int listener = TcpListen(server.readiness, 4, "0", 4);
  ASSERT_GE(listener, 0);
  const uint16_t port = PortOf(listener);
  close(listener);  // nothing listens there now
  int fd = TcpConnectTo(server.readiness, Loopback(port));
  if (fd < 0) GTEST_SKIP() << "the refusal came at once";
  Pass({}, {fd}, 2000);
  EXPECT_TRUE(Writable(fd));
  EXPECT_EQ(ConnectOutcome(fd), ECONNREFUSED);
  close(fd);
}

// A descriptor the kernel will not wait for counts as ready, and the refusal is logged.
TEST_F(ReadinessTest, ARefusedRegistrationCountsAsReadyAndIsLogged) {
  server.log.verbose = true;
  StartLog(server.log);
  int file = open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  NewDescriptor(server.readiness, file);
  Pass({file}, {}, 60000);  // returns at once
  EXPECT_TRUE(Readable(file));
  EXPECT_NE(std::string(ConsolePending()).find("cannot wait for descriptor"), std::string::npos);
  close(file);
}

// A held watch lasts from pass to pass without being named again, and changes only when its
// owner changes it; the ready list names exactly what the wait found, and the next pass starts
// with nothing ready.
TEST_F(ReadinessTest, AHeldWatchLastsUntilChangedAndTheReadyListNamesWhatWasFound) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  HoldWatch(server.readiness, a[0], true, false);
  HoldWatch(server.readiness, b[0], true, false);
  Pass({}, {});
  EXPECT_TRUE(ReadyDescriptors(server.readiness).empty());

  ASSERT_EQ(write(a[1], "x", 1), 1);
  Pass({}, {}, 1000);
  EXPECT_TRUE(Readable(a[0]));
  EXPECT_FALSE(Readable(b[0]));
  ASSERT_EQ(ReadyDescriptors(server.readiness).size(), 1u);
  EXPECT_EQ(ReadyDescriptors(server.readiness)[0], a[0]);

  // Watched for writing as well: both ready; then for nothing: the waiting byte is not reported.
  HoldWatch(server.readiness, b[0], true, true);
  Pass({}, {}, 1000);
  EXPECT_TRUE(Readable(a[0]));
  EXPECT_TRUE(Writable(b[0]));
  EXPECT_FALSE(Readable(b[0]));
  EXPECT_EQ(ReadyDescriptors(server.readiness).size(), 2u);
  HoldWatch(server.readiness, a[0], false, false);
  HoldWatch(server.readiness, b[0], true, false);
  Pass({}, {});
  EXPECT_FALSE(Readable(a[0]));
  EXPECT_FALSE(Writable(b[0]));
  EXPECT_TRUE(ReadyDescriptors(server.readiness).empty());

  // A pass watch adds to a held one for the pass that names it only.
  Pass({}, {b[0]}, 1000);
  EXPECT_TRUE(Writable(b[0]));
  ASSERT_EQ(write(b[1], "y", 1), 1);
  Pass({}, {}, 1000);
  EXPECT_TRUE(Readable(b[0]));
  EXPECT_FALSE(Writable(b[0]));
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

// A link may close its socket before its changed watch reaches the kernel: that is no failure,
// and nothing is reported for the number.
TEST_F(ReadinessTest, AHeldWatchOfADescriptorClosedBeforeTheWaitIsDropped) {
  server.log.verbose = true;
  StartLog(server.log);
  Pass({}, {});  // the epoll set first, so that it cannot take the closed number
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  HoldWatch(server.readiness, pair[0], true, false);
  const int closed = pair[0];
  close(pair[0]);
  Pass({}, {}, 0);
  EXPECT_FALSE(Readable(closed));
  EXPECT_EQ(std::string(ConsolePending()).find("cannot wait"), std::string::npos);
  close(pair[1]);
}

}  // namespace
