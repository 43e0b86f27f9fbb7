#include "frames/axudp.h"

#include <cstring>

#include "core/line_sizes.h"
#include "frames/ax25_text.h"
#include "support/console.h"
#include "support/text.h"

uint8_t crcLow[256];
uint8_t crcHigh[256];

void BuildCrcTables() {
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 255 - i;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0x8408 : r >> 1;
    crcLow[i] = static_cast<uint8_t>(r & 0xFF);
    crcHigh[i] = static_cast<uint8_t>(255 - (r >> 8));
  }
}

bool AppendFcs(std::span<uint8_t> bytes, std::size_t length) {
  if (length > bytes.size() || bytes.size() - length < 2) return false;
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + length;
  uint8_t lo = 0;
  uint8_t hi = 0;
  if (length & 1) {
    uint8_t k = lo ^ *p++;
    lo = crcLow[k] ^ hi;
    hi = crcHigh[k];
  }
  // Two bytewise steps merged: the first step's hi only feeds the second step's lo.
  while (p < end) {
    uint8_t k1 = lo ^ p[0];
    uint8_t k2 = crcLow[k1] ^ hi ^ p[1];
    lo = crcLow[k2] ^ crcHigh[k1];
    hi = crcHigh[k2];
    p += 2;
  }
  bytes[length] = lo;
  bytes[length + 1] = hi;
  return true;
}

namespace {

// The three decode-error lines: the notice, every frame byte in hex, and the address field as
// characters up to its end mark, one "," behind each SSID byte.
void ShowUndecodable(const uint8_t* frame, std::size_t length) {
  ConsoleWriteLine(" axudp frame decode error");
  for (std::size_t i = 0; i < length; ++i) ConsoleWriteHex(frame[i], 3);
  ConsoleLineEnd();
  // The character line leaves out the last frame byte.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    char c = static_cast<char>(frame[i] >> 1);
    if (c >= ' ') {
      ConsoleWriteChar(c);
    } else {
      ConsoleWriteChar('<');
      ConsoleWriteHex(static_cast<unsigned>(c), 0);
      ConsoleWriteChar('>');
    }
    if (frame[i] & 1) break;
    if (i % 7 == 6) ConsoleWriteChar(',');
  }
  ConsoleLineEnd();
}

}  // namespace

uint32_t ConvertAxudp(std::span<char> line, std::size_t n, bool verbose) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(line.data());
  const std::size_t frameLength = n - 2;
  const uint8_t sentLo = bytes[frameLength];
  const uint8_t sentHi = bytes[frameLength + 1];
  // Cannot fail: n is below the line's size, so the two FCS bytes lie inside it.
  (void)AppendFcs({bytes, line.size()}, frameLength);
  if (bytes[frameLength] != sentLo || bytes[frameLength + 1] != sentHi) {
    if (verbose) ConsoleWriteLine(" axudp crc error");
    // The frame and the computed FCS up to their first zero byte.
    uint32_t counted = static_cast<uint32_t>(TextLength(line));
    TextClear(line);
    return counted;
  }
  char text[kLineSize];
  AxToText({bytes, frameLength}, text);
  if (text[0] == 0 && verbose) ShowUndecodable(bytes, frameLength);
  TextAssign(line, text);
  return static_cast<uint32_t>(TextLength(line));
}
