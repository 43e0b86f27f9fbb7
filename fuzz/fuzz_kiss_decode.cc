// The KISS decoder on arbitrary bytes: it must hand out the same results however the bytes are
// cut into reads (the first input byte picks a piece size besides whole and one byte at a time),
// never a payload longer than a frame may be, and every data frame it hands out must come back
// the same through the encoder and the decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frames/kiss.h"

namespace {

struct Result {
  KissStep step;
  uint8_t port;
  std::vector<uint8_t> payload;
  bool operator==(const Result&) const = default;
};

std::vector<Result> Decode(const uint8_t* data, std::size_t size, std::size_t piece) {
  KissDecoder decoder{};
  std::vector<Result> results;
  for (std::size_t start = 0; start < size; start += piece) {
    std::size_t n = size - start < piece ? size - start : piece;
    // A copy of exactly the read's length, so a read past it is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> read(new uint8_t[n]);
    std::memcpy(read.get(), data + start, n);
    std::size_t at = 0;
    KissFrame frame{};
    for (;;) {
      KissStep step = KissNext(decoder, {read.get(), n}, at, frame);
      if (at > n) std::abort();
      if (step == KissStep::kNeedInput) break;
      Result result{step, 0, {}};
      if (step == KissStep::kFrame) {
        if (frame.payload.empty() || frame.payload.size() >= kKissFrameLimit || frame.port > 15) {
          std::abort();
        }
        result.port = frame.port;
        result.payload.assign(frame.payload.begin(), frame.payload.end());
      }
      results.push_back(result);
    }
    if (at != n) std::abort();
  }
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  std::vector<Result> whole = Decode(data, size, size);
  if (Decode(data, size, 1) != whole || Decode(data, size, piece) != whole) std::abort();

  for (const Result& result : whole) {
    if (result.step != KissStep::kFrame) continue;
    std::vector<uint8_t> encoded(2 * result.payload.size() + 4);
    std::size_t n = KissEncode(result.payload, result.port, encoded);
    if (n == 0) std::abort();
    std::vector<Result> again = Decode(encoded.data(), n, n);
    // A payload that was escaped a lot may come back too long for the limit; otherwise the same.
    if (n - 2 <= kKissFrameLimit && (again.size() != 1 || !(again[0] == result))) std::abort();
  }
  return 0;
}
