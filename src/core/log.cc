#include "core/log.h"

#include <errno.h>

#include <cstddef>
#include <cstring>

#include "support/calendar.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// The process's one log (see the header for why it is kept here).
LogState theLog{{kLogLevelDefault, {}, false}, 0, false, 0};

constexpr std::size_t kEntrySize = 512;    // one log line: time stamp, space, text, line feed
constexpr std::size_t kEscapeReserve = 5;  // the escaped text stays below its capacity less this
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The name "-" alone: the log goes to standard output, which the log writer does not own.
bool IsStandardOutput(std::span<const char> name) {
  return TextAt(name, 0) == '-' && TextAt(name, 1) == 0;
}

// Control bytes (below 32, and 127) are shown as <XX> on the console and in the file, so a
// frame cannot act on the terminal of an operator watching either.
bool IsControlByte(unsigned char c) { return c < ' ' || c == 127; }

// The text's length without its own final line end (CR LF, LF, or the CR that stays of a line
// whose LF the line reader took): an entry gets a line end of its own, on the console and in
// the file, and the text's is not shown as bytes.
std::size_t LengthBeforeLineEnd(std::span<const char> text) {
  std::size_t length = TextLength(text);
  if (length >= 1 && text[length - 1] == '\n') --length;
  if (length >= 1 && text[length - 1] == '\r') --length;
  return length;
}

// Appends the text to the entry line with each control byte as <XX>, leaving out a final line
// end of the text. Stops before a character or escape that would not leave room for the entry's
// line feed.
void AppendEscaped(std::span<char> line, std::span<const char> text) {
  const std::size_t length = LengthBeforeLineEnd(text);
  std::size_t fill = TextLength(line);
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t need = IsControlByte(c) ? 4 : 1;
    if (fill + need + 2 > line.size()) break;  // the line feed and the NUL must still fit
    if (need == 1) {
      line[fill++] = static_cast<char>(c);
      continue;
    }
    line[fill++] = '<';
    line[fill++] = kHexDigits[c >> 4];
    line[fill++] = kHexDigits[c & 15];
    line[fill++] = '>';
  }
  line[fill] = 0;
}

// What the current fault is, for the console line: the system's text, or a plainer one.
const char* FaultText(int error) {
  if (error == ENXIO) return "a fifo without a reader";
  if (error == EAGAIN) return "the reader does not keep up";
  if (error == 0) return "short write";
  return std::strerror(error);
}

// One console line when writing starts to fail, none for the entries lost after it.
void ReportFault(int error) {
  theLog.lostEntries += 1;
  if (theLog.failing) return;
  theLog.failing = true;
  ConsoleWrite("cannot write log file ");
  ConsoleWrite(theLog.settings.file);
  ConsoleWrite(": ");
  const char* fault = FaultText(error);
  ConsoleWriteLine(CText(fault));
}

// Writes the whole line in one write; false, with errno set (0 for a short write), when it
// did not all go.
bool WriteLine(int fd, std::span<const char> line) {
  std::size_t length = TextLength(line);
  int n = FileWrite(fd, line, length);
  if (n == static_cast<int>(length)) return true;
  if (n >= 0) errno = 0;
  return false;
}

// The file works again: the console says so, and the file gets an entry for the gap first.
bool ReportRecovery(int fd) {
  char line[kEntrySize];
  DateTimeText(theLog.wallNow, line);
  char lost[16];
  UintToText(theLog.lostEntries, 1, lost);
  TextAppend(line, " T:log file written again, entries lost: ");
  TextAppend(line, lost);
  TextAppend(line, "\n");
  if (!WriteLine(fd, line)) return false;
  theLog.failing = false;
  theLog.lostEntries = 0;
  ConsoleWrite("log file ");
  ConsoleWrite(theLog.settings.file);
  ConsoleWriteLine(" written again");
  return true;
}

// Appends "time text\n" (escaped, cut to one line) to the log file, opened and closed here.
// Opening does not wait: a FIFO without a reader fails like a file that cannot be written.
// True when the line went to standard output ("-"), where the console shows it.
bool WriteToFile(std::span<const char> text) {
  char line[kEntrySize];
  DateTimeText(theLog.wallNow, line);
  TextAppend(line, " ");
  AppendEscaped(line, text);
  TextAppend(line, "\n");
  if (IsStandardOutput(theLog.settings.file)) {
    ConsoleWrite(line);
    return true;
  }
  int fd = FileAppendOrCreate(theLog.settings.file);
  if (fd < 0) {
    ReportFault(errno);
    return false;
  }
  bool written = (!theLog.failing || ReportRecovery(fd)) && WriteLine(fd, line);
  int error = errno;
  FileClose(fd);
  if (!written) ReportFault(error);
  return false;
}

// The console form of an entry: its final line end removed, control characters escaped. Works
// on the copy, whose capacity the escape depends on.
void ShowOnConsole(std::span<char> own) {
  const std::size_t length = LengthBeforeLineEnd(own);
  if (length < own.size()) own[length] = 0;
  EscapeControls(own);
  ConsoleWriteLine(own);
}

// Writes the entry to the file by level and shows it on the console with -v, or always when it
// must reach the operator; never twice: a log on standard output is the console already.
void Log(int32_t code, std::span<const char> text, bool mustShow) {
  // The copy keeps the caller's capacity (up to one entry line): the console escape depends on it.
  char copy[kEntrySize];
  std::span<char> own(copy, text.size() < kEntrySize ? text.size() : kEntrySize);
  if (own.empty()) return;
  TextAssign(own, text);

  bool shown = false;
  // Widened, so that no level or code can overflow the sum.
  const LogSettings& settings = theLog.settings;
  if (TextAt(settings.file, 0) != 0 && int64_t{settings.level} + code > 1) {
    shown = WriteToFile(own);
  }
  if ((settings.verbose || mustShow) && !shown) ShowOnConsole(own);
}

}  // namespace

void StartLog(const LogSettings& settings) {
  theLog.settings = settings;
  theLog.failing = false;
  theLog.lostEntries = 0;
}

void ResetLog() { theLog = LogState{{kLogLevelDefault, {}, false}, 0, false, 0}; }

void LogClock(uint32_t wallNow) { theLog.wallNow = wallNow; }

const LogState& CurrentLog() { return theLog; }

void LogEntry(int32_t code, std::span<const char> text) { Log(code, text, false); }

void LogNotice(std::span<const char> text) { Log(kConnectionEvent, text, true); }

void DateTimeText(uint32_t time, std::span<char> dst) {
  TextClear(dst);
  AppendDate(dst, time, ".", " ");
  AppendTimeOfDay(dst, time, "");
}

void EscapeControls(std::span<char> text) {
  const std::size_t capacity = text.size();
  if (capacity == 0) return;
  std::size_t length = TextLength(text);
  std::size_t p = 0;
  while (p < length && length + kEscapeReserve < capacity) {
    unsigned char c = static_cast<unsigned char>(text[p]);
    if (!IsControlByte(c)) {
      ++p;
      continue;
    }
    // length + 3 stays below capacity - 2, so the moved text and its NUL fit.
    for (std::size_t i = length; i > p; --i) text[i + 3] = text[i];
    text[p] = '<';
    text[p + 1] = kHexDigits[c >> 4];
    text[p + 2] = kHexDigits[c & 15];
    text[p + 3] = '>';
    length += 3;
    text[length] = 0;
    p += 4;
  }
  // The scan stopped at the length limit: the text ends where the scan stood.
  if (p < length) text[p] = 0;
}
