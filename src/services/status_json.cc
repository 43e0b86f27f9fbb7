#include "services/status_json.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "support/calendar.h"
#include "support/escape.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kNumberSize = 16;  // a dotted IPv4 address

// Members are written through these helpers: each takes the separator that comes before it
// (',' or nothing), so that no writer has to track commas by hand.
struct Writer {
  Answer& answer;
  bool first = true;  // no member written yet in the innermost object or array
};

void Separate(Writer& w) {
  if (!w.first) Put(w.answer, ",");
  w.first = false;
}

void Key(Writer& w, std::string_view key) {
  Separate(w);
  Put(w.answer, "\"");
  Put(w.answer, key);
  Put(w.answer, "\":");
}

void Open(Writer& w, std::string_view key, char bracket) {
  if (key.empty()) {
    Separate(w);
  } else {
    Key(w, key);
  }
  const char open[1] = {bracket};
  Put(w.answer, std::string_view(open, 1));
  w.first = true;
}

void Close(Writer& w, char bracket) {
  const char close[1] = {bracket};
  Put(w.answer, std::string_view(close, 1));
  w.first = false;
}

void Number(Writer& w, std::string_view key, uint64_t value) {
  Key(w, key);
  PutNumber(w.answer, value);
}

void Decimal(Writer& w, std::string_view key, double value, unsigned digits) {
  Key(w, key);
  PutDecimal(w.answer, value, digits);
}

void Bool(Writer& w, std::string_view key, bool value) {
  Key(w, key);
  Put(w.answer, value ? "true" : "false");
}

void String(Writer& w, std::string_view key, std::span<const char> text) {
  Key(w, key);
  PutJsonString(w.answer, text);
}

void Null(Writer& w, std::string_view key) {
  Key(w, key);
  Put(w.answer, "null");
}

// A time as {"epoch": seconds, "iso": "YYYY-MM-DDTHH:MM:SSZ"}.
void Time(Writer& w, std::string_view key, uint32_t time) {
  char iso[kIsoTimeSize];
  IsoTimeText(time, iso);
  Open(w, key, '{');
  Number(w, "epoch", time);
  String(w, "iso", iso);
  Close(w, '}');
}

// The values below are written as null when they are not known.
void NumberOrNull(Writer& w, std::string_view key, bool known, uint64_t value) {
  if (known) {
    Number(w, key, value);
  } else {
    Null(w, key);
  }
}

void TimeOrNull(Writer& w, std::string_view key, bool known, uint32_t time) {
  if (known) {
    Time(w, key, time);
  } else {
    Null(w, key);
  }
}

// A text is not known when it is empty.
void TextOrNull(Writer& w, std::string_view key, std::span<const char> text) {
  if (TextLength(text) > 0) {
    String(w, key, text);
  } else {
    Null(w, key);
  }
}

// A position as {"latitude": degrees, "longitude": degrees}.
void Position(Writer& w, bool known, double latitude, double longitude) {
  if (!known) {
    Null(w, "position");
    return;
  }
  Open(w, "position", '{');
  Decimal(w, "latitude", latitude, 5);
  Decimal(w, "longitude", longitude, 5);
  Close(w, '}');
}

void Address(Writer& w, std::string_view key, uint32_t address) {
  char text[kNumberSize];
  IpToText(address, 0, text);
  String(w, key, text);
}

void Server(Writer& w, const StatusModel& m) {
  Open(w, "server", '{');
  String(w, "call", m.call);
  String(w, "version", m.version);
  Time(w, "time", m.time);
  Time(w, "started", m.started);
  Number(w, "uptime_seconds", m.uptime);
  Position(w, m.serverPositionKnown, m.serverLatitude, m.serverLongitude);
  Close(w, '}');
  Open(w, "limits", '{');
  Number(w, "max_connections", m.maxConnects);
  Number(w, "connections", m.linkCount);
  Number(w, "duplicate_window_seconds", m.dupeWindow);
  Number(w, "heard_capacity", kHeardStationCount);
  Number(w, "heard_lifetime_seconds", kHeardLifetime);
  Close(w, '}');
}

// A KISS input: where it reads, its state, and the counters of its present connection.
void KissPort(Writer& w, const StatusRadioPort& port) {
  if (port.kind == 'K') {
    String(w, "kind", "kiss_tcp");
  } else {
    String(w, "kind", "kiss_serial");
  }
  Bool(w, "open", port.open);
  String(w, "address", port.address);
  NumberOrNull(w, "baud", port.kind == 'T', port.baud);
  String(w, "state", CText(port.state));
  Number(w, "frames", port.frames);
  Number(w, "bytes", port.bytes);
  Number(w, "errors", port.errors);
  Number(w, "connections", port.connects);
  TimeOrNull(w, "connected_since", port.open, port.since);
  NumberOrNull(w, "connected_seconds", port.open, port.age);
}

void Radio(Writer& w, const StatusModel& m) {
  Open(w, "radio_ports", '[');
  for (const StatusRadioPort& port : m.radioPorts) {
    Open(w, "", '{');
    String(w, "name", port.name);
    if (port.kind != 'U') {
      KissPort(w, port);
      Close(w, '}');
      continue;
    }
    String(w, "kind", "udp");
    Bool(w, "open", port.open);
    Number(w, "udp_port", port.port);
    if (port.acceptFrom != 0) {
      Address(w, "accept_from", port.acceptFrom);
    } else {
      Null(w, "accept_from");
    }
    if (port.axudp) {
      String(w, "format", "axudp");
    } else {
      String(w, "format", "text");
    }
    Close(w, '}');
  }
  Close(w, ']');
  Open(w, "radio", '{');
  Bool(w, "configured", m.radioConfigured);
  TimeOrNull(w, "last_frame", m.radioHeardAny, m.radioLastFrame);
  Number(w, "silent_seconds", m.radioSilentFor);
  Bool(w, "warning", m.radioWarning);
  Close(w, '}');
}

void Counters(Writer& w, uint32_t txFrames, uint32_t txBytes, uint32_t rxFrames, uint32_t rxBytes,
              uint32_t age) {
  Number(w, "tx_frames", txFrames);
  Number(w, "tx_bytes", txBytes);
  Number(w, "rx_frames", rxFrames);
  Number(w, "rx_bytes", rxBytes);
  Number(w, "tx_bits_per_second", BitRate(txBytes, age));
  Number(w, "rx_bits_per_second", BitRate(rxBytes, age));
  Number(w, "up_seconds", age);
}

void Connections(Writer& w, const StatusModel& m) {
  Open(w, "udp_senders", '[');
  for (const StatusUdpSender& s : m.udpSenders) {
    Open(w, "", '{');
    Address(w, "address", s.address);
    Number(w, "port", s.port);
    Counters(w, s.txFrames, s.txBytes, s.rxFrames, s.rxBytes, s.age);
    Time(w, "since", s.since);
    Time(w, "last_heard", s.lastHeard);
    Close(w, '}');
  }
  Close(w, ']');
  Open(w, "connections", '[');
  for (const StatusLink& l : m.links) {
    Open(w, "", '{');
    if (l.kind == 'S') {
      String(w, "kind", "client");
    } else {
      String(w, "kind", "uplink");
    }
    String(w, "host", l.host);
    String(w, "port", l.port);
    String(w, "call", l.call);
    Bool(w, "verified", l.verified);
    Bool(w, "position_known", l.positionKnown);
    String(w, "software", l.software);
    String(w, "filter", l.filter);
    Counters(w, l.txFrames, l.txBytes, l.rxFrames, l.rxBytes, l.age);
    Number(w, "tx_dropped", l.txDrops);
    Number(w, "unverified_dropped", l.unverifiedDrops);
    Time(w, "since", l.since);
    Close(w, '}');
  }
  Close(w, ']');
}

void Uplink(Writer& w, const StatusUplink& u) {
  Open(w, "uplink", '{');
  Bool(w, "configured", u.configured);
  Bool(w, "wanted", u.wanted);
  Bool(w, "connecting", u.connecting);
  Bool(w, "connected", u.connected);
  Bool(w, "login_answered", u.answered);
  Bool(w, "verified", u.verified);
  Bool(w, "alarm", u.alarm);
  if (u.connected || u.connecting) {
    String(w, "host", u.host);
    String(w, "port", u.port);
    String(w, "address", u.address);
  } else {
    Null(w, "host");
    Null(w, "port");
    Null(w, "address");
  }
  TimeOrNull(w, "since", u.connected, u.since);
  NumberOrNull(w, "silent_seconds", u.connected, u.silentFor);
  Number(w, "lines_to", u.linesTo);
  Number(w, "lines_from", u.linesFrom);
  Number(w, "attempts", u.attempts);
  TextOrNull(w, "last_failure", u.lastFailure);
  Number(w, "backlog_dropped", u.backlogDropped);
  Close(w, '}');
}

void Heard(Writer& w, const StatusModel& m) {
  Open(w, "heard", '[');
  for (const StatusHeard& h : m.heard) {
    Open(w, "", '{');
    String(w, "call", h.call);
    Time(w, "first_heard", h.firstHeard);
    Time(w, "last_heard", h.lastHeard);
    Number(w, "frames", h.frames);
    const char type[2] = {h.dataType, 0};
    String(w, "data_type", type);
    TextOrNull(w, "via", h.via);
    String(w, "radio_port", h.radioPort);
    Position(w, h.positionKnown, h.latitude, h.longitude);
    if (h.distanceKnown) {
      Decimal(w, "distance_km", h.distanceKm, 1);
      Decimal(w, "bearing_degrees", h.bearing, 1);
    } else {
      Null(w, "distance_km");
      Null(w, "bearing_degrees");
    }
    Close(w, '}');
  }
  Close(w, ']');
}

// The points of the coverage picture around the server's position, newest first.
void Coverage(Writer& w, const StatusModel& m) {
  Open(w, "coverage", '{');
  if (m.coverage.centerKnown) {
    Open(w, "center", '{');
    Decimal(w, "latitude", m.serverLatitude, 5);
    Decimal(w, "longitude", m.serverLongitude, 5);
    Close(w, '}');
  } else {
    Null(w, "center");
  }
  Number(w, "limit", kCoveragePointLimit);
  Open(w, "points", '[');
  for (const StatusCoveragePoint& p : m.coverage.points) {
    Open(w, "", '{');
    String(w, "call", p.call);
    Decimal(w, "bearing_degrees", p.bearing, 1);
    Decimal(w, "distance_km", p.distanceKm, 1);
    Number(w, "age_seconds", p.age);
    Bool(w, "direct", p.direct);
    Close(w, '}');
  }
  Close(w, ']');
  Number(w, "omitted", m.coverage.omitted);
  Close(w, '}');
}

template <std::size_t N>
void Series(Writer& w, std::string_view key, uint32_t step, const StatusPoint (&points)[N]) {
  Open(w, key, '{');
  Number(w, "step_seconds", step);
  Open(w, "points", '[');
  for (const StatusPoint& point : points) {
    Open(w, "", '{');
    Time(w, "start", point.start);
    for (const TrafficName& name : kTrafficNames) {
      Number(w, name.key, point.counts[static_cast<std::size_t>(name.counter)]);
    }
    Close(w, '}');
  }
  Close(w, ']');
  Close(w, '}');
}

void TrafficSection(Writer& w, const StatusModel& m) {
  Open(w, "traffic", '{');
  Open(w, "totals", '{');
  for (const TrafficName& name : kTrafficNames) {
    Number(w, name.key, m.totals[static_cast<std::size_t>(name.counter)]);
  }
  Close(w, '}');
  Series(w, "minutes", kMinuteSeconds, m.minutes);
  Series(w, "hours", kHourSeconds, m.hours);
  Close(w, '}');
}

}  // namespace

void WriteStatusJson(const StatusModel& model, Answer& answer) {
  Writer w{answer};
  Open(w, "", '{');
  Number(w, "schema", kStatusJsonSchema);
  Server(w, model);
  Radio(w, model);
  Connections(w, model);
  Uplink(w, model.uplink);
  Heard(w, model);
  Coverage(w, model);
  TrafficSection(w, model);
  Close(w, '}');
  Put(answer, "\n");
}
