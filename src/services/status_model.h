// The status of the server as plain records, gathered in one pass over the live state. The
// page, /status.json and /metrics render these records and nothing else, so the three forms
// always agree. Times are seconds since the epoch (wall clock, for showing); intervals and ages
// are seconds measured on the interval clock.
//
// Beside each record stands its field table: one row per value it shows, with the value's JSON
// member, its metrics family and how it is read from the record. The JSON and metrics writers
// walk these rows. What a module counts for a record is one plain struct defined here beside
// the record's table (LinkCounts, UdpSenderCounts, UplinkCounts, RadioInputCounts,
// TransmitCounts, ServerCounts): the module's own record embeds it and adds to its members, the
// gathering (server/status_gather) copies it whole, and the rows read its members. So a new counter
// is a member of that struct and its row here, and the adds that count it (and its member in
// docs/status.schema.json when it has a JSON key, which a test holds to the tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/settings.h"
#include "core/traffic_series.h"
#include "frames/filter.h"
#include "frames/station_table.h"
#include "frames/tx_gate.h"
#include "support/number_text.h"
#include "support/text.h"

constexpr uint32_t kUplinkSilenceAlarm = 60;     // seconds without a line from the uplink: alarm
constexpr uint32_t kRadioSilenceWarning = 1800;  // seconds without a radio frame: warning
constexpr std::size_t kFilterShownSize = kFilterEchoSize;  // a filter as text
constexpr std::size_t kRadioPortNameSize = 16;             // "udp" or "kiss" and the input's number
// Stations the coverage picture holds at the most, the newest first: a fixed bound on its size
// in the page and in /status.json whatever the heard table holds.
constexpr std::size_t kCoveragePointLimit = 300;

// How a value is written. /metrics writes each form but kAddress and kText as its number.
enum class FieldForm : uint8_t {
  kCount,    // a whole number
  kFlag,     // 0 or 1: JSON false or true
  kTime,     // wall-clock seconds since the epoch: JSON {"epoch": ..., "iso": ...}
  kAddress,  // an IPv4 address in host byte order: JSON its dotted text
  kText,     // a text of the record: JSON a string
};

// A value as one record holds it.
struct FieldValue {
  enum class Is : uint8_t {
    kAbsent,   // a record of this kind has no such value: no JSON member, no sample
    kUnknown,  // JSON null, and no sample
    kKnown,
  };
  Is is;
  uint64_t number;             // every form but kText
  std::span<const char> text;  // kText; ends at its first NUL or at the end of the span
};
constexpr FieldValue kAbsent{FieldValue::Is::kAbsent, 0, {}};
constexpr FieldValue KnownIf(bool known, uint64_t number) {
  return {known ? FieldValue::Is::kKnown : FieldValue::Is::kUnknown, number, {}};
}
constexpr FieldValue Known(uint64_t number) { return KnownIf(true, number); }
constexpr FieldValue KnownTextIf(bool known, std::span<const char> text) {
  return {known ? FieldValue::Is::kKnown : FieldValue::Is::kUnknown, 0, text};
}
constexpr FieldValue KnownText(std::span<const char> text) { return KnownTextIf(true, text); }

// One row of a field table. The JSON writer writes the rows that have a key, in table order, as
// the members of the record's object; the metrics writer writes the rows that have a family,
// in table order, each with one sample per record. A family whose name ends in _total is a
// counter, any other a gauge. Where the two forms show one value at different places (or
// differently when it is not known), it has a row for each.
template <typename Record>
struct StatusField {
  const char* key;  // the member of /status.json; nullptr: in /metrics only
  FieldForm form;
  FieldValue (*read)(const Record&);
  const char* metric = nullptr;  // the family without its "tarvane_"; nullptr: in JSON only
  const char* help = nullptr;    // the family's help text
};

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

// What the radio socket counts per sender (server/udp_radio: its UdpSource records), since its
// entry started.
struct UdpSenderCounts {
  uint32_t txFrames;
  uint32_t txBytes;
  uint32_t rxFrames;  // datagrams taken
  uint32_t rxBytes;
};

// One UDP sender heard within the last kUdpSourceExpiry seconds.
struct StatusUdpSender {
  uint32_t address;  // host byte order
  uint32_t port;
  UdpSenderCounts counts;
  uint32_t age;        // seconds since its entry started, at least 1
  uint32_t since;      // when its entry started
  uint32_t lastHeard;  // when it was last heard
};
inline constexpr StatusField<StatusUdpSender> kUdpSenderFields[] = {
    {"address", FieldForm::kAddress, [](const StatusUdpSender& s) { return Known(s.address); }},
    {"port", FieldForm::kCount, [](const StatusUdpSender& s) { return Known(s.port); }},
    {"tx_frames", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(s.counts.txFrames); }},
    {"tx_bytes", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(s.counts.txBytes); }},
    {"rx_frames", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(s.counts.rxFrames); }},
    {"rx_bytes", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(s.counts.rxBytes); }},
    {"tx_bits_per_second", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(BitRate(s.counts.txBytes, s.age)); }},
    {"rx_bits_per_second", FieldForm::kCount,
     [](const StatusUdpSender& s) { return Known(BitRate(s.counts.rxBytes, s.age)); }},
    {"up_seconds", FieldForm::kCount, [](const StatusUdpSender& s) { return Known(s.age); }},
    {"since", FieldForm::kTime, [](const StatusUdpSender& s) { return Known(s.since); }},
    {"last_heard", FieldForm::kTime, [](const StatusUdpSender& s) { return Known(s.lastHeard); }},
};

// What a link counts (server/links: the Link record), whatever its kind. The links panel shows
// the lines and their drops; a radio input's panel shows its connection's frames, bytes and
// errors.
struct LinkCounts {
  uint32_t txFrames;  // lines queued for sending; those the queue dropped again are taken back
  uint32_t txBytes;
  uint32_t rxFrames;  // lines received; KISS: data frames
  uint32_t rxBytes;
  uint32_t rxErrors;         // KISS: frames dropped as too long, badly escaped or not AX.25
  uint32_t txDrops;          // lines refused because the output queue was full
  uint32_t unverifiedDrops;  // lines of the client dropped because it is not verified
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
  LinkCounts counts;
  uint32_t age;              // seconds since its first send, at least 1
  uint32_t since;            // when it was first sent on
};
// The families come in another order than the members: the verified flag and the age have a
// row in each form.
inline constexpr StatusField<StatusLink> kLinkFields[] = {
    {"kind", FieldForm::kText,
     [](const StatusLink& l) { return KnownText(l.kind == 'S' ? "client" : "uplink"); }},
    {"host", FieldForm::kText, [](const StatusLink& l) { return KnownText(l.host); }},
    {"port", FieldForm::kText, [](const StatusLink& l) { return KnownText(l.port); }},
    {"call", FieldForm::kText, [](const StatusLink& l) { return KnownText(l.call); }},
    {"verified", FieldForm::kFlag, [](const StatusLink& l) { return Known(l.verified); }},
    {"position_known", FieldForm::kFlag,
     [](const StatusLink& l) { return Known(l.positionKnown); }},
    {"software", FieldForm::kText, [](const StatusLink& l) { return KnownText(l.software); }},
    {"filter", FieldForm::kText, [](const StatusLink& l) { return KnownText(l.filter); }},
    {"tx_frames", FieldForm::kCount, [](const StatusLink& l) { return Known(l.counts.txFrames); },
     "link_tx_lines_total", "Lines queued for sending on the connection."},
    {"tx_bytes", FieldForm::kCount, [](const StatusLink& l) { return Known(l.counts.txBytes); },
     "link_tx_bytes_total", "Bytes of the lines queued on the connection."},
    {"rx_frames", FieldForm::kCount, [](const StatusLink& l) { return Known(l.counts.rxFrames); },
     "link_rx_lines_total", "Lines received on the connection."},
    {"rx_bytes", FieldForm::kCount, [](const StatusLink& l) { return Known(l.counts.rxBytes); },
     "link_rx_bytes_total", "Bytes of the lines received on the connection."},
    {"tx_bits_per_second", FieldForm::kCount,
     [](const StatusLink& l) { return Known(BitRate(l.counts.txBytes, l.age)); }},
    {"rx_bits_per_second", FieldForm::kCount,
     [](const StatusLink& l) { return Known(BitRate(l.counts.rxBytes, l.age)); }},
    {"up_seconds", FieldForm::kCount, [](const StatusLink& l) { return Known(l.age); }},
    {"tx_dropped", FieldForm::kCount, [](const StatusLink& l) { return Known(l.counts.txDrops); },
     "link_tx_dropped_total", "Lines refused because the connection's output queue was full."},
    {"unverified_dropped", FieldForm::kCount,
     [](const StatusLink& l) { return Known(l.counts.unverifiedDrops); },
     "link_unverified_dropped_total", "Lines of the client dropped because it is not verified."},
    {nullptr, FieldForm::kCount, [](const StatusLink& l) { return Known(l.age); },
     "link_up_seconds", "Seconds since the connection's first send."},
    {nullptr, FieldForm::kFlag, [](const StatusLink& l) { return Known(l.verified); },
     "link_verified", "1 when the connection's login is verified."},
    {"since", FieldForm::kTime, [](const StatusLink& l) { return Known(l.since); }},
};

// What the uplink counts since start (server/uplink: its UplinkStatus record).
struct UplinkCounts {
  uint32_t attempts;  // connection attempts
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
  LinkCounts link;                 // connected: its link's (the lines to and from the gateway)
  UplinkCounts counts;
  char lastFailure[kFailureTextSize];  // why the last attempt or link ended; empty when none did
  uint64_t backlogDropped;             // lines dropped from the backlog held while no uplink is up
  bool alarm;                          // shown red: wanted but not logged in, or silent too long
  UplinkHealth health;
};
// Host, port and address are known while a gateway is in use; the seconds of silence count only
// while connected (the family says 0 otherwise).
inline constexpr StatusField<StatusUplink> kUplinkFields[] = {
    {"configured", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.configured); }},
    {"wanted", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.wanted); },
     "uplink_wanted", "1 when an uplink should be up."},
    {"connecting", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.connecting); }},
    {"connected", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.connected); },
     "uplink_connected", "1 while an uplink has sent its login."},
    {"login_answered", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.answered); }},
    {"verified", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.verified); },
     "uplink_verified", "1 when the gateway accepted the login as verified."},
    {"alarm", FieldForm::kFlag, [](const StatusUplink& u) { return Known(u.alarm); },
     "uplink_alarm", "1 when the uplink is wanted but down or silent for over 60 s."},
    {"host", FieldForm::kText,
     [](const StatusUplink& u) { return KnownTextIf(u.connected || u.connecting, u.host); }},
    {"port", FieldForm::kText,
     [](const StatusUplink& u) { return KnownTextIf(u.connected || u.connecting, u.port); }},
    {"address", FieldForm::kText,
     [](const StatusUplink& u) { return KnownTextIf(u.connected || u.connecting, u.address); }},
    {"since", FieldForm::kTime,
     [](const StatusUplink& u) { return KnownIf(u.connected, u.since); }},
    {"silent_seconds", FieldForm::kCount,
     [](const StatusUplink& u) { return KnownIf(u.connected, u.silentFor); }},
    {nullptr, FieldForm::kCount,
     [](const StatusUplink& u) { return Known(u.connected ? u.silentFor : 0); },
     "uplink_silent_seconds", "Seconds since the last line from the uplink."},
    {"lines_to", FieldForm::kCount, [](const StatusUplink& u) { return Known(u.link.txFrames); }},
    {"lines_from", FieldForm::kCount, [](const StatusUplink& u) { return Known(u.link.rxFrames); }},
    {"attempts", FieldForm::kCount, [](const StatusUplink& u) { return Known(u.counts.attempts); },
     "uplink_attempts_total", "Connection attempts to upstream gateways."},
    {"last_failure", FieldForm::kText,
     [](const StatusUplink& u) {
       return KnownTextIf(TextLength(u.lastFailure) > 0, u.lastFailure);
     }},
    {"backlog_dropped", FieldForm::kCount,
     [](const StatusUplink& u) { return Known(u.backlogDropped); }, "uplink_backlog_dropped_total",
     "Lines dropped from the backlog held while no uplink was up."},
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
  // While transmitting: whether the gate's heard table has the call (heard on the transmit
  // port), whether it counts as local there (heard within the window, through few enough
  // digipeaters, not on APRS-IS since), its fewest used hops and the seconds since.
  bool txKnown;
  bool txLocal;
  uint32_t txHops;
  uint32_t txAge;
};
// The position, distance and bearing follow these members, written by hand.
inline constexpr StatusField<StatusHeard> kHeardFields[] = {
    {"call", FieldForm::kText, [](const StatusHeard& h) { return KnownText(h.call); }},
    {"first_heard", FieldForm::kTime, [](const StatusHeard& h) { return Known(h.firstHeard); }},
    {"last_heard", FieldForm::kTime, [](const StatusHeard& h) { return Known(h.lastHeard); }},
    {"frames", FieldForm::kCount, [](const StatusHeard& h) { return Known(h.frames); }},
    {"data_type", FieldForm::kText,
     [](const StatusHeard& h) { return KnownText(std::span<const char>(&h.dataType, 1)); }},
    {"via", FieldForm::kText,
     [](const StatusHeard& h) { return KnownTextIf(TextLength(h.via) > 0, h.via); }},
    {"radio_port", FieldForm::kText, [](const StatusHeard& h) { return KnownText(h.radioPort); }},
    {"transmit_local", FieldForm::kFlag,
     [](const StatusHeard& h) { return KnownIf(h.txKnown, h.txLocal); }},
    {"transmit_hops", FieldForm::kCount,
     [](const StatusHeard& h) { return KnownIf(h.txKnown, h.txHops); }},
    {"transmit_heard_seconds", FieldForm::kCount,
     [](const StatusHeard& h) { return KnownIf(h.txKnown, h.txAge); }},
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

// What a KISS input counts since start (server/radio_inputs: its RadioInput record), beside the
// counts of each connection, which are its link's.
struct RadioInputCounts {
  uint32_t connects;  // connections made
  // Frames and bytes queued for the TNC, and frames refused because the queue was full or the
  // input was not connected (or lost with the queue).
  uint32_t txFrames;
  uint32_t txBytes;
  uint32_t txDrops;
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
  LinkCounts connection;           // K, T: of the present connection (rxFrames: KISS data frames)
  RadioInputCounts input;          // K, T: since start
  uint32_t age;                    // K, T, open: seconds the present connection has lasted
  uint32_t since;                  // K, T, open: when it was made (wall clock)
  // U: datagrams the system dropped because the socket's receive buffer was full, since the
  // socket opened; -1 when the system does not count them.
  int64_t kernelDrops;
};
// A value only a KISS input has, or only the UDP socket: the other kind has no such member.
constexpr FieldValue ForKiss(const StatusRadioPort& port, FieldValue value) {
  return port.kind != 'U' ? value : kAbsent;
}
constexpr FieldValue ForUdp(const StatusRadioPort& port, FieldValue value) {
  return port.kind == 'U' ? value : kAbsent;
}
// Members of every kind first, then those of a KISS input, then those of the UDP socket. The
// families are labelled with the port's name and, where it has one, its address.
inline constexpr StatusField<StatusRadioPort> kRadioPortFields[] = {
    {"name", FieldForm::kText, [](const StatusRadioPort& p) { return KnownText(p.name); }},
    {"kind", FieldForm::kText,
     [](const StatusRadioPort& p) {
       return KnownText(CText(p.kind == 'U' ? "udp" : p.kind == 'K' ? "kiss_tcp" : "kiss_serial"));
     }},
    {"open", FieldForm::kFlag, [](const StatusRadioPort& p) { return Known(p.open); }},
    {nullptr, FieldForm::kFlag, [](const StatusRadioPort& p) { return ForKiss(p, Known(p.open)); },
     "radio_input_connected", "1 while the KISS input is connected."},
    {"address", FieldForm::kText,
     [](const StatusRadioPort& p) { return ForKiss(p, KnownText(p.address)); }},
    {"baud", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, KnownIf(p.kind == 'T', p.baud)); }},
    {"state", FieldForm::kText,
     [](const StatusRadioPort& p) {
       return p.state != nullptr ? ForKiss(p, KnownText(CText(p.state))) : kAbsent;
     }},
    {"frames", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, Known(p.connection.rxFrames)); },
     "radio_input_frames_total", "KISS data frames of the input's present connection."},
    {"bytes", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, Known(p.connection.rxBytes)); },
     "radio_input_bytes_total", "Bytes received on the input's present connection."},
    {"errors", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, Known(p.connection.rxErrors)); },
     "radio_input_errors_total",
     "Frames of the present connection dropped: too long, bad escapes, not AX.25."},
    {"connections", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, Known(p.input.connects)); },
     "radio_input_connections_total", "Connections the input made since start."},
    {"connected_since", FieldForm::kTime,
     [](const StatusRadioPort& p) { return ForKiss(p, KnownIf(p.open, p.since)); }},
    {"connected_seconds", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForKiss(p, KnownIf(p.open, p.age)); }},
    {"udp_port", FieldForm::kCount,
     [](const StatusRadioPort& p) { return ForUdp(p, Known(p.port)); }},
    {"accept_from", FieldForm::kAddress,
     [](const StatusRadioPort& p) { return ForUdp(p, KnownIf(p.acceptFrom != 0, p.acceptFrom)); }},
    {"format", FieldForm::kText,
     [](const StatusRadioPort& p) {
       return ForUdp(p, KnownText(CText(p.axudp ? "axudp" : "text")));
     }},
    {"kernel_drops", FieldForm::kCount,
     [](const StatusRadioPort& p) {
       return ForUdp(p, KnownIf(p.kernelDrops >= 0, static_cast<uint64_t>(p.kernelDrops)));
     },
     "radio_socket_kernel_drops_total",
     "Datagrams the system dropped because the radio socket's receive buffer was full."},
};

// What the transmitting gateway counts since start (server/transmit: its TxPort record): its
// decisions by result, in the order of kGateResultNames (the object "decisions" and the family
// tx_decisions_total{result} show them beside the rows), and the beacons on the air sent (or
// that would be) and dropped over the rate limits.
struct TransmitCounts {
  uint64_t results[kGateResultCount];
  uint32_t rfBeacons;
  uint32_t rfBeaconsRefused;
};

// The transmitting gateway (-x, -X): its port and settings, the frames sent lately, and what it
// counted.
struct StatusTransmit {
  bool enabled;
  bool dryRun;
  char port[kRadioPortNameSize];  // "kiss1" to "kiss8"
  char path[kTxPathSize];
  uint32_t heardSeconds, maxHops, rateOne, rateFive;
  uint32_t sentLastMinute, sentLastFive;  // frames the rate limits counted
  uint32_t portDropped;                   // frames the port refused: down, or its queue full
  uint32_t rfBeaconInterval;              // seconds; 0: no beacon on the air (-B)
  TransmitCounts counts;
};
inline constexpr StatusField<StatusTransmit> kTransmitFields[] = {
    {"enabled", FieldForm::kFlag, [](const StatusTransmit& t) { return Known(t.enabled); },
     "tx_enabled", "1 when messages from APRS-IS are gated to a radio port (-x or -X)."},
    {"dry_run", FieldForm::kFlag, [](const StatusTransmit& t) { return Known(t.dryRun); },
     "tx_dry_run", "1 when the gate only shows what it would send (-X)."},
    {"port", FieldForm::kText,
     [](const StatusTransmit& t) { return KnownTextIf(t.enabled, t.port); }},
    {"path", FieldForm::kText,
     [](const StatusTransmit& t) { return KnownTextIf(t.enabled, t.path); }},
    {"heard_seconds", FieldForm::kCount,
     [](const StatusTransmit& t) { return KnownIf(t.enabled, t.heardSeconds); }},
    {"max_hops", FieldForm::kCount,
     [](const StatusTransmit& t) { return KnownIf(t.enabled, t.maxHops); }},
    {"rate_one_minute", FieldForm::kCount,
     [](const StatusTransmit& t) { return KnownIf(t.enabled, t.rateOne); }},
    {"rate_five_minutes", FieldForm::kCount,
     [](const StatusTransmit& t) { return KnownIf(t.enabled, t.rateFive); }},
    {"sent_last_minute", FieldForm::kCount,
     [](const StatusTransmit& t) { return Known(t.sentLastMinute); }, "tx_sent_last_minute",
     "Frames the gate sent (or would send, -X) in the last 60 s."},
    {"sent_last_five_minutes", FieldForm::kCount,
     [](const StatusTransmit& t) { return Known(t.sentLastFive); }, "tx_sent_last_five_minutes",
     "Frames the gate sent (or would send, -X) in the last 300 s."},
    {"port_dropped", FieldForm::kCount,
     [](const StatusTransmit& t) { return Known(t.portDropped); }, "tx_port_dropped_total",
     "Frames for the transmit port dropped because it was down or its queue full."},
    {"beacon_interval_seconds", FieldForm::kCount,
     [](const StatusTransmit& t) { return KnownIf(t.rfBeaconInterval != 0, t.rfBeaconInterval); }},
    {"beacons", FieldForm::kCount,
     [](const StatusTransmit& t) { return Known(t.counts.rfBeacons); }, "tx_beacons_total",
     "Beacons sent on the transmit port (or that would be, -X)."},
    {"beacons_rate_limited", FieldForm::kCount,
     [](const StatusTransmit& t) { return Known(t.counts.rfBeaconsRefused); },
     "tx_beacons_rate_limited_total", "Beacons dropped because the rate limits were reached."},
};
// One decision of the ring, newest first in the model.
struct StatusTxRecord {
  uint32_t time;         // wall clock
  const char* decision;  // "sent", "would send", "dropped by the port" or "refused"
  const char* reason;    // the refusal's tag; nullptr for a frame sent
  const char* kind;      // "message" or "courtesy position"
  char line[kLineSize];
  char frame[kGateTextSize];
};
inline constexpr StatusField<StatusTxRecord> kTxRecordFields[] = {
    {"time", FieldForm::kTime, [](const StatusTxRecord& r) { return Known(r.time); }},
    {"decision", FieldForm::kText,
     [](const StatusTxRecord& r) { return KnownText(CText(r.decision)); }},
    {"reason", FieldForm::kText,
     [](const StatusTxRecord& r) {
       return r.reason != nullptr ? KnownText(CText(r.reason)) : KnownTextIf(false, {});
     }},
    {"kind", FieldForm::kText, [](const StatusTxRecord& r) { return KnownText(CText(r.kind)); }},
    {"line", FieldForm::kText, [](const StatusTxRecord& r) { return KnownText(r.line); }},
    {"frame", FieldForm::kText,
     [](const StatusTxRecord& r) { return KnownTextIf(TextLength(r.frame) > 0, r.frame); }},
};
inline constexpr char kTxDecisionsHelp[] =
    "Decisions of the transmitting gateway about lines from APRS-IS: sent, or why not.";

// One period of a series as read, its start moved to the wall clock.
using StatusPoint = TrafficPoint;

// What the server counts as a whole (server/server_state: its ServerState record).
struct ServerCounts {
  uint64_t memoryDrops;  // queued lines dropped or refused to keep within the bound -o
};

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
  ServerCounts counts;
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
  StatusTransmit transmit;
  std::vector<StatusTxRecord> txRecords;  // newest first
  std::vector<StatusHeard> heard;     // newest first
  StatusCoverage coverage;
  StatusPoint minutes[kMinuteCount];  // oldest first, the last one still running
  StatusPoint hours[kHourCount];
  uint64_t totals[kTrafficCount];
};
// The object "server": its position follows these members, written by hand.
inline constexpr StatusField<StatusModel> kServerFields[] = {
    {"call", FieldForm::kText, [](const StatusModel& m) { return KnownText(m.call); }},
    {"version", FieldForm::kText, [](const StatusModel& m) { return KnownText(m.version); }},
    {"time", FieldForm::kTime, [](const StatusModel& m) { return Known(m.time); }},
    {"started", FieldForm::kTime, [](const StatusModel& m) { return Known(m.started); },
     "start_time_seconds", "Start of the server, seconds since the epoch."},
    {"uptime_seconds", FieldForm::kCount, [](const StatusModel& m) { return Known(m.uptime); },
     "uptime_seconds", "Seconds since the server started."},
};
// The object "limits", and the families of the tables: how full they are, and the fixed ones
// (a counter that grows says the traffic outgrew them).
inline constexpr StatusField<StatusModel> kLimitFields[] = {
    {"max_connections", FieldForm::kCount,
     [](const StatusModel& m) { return Known(m.maxConnects); }, "max_connections",
     "The connection limit (-m)."},
    {"connections", FieldForm::kCount, [](const StatusModel& m) { return Known(m.linkCount); },
     "connections", "Connections of every kind, this request's included."},
    {"duplicate_window_seconds", FieldForm::kCount,
     [](const StatusModel& m) { return Known(m.dupeWindow); }},
    {"heard_capacity", FieldForm::kCount,
     [](const StatusModel&) { return Known(kHeardStationCount); }},
    {"heard_lifetime_seconds", FieldForm::kCount,
     [](const StatusModel&) { return Known(kHeardLifetime); }},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.udpSenders.size()); },
     "udp_senders", "UDP senders heard within the last 10 minutes."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.heard.size()); },
     "stations_heard", "Stations in the heard table."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.dupeEvictions); },
     "duplicate_filter_evictions_total",
     "Frames forgotten by the full duplicate filter inside their window."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.stationEvictions); },
     "station_table_evictions_total",
     "Stations dropped from the full station table to make room for a new call."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.outputMemory); },
     "output_memory_bytes", "Memory the output queues of all connections hold."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.outputBound); },
     "output_memory_bound_bytes", "The most the output queues may hold together (-o)."},
    {nullptr, FieldForm::kCount, [](const StatusModel& m) { return Known(m.counts.memoryDrops); },
     "output_memory_dropped_total",
     "Queued lines dropped or refused because the output queues reached the bound (-o)."},
};
// The object "radio": the radio side as a whole.
inline constexpr StatusField<StatusModel> kRadioFields[] = {
    {"configured", FieldForm::kFlag, [](const StatusModel& m) { return Known(m.radioConfigured); }},
    {"last_frame", FieldForm::kTime,
     [](const StatusModel& m) { return KnownIf(m.radioHeardAny, m.radioLastFrame); }},
    {"silent_seconds", FieldForm::kCount,
     [](const StatusModel& m) { return Known(m.radioSilentFor); }, "radio_silent_seconds",
     "Seconds since the last radio frame (or since start)."},
    {"warning", FieldForm::kFlag, [](const StatusModel& m) { return Known(m.radioWarning); },
     "radio_warning", "1 when no radio frame came for 30 minutes."},
};
