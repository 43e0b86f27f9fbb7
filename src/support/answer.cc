/*
 * Turns numbers into text on the stack and appends the pieces to an answer of bounded size.
 * PutDecimal rounds once to a whole count of its smallest unit, then splits that count.
 */
#include "support/answer.h"

#include <cmath>

void Put(Answer& answer, std::string_view bytes) {
  // Once full, even a piece that would fit is refused, so the text never has a gap.
  if (answer.full || bytes.size() > kAnswerLimit - answer.bytes.size()) {
    answer.full = true;
    return;
  }
  answer.bytes.append(bytes);
}

void PutNumber(Answer& answer, uint64_t value) {
  char digits[20];  // 2^64 - 1 has 20 digits
  std::size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Put(answer, std::string_view(digits + n, sizeof digits - n));
}

void PutDecimal(Answer& answer, double value, unsigned digits) {
  if (digits > 6) digits = 6;
  uint64_t scale = 1;
  for (unsigned i = 0; i < digits; ++i) scale *= 10;
  if (!std::isfinite(value)) value = 0.0;
  const bool negative = value < 0.0;
  const double scaled = std::round(std::fabs(value) * static_cast<double>(scale));
  // Beyond 2^63 units nothing a status shows is meant; hold it there.
  const uint64_t units =
      scaled < 9.2e18 ? static_cast<uint64_t>(scaled) : uint64_t{9200000000000000000u};
  if (negative && units != 0) Put(answer, "-");
  PutNumber(answer, units / scale);
  if (digits == 0) return;
  Put(answer, ".");
  char fraction[6];
  uint64_t rest = units % scale;
  // Filled from the back to keep leading zeros: 1.05 with 2 digits is 105 units, rest 5, written
  // 05.
  for (unsigned i = digits; i > 0; --i) {
    fraction[i - 1] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  Put(answer, std::string_view(fraction, digits));
}
