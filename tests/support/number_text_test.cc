/*
 * Checks the conversion of numbers, durations and addresses to text in a caller's buffer. The
 * table tests fill the whole buffer with a sentinel before each case, convert into a span over its
 * first bytes and let ExpectText compare the text, the NUL and the bytes behind. The rule common
 * to the conversions is that text too long for the span is cut, and that a NUL follows only where
 * a byte is left for it.
 */
#include "support/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr char kSentinel = '#';
constexpr std::size_t kBufferSize = 40;  // room for every case and sentinel bytes behind it
constexpr std::size_t kRoomy = 30;       // the capacity callers give

class NumberTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    FillSentinel();
  }

  // Needed before each case and not just once per test: what a longer earlier result left behind
  // would otherwise fail the sentinel check.
  void FillSentinel() { std::memset(buffer, kSentinel, sizeof buffer); }

  // The capacities in use are below the buffer size, so a write just past the span still lands in
  // the buffer and shows up as a lost sentinel.
  std::span<char> Destination(std::size_t capacity) { return {buffer, capacity}; }

  // The buffer holds want, then a NUL when want is shorter than the capacity, and every byte
  // behind that is still the sentinel.
  void ExpectText(std::size_t capacity, std::string_view want) {
    ASSERT_LE(want.size(), capacity);
    EXPECT_EQ(std::string_view(buffer, want.size()), want);
    std::size_t next = want.size();
    // For -12345 in capacity 6 the text fills the span and byte 6 must still be the sentinel; in
    // capacity 7 byte 6 must be the NUL.
    if (next < capacity) {
      EXPECT_EQ(buffer[next], '\0');
      ++next;
    }
    for (std::size_t i = next; i < kBufferSize; ++i) {
      EXPECT_EQ(buffer[i], kSentinel) << "byte " << i;
    }
  }

  char buffer[kBufferSize];
};

TEST_F(NumberTextTest, IntToTextPadsAndSigns) {
  struct Case {
    int32_t value;
    unsigned width;
    std::size_t capacity;
    std::string_view want;
  };
  // The width is a minimum and the sign counts towards it: -5 in width 3 gets one space, and 123
  // in width 2 is not cut. INT32_MIN has no positive counterpart in int32_t, so negating it in
  // that type would overflow. For 5 in width 8 and capacity 4, four of the seven padding spaces
  // remain and the digit is lost.
  const Case cases[] = {
      {0, 1, kRoomy, "0"},
      {-42, 1, kRoomy, "-42"},
      {7, 2, kRoomy, " 7"},
      {123, 2, kRoomy, "123"},
      {-5, 3, kRoomy, " -5"},
      {42, 0, kRoomy, "42"},
      {0, 5, kRoomy, "    0"},
      {INT32_MIN, 1, kRoomy, "-2147483648"},
      {INT32_MAX, 1, kRoomy, "2147483647"},
      {-2147483647, 12, 16, " -2147483647"},
      // Destinations too small: the text is cut at the capacity, a NUL only when there is room.
      {-12345, 1, 0, ""},
      {-12345, 1, 1, "-"},
      {-12345, 1, 3, "-12"},
      {-12345, 1, 6, "-12345"},
      {-12345, 1, 7, "-12345"},
      {5, 8, 4, "    "},
      {5, 3, 3, "  5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " width " << c.width << " in " << c.capacity);
    FillSentinel();
    IntToText(c.value, c.width, Destination(c.capacity));
    ExpectText(c.capacity, c.want);
  }
}

TEST_F(NumberTextTest, UintToTextShowsTheFullUnsignedRange) {
  struct Case {
    uint32_t value;
    unsigned width;
    std::string_view want;
  };
  // 2147483648 is the first value that would turn negative on its way through int32_t.
  const Case cases[] = {
      {0, 1, "0"},
      {0, 3, "  0"},
      {12, 2, "12"},
      {2147483648u, 1, "2147483648"},
      {UINT32_MAX, 1, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    FillSentinel();
    UintToText(c.value, c.width, Destination(kRoomy));
    ExpectText(kRoomy, c.want);
  }
}

TEST_F(NumberTextTest, IntToTextReplacesFormerContent) {
  TextAssign(Destination(kRoomy), "former content");
  IntToText(9, 1, Destination(kRoomy));
  // An append would have left "former content9". The comparison reads up to a NUL, so it needs the
  // new text to bring its own.
  EXPECT_STREQ(buffer, "9");
}

TEST_F(NumberTextTest, FixToTextTruncatesWithoutTrailingZeros) {
  struct Case {
    float value;
    unsigned field;
    std::size_t capacity;
    std::string_view want;
  };
  // The field counts the point and the digits behind it, so 5 allows four digits. Digits end early
  // once nothing is left of the fraction: 48.5f stops after the 5, while 48.7f is about 48.7000008
  // and keeps its zeros. For -0.25f the whole part is 0 and carries no sign, so the sign has to
  // come from the value itself. 2147483520 is the largest float below 2^31.
  const Case cases[] = {
      {48.5f, 5, kRoomy, "48.5"},
      {12.0f, 5, kRoomy, "12."},
      {-0.25f, 5, kRoomy, "-0.25"},
      {1.23456789f, 5, kRoomy, "1.2345"},    // cut after four digits, not rounded to 1.2346
      {-11.516667f, 5, kRoomy, "-11.5166"},  // the sign of a negative fraction stays
      {0.1f, 5, kRoomy, "0.1"},              // 0.1f is a hair above 0.1: ten times it rounds to 1
      {48.7f, 5, kRoomy, "48.7000"},         // the float's fraction is a hair above .7
      {3.25f, 1, kRoomy, "3."},              // field 1: the point alone
      {3.25f, 2, kRoomy, "3.2"},
      {48.5f, 0, kRoomy, "48"},  // field 0: no point
      {-7.9f, 0, kRoomy, "-7"},
      {-0.0f, 5, kRoomy, "0."},  // negative zero is not negative
      {8000.0f, 0, kRoomy, "8000"},
      {2147483520.0f, 0, kRoomy, "2147483520"},
      {123.456f, 5, 5, "123.4"},  // cut at the capacity
      {-48.5f, 5, 2, "-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " field " << c.field << " in " << c.capacity);
    FillSentinel();
    FixToText(c.value, c.field, Destination(c.capacity));
    ExpectText(c.capacity, c.want);
  }
}

TEST_F(NumberTextTest, DurationToTextKeepsHoursPastADay) {
  struct Case {
    uint32_t seconds;
    std::size_t capacity;
    std::string_view want;
  };
  // Hours are neither padded nor wrapped at 24: 90061 = 25 * 3600 + 61 gives 25:01:01. UINT32_MAX
  // leaves 1695 seconds after 1193046 hours, which is 28:15. Capacity 7 just holds 1:02:05 without
  // a NUL, and capacity 8 has room for it.
  const Case cases[] = {
      {0, kRoomy, "0:00:00"},
      {59, kRoomy, "0:00:59"},
      {3725, kRoomy, "1:02:05"},
      {90061, kRoomy, "25:01:01"},
      {UINT32_MAX, kRoomy, "1193046:28:15"},
      {3725, 4, "1:02"},
      {3725, 7, "1:02:05"},
      {3725, 8, "1:02:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " capacity " << c.capacity);
    FillSentinel();
    DurationToText(c.seconds, Destination(c.capacity));
    ExpectText(c.capacity, c.want);
  }
}

TEST_F(NumberTextTest, AppendTwoDigitsAddsLeadingZeroAndSeparator) {
  struct Case {
    std::string_view start;
    unsigned value;
    const char* separator;
    std::size_t capacity;
    std::string_view want;
  };
  // The cut falls on single bytes: "abcde" in a capacity of 6 takes the leading zero of 07 and
  // loses both the 7 and the separator.
  const Case cases[] = {
      {"", 5, ".", kRoomy, "05."},
      {"2024.", 12, " ", kRoomy, "2024.12 "},
      {"", 99, "", kRoomy, "99"},
      {"", 0, ":", kRoomy, "00:"},
      {"abcd", 7, ":", 6, "abcd07"},  // the separator no longer fits
      {"abcde", 7, ":", 6, "abcde0"},
      {"abcdef", 7, ":", 6, "abcdef"},  // a full destination is left alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.start << "\" + " << c.value);
    FillSentinel();
    std::memcpy(buffer, c.start.data(), c.start.size());
    // A start as long as the capacity gets no NUL, since byte 6 lies outside the span and has to
    // stay a sentinel.
    if (c.start.size() < c.capacity) buffer[c.start.size()] = 0;
    // The span takes in the separator's NUL, so an empty separator is an array of one byte that
    // adds nothing.
    std::size_t separatorSize = std::strlen(c.separator) + 1;
    AppendTwoDigits(Destination(c.capacity), c.value, {c.separator, separatorSize});
    ExpectText(c.capacity, c.want);
  }
}

TEST_F(NumberTextTest, IpToTextWritesDottedAddressAndPort) {
  struct Case {
    uint32_t address;
    uint32_t port;
    std::size_t capacity;
    std::string_view want;
  };
  // The highest byte of the address comes first: 0xC0A80001 splits into C0, A8, 00 and 01, which
  // are 192, 168, 0 and 1. With port 0 the colon is left out together with the number.
  const Case cases[] = {
      {0xC0A80001, 2000, kRoomy, "192.168.0.1:2000"},
      {0xC0A80001, 0, kRoomy, "192.168.0.1"},
      {0, 0, kRoomy, "0.0.0.0"},
      {0x7F000001, 1, kRoomy, "127.0.0.1:1"},
      {0xFFFFFFFF, 65535, kRoomy, "255.255.255.255:65535"},
      {0x0A00FF01, 80, kRoomy, "10.0.255.1:80"},
      {0xC0A80001, 2000, 8, "192.168."},
      {0xC0A80001, 2000, 12, "192.168.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FillSentinel();
    IpToText(c.address, c.port, Destination(c.capacity));
    ExpectText(c.capacity, c.want);
  }
}

}  // namespace
