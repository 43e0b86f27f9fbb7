#include "server/keepalive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "helpers/queued_output.h"
#include "server/link_roles.h"
#include "support/console.h"
#include "support/text.h"

namespace {

class KeepaliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    TextAssign(server.settings.serverCall, "MYCALL-10");
    link = Link{};
    link.socket = -1;
    link.role = &kClientRole;
  }

  std::string Built(uint32_t time) {
    char line[kLineSize];
    std::memset(line, '~', sizeof line);
    BuildKeepalive(time, line);
    return std::string(line, TextLength(line));
  }
  // One pass at the given time of both clocks; the line queued in it, if any (the buffer is
  // emptied).
  std::string PassAt(uint32_t time) { return PassAt(time, time); }
  // One pass at an interval-clock time and a wall-clock time.
  std::string PassAt(uint32_t time, uint32_t wallTime) {
    server.now = time;
    server.wallNow = wallTime;
    RunKeepaliveTimer(&link);
    std::string queued = QueuedText(link);
    DropQueued(link);
    return queued;
  }

  Link link;
};

TEST_F(KeepaliveTest, LineText) {
  struct Case {
    uint32_t time;
    const char* want;
  };
  // Dates checked against a calendar: leap days, year and century ends, the clock's limit.
  const Case cases[] = {
      {1798250400, "# tarvane 0.1 26 Dec 2026 02:00:00 GMT MYCALL-10\r\n"},
      {0, "# tarvane 0.1 01 Jan 1970 00:00:00 GMT MYCALL-10\r\n"},
      {951782400, "# tarvane 0.1 29 Feb 2000 00:00:00 GMT MYCALL-10\r\n"},
      {951868800, "# tarvane 0.1 01 Mar 2000 00:00:00 GMT MYCALL-10\r\n"},
      {1709251199, "# tarvane 0.1 29 Feb 2024 23:59:59 GMT MYCALL-10\r\n"},
      {1735689599, "# tarvane 0.1 31 Dec 2024 23:59:59 GMT MYCALL-10\r\n"},
      {1735689600, "# tarvane 0.1 01 Jan 2025 00:00:00 GMT MYCALL-10\r\n"},
      {4107542399, "# tarvane 0.1 28 Feb 2100 23:59:59 GMT MYCALL-10\r\n"},
      {4107542400, "# tarvane 0.1 01 Mar 2100 00:00:00 GMT MYCALL-10\r\n"},
      {4294967295, "# tarvane 0.1 07 Feb 2106 06:28:15 GMT MYCALL-10\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(Built(c.time), c.want);
  }
  TextClear(server.settings.serverCall);
  EXPECT_EQ(Built(1798250400), "# tarvane 0.1 26 Dec 2026 02:00:00 GMT \r\n");
}

TEST_F(KeepaliveTest, MonthNames) {
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // 15 January 2026 00:00 UTC, then roughly a month on each step (15th of each month).
  const uint32_t days[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  for (int m = 0; m < 12; ++m) {
    SCOPED_TRACE(months[m]);
    uint32_t time = 1768435200 + days[m] * 86400;
    EXPECT_EQ(Built(time),
              std::string("# tarvane 0.1 15 ") + months[m] + " 2026 00:00:00 GMT MYCALL-10\r\n");
  }
}

TEST_F(KeepaliveTest, TimerKeepsPhaseAndRestartsAfterGap) {
  const uint32_t t0 = 1798250400;
  EXPECT_EQ(PassAt(t0), "");  // first pass only schedules
  EXPECT_EQ(link.nextKeepalive, t0 + 20);
  EXPECT_EQ(PassAt(t0 + 19), "");
  EXPECT_EQ(PassAt(t0 + 21), "# tarvane 0.1 26 Dec 2026 02:00:21 GMT MYCALL-10\r\n");
  EXPECT_EQ(link.nextKeepalive, t0 + 40);  // late pass, phase kept
  EXPECT_EQ(PassAt(t0 + 39), "");
  EXPECT_EQ(PassAt(t0 + 40), "# tarvane 0.1 26 Dec 2026 02:00:40 GMT MYCALL-10\r\n");
  EXPECT_EQ(link.nextKeepalive, t0 + 60);

  // A gap of several intervals gives one line, then the schedule restarts from now.
  EXPECT_NE(PassAt(t0 + 125), "");
  EXPECT_EQ(link.nextKeepalive, t0 + 145);
  EXPECT_EQ(PassAt(t0 + 126), "");
  EXPECT_EQ(PassAt(t0 + 144), "");
  EXPECT_NE(PassAt(t0 + 145), "");
  EXPECT_EQ(link.counts.txFrames, 4u);
}

// The schedule runs on the interval clock alone; the wall clock only dates the line. A wall clock
// stepped back a year or forward an hour changes neither the spacing nor the count.
TEST_F(KeepaliveTest, WallClockStepsChangeOnlyTheDate) {
  const uint32_t t0 = 1000000000;
  const uint32_t wall = 1798250400;  // 26 Dec 2026 02:00:00
  EXPECT_EQ(PassAt(t0, wall), "");
  EXPECT_EQ(PassAt(t0 + 20, wall - 365 * 86400 + 20),
            "# tarvane 0.1 26 Dec 2025 02:00:20 GMT MYCALL-10\r\n");
  EXPECT_EQ(PassAt(t0 + 39, wall + 3600 + 39), "");
  EXPECT_EQ(PassAt(t0 + 40, wall + 3600 + 40),
            "# tarvane 0.1 26 Dec 2026 03:00:40 GMT MYCALL-10\r\n");
  EXPECT_EQ(link.nextKeepalive, t0 + 60);
}

TEST_F(KeepaliveTest, OnlyClientLinks) {
  for (char kind : {'G', 'W'}) {
    SCOPED_TRACE(kind);
    link = Link{};
    link.socket = -1;
    link.role = LinkRoleOf(kind);
    for (uint32_t t = 1000; t < 1100; t += 2) EXPECT_EQ(PassAt(t), "");
    EXPECT_EQ(link.nextKeepalive, 0u);
  }
}

}  // namespace
