// Stations heard on the radio side: what an accepted radio frame tells the station table.
#pragma once

#include <cstdint>
#include <span>

#include "frames/frame_check.h"
#include "frames/station_table.h"

// The first digipeater of the line's path that has repeated it (TNC2 marks the last repeater
// with "*"; every entry before it repeated too), without its "*"; the empty text when the frame
// came direct. Entries from a q construct on are not part of the radio path.
void FirstUsedDigipeater(std::span<const char> line, std::span<char> dst);

// Notes an accepted radio frame (the line as the frame checks left it, and what they learned)
// heard at now on the radio port under its outer source, the station that sent it on the air:
// heard times, frame count, data type ("}" for a third-party frame), digipeater. Its position
// is noted by the fan-out, which notes every routed line's.
void NoteRadioFrame(StationTable& table, std::span<const char> line, const FrameInfo& info,
                    uint8_t port, uint32_t now);
