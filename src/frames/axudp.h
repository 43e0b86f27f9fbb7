// AXUDP frames (one AX.25 frame and its CRC-16/X.25 FCS per datagram): the check of the FCS and
// the frame's conversion to its TNC2 line (the socket's reading is server/udp_radio). Also the
// table-driven CRC, which the duplicate filter uses as its hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The CRC register, run complemented: starts at {0, 0}; after the last byte lo + 256 * hi is the
// CRC-16/X.25 of the bytes.
struct CrcRegister {
  uint8_t lo;
  uint8_t hi;
};

extern uint8_t crcLow[256];
extern uint8_t crcHigh[256];

// Fills crcLow and crcHigh; called once at start-up.
void BuildCrcTables();

// One step of the CRC.
inline void CrcUpdate(CrcRegister& r, uint8_t b) {
  uint8_t k = r.lo ^ b;
  r.lo = crcLow[k] ^ r.hi;
  r.hi = crcHigh[k];
}

// Computes the FCS over the first length bytes and writes it at length (low byte) and
// length + 1 (high byte). The span must hold length + 2 bytes; returns false, writing nothing,
// when it does not.
bool AppendFcs(std::span<uint8_t> bytes, std::size_t length);

// Checks the FCS of the n-byte AXUDP datagram in line (NUL at n already placed, n below the
// line's size) and replaces the line by the frame's TNC2 line, or by the empty text; with verbose
// a bad FCS or a frame that does not decode is shown on the console. Returns the byte count to
// credit the sender.
uint32_t ConvertAxudp(std::span<char> line, std::size_t n, bool verbose);
