#include "frames/dupe_filter.h"

#include <cstdint>

#include "core/state.h"

namespace {

// The key's hash is its CRC-16/X.25, the same function CrcUpdate computes for AXUDP frames.
// Every line passes here, and a bytewise CRC is one chain of dependent table look-ups, so the
// key is hashed four bytes per step instead ("slicing"): table j holds the effect of a byte
// followed by j zero bytes. The register is held plain here, not complemented: it starts at
// 0xFFFF and is complemented at the end.
struct SliceTables {
  uint16_t t[4][256];
};

constexpr uint16_t kPolynomial = 0x8408;  // x^16 + x^12 + x^5 + 1, bit-reversed

constexpr SliceTables MakeSliceTables() {
  SliceTables s{};
  for (unsigned k = 0; k < 256; ++k) {
    unsigned r = k;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
    s.t[0][k] = static_cast<uint16_t>(r);
  }
  for (unsigned j = 1; j < 4; ++j) {
    for (unsigned k = 0; k < 256; ++k) {
      unsigned prev = s.t[j - 1][k];
      s.t[j][k] = static_cast<uint16_t>((prev >> 8) ^ s.t[0][prev & 0xFF]);
    }
  }
  return s;
}

constexpr SliceTables kSlices = MakeSliceTables();

constexpr uint32_t Step(uint32_t crc, uint8_t b) { return (crc >> 8) ^ kSlices.t[0][(crc ^ b) & 0xFF]; }

// Runs the CRC over line[from, to), leaving out spaces; ends beyond the array are cut to it.
uint32_t HashRange(uint32_t crc, std::span<const char> line, std::size_t from, std::size_t to) {
  if (to > line.size()) to = line.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  std::size_t i = from;
  while (i < to && to - i >= 4) {
    uint8_t b0 = bytes[i];
    uint8_t b1 = bytes[i + 1];
    uint8_t b2 = bytes[i + 2];
    uint8_t b3 = bytes[i + 3];
    if (b0 != ' ' && b1 != ' ' && b2 != ' ' && b3 != ' ') {
      uint32_t x = crc ^ (b0 | static_cast<uint32_t>(b1) << 8);
      crc = kSlices.t[3][x & 0xFF] ^ kSlices.t[2][x >> 8] ^ kSlices.t[1][b2] ^ kSlices.t[0][b3];
      i += 4;
    } else {
      if (b0 != ' ') crc = Step(crc, b0);
      ++i;
    }
  }
  for (; i < to; ++i) {
    if (bytes[i] != ' ') crc = Step(crc, bytes[i]);
  }
  return crc;
}

}  // namespace

bool IsDuplicate(std::span<const char> line, std::size_t headerStart, std::size_t destCallEnd,
                 std::size_t infoStart, std::size_t lineEnd) {
  uint32_t crc = 0xFFFF;
  crc = HashRange(crc, line, headerStart, destCallEnd);
  crc = HashRange(crc, line, infoStart, lineEnd);
  std::size_t index = (crc ^ 0xFFFF) & 0xFFFF;
  static_assert(kDupeTableSize == 65536, "the table is indexed by a 16-bit CRC");

  // The window counts from the copy that was let through: a refused copy leaves the stamp alone.
  uint32_t& seen = server.dupeTable[index];
  if (server.now < seen + server.dupeTime) return true;
  seen = server.now;
  return false;
}
