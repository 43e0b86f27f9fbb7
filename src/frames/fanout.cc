#include "frames/fanout.h"

#include "core/uplink_backlog.h"
#include "frames/filter.h"
#include "support/text.h"

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info) {
  if (TextAt(line, 0) == 0) return;
  // APRS messages, bulletins and announcements reach every receiver whatever its filter.
  bool message = info.dataType == ':';
  TcpLink* uplink = nullptr;
  bool fromUplink = false;
  for (TcpLink* link = server.links; link != nullptr; link = link->next) {
    if (link->kind == 'G' && link->socket == sender) fromUplink = true;
    if (link->socket == sender) continue;  // never back to where it came from
    if (link->kind == 'W') continue;       // HTTP links get no frames
    if (link->kind == 'G') {
      uplink = link;
      continue;
    }
    if (!message && !FilterPasses(link->filter, link->position, info.position)) continue;
    // A full transmit buffer drops this link's copy only; QueueLine reports it.
    (void)QueueLine(link, line);
  }
  // The uplink takes every line but its own, and holds them while it is not logged in.
  if (!fromUplink) HandToUplink(uplink, line);
}
