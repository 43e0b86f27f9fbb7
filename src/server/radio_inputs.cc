#include "server/radio_inputs.h"

#include <errno.h>

#include <cstring>

#include "core/log.h"
#include "core/serial_line.h"
#include "frames/ax25_text.h"
#include "frames/kiss.h"
#include "server/dialer.h"
#include "server/event_loop.h"
#include "server/link_roles.h"
#include "server/radio_input_table.h"
#include "server/resolver.h"
#include "server/server_state.h"
#include "server/statistics.h"
#include "support/console.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kEntrySize = 512;  // one state-change entry with its statistics
constexpr std::size_t kNumberSize = 16;

int LookupOwner(const RadioInput& input) {
  return kRadioInputLookup + static_cast<int>(&input - server.radioInputs);
}

// Writes the entry for a change of the input's state, also on the console without -v:
// "T:radio input NAME what", then ": reason" when given, the statistics of the connection for
// a loss, and the retry interval.
void LogChange(RadioInput& input, RadioState state, const char* what, const char* reason) {
  input.state = state;
  char entry[kEntrySize];
  char name[kRadioAddressSize + kPortSize + 3];
  RadioInputName(input, name);
  TextAssign(entry, "T:radio input ");
  TextAppend(entry, name);
  TextAppend(entry, " ");
  TextAppend(entry, CText(what));
  if (reason != nullptr) {
    TextAppend(entry, ": ");
    TextAppend(entry, CText(reason));
  }
  if (state == RadioState::kLost) {
    char statistics[kEntrySize];
    RadioInputStatisticsText(input, server.now, statistics);
    TextAppend(entry, statistics);
  }
  if (state == RadioState::kRetrying) {
    char number[kNumberSize];
    UintToText(kRadioRetryInterval, 1, number);
    TextAppend(entry, ", retrying every ");
    TextAppend(entry, number);
    TextAppend(entry, " s");
  }
  LogNotice(entry);
}

// Frames in the queue: each has a FEND at both ends and none inside, and a frame a write cut
// still has its last one.
uint32_t QueuedFrames(const OutputQueue& queue) {
  iovec parts[kOutputSendParts];
  const int count = OutputPieces(queue, parts, kOutputSendParts);
  uint32_t fends = 0;
  for (int i = 0; i < count; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(parts[i].iov_base);
    for (std::size_t at = 0; at < parts[i].iov_len; ++at) fends += bytes[at] == kKissFend ? 1 : 0;
  }
  return (fends + 1) / 2;
}

const LinkRole& RoleOfInput(const RadioInput& input) { return *LinkRoleOf(input.kind); }

// A serial line is opened where a KISS server is dialed, and its entries say so.
bool OnSerialLine(const RadioInput& input) {
  return RoleOfInput(input).transport == TransportKind::kSerial;
}

// The connection ends: what was queued for the TNC goes with it (a reconnected TNC gets no stale
// frames), its counters stay for the page, and its socket is closed; the loop frees the record.
void EndConnection(RadioInput& input) {
  Link* link = input.link;
  if (link == nullptr) return;
  input.link = nullptr;
  link->radio = nullptr;
  input.counts.txDrops += QueuedFrames(link->output);
  OutputClear(link->output);
  if (!link->connecting) {
    input.ended = RadioConnectionCounts{link->connectTime, link->counts};
  }
  CloseLinkSocket(link);
}

// The connection's record, a link of the input's row; nullptr when none could be made (the
// descriptor is closed then).
Link* MakeLink(RadioInput& input, int fd) {
  Link* link = NewLink(RoleOfInput(input), fd);
  if (link == nullptr) return nullptr;
  link->radio = &input;
  input.link = link;
  return link;
}

void Connected(RadioInput& input) {
  Link* link = input.link;
  link->connecting = false;
  // After a loss the name is looked up again: its address may have changed meanwhile.
  DialStop(input.dialer, true);
  link->connectTime = server.now;
  input.counts.connects += 1;
  // A peer that vanished without closing (a modem's host that lost power) is found by the TCP
  // keepalive probes of the row after about two minutes of silence, as on the APRS-IS links.
  if (!OnSerialLine(input)) {
    LogChange(input, RadioState::kConnected, "connected", nullptr);
    return;
  }
  char what[kNumberSize + 16];
  char number[kNumberSize];
  UintToText(input.baud, 1, number);
  TextAssign(what, "open at ");
  TextAppend(what, number);
  TextAppend(what, " baud");
  LogChange(input, RadioState::kConnected, what, nullptr);
}

// An attempt that failed: a name's next address is tried at once (by RunRadioAttempts), and
// after the last one the name is looked up again when the interval has passed. Only the first
// failure after another state writes an entry.
void AttemptFailed(RadioInput& input, const char* reason) {
  EndConnection(input);
  DialStop(input.dialer, false);
  if (!OnSerialLine(input) && input.dialer.nextAddress < input.dialer.addressCount) return;
  DialStop(input.dialer, true);
  DialSpaceFromNow(input.dialer);
  if (input.state != RadioState::kRetrying) {
    LogChange(input, RadioState::kRetrying, OnSerialLine(input) ? "cannot open" : "unreachable",
              reason);
  }
}

void Lost(RadioInput& input, const char* reason) {
  LogChange(input, RadioState::kLost, "lost", reason);
  EndConnection(input);
  DialSpaceFromNow(input.dialer);
}

// Takes what the dialer brought: a connect under way, a connection, or a failed attempt in the
// words of the input's entries.
void TakeDialResult(RadioInput& input, const DialResult& result, const char* lookupReason) {
  if (result.event == DialEvent::kConnecting) {
    Link* link = MakeLink(input, input.dialer.fd);
    if (link == nullptr) {
      AttemptFailed(input, "out of memory");
      return;
    }
    link->connecting = true;
  } else if (result.event == DialEvent::kConnected) {
    Connected(input);
  } else if (result.event == DialEvent::kFailed) {
    const char* reason = std::strerror(result.error);
    if (result.fault == DialFault::kLookupFailed || result.fault == DialFault::kLookupTooLong) {
      reason = lookupReason;
    } else if (result.fault == DialFault::kTimedOut) {
      reason = "timed out";
    } else if (result.fault == DialFault::kNoDescriptor) {
      reason = "out of descriptors";
    }
    AttemptFailed(input, reason);
  }
}

void StartAttempt(RadioInput& input) {
  // A fresh attempt (no addresses left from a lookup) looks the name up again.
  if (input.dialer.addressCount == 0) {
    const LinkRole& role = RoleOfInput(input);
    DialerSet(input.dialer, input.address, input.port, LookupOwner(input), role.connectLimit,
              role.reconnectSpacing);
  }
  input.dialer.attemptStart = server.now;
  if (OnSerialLine(input)) {
    int fd = SerialOpen(server.readiness, input.address, input.baud);
    if (fd < 0) {
      AttemptFailed(input, std::strerror(errno));
      return;
    }
    if (MakeLink(input, fd) == nullptr) {
      AttemptFailed(input, "out of memory");
      return;
    }
    Connected(input);
    return;
  }
  // The name is looked up without holding the loop; a numeric address is there at once.
  char reason[kFailureTextSize] = "";
  TakeDialResult(input, DialBegin(input.dialer, reason), reason);
}

// One data frame: the AX.25 frame to its TNC2 line in workLine, then the radio side's road.
void HandleKissFrame(RadioInput& input, Link* link, const KissFrame& frame) {
  link->counts.rxFrames += 1;
  AxToText(frame.payload, server.workLine);
  if (server.workLine[0] == 0) {
    link->counts.rxErrors += 1;
    if (server.log.verbose) ConsoleWriteLine(" kiss frame decode error");
  }
  // An undecodable frame goes on as the empty text, which the frame checks refuse and log.
  HandleRadioLine(&input);
}

}  // namespace

// Hands every frame ended in the bytes to the frame path; dropped frames are counted.
void HandleKissBytes(Link* link, std::span<const char> received) {
  RadioInput* input = link->radio;
  if (input == nullptr) return;
  link->counts.rxBytes += static_cast<uint32_t>(received.size());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(received.data()),
                                       received.size());
  std::size_t at = 0;
  KissFrame frame{};
  for (;;) {
    KissStep step = KissNext(link->decoder, bytes, at, frame);
    if (step == KissStep::kNeedInput) return;
    if (step == KissStep::kFrame) {
      HandleKissFrame(*input, link, frame);
      continue;
    }
    link->counts.rxErrors += 1;
    if (server.log.verbose) {
      if (step == KissStep::kTooLong) {
        ConsoleWriteLine(" kiss frame too long");
      } else {
        ConsoleWriteLine(" kiss escape error");
      }
    }
  }
}

void FinishKissConnect(Link* link) {
  if (link->radio == nullptr) return;
  char reason[kFailureTextSize] = "";
  TakeDialResult(*link->radio, DialStep(link->radio->dialer, true, reason), reason);
}

void RadioLinkFailed(Link* link, int result) {
  if (link->radio == nullptr) {
    CloseLinkSocket(link);
    return;
  }
  RadioInput& input = *link->radio;
  // A serial line reads its end when the device went away (a USB adapter unplugged).
  const char* reason = result == -1           ? std::strerror(errno)
                       : OnSerialLine(input) ? "hung up"
                                             : "closed by the peer";
  Lost(input, reason);
}

void RadioLinkRemoved(Link* link) {
  if (link->radio != nullptr) EndConnection(*link->radio);
}

void RunRadioLinkTimers(Link* link) {
  if (link->socket < 0 || !link->connecting || link->radio == nullptr) return;
  // A connect that took the whole interval fails here.
  char reason[kFailureTextSize] = "";
  const DialResult result = DialStep(link->radio->dialer, false, reason);
  if (result.event == DialEvent::kFailed) TakeDialResult(*link->radio, result, reason);
}

uint32_t RadioOutputLimit() { return kRadioOutputLimit; }

void RunRadioAttempts() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    if (input.dialer.phase == DialPhase::kResolving) {
      char reason[kFailureTextSize] = "";
      TakeDialResult(input, DialStep(input.dialer, false, reason), reason);
    }
    // Each failed attempt takes the next address, or spaces the next attempt: the name's
    // addresses, and a fresh lookup at most, are tried here.
    for (uint32_t tries = 0; tries <= kUplinkAddressCount && input.link == nullptr &&
                             input.dialer.phase == DialPhase::kIdle &&
                             server.now >= input.dialer.nextAttempt;
         ++tries) {
      StartAttempt(input);
    }
  }
}

bool QueueRadioFrame(RadioInput& input, std::span<const uint8_t> frame) {
  uint8_t kiss[2 * kKissFrameLimit + 3];  // every frame the decoder would take, escaped
  Link* link = input.link;
  // A payload the decoders would take as too long (the command byte counts) is no AX.25 frame.
  const bool sendable = link != nullptr && !link->connecting && !frame.empty() &&
                        frame.size() < kKissFrameLimit;
  const std::size_t n = sendable ? KissEncode(frame, 0, kiss) : 0;
  const std::span<const char> bytes(reinterpret_cast<const char*>(kiss), n);
  bool queued = n > 0 && OutputAppend(link->output, bytes);
  // A burst that fills the queue within one pass goes out early to a TNC that is reading, so
  // the bound costs frames only when the TNC does not take them.
  if (!queued && n > 0 && !link->writeBlocked) {
    WriteLink(link);
    queued = input.link == link && link->socket >= 0 && OutputAppend(link->output, bytes);
  }
  if (!queued) {
    input.counts.txDrops += 1;
    return false;
  }
  MarkPending(link);  // the write walk sends it in this pass
  input.counts.txFrames += 1;
  input.counts.txBytes += static_cast<uint32_t>(n);
  return true;
}

void CloseRadioInputs() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    if (input.link == nullptr) continue;
    if (!input.link->connecting) LogChange(input, RadioState::kLost, "closed", nullptr);
    EndConnection(input);
  }
}
