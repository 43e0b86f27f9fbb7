// The one routing rule: an accepted line is queued on every link but its sender and HTTP links,
// each under its receiver's range filter (APRS messages pass every filter).
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

void RouteFrame(std::span<const char> line, int32_t sender, const FrameInfo& info);
