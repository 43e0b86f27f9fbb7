#include "support/position_decode.h"

#include <cstdint>
#include <cstring>

#include "support/text.h"

namespace {

// Angles are gathered exactly: the digit forms as whole hundredths of an arc minute, the
// compressed form as whole steps of its base-91 scale. Each becomes degrees in one division,
// the double nearest to its exact value, and radians only through RadiansFromDegrees: the same
// angle then gives the same float whatever form it came in, and the same float as a filter edge
// written in degrees (the area filter includes its edges).
enum Weight { k100Deg, k10Deg, k1Deg, k10Min, k1Min, kTenthMin, kHundredthMin, kWeightCount };
constexpr int64_t kHundredths[kWeightCount] = {600000, 60000, 6000, 1000, 100, 10, 1};
constexpr double kHundredthsPerDegree = 6000.0;

// Base-91 compressed positions: 90 - y / 380926 degrees and -180 + x / 190463 degrees, the
// longitude turned west-positive (180 - x / 190463). Numerators in whole steps.
constexpr int64_t kCompressedLatitudeSteps = 380926;
constexpr int64_t kCompressedLongitudeSteps = 190463;

// The line being decoded: characters at or past the end of the text read as NUL.
struct Line {
  const char* chars;
  std::size_t end;  // index of the first NUL, or the capacity

  unsigned char At(std::size_t i) const {
    return i < end ? static_cast<unsigned char>(chars[i]) : 0;
  }
};

// Angle being summed from weighted digits, in hundredths of a minute. ok turns false on the
// first character that is not a digit; decoding goes on and the result is dropped at the end.
struct Angle {
  int64_t hundredths = 0;
  bool ok = true;

  // A digit adds its weight that many times; a space (position ambiguity) adds nothing.
  void AddDigit(unsigned char c, Weight weight) {
    if (c >= '0' && c <= '9') {
      hundredths += (c - '0') * kHundredths[weight];
    } else if (c != ' ') {
      ok = false;
    }
  }
  void Negate() { hundredths = -hundredths; }
  double Degrees() const { return static_cast<double>(hundredths) / kHundredthsPerDegree; }
};

// Stores the position when every test passed and both angles lie strictly inside their ranges
// and are nonzero; otherwise stores "no position". The degrees are exact to the double, so 90
// and 180 degrees, and nothing below them, are refused.
void Finish(Position& out, bool ok, double longitude, double latitude) {
  double absLongitude = longitude < 0.0 ? -longitude : longitude;
  double absLatitude = latitude < 0.0 ? -latitude : latitude;
  if (ok && longitude != 0.0 && latitude != 0.0 && absLongitude < 180.0 && absLatitude < 90.0) {
    out.longitude = RadiansFromDegrees(longitude);
    out.latitude = RadiansFromDegrees(latitude);
  } else {
    out.longitude = 0.0f;
    out.latitude = 0.0f;
  }
}

// ddmm.hhN/dddmm.hhW from p; e is the end of the information field.
void DecodeUncompressed(Position& out, const Line& line, std::size_t p, std::size_t e) {
  unsigned char ns = line.At(p + 7);
  unsigned char ew = line.At(p + 17);
  if (e < p + 17 || line.At(p + 4) != '.' || line.At(p + 14) != '.' ||
      (ns != 'N' && ns != 'n' && ns != 'S' && ns != 's') ||
      (ew != 'E' && ew != 'e' && ew != 'W' && ew != 'w')) {
    Finish(out, false, 0.0, 0.0);
    return;
  }
  Angle latitude;
  latitude.AddDigit(line.At(p + 0), k10Deg);
  latitude.AddDigit(line.At(p + 1), k1Deg);
  latitude.AddDigit(line.At(p + 2), k10Min);
  latitude.AddDigit(line.At(p + 3), k1Min);
  latitude.AddDigit(line.At(p + 5), kTenthMin);
  latitude.AddDigit(line.At(p + 6), kHundredthMin);
  Angle longitude;
  longitude.AddDigit(line.At(p + 9), k100Deg);
  longitude.AddDigit(line.At(p + 10), k10Deg);
  longitude.AddDigit(line.At(p + 11), k1Deg);
  longitude.AddDigit(line.At(p + 12), k10Min);
  longitude.AddDigit(line.At(p + 13), k1Min);
  longitude.AddDigit(line.At(p + 15), kTenthMin);
  longitude.AddDigit(line.At(p + 16), kHundredthMin);
  if (ns == 'S' || ns == 's') latitude.Negate();
  if (ew == 'E' || ew == 'e') longitude.Negate();
  Finish(out, latitude.ok && longitude.ok, longitude.Degrees(), latitude.Degrees());
}

// Four base-91 characters from p; false when one lies outside "!" to "|".
bool Base91(const Line& line, std::size_t p, int32_t& value) {
  value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    unsigned char c = line.At(p + k);
    if (c < '!' || c > '|') return false;
    value = value * 91 + (c - '!');
  }
  return true;
}

// Symbol table, 4 latitude and 4 longitude characters, symbol, course/speed, type, from p.
void DecodeCompressed(Position& out, const Line& line, std::size_t p, std::size_t e) {
  int32_t y = 0;
  int32_t x = 0;
  if (e < p + 13 || !Base91(line, p + 1, y) || !Base91(line, p + 5, x)) {
    Finish(out, false, 0.0, 0.0);
    return;
  }
  // One division each, of a whole number of steps: the double nearest to the exact degrees.
  double latitude = static_cast<double>(90 * kCompressedLatitudeSteps - y) /
                    static_cast<double>(kCompressedLatitudeSteps);
  double longitude = static_cast<double>(180 * kCompressedLongitudeSteps - x) /
                     static_cast<double>(kCompressedLongitudeSteps);
  Finish(out, true, longitude, latitude);
}

// Value of a Mic-E destination character, or -1 when it is none.
int MicEDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'J') return c - 'A';
  if (c >= 'P' && c <= 'Y') return c - 'P';
  if (c == 'K' || c == 'L' || c == 'Z') return 0;  // position ambiguity
  return -1;
}

// The flag carried by a Mic-E destination character: digits and "L" are zero bits.
bool MicEOneBit(unsigned char c) { return (c & 0x20) == 0 && c != 'L'; }

// Latitude in the destination call from d, longitude in the three bytes after the type at i.
void DecodeMicE(Position& out, const Line& line, std::size_t d, std::size_t i) {
  static constexpr Weight kLatitudeWeights[6] = {k10Deg, k1Deg,     k10Min,
                                                 k1Min,  kTenthMin, kHundredthMin};
  bool ok = true;
  Angle latitude;
  for (std::size_t k = 0; k < 6; ++k) {
    int digit = MicEDigit(line.At(d + k));
    if (digit < 0) {
      ok = false;
      break;
    }
    latitude.hundredths += digit * kHundredths[kLatitudeWeights[k]];
  }
  if (!MicEOneBit(line.At(d + 3))) latitude.Negate();  // south

  int degrees = line.At(i + 1) - 28;
  int minutes = line.At(i + 2) - 28;
  int hundredths = line.At(i + 3) - 28;
  if (degrees < 0 || minutes < 0 || hundredths < 0) ok = false;
  if (MicEOneBit(line.At(d + 4))) degrees += 100;
  if (degrees >= 180 && degrees <= 189) {
    degrees -= 80;
  } else if (degrees >= 190 && degrees <= 199) {
    degrees -= 190;
  }
  if (minutes >= 60) minutes -= 60;
  Angle longitude;
  longitude.hundredths = degrees * kHundredths[k1Deg] + minutes * kHundredths[k1Min] + hundredths;
  if (!MicEOneBit(line.At(d + 5))) longitude.Negate();  // east
  Finish(out, ok, longitude.Degrees(), latitude.Degrees());
}

// Moves q past the next comma (or to one past the end of the text).
std::size_t SkipField(const Line& line, std::size_t q, std::size_t capacity) {
  while (q + 1 < capacity && line.At(q) != 0 && line.At(q) != ',') ++q;
  return q + 1;
}

// $GPGGA, $GPRMC or $GPGLL sentence with "$" at i.
void DecodeGps(Position& out, const Line& line, std::size_t i, std::size_t capacity) {
  if (line.At(i + 1) != 'G' || line.At(i + 2) != 'P') {
    Finish(out, false, 0.0, 0.0);
    return;
  }
  unsigned char n1 = line.At(i + 3);
  unsigned char n2 = line.At(i + 4);
  unsigned char n3 = line.At(i + 5);
  bool ok = true;
  int skips = 0;
  if (n1 == 'G' && n2 == 'G' && n3 == 'A') {
    skips = 1;  // time
  } else if (n1 == 'R' && n2 == 'M' && n3 == 'C') {
    skips = 2;  // time, status
  } else if (!(n1 == 'G' && n2 == 'L' && n3 == 'L')) {
    ok = false;
  }
  std::size_t q = i + 7;
  for (int s = 0; s < skips; ++s) q = SkipField(line, q, capacity);

  Angle latitude;
  latitude.AddDigit(line.At(q + 0), k10Deg);
  latitude.AddDigit(line.At(q + 1), k1Deg);
  latitude.AddDigit(line.At(q + 2), k10Min);
  latitude.AddDigit(line.At(q + 3), k1Min);
  latitude.AddDigit(line.At(q + 5), kTenthMin);
  latitude.AddDigit(line.At(q + 6), kHundredthMin);
  q = SkipField(line, q + 6, capacity);
  if (line.At(q) == 'S') latitude.Negate();
  q = SkipField(line, q, capacity);

  Angle longitude;
  longitude.AddDigit(line.At(q + 0), k100Deg);
  longitude.AddDigit(line.At(q + 1), k10Deg);
  longitude.AddDigit(line.At(q + 2), k1Deg);
  longitude.AddDigit(line.At(q + 3), k10Min);
  longitude.AddDigit(line.At(q + 4), k1Min);
  longitude.AddDigit(line.At(q + 6), kTenthMin);
  longitude.AddDigit(line.At(q + 7), kHundredthMin);
  q = SkipField(line, q + 7, capacity);
  if (line.At(q) == 'E') longitude.Negate();

  Finish(out, ok && latitude.ok && longitude.ok, longitude.Degrees(), latitude.Degrees());
}

}  // namespace

void DecodePosition(Position& out, std::span<const char> text, std::size_t destination,
                    std::size_t information) {
  out.longitude = 0.0f;
  out.latitude = 0.0f;
  const std::size_t capacity = text.size();
  const std::size_t i = information;
  // The information field ends at the text's first NUL or at its own first CR or LF: a line
  // read with its line end, whichever it is, decodes as the same line without it.
  std::size_t textEnd = TextLength(text);
  for (char lineEnd : {'\r', '\n'}) {
    if (i >= textEnd) break;
    const void* at = std::memchr(text.data() + i, lineEnd, textEnd - i);
    if (at != nullptr)
      textEnd = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
  }
  const Line line{text.data(), textEnd};
  const unsigned char type = line.At(i);
  if (type == 0) return;  // also covers an information index at or past the end

  // End of the information field: its first NUL, or the last index of the array.
  std::size_t e = line.end < capacity - 1 ? line.end : capacity - 1;
  if (e < i) e = i;

  if (destination != 0 && i + 3 < e &&
      (type == 0x1C || type == 0x1D || type == '\'' || type == '`')) {
    DecodeMicE(out, line, destination, i);
    return;
  }

  std::size_t p = 0;
  switch (type) {
    case '$':
      DecodeGps(out, line, i, capacity);
      return;
    case '!':
    case '=':
      p = i + 1;
      break;
    case '/':
    case '@':
      p = i + 8;  // past the timestamp
      break;
    case ';':
      p = i + 18;  // past the object name, the live/killed mark and the timestamp
      break;
    case ')': {
      // An item name has at least 3 characters; the position follows the first mark after it.
      std::size_t mark = i + 4;
      while (mark < e && line.At(mark) != '!' && line.At(mark) != '_') ++mark;
      if (mark >= e) return;
      p = mark + 1;
      break;
    }
    default:
      return;
  }

  unsigned char first = line.At(p);
  if (first >= '0' && first <= '9') {
    DecodeUncompressed(out, line, p, e);
  } else {
    DecodeCompressed(out, line, p, e);
  }
}
