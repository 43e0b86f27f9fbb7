#include "frames/radio_heard.h"

#include <cstddef>
#include <string_view>

#include "support/text.h"

namespace {

// A q construct entry: "q" and three letters, as the server inserts them (qAU, qAR, ...).
bool IsQConstruct(std::string_view entry) {
  return entry.size() == 3 && entry[0] == 'q' && entry[1] >= 'A' && entry[1] <= 'Z';
}

}  // namespace

void FirstUsedDigipeater(std::span<const char> line, std::span<char> dst) {
  if (dst.empty()) return;
  TextClear(dst);
  const std::string_view text(line.data(), TextLength(line));
  const std::size_t colon = text.find(':');
  const std::string_view header = text.substr(0, colon);
  std::size_t at = header.find(',');
  if (at == std::string_view::npos) return;
  std::string_view first;
  while (at < header.size()) {
    const std::size_t start = at + 1;
    std::size_t end = header.find(',', start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view entry = header.substr(start, end - start);
    if (IsQConstruct(entry)) break;
    if (first.empty()) first = entry;
    if (!entry.empty() && entry.back() == '*') {
      first = first.back() == '*' ? first.substr(0, first.size() - 1) : first;
      const std::size_t n = first.size() < dst.size() ? first.size() : dst.size() - 1;
      for (std::size_t i = 0; i < n; ++i) dst[i] = first[i];
      dst[n] = 0;
      return;
    }
    at = end;
  }
}

void NoteRadioFrame(StationTable& table, std::span<const char> line, const FrameInfo& info,
                    uint8_t port, uint32_t now) {
  Station* station = NoteStationHeard(table, info.srcCall, now);
  if (station == nullptr) return;
  station->dataType = info.dataType;
  station->port = port;
  FirstUsedDigipeater(line, station->digipeater);
  // An object's or item's position is its own, not the sender's (routing notes it under its
  // name).
  bool ownPosition = info.dataType != ';' && info.dataType != ')';
  if (ownPosition && PositionIsSet(info.position)) {
    NoteStationPosition(table, info.srcCall, info.position, now);
  }
}
