// The radio-side UDP socket: AXUDP frames (one AX.25 frame and its CRC-16/X.25 FCS per datagram)
// or monitor text lines, checked, converted and counted per sender. Also the table-driven CRC,
// which the duplicate filter uses as its hash.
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

// Takes at most one datagram from udp.socket into workLine, checks size, sender and (AXUDP) the
// FCS, converts an AX.25 frame to its TNC2 line and counts the datagram for its sender in
// udp.sources. Leaves in workLine the text for the frame checks, possibly empty. Returns false
// when no datagram was waiting. Datagrams are taken from the socket into udp.queue several at a
// time (only when the queue is empty) and handed out one per call.
bool ReceiveUdp();
