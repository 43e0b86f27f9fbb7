#include "frames/dupe_filter.h"

#include <cstring>

namespace {

// Copies line[from, to) without its spaces to key at n; ends beyond the line are cut to it.
// The copy is branch-free: every byte is written, and the count moves on only past a non-space.
std::size_t CopyWithoutSpaces(std::span<const char> line, std::size_t from, std::size_t to,
                              std::span<char, kDupeKeySize> key, std::size_t n) {
  if (to > line.size()) to = line.size();
  for (std::size_t i = from; i < to && n < key.size(); ++i) {
    key[n] = line[i];
    n += line[i] != ' ' ? 1 : 0;
  }
  return n;
}

// The product of two 64-bit words folded to 64 bits: each output bit depends on all input bits.
uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

uint64_t Word(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr uint64_t kMix0 = 0xa0761d6478bd642fULL;  // odd constants with balanced bits
constexpr uint64_t kMix1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kMix2 = 0x8ebc6af09c88c6e3ULL;

}  // namespace

std::size_t BuildDupeKey(std::span<const char> line, std::size_t headerStart,
                         std::size_t destCallEnd, std::size_t infoStart, std::size_t lineEnd,
                         std::span<char, kDupeKeySize> key) {
  std::size_t n = CopyWithoutSpaces(line, headerStart, destCallEnd, key, 0);
  return CopyWithoutSpaces(line, infoStart, lineEnd, key, n);
}

uint64_t DupeKeyHash(std::span<const char> key) {
  const char* p = key.data();
  std::size_t left = key.size();
  uint64_t h = kMix0 ^ left;
  for (; left >= 16; p += 16, left -= 16) h = Fold(Word(p) ^ kMix1, Word(p + 8) ^ h);
  char tail[16] = {};
  std::memcpy(tail, p, left);
  h = Fold(Word(tail) ^ kMix1, Word(tail + 8) ^ h);
  return Fold(h ^ kMix2, key.size() ^ kMix1);
}

std::size_t DupeBucketOf(uint64_t hash) {
  // The top 32 bits scaled to the bucket count: no bits below them are needed for the choice.
  return static_cast<std::size_t>(((hash >> 32) * kDupeBucketCount) >> 32);
}

bool IsDuplicate(DupeFilter& filter, std::span<const char> line, std::size_t headerStart,
                 std::size_t destCallEnd, std::size_t infoStart, std::size_t lineEnd,
                 uint32_t now) {
  if (filter.window == 0) return false;
  char key[kDupeKeySize];
  const std::size_t length = BuildDupeKey(line, headerStart, destCallEnd, infoStart, lineEnd, key);
  const uint64_t hash = DupeKeyHash(std::span<const char>(key, length));

  // The key may sit in any slot of its bucket. A live slot with the same hash is the same key;
  // otherwise the key takes the slot that expires first (a free one, whose until has passed,
  // comes first of all).
  DupeBucket& bucket = filter.buckets[DupeBucketOf(hash)];
  std::size_t victim = 0;
  for (std::size_t i = 0; i < kDupeBucketSize; ++i) {
    const bool live = now < bucket.until[i];
    if (live && bucket.hash[i] == hash) return true;  // the window counts from that copy
    if (bucket.until[i] < bucket.until[victim]) victim = i;
  }
  if (now < bucket.until[victim]) filter.evictions += 1;
  const uint64_t until = uint64_t{now} + filter.window;
  bucket.hash[victim] = hash;
  bucket.until[victim] = until > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(until);
  return false;
}
