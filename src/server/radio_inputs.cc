#include "server/radio_inputs.h"

#include <errno.h>

#include <cstring>

#include "core/log.h"
#include "core/readiness.h"
#include "core/serial_line.h"
#include "core/sockets.h"
#include "frames/ax25_text.h"
#include "frames/kiss.h"
#include "server/dialer.h"
#include "server/event_loop.h"
#include "server/resolver.h"
#include "services/radio_input_table.h"
#include "services/statistics.h"
#include "support/console.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr std::size_t kEntrySize = 512;  // one state-change entry with its statistics
constexpr std::size_t kNumberSize = 16;
// The kernel's send buffer of a TCP KISS link, about what its queue holds (Linux reserves twice
// this). Left to itself the system grows it to megabytes, so a TNC that stops reading would take
// hours of frames without a drop and key them up, old, once it read again.
constexpr int kRadioSendBuffer = static_cast<int>(kRadioOutputLimit);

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

// What was queued for the TNC goes with the connection: a reconnected TNC gets no stale frames.
void CloseInput(RadioInput& input) {
  TransportClose(input.transport, input.fd);
  input.connecting = false;
  input.txDrops += QueuedFrames(input.output);
  OutputClear(input.output);
  input.writeBlocked = false;
}

void Connected(RadioInput& input) {
  input.connecting = false;
  // After a loss the name is looked up again: its address may have changed meanwhile.
  DialStop(input.dialer, true);
  input.since = server.now;
  input.frames = 0;
  input.bytes = 0;
  input.errors = 0;
  input.connects += 1;
  input.decoder = KissDecoder{};
  if (input.kind == 'K') {
    // A peer that vanished without closing (a modem's host that lost power) is found after
    // about two minutes of silence, as on the APRS-IS links.
    (void)SetKeepAlive(input.fd);
    (void)SetSendBuffer(input.fd, kRadioSendBuffer);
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

void StartAttempt(RadioInput& input);

// An attempt that failed: a name's next address is tried at once, and after the last one the
// name is looked up again when the interval has passed. Only the first failure after another
// state writes an entry.
void AttemptFailed(RadioInput& input, const char* reason) {
  CloseInput(input);
  DialStop(input.dialer, false);
  if (input.kind == 'K' && input.dialer.nextAddress < input.dialer.addressCount) {
    StartAttempt(input);  // at most kUplinkAddressCount deep: each call takes the next address
    return;
  }
  DialStop(input.dialer, true);
  DialSpaceFromNow(input.dialer);
  if (input.state != RadioState::kRetrying) {
    LogChange(input, RadioState::kRetrying, input.kind == 'K' ? "unreachable" : "cannot open",
              reason);
  }
}

void Lost(RadioInput& input, const char* reason) {
  LogChange(input, RadioState::kLost, "lost", reason);
  CloseInput(input);
  DialSpaceFromNow(input.dialer);
}

// Takes what the dialer brought: a connect under way, a connection, or a failed attempt in the
// words of the input's entries.
void TakeDialResult(RadioInput& input, const DialResult& result, const char* lookupReason) {
  if (result.event == DialEvent::kConnecting) {
    input.fd = input.dialer.fd;
    input.connecting = true;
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
    DialerSet(input.dialer, input.address, input.port, LookupOwner(input), kRadioRetryInterval,
              kRadioRetryInterval);
  }
  input.dialer.attemptStart = server.now;
  if (input.kind == 'T') {
    int fd = SerialOpen(server.readiness, input.address, input.baud);
    if (fd < 0) {
      AttemptFailed(input, std::strerror(errno));
      return;
    }
    input.fd = fd;
    Connected(input);
    return;
  }
  // The name is looked up without holding the loop; a numeric address is there at once.
  char reason[kFailureTextSize] = "";
  TakeDialResult(input, DialBegin(input.dialer, reason), reason);
}

// One data frame: the AX.25 frame to its TNC2 line in workLine, then the radio side's road.
void HandleKissFrame(RadioInput& input, const KissFrame& frame) {
  input.frames += 1;
  AxToText(frame.payload, server.workLine);
  if (server.workLine[0] == 0) {
    input.errors += 1;
    if (server.log.verbose) ConsoleWriteLine(" kiss frame decode error");
  }
  // An undecodable frame goes on as the empty text, which the frame checks refuse and log.
  HandleRadioLine(&input);
}

// Hands every frame ended in the bytes to the frame path; dropped frames are counted.
void DecodeBytes(RadioInput& input, std::span<const uint8_t> bytes) {
  std::size_t at = 0;
  KissFrame frame{};
  for (;;) {
    KissStep step = KissNext(input.decoder, bytes, at, frame);
    if (step == KissStep::kNeedInput) return;
    if (step == KissStep::kFrame) {
      HandleKissFrame(input, frame);
      continue;
    }
    input.errors += 1;
    if (server.log.verbose) {
      if (step == KissStep::kTooLong) {
        ConsoleWriteLine(" kiss frame too long");
      } else {
        ConsoleWriteLine(" kiss escape error");
      }
    }
  }
}

// Reads what the input holds, up to kLinkReadsPerPass reads of kReadBufferSize in one pass, as
// a link is read: a burst is taken whole, a flood cannot hold the loop.
void ReadInput(RadioInput& input) {
  // The links are read after the radio inputs, so their buffer is free here.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(server.readBuffer);
  for (int round = 0; round < kLinkReadsPerPass; ++round) {
    int n = TransportOf(input.transport)
                .read(input.fd, reinterpret_cast<char*>(buffer), kReadBufferSize);
    if (n == 0) return;
    if (n == -1) {
      Lost(input, std::strerror(errno));
      return;
    }
    if (n < 0) {
      // A serial line reads its end when the device went away (a USB adapter unplugged).
      Lost(input, input.kind == 'K' ? "closed by the peer" : "hung up");
      return;
    }
    input.bytes += static_cast<uint32_t>(n);
    DecodeBytes(input, {buffer, static_cast<std::size_t>(n)});
    if (static_cast<std::size_t>(n) < kReadBufferSize) return;  // nothing more waited
  }
}

}  // namespace

void PrepareRadioInputs() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    char reason[kFailureTextSize] = "";
    if (input.dialer.phase == DialPhase::kResolving) {
      TakeDialResult(input, DialStep(input.dialer, false, reason), reason);
    } else if (input.fd < 0 && server.now >= input.dialer.nextAttempt) {
      StartAttempt(input);
    }
    if (input.fd < 0) continue;
    if (input.connecting) {
      // A connect that took the whole interval fails here.
      const DialResult result = DialStep(input.dialer, false, reason);
      if (result.event == DialEvent::kFailed) {
        TakeDialResult(input, result, reason);
        continue;
      }
      WatchWrite(server.readiness, input.fd);
    } else {
      WatchRead(server.readiness, input.fd);
      if (input.writeBlocked) WatchWrite(server.readiness, input.fd);
    }
  }
}

void ServeRadioInputs() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    if (input.fd < 0) continue;
    if (input.connecting) {
      if (!FdSetHas(input.fd, server.readiness.writeSet)) continue;
      char reason[kFailureTextSize] = "";
      TakeDialResult(input, DialStep(input.dialer, true, reason), reason);
      continue;
    }
    if (FdSetHas(input.fd, server.readiness.readSet)) ReadInput(input);
  }
}

void WriteRadioInputs() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    if (input.fd < 0 || input.connecting || input.output.queued == 0) continue;
    if (input.writeBlocked && !FdSetHas(input.fd, server.readiness.writeSet)) continue;
    if (TransportSendQueue(input.transport, input.fd, input.output) < 0) {
      Lost(input, std::strerror(errno));
      continue;
    }
    input.writeBlocked = input.output.queued > 0;
  }
}

bool QueueRadioFrame(RadioInput& input, std::span<const uint8_t> frame) {
  uint8_t kiss[2 * kKissFrameLimit + 3];  // every frame the decoder would take, escaped
  // A payload the decoders would take as too long (the command byte counts) is no AX.25 frame.
  const bool sendable =
      input.fd >= 0 && !input.connecting && !frame.empty() && frame.size() < kKissFrameLimit;
  const std::size_t n = sendable ? KissEncode(frame, 0, kiss) : 0;
  if (n == 0 ||
      !OutputAppend(input.output, std::span<const char>(reinterpret_cast<const char*>(kiss), n))) {
    input.txDrops += 1;
    return false;
  }
  input.txFrames += 1;
  input.txBytes += static_cast<uint32_t>(n);
  return true;
}

void CloseRadioInputs() {
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    RadioInput& input = server.radioInputs[i];
    if (input.fd < 0) continue;
    if (!input.connecting) LogChange(input, RadioState::kLost, "closed", nullptr);
    CloseInput(input);
  }
}
