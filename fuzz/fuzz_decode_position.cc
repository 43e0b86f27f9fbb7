// Fuzz entry point for the position decoder. The input is one line: the destination starts
// after its first ">", the information field after the first ":" behind that. The decoder runs
// on a 370-byte line buffer and on an exact-size copy without a NUL, so a read past either end
// shows under the address sanitizer; both must agree, and a position must lie in range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "server/server_state.h"
#include "support/position_decode.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

std::size_t IndexAfter(const char* text, std::size_t size, std::size_t from, char mark) {
  for (std::size_t i = from; i < size; ++i) {
    if (text[i] == mark) return i + 1;
  }
  return 0;
}

void CheckPosition(const Position& p) {
  if (!PositionIsSet(p)) {
    if (p.longitude != 0.0f || p.latitude != 0.0f) std::abort();
    return;
  }
  if (std::isnan(p.longitude) || std::isnan(p.latitude)) std::abort();
  if (p.longitude == 0.0f || p.latitude == 0.0f) std::abort();
  if (!(std::fabs(p.longitude) < kPi) || !(std::fabs(p.latitude) < kHalfPi)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLineSize - 1) size = kLineSize - 1;
  char line[kLineSize] = {};
  std::memcpy(line, data, size);

  std::size_t destination = IndexAfter(line, size, 0, '>');
  std::size_t information = IndexAfter(line, size, destination, ':');

  Position wide{1.0f, 1.0f};
  DecodePosition(wide, line, destination, information);
  CheckPosition(wide);

  // The same bytes in an array of exactly their size.
  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  std::memcpy(exact.get(), data, size);
  Position tight{1.0f, 1.0f};
  DecodePosition(tight, {exact.get(), size}, destination, information);
  CheckPosition(tight);

  // With a NUL inside the input both see the same text; without one only the field's last
  // byte may be treated differently, so compare only when the line holds a NUL.
  if (std::memchr(line, 0, size) != nullptr &&
      (wide.longitude != tight.longitude || wide.latitude != tight.latitude)) {
    std::abort();
  }
  return 0;
}
