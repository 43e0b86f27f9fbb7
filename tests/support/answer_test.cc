/*
 * Checks the text appended to an Answer: decimals with a fixed number of digits, whole numbers,
 * and what happens when the byte limit is reached.
 */
#include "support/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Answer, Numbers) {
  struct Case {
    double value;
    unsigned digits;
    const char* want;
  };
  // Halves round away from zero, as in 12.35 to 12.4 and -11.5 to -12. A value that rounds to zero
  // loses its minus sign, and 9 requested digits are held to 6.
  const Case cases[] = {
      {0.0, 1, "0.0"},
      {12.34, 1, "12.3"},
      {12.35, 1, "12.4"},
      {-0.04, 1, "0.0"},
      {-0.05, 1, "-0.1"},
      {48.123456, 5, "48.12346"},
      {-11.5, 0, "-12"},
      {359.4, 0, "359"},
      {1e300, 1, "920000000000000000.0"},  // held, not wrapped
      {0.000001, 6, "0.000001"},
      {7.0, 9, "7.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Answer answer;
    PutDecimal(answer, c.value, c.digits);
    EXPECT_EQ(answer.bytes, c.want);
  }
  Answer answer;
  PutNumber(answer, 0);
  Put(answer, " ");
  PutNumber(answer, UINT64_MAX);
  EXPECT_EQ(answer.bytes, "0 18446744073709551615");
}

TEST(Answer, APutBeyondTheLimitIsDroppedWholeAndMarksTheAnswer) {
  Answer answer;
  answer.bytes.assign(kAnswerLimit - 3, 'x');
  // A put that ends exactly at the limit still fits and leaves the flag unset.
  Put(answer, "abc");
  EXPECT_FALSE(answer.full);
  EXPECT_EQ(answer.bytes.size(), kAnswerLimit);
  Put(answer, "d");
  EXPECT_TRUE(answer.full);
  EXPECT_EQ(answer.bytes.size(), kAnswerLimit);
  EXPECT_EQ(answer.bytes.back(), 'c');
}

}  // namespace
