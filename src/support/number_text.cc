#include "support/number_text.h"

#include <cstddef>

#include "support/text.h"

namespace {

constexpr std::size_t kDigitsSize = 12;   // "-2147483648": a sign and 10 digits, and one spare
constexpr std::size_t kScratchSize = 21;  // one converted number, with room to spare

// Writes the field: spaces up to width, then the characters of digits[0, count). What does not
// fit is cut; a NUL follows when the text is shorter than dst.
void WriteField(const char* digits, std::size_t count, unsigned width, std::span<char> dst) {
  std::size_t length = count < width ? width : count;
  std::size_t pad = length - count;
  std::size_t at = 0;
  for (; at < pad && at < dst.size(); ++at) dst[at] = ' ';
  for (std::size_t i = 0; i < count && at < dst.size(); ++i, ++at) dst[at] = digits[i];
  if (at < dst.size()) dst[at] = 0;
}

// The decimal digits of magnitude, with a minus sign in front when negative, right-aligned in
// digits[0, result); returns the count of characters.
std::size_t FormDigits(uint32_t magnitude, bool negative, char (&digits)[kDigitsSize]) {
  char reversed[kDigitsSize];
  std::size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) reversed[n++] = '-';
  for (std::size_t i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

void UnsignedField(uint32_t magnitude, bool negative, unsigned width, std::span<char> dst) {
  char digits[kDigitsSize];
  std::size_t count = FormDigits(magnitude, negative, digits);
  WriteField(digits, count, width, dst);
}

// Appends value (0 to 99) as two digits, a leading zero included.
void AppendPadded(std::span<char> dst, uint32_t value) {
  char scratch[kScratchSize];
  UintToText(value, 2, scratch);
  if (scratch[0] == ' ') scratch[0] = '0';
  TextAppend(dst, scratch);
}

}  // namespace

void IntToText(int32_t value, unsigned width, std::span<char> dst) {
  // The magnitude in unsigned arithmetic, so -2147483648 keeps its exact digits.
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) magnitude = 0u - magnitude;
  UnsignedField(magnitude, value < 0, width, dst);
}

void UintToText(uint32_t value, unsigned width, std::span<char> dst) {
  UnsignedField(value, false, width, dst);
}

void FixToText(float value, unsigned field, std::span<char> dst) {
  float a = value < 0.0f ? -value : value;
  if (a != a) a = 0.0f;  // NaN: nothing sensible to show
  // Larger magnitudes are outside what callers pass; keep the conversion defined.
  constexpr float kLargest = 2147483520.0f;  // the largest float below 2^31
  if (a > kLargest) a = kLargest;
  uint32_t whole = static_cast<uint32_t>(a);
  UnsignedField(whole, value < 0.0f, 1, dst);
  if (field == 0) return;
  TextAppend(dst, ".");
  // field counts the point too. Digits are truncated, and the loop ends as soon as nothing is
  // left, so no trailing zeros appear.
  float f = a - static_cast<float>(whole);
  char digit[2] = {0, 0};
  for (unsigned written = 0; written + 1 < field && f > 0.0f; ++written) {
    f *= 10.0f;
    unsigned d = static_cast<unsigned>(f);
    if (d > 9) d = 9;
    f -= static_cast<float>(d);
    digit[0] = static_cast<char>('0' + d);
    TextAppend(dst, digit);
  }
}

void DurationToText(uint32_t seconds, std::span<char> dst) {
  UintToText(seconds / 3600, 1, dst);
  TextAppend(dst, ":");
  AppendPadded(dst, seconds / 60 % 60);
  TextAppend(dst, ":");
  AppendPadded(dst, seconds % 60);
}

void AppendTwoDigits(std::span<char> dst, unsigned value, std::span<const char> separator) {
  char digit[2] = {static_cast<char>('0' + value / 10 % 10), 0};
  TextAppend(dst, digit);
  digit[0] = static_cast<char>('0' + value % 10);
  TextAppend(dst, digit);
  TextAppend(dst, separator);
}

void IpToText(uint32_t address, uint32_t port, std::span<char> dst) {
  char scratch[kScratchSize];
  UintToText(address >> 24, 1, dst);
  for (int shift = 16; shift >= 0; shift -= 8) {
    TextAppend(dst, ".");
    UintToText((address >> shift) & 0xFF, 1, scratch);
    TextAppend(dst, scratch);
  }
  if (port == 0) return;
  TextAppend(dst, ":");
  UintToText(port, 1, scratch);
  TextAppend(dst, scratch);
}

uint32_t BitRate(uint32_t bytes, uint32_t seconds) {
  const uint64_t rate = uint64_t{bytes} * 8 / seconds;
  return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}

void AppendNumber(std::span<char> dst, int64_t value) {
  char number[kScratchSize];
  UintToText(static_cast<uint32_t>(value < 0            ? 0
                                   : value > UINT32_MAX ? UINT32_MAX
                                                        : value),
             1, number);
  TextAppend(dst, number);
}
