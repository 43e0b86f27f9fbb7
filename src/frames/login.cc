#include "frames/login.h"

#include "frames/filter.h"
#include "core/log.h"
#include "support/text.h"

namespace {

// An unverified client may repeat its login, but only this many login lines of one link are
// answered and logged; later ones are taken and dropped unseen, so a client that keeps
// guessing passcodes can neither flood the log nor go on trying for ever.
constexpr uint32_t kMaxLoginLines = 10;

constexpr uint32_t kPasscodeStart = 0x73e2;  // start value of the APRS-IS passcode hash
constexpr uint32_t kPasscodeMask = 0x7fff;   // passcodes are 15 bits
// Reading a passcode stops once the value cannot be a 15-bit code any more; this also keeps
// the value far from overflowing on a long run of digits.
constexpr uint32_t kPasscodeLimit = 32768;
constexpr std::size_t kSoftwareChars = kSoftwareSize - 1;
constexpr std::size_t kCallChars = kCallSize - 1;

unsigned Code(std::span<const char> line, std::size_t i) {
  return static_cast<unsigned char>(TextAt(line, i));
}

std::size_t SkipSpaces(std::span<const char> line, std::size_t i) {
  while (TextAt(line, i) == ' ') ++i;
  return i;
}

// A keyword counts only when all of it lies inside the line. MatchAt also answers true when
// the capacity runs out first; for a line without a NUL that would turn its end into a "pass"
// part of value 0 and verify any call whose code happens to be 0.
bool KeywordAt(std::span<const char> line, std::size_t i, std::span<const char> word) {
  std::size_t n = TextLength(word);
  return i <= line.size() && n <= line.size() - i && MatchAt(line, i, word);
}

}  // namespace

bool MatchAt(std::span<const char> text, std::size_t start, std::span<const char> word) {
  std::size_t n = TextLength(word);
  for (std::size_t k = 0; k < n; ++k) {
    if (start >= text.size() || k >= text.size() - start) return true;
    if (text[start + k] != word[k]) return false;
  }
  return true;
}

uint32_t CallPasscode(std::span<const char> call) {
  uint32_t value = kPasscodeStart;
  for (std::size_t k = 0; k < call.size(); ++k) {
    unsigned c = static_cast<unsigned char>(call[k]);
    if (c == 0 || c == '-') break;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    value ^= (k % 2 == 0) ? c << 8 : c;
  }
  return value & kPasscodeMask;
}

bool HandleLogin(std::span<const char> line, TcpLink* link) {
  std::size_t i = SkipSpaces(line, 0);
  if (TextAt(line, i) == '#') return true;
  if (TextAt(line, i) != 'u') return false;
  if (!KeywordAt(line, i, "user ")) return true;  // "uptime" and the like: dropped silently
  if (link->loginLines >= kMaxLoginLines) return true;
  ++link->loginLines;

  i = SkipSpaces(line, i + 5);
  std::size_t n = 0;
  while (n < kCallChars && Code(line, i) > ' ') link->call[n++] = line[i++];
  link->call[n] = 0;
  i = SkipSpaces(line, i);

  if (KeywordAt(line, i, "pass ")) {
    i = SkipSpaces(line, i + 5);
    uint32_t value = 0;
    while (value < kPasscodeLimit && TextAt(line, i) >= '0' && TextAt(line, i) <= '9') {
      value = value * 10 + static_cast<uint32_t>(line[i] - '0');
      ++i;
    }
    link->verified = CallPasscode(link->call) == value;
    i = SkipSpaces(line, i);
  }

  if (KeywordAt(line, i, "vers ")) {
    i = SkipSpaces(line, i + 5);
    n = 0;
    while (Code(line, i) >= ' ' && !MatchAt(line, i, "filter")) {
      if (n < kSoftwareChars) link->software[n++] = line[i];
      ++i;
    }
    while (n > 0 && link->software[n - 1] == ' ') --n;
    link->software[n] = 0;
  }

  if (KeywordAt(line, i, "filter ")) ParseFilter(link->filter, line, i + 7);

  // The passcode itself appears in neither the reply nor the log entry.
  char reply[kLineSize];
  TextAssign(reply, "# logresp ");
  TextAppend(reply, link->call);
  if (link->verified) {
    TextAppend(reply, " verified,");
  } else {
    TextAppend(reply, " unverified,");
  }
  TextAppend(reply, " server ");
  TextAppend(reply, server.serverCall);
  char filterText[kLineSize];
  FilterToText(link->filter, filterText);
  if (TextLength(filterText) > 0) {
    TextAppend(reply, " filter ");
    TextAppend(reply, filterText);
  }

  char logText[kLineSize];
  TextAssign(logText, reply);
  if (TextLength(link->software) > 0) {
    TextAppend(logText, " vers: ");
    TextAppend(logText, link->software);
  }
  LogEntry(kConnectionEvent, logText);

  TextAppend(reply, "\r\n");
  QueueLine(link, reply);
  return true;
}
