// KISS framing, as TNCs and software modems speak it over serial lines and TCP: each frame is
// FEND, a command byte (port in the high nibble, command in the low one), the payload with
// FEND and FESC escaped, FEND. The decoder takes bytes as they arrive, in pieces of any size,
// and hands out data frames (command 0) one at a time; its state is a fixed record. The encoder
// builds the bytes of one data frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint8_t kKissFend = 0xC0;   // frame end
constexpr uint8_t kKissFesc = 0xDB;   // frame escape
constexpr uint8_t kKissTfend = 0xDC;  // FESC TFEND stands for a FEND in the payload
constexpr uint8_t kKissTfesc = 0xDD;  // FESC TFESC stands for a FESC in the payload

// The most bytes a frame may take between its two FENDs as they arrive, escapes and the command
// byte included: an AX.25 frame without FCS is at most 10 addresses of 7 bytes, control, protocol
// and 256 bytes of information (328), one command byte before it, and some room. A longer
// frame cannot be AX.25 and is dropped whole.
constexpr std::size_t kKissFrameLimit = 330;

// The decoder's whole state. All zero (KissDecoder{}) is the start: bytes before the first FEND
// belong to no frame and are skipped.
struct KissDecoder {
  uint8_t frame[kKissFrameLimit];  // the frame so far, unescaped, command byte first
  uint16_t fill;                   // bytes in frame
  uint16_t received;               // bytes of this frame as they arrived, escapes included
  bool inFrame;                    // a FEND was seen, so the bytes that follow form a frame
  bool escaped;                    // the previous byte was FESC
  bool bad;                        // an escape error: the frame is dropped at its end
};

// What one call of KissNext ended with.
enum class KissStep : uint8_t {
  kNeedInput,  // every input byte was taken; no frame ended
  kFrame,      // a data frame ended: frame and port hold it
  kTooLong,    // a frame longer than kKissFrameLimit ended and was dropped
  kBadEscape,  // a frame with FESC before something other than TFEND or TFESC ended and was dropped
};

// One data frame handed out: the payload (for AX.25, the frame without FCS) and the KISS port.
// The bytes live in the decoder and are valid until its next call.
struct KissFrame {
  std::span<const uint8_t> payload;
  uint8_t port;
};

// Takes bytes of input from index at on, moving at past them, until a frame ends (a data frame
// with at least one payload byte, or a dropped one) or the input is used up. Empty frames
// (FEND FEND, or a command byte alone) and frames of commands other than data are skipped
// without a result, so several calls with the same input and at hand out its frames in order.
// Never reads outside input, never writes outside the decoder and frame.
[[nodiscard]] KissStep KissNext(KissDecoder& decoder, std::span<const uint8_t> input,
                                std::size_t& at, KissFrame& frame);

// The bytes of one KISS data frame on the port (0 to 15) carrying the payload, command byte
// and payload escaped, with a FEND at each end. Returns how many bytes were written to out, or 0
// (out not touched past what was written) when they do not fit; 2 * payload + 3 bytes always fit.
[[nodiscard]] std::size_t KissEncode(std::span<const uint8_t> payload, uint8_t port,
                                     std::span<uint8_t> out);
