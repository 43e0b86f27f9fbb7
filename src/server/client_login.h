// A client's login and its "#filter TEXT" requests applied to its link record: what it is
// verified as, its call, software and filter, the answers it is sent and the log entries, and
// the count of the lines it sends while not verified.
#pragma once

#include <cstdint>
#include <span>

struct Link;

// Offered every line of an unverified client: line holds the bytes received, the line feed
// removed (a NUL in it is one of its bytes). True when it took the line (a login or comment
// line, or a line beginning with "u" that is no login), false when the line is to go on to the
// frame checks. A login answers "# logresp ..." naming serverCall, with the accepted filter, then
// one comment line for each refused filter term.
bool HandleLogin(std::span<const char> line, Link* link, std::span<const char> serverCall);
// Offered every line of a client link, before the login: "#filter TEXT" (or "#filter" alone)
// from a client that has logged in replaces its filter and is answered "# filter TEXT active"
// with the accepted text, then a comment line for each refused term. True when it took the
// line.
bool HandleFilterCommand(std::span<const char> line, Link* link);
// A line of an unverified client that goes no further: counted in the link's unverifiedDrops
// and in the traffic series. The first line each fault of the link drops (no login yet, no
// passcode, receive-only passcode, wrong passcode; HandleLogin keeps it in loginFault) gets one
// entry at level 1: "T:dropping lines of unverified client CALL HOST PORT: reason".
void DropUnverifiedLine(Link* link);
