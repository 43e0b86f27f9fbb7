/*
 * Turns times in seconds since 1970 into ISO text and compares them at leap days, at a day's last
 * second and at the top of the unsigned 32-bit range.
 */
#include "support/calendar.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Calendar, IsoTimes) {
  struct Case {
    uint32_t time;
    const char* want;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // a century leap day
      {1709251199, "2024-02-29T23:59:59Z"},
      {1797939123, "2026-12-22T11:32:03Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 has no leap day
      {4294967295u, "2106-02-07T06:28:15Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char text[kIsoTimeSize + 1];
    std::memset(text, '#', sizeof text);
    IsoTimeText(c.time, std::span<char>(text, kIsoTimeSize));
    // The comparison needs a NUL, so the capacity must cover the 20 characters and the terminator.
    EXPECT_STREQ(text, c.want);
    EXPECT_EQ(text[kIsoTimeSize], '#');  // nothing written behind the capacity
  }
}

}  // namespace
