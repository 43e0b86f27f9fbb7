/*
 * Checks the passcode computed from a call and the parser that splits a login line into call,
 * passcode, software and filter. Each test walks its own table of inputs and expected results and
 * keeps no state between rows. The inputs are handed over as bounded byte spans, so the tables
 * also cover a call that fills its field without a NUL, a NUL inside the line and an empty line.
 */
#include "frames/login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text.h"

namespace {

// Passcodes of the calls used below, worked out once by hand and fixed here.
constexpr uint32_t kN0callCode = 13023;  // N0CALL, any SSID
constexpr uint32_t kMycallCode = 12726;  // MYCALL

TEST(CallPasscodeTest, KnownCodes) {
  struct Case {
    const char* call;
    uint32_t code;
  };
  // Letter case and SSID take no part in the code. Reading ends at the dash, so a bare -7 leaves
  // no characters and gives the same 29666 as an empty call.
  const Case cases[] = {
      {"N0CALL", kN0callCode},
      {"N0CALL-7", kN0callCode},
      {"n0call", kN0callCode},
      {"MYCALL", kMycallCode},
      {"", 29666},
      {"-7", 29666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    char call[kCallSize];
    // The + 1 takes the terminating NUL along, so even the empty call is a span of one byte.
    TextAssign(call, std::span<const char>(c.call, std::strlen(c.call) + 1));
    EXPECT_EQ(CallPasscode(call), c.code);
  }
  // A full field without a NUL is read to its capacity and no further.
  const char full[kCallSize + 2] = {'N', '0', 'C', 'A', 'L', 'L', 'A', 'B', 'C', 'D', 'E', 'F'};
  EXPECT_EQ(CallPasscode(std::span<const char>(full, kCallSize)), CallPasscode("N0CALLABCD"));
  // With two more bytes in the span, E and F change the code. The equality above therefore comes
  // from the span's size and not from a length limit inside the function.
  EXPECT_NE(CallPasscode(std::span<const char>(full, kCallSize)),
            CallPasscode(std::span<const char>(full, kCallSize + 2)));
}


TEST(ReadLoginLineTest, PartsOfTheLine) {
  struct Case {
    std::string line;
    LoginLineKind kind;
    const char* call;
    bool passGiven;
    uint32_t passcode;
    const char* software;  // nullptr: no vers part
    const char* filter;    // nullptr: no filter part
  };
  // passGiven and passcode are separate answers: 12a4 or nothing behind "pass " counts as given
  // but yields kNoPasscode, while a keyword right behind pass means none was given. 327681 is 5 *
  // 65536 + 1 and must be refused, not cut to 1. A filter keyword is found even inside a word, so
  // "myfilter 1" gives software "my" and filter "1".
  const Case cases[] = {
      {"user N0CALL pass 13023 vers a b  filter m/5", LoginLineKind::kLogin, "N0CALL", true, 13023,
       "a b  ", "m/5"},
      {"  user  N0CALL  pass  -1", LoginLineKind::kLogin, "N0CALL", true, kReceiveOnly, nullptr,
       nullptr},
      {"user N0CALL pass 12a4 vers x", LoginLineKind::kLogin, "N0CALL", true, kNoPasscode, "x",
       nullptr},
      {"user N0CALL pass 327681", LoginLineKind::kLogin, "N0CALL", true, kNoPasscode, nullptr,
       nullptr},
      {"user N0CALL pass ", LoginLineKind::kLogin, "N0CALL", true, kNoPasscode, nullptr, nullptr},
      {"user N0CALL pass vers x", LoginLineKind::kLogin, "N0CALL", false, 0, "x", nullptr},
      {"user N0CALL pass filter b/X", LoginLineKind::kLogin, "N0CALL", false, 0, nullptr, "b/X"},
      // The call stops at nine bytes; what follows it is no keyword.
      {"user ABCDEFGHIJKL pass 1 vers x", LoginLineKind::kLogin, "ABCDEFGHI", false, 0, nullptr,
       nullptr},
      {std::string("user N0\0CALL pass 13023", 23), LoginLineKind::kLogin, "N0", false, 0, nullptr,
       nullptr},
      {"user N0CALL vers abc\rfilter m/1", LoginLineKind::kLogin, "N0CALL", false, 0, "abc",
       nullptr},
      {"user N0CALL vers myfilter 1", LoginLineKind::kLogin, "N0CALL", false, 0, "my", "1"},
      {"user N0CALL filter", LoginLineKind::kLogin, "N0CALL", false, 0, nullptr, nullptr},
      {"user ", LoginLineKind::kLogin, "", false, 0, nullptr, nullptr},
      {" # user N0CALL", LoginLineKind::kComment, nullptr, false, 0, nullptr, nullptr},
      {"uptime", LoginLineKind::kNoLogin, nullptr, false, 0, nullptr, nullptr},
      {"user", LoginLineKind::kNoLogin, nullptr, false, 0, nullptr, nullptr},
      {"USER N0CALL", LoginLineKind::kOther, nullptr, false, 0, nullptr, nullptr},
      {"N0CALL>APRS:>x", LoginLineKind::kOther, nullptr, false, 0, nullptr, nullptr},
      {"", LoginLineKind::kOther, nullptr, false, 0, nullptr, nullptr},
  };
  auto Text = [](std::span<const char> part) { return std::string(part.data(), part.size()); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The exact bytes and nothing behind them: a read past the end shows under the sanitizer.
    std::vector<char> bytes(c.line.begin(), c.line.end());
    // For the empty line the vector may return a null data pointer, so the reader has to go by the
    // size.
    const std::span<const char> line(bytes.data(), bytes.size());
    LoginLine login{};
    login.passcode = 7;  // a sentinel: only a login rewrites the record
    ASSERT_EQ(ReadLoginLine(line, login), c.kind);
    // Rows that are no login have a null call, which must not reach the string comparison below.
    if (c.kind != LoginLineKind::kLogin) {
      EXPECT_EQ(login.passcode, 7u);
      continue;
    }
    EXPECT_EQ(Text(login.call), c.call);
    EXPECT_EQ(login.passGiven, c.passGiven);
    EXPECT_EQ(login.passcode, c.passcode);
    EXPECT_EQ(login.versGiven, c.software != nullptr);
    // A missing part has to come back as an empty span, not just with its flag cleared.
    EXPECT_EQ(Text(login.software), c.software != nullptr ? c.software : "");
    EXPECT_EQ(login.filterGiven, c.filter != nullptr);
    EXPECT_EQ(Text(login.filter), c.filter != nullptr ? c.filter : "");
  }
}

}  // namespace
