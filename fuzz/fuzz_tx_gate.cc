// Fuzz entry point for the transmitting gateway. The input is a script of lines, each a kind
// byte ("R" a radio frame heard on the port, "T" a TCP line seen, anything else a line to gate),
// a byte of seconds the clock moves on, and the TNC2 line. Every line is split, noted or decided
// on one port's state. Nothing may write outside its array; a decision leaves a terminated text;
// a "sent" decision gives a frame text that the encoder takes in all three forms and the decoder
// reads back as the same text; what is sent never exceeds the tripled rate limits; the tables
// stay within their bounds and every heard call stays findable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frames/ax25_encode.h"
#include "frames/ax25_text.h"
#include "frames/axudp.h"
#include "frames/tx_gate.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Prepare() {
  BuildCrcTables();
  return true;
}

void CheckSent(const GateDecision& decision) {
  Require(decision.textLength > 0 && decision.textLength < kGateTextSize);
  const std::span<const char> text(decision.text, decision.textLength);
  uint8_t frame[kAx25MaxFrame];
  std::size_t length = 0;
  Require(EncodeAx25(text, frame, length) == EncodeResult::kOk);
  uint8_t kiss[kKissMaxFrame];
  std::size_t count = 0;
  Require(EncodeKiss(text, 0, kiss, count) == EncodeResult::kOk && count > length);
  uint8_t axudp[kAxudpMaxFrame];
  Require(EncodeAxudp(text, axudp, count) == EncodeResult::kOk && count == length + 2);
  char back[kGateTextSize + 2];
  AxToText({frame, length}, back);
  Require(std::strlen(back) == decision.textLength &&
          std::memcmp(back, decision.text, decision.textLength) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = Prepare();
  (void)prepared;
  auto port = std::make_unique<TxPortState>();
  GateSettings settings = DefaultGateSettings("K9GW-10");
  std::memcpy(settings.path, "WIDE1-1", 8);
  auto decision = std::make_unique<GateDecision>();
  uint32_t now = 1000000;

  const char* text = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  while (at + 2 <= size) {
    const char kind = text[at];
    now += static_cast<uint8_t>(text[at + 1]);
    std::size_t end = at + 2;
    while (end < size && text[end] != '\n') ++end;
    // A copy of exactly the line, so a read past it is caught by the sanitizer.
    const std::size_t length = end - at - 2;
    std::unique_ptr<char[]> copy(new char[length == 0 ? 1 : length]);
    std::memcpy(copy.get(), text + at + 2, length);
    at = end + 1;

    GateLine line;
    if (!SplitGateLine({copy.get(), length}, line)) continue;
    if (kind == 'R') {
      NoteTxRadioFrame(*port, line, settings, now);
    } else if (kind == 'T') {
      NoteTxTcpLine(*port, line, now);
    } else {
      std::memset(decision.get(), 0x55, sizeof *decision);
      DecideGate(line, *port, settings, now, *decision);
      Require(static_cast<std::size_t>(decision->result) < kGateResultCount);
      Require(decision->textLength < kGateTextSize && decision->text[decision->textLength] == 0);
      if (decision->result == GateResult::kSent) {
        CheckSent(*decision);
        NoteTxSent(*port, line, *decision, now);
      }
    }
    uint32_t lastMinute = 0;
    uint32_t lastFive = 0;
    TxSentCounts(*port, now, lastMinute, lastFive);
    Require(lastMinute <= kTxMessageFactor * settings.rateOne &&
            lastFive <= kTxMessageFactor * settings.rateFive);
    Require(port->heard.count <= kTxHeardCount && port->courtesyCount <= kTxCourtesyCount);
  }
  for (uint32_t i = 0; i < port->heard.count; ++i) {
    const char* call = port->heard.entries[i].call;
    Require(FindTxHeard(*port, {call, std::strlen(call)}) == &port->heard.entries[i]);
  }
  return 0;
}
