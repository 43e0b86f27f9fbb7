/*
 * Feeds counted events with made-up clock values into a TrafficSeries and reads them back as
 * minute and hour windows. A window runs from oldest to newest, and its last entry is the period
 * holding the given time. Totals are kept beside the windows and do not expire with them. No real
 * clock is used, so each period boundary can be hit to the second.
 */
#include "core/traffic_series.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kStart = 999999980;  // 20 s into a minute

uint32_t Count(const TrafficPoint& point, Traffic counter) {
  return point.counts[static_cast<std::size_t>(counter)];
}

TEST(TrafficSeries, MinutesRollOverWithTheClock) {
  TrafficSeries series{};
  CountTraffic(series, Traffic::kRadioAccepted, kStart);
  CountTraffic(series, Traffic::kRadioAccepted, kStart + 39);  // same minute
  CountTraffic(series, Traffic::kRadioAccepted, kStart + 40);  // the next one
  CountTraffic(series, Traffic::kDropped, kStart + 40);

  TrafficPoint minutes[kMinuteCount];
  // The first minute began at kStart - 20, so kStart + 39 is its last second and kStart + 40 opens
  // the next.
  ReadMinutes(series, kStart + 40, minutes);
  EXPECT_EQ(minutes[kMinuteCount - 1].start, kStart + 40);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kRadioAccepted), 1u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kDropped), 1u);
  EXPECT_EQ(minutes[kMinuteCount - 2].start, kStart - 20);
  EXPECT_EQ(Count(minutes[kMinuteCount - 2], Traffic::kRadioAccepted), 2u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 3], Traffic::kRadioAccepted), 0u);

  // 59 minutes on, the first minute is the oldest still shown; one more and it is gone, even
  // though its bucket was never written over.
  ReadMinutes(series, kStart + 59 * 60, minutes);
  EXPECT_EQ(Count(minutes[0], Traffic::kRadioAccepted), 2u);
  EXPECT_EQ(Count(minutes[1], Traffic::kRadioAccepted), 1u);
  ReadMinutes(series, kStart + 60 * 60, minutes);
  EXPECT_EQ(Count(minutes[0], Traffic::kRadioAccepted), 1u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kRadioAccepted), 0u);

  // A bucket reused an hour later starts from zero.
  CountTraffic(series, Traffic::kRadioAccepted, kStart + 3600);
  // The count is 1 and not 3: the two events from an hour before must not leak into the minute
  // that takes over their bucket.
  ReadMinutes(series, kStart + 3600, minutes);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kRadioAccepted), 1u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kDropped), 0u);
  // Minutes without traffic still get their own start time, so the window has no gaps.
  for (std::size_t i = 0; i + 1 < kMinuteCount; ++i) {
    EXPECT_EQ(minutes[i].start + 60, minutes[i + 1].start);
  }
  // 2 + 1 + 1 events, including those whose minutes have left the window.
  EXPECT_EQ(series.totals[static_cast<std::size_t>(Traffic::kRadioAccepted)], 4u);
}

TEST(TrafficSeries, HoursKeepTwoDays) {
  TrafficSeries series{};
  for (uint32_t h = 0; h < 50; ++h) {
    for (uint32_t n = 0; n <= h; ++n) CountTraffic(series, Traffic::kUplinkIn, kStart + h * 3600);
  }
  TrafficPoint hours[kHourCount];
  const uint32_t now = kStart + 49 * 3600;
  ReadHours(series, now, hours);
  // Hour h held h + 1 lines: the last 48 are hours 2 to 49.
  for (std::size_t i = 0; i < kHourCount; ++i) {
    // Entry 0 is hour 2 with 3 lines and entry 47 is hour 49 with 50, hence i + 3.
    SCOPED_TRACE(i);
    EXPECT_EQ(Count(hours[i], Traffic::kUplinkIn), i + 3);
  }
  EXPECT_EQ(hours[kHourCount - 1].start, now - now % 3600);
  // A day of silence: only the last day's hours are left.
  ReadHours(series, now + 24 * 3600, hours);
  // The window now covers hours 26 to 73, so hour 49, the last with traffic, sits at 49 - 26 = 23.
  EXPECT_EQ(Count(hours[23], Traffic::kUplinkIn), 50u);
  EXPECT_EQ(Count(hours[24], Traffic::kUplinkIn), 0u);
}

TEST(TrafficSeries, EarlyClockHasNoPeriodsBeforeZero) {
  TrafficSeries series{};
  CountTraffic(series, Traffic::kClientOut, 30);
  TrafficPoint minutes[kMinuteCount];
  // Second 30 lies in minute 0. The minute before would start at 0 - 60, which wraps to a huge
  // unsigned number, so such entries read as start 0 with no counts, and the event must not show
  // up in them again.
  ReadMinutes(series, 30, minutes);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kClientOut), 1u);
  EXPECT_EQ(minutes[kMinuteCount - 2].start, 0u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 2], Traffic::kClientOut), 0u);
}

TEST(TrafficSeries, CountersKeptElsewhereAreCountedByTheirGrowth) {
  TrafficSeries series{};
  uint32_t seen = 0;
  // seen carries the last total from call to call, and only the growth is counted, in the minute
  // of the call: 0 to 5 adds 5, an unchanged 5 adds nothing, 5 to 7 adds 2.
  CountTrafficSince(series, Traffic::kDropped, 0, seen, kStart);
  CountTrafficSince(series, Traffic::kDropped, 5, seen, kStart);
  CountTrafficSince(series, Traffic::kDropped, 5, seen, kStart + 60);
  CountTrafficSince(series, Traffic::kDropped, 7, seen, kStart + 60);
  EXPECT_EQ(seen, 7u);
  TrafficPoint minutes[kMinuteCount];
  ReadMinutes(series, kStart + 60, minutes);
  EXPECT_EQ(Count(minutes[kMinuteCount - 2], Traffic::kDropped), 5u);
  EXPECT_EQ(Count(minutes[kMinuteCount - 1], Traffic::kDropped), 2u);
  EXPECT_EQ(series.totals[static_cast<std::size_t>(Traffic::kDropped)], 7u);
  // A total that wrapped around 2^32 still counts what it gained.
  seen = 4294967290u;
  // 4294967290 is 6 below 2^32, so reaching 3 is a growth of 6 + 3 = 9 in unsigned arithmetic, and
  // the total goes from 7 to 16.
  CountTrafficSince(series, Traffic::kDropped, 3, seen, kStart + 60);
  EXPECT_EQ(series.totals[static_cast<std::size_t>(Traffic::kDropped)], 16u);
}

// Looking up a name by its counter's number works only while entry i describes counter i.
TEST(TrafficSeries, TheNamesAreInTheCountersOrder) {
  for (std::size_t i = 0; i < kTrafficCount; ++i)
    EXPECT_EQ(static_cast<std::size_t>(kTrafficNames[i].counter), i);
}

}  // namespace
