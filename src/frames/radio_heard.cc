#include "frames/radio_heard.h"

#include <cstddef>
#include <cstring>

#include "frames/filter.h"
#include "support/text.h"

namespace {

// dst receives as much of text as fits before its NUL.
void CopyCut(std::span<const char> text, std::span<char> dst) {
  const std::size_t n = text.size() < dst.size() ? text.size() : dst.size() - 1;
  std::memcpy(dst.data(), text.data(), n);
  dst[n] = 0;
}

void CopyFirstUsed(const FrameFields& fields, std::span<char> dst) {
  if (fields.pathCount == 0) {
    TextClear(dst);
    return;
  }
  CopyCut(fields.path[0], dst);
}

}  // namespace

void FirstUsedDigipeater(std::span<const char> line, std::span<char> dst) {
  if (dst.empty()) return;
  const FrameInfo none{};
  FrameFields fields;
  ReadFrameFields(line, none, fields);
  CopyFirstUsed(fields, dst);
}

void NoteRadioFrame(StationTable& table, std::span<const char> line, const FrameInfo& info,
                    uint8_t port, uint32_t now) {
  const FrameInfo none{};
  FrameFields fields;
  ReadFrameFields(line, none, fields);
  // The station heard is the one that sent the frame on the air: the outer source. For a
  // third-party frame (often one an internet gateway sent to the radio) the inner source was
  // not heard here; its type is that of the outer frame.
  char call[kStationCallSize];
  CopyCut(fields.source, call);
  Station* station = NoteStationHeard(table, call, now);
  if (station == nullptr) return;
  station->dataType = fields.innerSource.empty() ? info.dataType : '}';
  station->port = port;
  CopyFirstUsed(fields, station->digipeater);
}
