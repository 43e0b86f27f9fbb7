/*
 * Wraps the socket calls so that the loop gets descriptors, byte counts or negative results. An
 * outgoing connection goes through ConnectTo, may still be under way when its descriptor is
 * returned, and is settled by ConnectOutcome once the socket is writable. Each function that makes
 * a descriptor reports it to the readiness record, since a reused number would otherwise carry the
 * old watch state. For UDP input, UdpOpen and UdpBind come first, and UdpCountDrops must have been
 * called for UdpReceiveMany to learn of dropped datagrams.
 */
#include "core/sockets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "core/readiness.h"
#include "support/text.h"

namespace {

// The socket address of a resolved gateway address; its length, 0 for an unknown family.
socklen_t SocketAddress(const GatewayAddress& address, sockaddr_storage& storage) {
  // Zeroed first so that fields not set below, such as the IPv6 flow label, reach connect as 0.
  storage = sockaddr_storage{};
  if (address.family == AF_INET) {
    sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(address.port);
    // The address bytes are already in network order and are copied as they stand; only the port
    // needs htons.
    std::memcpy(&in->sin_addr, address.bytes, 4);
    return sizeof *in;
  }
  if (address.family == AF_INET6) {
    sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    std::memcpy(&in6->sin6_addr, address.bytes, 16);
    // A link-local IPv6 address is ambiguous without its scope id, which names the interface.
    in6->sin6_scope_id = address.scope;
    return sizeof *in6;
  }
  return 0;
}

// A non-blocking socket of the type connected to the address; a TCP connect may still be under
// way (EINPROGRESS), a UDP one never is.
int ConnectTo(Readiness& readiness, const GatewayAddress& address, int type) {
  sockaddr_storage storage;
  socklen_t length = SocketAddress(address, storage);
  if (length == 0) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  int fd = socket(address.family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Without this, a stale registered value equal to the new wish would make WaitReady skip
  // epoll_ctl, and the new socket would never be watched.
  NewDescriptor(readiness, fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno != EINPROGRESS) {
    // close may change errno, so the reason of the failed connect is kept across it.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int TcpConnectTo(Readiness& readiness, const GatewayAddress& address) {
  return ConnectTo(readiness, address, SOCK_STREAM);
}

int UdpConnectTo(Readiness& readiness, const GatewayAddress& address) {
  return ConnectTo(readiness, address, SOCK_DGRAM);
}

int UdpSend(int fd, std::span<const uint8_t> bytes) {
  // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE, which would
  // end the process by default.
  const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(bytes.size()) ? 0 : -1;
}

// Reading SO_ERROR also clears it, so the failure is told once: a second call may return 0 for the
// same failed connect.
int ConnectOutcome(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void AddressText(const GatewayAddress& address, std::span<char> dst) {
  // Cleared first, so an address inet_ntop refuses, such as one with family 0, leaves an empty
  // text and not the old one.
  TextClear(dst);
  char text[INET6_ADDRSTRLEN];
  if (inet_ntop(address.family, address.bytes, text, sizeof text) == nullptr) return;
  TextAssign(dst, text);
}

// A silent dead peer is given up after about 60 + 6 * 10 = 120 seconds. The options are set in
// turn, so on -1 the ones before the refused one stay in force.
int SetKeepAlive(int fd) {
  constexpr int kIdleSeconds = 60;
  constexpr int kProbeSeconds = 10;
  constexpr int kProbes = 6;
  int on = 1;
  int idle = kIdleSeconds;
  int interval = kProbeSeconds;
  int probes = kProbes;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    return -1;
  }
  return 0;
}

int TcpListen(Readiness& readiness, int ipVersion, const char* port, int backlog) {
  addrinfo hints{};
  hints.ai_family = ipVersion == 6 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // With no host name, AI_PASSIVE makes getaddrinfo return the wildcard address, so the socket
  // listens on every interface.
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  int resolved = getaddrinfo(nullptr, port, &hints, &result);
  if (resolved != 0 || result == nullptr) {
    // getaddrinfo reports through its own codes, which are turned into errno here so that callers
    // have one place to look.
    errno = resolved == EAI_FAMILY || resolved == EAI_ADDRFAMILY ? EAFNOSUPPORT : EINVAL;
    return -1;
  }
  int fd = socket(result->ai_family, result->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  result->ai_protocol);
  int one = 1;
  // Address reuse lets a restarted server bind while connections of the old one wait out
  // TIME_WAIT. The IPv6 socket takes IPv6 only: the IPv4 socket beside it has the rest.
  bool ready =
      fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
      (ipVersion != 6 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) == 0) &&
      bind(fd, result->ai_addr, result->ai_addrlen) == 0 && listen(fd, backlog) == 0;
  // Taken before freeaddrinfo and close, either of which may overwrite the errno of the step that
  // failed.
  int error = errno;
  freeaddrinfo(result);
  if (!ready) {
    if (fd >= 0) close(fd);
    errno = error;
    return -1;
  }
  NewDescriptor(readiness, fd);
  return fd;
}

int TcpAccept(Readiness& readiness, int listener, void* address, socklen_t* length) {
  // On Linux the accepted socket does not inherit O_NONBLOCK from the listener; SetNonBlocking
  // sets it. A failed accept passes -1 on to NewDescriptor, which ignores it.
  int fd = accept(listener, static_cast<sockaddr*>(address), length);
  NewDescriptor(readiness, fd);
  return fd;
}

int NumericHostPort(const sockaddr* address, socklen_t length, std::span<char> host,
                    std::span<char> port) {
  // The numeric flags keep this from asking a name server, which could stall the loop.
  return getnameinfo(address, length, host.data(), static_cast<socklen_t>(host.size()), port.data(),
                     static_cast<socklen_t>(port.size()), NI_NUMERICHOST | NI_NUMERICSERV);
}

int SetNonBlocking(int fd) {
  // The present flags are read first because F_SETFL replaces them all.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int SetNoDelay(int fd) {
  int one = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int SetSendBuffer(int fd, int bytes) {
  // Linux cuts a request above its ceiling without an error, so only the size read back shows what
  // was granted.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) return -1;
  int granted = 0;
  socklen_t length = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &granted, &length) != 0) return -1;
  return granted;
}

int UdpOpen(Readiness& readiness) {
  // This socket is left blocking; UdpReceiveMany asks for no waiting on each call instead.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  NewDescriptor(readiness, fd);
  return fd;
}

int UdpBind(int fd, uint32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

int UdpSetReceiveBuffer(int fd, int bytes) {
  // As root the system's ceiling for the buffer (net.core.rmem_max) does not apply.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  int granted = 0;
  socklen_t length = sizeof granted;
  if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0) return -1;
  return granted;
}

int UdpCountDrops(int fd) {
  int one = 1;
  return setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
}

int UdpReceiveMany(int fd, UdpDatagram* datagrams, int count, int64_t& kernelDrops) {
  constexpr int kMost = 64;
  // The arrays below live on the stack, so one call takes at most 64; with 100 waiting, the other
  // 36 stay queued for the next call.
  if (count > kMost) count = kMost;
  mmsghdr messages[kMost];
  iovec parts[kMost];
  sockaddr_in from[kMost];
  // Room for the drop counter that SO_RXQ_OVFL adds to each datagram.
  union Control {
    char bytes[CMSG_SPACE(sizeof(uint32_t))];
    // Never read: it gives the byte buffer the alignment that the cmsghdr access below requires.
    cmsghdr align;
  };
  Control control[kMost];
  for (int i = 0; i < count; ++i) {
    parts[i] = {datagrams[i].bytes, sizeof datagrams[i].bytes};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_name = &from[i];
    // The kernel overwrites the name and control lengths with what it used, so they are set afresh
    // for each call.
    messages[i].msg_hdr.msg_namelen = sizeof from[i];
    messages[i].msg_hdr.msg_control = control[i].bytes;
    messages[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
  }
  int n = recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  // An empty queue and an interrupted call are ordinary and count as no datagrams; other errors
  // give -1.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    datagrams[i].length = static_cast<int32_t>(messages[i].msg_len);
    datagrams[i].port = ntohs(from[i].sin_port);
    datagrams[i].address = ntohl(from[i].sin_addr.s_addr);
    msghdr& header = messages[i].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        uint32_t dropped;
        // Copied with memcpy because the control data need not be aligned for a uint32_t.
        std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
        // A running total is assigned, not added: counts of 5 and then 8 in one batch leave 8.
        // Without a counter message the caller's value stays as it was.
        kernelDrops = dropped;  // the socket's count since the option was set
      }
    }
  }
  return n;
}
