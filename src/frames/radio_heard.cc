#include "frames/radio_heard.h"

#include <cstddef>
#include <cstring>

#include "frames/filter.h"
#include "support/text.h"

void FirstUsedDigipeater(std::span<const char> line, std::span<char> dst) {
  if (dst.empty()) return;
  TextClear(dst);
  const FrameInfo none{};
  FrameFields fields;
  ReadFrameFields(line, none, fields);
  if (fields.pathCount == 0) return;
  const std::span<const char> first = fields.path[0];
  const std::size_t n = first.size() < dst.size() ? first.size() : dst.size() - 1;
  std::memcpy(dst.data(), first.data(), n);
  dst[n] = 0;
}

void NoteRadioFrame(StationTable& table, std::span<const char> line, const FrameInfo& info,
                    uint8_t port, uint32_t now) {
  Station* station = NoteStationHeard(table, info.srcCall, now);
  if (station == nullptr) return;
  station->dataType = info.dataType;
  station->port = port;
  FirstUsedDigipeater(line, station->digipeater);
}
