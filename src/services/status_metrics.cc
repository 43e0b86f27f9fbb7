#include "services/status_metrics.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/escape.h"
#include "support/text.h"

namespace {

// The format allows one HELP and one TYPE line per name, so call this once per family and before
// its samples. The help text is copied unescaped and must hold no line feed or backslash.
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

// A family is a counter when its name says so.
bool IsCounter(std::string_view name) { return name.ends_with("_total"); }

// The caller writes the braces and passes first as true for the label right behind the opening
// one; a wrong flag gives a missing or stray comma. The name is copied as it is, while the value
// goes through PutLabelValue because it may be text sent by a peer.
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

// Which families of a table are written: those of the values some record has (known or
// not), or every one, even with no record to sample.
enum class Shown : uint8_t { kWhereHeld, kAlways };

// The families of a field table, each with one sample per record that knows its value; labels
// writes the label set of the record at an index, braces included, or nothing.
template <typename Record, std::size_t N, typename Labels>
void Families(Answer& answer, const StatusField<Record> (&fields)[N],
              std::span<const Record> records, Shown shown, Labels labels) {
  for (const StatusField<Record>& field : fields) {
    if (field.metric == nullptr) continue;
    bool held = shown == Shown::kAlways;
    for (const Record& record : records) held |= field.read(record).is != FieldValue::Is::kAbsent;
    if (!held) continue;
    Family(answer, field.metric, IsCounter(field.metric) ? "counter" : "gauge", field.help);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const FieldValue value = field.read(records[i]);
      if (value.is != FieldValue::Is::kKnown) continue;
      Put(answer, "tarvane_");
      Put(answer, field.metric);
      labels(answer, i);
      Put(answer, " ");
      PutNumber(answer, value.number);
      Put(answer, "\n");
    }
  }
}

// The families of a record that is there once, without labels.
template <typename Record, std::size_t N>
void Families(Answer& answer, const StatusField<Record> (&fields)[N], const Record& record) {
  Families(answer, fields, std::span<const Record>(&record, 1), Shown::kAlways,
           [](Answer&, std::size_t) {});
}

void TrafficFamilies(const StatusModel& model, Answer& answer) {
  // Families in table order; the refusals share one family with a reason label.
  std::string_view previous;
  // Rows with the same metric must stand next to each other in kTrafficNames, since a header is
  // written when the metric differs from the row before. Rows a, b with reason x, b with reason y
  // give headers at a and at the first b, and the third row adds just a sample.
  for (const TrafficName& name : kTrafficNames) {
    const std::string_view metric = name.metric;
    // Lives for one round of the loop. That is why previous is set from metric, which points into
    // the table, and not from this string, to which a view would dangle.
    const std::string family = std::string(metric) + "_total";
    const uint64_t value = model.totals[static_cast<std::size_t>(name.counter)];
    if (metric != previous) {
      // The help text of the first row in a group speaks for the whole family.
      Family(answer, family, "counter", name.help);
      previous = metric;
    }
    Put(answer, "tarvane_");
    Put(answer, family);
    // A row without a reason gets no braces and is the single sample of its family.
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

// The gate's decisions: one family, one sample per result, while transmitting is on.
void TransmitFamilies(const StatusTransmit& transmit, Answer& answer) {
  Families(answer, kTransmitFields, transmit);
  if (!transmit.enabled) return;
  Family(answer, "tx_decisions_total", "counter", kTxDecisionsHelp);
  for (const GateResultName& name : kGateResultNames) {
    Put(answer, "tarvane_tx_decisions_total{result=\"");
    Put(answer, name.metric);
    Put(answer, "\"} ");
    PutNumber(answer, transmit.counts.results[static_cast<std::size_t>(name.result)]);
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
  Families(answer, kServerFields, model);
  Families(answer, kLimitFields, model);
  Families(answer, kUplinkFields, model.uplink);
  Families(answer, kRadioFields, model);
  // The radio ports (a bounded set: the UDP socket and at most kRadioInputCount KISS inputs),
  // with the families of the kinds there are.
  const std::vector<StatusRadioPort>& ports = model.radioPorts;
  Families(answer, kRadioPortFields, std::span<const StatusRadioPort>(ports), Shown::kWhereHeld,
           [&ports](Answer& out, std::size_t i) {
             Put(out, "{");
             Label(out, "input", ports[i].name, true);
             if (TextLength(ports[i].address) > 0) Label(out, "address", ports[i].address, false);
             Put(out, "}");
           });

  TrafficFamilies(model, answer);
  TransmitFamilies(model.transmit, answer);

  // The families of links are there before the first client. A link's samples are labelled
  // kind, call and slot; the peer's address is no label: the page and /status.json show it.
  const std::vector<StatusLink>& links = model.links;
  const std::vector<uint32_t> slots = LinkSlots(links);
  Families(answer, kLinkFields, std::span<const StatusLink>(links), Shown::kAlways,
           [&links, &slots](Answer& out, std::size_t i) {
             Put(out, "{");
             Label(out, "kind", links[i].kind == 'S' ? "client" : "uplink", true);
             Label(out, "call", CallLabel(links[i]), false);
             Put(out, ",slot=\"");
             PutNumber(out, slots[i]);
             Put(out, "\"}");
           });
}
