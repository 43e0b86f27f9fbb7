/*
 * Builds the status model, a snapshot of the server's state with ages worked out, clocks converted
 * and health states chosen. GatherStatus empties the model, fills the server-wide fields and then
 * runs one gatherer per section. Their order matters, because some read what earlier ones left in
 * the model: radio health needs the radio ports, and coverage needs the heard list, the model's
 * time and whether the server position is known. Times in the state are mostly on the interval
 * clock and pass through WallTimeOf to be shown, while ages are taken on the interval clock
 * itself.
 */
#include "server/status_gather.h"

#include <string_view>

#include "frames/filter.h"
#include "frames/station_table.h"
#include "server/radio_input_table.h"
#include "server/server_state.h"
#include "support/distance.h"
#include "support/text.h"

namespace {

// Seconds from start to now on the interval clock; a start at or after now counts as 1 so that
// rates stay defined.
uint32_t AgeSince(uint32_t start) { return start < server.now ? server.now - start : 1; }

// Seconds from t to now, 0 when t is not before now.
uint32_t SecondsSince(uint32_t t) { return t < server.now ? server.now - t : 0; }

void GatherRadioPorts(StatusModel& model) {
  model.radioConfigured = server.udp.port != 0 || server.radioInputCount > 0;
  if (server.udp.port != 0) {
    StatusRadioPort port{};
    TextAssign(port.name, "udp");
    port.kind = 'U';
    // A configured UDP port is listed even while its socket is -1, so the status can show it as
    // not open.
    port.open = server.udp.socket >= 0;
    port.port = server.udp.port;
    port.acceptFrom = server.udp.acceptIp;
    port.axudp = server.udp.raw;  // -R
    port.kernelDrops = server.udp.kernelDrops;
    model.radioPorts.push_back(port);
  }
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    const RadioInput& input = server.radioInputs[i];
    StatusRadioPort port{};
    RadioPortName(static_cast<uint8_t>(i + 1), port.name);
    port.kind = input.kind;
    // An input has a link record while its connect is still under way, so having a link is not
    // enough to count as open.
    port.open = input.link != nullptr && !input.link->connecting;
    RadioInputName(input, port.address);
    port.baud = input.baud;
    port.state = RadioInputStateText(input);
    const RadioConnectionCounts connection = LatestConnectionCounts(input);
    port.connection = connection.counts;
    port.input = input.counts;
    // A closed input keeps the age and start that StatusRadioPort{} gave it, though its latest
    // connection's counts are still shown.
    if (port.open) {
      port.age = AgeSince(connection.since);
      port.since = WallTimeOf(connection.since);
    }
    model.radioPorts.push_back(port);
  }
}

// Runs after GatherRadioPorts, whose radioConfigured and radioPorts it reads.
void GatherRadioHealth(StatusModel& model) {
  model.radioHeardAny = server.lastRadioFrame != 0;
  model.radioLastFrame = model.radioHeardAny ? WallTimeOf(server.lastRadioFrame) : 0;
  // Before the first frame the silence is counted from the server's start, so an input that never
  // delivers anything still reaches the warning.
  model.radioSilentFor =
      SecondsSince(model.radioHeardAny ? server.lastRadioFrame : server.startTime);
  model.radioWarning = model.radioConfigured && model.radioSilentFor >= kRadioSilenceWarning;
  // A KISS input that is not connected hears nothing: it comes before the silence it causes.
  bool inputDown = false;
  // One unconnected KISS input is enough, even if others are receiving. The UDP port, kind 'U', is
  // left out of this test.
  for (const StatusRadioPort& port : model.radioPorts) inputDown |= port.kind != 'U' && !port.open;
  // The first match wins. radioWarning keeps its own value, so it can be true while the health
  // says kInputDown.
  model.radioHealth = !model.radioConfigured ? RadioHealth::kNoInput
                      : inputDown            ? RadioHealth::kInputDown
                      : model.radioWarning   ? RadioHealth::kSilent
                                             : RadioHealth::kListening;
}

void GatherUdpSenders(StatusModel& model) {
  if (server.udp.socket < 0) return;
  // An entry never used has lastHeard 0 after a reset, so the age test below drops it too once the
  // interval clock has reached kUdpSourceExpiry.
  for (const UdpSource& source : server.udp.sources) {
    // Senders silent for kUdpSourceExpiry seconds or more are gone (unsigned time arithmetic).
    if (static_cast<uint32_t>(source.lastHeard + kUdpSourceExpiry) <= server.now) continue;
    StatusUdpSender sender{};
    sender.address = source.ip;
    sender.port = source.port;
    sender.counts = source.counts;
    sender.age = AgeSince(source.since);
    sender.since = WallTimeOf(source.since);
    sender.lastHeard = WallTimeOf(source.lastHeard);
    model.udpSenders.push_back(sender);
  }
}

void GatherLinks(StatusModel& model) {
  for (const Link* link = server.links; link != nullptr; link = link->next) {
    // Links on which nothing was ever sent are not shown, nor those of other panels (HTTP
    // connections, radio inputs).
    if (link->connectTime == 0 || RoleOf(link).panel != PagePanel::kLinks) continue;
    StatusLink shown{};
    shown.kind = RoleOf(link).letter;
    TextAssign(shown.host, link->host);
    TextAssign(shown.port, link->port);
    TextAssign(shown.call, link->call);
    TextAssign(shown.software, link->software);
    if (RoleOf(link).uplink) {
      // The uplink's filter is shown as the settings' text; for other links the text is made from
      // the link's own filter record.
      TextAssign(shown.filter, server.settings.uplinkFilter);
    } else {
      FilterToText(link->filter, shown.filter);
    }
    shown.verified = link->verified;
    shown.positionKnown = PositionIsSet(link->position);
    shown.counts = link->counts;
    shown.age = AgeSince(link->connectTime);
    shown.since = WallTimeOf(link->connectTime);
    model.links.push_back(shown);
  }
}

// The one state the uplink panel leads with; alarm holds exactly for kDown, kConnecting and
// kSilent.
UplinkHealth UplinkHealthOf(const StatusUplink& shown, LoginAnswer answer) {
  // The first match wins, so the order ranks the states. Silence is tested before the login
  // answer: a verified uplink that has gone quiet is kSilent, not kUp. A silence of exactly
  // kUplinkSilenceAlarm seconds does not count yet, as in the alarm of GatherUplink.
  if (!shown.configured) return UplinkHealth::kNoGateway;
  if (!shown.wanted) {
    // Wanted ends when an uplink record exists; an attempt made means one existed and ended.
    return shown.counts.attempts == 0 ? UplinkHealth::kNotWantedYet : UplinkHealth::kClosedIdle;
  }
  if (!shown.connected) return shown.connecting ? UplinkHealth::kConnecting : UplinkHealth::kDown;
  if (shown.silentFor > kUplinkSilenceAlarm) return UplinkHealth::kSilent;
  if (shown.verified) return UplinkHealth::kUp;
  if (answer == LoginAnswer::kUnverified) return UplinkHealth::kUnverified;
  return answer == LoginAnswer::kNoAnswer ? UplinkHealth::kNoAnswer : UplinkHealth::kAwaitingAnswer;
}

void GatherUplink(StatusModel& model) {
  StatusUplink& shown = model.uplink;
  const UplinkStatus& uplink = server.uplink;
  shown.configured = server.gateways[0].host[0] != 0;
  shown.counts = uplink.counts;
  TextAssign(shown.lastFailure, uplink.lastFailure);
  shown.backlogDropped = server.backlog.dropped;
  shown.connecting =
      uplink.phase == UplinkPhase::kResolving || uplink.phase == UplinkPhase::kConnecting;
  shown.connected = uplink.phase == UplinkPhase::kLoggedIn;
  // Any phase other than kNone counts as wanted, so an uplink that is resolving, connecting or
  // logged in is not reported as idle.
  shown.wanted = shown.configured && (server.settings.keepUplink || server.uplinkWanted ||
                                      uplink.phase != UplinkPhase::kNone);
  const Link* link = nullptr;
  for (const Link* at = server.links; at != nullptr; at = at->next) {
    if (RoleOf(at).uplink && at->socket >= 0) link = at;
  }
  // The index is -1 after a reset, so it is tested for its sign before the cast and for its range
  // before it is used.
  if (uplink.gateway >= 0 && static_cast<std::size_t>(uplink.gateway) < kGatewayCount) {
    const Gateway& gateway = server.gateways[uplink.gateway];
    TextAssign(shown.host, gateway.host);
    TextAssign(shown.port, gateway.port);
  }
  TextAssign(shown.address, uplink.address);
  if (shown.connected && link != nullptr) {
    shown.answered =
        uplink.answer == LoginAnswer::kVerified || uplink.answer == LoginAnswer::kUnverified;
    shown.verified = uplink.answer == LoginAnswer::kVerified;
    // This value is already on the wall clock and must not go through WallTimeOf.
    shown.since = uplink.connectedSinceWall;
    shown.receivedAny = link->lastRead != 0;
    // Until something is read, the silence runs from the login: connected at 1000 with nothing
    // read, it is 30 at 1030.
    shown.silentFor = SecondsSince(link->lastRead != 0 ? link->lastRead : uplink.connectedSince);
    shown.link = link->counts;
  } else {
    // Logged in by phase but without a record holding an open socket, the uplink is shown as not
    // connected. The alarm and the health below read this corrected value, so they must stay after
    // it.
    shown.connected = false;
  }
  shown.alarm = shown.wanted && (!shown.connected || shown.silentFor > kUplinkSilenceAlarm);
  shown.health = UplinkHealthOf(shown, uplink.answer);
}

// Whether the station counts as local for the transmit port, as the gate's heard rule reads it.
void NoteTransmitLocal(StatusHeard& heard) {
  // When the port is off or has no entry for the call, the function returns early and the txKnown
  // group keeps its initial values.
  const TxPort& tx = server.tx;
  if (!tx.enabled) return;
  const TxHeard* entry =
      FindTxHeard(tx.state, std::span<const char>(heard.call, TextLength(heard.call)));
  if (entry == nullptr) return;
  heard.txKnown = true;
  heard.txHops = entry->hops;
  heard.txAge = server.now > entry->lastHeard ? server.now - entry->lastHeard : 0;
  const bool sinceOnAprsIs = entry->seenTcp && entry->lastTcp > entry->lastHeard;
  // The age limit is exclusive and the hop limit inclusive: with heardSeconds 1800, an age of 1799
  // is local and 1800 is not, while hops equal to maxHops still pass.
  heard.txLocal = heard.txAge < tx.settings.heardSeconds && entry->hops <= tx.settings.maxHops &&
                  !sinceOnAprsIs;
}

void GatherHeard(StatusModel& model) {
  const StationTable& table = server.stations;
  for (const Station* station = StationAt(table, table.heardNewest); station != nullptr;
       station = StationAt(table, station->older)) {
    // The subtraction is unsigned, so it relies on lastHeard not being later than now.
    if (server.now - station->lastHeard >= kHeardLifetime) break;  // older ones follow
    StatusHeard heard{};
    TextAssign(heard.call, station->call);
    heard.firstHeard = WallTimeOf(station->firstHeard);
    heard.lastHeard = WallTimeOf(station->lastHeard);
    heard.frames = station->heardFrames;
    heard.dataType = station->dataType;
    TextAssign(heard.via, station->digipeater);
    RadioPortName(station->port, heard.radioPort);
    heard.positionKnown = PositionIsSet(station->position);
    if (heard.positionKnown) {
      heard.latitude = RadiansToDegrees(station->position.latitude);
      // The stored longitude has the opposite sign to the model's: 0.5 radians stored becomes
      // about -28.65 degrees.
      heard.longitude = -RadiansToDegrees(station->position.longitude);
    }
    heard.distanceKnown = heard.positionKnown && PositionIsSet(server.serverPosition);
    if (heard.distanceKnown) {
      heard.distanceKm = PositionDistance(server.serverPosition, station->position);
      heard.bearing = PositionBearing(server.serverPosition, station->position);
    }
    NoteTransmitLocal(heard);
    model.heard.push_back(heard);
  }
}

// The heard stations with a distance, newest first, up to the limit; the rest are counted.
void GatherCoverage(StatusModel& model) {
  StatusCoverage& coverage = model.coverage;
  coverage.centerKnown = model.serverPositionKnown;
  for (const StatusHeard& heard : model.heard) {
    if (!heard.positionKnown) {
      ++coverage.withoutPosition;
      continue;
    }
    // A station with a position is counted nowhere when the server's own position is unknown;
    // omitted counts only those beyond the point limit.
    if (!heard.distanceKnown) continue;
    if (coverage.points.size() >= kCoveragePointLimit) {
      ++coverage.omitted;
      continue;
    }
    StatusCoveragePoint point{};
    TextAssign(point.call, heard.call);
    point.bearing = heard.bearing;
    point.distanceKm = heard.distanceKm;
    // Both times came from the interval clock through WallTimeOf: the difference is its age.
    point.age = model.time - heard.lastHeard;
    point.direct = TextLength(heard.via) == 0;
    coverage.points.push_back(point);
  }
}

void GatherSeries(StatusModel& model) {
  ReadMinutes(server.traffic, server.now, model.minutes);
  ReadHours(server.traffic, server.now, model.hours);
  // The starts are converted in place, so this must happen once per read: a wall time passed in
  // again would normally lie above now and come out as wallNow.
  for (StatusPoint& point : model.minutes) point.start = WallTimeOf(point.start);
  for (StatusPoint& point : model.hours) point.start = WallTimeOf(point.start);
  for (std::size_t c = 0; c < kTrafficCount; ++c) model.totals[c] = server.traffic.totals[c];
}

void GatherTransmit(StatusModel& model) {
  const TxPort& tx = server.tx;
  StatusTransmit& t = model.transmit;
  t.enabled = tx.enabled;
  if (!tx.enabled) return;
  t.dryRun = tx.dryRun;
  RadioPortName(static_cast<uint8_t>(tx.radioInput + 1), t.port);
  TextAssign(t.path, tx.settings.path);
  t.heardSeconds = tx.settings.heardSeconds;
  t.maxHops = tx.settings.maxHops;
  t.rateOne = tx.settings.rateOne;
  t.rateFive = tx.settings.rateFive;
  TxSentCounts(tx.state, server.now, t.sentLastMinute, t.sentLastFive);
  // A negative radioInput means the UDP port; it must be caught before it is used as an index.
  t.portDropped =
      tx.radioInput < 0 ? tx.udpDrops : server.radioInputs[tx.radioInput].counts.txDrops;
  t.rfBeaconInterval = tx.rfBeaconInterval;
  t.counts = tx.counts;
  model.txRecords.resize(tx.recordCount);
  for (uint32_t n = 0; n < tx.recordCount; ++n) {
    // Walks the ring backwards from the newest record, just before recordNext. With 8 slots and
    // recordNext 2, n = 0, 1, 2 gives slots 1, 0, 7. Adding the size first keeps the unsigned sum
    // from going below zero while recordCount is at most kTxRecordCount.
    const TxRecord& from = tx.records[(tx.recordNext + kTxRecordCount - 1 - n) % kTxRecordCount];
    StatusTxRecord& to = model.txRecords[n];
    to.time = WallTimeOf(from.time);
    const bool sent = from.result == GateResult::kSent;
    // The dry run is tested before queued, so a passed frame reads "would send" whether or not it
    // was queued.
    to.decision = !sent         ? "refused"
                  : tx.dryRun   ? "would send"
                  : from.queued ? "sent"
                                : "dropped by the port";
    // A null reason goes with each frame the gate passed, including one the port then dropped.
    to.reason = sent ? nullptr : NameOf(from.result).tag;
    to.kind = from.kind == GateKind::kCourtesyPosition ? "courtesy position" : "message";
    TextAssign(to.line, from.line);
    TextAssign(to.frame, from.frame);
  }
}

}  // namespace

// Counts back from the present wall time: with now 500 and wallNow 10000, t = 440 gives 9940. Zero
// gets no special treatment, so a caller whose field uses 0 for "never" must test it first, as
// GatherRadioHealth does.
uint32_t WallTimeOf(uint32_t t) {
  // Later than now cannot happen on the interval clock; show it as now.
  return t < server.now ? server.wallNow - (server.now - t) : server.wallNow;
}

void GatherStatus(StatusModel& model) {
  // The gatherers append to lists and set some fields only under a condition, so a reused model
  // would otherwise keep old entries.
  model = StatusModel{};
  TextAssign(model.call, server.settings.serverCall);
  TextAssign(model.version, kVersionText);
  model.time = server.wallNow;
  model.started = WallTimeOf(server.startTime);
  model.uptime = SecondsSince(server.startTime);
  model.maxConnects = server.settings.maxConnects;
  model.linkCount = server.linkCount;
  model.dupeWindow = server.dupes.window;
  model.dupeEvictions = server.dupes.evictions;
  model.stationEvictions = server.stations.evictions;
  // Widened before the multiplication so that the product is formed in 64 bits.
  model.outputMemory = uint64_t{OutputPoolCounts().used} * kOutputChunkSize;
  // The budget is in MiB: the default 32 becomes 33554432 bytes.
  model.outputBound = uint64_t{server.settings.outputBudget} << 20;
  model.counts = server.counts;
  model.serverPositionKnown = PositionIsSet(server.serverPosition);
  if (model.serverPositionKnown) {
    model.serverLatitude = RadiansToDegrees(server.serverPosition.latitude);
    model.serverLongitude = -RadiansToDegrees(server.serverPosition.longitude);
  }
  GatherRadioPorts(model);
  GatherRadioHealth(model);
  GatherUdpSenders(model);
  GatherLinks(model);
  GatherUplink(model);
  GatherTransmit(model);
  GatherHeard(model);
  GatherCoverage(model);
  GatherSeries(model);
}
