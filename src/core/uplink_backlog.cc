#include "core/uplink_backlog.h"

#include "support/text.h"

namespace {

bool TooOld(const BacklogLine& line, uint32_t now) {
  return now > line.time && now - line.time > kBacklogAge;
}

void DropOldest(UplinkBacklog& backlog) {
  backlog.first = (backlog.first + 1) % kBacklogLines;
  backlog.count -= 1;
  backlog.dropped += 1;
}

void DropTooOld(UplinkBacklog& backlog, uint32_t now) {
  while (backlog.count > 0 && TooOld(backlog.lines[backlog.first], now)) DropOldest(backlog);
}

}  // namespace

void BacklogAdd(UplinkBacklog& backlog, std::span<const char> line, uint32_t now) {
  DropTooOld(backlog, now);
  // A text that no line buffer can hold could never be sent, and would hold up those behind it.
  if (TextLength(line) >= kLineSize) {
    backlog.dropped += 1;
    return;
  }
  if (backlog.count == kBacklogLines) DropOldest(backlog);
  BacklogLine& slot = backlog.lines[(backlog.first + backlog.count) % kBacklogLines];
  slot.time = now;
  TextAssign(slot.text, line);
  backlog.count += 1;
}

uint32_t BacklogFlush(UplinkBacklog& backlog, Link* link, uint32_t now) {
  DropTooOld(backlog, now);
  uint32_t queued = 0;
  while (backlog.count > 0 && QueueLine(link, backlog.lines[backlog.first].text)) {
    backlog.first = (backlog.first + 1) % kBacklogLines;
    backlog.count -= 1;
    queued += 1;
  }
  return queued;
}

void HandToUplink(Link* uplink, std::span<const char> line) {
  if (server.gatewayCount == 0) return;
  const bool loggedIn =
      uplink != nullptr && uplink->socket >= 0 && server.uplink.phase == UplinkPhase::kLoggedIn;
  // Order is kept: a line waits behind the older ones, which go as soon as the output takes them.
  // Each line is offered to the output once here, so a refusal is counted once.
  if (loggedIn && server.backlog.count > 0) (void)BacklogFlush(server.backlog, uplink, server.now);
  if (loggedIn && server.backlog.count == 0 && QueueLine(uplink, line)) return;
  BacklogAdd(server.backlog, line, server.now);
}
