/*
 * Checks the helpers for text in fixed char arrays, where a text ends at its first NUL or, without
 * one, at the end of its array. In the fixture Text() covers the first 10 of 16 buffer bytes, and
 * ExpectBytes compares the bytes written and makes sure that the rest still hold the sentinel. The
 * tests of MatchAt, TextStartsWith and SkipSpaces only read, so they use arrays of their own and
 * no fixture.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "server/server_state.h"
#include "support/console.h"

namespace {

constexpr char kSentinel = '#';
constexpr std::size_t kBufferSize = 16;  // a 10-byte text and sentinel bytes behind it
constexpr std::size_t kCapacity = 10;

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    FillSentinel();
  }

  // The table loops call it again for each case, since bytes left by one case would look like
  // stray writes in the next.
  void FillSentinel() { std::memset(buffer, kSentinel, sizeof buffer); }

  std::span<char> Text() { return {buffer, kCapacity}; }

  // The first bytes of the buffer, as given (want may hold its NUL), then the sentinel.
  void ExpectBytes(std::string_view want) {
    // The wanted bytes need an sv literal when they hold a NUL: a view made from a plain literal
    // ends before it, and the loop below would then take the NUL for a damaged sentinel.
    EXPECT_EQ(std::string_view(buffer, want.size()), want);
    for (std::size_t i = want.size(); i < kBufferSize; ++i) {
      EXPECT_EQ(buffer[i], kSentinel) << "byte " << i;
    }
  }

  char buffer[kBufferSize];
};

TEST_F(TextTest, AssignCutsAtCapacityAndTouchesNothingBehindTheNul) {
  struct Case {
    const char* source;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"ABCDEFGHIJKL", "ABCDEFGHIJ"sv},  // 12 into 10: 10 characters, no NUL
      {"ABCDEFGHIJ", "ABCDEFGHIJ"sv},    // exactly full: no NUL either
      {"ABCDEFGHI", "ABCDEFGHI\0"sv},   {"abc", "abc\0"sv}, {"", "\0"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    FillSentinel();
    TextAssign(Text(), {c.source, std::strlen(c.source) + 1});
    ExpectBytes(c.want);
    // A cut text has no NUL, so its length is the capacity: 12 characters into 10 bytes give 10.
    EXPECT_EQ(TextLength(Text()), std::min(std::strlen(c.source), kCapacity));
  }
}

TEST_F(TextTest, AssignFromAnArrayWithoutNulStopsAtItsEnd) {
  const char source[] = {'x', 'y', 'z', 'w'};
  // The span leaves out the "w", so a copy that ran on to the end of the array would put it in
  // byte 3, where the NUL belongs.
  TextAssign(Text(), std::span<const char>(source, 3));
  using namespace std::string_view_literals;
  ExpectBytes("xyz\0"sv);
}

TEST_F(TextTest, AssignToAnEmptyDestinationWritesNothing) {
  // Even a lone NUL needs a byte, so with capacity 0 all 16 sentinels have to survive.
  TextAssign(std::span<char>(buffer, 0), "abc");
  ExpectBytes("");
}

TEST_F(TextTest, AppendKeepsWhatFitsAndLeavesAFullTextAlone) {
  struct Case {
    std::string_view start;  // the destination's first bytes, its NUL included when it has one
    const char* added;
    std::string_view want;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"ABCDEFG\0"sv, "12345", "ABCDEFG123"sv},  // 7 + 5 in 10: 3 kept, no NUL
      {"ABCDEFGHIJ"sv, "x", "ABCDEFGHIJ"sv},     // full: unchanged
      {"ab\0"sv, "cd", "abcd\0"sv},
      {"ab\0"sv, "", "ab\0"sv},
      {"ABCDEFGH\0"sv, "x", "ABCDEFGHx\0"sv},
      {"ABCDEFGH\0"sv, "xy", "ABCDEFGHxy"sv},
      {"\0"sv, "ABCDEFGHIJKL", "ABCDEFGHIJ"sv},
  };
  for (const Case& c : cases) {
    // The start is printed only up to its NUL, which keeps that byte out of the trace message.
    SCOPED_TRACE(testing::Message()
                 << std::string_view(c.start.data(), TextLength(c.start)) << " + " << c.added);
    FillSentinel();
    // A start without a NUL covers all 10 bytes, which is what makes the text full.
    std::memcpy(buffer, c.start.data(), c.start.size());
    TextAppend(Text(), {c.added, std::strlen(c.added) + 1});
    ExpectBytes(c.want);
  }
}

TEST_F(TextTest, LengthIsTheFirstNulOrTheCapacity) {
  const char withNul[] = {'a', 'b', 0, 'c'};
  const char without[] = {'a', 'b', 'c'};
  EXPECT_EQ(TextLength(withNul), 2u);
  EXPECT_EQ(TextLength(without), 3u);
  // The same array seen through a span of no bytes: the capacity ends the search before the "a" is
  // looked at.
  EXPECT_EQ(TextLength(std::span<const char>(withNul, 0)), 0u);
  EXPECT_EQ(TextLength(""), 0u);
}

TEST_F(TextTest, EqualComparesUpToNulOrTheShorterArray) {
  struct Case {
    std::span<const char> a;
    std::span<const char> b;
    bool want;
    const char* name;
  };
  const char call[10] = {'N', '0', 'C', 'A', 'L', 'L', '-', '1', '0', 0};
  const char callFull[10] = {'N', '0', 'C', 'A', 'L', 'L', '-', '1', '0', 'X'};
  const char callOtherTail[10] = {'N', '0', 'C', 'A', 'L', 'L', 0, 'Q', 'Q', 'Q'};
  const char shortCall[6] = {'N', '0', 'C', 'A', 'L', 'L'};
  // When one array ends before a difference or a common NUL is met, the texts count as equal: the
  // six bytes of shortCall match "N0CALL-10". The literal "N0CALL" does differ from "N0CALL-1",
  // because its NUL lies inside its array and is compared with the dash. For the same reason an
  // empty array matches "N0CALL", while an empty text does not match "A".
  const Case cases[] = {
      {"N0CALL", "N0CALL", true, "same texts"},
      {"N0CALL", "N0CALM", false, "last character differs"},
      {"N0CALL", "N0CALL-1", false, "one is longer"},
      {"N0CALL-1", "N0CALL", false, "the other is longer"},
      {call, callFull, false, "NUL against a character"},
      {"N0CALL", callOtherTail, true, "bytes behind both NULs are not looked at"},
      {shortCall, call, true, "shorter array ends with all equal"},
      {call, shortCall, true, "shorter array ends with all equal, swapped"},
      {std::span<const char>(), "N0CALL", true, "empty array"},
      {"", "", true, "both empty"},
      {"", "A", false, "empty text against one character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextEqual(c.a, c.b), c.want);
  }
}

TEST_F(TextTest, AtReadsNulPastTheCapacity) {
  const char text[] = {'a', 'b'};
  EXPECT_EQ(TextAt(text, 1), 'b');
  EXPECT_EQ(TextAt(text, 2), 0);
  // The largest index there is: a bounds check written as index + 1 would wrap to 0 and let it
  // through.
  EXPECT_EQ(TextAt(text, static_cast<std::size_t>(-1)), 0);
}

TEST_F(TextTest, ClearEmptiesTheTextOnly) {
  std::memcpy(buffer, "abc", 4);
  TextClear(Text());
  using namespace std::string_view_literals;
  // Only byte 0 changes; the "b", the "c" and the old NUL stay where they were.
  ExpectBytes("\0bc\0"sv);
  TextClear(std::span<char>(buffer, 0));  // nothing to write into
}

TEST(MatchAtTest, Cases) {
  const char text[] = {'u', 's', 'e', 'r', ' ', 'x'};  // no NUL: capacity 6
  struct Case {
    std::size_t start;
    const char* word;
    bool want;
  };
  // Word bytes that fall past the capacity count as matching: of " xyz" at 4 only the space and
  // the "x" are compared, and at 6 or 100 nothing is left that could differ. A caller that needs
  // the whole word present has to use TextStartsWith.
  const Case cases[] = {
      {0, "user ", true}, {0, "User ", false}, {1, "ser", true}, {0, "", true},
      {4, " x", true},    {4, " xyz", true},   {5, "y", false},  {6, "abc", true},
      {100, "abc", true}, {0, "users", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " " + c.word);
    std::span<const char> word(c.word, std::strlen(c.word) + 1);
    EXPECT_EQ(MatchAt(text, c.start, word), c.want);
    // The strict form also needs the whole word inside the capacity.
    bool inside = c.start <= sizeof text && std::strlen(c.word) <= sizeof text - c.start;
    // The start is tested before the subtraction, because 6 - 100 would wrap to a huge size_t. The
    // two functions part on " xyz" at 4 and on "abc" at 6 and at 100, which match without lying
    // inside the array.
    EXPECT_EQ(TextStartsWith(text, c.start, word), c.want && inside);
  }
  // The literal "pas" is an array of four bytes, so its NUL is within the capacity and is compared
  // with the second "s" of the word, unlike a byte past the end.
  EXPECT_FALSE(MatchAt("pas", 0, "pass "));  // a NUL differs from every character
  EXPECT_FALSE(TextStartsWith("pas", 0, "pass "));
}

TEST(SkipSpacesTest, StopsAtTheFirstOtherByteOrTheCapacity) {
  const char spaces[] = {' ', ' ', ' '};  // no NUL
  EXPECT_EQ(SkipSpaces(spaces, 0), 3u);
  EXPECT_EQ(SkipSpaces("  a b", 0), 2u);
  // The result is an index and not a number of spaces: from 3 it passes one space and gives 4.
  EXPECT_EQ(SkipSpaces("  a b", 3), 4u);
  EXPECT_EQ(SkipSpaces("ab", 0), 0u);
}

}  // namespace
