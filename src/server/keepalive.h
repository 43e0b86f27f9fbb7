// Server keepalive: a comment line on every APRS-IS client link every 20 seconds, which client
// programs use to tell a live server from a dead connection.
#pragma once

#include <cstdint>
#include <span>

struct Link;

// "# tarvane 0.1 22 Dec 2026 02:00:00 GMT CALL" and CR LF for the given time.
void BuildKeepalive(uint32_t time, std::span<char> dst);
// The per-link timer of the set-up walk, for links whose row has a keepalive interval.
void RunKeepaliveTimer(Link* link);
