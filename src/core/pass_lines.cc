/*
 * Appends lines to one fixed buffer and returns their offsets, which hold until the fill is reset
 * to 0.
 */
#include "core/pass_lines.h"

#include <cstring>

int64_t KeepPassLine(PassLines& lines, std::span<const char> bytes) {
  if (bytes.size() > kPassLinesSize - lines.fill) return -1;
  std::memcpy(lines.bytes + lines.fill, bytes.data(), bytes.size());
  const int64_t at = lines.fill;
  lines.fill += static_cast<uint32_t>(bytes.size());
  return at;
}

void ClearPassLines(PassLines& lines) { lines.fill = 0; }
