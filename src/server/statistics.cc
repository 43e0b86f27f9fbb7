#include "server/statistics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/log.h"
#include "frames/frame_check.h"
#include "server/radio_input_table.h"
#include "server/server_state.h"
#include "support/distance.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kEntrySize = 512;         // one frame entry: label, tag and the frame text
constexpr std::size_t kNumberSize = 21;         // scratch text for one number
constexpr std::size_t kAddressSize = 32;        // "255.255.255.255:65535" and NUL
constexpr std::size_t kClosingEntrySize = 256;  // "T:connection closed ..." with statistics
constexpr unsigned kDistanceWidth = 3;

// A login line shown in a frame entry would carry the client's passcode: every digit of each
// pass value behind "user " is replaced by '*'. Only the entry is changed, from start on.
void MaskPasscode(std::span<char> entry, std::size_t start) {
  std::size_t i = SkipSpaces(entry, start);
  if (!TextStartsWith(entry, i, "user ")) return;
  i += 4;  // the space of "user " may begin " pass "
  while (TextAt(entry, i) != 0) {
    if (!TextStartsWith(entry, i, " pass ")) {
      ++i;
      continue;
    }
    i = SkipSpaces(entry, i + 6);
    for (; static_cast<unsigned char>(TextAt(entry, i)) > ' '; ++i) {
      if (IsDigit(entry[i])) entry[i] = '*';
    }
  }
}

// Replaces the entry with the source label.
void AppendSourceLabel(std::span<char> entry, const Link* link) {
  if (entry.size() < 3) return;
  if (link != nullptr) {
    entry[0] = RoleOf(link).letter;
    entry[1] = ':';
    entry[2] = 0;
    if (TextAt(link->call, 0) != 0 && !TextEqual(link->call, server.lastLoggedCall)) {
      TextAppend(entry, link->call);
      TextAppend(entry, ":");
      TextAssign(server.lastLoggedCall, link->call);
    }
    return;
  }
  TextAssign(entry, "U:");
  if (server.udp.lastSource >= kUdpSourceCount) return;
  const UdpSource& source = server.udp.sources[server.udp.lastSource];
  if (source.ip != server.lastLoggedIp || source.port != server.lastLoggedPort) {
    server.lastLoggedIp = source.ip;
    server.lastLoggedPort = source.port;
    char address[kAddressSize];
    IpToText(source.ip, source.port, address);
    TextAppend(entry, address);
    TextAppend(entry, ":");
  }
}

void AppendResultTag(std::span<char> entry, int32_t code, const Position& position) {
  if (code != 0) {
    // The frame checks keep the one table that pairs each result with its tag.
    const char* tag = TagOf(static_cast<FrameResult>(code));
    TextAppend(entry, CText(tag));
    return;
  }
  if (!PositionIsSet(position) || !PositionIsSet(server.serverPosition)) {
    TextAppend(entry, "--->");
    return;
  }
  double km = double{PositionDistance(position, server.serverPosition)} + 0.5;
  if (!(km >= 0.0)) km = 0.0;  // never a NaN into the conversion
  if (km > INT32_MAX) km = INT32_MAX;
  char number[kNumberSize];
  IntToText(static_cast<int32_t>(km), kDistanceWidth, number);
  TextAppend(entry, number);
  TextAppend(entry, ">");
}

// Replaces dst with " t=H:MM:SS", the time from since to now (0 when since is not before now),
// and returns those seconds.
uint32_t AssignAge(std::span<char> dst, uint32_t since, uint32_t now) {
  const uint32_t t = since < now ? now - since : 0;
  char duration[kNumberSize];
  DurationToText(t, duration);
  TextAssign(dst, " t=");
  TextAppend(dst, duration);
  return t;
}

}  // namespace

void LogFrame(int32_t code, const Link* link, std::span<const char> text,
              const Position& position) {
  // Without a log file and without -v no entry can ever be shown, so none is built; the source
  // memory then never matters either. This keeps the default set-up off the per-frame path.
  if (!server.log.verbose && server.log.file[0] == 0) return;
  char entry[kEntrySize];
  AppendSourceLabel(entry, link);
  AppendResultTag(entry, code, position);
  std::size_t frameStart = TextLength(entry);
  TextAppend(entry, text);
  MaskPasscode(entry, frameStart);
  LogEntry(code, entry);
}

void LogRadioFrame(int32_t code, const RadioInput& input, std::span<const char> text,
                   const Position& position) {
  if (!server.log.verbose && server.log.file[0] == 0) return;
  char entry[kEntrySize];
  TextAssign(entry, "K:");
  const uint32_t number = static_cast<uint32_t>(&input - server.radioInputs) + 1;
  if (number != server.lastLoggedRadioInput) {
    server.lastLoggedRadioInput = number;
    char name[kRadioAddressSize + kPortSize + 3];
    RadioInputName(input, name);
    TextAppend(entry, name);
    TextAppend(entry, ":");
  }
  AppendResultTag(entry, code, position);
  TextAppend(entry, text);
  LogEntry(code, entry);
}

void RadioInputStatisticsText(const RadioInput& input, uint32_t now, std::span<char> dst) {
  const RadioConnectionCounts connection = LatestConnectionCounts(input);
  const LinkCounts& counts = connection.counts;
  const uint32_t t = AssignAge(dst, connection.since, now);
  TextAppend(dst, " rxf=");
  AppendNumber(dst, counts.rxFrames);
  TextAppend(dst, " rxB=");
  AppendNumber(dst, counts.rxBytes);
  TextAppend(dst, " err=");
  AppendNumber(dst, counts.rxErrors);
  if (t > 0) {
    TextAppend(dst, " ");
    AppendNumber(dst, BitRate(counts.rxBytes, t));
    TextAppend(dst, "rbit/s");
  }
}

void StatisticsText(const Link* link, uint32_t now, std::span<char> dst) {
  TextClear(dst);
  if (link == nullptr) return;
  const uint32_t t = AssignAge(dst, link->connectTime, now);
  TextAppend(dst, " txf=");
  AppendNumber(dst, link->counts.txFrames);
  TextAppend(dst, " rxf=");
  AppendNumber(dst, link->counts.rxFrames);
  TextAppend(dst, " txB=");
  AppendNumber(dst, link->counts.txBytes);
  TextAppend(dst, " rxB=");
  AppendNumber(dst, link->counts.rxBytes);
  if (t > 0) {
    TextAppend(dst, " ");
    AppendNumber(dst, BitRate(link->counts.txBytes, t));
    TextAppend(dst, "tbit/s ");
    AppendNumber(dst, BitRate(link->counts.rxBytes, t));
    TextAppend(dst, "rbit/s");
  }
  if (link->counts.txDrops != 0) {
    TextAppend(dst, " txd=");
    AppendNumber(dst, link->counts.txDrops);
  }
  if (link->counts.unverifiedDrops != 0) {
    TextAppend(dst, " unverified dropped=");
    AppendNumber(dst, link->counts.unverifiedDrops);
  }
}

bool WantsClosingEntry(const Link* link) {
  return server.log.verbose && link->connectTime != 0 && RoleOf(link).closingEntry;
}

void LogLinkClosed(const Link* link) {
  if (link == nullptr) return;
  char text[kClosingEntrySize];
  char statistics[kClosingEntrySize];
  TextAssign(text, "T:connection closed ");
  TextAppend(text, link->call);
  TextAppend(text, " ");
  TextAppend(text, link->host);
  StatisticsText(link, server.now, statistics);
  TextAppend(text, statistics);
  if (RoleOf(link).uplink) {
    // Lines meant for the uplink that were dropped from its backlog since start-up.
    TextAppend(text, " backlog dropped=");
    AppendNumber(text, server.backlog.dropped);
  }
  TextAppend(text, "\n");
  LogEntry(kConnectionEvent, text);
}
