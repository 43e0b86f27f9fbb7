// The status of the server as plain records, gathered in one pass over the live state. The
// page, /status.json and /metrics render these records and nothing else, so the three forms
// always agree. Times are seconds since the epoch (wall clock, for showing); intervals and ages
// are seconds measured on the interval clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/state.h"
#include "services/traffic_series.h"

constexpr uint32_t kUplinkSilenceAlarm = 60;     // seconds without a line from the uplink: alarm
constexpr uint32_t kRadioSilenceWarning = 1800;  // seconds without a radio frame: warning
constexpr std::size_t kFilterShownSize = kFilterEchoSize;  // a filter as text
constexpr std::size_t kRadioPortNameSize = 16;             // "udp" or "kiss" and the input's number
// Stations the coverage picture holds at the most, the newest first: a fixed bound on its size
// in the page and in /status.json whatever the heard table holds.
constexpr std::size_t kCoveragePointLimit = 300;

// Where the uplink stands, as its panel tells the operator: one state, the most pressing that
// applies. Every state but kUp is explained on the page with what to do about it.
enum class UplinkHealth : uint8_t {
  kUp,              // logged in, verified, lines coming in
  kNoGateway,       // no gateway given (-g)
  kNotWantedYet,    // no radio frame to gate yet and no -k: no attempt made so far
  kClosedIdle,      // the last uplink or attempt ended and no radio frame came since
  kDown,            // wanted; the last attempt failed and the next one waits its turn
  kConnecting,      // wanted; a name lookup or a connect is under way
  kSilent,          // logged in, nothing from the gateway for over kUplinkSilenceAlarm seconds
  kAwaitingAnswer,  // logged in, the gateway has not answered the login yet
  kNoAnswer,        // logged in, the gateway did not answer the login in time
  kUnverified,      // logged in, the gateway took the login as unverified
};

// Where the radio side stands, as its panel tells the operator (kListening is all well).
enum class RadioHealth : uint8_t {
  kListening,  // frames come, or the first ones may still come
  kNoInput,    // no radio input configured
  kInputDown,  // a KISS input is not connected
  kSilent,     // no frame for kRadioSilenceWarning seconds
};

// One UDP sender heard within the last kUdpSourceExpiry seconds.
struct StatusUdpSender {
  uint32_t address;  // host byte order
  uint32_t port;
  uint32_t txFrames, txBytes, rxFrames, rxBytes;
  uint32_t age;        // seconds since its entry started, at least 1
  uint32_t since;      // when its entry started
  uint32_t lastHeard;  // when it was last heard
};

// One APRS-IS connection on which something has been sent: kind 'S' (client) or 'G' (uplink).
struct StatusLink {
  char kind;
  char host[kHostSize];
  char port[kPortSize];
  char call[kCallSize];
  char software[kSoftwareSize];
  char filter[kFilterShownSize];  // the client's filter, or -f for the uplink
  bool verified;
  bool positionKnown;
  uint32_t txFrames, txBytes, rxFrames, rxBytes;
  uint32_t txDrops;          // lines refused because its output queue was full
  uint32_t unverifiedDrops;  // lines of the client dropped because it is not verified
  uint32_t age;              // seconds since its first send, at least 1
  uint32_t since;            // when it was first sent on
};

// The health of the uplink, as the panel at the top of the page shows it.
struct StatusUplink {
  bool configured;  // -g named a gateway
  bool wanted;      // an uplink should be up (-k, or radio traffic asked for one)
  bool connecting;  // a name lookup or a connect is under way
  bool connected;   // connected to a gateway, login line sent
  bool answered;    // the gateway answered the login (verified or not)
  bool verified;    // the gateway accepted the login as verified
  char host[kHostSize];
  char port[kPortSize];
  char address[kAddressTextSize];  // the numeric address in use
  uint32_t since;                  // when the connect completed (wall clock)
  bool receivedAny;                // a line came from the current link
  uint32_t silentFor;              // seconds since the last line from it (or since it started)
  uint32_t linesTo, linesFrom;
  uint32_t attempts;                   // connection attempts since start
  char lastFailure[kFailureTextSize];  // why the last attempt or link ended; empty when none did
  uint64_t backlogDropped;             // lines dropped from the backlog held while no uplink is up
  bool alarm;                          // shown red: wanted but not logged in, or silent too long
  UplinkHealth health;
};

// One call heard on the radio side.
struct StatusHeard {
  char call[kCallSize];
  uint32_t firstHeard, lastHeard;  // wall clock
  uint32_t frames;
  char dataType;
  char via[kCallSize];  // the first used digipeater; empty = direct
  char radioPort[kRadioPortNameSize];
  bool positionKnown;
  double latitude, longitude;  // degrees, north and east positive
  bool distanceKnown;          // both this and the server's position are known
  double distanceKm;
  double bearing;  // degrees from true north
};

// One station of the coverage picture: where it was heard from the server's position.
struct StatusCoveragePoint {
  char call[kCallSize];
  double bearing;  // degrees from true north, 0 up to 360
  double distanceKm;
  uint32_t age;  // seconds since it was last heard
  bool direct;   // its last frame came without a digipeater
};

// The stations heard in the last kHeardLifetime seconds that have a position, around the
// server's own position.
struct StatusCoverage {
  bool centerKnown;                         // the server's position is known (its beacon)
  std::vector<StatusCoveragePoint> points;  // newest first, at most kCoveragePointLimit
  uint32_t omitted;                         // older stations with a position beyond the limit
  uint32_t withoutPosition;                 // stations heard without a known position
};

// One radio input: the UDP socket (kind 'U') or a KISS input (kind 'K' over TCP, 'T' on a
// serial line).
struct StatusRadioPort {
  char name[kRadioPortNameSize];  // as the heard table names it: "udp", "kiss1" to "kiss8"
  char kind;
  bool open;            // U: the socket is open; K, T: connected
  uint32_t port;        // U: the UDP port it listens on
  uint32_t acceptFrom;  // U: the only sender address taken, host byte order
  bool axudp;           // U: AX.25 frames with CRC, or text lines
  char address[kRadioAddressSize + kPortSize + 3];  // K, T: host and port, or the device
  uint32_t baud;                                    // T
  const char* state;  // K, T: "connected", "connecting", "lost", "retrying", "starting"
  uint32_t frames, bytes, errors;  // K, T: of the present connection
  uint32_t connects;               // K, T: connections made since start
  uint32_t age;                    // K, T, open: seconds the present connection has lasted
  uint32_t since;                  // K, T, open: when it was made (wall clock)
};

// One period of a series as read, its start moved to the wall clock.
using StatusPoint = TrafficPoint;

struct StatusModel {
  char call[kCallSize];
  char version[sizeof kVersionText];
  uint32_t time;     // now, wall clock
  uint32_t started;  // wall clock
  uint32_t uptime;   // seconds
  uint32_t maxConnects;
  uint32_t linkCount;  // connections of every kind, this request's included
  uint32_t dupeWindow;
  uint32_t dupeEvictions;     // duplicate filter keys forgotten inside their window
  uint32_t stationEvictions;  // station table entries that made room for a new call
  uint64_t outputMemory;      // bytes of the chunks all output queues hold
  uint64_t outputBound;       // the most they may hold (-o), in bytes
  uint64_t memoryDrops;       // queued lines dropped or refused to keep within that bound
  bool serverPositionKnown;
  double serverLatitude, serverLongitude;
  std::vector<StatusRadioPort> radioPorts;
  bool radioConfigured;
  bool radioHeardAny;
  uint32_t radioLastFrame;  // wall clock of the last radio frame taken in; valid with radioHeardAny
  uint32_t radioSilentFor;  // seconds since that frame, or since start when none came
  bool radioWarning;        // no radio frame for kRadioSilenceWarning seconds
  RadioHealth radioHealth;
  std::vector<StatusUdpSender> udpSenders;
  std::vector<StatusLink> links;
  StatusUplink uplink;
  std::vector<StatusHeard> heard;     // newest first
  StatusCoverage coverage;
  StatusPoint minutes[kMinuteCount];  // oldest first, the last one still running
  StatusPoint hours[kHourCount];
  uint64_t totals[kTrafficCount];
};

// Reads the live state (server, its links, tables and series) into model. The link that asks
// (an HTTP link) is not among the links: only kinds 'S' and 'G' with a first send are.
void GatherStatus(StatusModel& model);

// The wall-clock time of an interval-clock time t, by the two clocks read in this pass.
uint32_t WallTimeOf(uint32_t t);
