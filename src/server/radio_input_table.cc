/*
 * Turns the text of a radio option into an entry of server.radioInputs, and describes entries and
 * their connections for readers. Parsing writes straight into the next free slot, which counts as
 * used only once the whole text is accepted. The reading half changes no input: it prefers the
 * input's link and falls back on what the input kept from before.
 */
#include "server/radio_input_table.h"

#include <cstdint>
#include <cstring>

#include "core/serial_line.h"
#include "server/server_state.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr uint32_t kMaxPort = 65535;
// Room for "255", the largest port number a uint8_t can give, and its closing zero.
constexpr std::size_t kNumberSize = 8;

// A decimal number filling text from pos to its end, at most max; false otherwise.
bool ParseWholeNumber(std::span<const char> text, std::size_t pos, uint32_t max, uint32_t& value) {
  const std::size_t length = TextLength(text);
  if (pos >= length) return false;
  uint64_t sum = 0;
  for (std::size_t i = pos; i < length; ++i) {
    if (!IsDigit(text[i])) return false;
    // The limit is tested after every digit, so the 64-bit sum cannot wrap however long the text
    // is. With max 65535, "65536" gets as far as 6553 and is refused at its last digit.
    sum = sum * 10 + static_cast<uint64_t>(text[i] - '0');
    if (sum > max) return false;
  }
  value = static_cast<uint32_t>(sum);
  return true;
}

// Copies text[from, to) into dst as a text; false when it is empty or does not fit.
bool CopyPart(std::span<const char> text, std::size_t from, std::size_t to, std::span<char> dst) {
  // One byte of dst is for the closing zero, so a part exactly as long as dst is already refused.
  if (to <= from || to - from >= dst.size()) return false;
  std::memcpy(dst.data(), text.data() + from, to - from);
  dst[to - from] = 0;
  return true;
}

// The host is stored without its brackets: "[::1]:8001" gives hostFrom 1, hostTo 4, the colon at 5
// and the port from 6.
bool ParseKissServer(std::span<const char> text, RadioInput& input) {
  const std::size_t length = TextLength(text);
  const char* colon = nullptr;
  std::size_t hostFrom = 0;
  std::size_t hostTo = 0;
  if (TextAt(text, 0) == '[') {
    const char* close = static_cast<const char*>(std::memchr(text.data(), ']', length));
    if (close == nullptr) return false;
    hostFrom = 1;
    hostTo = static_cast<std::size_t>(close - text.data());
    if (TextAt(text, hostTo + 1) != ':') return false;
    colon = close + 1;
  } else {
    colon = static_cast<const char*>(std::memchr(text.data(), ':', length));
    if (colon == nullptr) return false;
    hostTo = static_cast<std::size_t>(colon - text.data());
    // An IPv6 address needs its brackets: its own colons would hide where the port begins.
    if (std::memchr(colon + 1, ':', length - hostTo - 1) != nullptr) return false;
  }
  const std::size_t portFrom = static_cast<std::size_t>(colon - text.data()) + 1;
  uint32_t port = 0;
  // ParseWholeNumber accepts 0, so the lower bound needs its own test.
  if (!ParseWholeNumber(text, portFrom, kMaxPort, port) || port == 0) return false;
  if (!CopyPart(text, hostFrom, hostTo, input.address)) return false;
  UintToText(port, 1, input.port);
  return true;
}

bool ParseSerialLine(std::span<const char> text, RadioInput& input) {
  const std::size_t length = TextLength(text);
  std::size_t colon = length;
  // The last colon wins, so a device path may hold colons itself: "/dev/a:b:9600" splits at 8 into
  // "/dev/a:b" and 9600.
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == ':') colon = i;
  }
  uint32_t baud = 0;
  if (colon == length || !ParseWholeNumber(text, colon + 1, UINT32_MAX, baud)) return false;
  if (!SerialSpeedKnown(baud)) return false;
  if (!CopyPart(text, 0, colon, input.address)) return false;
  input.baud = baud;
  return true;
}

}  // namespace

RadioInputAdd AddRadioInput(char kind, std::span<const char> text) {
  if (server.radioInputCount >= kRadioInputCount) return RadioInputAdd::kTableFull;
  RadioInput& input = server.radioInputs[server.radioInputCount];
  input = RadioInput{};
  input.kind = kind;
  input.dialer.fd = -1;
  bool parsed =
      kind == 'K' ? ParseKissServer(text, input) : kind == 'T' && ParseSerialLine(text, input);
  if (!parsed) {
    // The kind, at least, is already written, so the slot is emptied again; descriptor 0 is a
    // valid one, hence -1 for none.
    input = RadioInput{};
    input.dialer.fd = -1;
    return RadioInputAdd::kMalformed;
  }
  server.radioInputCount += 1;
  return RadioInputAdd::kAdded;
}

void RadioInputName(const RadioInput& input, std::span<char> dst) {
  // A stored K address holds a colon only if it came in brackets, so they are put back here.
  const bool bracketed = input.kind == 'K' && std::strchr(input.address, ':') != nullptr;
  TextClear(dst);
  if (bracketed) TextAppend(dst, "[");
  TextAppend(dst, input.address);
  if (bracketed) TextAppend(dst, "]");
  if (input.kind == 'K') {
    TextAppend(dst, ":");
    TextAppend(dst, input.port);
  }
}

void RadioPortName(uint8_t port, std::span<char> dst) {
  if (port == 0) {
    TextAssign(dst, "udp");
    return;
  }
  char number[kNumberSize];
  UintToText(port, 1, number);
  TextAssign(dst, "kiss");
  TextAppend(dst, number);
}

RadioConnectionCounts LatestConnectionCounts(const RadioInput& input) {
  const Link* link = input.link;
  // While connecting, connectTime is not yet set for this connection, so the kept counts are
  // given; before any connection they are zeros.
  if (link == nullptr || link->connecting) return input.ended;
  return RadioConnectionCounts{link->connectTime, link->counts};
}

const char* RadioInputStateText(const RadioInput& input) {
  // The link is asked first because input.state holds the last logged change: during a reconnect
  // it still says lost or retrying.
  if (input.link != nullptr) return input.link->connecting ? "connecting" : "connected";
  switch (input.state) {
    case RadioState::kLost:
      return "lost";
    case RadioState::kRetrying:
      return "retrying";
    default:
      return "starting";
  }
}
