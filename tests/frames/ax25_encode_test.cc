#include "frames/ax25_encode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frames/ax25_text.h"
#include "frames/axudp.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::span<const char> Text(const std::string& text) { return {text.data(), text.size()}; }

// The frames a transmitting gateway sends for the default settings, each with the FCS of its
// AXUDP datagram (low byte, high byte), as a decoder of the field reads them.
struct KnownFrame {
  const char* name;
  const char* text;
  uint8_t fcsLow;
  uint8_t fcsHigh;
};
constexpr KnownFrame kKnownFrames[] = {
    {"message", "N0CALL-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,N0CALL-10*::N0ABC-7  :hello{01", 0xc1,
     0xc6},
    {"ack", "N0CALL-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,N0CALL-10*::N0ABC-7  :ack01", 0xc7, 0x67},
    {"rej", "N0CALL-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,N0CALL-10*::N0ABC-7  :rej01", 0x0d, 0xdf},
    {"courtesy position",
     "N0CALL-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,N0CALL-10*:!4903.50N/07201.75W-courtesy", 0x24,
     0x32},
    {"letter SSID source",
     "N0CALL-10>APZTRV,WIDE1-1:}WHO-IS>APJIW4,TCPIP,N0CALL-10*::N0ABC-7  :long source{07", 0x54,
     0x11},
    {"no path", "N0CALL-10>APZTRV:}K1XYZ>APRS,TCPIP,N0CALL-10*::N0ABC-7  :hello{01", 0x53, 0xec},
    {"two hops",
     "N0CALL-10>APZTRV,WIDE1-1,WIDE2-1:}K1XYZ>APRS,TCPIP,N0CALL-10*::N0ABC-7  :hello{01", 0xa8,
     0xe7},
};

class Ax25Encode : public ::testing::Test {
 protected:
  void SetUp() override { BuildCrcTables(); }
};

TEST_F(Ax25Encode, KissBytesOfTheMessageFrame) {
  const Bytes want = {0xc0, 0x00, 0x82, 0xa0, 0xb4, 0xa8, 0xa4, 0xac, 0xe0, 0x9c, 0x60, 0x86, 0x82,
                      0x98, 0x98, 0x74, 0xae, 0x92, 0x88, 0x8a, 0x62, 0x40, 0x63, 0x03, 0xf0, 0x7d,
                      0x4b, 0x31, 0x58, 0x59, 0x5a, 0x3e, 0x41, 0x50, 0x52, 0x53, 0x2c, 0x54, 0x43,
                      0x50, 0x49, 0x50, 0x2c, 0x4e, 0x30, 0x43, 0x41, 0x4c, 0x4c, 0x2d, 0x31, 0x30,
                      0x2a, 0x3a, 0x3a, 0x4e, 0x30, 0x41, 0x42, 0x43, 0x2d, 0x37, 0x20, 0x20, 0x3a,
                      0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x7b, 0x30, 0x31, 0xc0};
  const std::string text = kKnownFrames[0].text;
  uint8_t out[kKissMaxFrame];
  std::size_t count = 99;
  ASSERT_EQ(EncodeKiss(Text(text), 0, out, count), EncodeResult::kOk);
  EXPECT_EQ(Bytes(out, out + count), want);
  // On port 3 only the command byte differs.
  ASSERT_EQ(EncodeKiss(Text(text), 3, out, count), EncodeResult::kOk);
  EXPECT_EQ(out[1], 0x30);
  EXPECT_EQ(Bytes(out + 2, out + count), Bytes(want.begin() + 2, want.end()));
}

// Every known frame: its AXUDP datagram is the frame and the expected FCS, and the decoder reads
// the frame back as the text it was made from.
TEST_F(Ax25Encode, KnownFramesCarryTheirFcsAndReadBack) {
  for (const KnownFrame& known : kKnownFrames) {
    SCOPED_TRACE(known.name);
    const std::string text = known.text;
    uint8_t frame[kAx25MaxFrame];
    std::size_t frameLength = 0;
    ASSERT_EQ(EncodeAx25(Text(text), frame, frameLength), EncodeResult::kOk);
    uint8_t datagram[kAxudpMaxFrame];
    std::size_t count = 0;
    ASSERT_EQ(EncodeAxudp(Text(text), datagram, count), EncodeResult::kOk);
    ASSERT_EQ(count, frameLength + 2);
    EXPECT_EQ(Bytes(datagram, datagram + frameLength), Bytes(frame, frame + frameLength));
    EXPECT_EQ(datagram[frameLength], known.fcsLow);
    EXPECT_EQ(datagram[frameLength + 1], known.fcsHigh);

    char back[400];
    std::memset(back, 0x7e, sizeof back);
    AxToText({frame, frameLength}, back);
    EXPECT_EQ(std::string(back), text);
    EXPECT_EQ(back[text.size() + 1], 0);
  }
}

// The address field: SSIDs, the repeated bits up to the last "*", the end bit, and the
// information copied as it is (spaces, 8-bit bytes, NUL).
TEST_F(Ax25Encode, AddressBitsAndInformationBytes) {
  const std::string text = std::string("A1-15>B,C*,D-9*,E:x \xff") + '\0' + "y ";
  uint8_t frame[kAx25MaxFrame];
  std::size_t count = 0;
  ASSERT_EQ(EncodeAx25(Text(text), frame, count), EncodeResult::kOk);
  const Bytes want = {'B' << 1, 0x40,     0x40, 0x40, 0x40, 0x40, 0xe0,  // dest, command bit
                      'A' << 1, '1' << 1, 0x40, 0x40, 0x40, 0x40, 0x7e,  // source SSID 15
                      'C' << 1, 0x40,     0x40, 0x40, 0x40, 0x40, 0xe0,  // repeated
                      'D' << 1, 0x40,     0x40, 0x40, 0x40, 0x40, 0xf2,  // repeated, SSID 9
                      'E' << 1, 0x40,     0x40, 0x40, 0x40, 0x40, 0x61,  // not yet, last
                      0x03,     0xf0,     'x',  ' ',  0xff, 0x00, 'y',  ' '};
  EXPECT_EQ(Bytes(frame, frame + count), want);

  // A "*" on a later digipeater marks the earlier ones as repeated too.
  const std::string late = "A>B,C,D*:x";
  ASSERT_EQ(EncodeAx25(Text(late), frame, count), EncodeResult::kOk);
  EXPECT_EQ(frame[20], 0xe0);
  EXPECT_EQ(frame[27], 0xe1);
}

TEST_F(Ax25Encode, RefusesWhatAnAddressFieldCannotCarry) {
  const std::string info256(256, 'i');
  struct Case {
    const char* name;
    std::string text;
    EncodeResult want;
  };
  const Case cases[] = {
      {"eight digipeaters", "A>B,C1,C2,C3,C4,C5,C6,C7,C8:x", EncodeResult::kOk},
      {"nine digipeaters", "A>B,C1,C2,C3,C4,C5,C6,C7,C8,C9:x", EncodeResult::kTooManyDigipeaters},
      {"256 information bytes", "A>B:" + info256, EncodeResult::kOk},
      {"257 information bytes", "A>B:" + info256 + "i", EncodeResult::kInfoTooLong},
      {"empty information", "A>B:", EncodeResult::kOk},
      {"seven characters", "ABCDEFG>B:x", EncodeResult::kBadAddress},
      {"six characters", "ABCDEF-15>B:x", EncodeResult::kOk},
      {"SSID 16", "A>B-16:x", EncodeResult::kBadAddress},
      {"SSID 0 written", "A-0>B:x", EncodeResult::kBadAddress},
      {"letter SSID", "WHO-IS>B:x", EncodeResult::kBadAddress},
      {"lower case", "a>B:x", EncodeResult::kBadAddress},
      {"empty digipeater", "A>B,,C:x", EncodeResult::kBadAddress},
      {"empty source", ">B:x", EncodeResult::kBadAddress},
      {"starred source", "A*>B:x", EncodeResult::kBadAddress},
      {"starred destination", "A>B*:x", EncodeResult::kBadAddress},
      {"q construct", "A>B,qAR,C:x", EncodeResult::kBadAddress},
      {"no destination", "A:x", EncodeResult::kSyntax},
      {"two sources", "A>B>C:x", EncodeResult::kSyntax},
      {"no colon", "A>B", EncodeResult::kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t frame[kAx25MaxFrame];
    std::size_t count = 7;
    EXPECT_EQ(EncodeAx25(Text(c.text), frame, count), c.want);
    EXPECT_EQ(count == 0, c.want != EncodeResult::kOk);
  }
}

// Capacity in, count out: each form fits exactly its size and refuses one byte less.
TEST_F(Ax25Encode, RefusesAnOutputTooSmall) {
  const std::string text = "A>B:" + std::string(256, '\xc0');  // every byte escaped in KISS
  uint8_t out[kKissMaxFrame];
  std::size_t count = 0;
  const std::size_t frame = 14 + 2 + 256;
  EXPECT_EQ(EncodeAx25(Text(text), {out, frame - 1}, count), EncodeResult::kNoRoom);
  EXPECT_EQ(EncodeAx25(Text(text), {out, frame}, count), EncodeResult::kOk);
  EXPECT_EQ(EncodeAxudp(Text(text), {out, frame + 1}, count), EncodeResult::kNoRoom);
  EXPECT_EQ(EncodeAxudp(Text(text), {out, frame + 2}, count), EncodeResult::kOk);
  const std::size_t kiss = 3 + frame + 256;
  EXPECT_EQ(EncodeKiss(Text(text), 0, {out, kiss - 1}, count), EncodeResult::kNoRoom);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(EncodeKiss(Text(text), 0, {out, kiss}, count), EncodeResult::kOk);
  EXPECT_EQ(count, kiss);
}

}  // namespace
