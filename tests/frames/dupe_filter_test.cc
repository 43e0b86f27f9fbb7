#include "frames/dupe_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/state.h"
#include "frames/axudp.h"
#include "frames/frame_check.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr uint32_t kStart = 1700000000;

// CRC-16/X.25 computed bit by bit, independent of the tables.
uint16_t CrcX25(const std::string& bytes) {
  uint16_t crc = 0xFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
  }
  return static_cast<uint16_t>(crc ^ 0xFFFF);
}

class DupeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    BuildCrcTables();
    server.now = kStart;
    server.dupeTime = 60;
  }

  // The lines go through the frame checks, which delimit the key.
  FrameResult Check(const std::string& text, bool radio = false) {
    char line[kLineSize] = {};
    std::memcpy(line, text.data(), text.size());
    FrameInfo info{};
    if (radio) return CheckFrame(line, ",qAU,MYCALL-10", kRadioWordCount, info);
    return CheckFrame(line, "", kTcpWordCount, info);
  }

  bool TableIsEmpty() const {
    for (uint32_t stamp : server.dupeTable) {
      if (stamp != 0) return false;
    }
    return true;
  }
};

TEST_F(DupeFilterTest, KeyHashIsTheCrcOfCallsAndInformationWithoutSpaces) {
  const char line[] = "N0CALL-7>APRS-1,WIDE1-1:>Te st\r\nmore";
  // Key: source to the end of the destination's call, then the information up to the CR.
  ASSERT_FALSE(IsDuplicate(line, 0, 13, 24, 30));
  EXPECT_EQ(server.dupeTable[CrcX25("N0CALL-7>APRS>Test")], kStart);
  // Ends beyond the array are cut to it rather than read.
  EXPECT_FALSE(IsDuplicate(std::span<const char>(line, 5), 0, 400, 400, 500));
  EXPECT_EQ(server.dupeTable[CrcX25("N0CAL")], kStart);
}

// The filter hashes several bytes per step; it must give the CRC that CrcUpdate gives, for keys
// of every length and with spaces anywhere.
TEST_F(DupeFilterTest, HashAgreesWithCrcUpdate) {
  char bytes[96];
  uint32_t seed = 12345;
  for (std::size_t length = 0; length <= sizeof bytes; ++length) {
    for (std::size_t split = 0; split <= length; split += 7) {
      for (char& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = (seed >> 16) % 4 == 0 ? ' ' : static_cast<char>(seed >> 24);
      }
      CrcRegister crc{0, 0};
      for (std::size_t i = 0; i < length; ++i) {
        if (bytes[i] != ' ') CrcUpdate(crc, static_cast<uint8_t>(bytes[i]));
      }
      std::memset(server.dupeTable, 0, sizeof server.dupeTable);
      ASSERT_FALSE(IsDuplicate(bytes, 0, split, split, length));
      ASSERT_EQ(server.dupeTable[crc.lo + 256 * crc.hi], kStart) << length << " " << split;
    }
  }
}

TEST_F(DupeFilterTest, WindowCountsFromTheCopyLetThrough) {
  const std::string line = "N0CALL>APRS:>window";
  struct Step {
    uint32_t at;
    FrameResult want;
  };
  const Step steps[] = {
      {0, FrameResult::kAccepted},   {30, FrameResult::kDuplicate},
      {59, FrameResult::kDuplicate}, {60, FrameResult::kAccepted},  // not extended by t + 30
      {119, FrameResult::kDuplicate}, {120, FrameResult::kAccepted},  // restamped at t + 60
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    server.now = kStart + s.at;
    EXPECT_EQ(Check(line), s.want);
  }
}

TEST_F(DupeFilterTest, WhatBelongsToTheKey) {
  struct Case {
    const char* first;
    const char* second;
    bool secondRadio;
    FrameResult want;
    const char* name;
  };
  const Case cases[] = {
      {"N0CALL>APRS:>a", "N0CALL>APRS,WIDE1-1*,WIDE2-1:>a", false, FrameResult::kDuplicate,
       "digipeater path"},
      {"N0CALL>APRS:>a", "N0CALL>APRS:>a", true, FrameResult::kDuplicate,
       "copy with a q-construct"},
      {"N0CALL>APRS,qAR,GATE:>a", "N0CALL>APRS:>a", false, FrameResult::kDuplicate,
       "q-construct in the first"},
      {"N0CALL>APRS:>a", "N0CALL>APRS-1:>a", false, FrameResult::kDuplicate,
       "destination SSID"},
      {"N0CALL>APRS:>a", "N0CALL-1>APRS:>a", false, FrameResult::kAccepted, "source SSID"},
      {"N0CALL>APRS:>a", "N0CALL>APRT:>a", false, FrameResult::kAccepted, "destination call"},
      {"N0CALL>APRS:>a b  c", "N0CALL>APRS:> abc", false, FrameResult::kDuplicate, "spaces"},
      {"N0CALL>APRS:>ab\rX", "N0CALL>APRS:>ab\nY", false, FrameResult::kDuplicate,
       "only up to the line end"},
      {"N0CALL>APRS:>ab", "N0CALL>APRS:>abc", false, FrameResult::kAccepted, "information"},
      {"GATE1>APRS:}N0CALL>APRS:>a", "N0CALL>APRS:>a", false, FrameResult::kDuplicate,
       "inner frame keyed by its own header"},
      {"GATE1>APRS:}N0CALL>APRS:>a", "GATE2>APRS:}N0CALL>APRS,TCPIP:>a", false,
       FrameResult::kDuplicate, "two third-party copies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(server.dupeTable, 0, sizeof server.dupeTable);
    ASSERT_EQ(Check(c.first), FrameResult::kAccepted);
    EXPECT_EQ(Check(c.second, c.secondRadio), c.want);
  }
}

TEST_F(DupeFilterTest, LinesRefusedEarlierAreNotRecorded) {
  EXPECT_EQ(Check("N0CALL>APRS:?APRS?"), FrameResult::kQuery);
  EXPECT_EQ(Check("N0CALL>APRS*:>a"), FrameResult::kSyntax);
  EXPECT_EQ(Check("N0CALL>APRS,TCPIP:>a", true), FrameResult::kCall);
  EXPECT_TRUE(TableIsEmpty());
  EXPECT_EQ(Check("N0CALL>APRS:>a"), FrameResult::kAccepted);  // the refused copy left no trace
}

TEST_F(DupeFilterTest, ZeroWindowLetsEveryCopyThrough) {
  server.dupeTime = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Check("N0CALL>APRS:>a"), FrameResult::kAccepted);
}

}  // namespace
