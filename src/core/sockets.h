// A thin layer over the socket calls. Failures are negative results; nothing here prints or
// retries. TCP takes IPv4 and IPv6 addresses; UDP is IPv4 only. Ports and
// addresses passed in or out are in host byte order. The calls that make a descriptor tell the
// readiness record given of it (a closed descriptor's number may come back).
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/readiness.h"

// One address of a name, as the resolver gave it: what a connect and a UDP destination take.
// family 0 = no address.
struct GatewayAddress {
  uint16_t family;    // AF_INET or AF_INET6
  uint16_t port;      // host byte order
  uint8_t bytes[16];  // network byte order; 4 used for AF_INET
  uint32_t scope;     // IPv6 scope id
};

// One datagram taken from a UDP socket by UdpReceiveMany and not yet handled.
struct UdpDatagram {
  char bytes[kLineSize];
  int32_t length;  // bytes received; kLineSize when the datagram filled (or overran) the buffer
  uint32_t port;
  uint32_t address;
};

// Starts a non-blocking connect to the address: the socket, or -1 with errno set when the socket
// cannot be made or the connect fails at once (a refusal on loopback can come this early).
int TcpConnectTo(Readiness& readiness, const GatewayAddress& address);
// A non-blocking UDP socket connected to the address, so that each send goes there: the socket,
// or -1 with errno set.
int UdpConnectTo(Readiness& readiness, const GatewayAddress& address);
// Sends one datagram on a connected UDP socket: 0 when it went whole, else -1 (a full buffer
// or an error the peer's refusal left on the socket; nothing is kept for later).
int UdpSend(int fd, std::span<const uint8_t> bytes);
// The outcome of a non-blocking connect once the socket is writable: 0 connected, else the errno
// value of the failure.
int ConnectOutcome(int fd);
// The address in numeric form ("192.0.2.1", "2001:db8::1"); empty when it cannot be shown.
void AddressText(const GatewayAddress& address, std::span<char> dst);
// Turns TCP keepalive on: the first probe after 60 s of silence, then every 10 s, and the
// connection ends after 6 unanswered probes. -1 when an option is refused.
int SetKeepAlive(int fd);
// A non-blocking listening socket on the port on every address of one IP version (4 or 6; the
// IPv6 socket takes IPv6 only), with address reuse, or -1 with errno: EAFNOSUPPORT when the
// system has no such IP version, EINVAL when the port text is not a port, else bind's error.
int TcpListen(Readiness& readiness, int ipVersion, const char* port, int backlog);
// accept on the listener; the peer address lands in the buffer (none when it is null).
int TcpAccept(Readiness& readiness, int listener, void* address, socklen_t* length);
// The address in numeric form and its port as decimal text; 0 or a resolver error code.
int NumericHostPort(const sockaddr* address, socklen_t length, std::span<char> host,
                    std::span<char> port);
int SetNonBlocking(int fd);
// Turns Nagle's delay off on a TCP socket; -1 on other sockets.
int SetNoDelay(int fd);
// Holds the socket's send buffer at the given size, which the system then no longer grows (Linux
// reserves twice the size, for its bookkeeping); returns the size the system reports afterwards,
// or -1.
int SetSendBuffer(int fd, int bytes);
int UdpOpen(Readiness& readiness);
int UdpBind(int fd, uint32_t port);
// Asks for a receive buffer of the given size (beyond the system's ceiling where the process
// may); returns the size the system reports for the socket afterwards, or -1.
int UdpSetReceiveBuffer(int fd, int bytes);
// Asks the system to tell, with each datagram, how many it dropped for want of buffer room.
// 0, or -1 when it cannot.
int UdpCountDrops(int fd);
// Takes up to count waiting datagrams in one call (recvmmsg, not waiting): how many, 0 when none
// is waiting, -1 on an error. When the system tells its drop count, kernelDrops is set to it.
int UdpReceiveMany(int fd, UdpDatagram* datagrams, int count, int64_t& kernelDrops);
