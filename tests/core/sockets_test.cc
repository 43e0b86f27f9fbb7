/*
 * Checks outgoing TCP connects, address text and keepalive options against real kernel sockets.
 * Listener supplies a loopback target whose connections the kernel completes without an accept,
 * and Option reads settings back from the kernel. The keepalive test builds links in the global
 * server state, so it resets that state before and after.
 */
#include "core/sockets.h"
#include "server/link_roles.h"
#include "server/server_state.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A listening TCP socket on 127.0.0.1 and its address.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof in;
    // sin_port is still 0 here, so the kernel picks a free port; getsockname must come after the
    // bind to learn which one.
    bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length);
    address.family = AF_INET;
    address.port = ntohs(in.sin_port);
    std::memcpy(address.bytes, &in.sin_addr, 4);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  GatewayAddress address{};
};

int Option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

TEST(Sockets, ConnectToAnAddressAndSeeItsOutcome) {
  Listener listener;
  int fd = TcpConnectTo(server.readiness, listener.address);
  ASSERT_GE(fd, 0);
  pollfd wait{fd, POLLOUT, 0};
  ASSERT_EQ(poll(&wait, 1, 2000), 1);
  EXPECT_EQ(ConnectOutcome(fd), 0);
  close(fd);

  // Nothing listens any more: refused, at once or once the socket is writable.
  GatewayAddress gone = listener.address;
  close(listener.fd);
  // Keeps the destructor from closing the number again, by which time it may belong to the socket
  // of the next connect.
  listener.fd = -1;
  errno = 0;
  fd = TcpConnectTo(server.readiness, gone);
  if (fd < 0) {
    EXPECT_EQ(errno, ECONNREFUSED);
  } else {
    pollfd again{fd, POLLOUT, 0};
    ASSERT_EQ(poll(&again, 1, 2000), 1);
    EXPECT_EQ(ConnectOutcome(fd), ECONNREFUSED);
    close(fd);
  }
  // An address with family 0 names no protocol to connect with, so the call has to fail and yield
  // no descriptor.
  GatewayAddress none{};
  EXPECT_LT(TcpConnectTo(server.readiness, none), 0);
}

TEST(Sockets, AddressTextOfBothFamilies) {
  GatewayAddress v4{};
  v4.family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", v4.bytes);
  GatewayAddress v6{};
  v6.family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::1", v6.bytes);
  char text[kAddressTextSize];
  AddressText(v4, text);
  EXPECT_STREQ(text, "192.0.2.1");
  AddressText(v6, text);
  EXPECT_STREQ(text, "2001:db8::1");
  AddressText(GatewayAddress{}, text);
  EXPECT_STREQ(text, "");
}

// Client and uplink links get the keepalive probes; the status page's links do not need them.
TEST(Sockets, AprsIsLinksProbeASilentPeer) {
  ResetServerState();
  Listener listener;
  for (char kind : {'S', 'G', 'W'}) {
    SCOPED_TRACE(kind);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    Link* link = NewLink(*LinkRoleOf(kind), fd);
    ASSERT_NE(link, nullptr);
    const bool probed = kind != 'W';
    EXPECT_EQ(Option(fd, SOL_SOCKET, SO_KEEPALIVE), probed ? 1 : 0);
    if (probed) {
      // A peer that falls silent is given up after about 120 s: 60 s idle, then 6 unanswered
      // probes 10 s apart.
      EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
      EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
      EXPECT_EQ(Option(fd, IPPROTO_TCP, TCP_KEEPCNT), 6);
    }
  }
  ResetServerState();
  EXPECT_EQ(SetKeepAlive(-1), -1);
}

}  // namespace
