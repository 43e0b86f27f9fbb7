/*
 * Counting and reading meet in two rings of buckets, one of minutes and one of hours, with a
 * period's slot being its number modulo the ring size. Each counting call that passes the checks
 * in CountMany adds to both rings and to the totals. Reading changes nothing: stale buckets are
 * skipped there and reset only when next counted into.
 */
#include "core/traffic_series.h"

namespace {

template <std::size_t N>
void CountIn(TrafficBucket (&buckets)[N], uint32_t period, std::size_t index, uint32_t count) {
  TrafficBucket& bucket = buckets[period % N];
  // At now = 3600, minute 60 falls on slot 0, finds tag 1 left by minute 0 instead of 61, and
  // clears it.
  if (bucket.period != period + 1) {
    bucket = TrafficBucket{};
    bucket.period = period + 1;
  }
  bucket.counts[index] += count;
}

void CountMany(TrafficSeries& series, Traffic counter, uint32_t count, uint32_t now) {
  const std::size_t index = static_cast<std::size_t>(counter);
  if (index >= kTrafficCount || count == 0) return;
  CountIn(series.minutes, now / kMinuteSeconds, index, count);
  CountIn(series.hours, now / kHourSeconds, index, count);
  series.totals[index] += count;
}

template <std::size_t N>
void ReadSeries(const TrafficBucket (&buckets)[N], uint32_t now, uint32_t length,
                TrafficPoint (&points)[N]) {
  const uint32_t current = now / length;
  for (std::size_t i = 0; i < N; ++i) {
    // For hours at now = 7200, current is 2, so points 0 to 44 stay zero and point 45 starts at 0.
    const uint32_t back = static_cast<uint32_t>(N - 1 - i);
    TrafficPoint& point = points[i];
    point = TrafficPoint{};
    // Before the clock's period N - 1 there is nothing to read.
    if (back > current) continue;
    const uint32_t period = current - back;
    point.start = period * length;
    const TrafficBucket& bucket = buckets[period % N];
    // start is already set, so a period without counts keeps its time.
    if (bucket.period != period + 1) continue;
    for (std::size_t c = 0; c < kTrafficCount; ++c) point.counts[c] = bucket.counts[c];
  }
}

}  // namespace

void CountTraffic(TrafficSeries& series, Traffic counter, uint32_t now) {
  CountMany(series, counter, 1, now);
}

void CountTrafficMany(TrafficSeries& series, Traffic counter, uint32_t count, uint32_t now) {
  CountMany(series, counter, count, now);
}

// With seen at 4294967290 and total at 4, 10 events are counted.
void CountTrafficSince(TrafficSeries& series, Traffic counter, uint32_t total, uint32_t& seen,
                       uint32_t now) {
  // Unsigned difference: right across a wrap of the total as well.
  CountMany(series, counter, total - seen, now);
  seen = total;
}

void ReadMinutes(const TrafficSeries& series, uint32_t now, TrafficPoint (&points)[kMinuteCount]) {
  ReadSeries(series.minutes, now, kMinuteSeconds, points);
}

void ReadHours(const TrafficSeries& series, uint32_t now, TrafficPoint (&points)[kHourCount]) {
  ReadSeries(series.hours, now, kHourSeconds, points);
}
