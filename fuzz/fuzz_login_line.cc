// Fuzz entry point for a client's login line. The bytes are the line, parsed from an exact-size
// copy without a NUL, so a read past its end shows under the address sanitizer. Every part found
// must lie inside the line, the call be at most kCallSize - 1 bytes above space, the software
// hold no control byte, the filter run to the line's end, and the passcode be 15 bits or one of
// the two values that match no call.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/login.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::span<const char> part, std::span<const char> line) {
  return part.empty() ||
         (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> exact(new char[size]);
  if (size > 0) std::memcpy(exact.get(), data, size);
  const std::span<const char> line(exact.get(), size);
  LoginLine login{};
  if (ReadLoginLine(line, login) != LoginLineKind::kLogin) return 0;
  Require(Inside(login.call, line) && Inside(login.software, line) && Inside(login.filter, line));
  Require(login.call.size() < kCallSize);
  for (char c : login.call) Require(static_cast<unsigned char>(c) > ' ');
  for (char c : login.software) Require(static_cast<unsigned char>(c) >= ' ');
  Require(login.versGiven || login.software.empty());
  Require(!login.filterGiven || login.filter.data() + login.filter.size() == line.data() + size);
  Require(login.filterGiven || login.filter.empty());
  Require(login.passcode < 32768 || login.passcode == kNoPasscode ||
          login.passcode == kReceiveOnly);
  return 0;
}
