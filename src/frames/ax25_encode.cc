#include "frames/ax25_encode.h"

#include <cstring>

#include "frames/axudp.h"
#include "frames/kiss.h"
#include "support/call_sign.h"

namespace {

constexpr std::size_t kAddressSize = 7;
constexpr std::size_t kCallChars = 6;
constexpr uint8_t kCommandBit = 0x80;    // destination SSID byte: a command frame
constexpr uint8_t kReservedBits = 0x60;  // bits 5 and 6 of every SSID byte, set as unused
constexpr uint8_t kRepeatedBit = 0x80;   // digipeater SSID byte: has been repeated
constexpr uint8_t kEndBit = 0x01;        // SSID byte of the last address
constexpr uint8_t kControlUi = 0x03;
constexpr uint8_t kProtocolNone = 0xF0;  // no layer 3

// Reads the address at p (up to the end of header, a "," or a "*") into the 7 bytes at out and
// advances p past it, a "*" behind it included (starred is then set). False for anything but 1
// to 6 letters A-Z and digits with an optional SSID "-1" to "-15".
bool ReadAddress(std::span<const char> header, std::size_t& p, uint8_t* out, bool& starred) {
  const std::size_t start = p;
  std::size_t callEnd = p;
  if (!ReadCallSign(header, p, false, callEnd)) return false;
  const std::size_t chars = callEnd - start;
  if (chars == 0 || chars > kCallChars) return false;
  unsigned ssid = 0;
  for (std::size_t i = callEnd + 1; i < p; ++i) ssid = ssid * 10 + unsigned(header[i] - '0');
  for (std::size_t i = 0; i < kCallChars; ++i) {
    const char c = i < chars ? header[start + i] : ' ';
    out[i] = static_cast<uint8_t>(static_cast<uint8_t>(c) << 1);
  }
  out[6] = static_cast<uint8_t>(kReservedBits | (ssid << 1));
  starred = p < header.size() && header[p] == '*';
  if (starred) ++p;
  return p == header.size() || header[p] == ',' || header[p] == '>';
}

}  // namespace

EncodeResult EncodeAx25(std::span<const char> text, std::span<uint8_t> out, std::size_t& count) {
  count = 0;
  const void* colon = std::memchr(text.data(), ':', text.size());
  if (colon == nullptr) return EncodeResult::kSyntax;
  const std::size_t headerLength =
      static_cast<std::size_t>(static_cast<const char*>(colon) - text.data());
  const std::span<const char> header = text.first(headerLength);
  const std::span<const char> info = text.subspan(headerLength + 1);
  if (info.size() > kAx25MaxInfo) return EncodeResult::kInfoTooLong;

  // The addresses are built in a local frame first: the whole frame is checked before out is
  // asked for room, so a short out says kNoRoom only for a frame that is otherwise good.
  uint8_t addresses[(2 + kAx25MaxDigipeaters) * kAddressSize];
  bool starred = false;
  std::size_t p = 0;
  // Source first in the text, second in the frame.
  if (!ReadAddress(header, p, addresses + kAddressSize, starred) || starred) {
    return EncodeResult::kBadAddress;
  }
  if (p >= header.size() || header[p] != '>') return EncodeResult::kSyntax;
  ++p;
  if (!ReadAddress(header, p, addresses, starred) || starred) return EncodeResult::kBadAddress;
  if (p < header.size() && header[p] == '>') return EncodeResult::kSyntax;
  std::size_t digipeaters = 0;
  std::size_t lastStarred = 0;  // digipeaters up to this count have repeated
  while (p < header.size()) {
    ++p;  // the ","
    if (digipeaters == kAx25MaxDigipeaters) return EncodeResult::kTooManyDigipeaters;
    if (!ReadAddress(header, p, addresses + (2 + digipeaters) * kAddressSize, starred)) {
      return EncodeResult::kBadAddress;
    }
    if (p < header.size() && header[p] == '>') return EncodeResult::kSyntax;
    ++digipeaters;
    if (starred) lastStarred = digipeaters;
  }
  addresses[6] |= kCommandBit;
  for (std::size_t d = 0; d < lastStarred; ++d)
    addresses[(2 + d) * kAddressSize + 6] |= kRepeatedBit;
  const std::size_t addressBytes = (2 + digipeaters) * kAddressSize;
  addresses[addressBytes - 1] |= kEndBit;

  const std::size_t total = addressBytes + 2 + info.size();
  if (total > out.size()) return EncodeResult::kNoRoom;
  std::memcpy(out.data(), addresses, addressBytes);
  out[addressBytes] = kControlUi;
  out[addressBytes + 1] = kProtocolNone;
  if (!info.empty()) std::memcpy(out.data() + addressBytes + 2, info.data(), info.size());
  count = total;
  return EncodeResult::kOk;
}

EncodeResult EncodeKiss(std::span<const char> text, uint8_t port, std::span<uint8_t> out,
                        std::size_t& count) {
  count = 0;
  uint8_t frame[kAx25MaxFrame];
  std::size_t length = 0;
  const EncodeResult result = EncodeAx25(text, frame, length);
  if (result != EncodeResult::kOk) return result;
  count = KissEncode({frame, length}, port, out);
  return count == 0 ? EncodeResult::kNoRoom : EncodeResult::kOk;
}

EncodeResult EncodeAxudp(std::span<const char> text, std::span<uint8_t> out, std::size_t& count) {
  count = 0;
  std::size_t length = 0;
  const EncodeResult result = EncodeAx25(text, out, length);
  if (result != EncodeResult::kOk) return result;
  if (!AppendFcs(out, length)) return EncodeResult::kNoRoom;
  count = length + 2;
  return EncodeResult::kOk;
}
