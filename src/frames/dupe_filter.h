// Duplicate filter: the keys of the frames let through within the window, compared by a 64-bit
// hash of the whole key and its length, in a fixed table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/state.h"

// The most bytes a key can have: both of its ranges lie within one line.
constexpr std::size_t kDupeKeySize = 2 * kLineSize;

// Writes the key of a line into key and returns its length: the line from headerStart up to
// destCallEnd and from infoStart up to lineEnd, spaces left out. Ends beyond the line are cut
// to it.
std::size_t BuildDupeKey(std::span<const char> line, std::size_t headerStart,
                         std::size_t destCallEnd, std::size_t infoStart, std::size_t lineEnd,
                         std::span<char, kDupeKeySize> key);

// The 64-bit hash the filter compares keys by (the length is part of it).
uint64_t DupeKeyHash(std::span<const char> key);

// The bucket of dupeBuckets a hash belongs to, from its top bits.
std::size_t DupeBucketOf(uint64_t hash);

// True when a frame with the same key was let through less than dupeTime seconds ago (with a
// dupeTime of 0, never); otherwise records the key as let through now and gives false.
[[nodiscard]] bool IsDuplicate(std::span<const char> line, std::size_t headerStart,
                               std::size_t destCallEnd, std::size_t infoStart, std::size_t lineEnd);
