// Distinct APRS lines whose duplicate keys all have the same 16-bit CRC (CRC-16/X.25, the hash
// of the filter this server once had), for showing that the duplicate filter tells them apart.
// Standard library only, so that unit and end-to-end tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace crc_collisions {

// One byte, bit by bit.
inline uint16_t CrcBitwise(uint16_t crc, unsigned char b) {
  crc ^= b;
  for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  return crc;
}

// One byte through a table of the bitwise steps, for the search's many steps.
inline uint16_t CrcStep(uint16_t crc, unsigned char b) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = CrcBitwise(0, static_cast<unsigned char>(i));
    return t;
  }();
  return static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
}

// The register after the bytes, from 0xFFFF, not yet complemented.
inline uint16_t CrcRun(uint16_t crc, const std::string& bytes) {
  for (unsigned char b : bytes) crc = CrcStep(crc, b);
  return crc;
}

// count lines "SOURCE>APRS:>tag-NNNNN-XYZ" (no spaces, so the key is "SOURCE>APRS>" and the
// information field) whose keys share one CRC: the last three characters are searched for.
inline std::vector<std::string> CollidingLines(const std::string& source, int count) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
  std::vector<std::string> lines;
  uint16_t target = 0;
  for (int n = 0; static_cast<int>(lines.size()) < count && n < 10 * count + 100; ++n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "tag-%05d-", n);
    const std::string key = source + ">APRS>" + tag;
    const uint16_t base = CrcRun(0xFFFF, key);
    bool found = false;
    for (const char* a = kAlphabet; *a != 0 && !found; ++a) {
      for (const char* b = kAlphabet; *b != 0 && !found; ++b) {
        const uint16_t crc =
            CrcStep(CrcStep(base, static_cast<unsigned char>(*a)), static_cast<unsigned char>(*b));
        for (const char* c = kAlphabet; *c != 0; ++c) {
          const uint16_t final = CrcStep(crc, static_cast<unsigned char>(*c));
          if (lines.empty()) target = final;
          if (final != target) continue;
          lines.push_back(source + ">APRS:>" + tag + *a + *b + *c);
          found = true;
          break;
        }
      }
    }
  }
  return lines;
}

}  // namespace crc_collisions
