#include "frames/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "frames/frame_check.h"
#include "frames/station_table.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/distance.h"
#include "support/position_decode.h"
#include "support/text.h"

namespace {

// Pi / 180: degrees times this give the radians a Position holds, so 49.0583 degrees become about
// 0.85623.
constexpr float kDegree = 0.0174532924f;
// Large enough that a test can note a position in the past, as kNow - 100, without the unsigned
// subtraction wrapping round.
constexpr uint32_t kNow = 100000;

// A position from degrees in the usual east-positive convention.
Position At(float latDegrees, float lonDegreesEast) {
  // Position takes the longitude first and counts it positive towards the west, hence the changed
  // sign: 72.0292 degrees west arrive as -72.0292 and are stored as about +1.2571 radians.
  return Position{-lonDegreesEast * kDegree, latDegrees * kDegree};
}

Filter Parse(const std::string& text, FilterReport* out = nullptr) {
  Filter filter{};
  FilterReport report{};
  // The span ends with the last character and has no NUL behind it, so a NUL inside the text
  // reaches the parser as one more byte of a term. The b/N0\0CALL row depends on this.
  ParseFilter(filter, std::span<const char>(text.data(), text.size()), report);
  if (out != nullptr) *out = report;
  return filter;
}

// The refused terms of a report as text, each followed by "|" (and its fault's words).
std::string Refused(const std::string& text, const FilterReport& report) {
  std::string out;
  // Both limits are needed: refused goes on counting after the entries in first have run out.
  // Start and length are offsets into the filter text, so the caller must pass the same text that
  // was parsed.
  for (uint32_t k = 0; k < report.refused && k < kReportedRefusals; ++k) {
    out += text.substr(report.first[k].start, report.first[k].length);
    out += TextOf(report.first[k].fault);
    out += "|";
  }
  return out;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = kNow;
  }

  // Whether the line (a TNC2 line as a client would send it) passes the filter text, for a
  // receiver whose own position is own. The line goes through the frame checks first, as
  // routed lines do.
  bool Passes(const std::string& filterText, const std::string& text, Position own = {}) {
    FilterReport report{};
    Filter filter = Parse(filterText, &report);
    EXPECT_EQ(report.refused, 0u) << filterText;
    char line[kLineSize] = {};
    std::memcpy(line, text.data(), text.size() < kLineSize - 1 ? text.size() : kLineSize - 1);
    FrameInfo info{};
    FrameResult result = CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info, nullptr, 0);
    EXPECT_EQ(result, FrameResult::kAccepted) << text;
    FrameFields fields;
    ReadFrameFields(line, info, fields);
    FilterContext context{fields, own, server.stations, server.now};
    return FilterPasses(filter, context);
  }

  // One row: the filter text, the line it is applied to, and whether the line should pass.
  struct Case {
    const char* filter;
    const char* line;
    bool want;
  };
  // Without a second argument the receiver has no position of its own, which matters to m terms
  // alone among those used here.
  void Check(std::span<const Case> cases, Position own = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.filter) + " | " + c.line);
      EXPECT_EQ(Passes(c.filter, c.line, own), c.want);
    }
  }
};

TEST_F(FilterTest, TextToRealReadsOnlyPlainDecimals) {
  struct Case {
    const char* text;
    bool ok;
    double value;  // the double nearest to the decimal; also what is stored when refused
  };
  const Case cases[] = {
      {"5", true, 5.0},      {"-.5", true, -0.5},  {"5.", true, 5.0},
      {"0.25", true, 0.25},  {"-12", true, -12.0}, {"1e3", false, 1.0},
      {"+5", false, 0.0},    {"12x", false, 12.0}, {"x", false, 0.0},
      {"", false, 0.0},      {"-", false, 0.0},    {".", false, 0.0},
      {"1.2.3", false, 1.2}, {" 5", false, 0.0},   {"5 ", false, 5.0},
      {"--5", false, 0.0},   {"NaN", false, 0.0},  {"1e999", false, 1.0},
      {"48.1", true, 48.1},  {"0.3", true, 0.3},   {"-73.9871", true, -73.9871},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 99.0;
    EXPECT_EQ(TextToReal(value, std::span<const char>(c.text, std::strlen(c.text) + 1)), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(FilterTest, TextToRealStaysFiniteOnLongDigitRuns) {
  std::string digits(369, '9');
  double value = 0.0;
  ASSERT_TRUE(TextToReal(value, std::span<const char>(digits.data(), digits.size())));
  EXPECT_TRUE(std::isfinite(static_cast<float>(value)));
  EXPECT_GT(value, 3.4e36);
  std::string fraction = "0." + std::string(367, '1');
  ASSERT_TRUE(TextToReal(value, std::span<const char>(fraction.data(), fraction.size())));
  EXPECT_NEAR(value, 0.1111111, 1e-6);
}

// What is kept of a filter text (as written, spacing normalised) and which terms are refused.
TEST_F(FilterTest, AcceptedTextAndRefusedTerms) {
  // The text and the refused terms are std::string because one row holds a NUL in the middle,
  // which a plain C string would cut short.
  struct Case {
    std::string text;
    const char* accepted;
    std::string refused;
  };
  // Exactly as many entries as a list may have; the row after it adds a seventeenth, and the whole
  // term is then refused rather than shortened.
  const std::string sixteen = "b/A1/A2/A3/A4/A5/A6/A7/A8/A9/B1/B2/B3/B4/B5/B6/B7";
  // A term is kept or refused as a whole, and a bad one does not disturb its neighbours: "m/50 x
  // r/48/11/25" keeps the outer two. A CR ends the filter, so what follows it is neither kept nor
  // reported. The row that starts with "m/ m/x" has ten bad terms but lists eight, since the
  // report has no entries for the last two, M/50 and x/50.
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"r/49.05/-72.02/100", "r/49.05/-72.02/100", ""},
      {"  m/50    b/N0CALL  ", "m/50 b/N0CALL", ""},
      {"m/50\r\nr/48/11/25", "m/50", ""},
      {"r/48/11/25/", "r/48/11/25/", ""},
      {"m/50 x r/48/11/25", "m/50 r/48/11/25", "x|"},
      {"-b/N0CALL t/poimqstunw q//I", "-b/N0CALL t/poimqstunw q//I", ""},
      {"t/p/N0CALL/10 f/N0CALL-7/5 s//#/T a/50/5/45/15",
       "t/p/N0CALL/10 f/N0CALL-7/5 s//#/T a/50/5/45/15", ""},
      {sixteen, sixteen.c_str(), ""},
      {sixteen + "/B8", "",
       "b/A1/A2/A3/A4/A5/A6/A7/A8/A9/B1/B2/B3/B4/B5/B6/B7/B8 (more than 16 entries)|"},
      // Numbers: plain decimals within range only.
      {"m/ m/x m50 m/1e3 m/+5 m/1e999 m/NaN m/-5 M/50 x/50", "",
       "m/|m/x|m50|m/1e3|m/+5|m/1e999|m/NaN|m/-5|"},
      {"r/95/11.6/25 r/48/190/25 r/0/0/30 r/48/11 r/48/11/25//", "",
       "r/95/11.6/25|r/48/190/25|r/0/0/30|r/48/11|r/48/11/25//|"},
      {"a/48/-73/49/-71 a/49/-71/48/-73 a/0/0/45/10 a/50/5/45", "",
       "a/48/-73/49/-71|a/49/-71/48/-73|a/0/0/45/10|a/50/5/45|"},
      // Lists: entries of 1 to 9 characters, "*" only at the end and never alone, none in p.
      {"b/ b/A//B b/* b/A*B b/**", "", "b/|b/A//B|b/*|b/A*B|b/**|"},
      {"p/OH* b/TENCHARSXX o/NINECHARS* u/N0CALL-15", "o/NINECHARS* u/N0CALL-15",
       "p/OH*|b/TENCHARSXX|"},
      {"t/ t/x t/p/N0CALL t/p/N0CALL/10/x t//N0CALL/10", "",
       "t/|t/x|t/p/N0CALL|t/p/N0CALL/10/x|t//N0CALL/10|"},
      {"s/ s/// s///T s/a/b/c/d s/->", "s/->", "s/|s///|s///T|s/a/b/c/d|"},
      {"q/ q/x q/C/X q/C/I/I q/rR/i", "q/rR/i", "q/|q/x|q/C/X|q/C/I/I|"},
      {"f/N0CALL*/10 f/N0CALL f//10 f/N0CALL/10/x", "",
       "f/N0CALL*/10|f/N0CALL|f//10|f/N0CALL/10/x|"},
      {"- -/x --b/X -m", "", "-|-/x|--b/X|-m|"},
      {std::string("b/N0\0CALL m/5", 13), "m/5", std::string("b/N0\0CALL|", 10)},
      {"o/\x7f\x80 m/5", "m/5", "o/\x7f\x80|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FilterReport report{};
    Filter filter = Parse(c.text, &report);
    EXPECT_STREQ(filter.text, c.accepted);
    // Comparing as std::string includes the bytes behind an embedded NUL.
    EXPECT_EQ(Refused(c.text, report), c.refused);
  }
}

TEST_F(FilterTest, BoundsRefuseWhatDoesNotFit) {
  // 1000 terms: the first kFilterTermCount are kept, every other one is refused and counted.
  std::string many;
  // Valid terms on purpose, m/0 to m/999, so that their number is the sole reason for a refusal.
  for (int k = 0; k < 1000; ++k) many += "m/" + std::to_string(k) + " ";
  FilterReport report{};
  Filter filter = Parse(many, &report);
  EXPECT_EQ(filter.termCount, kFilterTermCount);
  EXPECT_EQ(report.refused, 1000 - kFilterTermCount);
  // Counting from m/0, the twentieth term is m/19, so m/20 is the first one refused.
  EXPECT_EQ(Refused(many, report).substr(0, 31), "m/20 (more than 20 terms)|m/21 ");
  EXPECT_EQ(std::string(filter.text).substr(0, 14), "m/0 m/1 m/2 m/");

  // The accepted text stops short of its bound; a term that would pass it is refused whole.
  std::string longList = "o/" + std::string(9, 'A');
  for (int k = 0; k < 15; ++k) longList += "/" + std::string(9, 'B' + k);  // 160 characters
  std::string text = longList + " " + longList + " m/5";
  filter = Parse(text, &report);
  // The second copy would take the text past 300 characters and is left out, but parsing goes on:
  // the short m/5 behind it still fits and is kept.
  EXPECT_EQ(std::string(filter.text), longList + " m/5");
  EXPECT_EQ(report.refused, 1u);
  EXPECT_EQ(Refused(text, report), longList + " (filter longer than 300 characters)|");
  // Strictly less, so that the closing NUL has room as well.
  EXPECT_LT(std::strlen(filter.text), kFilterEchoSize);

  // A term running to the end of a span without NUL: nothing past it is read.
  std::vector<char> bare = {'m', '/', '5', '0'};
  filter = Filter{};
  ParseFilter(filter, std::span<const char>(bare.data(), bare.size()), report);
  EXPECT_STREQ(filter.text, "m/50");
}

TEST_F(FilterTest, RangeAndAreaKindsAsBefore) {
  // m: around the receiver's own position, never without one.
  const Position own = At(49.0583f, -72.0292f);  // 4903.50N/07201.75W
  // The first line is 3.5 minutes of latitude and 3.25 of longitude away, about 7.6 km and so
  // within 10. The second is 33.5 minutes south, about 62 km. A line without a position cannot
  // pass a range at all.
  const Case mine[] = {
      {"m/10", "W1XYZ>APRS,qAR,W1GW:!4900.00N/07205.00W>", true},
      {"m/10", "W1XYZ-2>APRS,qAR,W1GW:!4830.00N/07201.75W>", false},
      {"m/10", "W1XYZ>APRS,qAR,W1GW:>no position", false},
  };
  Check(mine, own);
  // No own position is given here, and a default Position counts as none, so even a range of 10000
  // lets nothing through.
  EXPECT_FALSE(Passes("m/10000", "W1XYZ>APRS,qAR,W1GW:!4900.00N/07205.00W>"));
  // 4806.00N/01136.00E is exactly 48.1/11.6, while 4820.00N lies 14 minutes further north, about
  // 26 km and just outside 25. The two W2AAA lines differ only in W and E, which pins the sign of
  // the longitude. An area is given by its north-west corner and then its south-east one, and its
  // edges belong to it.
  const Case cases[] = {
      {"r/48.1/11.6/25", "DL1AAA-9>APRS,TCPIP*,qAC,T2TEST:!4806.00N/01136.00E>moving", true},
      {"r/48.1/11.6/25", "DL1CCC>APRS,qAR,DB0GW:;EVENT    *121212z4807.00N/01137.00E/fair", true},
      {"r/48.1/11.6/25", "DL1BBB>APRS,qAR,DB0GW:!4820.00N/01136.00E-home", false},
      {"r/48.1/11.6/25", "DL1BBB>APRS,qAR,DB0GW:>status", false},
      {"r/40.7/-74.0/10", "W2AAA>APRS,qAR,W2GW:!4043.00N/07400.50W-", true},
      {"r/40.7/-74.0/10", "W2AAA>APRS,qAR,W2GW:!4043.00N/07400.50E-", false},
      {"a/49/-73/48/-71", "N0CALL>APRS,qAR,W1GW:!4830.00N/07200.00W-", true},
      {"a/49/-73/48/-71", "N0CALL-2>APRS,qAR,W1GW:!4930.00N/07200.00W-", false},
      {"a/50/5/45/15", "N0CALL>APRS,qAR,W1GW:!4700.00N/01000.00E-", true},
      {"a/50/5/45/15", "N0CALL>APRS,qAR,W1GW:!4700.00N/00400.00E-", false},
      {"a/50/5/45/15", "N0CALL>APRS,qAR,W1GW:!5000.00N/00500.00E-", true},  // the corner
  };
  Check(cases);
}

// A station on an edge of a box is inside it, whatever its form, and one a few metres beyond is
// outside. The edge and the station's angle must be the same float: summed in float digit by
// digit, 48 degrees decoded one bit below the filter's 48 and fell out of the box.
TEST_F(FilterTest, AreaEdgesAreInside) {
  const char* box = "a/50/-74/48/-70";
  const Case cases[] = {
      {box, "N0CALL>APRS,qAR,W1GW:!4800.00N/07200.00W-", true},  // south edge
      {box, "N0CALL>APRS,qAR,W1GW:!5000.00N/07200.00W-", true},  // north edge
      {box, "N0CALL>APRS,qAR,W1GW:!4900.00N/07400.00W-", true},  // west edge
      {box, "N0CALL>APRS,qAR,W1GW:!4900.00N/07000.00W-", true},  // east edge
      {box, "N0CALL>APRS,qAR,W1GW:!4800.00N/07400.00W-", true},  // south-west corner
      {box, "N0CALL>APRS,qAR,W1GW:!5000.00N/07000.00W-", true},  // north-east corner
      {box, "N0CALL>APRS,qAR,W1GW:!4759.99N/07200.00W-", false},
      {box, "N0CALL>APRS,qAR,W1GW:!5000.01N/07200.00W-", false},
      {box, "N0CALL>APRS,qAR,W1GW:!4900.00N/07400.01W-", false},
      {box, "N0CALL>APRS,qAR,W1GW:!4900.00N/06959.99W-", false},
      // Compressed: the same edges in whole steps, and 40 (latitude) or 20 steps beyond.
      {box, "N0CALL>APRS,qAR,W1GW:!/66!!<<!!>7P[", true},   // 48 N 72 W
      {box, "N0CALL>APRS,qAR,W1GW:!/55!!<<!!>7P[", true},   // 50 N 72 W
      {box, "N0CALL>APRS,qAR,W1GW:!/5c!!;i!!>7P[", true},   // 49 N 74 W
      {box, "N0CALL>APRS,qAR,W1GW:!/5c!!<j!!>7P[", true},   // 49 N 70 W
      {box, "N0CALL>APRS,qAR,W1GW:!/66!I<<!!>7P[", false},  // south of 48
      {box, "N0CALL>APRS,qAR,W1GW:!/54{T<<!!>7P[", false},  // north of 50
      {box, "N0CALL>APRS,qAR,W1GW:!/5c!!;h{h>7P[", false},  // west of 74
      {box, "N0CALL>APRS,qAR,W1GW:!/5c!!<j!5>7P[", false},  // east of 70
      // Edges in fractions of a degree meet the minutes they name: 48.1 is 48 06, 71.9 is 71 54.
      {"a/48.5/-72.25/48.1/-71.9", "N0CALL>APRS,qAR,W1GW:!4806.00N/07215.00W-", true},
      {"a/48.5/-72.25/48.1/-71.9", "N0CALL>APRS,qAR,W1GW:!4830.00N/07154.00W-", true},
      {"a/48.5/-72.25/48.1/-71.9", "N0CALL>APRS,qAR,W1GW:!4805.99N/07200.00W-", false},
      // South and east, where the signs turn.
      {"a/-33.5/151/-34/151.5", "VK2XX>APRS,qAR,VK2GW:!3400.00S/15130.00E-", true},
      {"a/-33.5/151/-34/151.5", "VK2XX>APRS,qAR,VK2GW:!3330.00S/15100.00E-", true},
      {"a/-33.5/151/-34/151.5", "VK2XX>APRS,qAR,VK2GW:!3400.01S/15130.00E-", false},
      // A station on a range's centre is within a range of 0.
      {"r/48/-72/0", "N0CALL>APRS,qAR,W1GW:!4800.00N/07200.00W-", true},
      {"r/48/-72/0", "N0CALL>APRS,qAR,W1GW:!4800.01N/07200.00W-", false},
  };
  Check(cases);
}

TEST_F(FilterTest, RangesIncludeTheirLimitWithTheSameDistance) {
  const Position own = At(48, 11);
  const char line[] = "N0CALL>APRS,qAR,W1GW:!4818.00N/01112.00E-";
  Position frame{};
  DecodePosition(frame, line, 0, std::strchr(line, ':') + 1 - line);
  float distance = PositionDistance(own, frame);
  ASSERT_GT(distance, 30.0f);
  ASSERT_LT(distance, 40.0f);
  // Ranges written just below, at and above the distance: a line passes exactly when the
  // distance is at most the range as read, the same single-precision test as always.
  int passing = 0;
  for (int step = -4; step <= 4; ++step) {
    char text[40];
    std::snprintf(text, sizeof text, "%.5f", static_cast<double>(distance) + step * 0.000004);
    double read = 0.0;
    ASSERT_TRUE(TextToReal(read, std::span<const char>(text, std::strlen(text) + 1)));
    const float range = static_cast<float>(read);
    SCOPED_TRACE(text);
    EXPECT_EQ(Passes(std::string("m/") + text, line, own), distance <= range);
    EXPECT_EQ(Passes(std::string("r/48/11/") + text, line), distance <= range);
    passing += distance <= range;
  }
  EXPECT_GT(passing, 0);  // both sides of the limit were tried
  EXPECT_LT(passing, 9);
}

TEST_F(FilterTest, RangeOfAnotherStation) {
  // Noted 100 seconds before the present, so both positions are still young enough to be used by f
  // and t terms.
  NoteStationPosition(server.stations, "DL1AAA-9", At(48.1f, 11.6f), kNow - 100);
  NoteStationPosition(server.stations, "N0CALL", At(49.0583f, -72.0292f), kNow - 100);
  // The station is looked up by its full call in either case, so DL1AAA does not find DL1AAA-9.
  // With t/o/N0CALL/10 both the type and the range must fit: N0CALL's own position line is near
  // but no object, and FAR is an object about 12 km away.
  const Case cases[] = {
      {"f/DL1AAA-9/30", "DL2XYZ>APRS,qAR,DB0GW:!4815.00N/01145.00E-", true},
      {"f/dl1aaa-9/30", "DL2XYZ>APRS,qAR,DB0GW:!4815.00N/01145.00E-", true},
      {"f/DL1AAA-9/30", "DL2XYZ>APRS,qAR,DB0GW:!4906.00N/01136.00E-", false},
      {"f/DL1AAA/30", "DL2XYZ>APRS,qAR,DB0GW:!4815.00N/01145.00E-", false},
      {"t/o/N0CALL/10", "N0CALL>APRS,qAR,W1GW:;NEAR     *121212z4905.00N/07200.00W/x", true},
      {"t/o/N0CALL/10", "N0CALL>APRS,qAR,W1GW:!4905.00N/07200.00W-", false},
      {"t/o/N0CALL/10", "N0CALL>APRS,qAR,W1GW:;FAR      *121212z4910.00N/07201.75W/x", false},
  };
  Check(cases);
  // An hour later the positions no longer serve.
  server.now = kNow - 100 + kPositionLifetime;
  EXPECT_FALSE(Passes("f/DL1AAA-9/30", "DL2XYZ>APRS,qAR,DB0GW:!4815.00N/01145.00E-"));
}

TEST_F(FilterTest, CallAndNameKinds) {
  // An entry matches the whole call, SSID included, unless it ends in "*"; the star may also stand
  // for nothing, as OH7* matches OH7. For p and b the sender inside a third-party frame counts
  // too. For d a star in the path marks the entries before it as used as well, so "DB0ABC,WIDE2*"
  // matches, and calls behind the q-construct are no path. For e only the first call behind the
  // q-construct counts. Letters after q/ are case-sensitive, unlike calls and names.
  const Case cases[] = {
      {"p/OH/G", "OH2ABC>APRS,qAR,OH2GW:>status", true},
      {"p/OH/G", "G4XYZ-7>APRS,qAR,G4GW:!5130.00N/00010.00W>", true},
      {"p/oh", "OH2ABC>APRS,qAR,OH2GW:>status", true},
      {"p/OH/G", "N0GATE>APRS,qAR,N0GATE:}OH7ZZZ>APRS,TCPIP,N0GATE*:>hello", true},
      {"p/OH/G", "DL1AAA>APRS,qAR,DB0GW:>status", false},
      {"b/N0CALL/OH7*", "N0CALL>APRS,qAR,W1GW:>hi", true},
      {"b/N0CALL/OH7*", "OH7ABC-5>APRS,qAR,OH7GW:>hi", true},
      {"b/N0CALL/OH7*", "OH7>APRS,qAR,OH7GW:>hi", true},
      {"b/n0call", "N0CALL>APRS,qAR,W1GW:>hi", true},
      {"b/N0CALL/OH7*", "N0CALL-7>APRS,qAR,W1GW:>hi", false},
      {"b/N0CALL/OH7*", "OH8ABC>APRS,qAR,OH8GW:>hi", false},
      {"b/OH7ZZZ", "N0GATE>APRS,qAR,N0GATE:}OH7ZZZ>APRS,TCPIP,N0GATE*:>hello", true},
      {"o/EVENT/MTR*", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair", true},
      {"o/event", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair", true},
      {"o/EVENT/MTR*", "N0CALL>APRS,qAR,W1GW:)MTR123!4830.00N/07200.00W/", true},
      {"o/W1ABC", "W1ABC>APRS,qAR,W1GW:!4830.00N/07200.00W-", false},
      {"o/N0CALL", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair", false},
      {"d/DB0ABC/DB0X*", "DL1AAA>APRS,DB0ABC*,WIDE2-1,qAR,DB0GW:>hi", true},
      {"d/DB0ABC/DB0X*", "DL1AAA>APRS,DB0ABC,WIDE2*,qAR,DB0GW:>hi", true},
      {"d/DB0ABC/DB0X*", "DL1AAA>APRS,DB0XYZ*,qAR,DB0GW:>hi", true},
      {"d/DB0ABC/DB0X*", "DL1AAA>APRS,DB0ABC,WIDE2-1,qAR,DB0GW:>hi", false},
      {"d/DB0ABC/DB0X*", "DL1AAA>APRS,TCPIP*,qAR,DB0ABC:>hi", false},
      {"e/DB0GW/IG*", "DL1AAA>APRS,qAR,DB0GW:>hi", true},
      {"e/DB0GW/IG*", "DL1AAA>APRS,qAR,IGATE1:>hi", true},
      {"e/DB0GW/IG*", "DL1AAA>APRS,qAR,FOO,IGATE2:>hi", false},
      {"e/DB0GW/IG*", "DL1AAA>APRS,qAR,DB0GW-1:>hi", false},
      {"e/DB0GW", "DL1AAA>APRS,DB0GW*:>hi", false},
      {"g/N0CALL/BLN*", "W1AW>APRS,qAR,W1GW::N0CALL   :hello{12", true},
      {"g/N0CALL/BLN*", "W1AW>APRS,qAR,W1GW::BLN1     :net tonight", true},
      {"g/N0CALL/BLN*", "W1AW>APRS,qAR,W1GW::N0CALL-1 :hello", false},
      {"g/N0CALL/BLN*", "W1AW>APRS,qAR,W1GW::N0CALL   :PARM.Volt", false},
      {"u/APRS/APDW*", "N0CALL>APDW16,WIDE1-1,qAR,W1GW:!4903.50N/07201.75W-", true},
      {"u/APRS/APDW*", "N0CALL>APRS,qAR,W1GW:>hi", true},
      {"u/APRS/APDW*", "N0CALL>APRS-1,qAR,W1GW:>hi", false},
      {"u/APRS/APDW*", "N0CALL>APX200,qAR,W1GW:>hi", false},
      {"q/rR", "DL1AAA>APRS,qAR,DB0GW:>hi", true},
      {"q/rR", "DL1AAA>APRS,qAr,DB0GW:>hi", true},
      {"q/rR", "DL1AAA>APRS,TCPIP*,qAC,T2TEST:>hi", false},
      {"q/C", "DL1AAA>APRS,TCPIP*,qAC,T2TEST:>hi", true},
      {"q/CrR", "DL1AAA>APRS,WIDE1-1:>hi", false},
  };
  Check(cases);
}

TEST_F(FilterTest, TypesAndSymbols) {
  // A line can have more than one type: a position with the weather symbol passes both t/w and
  // t/p. An addressed PARM. line is telemetry, not a message. In s terms the first part lists
  // symbols of the primary table and the second those of the others: s//# takes "\" or any
  // overlay, while s//#/T asks for the overlay T itself.
  const Case cases[] = {
      {"t/m", "W1AW>APRS,qAR,W1GW::N0CALL   :hello{12", true},
      {"t/m", "W1AW>APRS,qAR,W1GW:>status", false},
      {"t/s", "W1AW>APRS,qAR,W1GW:>status", true},
      {"t/w", "W1XX>APRS,qAR,W1GW:_10090556c220s004g005t077r000p000P000h50b09900wRSW", true},
      {"t/w", "W1XX>APRS,qAR,W1GW:@092345z4903.50N/07201.75W_220/004g005t077", true},
      {"t/p", "W1XX>APRS,qAR,W1GW:@092345z4903.50N/07201.75W_220/004g005t077", true},
      {"t/w", "W1XX>APRS,qAR,W1GW:!4903.50N/07201.75W-", false},
      {"t/p", "W1XX>APRS,qAR,W1GW:!4903.50N/07201.75W-", true},
      {"t/p", "N0CALL-9>S32UVT,WIDE1-1,qAR,W1GW:`(_fn\"Oj/]mobile=", true},
      {"s/j", "N0CALL-9>S32UVT,WIDE1-1,qAR,W1GW:`(_fn\"Oj/]mobile=", true},  // Mic-E: jeep
      {"t/p", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair", false},
      {"t/o", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00W/fair", true},
      {"t/i", "N0CALL>APRS,qAR,W1GW:)MTR123!4830.00N/07200.00W/", true},
      {"t/t", "W1XX>APRS,qAR,W1GW:T#005,199,000,255,073,123,01101001", true},
      {"t/t", "W1AW>APRS,qAR,W1GW::N0CALL   :PARM.Volt", true},
      {"t/m", "W1AW>APRS,qAR,W1GW::N0CALL   :PARM.Volt", false},
      {"t/u", "W1XX>APRS,qAR,W1GW:{Q1qwerty", true},
      {"t/n", "W1AW>APRS,qAR,W1GW::NWS-WARN :tornado", true},
      {"t/n", "W1AW>APRS,qAR,W1GW::N0CALL   :hello", false},
      {"t/pw", "W1AW>APRS,qAR,W1GW:>status", false},
      {"s/->", "N0CALL>APRS,qAR,W1GW:!4903.50N/07201.75W>", true},
      {"s/->", "N0CALL>APRS,qAR,W1GW:!4903.50N/07201.75W-", true},
      {"s/->", "N0CALL>APRS,qAR,W1GW:!4903.50N/07201.75W#", false},
      {"s/->", "N0CALL>APRS,qAR,W1GW:>status", false},
      {"s//#", "N0CALL>APRS,qAR,W1GW:!4903.50N\\07201.75W#", true},
      {"s//#", "N0CALL>APRS,qAR,W1GW:!4903.50NN07201.75W#", true},
      {"s//#", "N0CALL>APRS,qAR,W1GW:!4903.50N/07201.75W>", false},
      {"s//#/T", "N0CALL>APRS,qAR,W1GW:!4903.50NT07201.75W#", true},
      {"s//#/T", "N0CALL>APRS,qAR,W1GW:!4903.50NN07201.75W#", false},
      {"s//#/T", "N0CALL>APRS,qAR,W1GW:!4903.50N\\07201.75W#", false},
      {"s/>", "N0CALL>APRS,qAR,W1GW:=/5L!!<*e7>7P[", true},  // compressed, car
      {"s/k", "N0CALL>APRS,qAR,W1GW:;EVENT    *121212z4830.00N/07200.00Wkfair", true},
  };
  Check(cases);
}

TEST_F(FilterTest, SeveralTermsAndExclusions) {
  const char* inside = "D3NY>APRS,qAR,OH2GW:!6028.00N/02505.00E-";  // within r/60.47/25.09/100
  const char* other = "OH2ABC>APRS,qAR,OH2GW:!6028.00N/02505.00E-";
  const char* weather = "W1XX>APRS,qAR,W1GW:@092345z4903.50N/07201.75W_220/004g005t077";
  const char* plain = "W1XX>APRS,qAR,W1GW:!4903.50N/07201.75W-";
  const char* status = "A1AA>APRS,qAR,W1GW:>status";
  // Positive terms are alternatives, and one match is enough. A matching exclusion then decides
  // against the line, wherever it stands in the text; the first two rows differ only in that
  // order.
  const Case cases[] = {
      {"r/60.47/25.09/100 -b/D3NY", inside, false},
      {"-b/D3NY r/60.47/25.09/100", inside, false},
      {"r/60.47/25.09/100 -b/D3NY", other, true},
      {"t/poimq -t/nw", weather, false},
      {"t/poimq -t/nw", plain, true},
      {"b/A1AA t/p", status, true},  // the first term lets it through
      {"b/A1AA t/p", plain, true},   // the second one does
      {"b/A1AA t/s", plain, false},  // neither
      {"-t/w", weather, false},      // exclusions alone take from everything
      {"-t/w", status, true},
      {"b/A1AA -b/a1aa", status, false},  // an exclusion wins over a positive term
  };
  Check(cases);

  // No terms: everything passes, a line without any field included.
  Filter none{};
  // Even fields that were never read must pass, so the case of no terms cannot depend on anything
  // in the line.
  FrameFields empty{};
  FilterContext context{empty, Position{}, server.stations, server.now};
  EXPECT_TRUE(FilterPasses(none, context));
}

TEST_F(FilterTest, FieldsOfOneLine) {
  // The line goes straight to ReadFrameFields, without CheckFrame. The outer header gives source,
  // destination, path and q-construct, while the object name comes from the frame inside.
  char line[kLineSize] = "N0GATE>APRS,WIDE1*,WIDE2-1,qAR,IG1,X:}OH7ZZZ>APZ,TCPIP:;OBJ1     *1z\r\n";
  FrameInfo info{};
  info.position = At(1, 1);
  FrameFields fields;
  ReadFrameFields(line, info, fields);
  auto text = [](std::span<const char> s) { return std::string(s.data(), s.size()); };
  EXPECT_EQ(text(fields.source), "N0GATE");
  EXPECT_EQ(text(fields.innerSource), "OH7ZZZ");
  EXPECT_EQ(text(fields.destination), "APRS");
  ASSERT_EQ(fields.pathCount, 1u);  // WIDE2-1 was not used
  EXPECT_EQ(text(fields.path[0]), "WIDE1");
  EXPECT_EQ(fields.qLetter, 'R');
  EXPECT_EQ(text(fields.entry), "IG1");
  // Names are padded to nine characters in the line; the padding is not part of the field.
  EXPECT_EQ(text(fields.name), "OBJ1");

  // Hostile shapes read nothing past the text and find nothing that is not there.
  const char* shapes[] = {"", ">", "A>", "A>B,", "A>B,qA", "A>B:}", "A>B:}C>", ":::", "A>B::x"};
  for (const char* shape : shapes) {
    SCOPED_TRACE(shape);
    std::vector<char> bytes(shape, shape + std::strlen(shape));  // no NUL behind it
    // The fields object is reused and still holds the letter R from the line above, so a zero
    // below also shows that old values are cleared.
    ReadFrameFields(std::span<const char>(bytes.data(), bytes.size()), FrameInfo{}, fields);
    EXPECT_EQ(fields.qLetter, 0);
    EXPECT_EQ(fields.symbolTable, 0);
  }
}

}  // namespace
