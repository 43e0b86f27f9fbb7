// Fuzz entry point for the gateway's login answer. The first byte gives the length (0 to 15) of
// the call taken from the bytes after it; the rest is the line, parsed from an exact-size copy
// without a NUL (a read past its end shows under the address sanitizer) and from the same bytes
// in a NUL-terminated 370-byte line, which must give the same result when the bytes hold no NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/login_answer.h"
#include "server/server_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t callLength = data[0] % 16;
  if (callLength > size - 1) callLength = size - 1;
  std::unique_ptr<char[]> call(new char[callLength]);
  std::memcpy(call.get(), data + 1, callLength);
  const uint8_t* line = data + 1 + callLength;
  const std::size_t lineLength = size - 1 - callLength;

  std::unique_ptr<char[]> exact(new char[lineLength]);
  std::memcpy(exact.get(), line, lineLength);
  std::span<const char> callText(call.get(), callLength);
  LogrespResult fromExact = ParseLogresp(std::span<const char>(exact.get(), lineLength), callText);

  if (lineLength < kLineSize && std::memchr(line, 0, lineLength) == nullptr) {
    char terminated[kLineSize];
    std::memcpy(terminated, line, lineLength);
    terminated[lineLength] = 0;
    if (ParseLogresp(terminated, callText) != fromExact) std::abort();
  }
  return 0;
}
