// TNC2 text to AX.25 UI frames, the reverse of ax25_text: the header "SRC>DST[,DIGI[*]...]" becomes
// the address field, the information field is copied byte for byte. Also the two forms a radio
// port takes them in: one KISS data frame, or an AXUDP datagram (frame and FCS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kAx25MaxDigipeaters = 8;  // digipeater addresses behind the source
constexpr std::size_t kAx25MaxInfo = 256;       // bytes of one information field
// Destination, source, the digipeaters, control, protocol identifier and the information.
constexpr std::size_t kAx25MaxFrame = (2 + kAx25MaxDigipeaters) * 7 + 2 + kAx25MaxInfo;
constexpr std::size_t kAxudpMaxFrame = kAx25MaxFrame + 2;  // and the FCS, low byte first
// Every byte escaped, the command byte too, and the two FENDs.
constexpr std::size_t kKissMaxFrame = 2 * (kAx25MaxFrame + 1) + 2;

// Why a text was not encoded. kOk is the only success.
enum class EncodeResult : uint8_t {
  kOk,
  kSyntax,      // no ">" behind the source, or no ":" ending the header
  kBadAddress,  // a call that is not 1 to 6 letters A-Z or digits with an SSID of 0 to 15
  kTooManyDigipeaters,
  kInfoTooLong,  // more than kAx25MaxInfo bytes
  kNoRoom,       // out is too small
};

// Encodes the frame text (exactly its bytes: the header, ":", the information field; a NUL in
// the information is copied like any other byte) into out as an AX.25 UI frame without FCS:
// the destination's SSID byte with the command bit, the source's and the digipeaters' with the
// reserved bits, the has-been-repeated bit on every digipeater up to the last one marked "*",
// the end bit on the last address, control 0x03, protocol 0xF0. count receives the bytes
// written; on any other result than kOk it is 0 and what out holds is unspecified.
[[nodiscard]] EncodeResult EncodeAx25(std::span<const char> text, std::span<uint8_t> out,
                                      std::size_t& count);

// The same frame as one KISS data frame on the port (0 to 15), through KissEncode.
[[nodiscard]] EncodeResult EncodeKiss(std::span<const char> text, uint8_t port,
                                      std::span<uint8_t> out, std::size_t& count);

// The same frame and its CRC-16/X.25 FCS, low byte first: one AXUDP datagram. Needs the CRC
// tables (BuildCrcTables).
[[nodiscard]] EncodeResult EncodeAxudp(std::span<const char> text, std::span<uint8_t> out,
                                       std::size_t& count);
