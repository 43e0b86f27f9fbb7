#include "frames/dupe_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frames/axudp.h"
#include "frames/frame_check.h"
#include "helpers/crc_collisions.h"
#include "helpers/queued_output.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr uint32_t kStart = 1700000000;

class DupeFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    BuildCrcTables();
    server.now = kStart;
    server.dupes.window = 60;
  }

  // The lines go through the frame checks, which delimit the key.
  FrameResult Check(const std::string& text, bool radio = false) {
    char line[kLineSize] = {};
    std::memcpy(line, text.data(), text.size());
    FrameInfo info{};
    if (radio) {
      return CheckFrame(line, ",qAR,MYCALL-10", FrameForm::kRadio, server.pathWords, info,
                        &server.dupes, server.now);
    }
    return CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info, &server.dupes,
                      server.now);
  }
};

TEST_F(DupeFilterTest, KeyIsTheCallsAndTheInformationWithoutSpaces) {
  struct Case {
    std::string line;
    std::size_t header, destEnd, infoStart, lineEnd;
    std::string want;
  };
  const Case cases[] = {
      {"N0CALL-7>APRS-1,WIDE1-1:>Te st\r\nmore", 0, 13, 24, 30, "N0CALL-7>APRS>Test"},
      {"GATE>APRS:}N0CALL>APRS:> a ", 11, 22, 23, 27, "N0CALL>APRS>a"},
      {"N0CALL", 0, 400, 400, 500, "N0CALL"},  // ends beyond the line are cut to it
      {"    ", 0, 2, 2, 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char key[kDupeKeySize];
    std::size_t n = BuildDupeKey(std::span<const char>(c.line.data(), c.line.size()), c.header,
                                 c.destEnd, c.infoStart, c.lineEnd, key);
    EXPECT_EQ(std::string(key, n), c.want);
  }
}

// The filter this server had keyed on a 16-bit CRC and took lines whose CRCs collide for
// copies of each other. Now each is let through once and refused only as its own copy.
TEST_F(DupeFilterTest, LinesWhoseCrcsCollideAreTold) {
  const std::vector<std::string> lines = crc_collisions::CollidingLines("N0CALL", 300);
  ASSERT_EQ(lines.size(), 300u);
  const uint16_t crc = crc_collisions::CrcRun(0xFFFF, "N0CALL>APRS>" + lines[0].substr(13));
  for (const std::string& line : lines) {
    ASSERT_EQ(crc_collisions::CrcRun(0xFFFF, "N0CALL>APRS>" + line.substr(13)), crc) << line;
    EXPECT_EQ(Check(line), FrameResult::kAccepted) << line;
  }
  server.now += 59;
  for (const std::string& line : lines)
    EXPECT_EQ(Check(line, true), FrameResult::kDuplicate) << line;
  EXPECT_EQ(server.dupes.evictions, 0u);
}

// The table is fixed: a key whose bucket is full of keys inside their window takes the slot of
// the one that expires first, which is then forgotten (and counted) rather than any line lost.
TEST_F(DupeFilterTest, AFullBucketForgetsTheKeyThatExpiresFirst) {
  // Lines whose keys land in one bucket, found by trying.
  std::vector<std::string> lines;
  uint64_t bucket = 0;
  for (int n = 0; lines.size() < kDupeBucketSize + 1 && n < 1000000; ++n) {
    std::string info = ">bucket" + std::to_string(n);
    std::string key = "N0CALL>APRS" + info;
    uint64_t b = DupeBucketOf(DupeKeyHash(std::span<const char>(key.data(), key.size())));
    if (lines.empty()) bucket = b;
    if (b == bucket) lines.push_back("N0CALL>APRS:" + info);
  }
  ASSERT_EQ(lines.size(), kDupeBucketSize + 1);
  for (std::size_t i = 0; i < kDupeBucketSize; ++i) {
    server.now = kStart + static_cast<uint32_t>(i);
    ASSERT_EQ(Check(lines[i]), FrameResult::kAccepted);
  }
  server.now = kStart + 10;
  EXPECT_EQ(Check(lines[kDupeBucketSize]), FrameResult::kAccepted);
  EXPECT_EQ(server.dupes.evictions, 1u);
  EXPECT_EQ(Check(lines[kDupeBucketSize]), FrameResult::kDuplicate);
  for (std::size_t i = 1; i < kDupeBucketSize; ++i)
    EXPECT_EQ(Check(lines[i]), FrameResult::kDuplicate) << i;
  EXPECT_EQ(Check(lines[0]), FrameResult::kAccepted);  // the oldest was forgotten
  // Keys past their window free their slots without counting.
  server.now = kStart + 200;
  const uint32_t evicted = server.dupes.evictions;
  for (std::size_t i = 0; i < kDupeBucketSize; ++i)
    EXPECT_EQ(Check(lines[i]), FrameResult::kAccepted);
  EXPECT_EQ(server.dupes.evictions, evicted);
}

TEST_F(DupeFilterTest, WindowCountsFromTheCopyLetThrough) {
  const std::string line = "N0CALL>APRS:>window";
  struct Step {
    uint32_t at;
    FrameResult want;
  };
  const Step steps[] = {
      {0, FrameResult::kAccepted},    {30, FrameResult::kDuplicate},
      {59, FrameResult::kDuplicate},  {60, FrameResult::kAccepted},   // not extended by t + 30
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
      {"N0CALL>APRS:>a", "N0CALL>APRS-1:>a", false, FrameResult::kDuplicate, "destination SSID"},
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
    ClearDupeFilter();
    ASSERT_EQ(Check(c.first), FrameResult::kAccepted);
    EXPECT_EQ(Check(c.second, c.secondRadio), c.want);
  }
}

TEST_F(DupeFilterTest, LinesRefusedEarlierAreNotRecorded) {
  EXPECT_EQ(Check("N0CALL>APRS:?APRS?"), FrameResult::kQuery);
  EXPECT_EQ(Check("N0CALL>APRS*:>a"), FrameResult::kSyntax);
  EXPECT_EQ(Check("N0CALL>APRS,TCPIP:>a", true), FrameResult::kCall);
  EXPECT_TRUE(DupeFilterEmpty());
  EXPECT_EQ(Check("N0CALL>APRS:>a"), FrameResult::kAccepted);  // the refused copy left no trace
}

// The keys go into the filter given, on the clock given: the server's filter and clock take no
// part, so a filter can be kept and tested on its own.
TEST_F(DupeFilterTest, AFilterOfItsOwnOnTheClockGiven) {
  auto own = std::make_unique<DupeFilter>();  // all zero: empty; 768 KiB, so not on the stack
  own->window = 30;
  const std::string text = "N0CALL>APRS:>a";
  const std::span<const char> line(text.data(), text.size());
  struct Case {
    uint32_t now;
    bool duplicate;
  };
  // The window counts from the copy let through, not from the copies refused.
  const Case cases[] = {{1000, false}, {1029, true}, {1030, false}, {1059, true}, {1060, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(IsDuplicate(*own, line, 0, 11, 12, text.size(), c.now), c.duplicate);
  }
  EXPECT_TRUE(DupeFilterEmpty());
  EXPECT_EQ(Check(text), FrameResult::kAccepted);
}

TEST_F(DupeFilterTest, ZeroWindowLetsEveryCopyThrough) {
  server.dupes.window = 0;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Check("N0CALL>APRS:>a"), FrameResult::kAccepted);
  EXPECT_TRUE(DupeFilterEmpty());
}

}  // namespace
