#include "server/fanout.h"

#include "core/traffic_series.h"
#include "core/uplink_backlog.h"
#include "frames/filter.h"
#include "frames/station_table.h"
#include "server/pass_shares.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

// The line's position becomes the newest of its station: an object or item under its name,
// anything else under its source call (the innermost one of a third-party line).
void RememberPosition(const FrameFields& fields, const FrameInfo& info) {
  if (!PositionIsSet(info.position)) return;
  std::span<const char> key = fields.name;
  if (key.empty()) key = std::span<const char>(info.srcCall, TextLength(info.srcCall));
  NoteStationPosition(server.stations, key, info.position, server.now);
}

}  // namespace

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info) {
  if (TextAt(line, 0) == 0) return;
  // The fields are read once for every receiver, and only when something needs them: a
  // receiver's filter, or the name of an object or item (perhaps inside a third-party line)
  // that a position is remembered under. The position is noted before the line is routed, so a
  // filter centred on the sender sees where it is now.
  FrameFields fields{};
  bool fieldsRead = false;
  const char type = info.dataType;
  if (PositionIsSet(info.position) && (type == ';' || type == ')' || type == '}')) {
    ReadFrameFields(line, info, fields);
    fieldsRead = true;
  }
  RememberPosition(fields, info);
  // APRS messages, bulletins and announcements reach every receiver whatever its filter.
  bool message = info.dataType == ':';
  const std::span<const char> bytes = line.first(TextLength(line));  // measured once, not per link
  int64_t at = kPassLineUnkept;  // kept in the pass lines for the first client that shares it
  Link* uplink = nullptr;
  bool fromUplink = false;
  uint32_t clientCopies = 0;
  for (Link* link = server.links; link != nullptr; link = link->next) {
    const LinkRole& role = RoleOf(link);
    // A closed record (socket -1) is no sender: a radio line's sender is -1 as well.
    if (role.uplink && link->socket == sender && sender >= 0) fromUplink = true;
    if (link->socket == sender) continue;  // never back to where it came from
    if (!role.receivesFrames) continue;    // HTTP links get no frames
    if (role.uplink) {
      uplink = link;
      continue;
    }
    if (!message && link->filter.termCount > 0) {
      if (!fieldsRead) {
        ReadFrameFields(line, info, fields);
        fieldsRead = true;
      }
      FilterContext context{fields, link->position, server.stations, server.now};
      if (!FilterPasses(link->filter, context)) continue;
    }
    // A full transmit buffer drops this link's copy only; QueueLine reports it.
    if (QueueFannedLine(link, bytes, at)) clientCopies += 1;
  }
  CountTrafficMany(server.traffic, Traffic::kClientOut, clientCopies, server.now);
  // The uplink takes every line but its own, and holds them while it is not logged in.
  if (!fromUplink) HandToUplink(uplink, line);
}

uint32_t SendBacklog(UplinkBacklog& backlog, Link* uplink, uint32_t now) {
  uint32_t queued = 0;
  for (const BacklogLine* held; (held = BacklogOldest(backlog, now)) != nullptr; ++queued) {
    if (!QueueLine(uplink, held->text)) break;
    BacklogRemoveOldest(backlog);
  }
  return queued;
}

void HandToUplink(Link* uplink, std::span<const char> line) {
  if (server.gatewayCount == 0) return;
  const bool loggedIn =
      uplink != nullptr && uplink->socket >= 0 && server.uplink.phase == UplinkPhase::kLoggedIn;
  // Order is kept: a line waits behind the older ones, which go as soon as the output takes them.
  // Each line is offered to the output once here, so a refusal is counted once.
  if (loggedIn && server.backlog.count > 0) (void)SendBacklog(server.backlog, uplink, server.now);
  if (loggedIn && server.backlog.count == 0 && QueueLine(uplink, line)) return;
  BacklogAdd(server.backlog, line, server.now);
}
