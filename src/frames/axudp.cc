#include "frames/axudp.h"

#include <cstring>

#include "core/sockets.h"
#include "frames/ax25_text.h"
#include "server/server_state.h"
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

// Checks the FCS of the n-byte datagram in workLine (NUL at n already placed) and replaces
// workLine by the frame's TNC2 line, or by the empty text. Returns the byte count to credit the
// sender.
uint32_t ConvertAxudp(std::size_t n) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(server.workLine);
  const std::size_t frameLength = n - 2;
  const uint8_t sentLo = bytes[frameLength];
  const uint8_t sentHi = bytes[frameLength + 1];
  // Cannot fail: n is below kLineSize, so the two FCS bytes lie inside workLine.
  (void)AppendFcs({bytes, kLineSize}, frameLength);
  if (bytes[frameLength] != sentLo || bytes[frameLength + 1] != sentHi) {
    if (server.log.verbose) ConsoleWriteLine(" axudp crc error");
    // The frame and the computed FCS up to their first zero byte.
    uint32_t counted = static_cast<uint32_t>(TextLength(server.workLine));
    TextClear(server.workLine);
    return counted;
  }
  char text[kLineSize];
  AxToText({bytes, frameLength}, text);
  if (text[0] == 0 && server.log.verbose) ShowUndecodable(bytes, frameLength);
  TextAssign(server.workLine, text);
  return static_cast<uint32_t>(TextLength(server.workLine));
}

// The sender's entry: the one with its address and port, or else the one heard longest ago
// (never-used entries have lastHeard 0), which then starts afresh for its new sender.
void CountForSender(uint32_t ip, uint32_t port, uint32_t counted) {
  UdpSource* sources = server.udp.sources;
  const uint32_t now = server.now;
  std::size_t index = kUdpSourceCount;
  for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
    if (sources[i].ip == ip && sources[i].port == port) {
      index = i;
      break;
    }
  }
  bool restart;
  if (index < kUdpSourceCount) {
    const uint32_t heard = sources[index].lastHeard;
    restart = now < heard || now - heard > kUdpSourceExpiry;
  } else {
    index = 0;
    uint32_t oldest = now;
    for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
      if (sources[i].lastHeard < oldest) {
        oldest = sources[i].lastHeard;
        index = i;
      }
    }
    // The counters shown next to an address are always that sender's own.
    restart = true;
  }
  UdpSource& source = sources[index];
  source.ip = ip;
  source.port = port;
  if (restart) {
    source.since = now;
    source.txFrames = 0;
    source.txBytes = 0;
    source.rxFrames = 0;
    source.rxBytes = 0;
  }
  source.rxFrames += 1;
  source.rxBytes += counted;
  source.lastHeard = now;
  server.udp.lastSource = static_cast<uint32_t>(index);
}

}  // namespace

bool ReceiveUdp() {
  // Datagrams are taken from the socket several at a time and handed out one by one.
  if (server.udp.queueNext >= server.udp.queueCount) {
    int taken = UdpReceiveMany(server.udp.socket, server.udp.queue, kUdpDatagramsPerCall,
                               server.udp.kernelDrops);
    server.udp.queueNext = 0;
    server.udp.queueCount = taken > 0 ? taken : 0;
    if (taken <= 0) {
      TextClear(server.workLine);
      return false;
    }
  }
  const UdpDatagram& datagram = server.udp.queue[server.udp.queueNext++];
  const uint32_t port = datagram.port;
  const uint32_t ip = datagram.address;
  const int received = datagram.length;
  std::memcpy(server.workLine, datagram.bytes, static_cast<std::size_t>(received));
  // A datagram that fills the whole buffer may have been longer: too long either way.
  if (received < 3 || static_cast<std::size_t>(received) >= kLineSize ||
      (server.udp.acceptIp != 0 && ip != server.udp.acceptIp)) {
    TextClear(server.workLine);
    return true;
  }
  const std::size_t n = static_cast<std::size_t>(received);
  server.workLine[n] = 0;
  uint32_t counted = server.udp.raw ? ConvertAxudp(n) : static_cast<uint32_t>(n);
  CountForSender(ip, port, counted);
  return true;
}
