// The pass lines: one copy of the lines a pass routes to clients, kept once so that clients can
// send from it without a copy of their own (their shares, in server/pass_shares, which says why).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kPassLinesSize = 65536;  // bytes of the lines routed in one pass kept once

// The lines routed in this pass (with write batching, since no share was held), each kept once,
// each with its line end.
struct PassLines {
  char bytes[kPassLinesSize];
  uint32_t fill;
};

// Keeps a line being routed to clients once for the pass: its offset in the pass lines, or -1
// when it does not fit.
int64_t KeepPassLine(PassLines& lines, std::span<const char> bytes);
// Empties the pass lines; no link may hold a share of them. Without write batching that is the
// end of every pass; with it, shares last while their lines are held, and the pass lines are
// emptied after a pass in which every held share went out.
void ClearPassLines(PassLines& lines);
