// The one routing rule: an accepted line is queued on every link but its sender and HTTP links,
// each under its receiver's filter (APRS messages pass every filter). The uplink's copy goes
// through HandToUplink, which holds it while no uplink is logged in. Routing also records the
// line's position in the station table, for filters centred on other stations.
#pragma once

#include <cstdint>
#include <span>

#include "core/uplink_backlog.h"
#include "frames/frame_check.h"

struct Link;

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info);

// Takes one line routed to the uplink (uplink: its record, or nullptr when there is none). When
// the uplink is logged in the held lines are offered first; the line goes straight into the
// uplink's output when no older line still waits; otherwise, or when the output refuses it, into
// server.backlog at server.now. Does nothing when no gateway is configured.
void HandToUplink(Link* uplink, std::span<const char> line);

// Queues the lines of the backlog on the uplink's record oldest first, those older than
// kBacklogAge at now dropped (counted), until QueueLine refuses one, which stays held with those
// behind it. Returns the count queued.
uint32_t SendBacklog(UplinkBacklog& backlog, Link* uplink, uint32_t now);
