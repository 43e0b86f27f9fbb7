#include "server/client_login.h"

#include <cstring>

#include "core/log.h"
#include "frames/filter.h"
#include "frames/login.h"
#include "server/server_state.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// An unverified client may repeat its login, but only this many login lines of one link are
// answered and logged; later ones are taken and dropped unseen, so a client that keeps
// guessing passcodes can neither flood the log nor go on trying for ever.
constexpr uint32_t kMaxLoginLines = 10;

// Room in a comment line for a refused term as shown: the line's prefix, the longest fault
// text and CR LF still fit.
constexpr std::size_t kShownTermLimit = 290;
constexpr std::size_t kNumberSize = 12;
constexpr std::size_t kSoftwareChars = kSoftwareSize - 1;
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

bool HandleLogin(std::span<const char> line, Link* link, std::span<const char> serverCall) {
  LoginLine login{};
  switch (ReadLoginLine(line, login)) {
    case LoginLineKind::kOther:
      return false;
    case LoginLineKind::kComment:
      return true;
    case LoginLineKind::kNoLogin:  // "uptime" and the like: no login, dropped
      DropUnverifiedLine(link);
      return true;
    case LoginLineKind::kLogin:
      break;
  }
  if (link->loginLines >= kMaxLoginLines) return true;
  ++link->loginLines;

  TextAssign(link->call, login.call);
  link->loginFault = LoginFault::kNoPasscode;
  if (login.passGiven) {
    link->verified = login.passcode == CallPasscode(link->call);
    link->loginFault =
        login.passcode == kReceiveOnly ? LoginFault::kReceiveOnly : LoginFault::kWrongPasscode;
  }
  if (login.versGiven) {
    // The software as the record keeps it: its first characters, trailing spaces removed.
    std::size_t n = login.software.size() < kSoftwareChars ? login.software.size() : kSoftwareChars;
    while (n > 0 && login.software[n - 1] == ' ') --n;
    TextAssign(link->software, login.software.first(n));
  }

  FilterReport report{};
  if (login.filterGiven) ParseFilter(link->filter, login.filter, report);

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
  if (login.filterGiven) QueueRefusals(link, login.filter, report);
  return true;
}

bool HandleFilterCommand(std::span<const char> line, Link* link) {
  std::size_t i = SkipSpaces(line, 0);
  if (!TextStartsWith(line, i, "#filter")) return false;
  i += 7;
  unsigned after = static_cast<unsigned char>(TextAt(line, i));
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
  link->counts.unverifiedDrops += 1;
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
