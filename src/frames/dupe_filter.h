// Duplicate filter: a 16-bit hash of each frame's key with the time it was let through.
#pragma once

#include <cstddef>
#include <span>

// The key is the line from headerStart up to destCallEnd and from infoStart up to lineEnd,
// spaces left out. True when a frame with the same hash was let through less than dupeTime
// seconds ago; otherwise records the key as seen now and gives false.
[[nodiscard]] bool IsDuplicate(std::span<const char> line, std::size_t headerStart,
                               std::size_t destCallEnd, std::size_t infoStart,
                               std::size_t lineEnd);
