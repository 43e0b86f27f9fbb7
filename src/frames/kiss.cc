#include "frames/kiss.h"

namespace {

// Ends the frame collected so far and starts the next one: the FEND that ends a frame also
// begins the one after it. Returns what the ended frame gives the caller; kNeedInput for an
// empty frame or one of another command, which are skipped.
KissStep EndFrame(KissDecoder& decoder, KissFrame& frame) {
  KissStep step = KissStep::kNeedInput;
  if (decoder.received > kKissFrameLimit) {
    step = KissStep::kTooLong;
  } else if (decoder.bad || decoder.escaped) {
    step = KissStep::kBadEscape;  // a FESC right before the FEND is an error too
  } else if (decoder.fill >= 2 && (decoder.frame[0] & 0x0F) == 0) {
    frame.payload = std::span<const uint8_t>(decoder.frame + 1, decoder.fill - 1u);
    frame.port = static_cast<uint8_t>(decoder.frame[0] >> 4);
    step = KissStep::kFrame;
  }
  decoder.fill = 0;
  decoder.received = 0;
  decoder.escaped = false;
  decoder.bad = false;
  decoder.inFrame = true;
  return step;
}

}  // namespace

KissStep KissNext(KissDecoder& decoder, std::span<const uint8_t> input, std::size_t& at,
                  KissFrame& frame) {
  while (at < input.size()) {
    uint8_t b = input[at++];
    if (b == kKissFend) {
      KissStep step = EndFrame(decoder, frame);
      if (step != KissStep::kNeedInput) return step;
      continue;
    }
    if (!decoder.inFrame) continue;
    // Past the limit the frame is only counted (up to limit + 1), never stored, until its end.
    if (decoder.received <= kKissFrameLimit) ++decoder.received;
    if (decoder.received > kKissFrameLimit) continue;
    if (decoder.escaped) {
      decoder.escaped = false;
      if (b == kKissTfend) {
        b = kKissFend;
      } else if (b == kKissTfesc) {
        b = kKissFesc;
      } else {
        decoder.bad = true;
        continue;
      }
    } else if (b == kKissFesc) {
      decoder.escaped = true;
      continue;
    }
    // fill counts stored bytes, never more than the bytes received, so this stays inside.
    decoder.frame[decoder.fill++] = b;
  }
  return KissStep::kNeedInput;
}

std::size_t KissEncode(std::span<const uint8_t> payload, uint8_t port, std::span<uint8_t> out) {
  // The command byte is escaped like the payload: port 12's is a FEND.
  const uint8_t command = static_cast<uint8_t>((port & 0x0F) << 4);
  auto width = [](uint8_t b) -> std::size_t { return b == kKissFend || b == kKissFesc ? 2 : 1; };
  std::size_t needed = 2 + width(command);
  for (uint8_t b : payload) needed += width(b);
  if (needed > out.size()) return 0;
  std::size_t n = 0;
  auto put = [&](uint8_t b) {
    if (b == kKissFend) {
      out[n++] = kKissFesc;
      out[n++] = kKissTfend;
    } else if (b == kKissFesc) {
      out[n++] = kKissFesc;
      out[n++] = kKissTfesc;
    } else {
      out[n++] = b;
    }
  };
  out[n++] = kKissFend;
  put(command);
  for (uint8_t b : payload) put(b);
  out[n++] = kKissFend;
  return n;
}
