#include "frames/ax25_text.h"

#include <cstring>

namespace {

constexpr std::size_t kAddressSize = 7;  // six shifted call characters and the SSID byte
constexpr std::size_t kCallChars = 6;
constexpr uint8_t kShiftedSpace = 0x40;
constexpr uint8_t kEndMark = 0x01;   // SSID byte bit 0: last address of the address field
constexpr uint8_t kRepeated = 0x80;  // digipeater SSID byte bit 7: has been repeated

// Bit 0 of any call byte would put the end mark outside an SSID byte.
bool CallHasEndMark(const uint8_t* address) {
  uint8_t bits = 0;
  for (std::size_t j = 0; j < kCallChars; ++j) bits |= address[j];
  return (bits & kEndMark) != 0;
}

// Appends one character when it fits.
bool PutChar(std::span<char> dst, std::size_t& at, char c) {
  if (at >= dst.size()) return false;
  dst[at++] = c;
  return true;
}

}  // namespace

bool AddressToText(std::span<const uint8_t> frame, std::size_t o, std::span<char> dst,
                   std::size_t& at) {
  if (o > frame.size() || frame.size() - o < kAddressSize) return false;
  const uint8_t* address = frame.data() + o;

  // Trailing shifted spaces are padding; an all-space call still has its first character
  // looked at, so it is refused as empty.
  std::size_t count = kCallChars;
  while (count > 1 && address[count - 1] == kShiftedSpace) --count;
  unsigned ssid = (address[6] >> 1) & 15;
  std::size_t need = count + (ssid == 0 ? 0 : ssid > 9 ? 3 : 2);
  if (at > dst.size() || dst.size() - at < need) return false;

  char* p = dst.data() + at;
  for (std::size_t j = 0; j < count; ++j) {
    uint8_t c = address[j] >> 1;
    if (c <= ' ') return false;
    *p++ = static_cast<char>(c);
  }
  if (ssid != 0) {
    *p++ = '-';
    if (ssid > 9) {
      *p++ = '1';
      ssid -= 10;
    }
    *p++ = static_cast<char>('0' + ssid);
  }
  at = static_cast<std::size_t>(p - dst.data());
  return true;
}

namespace {

// The address field is walked once, address by address, checking each one's end mark as it is
// reached; this refuses exactly the frames in which the first byte with bit 0 set is missing,
// lies outside an SSID byte or is the destination's SSID byte. The header (up to and including ":")
// is written into dst less its last two bytes, so the two closing NULs always fit and a header that
// does not fit refuses the frame instead of cutting it. False when refused; dst may then hold a
// partial header, which the caller empties.
bool WriteLine(std::span<const uint8_t> frame, std::span<char> dst) {
  if (dst.size() < 2) return false;
  std::span<char> head = dst.first(dst.size() - 2);
  const uint8_t* f = frame.data();
  const std::size_t size = frame.size();

  // Destination at 0 (must not be the last address), source at 7.
  if (size < 2 * kAddressSize) return false;
  if (CallHasEndMark(f) || (f[6] & kEndMark) != 0 || CallHasEndMark(f + kAddressSize)) {
    return false;
  }

  std::size_t at = 0;
  if (!AddressToText(frame, kAddressSize, head, at)) return false;
  if (!PutChar(head, at, '>')) return false;
  if (!AddressToText(frame, 0, head, at)) return false;

  std::size_t k = 2 * kAddressSize;
  if ((f[13] & kEndMark) == 0) {
    bool allRepeated = true;
    for (;;) {
      if (size - k < kAddressSize || CallHasEndMark(f + k)) return false;
      if (!PutChar(head, at, ',')) return false;
      if (!AddressToText(frame, k, head, at)) return false;
      uint8_t s = f[k + 6];
      bool last = (s & kEndMark) != 0;
      if ((s & kRepeated) == 0) {
        allRepeated = false;
      } else {
        if (!allRepeated) return false;  // repeated after a digipeater that has not repeated
        // A next SSID byte beyond the frame means no end mark: the next round refuses.
        bool nextRepeated = k + 13 < size && (f[k + 13] & kRepeated) != 0;
        if ((last || !nextRepeated) && !PutChar(head, at, '*')) return false;
      }
      k += kAddressSize;
      if (last) break;
    }
  }
  k += 2;  // control and protocol identifier, not examined
  if (!PutChar(head, at, ':')) return false;

  // Information field, NUL bytes dropped, cut so that the two closing NULs fit. Copied in runs
  // between NULs.
  const std::size_t limit = head.size();
  char* out = dst.data();
  std::size_t j = k;
  while (j < size && at < limit) {
    std::size_t n = size - j < limit - at ? size - j : limit - at;
    const void* nul = std::memchr(f + j, 0, n);
    std::size_t run =
        nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (f + j)) : n;
    std::memcpy(out + at, f + j, run);
    at += run;
    j += run;
    if (nul) ++j;
  }
  out[at] = 0;
  out[at + 1] = 0;
  return true;
}

}  // namespace

void AxToText(std::span<const uint8_t> frame, std::span<char> dst) {
  if (!WriteLine(frame, dst) && !dst.empty()) dst[0] = 0;
}
