// Wall-clock times as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kIsoTimeSize = 21;  // "2026-12-22T11:22:47Z" and NUL

// ISO 8601 UTC form of seconds since the epoch, "YYYY-MM-DDTHH:MM:SSZ" (Gregorian calendar).
// Replaces the destination's content.
void IsoTimeText(uint32_t time, std::span<char> dst);
