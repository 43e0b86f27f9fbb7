// AxToText on arbitrary frames of up to the longest AXUDP frame: it must never write outside the
// 370-byte destination and must always leave a terminated text in it, a converted line being
// followed by its second NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/ax25_text.h"

namespace {

constexpr std::size_t kMaxFrame = 367;  // 369-byte datagram less its two FCS bytes
constexpr std::size_t kDstSize = 370;
constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t length = size < kMaxFrame ? size : kMaxFrame;
  // A copy of exactly the frame's length, so a read past it is caught by the sanitizer.
  std::unique_ptr<uint8_t[]> frame(new uint8_t[length == 0 ? 1 : length]);
  if (length > 0) std::memcpy(frame.get(), data, length);

  static unsigned char buffer[kGuard + kDstSize + kGuard];
  std::memset(buffer, kGuardByte, sizeof buffer);
  char* dst = reinterpret_cast<char*>(buffer + kGuard);
  AxToText({frame.get(), length}, {dst, kDstSize});

  for (std::size_t i = 0; i < kGuard; ++i) {
    if (buffer[i] != kGuardByte || buffer[kGuard + kDstSize + i] != kGuardByte) std::abort();
  }
  const void* nul = std::memchr(dst, 0, kDstSize);
  if (nul == nullptr) std::abort();
  std::size_t textLength = static_cast<std::size_t>(static_cast<const char*>(nul) - dst);
  if (textLength > 0 && (textLength > kDstSize - 2 || dst[textLength + 1] != 0)) std::abort();
  return 0;
}
