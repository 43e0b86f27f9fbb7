// Inbound connections: the two listening ports, admission against -m, the greeting of APRS-IS
// clients, and the end of links.
#pragma once

#include <span>

#include "core/state.h"

// Opens the listeners that are configured and not yet open; reports a failure with -v.
void OpenListeners();
// Accepts one connection on the listener and admits it as kind, or refuses it when the limit is
// reached.
void AcceptOne(int listener, char kind);
// The log entry of a connection opened or started: "T:connect to: HOST PORT".
void LogConnect(std::span<const char> host, std::span<const char> port);
// Peer address, its log entry and the banner for a new APRS-IS client.
void GreetClient(TcpLink* link);
