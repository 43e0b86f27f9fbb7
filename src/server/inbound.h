// Inbound connections: the two listening ports, admission against -m, the greeting of APRS-IS
// clients, and the end of links.
#pragma once

#include <sys/socket.h>

#include <span>

#include "core/state.h"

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
