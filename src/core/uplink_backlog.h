// The uplink's backlog: lines routed to the uplink while none is logged in, or while the logged-in
// uplink could not take them, held so that they follow the next login line instead of being lost.
// Bounded in count (the newest kBacklogLines) and in age (kBacklogAge seconds).
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

// Takes one line routed to the uplink (uplink: its record, or nullptr when there is none). When
// the uplink is logged in the held lines are offered first; the line goes straight into the
// uplink's output when no older line still waits; otherwise, or when the output refuses it, into
// server.backlog at server.now. Does nothing when no gateway is configured.
void HandToUplink(Link* uplink, std::span<const char> line);

// Adds the line (up to its NUL) as the newest. Lines older than kBacklogAge, and the oldest when
// all kBacklogLines are taken, are dropped and counted; so is a line of kLineSize bytes or more,
// which no link could take.
void BacklogAdd(UplinkBacklog& backlog, std::span<const char> line, uint32_t now);

// Drops the lines older than kBacklogAge (counted), then queues the others on the link oldest
// first until QueueLine refuses one, which stays held with those behind it. Returns the count
// queued.
uint32_t BacklogFlush(UplinkBacklog& backlog, Link* link, uint32_t now);
