// The checks every line passes before it may be routed: length, TNC2 syntax, call signs and
// path words, queries, duplicates; learns the source call, data type and position; ends the line
// with CR LF and, for radio-side frames, inserts the q-construct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/traffic_series.h"
#include "frames/dupe_filter.h"
#include "support/position.h"

// What the frame checks learned about the line just handled.
struct FrameInfo {
  char srcCall[kCallSize];
  char dataType;
  Position position;
  // Where the innermost packet begins: behind the "}" of a third-party line, else 0.
  std::size_t packetStart;
};

// The words a call of a header may not begin with, in the order the forms refuse them: the radio
// form the first five (NOGATE, RFONLY, TCPIP, TCPXX, q), the TCP form the first two. An empty
// word refuses nothing, so a table never filled refuses nothing.
constexpr std::size_t kPathWordCount = 6;
constexpr std::size_t kPathWordSize = 7;
using PathWords = char[kPathWordCount][kPathWordSize];

// Fills the words with the ones the checks refuse (start-up and the state reset).
void FillPathWords(PathWords& words);

// Result of the frame checks. The same numbers are the log's event codes.
enum class FrameResult : int32_t {
  kAccepted = 0,
  kSyntax = -1,     // the character after a call is not the one required there
  kLength = -2,     // empty or too long
  kCall = -3,       // malformed call or path entry, or one beginning with a path word
  kQuery = -4,      // information field begins with "?"
  kDuplicate = -5,  // seen within the duplicate window
  kComment = -6,    // line begins with "#"
};

// Each refusal with the tag the frame log shows for it; the accepted result's tag is the
// distance, made by the frame log itself.
struct FrameResultTag {
  FrameResult result;
  const char* tag;
};
inline constexpr FrameResultTag kFrameResultTags[] = {
    {FrameResult::kSyntax, "syn:"},    {FrameResult::kLength, "len:"},
    {FrameResult::kCall, "cal:"},      {FrameResult::kQuery, "msg:"},
    {FrameResult::kDuplicate, "dup:"}, {FrameResult::kComment, "   :"},
};
// The tag of a refused result; "   :" for anything not in the table.
const char* TagOf(FrameResult result);

// The two forms of the checks. Radio frames: calls in the AX.25 grammar, and the path words
// NOGATE, RFONLY, TCPIP, TCPXX and q refused. Lines of TCP links: calls in the APRS-IS grammar
// (see support/call_sign.h), NOGATE and RFONLY refused in either letter case, an entry that
// begins with "q" only as a q construct, and at most kTcpPathEntries path entries per header.
enum class FrameForm { kRadio, kTcp };

// The most path entries of a header of a TCP line: 8 digipeaters, the q construct and the call
// behind it, all that a gated radio frame can carry, and room for the calls of the servers a
// traced line (qAI) has passed.
constexpr std::size_t kTcpPathEntries = 20;

// Where a call stands in a header: the source (no q construct; in the radio form the strict
// rule of 2 letters and 1 or 2 digits), the destination, or a path entry (which may carry "*").
enum class CallPlace { kSource, kDestination, kPath };

// Checks the line (a NUL-terminated text in an array of kLineSize) in the given form, refusing
// calls that begin with one of words, and fills info, whose packetStart tells where the
// innermost packet begins (behind the "}" of a third-party line, else 0). A line that passes
// every other check is looked up in dupes at now and, when new there, recorded; with dupes
// nullptr the line takes no part in the duplicate filter (lines of unverified clients must not
// be able to suppress other stations' frames). On kAccepted the line has been cut at its first
// CR or LF, ended with CR LF and, when qText is not empty, carries qText before the colon of
// that innermost header: the packet a gateway passes on. Otherwise the line is unchanged.
[[nodiscard]] FrameResult CheckFrame(std::span<char> line, std::span<const char> qText,
                                     FrameForm form, const PathWords& words, FrameInfo& info,
                                     DupeFilter* dupes, uint32_t now);

// Moves the innermost packet of an accepted line (from info.packetStart up to its NUL) to the
// front of the line and sets packetStart to 0: what a third-party frame heard on the radio is
// gated as. A line without an inner packet is left as it is.
void CutToInnermostPacket(std::span<char> line, FrameInfo& info);

// Checks one call sign at p in the given form and place (refusing one that begins with one of
// words) and advances p past it (SSID and, for a path entry, a "*" included); callEnd receives
// the index where the call's characters end, before any SSID.
[[nodiscard]] bool CheckCall(std::span<const char> line, std::size_t& p, CallPlace place,
                             FrameForm form, const PathWords& words, std::size_t& callEnd);

// The traffic counter of the refusal or acceptance of a radio frame.
Traffic RadioTraffic(FrameResult result);
