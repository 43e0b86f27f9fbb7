// The body of an HTTP answer as it is written: a growing byte string with a hard limit. Every
// writer of the status forms appends through Put (directly or through the helpers here), so how
// the bytes are held is decided in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Bytes one answer may hold: far above the largest status (all links of -m, the heard table,
// both series), so reaching it means something is wrong and the answer is refused whole.
constexpr std::size_t kAnswerLimit = 8 * 1024 * 1024;

struct Answer {
  std::string bytes;
  bool full = false;  // a Put did not fit: the answer is incomplete and must not be sent
};

// Appends the bytes, or none of them (setting full) when the limit would be passed.
void Put(Answer& answer, std::string_view bytes);
// Decimal digits of value.
void PutNumber(Answer& answer, uint64_t value);
// value with the given count of decimal digits (0 to 6), rounded half away from zero; no minus
// sign when the rounded value is 0; a value that is not finite is written as 0.
void PutDecimal(Answer& answer, double value, unsigned digits);
