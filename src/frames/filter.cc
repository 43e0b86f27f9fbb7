#include "frames/filter.h"

#include "support/distance.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr float kDegreesToRadians = 0.0174532924f;   // pi / 180 in single precision
constexpr float kIntegerDigitLimit = 3.4028236e36f;  // integer digits past this are not added
constexpr std::size_t kTokenLimit = 369;             // longest number token read
constexpr std::size_t kNumberTextSize = 30;          // one number as text
// FixToText takes values below 2^31 only; this is the largest float below it. A filter read
// from a client can hold far larger numbers (a range of 1e30 km), which are written as this
// limit with their sign: for a range that is as good as unlimited, and an angle that far out
// names no place on earth either way.
constexpr float kTextLimit = 2147483520.0f;

// Bytes compare as unsigned: 0x80 and above are ordinary characters, not line ends.
unsigned char ByteAt(std::span<const char> line, std::size_t i) {
  return static_cast<unsigned char>(TextAt(line, i));
}

std::size_t SkipSpaces(std::span<const char> line, std::size_t i) {
  while (ByteAt(line, i) == ' ') ++i;
  return i;
}

// Reads the number token at i (up to the next "/" or byte of code 32 or below, at most
// kTokenLimit bytes) into value and advances i past it. False when it is no number; value then
// holds what was read before the fault.
bool ReadNumber(float& value, std::span<const char> line, std::size_t& i) {
  std::size_t n = 0;
  while (n < kTokenLimit) {
    unsigned char c = ByteAt(line, i + n);
    if (c == '/' || c <= ' ') break;
    ++n;
  }
  // The token's bytes were read inside the array (ByteAt gives NUL outside it), so the
  // subspan is in range; an empty token may start past the end and gets an empty span.
  std::span<const char> token = n > 0 ? line.subspan(i, n) : std::span<const char>();
  i += n;
  return TextToReal(value, token);
}

// Skips the "/" that must stand before every number but an item's first.
bool SkipSlash(std::span<const char> line, std::size_t& i) {
  if (ByteAt(line, i) != '/') return false;
  ++i;
  return true;
}

float ClampForText(float value) {
  if (value != value) return 0.0f;
  if (value > kTextLimit) return kTextLimit;
  if (value < -kTextLimit) return -kTextLimit;
  return value;
}

void AppendNumber(std::span<char> dst, float value, unsigned field) {
  char number[kNumberTextSize];
  FixToText(ClampForText(value), field, number);
  TextAppend(dst, number);
}

void AppendDegrees(std::span<char> dst, float radians) {
  float degrees = radians / kDegreesToRadians;
  AppendNumber(dst, degrees, 5);
}

}  // namespace

bool TextToReal(float& value, std::span<const char> text) {
  std::size_t n = text.empty() ? 0 : TextLength(text);  // an empty span may have no data
  std::size_t i = 0;
  bool negative = false;
  if (i < n && text[i] == '-') {
    negative = true;
    ++i;
  }
  float result = 0.0f;
  bool anyDigit = false;
  bool ok = true;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    if (result < kIntegerDigitLimit) result = result * 10.0f + static_cast<float>(text[i] - '0');
    anyDigit = true;
    ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    float weight = 0.1f;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      result += static_cast<float>(text[i] - '0') * weight;
      weight *= 0.1f;
      anyDigit = true;
      ++i;
    }
  }
  if (i < n || !anyDigit) ok = false;
  value = negative ? -result : result;
  return ok;
}

void ParseFilter(Filter& filter, std::span<const char> line, std::size_t start) {
  std::size_t i = SkipSpaces(line, start);
  if (ByteAt(line, i) < ' ') return;
  for (;;) {
    i = SkipSpaces(line, i);
    unsigned char kind = ByteAt(line, i);
    if (kind != 'm' && kind != 'r' && kind != 'a') return;
    if (ByteAt(line, i + 1) != '/') return;
    i += 2;

    // Every number is stored as soon as it is read, even one that ends the parse.
    float number = 0.0f;
    if (kind == 'm') {
      bool ok = ReadNumber(number, line, i);
      filter.rangeKm = number;
      if (!ok) return;
      filter.letter = 'm';
    } else if (kind == 'r') {
      bool ok = ReadNumber(number, line, i);
      filter.pointA.latitude = number * kDegreesToRadians;
      if (!ok || !SkipSlash(line, i)) return;
      ok = ReadNumber(number, line, i);
      filter.pointA.longitude = -number * kDegreesToRadians;
      if (!ok || !SkipSlash(line, i)) return;
      ok = ReadNumber(number, line, i);
      filter.rangeKm = number;
      if (!ok || !PositionIsSet(filter.pointA)) return;
      filter.letter = 'r';
    } else {
      bool ok = ReadNumber(number, line, i);
      filter.pointA.latitude = number * kDegreesToRadians;
      if (!ok || !SkipSlash(line, i)) return;
      ok = ReadNumber(number, line, i);
      filter.pointA.longitude = -number * kDegreesToRadians;
      if (!ok || !SkipSlash(line, i)) return;
      ok = ReadNumber(number, line, i);
      filter.pointB.latitude = number * kDegreesToRadians;
      if (!ok || !SkipSlash(line, i)) return;
      ok = ReadNumber(number, line, i);
      filter.pointB.longitude = -number * kDegreesToRadians;
      if (!ok || !PositionIsSet(filter.pointA) || !PositionIsSet(filter.pointB)) return;
      filter.letter = 'a';
    }
    if (ByteAt(line, i) < ' ') return;
  }
}

void FilterToText(const Filter& filter, std::span<char> dst) {
  TextClear(dst);
  switch (filter.letter) {
    case 'm':
      TextAppend(dst, "m/");
      AppendNumber(dst, filter.rangeKm, 0);
      break;
    case 'r':
      TextAppend(dst, "r/");
      AppendDegrees(dst, filter.pointA.latitude);
      TextAppend(dst, "/");
      AppendDegrees(dst, -filter.pointA.longitude);
      TextAppend(dst, "/");
      AppendNumber(dst, filter.rangeKm, 0);
      break;
    case 'a':
      TextAppend(dst, "a/");
      AppendDegrees(dst, filter.pointA.latitude);
      TextAppend(dst, "/");
      AppendDegrees(dst, -filter.pointA.longitude);
      TextAppend(dst, "/");
      AppendDegrees(dst, filter.pointB.latitude);
      TextAppend(dst, "/");
      AppendDegrees(dst, -filter.pointB.longitude);
      break;
    default:
      break;
  }
}

bool FilterPasses(const Filter& filter, const Position& own, const Position& pos) {
  switch (filter.letter) {
    case 'm':
      return PositionIsSet(own) && PositionIsSet(pos) &&
             PositionDistance(own, pos) <= filter.rangeKm;
    case 'r':
      return PositionIsSet(pos) && PositionDistance(filter.pointA, pos) <= filter.rangeKm;
    case 'a':
      // Longitudes are held west-positive, so the western edge (pointA) is the larger one.
      return PositionIsSet(pos) && pos.latitude <= filter.pointA.latitude &&
             pos.latitude >= filter.pointB.latitude && pos.longitude <= filter.pointA.longitude &&
             pos.longitude >= filter.pointB.longitude;
    default:
      return true;
  }
}
