// The one routing rule: an accepted line is queued on every link but its sender and HTTP links,
// each under its receiver's filter (APRS messages pass every filter). The uplink's copy goes
// through HandToUplink, which holds it while no uplink is logged in. Routing also records the
// line's position in the station table, for filters centred on other stations.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info);
