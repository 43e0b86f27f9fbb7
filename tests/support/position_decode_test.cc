/*
 * Feeds packet lines to DecodePosition and checks the radians it leaves in a Position, with north
 * and west positive. DecodeLine finds the two indices the decoder needs, copies the line into a
 * zero-filled buffer and returns the position together with those indices. A refusal shows as both
 * angles zero, so a position is preset to 1.0 where a refusal has to overwrite it. One table
 * covers accepted forms within a tolerance and another the refused ones; the later tests turn to
 * the end of the buffer, indices outside it and exact float results.
 */
#include "support/position_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "server/server_state.h"
#include "support/console.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
// About 0.034 minutes of arc, or 64 m on the ground, so an error of a single hundredth of a minute
// slips through. AnglesAreTheFloatOfTheirExactDegrees is the test that compares exactly.
constexpr double kTolerance = 1e-5;  // radians

// An angle given in degrees and minutes, in radians; the sign applies to the whole angle.
double Angle(double degrees, double minutes) {
  // The minutes join the size of the angle before the sign is applied: -49 and 3.50 give -49.0583,
  // where a plain sum would give -48.9417. With signbit even -0.0 degrees keeps its sign.
  double value = std::fabs(degrees) + minutes / 60.0;
  return (std::signbit(degrees) ? -value : value) * kRadiansPerDegree;
}

// The result with the two indices it was decoded from, which ReadsNothingPastTheNul uses again for
// its exact copy. An index of 0 stands for one that was not found or was left out.
struct Decoded {
  Position position;
  std::size_t destination;
  std::size_t information;
};

// Decodes a TNC2 line from a 370-byte line buffer, with the destination just after the first
// ">" (or none) and the information field just after the first ":" that follows it.
Decoded DecodeLine(std::string_view line, bool withDestination = true) {
  char buffer[kLineSize] = {};
  // A line has to be shorter than the buffer, because the copy relies on the zero fill behind it
  // for its NUL.
  std::memcpy(buffer, line.data(), line.size());
  // Preset to 1.0, so that a refusal passes only if the decoder really writes the zeros.
  Decoded result{{1.0f, 1.0f}, 0, 0};
  std::size_t gt = line.find('>');
  // Starting at the ">" keeps a colon in front of it from being taken for the start of the
  // information field.
  std::size_t colon = line.find(':', gt == std::string_view::npos ? 0 : gt);
  if (withDestination && gt != std::string_view::npos) result.destination = gt + 1;
  if (colon != std::string_view::npos) result.information = colon + 1;
  DecodePosition(result.position, buffer, result.destination, result.information);
  return result;
}

class PositionDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
  }
};

// In an item the mark counts only after at least three name bytes: ")A!B!" takes "A!B" as the name
// and the second "!" as the mark. An object has a fixed layout instead: nine name bytes, a mark
// and a seven-byte timestamp come before the position.
TEST_F(PositionDecodeTest, DecodesEveryForm) {
  // The compressed rows hold base-91 numbers, each byte less 33. "5L!!" is 20, 43, 0 and 0, so 20
  // * 91^3 + 43 * 91^2 = 15427503, and 90 - 15427503 / 380926 = 49.5 degrees. The longitude "<*e7"
  // is 20427156, and with west positive 180 - 20427156 / 190463 = 72.75.
  struct Case {
    std::string destination;  // "" for a line without destination index
    std::string information;
    bool set;
    double latitudeDegrees, latitudeMinutes;    // north positive
    double longitudeDegrees, longitudeMinutes;  // WEST positive
    const char* name;
  };
  // Mic-E spreads a position over two fields. S32UVT gives the digits 332564, so 33 degrees 25.64
  // minutes, and its V adds 100 degrees of longitude. The information bytes "(_f" less 28 are 12,
  // 67 and 74; 67 minutes count as 7, which makes 112 degrees 7.74 minutes. In the 180-189 row "p"
  // gives 84, with 100 added 184, and 80 less is 104. The ambiguity letters K and Z count as 0.
  // The byte 0xC8 gives 200 - 28 = 172 only when it is read as unsigned.
  const Case cases[] = {
      // Uncompressed, with and without timestamp.
      {"APRS", "!4903.50N/07201.75W-", true, 49, 3.50, 72, 1.75, "plain report"},
      {"APRS", "!4903.50N/07201.75E-", true, 49, 3.50, -72, 1.75, "east is negative"},
      {"APRS", "!4903.50S/07201.75W-", true, -49, 3.50, 72, 1.75, "south is negative"},
      {"APRS", "=49  .  N/072  .  W-", true, 49, 0, 72, 0, "minutes left blank"},
      {"APRS", "@092345z4903.50n/07201.75w-", true, 49, 3.50, 72, 1.75, "timestamp, lower case"},
      {"APRS", "/092345h4903.50s/07201.75e>", true, -49, 3.50, -72, 1.75, "slash timestamp"},
      {"APRS", "!4903.50N/07201.75W", true, 49, 3.50, 72, 1.75, "text ends after the W"},
      {"APRS", "!8959.99N/17959.99W-", true, 89, 59.99, 179, 59.99, "just inside the ranges"},
      // Objects and items.
      {"APRS", ";LEADER   *092345z4903.50N/07201.75W>", true, 49, 3.50, 72, 1.75, "object"},
      {"APRS", ")AID #2!4903.50N/07201.75WA", true, 49, 3.50, 72, 1.75, "item"},
      {"APRS", ")ITEM_4903.50S/07201.75E-", true, -49, 3.50, -72, 1.75, "killed item"},
      {"APRS", ")A!B!4903.50N/07201.75W-", true, 49, 3.50, 72, 1.75, "mark inside the name"},
      // Compressed.
      {"APRS", "!/5L!!<*e7>7P[", true, 49, 30, 72, 45, "compressed"},
      {"APRS", "!/5L!!<*e7>7P[\r\n", true, 49, 30, 72, 45, "compressed, CR LF behind"},
      {"APRS", "@092345z/5L!!<*e7>7P[", true, 49, 30, 72, 45, "compressed with timestamp"},
      // Mic-E.
      {"S32UVT", "`(_f\"Oj/", true, 33, 25.64, 112, 7.74, "Mic-E, west, +100 degrees"},
      {"S32UVT", "\x1c(_f", true, 33, 25.64, 112, 7.74, "Mic-E, type 0x1C"},
      {"4321J5", "'pvN", true, -43, 21.95, -104, 30.50, "Mic-E, south, east, 180-189 band"},
      {"S32U6T", "`\xc8(_", true, 33, 25.64, 172, 12.67, "Mic-E, degree byte above 127"},
      {"S3KZ6T", "`(_f", true, 33, 0.64, 12, 7.74, "Mic-E with ambiguity digits"},
      // GPS sentences.
      {"APRS", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true, 48, 7.03,
       -11, 31.00, "GGA"},
      {"APRS", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", true, 48,
       7.03, -11, 31.00, "RMC"},
      {"APRS", "$GPGLL,4916.45,N,12311.12,W,225444,A", true, 49, 16.45, 123, 11.12, "GLL"},
      {"APRS", "$GPGLL,3351.20,S,15112.50,E,225444,A", true, -33, 51.20, -151, 12.50,
       "GLL south east"},
      {"APRS", "$GPGLL,3351.20,s,15112.50,e", true, 33, 51.20, 151, 12.50,
       "lower-case s and e are not signs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = "N0CALL>" + c.destination + ",WIDE1-1:" + c.information;
    Position p = DecodeLine(line).position;
    // Ends the test at the first row without a position, as comparing its angles would add
    // nothing.
    ASSERT_TRUE(PositionIsSet(p));
    EXPECT_NEAR(p.latitude, Angle(c.latitudeDegrees, c.latitudeMinutes), kTolerance);
    EXPECT_NEAR(p.longitude, Angle(c.longitudeDegrees, c.longitudeMinutes), kTolerance);
  }
}

TEST_F(PositionDecodeTest, RefusesWhatIsNoPosition) {
  struct Case {
    std::string destination;
    std::string information;
    const char* name;
  };
  // A position is refused as a whole: a good longitude beside a latitude of 0 or 90 degrees is
  // dropped too. The compressed "!!!!" is the number 0, so 90 - 0 = 90 is just out of range.
  // Compressed bytes run from "!" to "|", 33 to 124, which leaves out the space (32) and "}"
  // (125). Mic-E needs its type byte and three more; a CR ends the field, so it cannot stand in
  // for the last of them.
  const Case cases[] = {
      {"APRS", "!0000.00N/00000.00E-", "both zero"},
      {"APRS", "!0000.00N/01000.00E-", "latitude exactly zero"},
      {"APRS", "!4903.50N/00000.00W-", "longitude exactly zero"},
      {"APRS", "!9000.00N/01000.00E-", "latitude not below 90 degrees"},
      {"APRS", "!4903.50N/18000.00W-", "longitude not below 180 degrees"},
      {"APRS", "!9959.99N/07201.75W-", "latitude far out of range"},
      {"APRS", "!4903.50N/07201.75", "no E or W letter"},
      {"APRS", "!4903.50X/07201.75W-", "no N or S letter"},
      {"APRS", "!4903,50N/07201.75W-", "no point in the latitude"},
      {"APRS", "!4903.50N/07201,75W-", "no point in the longitude"},
      {"APRS", "!49O3.50N/07201.75W-", "letter in the latitude digits"},
      {"APRS", "!4903.50N/0720x.75W-", "letter in the longitude digits"},
      {"APRS", ")AB!4903.50N/07201.75W-", "item name shorter than 3"},
      {"APRS", ")ITEM 4903.50N/07201.75W-", "item without mark"},
      {"APRS", "!/5L!}<*e7>7P[", "compressed byte above |"},
      {"APRS", "!/5L! <*e7>7P[", "compressed byte below !"},
      {"APRS", "!/5L!!<*e7>7P", "compressed without its type byte"},
      // The line end is no part of the information field.
      {"APRS", "!/5L!!<*e7>7P\r", "compressed without its type byte, CR behind"},
      {"APRS", "!/5L!!<*e7>7P\n", "compressed without its type byte, LF behind"},
      {"APRS", "!4903.50N/07201.75\rW-", "a CR before the W"},
      {"S32UVT", "`(_\r", "Mic-E with three bytes and a CR"},
      {"APRS", "!/!!!!<*e7>7P[", "compressed latitude of exactly 90 degrees"},
      {"S32U", "`(_f\"Oj/", "Mic-E destination shorter than 6"},
      {"S32U-T", "`(_f\"Oj/", "Mic-E destination with a foreign character"},
      {"S32UVT", "`\x1b_f\"Oj/", "Mic-E degree byte below 28"},
      {"S32UVT",
       "`(\x1b"
       "f\"Oj/",
       "Mic-E minute byte below 28"},
      {"S32UVT", "`(_\x1b\"Oj/", "Mic-E hundredths byte below 28"},
      {"S32UVT", "`(_", "Mic-E with only three bytes"},
      {"", "`(_f\"Oj/", "Mic-E without destination"},
      {"APRS", "$GPRMC,123519,V,,,,,,,230394,,,N*53", "RMC with empty fields"},
      {"APRS", "$GPGGA,000000,0000.000,N,00000.000,E,0,00,,,M,,M,,*66", "GPS without fix"},
      {"APRS", "$GPXYZ,4916.45,N,12311.12,W,225444,A", "unknown sentence"},
      {"APRS", "$GNGLL,4916.45,N,12311.12,W,225444,A", "not a GP sentence"},
      {"APRS", "$GPGGA", "sentence name only"},
      {"APRS", ">4903.50N/07201.75W-", "status"},
      {"APRS", ":4903.50N/07201.75W-", "message"},
      {"APRS", "}4903.50N/07201.75W-", "third-party"},
      {"APRS", "", "empty information field"},
      {"APRS", "!", "type only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = "N0CALL>" + c.destination + ",WIDE1-1:" + c.information;
    // For an empty destination the decoder gets index 0, the value for no destination, and not the
    // index of an empty text behind the ">".
    Decoded d = DecodeLine(line, !c.destination.empty());
    // Both angles are compared with zero on their own, so a half-written position or one still at
    // its preset fails.
    EXPECT_EQ(d.position.longitude, 0.0f);
    EXPECT_EQ(d.position.latitude, 0.0f);
  }
}

TEST_F(PositionDecodeTest, ReadsNothingPastTheNul) {
  // The same lines copied to the heap with their NUL as the last byte: a read past it is an
  // overflow the sanitizer reports. The result must match the 370-byte buffer's bit for bit.
  const char* lines[] = {
      "N0CALL>APRS:!4903.50N/07201.75W-",
      "N0CALL>APRS:!4903.50N/07201.",
      "N0CALL>APRS:!/5L!!<*e7>7P[",
      "N0CALL>APRS:!/5L!!<*",
      "N0CALL>S32UVT:`(_f",
      "N0CALL>S32:`(_f",
      "N0CALL>APRS:$GPRMC,123519,A,4807.038,N,01131.000,E,022.4",
      "N0CALL>APRS:$GPRMC,123519,A,4807.0",
      "N0CALL>APRS:$GPRMC,1235",
      "N0CALL>APRS:)ITEM",
      "N0CALL>APRS:;LEADER   *092345z49",
  };
  for (const char* text : lines) {
    SCOPED_TRACE(text);
    // One more than the text length, so that the NUL is the last byte of the allocation.
    std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), text, size);
    // The indices found here also hold for the copy, as both buffers carry the same bytes from
    // index 0 on.
    Decoded wide = DecodeLine(text);
    Position p{1.0f, 1.0f};
    DecodePosition(p, {exact.get(), size}, wide.destination, wide.information);
    EXPECT_EQ(p.longitude, wide.position.longitude);
    EXPECT_EQ(p.latitude, wide.position.latitude);
  }
}

TEST_F(PositionDecodeTest, ArrayWithoutNulEndsAtItsCapacity) {
  // The bytes behind the span would complete the position; they must not be looked at.
  const char backing[] = "N0CALL>APRS:!4903.50N/07201.75W-";
  std::size_t info = std::strlen("N0CALL>APRS:");
  // The length up to and including the W; the final dash and the NUL of the backing array lie
  // behind it.
  std::size_t throughW = std::strlen("N0CALL>APRS:!4903.50N/07201.75W");
  // Starts at zero where a position is expected and at 1.0 further down where none is, so a call
  // that wrote nothing would fail both checks.
  Position p{};
  // Index 7 is the byte after "N0CALL>", where the destination begins.
  DecodePosition(p, {backing, throughW}, 7, info);
  EXPECT_TRUE(PositionIsSet(p)) << "the W is the array's last byte";
  p = {1.0f, 1.0f};
  DecodePosition(p, {backing, throughW - 1}, 7, info);
  EXPECT_FALSE(PositionIsSet(p)) << "the W lies past the array";
}

TEST_F(PositionDecodeTest, IndicesAtOrPastTheEndGiveNoPosition) {
  const char text[] = "N0CALL>APRS:!4903.50N/07201.75W-";
  struct Case {
    std::size_t capacity;
    std::size_t information;
  };
  // The field starts at index 12 of a 33-byte array. The caller's index may be larger than the
  // array: 100000 has to give no position, not a read at that place. With capacity 13 the type
  // byte can be read, but there are no digits behind it.
  const Case cases[] = {
      {sizeof text, sizeof text - 1},  // on the NUL
      {sizeof text, sizeof text},      // at the capacity
      {sizeof text, 100000},
      {12, 12},  // the array ends just before the field
      {13, 12},  // only the type byte is in the array
      {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.information);
    Position p{1.0f, 1.0f};
    DecodePosition(p, {text, c.capacity}, 7, c.information);
    EXPECT_FALSE(PositionIsSet(p));
  }
}

// Every form gives the float of its exact degrees, as RadiansFromDegrees makes it from the
// double nearest to them: the very float a filter edge written in those degrees holds. (Digits
// summed in float, one rounding per digit, gave 0x1.adfaa6p-1 and 0x1.921f9ep+1 for the first
// line, one bit off.)
TEST_F(PositionDecodeTest, AnglesAreTheFloatOfTheirExactDegrees) {
  struct Case {
    const char* line;
    double latitudeDegrees;   // north positive
    double longitudeDegrees;  // WEST positive
  };
  // Degrees and minutes are written as hundredths of a minute, 6000 to the degree: 48 degrees 7.03
  // minutes are 2887.03 minutes, hence 288703 / 6000. The compressed "66!!" is 21 * 91^3 + 21 *
  // 91^2 = 15998892 = 42 * 380926, so the latitude is 90 - 42 = 48 with no remainder.
  const Case cases[] = {
      {"N0CALL>APRS:!4807.03N/17959.99W-", 288703 / 6000.0, 1079999 / 6000.0},
      {"N0CALL>APRS:!4800.00S/07200.00E-", -48.0, -72.0},
      {"N0CALL>APRS:!/66!!<<!!>7P[", 48.0, 72.0},  // compressed: y = 42 * 380926, x = 108 * 190463
      {"N0CALL>APRS:!/5L!!<*e7>7P[", 49.5, (180 * 190463 - 20427156) / 190463.0},
      {"N0CALL>S32UVT:`(_f\"Oj/", 200564 / 6000.0, 672774 / 6000.0},
      {"N0CALL>APRS:$GPGLL,4916.45,N,12311.12,W,225444,A", 295645 / 6000.0, 739112 / 6000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Position p = DecodeLine(c.line).position;
    // Equality instead of kTolerance: one bit of difference could put a station on the wrong side
    // of a filter edge written in the same degrees.
    EXPECT_EQ(p.latitude, RadiansFromDegrees(c.latitudeDegrees));
    EXPECT_EQ(p.longitude, RadiansFromDegrees(c.longitudeDegrees));
  }
}

}  // namespace
