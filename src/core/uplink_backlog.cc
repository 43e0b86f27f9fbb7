/*
 * Lines join behind the newest and leave at first, whether sent, expired or pushed out;
 * BacklogRemoveOldest counts no drop, so callers that discard a line add to dropped themselves.
 */
#include "core/uplink_backlog.h"

#include "support/text.h"

namespace {

// A time after now, as when the clock moved back, is not too old; unguarded, the unsigned
// difference would wrap.
bool TooOld(const BacklogLine& line, uint32_t now) {
  return now > line.time && now - line.time > kBacklogAge;
}

void DropTooOld(UplinkBacklog& backlog, uint32_t now) {
  while (backlog.count > 0 && TooOld(backlog.lines[backlog.first], now)) {
    BacklogRemoveOldest(backlog);
    backlog.dropped += 1;
  }
}

}  // namespace

void BacklogAdd(UplinkBacklog& backlog, std::span<const char> line, uint32_t now) {
  DropTooOld(backlog, now);
  // A text that no line buffer can hold could never be sent, and would hold up those behind it.
  if (TextLength(line) >= kLineSize) {
    backlog.dropped += 1;
    return;
  }
  if (backlog.count == kBacklogLines) {
    BacklogRemoveOldest(backlog);
    backlog.dropped += 1;
  }
  // With first at 150 and 60 lines held, the new line takes slot 10.
  BacklogLine& slot = backlog.lines[(backlog.first + backlog.count) % kBacklogLines];
  slot.time = now;
  TextAssign(slot.text, line);
  backlog.count += 1;
}

const BacklogLine* BacklogOldest(UplinkBacklog& backlog, uint32_t now) {
  DropTooOld(backlog, now);
  return backlog.count > 0 ? &backlog.lines[backlog.first] : nullptr;
}

void BacklogRemoveOldest(UplinkBacklog& backlog) {
  if (backlog.count == 0) return;
  backlog.first = (backlog.first + 1) % kBacklogLines;
  backlog.count -= 1;
}
