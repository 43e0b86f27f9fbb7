#include "server/transmit.h"

#include <cstring>

#include "core/log.h"
#include "core/sockets.h"
#include "frames/ax25_encode.h"
#include "frames/tx_gate.h"
#include "server/beacon.h"
#include "server/radio_input_table.h"
#include "server/radio_inputs.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

// An entry: "T:tx PORT WHAT: TEXT", the text a frame or a line of at most kLineSize bytes.
constexpr std::size_t kEntrySize = 64 + (kGateTextSize > kLineSize ? kGateTextSize : kLineSize);

RadioInput& PortInput() { return server.radioInputs[server.tx.radioInput]; }

void StartEntry(std::span<char> entry, const char* what) {
  char name[8];  // "kiss1" to "kiss8", or "udp" for an AXUDP destination
  RadioPortName(static_cast<uint8_t>(server.tx.radioInput + 1), name);
  TextAssign(entry, "T:tx ");
  TextAppend(entry, name);
  TextAppend(entry, " ");
  TextAppend(entry, CText(what));
  TextAppend(entry, ": ");
}

// The frame to the port's TNC. False when it could not be queued: the port is down or its queue
// full (counted there), or, which the settings' check at start-up rules out, it did not encode.
// An AXUDP destination takes the frame and its FCS in one datagram, sent at once; a datagram the
// socket refuses is counted, never kept.
bool QueueFrame(const GateDecision& decision) {
  TxPort& tx = server.tx;
  uint8_t frame[kAxudpMaxFrame];
  std::size_t count = 0;
  const std::span<const char> text(decision.text, decision.textLength);
  if (tx.radioInput < 0) {
    const bool sent = EncodeAxudp(text, frame, count) == EncodeResult::kOk &&
                      UdpSend(tx.udpSocket, std::span<const uint8_t>(frame, count)) == 0;
    if (!sent) tx.udpDrops += 1;
    return sent;
  }
  if (EncodeAx25(text, frame, count) != EncodeResult::kOk) return false;
  return QueueRadioFrame(PortInput(), std::span<const uint8_t>(frame, count));
}

void LogDecision(std::span<const char> line, const GateDecision& decision, bool queued) {
  char entry[kEntrySize];
  if (decision.result == GateResult::kSent) {
    const char* what = server.tx.dryRun ? "would send"
                       : queued         ? "sent"
                                        : "dropped, the port is down or its queue full";
    StartEntry(entry, what);
    TextAppend(entry, std::span<const char>(decision.text, decision.textLength + 1));
    LogEntry(kConnectionEvent, entry);
    return;
  }
  StartEntry(entry, "refused");
  TextAppend(entry, "(");
  TextAppend(entry, CText(NameOf(decision.result).tag));
  TextAppend(entry, ") ");
  TextAppend(entry, line);
  LogEntry(kTxRefusalEvent, entry);
}

// Keeps the decision in the ring, the line without its line end.
void RecordDecision(std::span<const char> line, const GateDecision& decision, bool queued) {
  TxPort& tx = server.tx;
  TxRecord& record = tx.records[tx.recordNext];
  tx.recordNext = (tx.recordNext + 1) % kTxRecordCount;
  if (tx.recordCount < kTxRecordCount) tx.recordCount += 1;
  record.time = server.now;
  record.result = decision.result;
  record.kind = decision.kind;
  record.queued = queued;
  TextAssign(record.line, line);
  std::size_t length = TextLength(record.line);
  while (length > 0 && (record.line[length - 1] == '\r' || record.line[length - 1] == '\n')) {
    record.line[--length] = 0;
  }
  TextAssign(record.frame, std::span<const char>(decision.text, decision.textLength + 1));
}

}  // namespace

void NoteTransmitPortFrame(const RadioInput* input, std::span<const char> line) {
  TxPort& tx = server.tx;
  // An AXUDP destination hears through the UDP radio input (nullptr).
  const RadioInput* port = tx.radioInput < 0 ? nullptr : &server.radioInputs[tx.radioInput];
  if (!tx.enabled || input != port) return;
  GateLine fields;
  if (SplitGateLine(line, fields)) NoteTxRadioFrame(tx.state, fields, tx.settings, server.now);
}

void GateTcpLine(std::span<const char> line) {
  TxPort& tx = server.tx;
  if (!tx.enabled) return;
  GateLine fields;
  GateDecision decision;
  if (!SplitGateLine(line, fields)) {
    // A header the gate cannot read whole (more path entries than any gated line has).
    tx.counts.results[static_cast<std::size_t>(GateResult::kNotMessage)] += 1;
    return;
  }
  NoteTxTcpLine(tx.state, fields, server.now);
  DecideGate(fields, tx.state, tx.settings, server.now, decision);
  bool queued = false;
  if (decision.result == GateResult::kSent) {
    if (!tx.dryRun) queued = QueueFrame(decision);
    // Noted whether or not the port took it, as in the dry run: the rate count, the duplicate
    // memory and the courtesy entry follow the decisions, not the state of the modem.
    NoteTxSent(tx.state, fields, decision, server.now);
  }
  tx.counts.results[static_cast<std::size_t>(decision.result)] += 1;
  if (decision.kind == GateKind::kOther) return;
  LogDecision(line, decision, queued);
  RecordDecision(line, decision, queued);
}

void RunRfBeacon() {
  TxPort& tx = server.tx;
  if (!tx.enabled || tx.rfBeaconInterval == 0) return;
  // A minute after the start: the TNC has connected by then, and a server that keeps restarting
  // does not beacon at every start.
  constexpr uint32_t kFirstBeaconDelay = 60;
  if (tx.nextRfBeacon == 0) tx.nextRfBeacon = server.startTime + kFirstBeaconDelay;
  if (server.now < tx.nextRfBeacon) return;
  tx.nextRfBeacon = server.now + tx.rfBeaconInterval;
  // The APRS-IS beacon line: its information is the file's text.
  char beacon[kLineSize];
  BuildBeacon(beacon);
  const std::size_t length = TextLength(beacon);
  const char* colon = static_cast<const char*>(std::memchr(beacon, ':', length));
  if (colon == nullptr) return;  // no text to send: the log has said why
  std::size_t infoStart = static_cast<std::size_t>(colon - beacon) + 1;
  std::size_t infoEnd = length;
  while (infoEnd > infoStart && (beacon[infoEnd - 1] == '\r' || beacon[infoEnd - 1] == '\n')) {
    --infoEnd;
  }
  GateDecision decision;
  decision.result = GateResult::kSent;
  decision.kind = GateKind::kOther;
  char* text = decision.text;
  TextAssign(std::span<char>(text, kGateTextSize), tx.settings.serverCall);
  TextAppend(std::span<char>(text, kGateTextSize), CText(">APZTRV"));
  if (TextAt(tx.settings.path, 0) != 0) {
    TextAppend(std::span<char>(text, kGateTextSize), CText(","));
    TextAppend(std::span<char>(text, kGateTextSize), tx.settings.path);
  }
  TextAppend(std::span<char>(text, kGateTextSize), CText(":"));
  const std::size_t headerLength = TextLength(std::span<const char>(text, kGateTextSize));
  const std::size_t infoLength = infoEnd - infoStart;
  if (infoLength == 0 || infoLength > kAx25MaxInfo) return;
  std::memcpy(text + headerLength, beacon + infoStart, infoLength);
  text[headerLength + infoLength] = 0;
  decision.textLength = static_cast<uint16_t>(headerLength + infoLength);
  char entry[kEntrySize];
  uint32_t lastMinute = 0;
  uint32_t lastFive = 0;
  TxSentCounts(tx.state, server.now, lastMinute, lastFive);
  if (lastMinute >= tx.settings.rateOne || lastFive >= tx.settings.rateFive) {
    tx.counts.rfBeaconsRefused += 1;
    StartEntry(entry, "beacon dropped (rate limit)");
    TextAppend(entry, std::span<const char>(text, decision.textLength + 1));
    LogEntry(kConnectionEvent, entry);
    return;
  }
  const bool queued = !tx.dryRun && QueueFrame(decision);
  GateLine fields;
  if (SplitGateLine(std::span<const char>(text, decision.textLength), fields)) {
    NoteTxSent(tx.state, fields, decision, server.now);
  }
  tx.counts.rfBeacons += 1;
  StartEntry(entry, tx.dryRun ? "beacon would send"
                    : queued  ? "beacon sent"
                              : "beacon dropped by the port");
  TextAppend(entry, std::span<const char>(text, decision.textLength + 1));
  LogEntry(kConnectionEvent, entry);
}
