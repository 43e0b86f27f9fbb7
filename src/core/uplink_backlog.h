// The uplink's backlog: lines routed to the uplink while none is logged in, or while the logged-in
// uplink could not take them, held so that they follow the next login line instead of being lost.
// Bounded in count (the newest kBacklogLines) and in age (kBacklogAge seconds). The backlog only
// holds lines: whoever sends to the uplink takes them out oldest first, as the uplink accepts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"

constexpr std::size_t kBacklogLines = 200;  // lines held for the uplink while none is logged in
constexpr uint32_t kBacklogAge = 25;        // seconds a held line stays worth sending

// A ring of the newest kBacklogLines, each with the time it arrived. Lines older than kBacklogAge
// when they would be sent are dropped instead. The age stays inside the network's 30 s duplicate
// window: a position replayed later, after another igate has passed a newer one of the station,
// would move the station back on every map.
struct BacklogLine {
  uint32_t time;
  char text[kLineSize];
};
struct UplinkBacklog {
  BacklogLine lines[kBacklogLines];
  uint32_t first;  // index of the oldest line
  uint32_t count;
  uint32_t dropped;  // lines dropped since start-up: pushed out by newer ones or too old
};

// Adds the line (up to its NUL) as the newest. Lines older than kBacklogAge, and the oldest when
// all kBacklogLines are taken, are dropped and counted; so is a line of kLineSize bytes or more,
// which no link could take.
void BacklogAdd(UplinkBacklog& backlog, std::span<const char> line, uint32_t now);

// Drops the lines older than kBacklogAge at now (counted), then gives the oldest line still held,
// or nullptr when none is. The line stays held until BacklogRemoveOldest.
const BacklogLine* BacklogOldest(UplinkBacklog& backlog, uint32_t now);

// The oldest line went to the uplink: it leaves the backlog, not counted as dropped. Does nothing
// on an empty backlog.
void BacklogRemoveOldest(UplinkBacklog& backlog);
