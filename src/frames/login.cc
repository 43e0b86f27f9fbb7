#include "frames/login.h"

#include <cstring>

#include "core/log.h"
#include "frames/filter.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// An unverified client may repeat its login, but only this many login lines of one link are
// answered and logged; later ones are taken and dropped unseen, so a client that keeps
// guessing passcodes can neither flood the log nor go on trying for ever.
constexpr uint32_t kMaxLoginLines = 10;

constexpr uint32_t kPasscodeStart = 0x73e2;  // start value of the APRS-IS passcode hash
constexpr uint32_t kPasscodeMask = 0x7fff;   // passcodes are 15 bits
// Digits stop adding once the value cannot be a 15-bit code any more, so a long run of digits
// cannot overflow it.
constexpr uint32_t kPasscodeLimit = 32768;
constexpr uint32_t kNoPasscode = 0xffffffff;   // what a passcode that is none reads as
constexpr uint32_t kReceiveOnly = 0xfffffffe;  // what "-1" reads as: no call's code either
// Room in a comment line for a refused term as shown: the line's prefix, the longest fault
// text and CR LF still fit.
constexpr std::size_t kShownTermLimit = 290;
constexpr std::size_t kNumberSize = 12;
constexpr std::size_t kSoftwareChars = kSoftwareSize - 1;
constexpr std::size_t kCallChars = kCallSize - 1;

unsigned Code(std::span<const char> line, std::size_t i) {
  return static_cast<unsigned char>(TextAt(line, i));
}

// Why a client is not verified, as the log entry of its dropped lines gives it; indexed by
// LoginFault.
constexpr const char* kFaultReasons[] = {
    "no login yet",
    "no passcode in its login",
    "receive-only passcode -1",
    "wrong passcode",
};
static_assert(sizeof kFaultReasons / sizeof kFaultReasons[0] ==
              static_cast<std::size_t>(LoginFault::kCount));

// The passcode token at i ("-" and digits, or anything up to the next space), with i moved past
// it. "-1", the receive-only code, gives kReceiveOnly; anything else but plain digits, and a
// value above 15 bits, gives kNoPasscode. Neither matches any call.
uint32_t ReadPasscode(std::span<const char> line, std::size_t& i) {
  std::size_t start = i;
  uint32_t value = 0;
  bool digits = true;
  while (Code(line, i) > ' ') {
    char c = line[i];
    if (!IsDigit(c)) {
      digits = false;
    } else if (value < kPasscodeLimit) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    ++i;
  }
  if (i - start == 2 && line[start] == '-' && line[start + 1] == '1') return kReceiveOnly;
  if (!digits || i == start || value >= kPasscodeLimit) return kNoPasscode;
  return value;
}

// Appends bytes to dst up to limit characters, control bytes and bytes above 126 written as
// <XX>; a text that does not fit ends in "...".
void AppendShown(std::span<char> dst, std::span<const char> bytes, std::size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t at = TextLength(dst);
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    char form[5] = {c, 0, 0, 0, 0};
    if (b < ' ' || b > '~') {
      form[0] = '<';
      form[1] = kHex[b >> 4];
      form[2] = kHex[b & 15];
      form[3] = '>';
    }
    std::size_t n = TextLength(form);
    if (at + n + 3 > limit) {
      TextAppend(dst, "...");
      return;
    }
    TextAppend(dst, form);
    at += n;
  }
}

// One comment line for each refused term named in the report, then one for the rest.
void QueueRefusals(Link* link, std::span<const char> text, const FilterReport& report) {
  char line[kLineSize];
  uint32_t named = report.refused < kReportedRefusals ? report.refused : kReportedRefusals;
  for (uint32_t k = 0; k < named; ++k) {
    const FilterRefusal& refusal = report.first[k];
    TextAssign(line, "# filter term not understood: ");
    AppendShown(line, text.subspan(refusal.start, refusal.length), kShownTermLimit);
    const char* why = TextOf(refusal.fault);
    TextAppend(line, CText(why));
    TextAppend(line, "\r\n");
    QueueLine(link, line);
  }
  if (report.refused > named) {
    char number[kNumberSize];
    UintToText(report.refused - named, 0, number);
    TextAssign(line, "# filter terms not understood: ");
    TextAppend(line, number);
    TextAppend(line, " more\r\n");
    QueueLine(link, line);
  }
}

}  // namespace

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

bool HandleLogin(std::span<const char> line, Link* link, std::span<const char> serverCall) {
  std::size_t i = SkipSpaces(line, 0);
  if (TextAt(line, i) == '#') return true;
  if (TextAt(line, i) != 'u') return false;
  // Keywords count only when the whole word lies inside the line: a line without a NUL must not
  // turn its end into a "pass" part of value 0 and so verify any call whose code is 0.
  if (!TextStartsWith(line, i, "user ")) {  // "uptime" and the like: no login, dropped
    DropUnverifiedLine(link);
    return true;
  }
  if (link->loginLines >= kMaxLoginLines) return true;
  ++link->loginLines;

  i = SkipSpaces(line, i + 5);
  std::size_t n = 0;
  while (n < kCallChars && Code(line, i) > ' ') link->call[n++] = line[i++];
  link->call[n] = 0;
  i = SkipSpaces(line, i);

  link->loginFault = LoginFault::kNoPasscode;
  if (TextStartsWith(line, i, "pass ")) {
    i = SkipSpaces(line, i + 5);
    // A pass part without a code: the next part follows at once.
    bool none = TextStartsWith(line, i, "vers ") || TextStartsWith(line, i, "filter ");
    if (!none) {
      const uint32_t given = ReadPasscode(line, i);
      link->verified = given == CallPasscode(link->call);
      link->loginFault =
          given == kReceiveOnly ? LoginFault::kReceiveOnly : LoginFault::kWrongPasscode;
    }
    i = SkipSpaces(line, i);
  }

  if (TextStartsWith(line, i, "vers ")) {
    i = SkipSpaces(line, i + 5);
    n = 0;
    while (Code(line, i) >= ' ' && !TextStartsWith(line, i, "filter")) {
      if (n < kSoftwareChars) link->software[n++] = line[i];
      ++i;
    }
    while (n > 0 && link->software[n - 1] == ' ') --n;
    link->software[n] = 0;
  }

  FilterReport report{};
  bool filterGiven = TextStartsWith(line, i, "filter ");
  if (filterGiven) ParseFilter(link->filter, line.subspan(i + 7), report);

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
  TextAppend(reply, serverCall);
  if (TextLength(link->filter.text) > 0) {
    TextAppend(reply, " filter ");
    TextAppend(reply, link->filter.text);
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
  // Clients read the logresp line first: the refused terms follow it.
  if (filterGiven) QueueRefusals(link, line.subspan(i + 7), report);
  return true;
}

bool HandleFilterCommand(std::span<const char> line, Link* link) {
  std::size_t i = SkipSpaces(line, 0);
  if (!TextStartsWith(line, i, "#filter")) return false;
  i += 7;
  unsigned after = Code(line, i);
  // "#filter?" and "#filterx" are other words; so is the line of a client not logged in yet.
  bool wordEnds = i >= line.size() || after == ' ' || after == '\r' || after == '\n';
  if (!wordEnds) return false;
  if (link->loginLines == 0 && !link->verified) return false;

  FilterReport report{};
  std::span<const char> text = i < line.size() ? line.subspan(i) : std::span<const char>();
  ParseFilter(link->filter, text, report);

  char reply[kLineSize];
  TextAssign(reply, "# filter ");
  TextAppend(reply, link->filter.text);
  TextAppend(reply, " active");
  char logText[kLineSize];
  TextAssign(logText, link->call);
  TextAppend(logText, " ");
  TextAppend(logText, reply);
  LogEntry(kConnectionEvent, logText);
  TextAppend(reply, "\r\n");
  QueueLine(link, reply);
  QueueRefusals(link, text, report);
  return true;
}

void DropUnverifiedLine(Link* link) {
  link->unverifiedDrops += 1;
  CountTraffic(server.traffic, Traffic::kUnverified, server.now);
  const auto fault = static_cast<std::size_t>(link->loginFault);
  if (fault >= static_cast<std::size_t>(LoginFault::kCount)) return;
  const uint8_t bit = static_cast<uint8_t>(1u << fault);
  if ((link->faultsLogged & bit) != 0) return;
  link->faultsLogged |= bit;
  // The reason the client can fix: a line dropped for each one would flood the log.
  char entry[kLineSize];
  TextAssign(entry, "T:dropping lines of unverified client ");
  if (TextLength(link->call) > 0) {
    TextAppend(entry, link->call);
    TextAppend(entry, " ");
  }
  TextAppend(entry, link->host);
  TextAppend(entry, " ");
  TextAppend(entry, link->port);
  TextAppend(entry, ": ");
  TextAppend(entry, CText(kFaultReasons[fault]));
  LogEntry(kConnectionEvent, entry);
}
