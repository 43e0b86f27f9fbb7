// Fuzz entry point for the per-line fields the filters read. The input is read as a line from
// an exact-size copy without a NUL (any bytes, as a bound check), and again after the frame
// checks accepted it, as routed lines are. Every field must lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/filter.h"
#include "frames/frame_check.h"
#include "server/server_state.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireInside(std::span<const char> field, const char* begin, std::size_t size) {
  if (field.empty()) return;
  Require(field.data() >= begin && field.data() + field.size() <= begin + size);
}

void RequireFieldsInside(const FrameFields& fields, const char* begin, std::size_t size) {
  RequireInside(fields.source, begin, size);
  RequireInside(fields.innerSource, begin, size);
  RequireInside(fields.destination, begin, size);
  RequireInside(fields.entry, begin, size);
  RequireInside(fields.name, begin, size);
  RequireInside(fields.addressee, begin, size);
  Require(fields.pathCount <= kFieldPathCount);
  for (uint32_t k = 0; k < fields.pathCount; ++k) RequireInside(fields.path[k], begin, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> exact(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  FrameFields fields;
  ReadFrameFields(std::span<const char>(exact.get(), size), FrameInfo{}, fields);
  RequireFieldsInside(fields, exact.get(), size);

  if (size >= kLineSize) return 0;
  char line[kLineSize] = {};
  if (size > 0) std::memcpy(line, data, size);
  FrameInfo info{};
  if (CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info, nullptr, 0) !=
      FrameResult::kAccepted) {
    return 0;
  }
  ReadFrameFields(line, info, fields);
  RequireFieldsInside(fields, line, kLineSize);
  return 0;
}
