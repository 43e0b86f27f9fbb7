// Fuzz entry point for the filter texts. The first byte chooses the start index (0 to 15, also
// past the end of short inputs); the filter is parsed from an exact-size copy of the input
// without a NUL, so a read past its end shows under the address sanitizer, and from the same
// bytes in a NUL-terminated 370-byte line, which must give the same record. The record is
// written back into a 370-byte text between guard bytes and tested against a few positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/state.h"
#include "frames/filter.h"
#include "support/text.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr std::size_t kGuardSize = 16;
constexpr float kDegree = 0.0174532924f;

void Require(bool condition) {
  if (!condition) std::abort();
}

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

bool Same(const Position& a, const Position& b) {
  return Bits(a.longitude) == Bits(b.longitude) && Bits(a.latitude) == Bits(b.latitude);
}

struct GuardedText {
  unsigned char front[kGuardSize];
  char text[kLineSize];
  unsigned char back[kGuardSize];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t start = size > 0 ? data[0] % 16 : 0;

  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  Filter filter{};
  ParseFilter(filter, std::span<const char>(exact.get(), size), start);

  if (size < kLineSize && std::memchr(data, 0, size) == nullptr) {
    char line[kLineSize] = {};
    if (size > 0) std::memcpy(line, data, size);
    Filter same{};
    ParseFilter(same, line, start);
    Require(same.letter == filter.letter && Same(same.pointA, filter.pointA) &&
            Same(same.pointB, filter.pointB) && Bits(same.rangeKm) == Bits(filter.rangeKm));
  }

  GuardedText out;
  std::memset(&out, kGuard, sizeof out);
  FilterToText(filter, out.text);
  for (unsigned char g : out.front) Require(g == kGuard);
  for (unsigned char g : out.back) Require(g == kGuard);
  Require(std::memchr(out.text, 0, kLineSize) != nullptr);
  bool known = filter.letter == 'm' || filter.letter == 'r' || filter.letter == 'a';
  Require(known ? out.text[0] == filter.letter && out.text[1] == '/' : out.text[0] == 0);

  const Position none{0.0f, 0.0f};
  const Position places[] = {none, {-11.6f * kDegree, 48.1f * kDegree},
                             {74.0f * kDegree, 40.7f * kDegree}, {-3.1f, -1.5f}};
  for (const Position& own : places) {
    for (const Position& pos : places) {
      bool passes = FilterPasses(filter, own, pos);
      if (!known) Require(passes);
      if (known && !PositionIsSet(pos)) Require(!passes);
      if (filter.letter == 'm' && !PositionIsSet(own)) Require(!passes);
    }
  }
  return 0;
}
