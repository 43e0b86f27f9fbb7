/*
 * Checks how ParseLogresp sorts a server line into verified, unverified or no answer at all. The
 * start "# logresp " decides whether the line is an answer; after it, anything but our own call,
 * one space and "verified," counts as unverified. The second test cuts a good line at every length
 * to show that the span's size bounds the reading.
 */
#include "frames/login_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(LoginAnswer, OnlyVerifiedForOurCallCounts) {
  struct Case {
    const char* line;
    LogrespResult want;
  };
  const Case cases[] = {
      {"# logresp N0CALL-10 verified, server T2TEST", LogrespResult::kVerified},
      {"# logresp N0CALL-10 verified, server T2TEST\r", LogrespResult::kVerified},
      {"# logresp n0call-10 verified,", LogrespResult::kVerified},  // case of the call
      {"# logresp N0CALL-10 unverified, server T2TEST", LogrespResult::kUnverified},
      {"# logresp N0CALL-1 verified, server T2TEST", LogrespResult::kUnverified},
      {"# logresp N0CALL-100 verified, server T2TEST", LogrespResult::kUnverified},
      {"# logresp N0CALL-10 verified", LogrespResult::kUnverified},  // no comma
      {"# logresp N0CALL-10  verified,", LogrespResult::kUnverified},
      {"# logresp N0CALL-10", LogrespResult::kUnverified},
      {"# logresp N0CALL-10 ", LogrespResult::kUnverified},
      {"# logresp ", LogrespResult::kUnverified},
      {"# logresp  verified,", LogrespResult::kUnverified},
      {"# logresp", LogrespResult::kNotAnswer},
      {"# aprsc 2.1.10 22 Dec 2026 12:00:00 GMT T2TEST", LogrespResult::kNotAnswer},
      {"N0CALL>APRS:# logresp N0CALL-10 verified,", LogrespResult::kNotAnswer},
      {"", LogrespResult::kNotAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The added 1 puts the NUL inside the span, so here the text ends before the capacity does.
    EXPECT_EQ(ParseLogresp(std::span<const char>(c.line, std::strlen(c.line) + 1), "N0CALL-10"),
              c.want);
  }
  // Without a call of our own nothing is verified.
  EXPECT_EQ(ParseLogresp("# logresp  verified,", ""), LogrespResult::kUnverified);
}

// A line that fills its array without a NUL is read to the capacity and not beyond.
TEST(LoginAnswer, ReadsNoFurtherThanTheCapacity) {
  const std::string text = "# logresp N0CALL-10 verified,";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The start is 10 characters and the whole text 29: cuts of 0 to 9 are no answer, 10 to 28 are
    // unverified, and only 29 includes the comma that verified needs.
    LogrespResult want = cut == text.size()                 ? LogrespResult::kVerified
                         : cut >= std::strlen("# logresp ") ? LogrespResult::kUnverified
                                                            : LogrespResult::kNotAnswer;
    EXPECT_EQ(ParseLogresp(std::span<const char>(text.data(), cut), "N0CALL-10"), want);
  }
}

}  // namespace
