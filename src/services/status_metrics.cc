#include "services/status_metrics.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/escape.h"
#include "support/text.h"

namespace {

void Family(Answer& answer, std::string_view name, std::string_view type, std::string_view help) {
  Put(answer, "# HELP tarvane_");
  Put(answer, name);
  Put(answer, " ");
  Put(answer, help);
  Put(answer, "\n# TYPE tarvane_");
  Put(answer, name);
  Put(answer, " ");
  Put(answer, type);
  Put(answer, "\n");
}

// One sample without labels.
void Sample(Answer& answer, std::string_view name, uint64_t value) {
  Put(answer, "tarvane_");
  Put(answer, name);
  Put(answer, " ");
  PutNumber(answer, value);
  Put(answer, "\n");
}

void Gauge(Answer& answer, std::string_view name, std::string_view help, uint64_t value) {
  Family(answer, name, "gauge", help);
  Sample(answer, name, value);
}

void Label(Answer& answer, std::string_view name, std::span<const char> value, bool first) {
  if (!first) Put(answer, ",");
  Put(answer, name);
  Put(answer, "=\"");
  PutLabelValue(answer, value);
  Put(answer, "\"");
}

// The call label of a link that has no call: a client before its login line, and the uplink.
constexpr char kNoCall[] = "-";

std::span<const char> CallLabel(const StatusLink& link) {
  if (TextLength(link.call) == 0) return kNoCall;
  return link.call;
}

// What tells the series of links apart besides their slot: kind and call label.
std::pair<char, std::string_view> SeriesGroup(const StatusLink& link) {
  const std::span<const char> call = CallLabel(link);
  return {link.kind, std::string_view(call.data(), TextLength(call))};
}

// The slot of each link: 1 for the oldest link of its kind and call label, 2 for the next, and
// so on. A reconnect therefore continues the series of the link it replaces, rather than
// starting new ones for ever as a label of the peer's port would, and two links that share a
// call keep series apart. The links come newest first: a higher index connected earlier.
std::vector<uint32_t> LinkSlots(const std::vector<StatusLink>& links) {
  std::vector<std::size_t> order(links.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&links](std::size_t a, std::size_t b) {
    const auto groupA = SeriesGroup(links[a]);
    const auto groupB = SeriesGroup(links[b]);
    if (groupA != groupB) return groupA < groupB;
    return a > b;
  });
  std::vector<uint32_t> slots(links.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool follows = k > 0 && SeriesGroup(links[order[k]]) == SeriesGroup(links[order[k - 1]]);
    slots[order[k]] = follows ? slots[order[k - 1]] + 1 : 1;
  }
  return slots;
}

// One sample of a link, labelled kind, call and slot. The peer's address is no label: the page
// and /status.json show it.
void LinkSample(Answer& answer, std::string_view name, const StatusLink& link, uint32_t slot,
                uint64_t value) {
  Put(answer, "tarvane_");
  Put(answer, name);
  Put(answer, "{");
  if (link.kind == 'S') {
    Label(answer, "kind", "client", true);
  } else {
    Label(answer, "kind", "uplink", true);
  }
  Label(answer, "call", CallLabel(link), false);
  Put(answer, ",slot=\"");
  PutNumber(answer, slot);
  Put(answer, "\"} ");
  PutNumber(answer, value);
  Put(answer, "\n");
}

// A family whose samples are one per record: a link, or a radio input.
template <typename Record>
struct Counter {
  const char* name;
  const char* type;
  const char* help;
  uint64_t (*value)(const Record&);
};
constexpr Counter<StatusLink> kLinkCounters[] = {
    {"link_tx_lines_total", "counter", "Lines queued for sending on the connection.",
     [](const StatusLink& l) { return uint64_t{l.txFrames}; }},
    {"link_tx_bytes_total", "counter", "Bytes of the lines queued on the connection.",
     [](const StatusLink& l) { return uint64_t{l.txBytes}; }},
    {"link_rx_lines_total", "counter", "Lines received on the connection.",
     [](const StatusLink& l) { return uint64_t{l.rxFrames}; }},
    {"link_rx_bytes_total", "counter", "Bytes of the lines received on the connection.",
     [](const StatusLink& l) { return uint64_t{l.rxBytes}; }},
    {"link_tx_dropped_total", "counter",
     "Lines refused because the connection's output queue was full.",
     [](const StatusLink& l) { return uint64_t{l.txDrops}; }},
    {"link_unverified_dropped_total", "counter",
     "Lines of the client dropped because it is not verified.",
     [](const StatusLink& l) { return uint64_t{l.unverifiedDrops}; }},
    {"link_up_seconds", "gauge", "Seconds since the connection's first send.",
     [](const StatusLink& l) { return uint64_t{l.age}; }},
    {"link_verified", "gauge", "1 when the connection's login is verified.",
     [](const StatusLink& l) { return uint64_t{l.verified ? 1u : 0u}; }},
};

// The KISS inputs, labelled by their name and address (a bounded set: at most kRadioInputCount).
constexpr Counter<StatusRadioPort> kRadioCounters[] = {
    {"radio_input_connected", "gauge", "1 while the KISS input is connected.",
     [](const StatusRadioPort& p) { return uint64_t{p.open ? 1u : 0u}; }},
    {"radio_input_frames_total", "counter", "KISS data frames of the input's present connection.",
     [](const StatusRadioPort& p) { return uint64_t{p.frames}; }},
    {"radio_input_bytes_total", "counter", "Bytes received on the input's present connection.",
     [](const StatusRadioPort& p) { return uint64_t{p.bytes}; }},
    {"radio_input_errors_total", "counter",
     "Frames of the present connection dropped: too long, bad escapes, not AX.25.",
     [](const StatusRadioPort& p) { return uint64_t{p.errors}; }},
    {"radio_input_connections_total", "counter", "Connections the input made since start.",
     [](const StatusRadioPort& p) { return uint64_t{p.connects}; }},
};

void RadioFamilies(const StatusModel& model, Answer& answer) {
  bool any = false;
  for (const StatusRadioPort& port : model.radioPorts) any |= port.kind != 'U';
  if (!any) return;
  for (const Counter<StatusRadioPort>& counter : kRadioCounters) {
    Family(answer, counter.name, counter.type, counter.help);
    for (const StatusRadioPort& port : model.radioPorts) {
      if (port.kind == 'U') continue;
      Put(answer, "tarvane_");
      Put(answer, counter.name);
      Put(answer, "{");
      Label(answer, "input", port.name, true);
      Label(answer, "address", port.address, false);
      Put(answer, "} ");
      PutNumber(answer, counter.value(port));
      Put(answer, "\n");
    }
  }
}

void TrafficFamilies(const StatusModel& model, Answer& answer) {
  // Families in table order; the refusals share one family with a reason label.
  std::string_view previous;
  for (const TrafficName& name : kTrafficNames) {
    const std::string_view metric = name.metric;
    const std::string family = std::string(metric) + "_total";
    const uint64_t value = model.totals[static_cast<std::size_t>(name.counter)];
    if (metric != previous) {
      Family(answer, family, "counter", name.help);
      previous = metric;
    }
    Put(answer, "tarvane_");
    Put(answer, family);
    if (name.reason != nullptr) {
      Put(answer, "{reason=\"");
      Put(answer, name.reason);
      Put(answer, "\"}");
    }
    Put(answer, " ");
    PutNumber(answer, value);
    Put(answer, "\n");
  }
}

}  // namespace

void WriteMetrics(const StatusModel& model, Answer& answer) {
  Family(answer, "info", "gauge", "The server's version and call; always 1.");
  Put(answer, "tarvane_info{");
  Label(answer, "version", model.version, true);
  Label(answer, "call", model.call, false);
  Put(answer, "} 1\n");
  Gauge(answer, "start_time_seconds", "Start of the server, seconds since the epoch.",
        model.started);
  Gauge(answer, "uptime_seconds", "Seconds since the server started.", model.uptime);
  Gauge(answer, "max_connections", "The connection limit (-m).", model.maxConnects);
  Gauge(answer, "connections", "Connections of every kind, this request's included.",
        model.linkCount);
  Gauge(answer, "udp_senders", "UDP senders heard within the last 10 minutes.",
        model.udpSenders.size());
  Gauge(answer, "stations_heard", "Stations in the heard table.", model.heard.size());
  // Both tables are fixed in size: a counter that grows says the traffic outgrew them.
  Family(answer, "duplicate_filter_evictions_total", "counter",
         "Frames forgotten by the full duplicate filter inside their window.");
  Sample(answer, "duplicate_filter_evictions_total", model.dupeEvictions);
  Family(answer, "station_table_evictions_total", "counter",
         "Stations dropped from the full station table to make room for a new call.");
  Sample(answer, "station_table_evictions_total", model.stationEvictions);
  Gauge(answer, "output_memory_bytes", "Memory the output queues of all connections hold.",
        model.outputMemory);
  Gauge(answer, "output_memory_bound_bytes", "The most the output queues may hold together (-o).",
        model.outputBound);
  Family(answer, "output_memory_dropped_total", "counter",
         "Queued lines dropped or refused because the output queues reached the bound (-o).");
  Sample(answer, "output_memory_dropped_total", model.memoryDrops);

  const StatusUplink& uplink = model.uplink;
  Gauge(answer, "uplink_wanted", "1 when an uplink should be up.", uplink.wanted ? 1 : 0);
  Gauge(answer, "uplink_connected", "1 while an uplink has sent its login.",
        uplink.connected ? 1 : 0);
  Gauge(answer, "uplink_verified", "1 when the gateway accepted the login as verified.",
        uplink.verified ? 1 : 0);
  Gauge(answer, "uplink_alarm", "1 when the uplink is wanted but down or silent for over 60 s.",
        uplink.alarm ? 1 : 0);
  Gauge(answer, "uplink_silent_seconds", "Seconds since the last line from the uplink.",
        uplink.connected ? uplink.silentFor : 0);
  Family(answer, "uplink_attempts_total", "counter", "Connection attempts to upstream gateways.");
  Sample(answer, "uplink_attempts_total", uplink.attempts);
  Family(answer, "uplink_backlog_dropped_total", "counter",
         "Lines dropped from the backlog held while no uplink was up.");
  Sample(answer, "uplink_backlog_dropped_total", uplink.backlogDropped);
  Gauge(answer, "radio_silent_seconds", "Seconds since the last radio frame (or since start).",
        model.radioSilentFor);
  Gauge(answer, "radio_warning", "1 when no radio frame came for 30 minutes.",
        model.radioWarning ? 1 : 0);
  RadioFamilies(model, answer);

  TrafficFamilies(model, answer);

  const std::vector<uint32_t> slots = LinkSlots(model.links);
  for (const Counter<StatusLink>& counter : kLinkCounters) {
    Family(answer, counter.name, counter.type, counter.help);
    for (std::size_t i = 0; i < model.links.size(); ++i) {
      LinkSample(answer, counter.name, model.links[i], slots[i], counter.value(model.links[i]));
    }
  }
}
