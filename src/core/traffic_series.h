// Traffic over time: counts per minute for the last 60 minutes and per hour for the last 48
// hours, plus totals since start. Periods follow the interval clock (the caller's now), so a moved
// clock rolls them over; a bucket remembers which period it holds, so a period nobody counted in
// reads as zero without any sweeping.
#pragma once

#include <cstddef>
#include <cstdint>

// What is counted. The order is the order of the forms (JSON keys, chart legend, metrics).
enum class Traffic : uint8_t {
  kRadioAccepted,
  kRadioSyntax,
  kRadioLength,
  kRadioCall,
  kRadioQuery,
  kRadioComment,
  kRadioDuplicate,
  kUplinkOut,   // lines queued to the uplink
  kUplinkIn,    // lines received from the uplink
  kClientOut,   // lines queued to clients
  kDropped,     // lines that could not be queued on a link, or dropped from the uplink backlog
  kUnverified,  // lines of clients dropped because the client is not verified
  kCount,
};
constexpr std::size_t kTrafficCount = static_cast<std::size_t>(Traffic::kCount);

// Each counter's names in the forms: the JSON key, the metrics family (tarvane_<metric>_total)
// and its reason label for refusals, the chart legend and the metrics help text.
struct TrafficName {
  Traffic counter;
  const char* key;
  const char* metric;
  const char* reason;  // nullptr for counters that are not refusals
  const char* help;
};
inline constexpr TrafficName kTrafficNames[] = {
    {Traffic::kRadioAccepted, "radio_accepted", "radio_frames_accepted", nullptr,
     "Radio frames that passed the frame checks."},
    {Traffic::kRadioSyntax, "radio_refused_syntax", "radio_frames_refused", "syntax",
     "Radio frames refused by the frame checks, by reason."},
    {Traffic::kRadioLength, "radio_refused_length", "radio_frames_refused", "length", nullptr},
    {Traffic::kRadioCall, "radio_refused_call", "radio_frames_refused", "call", nullptr},
    {Traffic::kRadioQuery, "radio_refused_query", "radio_frames_refused", "query", nullptr},
    {Traffic::kRadioComment, "radio_refused_comment", "radio_frames_refused", "comment", nullptr},
    {Traffic::kRadioDuplicate, "radio_duplicates", "radio_frames_duplicate", nullptr,
     "Radio frames refused as duplicates."},
    {Traffic::kUplinkOut, "uplink_lines_out", "uplink_lines_sent", nullptr,
     "Lines queued to the uplink."},
    {Traffic::kUplinkIn, "uplink_lines_in", "uplink_lines_received", nullptr,
     "Lines received from the uplink."},
    {Traffic::kClientOut, "client_lines_out", "client_lines_sent", nullptr,
     "Lines queued to clients."},
    {Traffic::kDropped, "lines_dropped", "lines_dropped", nullptr,
     "Lines that could not be queued on a connection or were dropped from the uplink backlog."},
    {Traffic::kUnverified, "unverified_dropped", "unverified_lines_dropped", nullptr,
     "Lines of clients dropped because the client is not verified (wrong or no passcode)."},
};
static_assert(sizeof kTrafficNames / sizeof kTrafficNames[0] == kTrafficCount);

constexpr std::size_t kMinuteCount = 60;  // minutes kept
constexpr std::size_t kHourCount = 48;    // hours kept
constexpr uint32_t kMinuteSeconds = 60;
constexpr uint32_t kHourSeconds = 3600;

struct TrafficBucket {
  uint32_t period;  // index of the period held, plus 1 (0: never used)
  uint32_t counts[kTrafficCount];
};

struct TrafficSeries {
  TrafficBucket minutes[kMinuteCount];
  TrafficBucket hours[kHourCount];
  uint64_t totals[kTrafficCount];
};

// Counts one event at time now (interval clock) in its minute, its hour and the totals.
void CountTraffic(TrafficSeries& series, Traffic counter, uint32_t now);
// Counts count events at once, as that many CountTraffic calls would.
void CountTrafficMany(TrafficSeries& series, Traffic counter, uint32_t count, uint32_t now);
// Counts the events a running total gained since seen, which then becomes the total: for
// counters kept elsewhere, such as the lines the uplink backlog dropped.
void CountTrafficSince(TrafficSeries& series, Traffic counter, uint32_t total, uint32_t& seen,
                       uint32_t now);

// One period of a series as read: its start on the interval clock and its counts.
struct TrafficPoint {
  uint32_t start;
  uint32_t counts[kTrafficCount];
};
// The last kMinuteCount minutes (or kHourCount hours), oldest first; the last point is the
// period that holds now, still running. Periods nobody counted in read as zero.
void ReadMinutes(const TrafficSeries& series, uint32_t now, TrafficPoint (&points)[kMinuteCount]);
void ReadHours(const TrafficSeries& series, uint32_t now, TrafficPoint (&points)[kHourCount]);
