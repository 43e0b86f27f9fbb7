#include "support/calendar.h"

#include "support/number_text.h"
#include "support/text.h"

// The inverse of the days-from-civil count. Eras of 400 years start on 1 March, so the leap day
// is the last day of its year. Unsigned arithmetic suffices: the 32-bit clock never reaches
// before the epoch.
CivilDate DateOfDay(uint32_t days) {
  const uint32_t z = days + 719468;  // days since 0000-03-01
  const uint32_t era = z / 146097;
  const uint32_t dayOfEra = z - era * 146097;
  const uint32_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t mp = (5 * dayOfYear + 2) / 153;  // month counted from March
  CivilDate date;
  date.day = dayOfYear - (153 * mp + 2) / 5 + 1;
  date.month = mp < 10 ? mp + 3 : mp - 9;
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

void AppendDate(std::span<char> dst, uint32_t time, std::span<const char> mark,
                std::span<const char> end) {
  const CivilDate date = DateOfDay(time / kSecondsPerDay);
  AppendTwoDigits(dst, date.year / 100, "");
  AppendTwoDigits(dst, date.year % 100, mark);
  AppendTwoDigits(dst, date.month, mark);
  AppendTwoDigits(dst, date.day, end);
}

void AppendTimeOfDay(std::span<char> dst, uint32_t time, std::span<const char> end) {
  const uint32_t second = time % kSecondsPerDay;
  AppendTwoDigits(dst, second / 3600, ":");
  AppendTwoDigits(dst, second / 60 % 60, ":");
  AppendTwoDigits(dst, second % 60, end);
}

void IsoTimeText(uint32_t time, std::span<char> dst) {
  TextClear(dst);
  AppendDate(dst, time, "-", "T");
  AppendTimeOfDay(dst, time, "Z");
}
