// AX.25 addresses and KISS frames built the way a modem sends them, for tests that feed radio
// input. Standard library only, so that unit and end-to-end tests share it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// One AX.25 address of "CALL" or "CALL-SSID": six shifted characters and the SSID byte, with the
// end mark when last and the has-been-repeated flag when repeated.
inline std::string AxAddress(const std::string& call, bool last, bool repeated = false) {
  std::size_t dash = call.find('-');
  std::string base = call.substr(0, dash);
  int ssid = dash == std::string::npos ? 0 : std::atoi(call.c_str() + dash + 1);
  std::string out;
  for (std::size_t i = 0; i < 6; ++i) {
    out += static_cast<char>((i < base.size() ? base[i] : ' ') << 1);
  }
  out += static_cast<char>(0x60 | ssid << 1 | (last ? 1 : 0) | (repeated ? 0x80 : 0));
  return out;
}

// A KISS data frame on the port carrying the payload, FEND and FESC in it escaped.
inline std::string KissData(std::string_view payload, int port = 0) {
  std::string kiss = "\xc0";
  kiss += static_cast<char>(port << 4);
  for (char c : payload) {
    if (c == '\xc0') {
      kiss += "\xdb\xdc";
    } else if (c == '\xdb') {
      kiss += "\xdb\xdd";
    } else {
      kiss += c;
    }
  }
  return kiss + "\xc0";
}

// A KISS data frame on port 0 carrying an AX.25 UI frame without digipeated entries.
inline std::string KissFrame(const std::string& source, const std::string& destination,
                             const std::vector<std::string>& path, std::string_view info) {
  std::string frame = AxAddress(destination, false) + AxAddress(source, path.empty());
  for (std::size_t i = 0; i < path.size(); ++i) frame += AxAddress(path[i], i + 1 == path.size());
  frame += "\x03\xf0";
  frame += info;
  return KissData(frame);
}

// CRC-16/X.25 computed bit by bit, independent of the server's table-driven form.
inline uint16_t Crc16X25(std::string_view bytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return static_cast<uint16_t>(~crc);
}

// The frame followed by its FCS, low byte first: an AXUDP datagram.
inline std::string WithFcs(const std::string& frame) {
  uint16_t fcs = Crc16X25(frame);
  return frame + static_cast<char>(fcs & 0xFF) + static_cast<char>(fcs >> 8);
}
