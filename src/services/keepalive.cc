#include "services/keepalive.h"

#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
  uint32_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
};

// Gregorian date of a day count since 1970-01-01 (the inverse of the days-from-civil count). Eras
// of 400 years start on 1 March, so the leap day is the last day of its year. Unsigned
// arithmetic suffices: the 32-bit clock never reaches before the epoch.
CivilDate DateOfDay(uint32_t days) {
  const uint32_t z = days + 719468;  // days since 0000-03-01
  const uint32_t era = z / 146097;
  const uint32_t dayOfEra = z - era * 146097;
  const uint32_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const uint32_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const uint32_t mp = (5 * dayOfYear + 2) / 153;  // month counted from March
  CivilDate date;
  date.day = dayOfYear - (153 * mp + 2) / 5 + 1;
  date.month = mp < 10 ? mp + 3 : mp - 9;
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

}  // namespace

void BuildKeepalive(uint32_t time, std::span<char> dst) {
  const CivilDate date = DateOfDay(time / kSecondsPerDay);
  const uint32_t second = time % kSecondsPerDay;
  TextAssign(dst, "# ");
  TextAppend(dst, kVersionText);
  TextAppend(dst, " ");
  AppendTwoDigits(dst, date.day, " ");
  TextAppend(dst, kMonthNames[date.month - 1]);
  TextAppend(dst, " ");
  AppendTwoDigits(dst, date.year / 100, "");
  AppendTwoDigits(dst, date.year % 100, " ");
  AppendTwoDigits(dst, second / 3600, ":");
  AppendTwoDigits(dst, second / 60 % 60, ":");
  AppendTwoDigits(dst, second % 60, " GMT ");
  TextAppend(dst, server.serverCall);
  TextAppend(dst, "\r\n");
}

void RunKeepaliveTimer(TcpLink* link) {
  if (link->kind != 'S') return;
  if (link->nextKeepalive == 0) {  // first pass: schedule, send nothing yet
    link->nextKeepalive = server.now + kKeepaliveInterval;
    return;
  }
  if (server.now < link->nextKeepalive) return;
  char line[kLineSize];
  BuildKeepalive(server.wallNow, line);
  QueueLine(link, line);
  // Counts from the due time, not from now, so a late pass does not shift the later ones.
  link->nextKeepalive += kKeepaliveInterval;
  // After a gap the schedule restarts from now instead of sending a burst.
  if (server.now >= link->nextKeepalive) link->nextKeepalive = server.now + kKeepaliveInterval;
}
