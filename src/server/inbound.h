// Inbound connections: the two listening ports, admission against -m, the greeting of APRS-IS
// clients, and the end of links.
#pragma once

#include <sys/socket.h>

#include <span>

#include "core/link_role.h"

struct Link;

constexpr uint32_t kRefusalReportSpacing = 60;  // seconds between entries of refused connections
constexpr uint32_t kLoginTimeLimit = 60;  // seconds an APRS-IS client may take to send a login line
constexpr int kListenBacklog = 1024;      // connections the kernel holds for each listener
constexpr int kAcceptsPerPass = 64;       // connections taken from one listener in one pass at most
constexpr std::size_t kListenerCount = 4;   // each TCP port on IPv4 and on IPv6
constexpr std::size_t kRefusalCount = 16;  // refused connections read until their peer closes
constexpr uint32_t kRefusalLinger = 2;     // seconds a refused connection is read at the most

// One listening socket. The table holds the APRS-IS port (the client row) and the status page
// (the HTTP row), each on IPv4 and on IPv6; ResetServerState closes none and sets every socket
// to -1, server/inbound names each listener's row and IP version (the rows live above the state)
// when it first opens them after a reset, and the loop walks the table.
struct Listener {
  int32_t socket;         // -1 while not open
  const LinkRole* role;   // the row of the links it admits; nullptr until set up
  uint8_t ipVersion;  // 4 or 6
  int32_t failure;    // the error of the latest failed attempt, 0 since the socket opened
  uint32_t nextTry;   // a failed listener is tried again from this time on
};

// A connection that was refused and told so: what its peer sends is read and thrown away until
// the peer closes or the time is up, since a socket closed with unread bytes resets the
// connection, and the peer (a browser above all) then loses the refusal it was sent.
struct Refusal {
  int32_t socket;  // -1 = free slot
  uint32_t until;  // interval clock: closed at this time whatever the peer does
};


// Opens the listeners whose port is set and that are not yet open (a failed one again after a
// second); the first call after a reset gives each listener its row and IP version. A port that
// cannot be bound is reported on the console and in the log at level 1 with the reason, once for
// each change: when it fails, fails for another reason, or opens again.
void OpenListeners();
// Accepts one connection on the listener and admits it as a link of the role, or refuses it with
// the row's refusal text when the limit is reached (an admission counts against the limit at
// once). False when none was waiting or accept failed.
bool AcceptOne(int listener, const LinkRole& role);
// Refused connections are told so and then read until their peer closes, for at most
// kRefusalLinger seconds. WatchRefusals puts them into the pass's read set; ServeRefusals, after
// the wait, reads them and closes those that ended or whose time is up.
void WatchRefusals();
void ServeRefusals();
// Accepts what waits on the listener, up to kAcceptsPerPass connections.
void AcceptWaiting(const Listener& listener);
// Closes an APRS-IS client that has sent no login line within its row's login limit of its
// connection, with a log entry; a client that has logged in is never timed out.
void RunLoginTimer(Link* link);
// The log entry of a connection opened or started: "T:connect to: HOST PORT".
void LogConnect(std::span<const char> host, std::span<const char> port);
// The peer address accept gave (length bytes of it) into the record, its log entry, and the
// banner for a new APRS-IS client.
void GreetClient(Link* link, const sockaddr_storage& address, socklen_t length);
