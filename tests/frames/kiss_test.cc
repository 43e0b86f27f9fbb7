/*
 * Feeds byte strings through KissNext and compares the results with written lists, then checks
 * KissEncode byte for byte. Decode cuts an input into reads of a given size but keeps one decoder
 * for the whole input, so a frame or an escape may be split between reads. The encoder rows are
 * decoded again one byte at a time, which makes both directions agree on framing, escapes and the
 * port nibble. The last test holds the encoder to the size of its buffer.
 */
#include "frames/kiss.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// What the decoder handed out for an input, one entry per result: "F<port>:<payload>" for a
// data frame, "long" and "escape" for the dropped ones.
std::vector<std::string> Decode(const std::string& input, std::size_t piece) {
  // The decoder outlives the reads while frame and at start afresh with each one, so a frame cut
  // by a read boundary can only be completed from what the decoder remembers.
  KissDecoder decoder{};
  std::vector<std::string> results;
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  for (std::size_t start = 0; start < input.size(); start += piece) {
    std::size_t n = std::min(piece, input.size() - start);
    std::span<const uint8_t> read(bytes + start, n);
    std::size_t at = 0;
    KissFrame frame{};
    for (;;) {
      // One read can hold several results, so the same read is offered again, from where at now
      // stands, until the decoder asks for more input.
      KissStep step = KissNext(decoder, read, at, frame);
      if (step == KissStep::kNeedInput) break;
      if (step == KissStep::kFrame) {
        results.push_back("F" + std::to_string(frame.port) + ":" +
                          std::string(frame.payload.begin(), frame.payload.end()));
      } else {
        results.push_back(step == KissStep::kTooLong ? "long" : "escape");
      }
    }
    // Asking for more input is only right once the read is used up; bytes left over here would be
    // lost, as the next read starts after them.
    EXPECT_EQ(at, n);
  }
  return results;
}

const std::string kEnd = "\xC0";
// The count constructor is needed because a "\0" literal would be taken as an empty string.
const std::string kData = kEnd + std::string(1, '\0');  // FEND, data command on port 0

std::string Escaped(std::size_t pairs) {
  std::string s;
  for (std::size_t i = 0; i < pairs; ++i) s += "\xDB\xDC";
  return s;
}

// The length limit counts the bytes between the FENDs as received, command byte included. 1 + 329
// = 330 passes and 331 is dropped. With escapes, 1 + 1 + 2 * 164 = 330 passes, while 165 pairs
// give 1 + 330 = 331 and are dropped, although they would decode to only 165 payload bytes. A
// dropped frame is reported once, however long it runs.
TEST(KissDecoderTest, HandsOutDataFramesWhateverTheReadsLookLike) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  // Adjacent literals keep hex escapes apart from the letters after them: kept as written.
  // clang-format off
  const Case cases[] = {
      {"one frame", kData + "abc" + kEnd, {"F0:abc"}},
      {"escaped FEND and FESC", kData + "a\xDB\xDC" "b\xDB\xDD" + kEnd, {"F0:a\xC0" "b\xDB"}},
      {"TFEND and TFESC alone are data", kData + "\xDC\xDD" + kEnd, {"F0:\xDC\xDD"}},
      {"bytes before the first FEND", "noise\xDB" + kData + "a" + kEnd, {"F0:a"}},
      {"two frames sharing a FEND", kData + "a" + kData + "b" + kEnd, {"F0:a", "F0:b"}},
      {"two frames with their own FENDs", kData + "a" + kEnd + kData + "b" + kEnd,
       {"F0:a", "F0:b"}},
      {"empty frames and a lone command byte", kEnd + kEnd + kEnd + kData + kEnd + kData + "z" + kEnd,
       {"F0:z"}},
      {"unfinished frame", kData + "abc", {}},
      {"port nibble", kEnd + "\x50" "five" + kEnd + kEnd + "\xF0" "fifteen" + kEnd,
       {"F5:five", "F15:fifteen"}},
      {"escaped command byte of port 12", kEnd + "\xDB\xDC" "twelve" + kEnd, {"F12:twelve"}},
      {"other commands are skipped",
       kEnd + "\x01\x10" + kEnd + kEnd + "\x06hw" + kEnd + kEnd + "\x51\x02" + kEnd + kEnd +
           "\xFF" + kEnd + kData + "after" + kEnd,
       {"F0:after"}},
      {"FESC before another byte", kData + "a\xDB" "Ab" + kEnd + kData + "ok" + kEnd,
       {"escape", "F0:ok"}},
      {"FESC right before the FEND", kData + "a\xDB" + kEnd + kData + "ok" + kEnd,
       {"escape", "F0:ok"}},
      {"330 bytes between the FENDs", kData + std::string(329, 'x') + kEnd,
       {"F0:" + std::string(329, 'x')}},
      {"331 bytes, then a good frame", kData + std::string(330, 'x') + kEnd + kData + "ok" + kEnd,
       {"long", "F0:ok"}},
      {"escapes count as they arrive", kData + "x" + Escaped(164) + kEnd,
       {"F0:x" + std::string(164, '\xC0')}},
      {"escapes making it too long", kData + Escaped(165) + kEnd + kData + "ok" + kEnd,
       {"long", "F0:ok"}},
      {"a very long run without FEND", kData + std::string(100000, 'y') + kEnd + kData + "ok" + kEnd,
       {"long", "F0:ok"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, cut at every byte (so escapes end reads), and in odd pieces: always the same.
    for (std::size_t piece : {c.input.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Decode(c.input, piece), c.want);
    }
  }
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(KissEncoderTest, EscapesAndFramesThePayload) {
  struct Case {
    const char* name;
    std::string payload;
    uint8_t port;
    std::string want;
  };
  // clang-format off
  const Case cases[] = {
      {"plain", "abc", 0, kData + "abc" + kEnd},
      {"escapes", "\xC0x\xDB", 0, kData + "\xDB\xDCx\xDB\xDD" + kEnd},
      {"port in the high nibble", "a", 3, kEnd + "\x30" "a" + kEnd},
      {"port kept to four bits", "a", 0x13, kEnd + "\x30" "a" + kEnd},
      {"port 12's command byte is a FEND", "a", 12, kEnd + "\xDB\xDC" "a" + kEnd},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is a value that no wanted frame contains, so the check of out[n] shows a write
    // just past the returned length.
    std::vector<uint8_t> out(64, 0x5A);
    std::size_t n = KissEncode(Bytes(c.payload), c.port, out);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), c.want);
    EXPECT_EQ(out[n], 0x5A);
    EXPECT_EQ(Decode(c.want, 1),
              std::vector<std::string>{"F" + std::to_string(c.port & 0x0F) + ":" + c.payload});
  }
}

TEST(KissEncoderTest, WritesNothingWhenTheFrameDoesNotFit) {
  // FEND, command byte, two escape pairs and the closing FEND: 1 + 1 + 4 + 1 = 7.
  const std::vector<uint8_t> payload = Bytes("\xC0\xC0");  // needs 7 bytes
  std::vector<uint8_t> out(7, 0x5A);
  // One byte short must leave even the first six bytes untouched, so a caller never finds half a
  // frame.
  EXPECT_EQ(KissEncode(payload, 0, std::span<uint8_t>(out.data(), 6)), 0u);
  EXPECT_EQ(out, std::vector<uint8_t>(7, 0x5A));
  EXPECT_EQ(KissEncode(payload, 0, out), 7u);
}

}  // namespace
