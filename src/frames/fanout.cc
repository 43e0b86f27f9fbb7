#include "frames/fanout.h"

#include "frames/filter.h"
#include "support/text.h"

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info) {
  if (TextAt(line, 0) == 0) return;
  // APRS messages, bulletins and announcements reach every receiver whatever its filter.
  bool message = info.dataType == ':';
  for (TcpLink* link = server.links; link != nullptr; link = link->next) {
    if (link->socket == sender) continue;  // never back to where it came from
    if (link->kind == 'W') continue;       // HTTP links get no frames
    if (!message && !FilterPasses(link->filter, link->position, info.position)) continue;
    // A full transmit buffer drops this link's copy only; QueueLine reports it.
    (void)QueueLine(link, line);
  }
}
