/*
 * Renders a gathered StatusModel as one JSON object into an Answer. WriteStatusJson makes a single
 * Writer and hands it through the section functions in turn, so the order of calls is the order of
 * members in the document. A section opens an object or array, fills it from a field table through
 * Members or by hand, and closes it. The sections share the Writer's one flag, which decides on
 * commas, so each Open needs its Close with the matching bracket.
 */
#include "services/status_json.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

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
  // One flag is enough for any nesting depth: a container that has just been closed is itself a
  // member of its parent, so the parent is then known not to be empty.
  bool first = true;  // no member written yet in the innermost object or array
};

void Separate(Writer& w) {
  if (!w.first) Put(w.answer, ",");
  w.first = false;
}

// The key goes out unescaped, so it must hold no quote, backslash or control character; the keys
// here are literals and table entries.
void Key(Writer& w, std::string_view key) {
  Separate(w);
  Put(w.answer, "\"");
  Put(w.answer, key);
  Put(w.answer, "\":");
}

// An empty key opens a value without a name: an array element or the document's root.
void Open(Writer& w, std::string_view key, char bracket) {
  if (key.empty()) {
    Separate(w);
  } else {
    Key(w, key);
  }
  const char open[1] = {bracket};
  Put(w.answer, std::string_view(open, 1));
  // Must come after Separate, which clears the flag; otherwise the first member inside would get a
  // leading comma.
  w.first = true;
}

void Close(Writer& w, char bracket) {
  const char close[1] = {bracket};
  Put(w.answer, std::string_view(close, 1));
  // Needed when nothing was written inside: after "points":[] the flag is still true, and
  // "omitted" would follow without its comma.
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

// Fixed char arrays are passed whole, so finding the end of the text within the span is left to
// PutJsonString.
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

// A position as {"latitude": degrees, "longitude": degrees}.
void Position(Writer& w, bool known, double latitude, double longitude) {
  if (!known) {
    Null(w, "position");
    return;
  }
  Open(w, "position", '{');
  // Five decimals of a degree of latitude are steps of about 1.1 m.
  Decimal(w, "latitude", latitude, 5);
  Decimal(w, "longitude", longitude, 5);
  Close(w, '}');
}

void Address(Writer& w, std::string_view key, uint32_t address) {
  char text[kNumberSize];
  IpToText(address, 0, text);
  String(w, key, text);
}

// The members of a record that its field table holds, in table order.
template <typename Record, std::size_t N>
void Members(Writer& w, const StatusField<Record> (&fields)[N], const Record& record) {
  for (const StatusField<Record>& field : fields) {
    // Rows for /metrics only have no key; they must be skipped before the pointer is turned into a
    // string_view, which may not be built from null.
    if (field.key == nullptr) continue;
    const FieldValue value = field.read(record);
    // An absent value leaves no member, an unknown one leaves null. For "baud", the UDP socket
    // writes nothing, a KISS input over TCP null, and one on a serial line its number.
    if (value.is == FieldValue::Is::kAbsent) continue;
    if (value.is == FieldValue::Is::kUnknown) {
      Null(w, field.key);
      continue;
    }
    switch (field.form) {
      case FieldForm::kCount:
        Number(w, field.key, value.number);
        break;
      case FieldForm::kFlag:
        Bool(w, field.key, value.number != 0);
        break;
      case FieldForm::kTime:
        // Known widened the record's 32-bit time to 64 bits, so the cast back loses nothing.
        Time(w, field.key, static_cast<uint32_t>(value.number));
        break;
      case FieldForm::kAddress:
        Address(w, field.key, static_cast<uint32_t>(value.number));
        break;
      case FieldForm::kText:
        String(w, field.key, value.text);
        break;
    }
  }
}

// An array of objects, one per record.
template <typename Record, std::size_t N>
void Objects(Writer& w, std::string_view key, const StatusField<Record> (&fields)[N],
             const std::vector<Record>& records) {
  Open(w, key, '[');
  for (const Record& record : records) {
    Open(w, "", '{');
    Members(w, fields, record);
    Close(w, '}');
  }
  Close(w, ']');
}

void Server(Writer& w, const StatusModel& m) {
  Open(w, "server", '{');
  Members(w, kServerFields, m);
  Position(w, m.serverPositionKnown, m.serverLatitude, m.serverLongitude);
  Close(w, '}');
  Open(w, "limits", '{');
  Members(w, kLimitFields, m);
  Close(w, '}');
}

void Radio(Writer& w, const StatusModel& m) {
  Objects(w, "radio_ports", kRadioPortFields, m.radioPorts);
  Open(w, "radio", '{');
  Members(w, kRadioFields, m);
  Close(w, '}');
}

void Connections(Writer& w, const StatusModel& m) {
  Objects(w, "udp_senders", kUdpSenderFields, m.udpSenders);
  Objects(w, "connections", kLinkFields, m.links);
}

void Uplink(Writer& w, const StatusUplink& u) {
  Open(w, "uplink", '{');
  Members(w, kUplinkFields, u);
  Close(w, '}');
}

void Transmit(Writer& w, const StatusModel& m) {
  const StatusTransmit& t = m.transmit;
  Open(w, "transmit", '{');
  Members(w, kTransmitFields, t);
  Open(w, "decisions", '{');
  for (const GateResultName& name : kGateResultNames) {
    // Counts are indexed by the result's enum value, not by the row's place in kGateResultNames.
    Number(w, name.metric, t.counts.results[static_cast<std::size_t>(name.result)]);
  }
  Close(w, '}');
  // The records lie in the model rather than in StatusTransmit, which is why this function takes
  // the whole model.
  Objects(w, "recent", kTxRecordFields, m.txRecords);
  Close(w, '}');
}

void Heard(Writer& w, const StatusModel& m) {
  Open(w, "heard", '[');
  for (const StatusHeard& h : m.heard) {
    Open(w, "", '{');
    Members(w, kHeardFields, h);
    Position(w, h.positionKnown, h.latitude, h.longitude);
    // One flag covers both values. They can be null beside a known position, as they also need the
    // server's own.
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
  // With 320 positioned stations and the limit of 300, "points" has 300 entries and "omitted" says
  // 20.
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

// N comes from the array's type, so minutes and hours share this code; step is the length of one
// period in seconds.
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
  Transmit(w, model);
  Heard(w, model);
  Coverage(w, model);
  TrafficSection(w, model);
  Close(w, '}');
  // Put directly, since going through the Writer would add a comma after the root object.
  Put(answer, "\n");
}
