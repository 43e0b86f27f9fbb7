#include "core/log.h"

#include <fcntl.h>

#include <cstddef>

#include "core/state.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kEntrySize = 512;     // one log line: time stamp, space, text, line feed
constexpr std::size_t kEscapeReserve = 5;   // the escaped text stays below its capacity less this
constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kDaysPer4Years = 3 * 365 + 366;
// Day 0 of the count is 1968-01-01, the start of a four-year run that begins with a leap year;
// the UNIX epoch lies 731 days later.
constexpr uint32_t kEpochDay = 366 + 365;
constexpr uint32_t kBaseYear = 1968;
constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The name "-" alone: the log goes to standard output, which the log writer does not own.
bool IsStandardOutput(std::span<const char> name) {
  return TextAt(name, 0) == '-' && TextAt(name, 1) == 0;
}

// Appends "time text\n" (cut at the capacity) to the log file, opened and closed here.
void WriteToFile(std::span<const char> text) {
  char line[kEntrySize];
  DateTimeText(server.wallNow, line);
  TextAppend(line, " ");
  TextAppend(line, text);
  TextAppend(line, "\n");
  if (IsStandardOutput(server.logFile)) {
    ConsoleWrite(line);
    return;
  }
  int fd = FileOpen(server.logFile, O_WRONLY | O_APPEND);
  if (fd < 0) fd = FileCreate(server.logFile);
  if (fd < 0) {
    ConsoleWrite("cannot write");
    ConsoleWriteLine(server.logFile);
    return;
  }
  (void)FileWrite(fd, line, TextLength(line));  // a lost entry is not reported
  FileClose(fd);
}

}  // namespace

void LogEntry(int32_t code, std::span<const char> text) {
  // The copy keeps the caller's capacity (up to one entry line): the console escape depends on it.
  char copy[kEntrySize];
  std::span<char> own(copy, text.size() < kEntrySize ? text.size() : kEntrySize);
  if (own.empty()) return;
  TextAssign(own, text);

  // Widened, so that no level or code can overflow the sum.
  if (TextAt(server.logFile, 0) != 0 && int64_t{server.logLevel} + code > 1) WriteToFile(own);

  if (server.verbose) {
    std::size_t length = TextLength(own);
    if (length >= 2 && own[length - 2] == '\r' && own[length - 1] == '\n') own[length - 2] = 0;
    EscapeControls(own);
    ConsoleWriteLine(own);
  }
}

void DateTimeText(uint32_t time, std::span<char> dst) {
  uint32_t secondOfDay = time % kSecondsPerDay;
  // Leap day every fourth year, no century rule: right from 1970 to 2100-02-28.
  uint32_t day = time / kSecondsPerDay + kEpochDay;
  uint32_t year = kBaseYear + 4 * (day / kDaysPer4Years);
  day %= kDaysPer4Years;
  if (day >= 366) {
    day -= 366;
    year += 1 + day / 365;
    day %= 365;
  }
  bool leap = year % 4 == 0;
  unsigned month = 0;
  for (; month < 11; ++month) {
    unsigned length = kMonthDays[month] + (month == 1 && leap ? 1 : 0);
    if (day < length) break;
    day -= length;
  }
  TextClear(dst);
  AppendTwoDigits(dst, year / 100 % 100, "");
  AppendTwoDigits(dst, year % 100, ".");
  AppendTwoDigits(dst, month + 1, ".");
  AppendTwoDigits(dst, day + 1, " ");
  AppendTwoDigits(dst, secondOfDay / 3600, ":");
  AppendTwoDigits(dst, secondOfDay / 60 % 60, ":");
  AppendTwoDigits(dst, secondOfDay % 60, "");
}

void EscapeControls(std::span<char> text) {
  const std::size_t capacity = text.size();
  if (capacity == 0) return;
  std::size_t length = TextLength(text);
  std::size_t p = 0;
  while (p < length && length + kEscapeReserve < capacity) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (c >= ' ') {
      ++p;
      continue;
    }
    // length + 3 stays below capacity - 2, so the moved text and its NUL fit.
    for (std::size_t i = length; i > p; --i) text[i + 3] = text[i];
    text[p] = '<';
    text[p + 1] = "0123456789ABCDEF"[c >> 4];
    text[p + 2] = "0123456789ABCDEF"[c & 15];
    text[p + 3] = '>';
    length += 3;
    text[length] = 0;
    p += 4;
  }
  // The scan stopped at the length limit: the text ends where the scan stood.
  if (p < length) text[p] = 0;
}
