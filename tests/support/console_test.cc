/*
 * Checks the console functions by writing and then comparing ConsolePending() with the exact bytes
 * expected. Pending output builds up from call to call, so the fixture discards it before and
 * after each test, and the hex loop does so before each case.
 */
#include "support/console.h"

#include <gtest/gtest.h>

#include <string_view>

#include "server/server_state.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
  }
  void TearDown() override { ConsoleDiscard(); }
};

TEST_F(ConsoleTest, WriteHexRightAlignsUpperCaseDigits) {
  struct Case {
    unsigned value;
    unsigned width;
    std::string_view want;
  };
  const Case cases[] = {
      {0x3C, 3, " 3C"},
      {0x1234, 3, "1234"},  // longer than the width: not cut
      {0, 1, "0"},
      {0, 0, "0"},
      {0, 4, "   0"},
      {0xABCDEF, 0, "ABCDEF"},
      {0xFFFFFFFF, 10, "  FFFFFFFF"},
      {0x10, 2, "10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ConsoleDiscard();
    ConsoleWriteHex(c.value, c.width);
    EXPECT_EQ(ConsolePending(), c.want);
  }
}

TEST_F(ConsoleTest, WriteCharWritesExactlyOneByte) {
  ConsoleWriteChar('A');
  ConsoleWriteChar('\0');  // a NUL byte goes out like any other
  ConsoleWriteChar('\xFF');
  ConsoleWriteChar('\n');
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length; read as a plain C string it would end at the
  // NUL behind the A.
  EXPECT_EQ(ConsolePending(), "A\0\xFF\n"sv);
}

TEST_F(ConsoleTest, PiecesFollowEachOtherOnOneLine) {
  ConsoleWrite("port");
  ConsoleWriteChar(' ');
  ConsoleWriteHex(0x1F, 4);
  ConsoleWriteLine(":");
  EXPECT_EQ(ConsolePending(), "port   1F:\n");
}

}  // namespace
