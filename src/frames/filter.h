// Client filters: the APRS-IS filter language. A filter is a list of terms separated by spaces,
// each "k/arguments" with a kind letter k, or "-k/arguments" for an exclusion. A line passes a
// filter when no exclusion matches it and either a positive term matches it or the filter has
// no positive term; a filter without terms passes everything. APRS messages pass every filter.
//
// Kinds (one row each in the table of filter.cc):
//   r/lat/lon/dist   within dist km of a point        m/dist        within dist km of the client
//   f/call/dist      within dist km of call's last position
//   a/latN/lonW/latS/lonE  inside the box, edges included
//   p/pre/...        source call begins with a prefix   b/call/...    source call
//   o/name/...       object or item name                 d/digi/...    a used digipeater
//   e/call/...       entry station after the q construct g/call/...    message addressee
//   u/call/...       destination call                    q/con[/I]     q construct letters
//   t/types[/call/dist]  data types (p o i m q s t u n w), optionally near call's position
//   s/pri[/alt[/over]]   symbols of the primary table, the alternate table, overlays
// Calls and names compare without regard to case; in b d e g o u an entry ending in "*"
// matches every call that begins with the rest. Filter texts give longitudes east-positive;
// terms hold them west-positive like every Position.
//
// Bounds: kFilterTermCount terms, kFilterEntryCount entries per list term, entries of 1 to 9
// characters, kFilterEchoSize - 1 characters of accepted text. What does not fit is refused
// with the reason, never cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "frames/frame_check.h"
#include "frames/station_table.h"
#include "support/position.h"

constexpr std::size_t kFilterTermCount = 20;   // terms of one client filter at the most
constexpr std::size_t kFilterEntryCount = 16;  // entries of one list term at the most
// The accepted filter text: 300 characters and NUL, so the login answer that repeats it stays
// within one line.
constexpr std::size_t kFilterEchoSize = 301;

// One term of a client filter. Calls, names and lists stay in the filter's text; the term names
// where.
struct FilterTerm {
  char kind;          // the kind letter
  bool exclude;       // written with a leading "-": refuses what it matches
  uint16_t types;     // t: one bit per data type
  uint16_t argStart;  // the arguments in Filter::text (after "k/"), end exclusive
  uint16_t argEnd;
  uint16_t callStart;  // f and t/types/call/dist: the station's call in Filter::text
  uint16_t callEnd;
  Position pointA;  // r: the centre; a: the north-west corner
  Position pointB;  // a: the south-east corner
  float rangeKm;    // r, m, f and t with a call
};

// Filter of a client. All zero in a new link: no terms, everything passes.
struct Filter {
  uint32_t termCount;
  bool anyPositive;  // a term that is no exclusion exists
  FilterTerm terms[kFilterTermCount];
  char text[kFilterEchoSize];  // the accepted terms as written, one space apart
};

// Why a term was refused.
enum class TermFault : uint8_t {
  kNotUnderstood,   // unknown kind, bad syntax, a number that is no number or out of range
  kTooManyTerms,    // the filter already holds kFilterTermCount terms
  kTooManyEntries,  // a list term with more than kFilterEntryCount entries
  kTooLong,         // the accepted text would pass kFilterEchoSize - 1 characters
};
// Each fault with the words a client is shown behind the term; the plain "not understood" has
// none.
struct TermFaultText {
  TermFault fault;
  const char* text;
};
inline constexpr TermFaultText kTermFaultTexts[] = {
    {TermFault::kNotUnderstood, ""},
    {TermFault::kTooManyTerms, " (more than 20 terms)"},
    {TermFault::kTooManyEntries, " (more than 16 entries)"},
    {TermFault::kTooLong, " (filter longer than 300 characters)"},
};
static_assert(kFilterTermCount == 20 && kFilterEntryCount == 16 && kFilterEchoSize == 301,
              "the fault texts name the bounds");
const char* TextOf(TermFault fault);

// One refused term: where it stands in the parsed text.
struct FilterRefusal {
  uint32_t start;
  uint32_t length;
  TermFault fault;
};
constexpr std::size_t kReportedRefusals = 8;  // refused terms named one by one; more are counted
struct FilterReport {
  uint32_t refused;  // refused terms in all
  FilterRefusal first[kReportedRefusals];
};

// Replaces the filter with the accepted terms of text. The text ends at its first CR or LF or
// where the span ends; a term holding any other byte below 33 or above 126 is refused.
void ParseFilter(Filter& filter, std::span<const char> text, FilterReport& report);
// The accepted terms as written, one space apart, or the empty text.
void FilterToText(const Filter& filter, std::span<char> dst);

// What the filters look at in one routed line, read once for all receivers. Spans point into
// the line. Third-party lines (a "}" body) give their innermost body's type, name, addressee,
// symbol and position, and their innermost source as innerSource.
constexpr std::size_t kFieldPathCount = 16;  // path entries looked at
struct FrameFields {
  std::span<const char> source;       // outer source call with SSID
  std::span<const char> innerSource;  // innermost source of a third-party line, else empty
  std::span<const char> destination;  // outer destination call with SSID
  // The used digipeaters: the outer path entries before the q construct up to the last one
  // marked "*", without their marks.
  std::span<const char> path[kFieldPathCount];
  uint32_t pathCount;
  char qLetter;                     // third letter of the qA construct; 0 = none
  std::span<const char> entry;      // the call right after the q construct
  std::span<const char> name;       // object or item name, trailing spaces removed
  std::span<const char> addressee;  // message addressee, trailing spaces removed
  char symbolTable;                 // 0 = no symbol
  char symbolCode;
  uint16_t types;  // one bit per data type letter (see kTypeLetters)
  Position position;
};
// Data type letters of t terms, bit k for letter k.
inline constexpr char kTypeLetters[] = "poimqstunw";

// Reads the fields of an accepted line (TNC2 text up to its CR, LF or NUL); info is what the
// frame checks learned about it.
void ReadFrameFields(std::span<const char> line, const FrameInfo& info, FrameFields& fields);

// What a filter test needs besides the line: the receiving client's own position (m), the
// station table and the time (f, t with a call).
struct FilterContext {
  const FrameFields& fields;
  const Position& own;
  const StationTable& stations;
  uint32_t now;
};
// Whether the line passes the filter (messages are let through by the caller).
[[nodiscard]] bool FilterPasses(const Filter& filter, const FilterContext& context);

// Reads the whole text as a decimal number (optional "-", digits, optional "." and digits) into
// the double nearest to it, so that a filter's edge in degrees and a station's decoded degrees
// meet on the same value (significant digits past 15 or so are dropped; integer digits past
// 3.4e36 are read but not added, so the value still fits a float). The value read so far is
// stored even when the text is refused.
[[nodiscard]] bool TextToReal(double& value, std::span<const char> text);
