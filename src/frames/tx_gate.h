// The transmitting gateway: which lines from APRS-IS go to a radio port, and the state that
// decision reads. Messages to stations heard on the port go, wrapped as third-party frames
// (SERVERCALL>APZTRV[,PATH]:}SRC>DST,TCPIP,SERVERCALL*:information), and once after such a
// message the sender's next position; everything else is refused with one named reason.
//
// The decision (DecideGate) only reads. Its state, one TxPortState per transmit port, is fed by
// three notes: every radio frame heard on that port (NoteTxRadioFrame), every TCP line that
// reaches clients (NoteTxTcpLine), and every frame sent to the port (NoteTxSent). All tables are
// fixed, their oldest entry gives way and is counted. Times are the interval clock in seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frames/ax25_encode.h"

// The fields of a TNC2 line (SRC>DST,PATH...:information), as spans into the line.
constexpr std::size_t kGatePathEntries = 20;  // path entries of a TCP line, q construct included
struct GateLine {
  std::span<const char> source;
  std::span<const char> destination;
  std::span<const char> path[kGatePathEntries];  // as written, "*" marks included
  uint32_t pathCount;
  std::span<const char> information;  // up to the first CR, LF or NUL, or the end of the line
};

// Splits the line (up to its first NUL or the end of the span). False, with out unspecified,
// when it has no ">" and ":" in their places, an empty field before the information, or more
// than kGatePathEntries path entries.
[[nodiscard]] bool SplitGateLine(std::span<const char> line, GateLine& out);

// The reasons of a decision; kSent is the only one that sends.
enum class GateResult : uint8_t {
  kSent,
  kNotHeard,           // the addressee was never heard on the port
  kStale,              // nor within the heard window
  kTooFar,             // only through more digipeaters than allowed
  kSenderOnRadio,      // the sender was heard directly just now (or, for its position, at all)
  kAddresseeOnAprsIs,  // the addressee sent a verified APRS-IS line after it was last heard
  kForbiddenPath,      // TCPXX, NOGATE, RFONLY or qAX in the header
  kThirdParty,         // the information is already a third-party frame
  kOwnLine,            // the server's own line come back
  kTooLong,            // the wrapped information would exceed 256 bytes
  kDuplicate,          // heard on the port or sent within kTxDupeWindow
  kRateLimit,          // the port's frame count is at its limit
  kNotMessage,         // not a message to a station, and no courtesy position
};
// Each result with its log tag and the name of its counter.
struct GateResultName {
  GateResult result;
  const char* tag;
  const char* metric;
};
inline constexpr GateResultName kGateResultNames[] = {
    {GateResult::kSent, "sent", "sent"},
    {GateResult::kNotHeard, "not heard", "not_heard"},
    {GateResult::kStale, "stale", "stale"},
    {GateResult::kTooFar, "too far", "too_far"},
    {GateResult::kSenderOnRadio, "sender on the radio", "sender_on_radio"},
    {GateResult::kAddresseeOnAprsIs, "addressee on APRS-IS", "addressee_on_aprs_is"},
    {GateResult::kForbiddenPath, "forbidden path", "forbidden_path"},
    {GateResult::kThirdParty, "third party", "third_party"},
    {GateResult::kOwnLine, "own line", "own_line"},
    {GateResult::kTooLong, "too long", "too_long"},
    {GateResult::kDuplicate, "duplicate", "duplicate"},
    {GateResult::kRateLimit, "rate limit", "rate_limit"},
    {GateResult::kNotMessage, "not a message", "not_message"},
};
constexpr std::size_t kGateResultCount = sizeof kGateResultNames / sizeof kGateResultNames[0];
static_assert(static_cast<std::size_t>(GateResult::kNotMessage) + 1 == kGateResultCount);
// The row of a result (the table is in the enum's order).
constexpr const GateResultName& NameOf(GateResult result) {
  return kGateResultNames[static_cast<std::size_t>(result)];
}

// What kind of line was decided on: one in message form (":" information, bulletins and
// telemetry included), a position that a courtesy entry made a candidate, or anything else (which
// the operator's log need not show).
enum class GateKind : uint8_t { kOther, kMessageForm, kCourtesyPosition };

// The settings of a transmit port. The server call and the path must be valid AX.25 addresses
// (GateSettingsValid); the decision assumes it.
constexpr std::size_t kTxCallSize = 10;  // a call with SSID, up to 9 characters, and NUL
constexpr std::size_t kTxPathSize = kAx25MaxDigipeaters * kTxCallSize;  // "A,B,..." and NUL
constexpr uint32_t kTxRateOneMax = 20;                                  // caps of the two limits
constexpr uint32_t kTxRateFiveMax = 80;
constexpr uint32_t kTxMessageFactor = 3;  // messages may use this many times the limits
struct GateSettings {
  char serverCall[kTxCallSize];
  char path[kTxPathSize];  // the gate path, comma-separated; empty = none
  uint32_t heardSeconds;   // heard window for addressees
  uint32_t maxHops;        // most used digipeater hops of an addressee's hearing
  uint32_t rateOne;        // frames in any 60 s (1 to kTxRateOneMax)
  uint32_t rateFive;       // frames in any 300 s (1 to kTxRateFiveMax)
};
// The defaults around the server call: no path, 60 minutes, 2 hops, 6 and 10 frames.
GateSettings DefaultGateSettings(std::span<const char> serverCall);
// True when "serverCall>APZTRV,path:" is a header the encoder takes.
[[nodiscard]] bool GateSettingsValid(const GateSettings& settings);

// The windows of the rules.
constexpr uint32_t kTxSenderDirectWindow = 60;  // sender heard directly: its addressee heard it
constexpr uint32_t kTxCourtesyWindow = 1800;    // a sender's position after its message
constexpr uint32_t kTxDupeWindow = 30;
constexpr uint32_t kTxCopyWindow = 30;  // copies of one transmission: their fewest hops count

// Calls heard on the port. lastTcp is the last verified APRS-IS line of the call, kept only for
// calls heard here, since only they can be addressees.
constexpr std::size_t kTxHeardCount = 512;
constexpr std::size_t kTxHeardSlots = 1024;  // a power of two, twice the entries
static_assert((kTxHeardSlots & (kTxHeardSlots - 1)) == 0 && kTxHeardSlots >= 2 * kTxHeardCount);
struct TxHeard {
  char call[kTxCallSize];  // empty = free
  uint32_t lastHeard;
  uint32_t lastDirect;  // meaningful when heardDirect
  uint32_t lastTcp;     // meaningful when seenTcp
  uint64_t lastKey;     // the duplicate key of the frame last heard
  uint8_t hops;         // fewest used hops among the copies of the last hearing
  bool heardDirect;
  bool seenTcp;
};
struct TxHeardTable {
  TxHeard entries[kTxHeardCount];
  uint16_t slots[kTxHeardSlots];  // entry number + 1, 0 = empty; linear probing
  uint32_t count;
  uint32_t evictions;
};

// Senders of gated messages, whose next position goes once.
constexpr std::size_t kTxCourtesyCount = 64;
struct TxCourtesy {
  char call[kTxCallSize];  // empty = free
  uint32_t since;          // when its message was sent
};

// Source, destination and information of frames heard or sent, as 64-bit hashes.
constexpr std::size_t kTxDupeCount = 128;
enum class TxDupeKind : uint8_t { kFree, kHeard, kSentMessage, kSentOther };
struct TxDupe {
  uint64_t key;
  uint32_t time;
  TxDupeKind kind;
};

// Times of the frames sent, enough for the largest count of the 5-minute window.
constexpr std::size_t kTxRateHistory = 256;
static_assert(kTxRateHistory >= kTxMessageFactor * kTxRateFiveMax);

// One transmit port's state. All zero is the empty state.
struct TxPortState {
  TxHeardTable heard;
  TxCourtesy courtesy[kTxCourtesyCount];
  uint32_t courtesyCount;
  uint32_t courtesyEvictions;
  TxDupe dupes[kTxDupeCount];
  uint32_t dupeNext;       // ring position of the next entry
  uint32_t dupeEvictions;  // entries overwritten inside their window
  uint32_t sent[kTxRateHistory];
  uint32_t sentNext;
  uint32_t sentCount;  // entries of sent in use, up to kTxRateHistory
};

// The largest frame text: 10 addresses of 9 characters with their separators, and the
// information.
constexpr std::size_t kGateTextSize = 10 * kTxCallSize + 1 + kAx25MaxInfo + 1;

// One decision: the result, the kind of line, and the frame text (header ":" information, NUL
// behind it) built for a line that got as far as the frame; textLength 0 when none was built.
struct GateDecision {
  GateResult result;
  GateKind kind;
  uint16_t textLength;
  char text[kGateTextSize];
};

// Decides about one line seen on a TCP link (from the uplink or a verified client; not radio
// frames): reads the port's state, changes nothing. The decision is filled in whole.
void DecideGate(const GateLine& line, const TxPortState& port, const GateSettings& settings,
                uint32_t now, GateDecision& decision);

// Notes a radio frame heard on the port (its TNC2 line, q construct or not): its outer source as
// heard with the frame's used hops (addresses up to the last "*" before any q construct, used
// WIDEn-0 aliases not counted), the frame and, for a third-party frame, its innermost packet in
// the duplicate memory. What is inside a third-party frame is not heard; the server's own
// frames heard back are not noted at all.
void NoteTxRadioFrame(TxPortState& port, const GateLine& line, const GateSettings& settings,
                      uint32_t now);
// Notes a line seen on a TCP link: a line with TCPIP* in its path and no qAR, qAo or qAO marks
// its source, when heard on the port, as a verified APRS-IS client from now.
void NoteTxTcpLine(TxPortState& port, const GateLine& line, uint32_t now);
// Notes that the decision's frame was sent (decision.result kSent): counts it against the rate
// limit, remembers the line against duplicates, starts the sender's courtesy entry after a
// message and ends it after its position.
void NoteTxSent(TxPortState& port, const GateLine& line, const GateDecision& decision,
                uint32_t now);

// The counts of frames sent in the last 60 and 300 s.
void TxSentCounts(const TxPortState& port, uint32_t now, uint32_t& lastMinute, uint32_t& lastFive);
// The heard entry of call, or nullptr.
[[nodiscard]] const TxHeard* FindTxHeard(const TxPortState& port, std::span<const char> call);
