// Duplicate filter: the keys of the frames let through within the window, compared by a 64-bit
// hash of the whole key and its length, in a fixed table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"

// The most bytes a key can have: both of its ranges lie within one line.
constexpr std::size_t kDupeKeySize = 2 * kLineSize;

constexpr std::size_t kDupeBucketCount = 12288;  // buckets of the duplicate filter (768 KiB)
constexpr std::size_t kDupeBucketSize = 5;       // slots a key may take: one cache line

// One bucket of the duplicate filter, one cache line: each slot holds a key's 64-bit hash (its
// length mixed in) and the time until which copies of the key are refused; an until of 0 or one
// in the past is a free slot.
struct alignas(64) DupeBucket {
  uint64_t hash[kDupeBucketSize];
  uint32_t until[kDupeBucketSize];
};
static_assert(sizeof(DupeBucket) == 64, "a bucket is one cache line");

// The filter: its window, the keys let through within it, and how many were forgotten early.
// All zero is an empty filter that is off; the start-up sets the window.
struct DupeFilter {
  uint32_t window;     // -d: seconds a key refuses its copies; 0 = the filter is off
  uint32_t evictions;  // keys forgotten inside their window because their bucket was full
  DupeBucket buckets[kDupeBucketCount];
};

// Writes the key of a line into key and returns its length: the line from headerStart up to
// destCallEnd and from infoStart up to lineEnd, spaces left out. Ends beyond the line are cut
// to it.
std::size_t BuildDupeKey(std::span<const char> line, std::size_t headerStart,
                         std::size_t destCallEnd, std::size_t infoStart, std::size_t lineEnd,
                         std::span<char, kDupeKeySize> key);

// The 64-bit hash the filter compares keys by (the length is part of it).
uint64_t DupeKeyHash(std::span<const char> key);

// The bucket of DupeFilter::buckets a hash belongs to, from its top bits.
std::size_t DupeBucketOf(uint64_t hash);

// True when a frame with the same key was let through less than filter.window seconds before now
// (with a window of 0, never); otherwise records the key in filter as let through now and gives
// false.
[[nodiscard]] bool IsDuplicate(DupeFilter& filter, std::span<const char> line,
                               std::size_t headerStart, std::size_t destCallEnd,
                               std::size_t infoStart, std::size_t lineEnd, uint32_t now);
