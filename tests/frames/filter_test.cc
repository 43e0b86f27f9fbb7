#include "frames/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/state.h"
#include "support/console.h"
#include "support/distance.h"
#include "support/text.h"

namespace {

constexpr float kDegree = 0.0174532924f;

// A position from degrees in the usual east-positive convention.
Position At(float latDegrees, float lonDegreesEast) {
  return Position{-lonDegreesEast * kDegree, latDegrees * kDegree};
}

std::string TextOf(const Filter& filter) {
  char text[kLineSize];
  std::memset(text, '\x7f', sizeof text);
  FilterToText(filter, text);
  return std::string(text, TextLength(text));
}

Filter Parse(const std::string& line, std::size_t start = 0) {
  char buffer[kLineSize] = {};
  std::memcpy(buffer, line.data(), line.size() < kLineSize ? line.size() : kLineSize - 1);
  Filter filter{};
  ParseFilter(filter, buffer, start);
  return filter;
}

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
  }
};

TEST_F(FilterTest, TextToRealReadsOnlyPlainDecimals) {
  struct Case {
    const char* text;
    bool ok;
    float value;  // also what is stored when the text is refused
  };
  const Case cases[] = {
      {"5", true, 5.0f},       {"-.5", true, -0.5f},   {"5.", true, 5.0f},
      {"0.25", true, 0.25f},   {"-12", true, -12.0f},  {"1e3", false, 1.0f},
      {"+5", false, 0.0f},     {"12x", false, 12.0f},  {"x", false, 0.0f},
      {"", false, 0.0f},       {"-", false, 0.0f},     {".", false, 0.0f},
      {"1.2.3", false, 1.2f},  {" 5", false, 0.0f},    {"5 ", false, 5.0f},
      {"--5", false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float value = 99.0f;
    EXPECT_EQ(TextToReal(value, std::span<const char>(c.text, std::strlen(c.text) + 1)), c.ok);
    EXPECT_FLOAT_EQ(value, c.value);
  }
}

TEST_F(FilterTest, TextToRealStaysFiniteOnLongDigitRuns) {
  std::string digits(369, '9');
  float value = 0.0f;
  ASSERT_TRUE(TextToReal(value, std::span<const char>(digits.data(), digits.size())));
  EXPECT_TRUE(std::isfinite(value));
  EXPECT_GT(value, 3.4e36f);
  std::string fraction = "0." + std::string(367, '1');
  ASSERT_TRUE(TextToReal(value, std::span<const char>(fraction.data(), fraction.size())));
  EXPECT_NEAR(value, 0.1111111f, 1e-6);
}

// Each filter text with its letter and the text written back from the record.
TEST_F(FilterTest, ParseAndWriteBack) {
  struct Case {
    const char* line;
    char letter;
    const char* text;
  };
  const Case cases[] = {
      {"m/50", 'm', "m/50"},
      {"m/12.7", 'm', "m/12"},
      {"r/48.1/11.6/25", 'r', "r/48.0999/11.6000/25"},
      {"r/40.7/-74.0/10", 'r', "r/40.7000/-74./10"},
      {"r/-33.9/151.2/100", 'r', "r/-33.9000/151.1999/100"},
      {"r/48/11/25", 'r', "r/48./11./25"},
      {"a/50/5/45/15", 'a', "a/50./5./45./15.0000"},
      {"r/-.5/5./1", 'r', "r/-0.5/5./1"},
      {"r/0/0/30", 0, ""},
      {"a/0/0/45/10", 0, ""},
      {"a/50/5/0/0", 0, ""},
      {"m/x", 0, ""},
      {"m/", 0, ""},
      {"m50", 0, ""},
      {"x/50", 0, ""},
      {"M/50", 0, ""},
      {"m/1e3", 0, ""},
      {"m/+5", 0, ""},
      {"r/48/11", 0, ""},
      {"r/48/11/25/", 'r', "r/48./11./25"},
      {"m/50 r/48/11/25", 'r', "r/48./11./25"},
      {"r/48/11/25 m/50", 'm', "m/50"},
      {"   m/50   r/48/11/25", 'r', "r/48./11./25"},
      {"m/50\r\nr/48/11/25", 'm', "m/50"},
      {"m/50 x r/48/11/25", 'm', "m/50"},
      {"m/50 r/48/11/x", 'm', "m/0"},
      {"m/50 r/0/0/30", 'm', "m/30"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Filter filter = Parse(c.line);
    EXPECT_EQ(filter.letter, c.letter);
    EXPECT_EQ(TextOf(filter), c.text);
  }
}

TEST_F(FilterTest, RefusedItemsKeepWhatTheyWrote) {
  // The range centre of a failed item stays in the record; the letter stays m.
  Filter partial = Parse("m/50 r/48/11/x");
  EXPECT_EQ(partial.letter, 'm');
  EXPECT_EQ(partial.rangeKm, 0.0f);
  EXPECT_FLOAT_EQ(partial.pointA.latitude, 48 * kDegree);
  EXPECT_FLOAT_EQ(partial.pointA.longitude, -11 * kDegree);

  Filter later = Parse("r/48/11/25 m/50");
  EXPECT_EQ(later.letter, 'm');
  EXPECT_EQ(later.rangeKm, 50.0f);
  EXPECT_FLOAT_EQ(later.pointA.latitude, 48 * kDegree);

  // Parsing into a record that already holds a filter, from an index inside a login line.
  const char login[] = "user N0CALL pass 123 filter a/50/5/45/15";
  Filter existing{};
  existing.letter = 'm';
  existing.rangeKm = 10.0f;
  ParseFilter(existing, login, 28);
  EXPECT_EQ(existing.letter, 'a');
  EXPECT_EQ(existing.rangeKm, 10.0f);
  EXPECT_FLOAT_EQ(existing.pointB.longitude, -15 * kDegree);

  Filter untouched{};
  untouched.letter = 'm';
  untouched.rangeKm = 10.0f;
  ParseFilter(untouched, "   \r\n", 0);
  EXPECT_EQ(untouched.letter, 'm');
  EXPECT_EQ(untouched.rangeKm, 10.0f);
}

TEST_F(FilterTest, HugeNumbersAreWrittenWithinBounds) {
  std::string digits(100, '9');  // far past the point where digits stop counting
  struct Case {
    std::string line;
    const char* text;
  };
  const Case cases[] = {
      {"m/" + digits, "m/2147483520"},
      {"r/" + digits + "/-" + digits + "/" + digits, "r/2147483520./-2147483520./2147483520"},
      {"a/" + digits + "/1/-" + digits + "/2", "a/2147483520./1./-2147483520./2."},
      {"m/" + std::string(kLineSize - 3, '7'), "m/2147483520"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextOf(Parse(c.line)), c.text);
  }

  // A record made by hand with values no parse gives.
  Filter odd{};
  odd.letter = 'a';
  odd.pointA = Position{INFINITY, NAN};
  odd.pointB = Position{-3.0e38f, 3.0e38f};
  EXPECT_EQ(TextOf(odd), "a/0./-2147483520./2147483520./2147483520.");

  // A destination too small for the text is cut, not overrun.
  Filter range = Parse("r/48.1/11.6/25");
  char small[8];
  std::memset(small, '\x7f', sizeof small);
  FilterToText(range, std::span<char>(small, 6));
  EXPECT_EQ(std::string(small, 6), "r/48.0");
  EXPECT_EQ(small[6], '\x7f');
}

TEST_F(FilterTest, TokenRunningToTheEndOfTheArray) {
  // A line without a NUL: the token ends where the array does, and nothing past it is read.
  char line[kLineSize];
  line[0] = 'm';
  line[1] = '/';
  std::memset(line + 2, '5', kLineSize - 2);  // no NUL at all
  Filter filter{};
  ParseFilter(filter, line, 0);
  EXPECT_EQ(filter.letter, 'm');
  EXPECT_TRUE(std::isfinite(filter.rangeKm));
}

TEST_F(FilterTest, AreaIncludesItsEdges) {
  Filter box = Parse("a/50/5/45/15");
  ASSERT_EQ(box.letter, 'a');
  const Position none{0.0f, 0.0f};
  struct Case {
    Position pos;
    bool want;
    const char* name;
  };
  const Case cases[] = {
      {At(47, 10), true, "inside"},     {At(47, 4), false, "west of it"},
      {At(47, 16), false, "east of it"}, {At(51, 10), false, "north of it"},
      {At(44, 10), false, "south of it"}, {At(50, 5), true, "north-west corner"},
      {At(45, 15), true, "south-east corner"}, {none, false, "no position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FilterPasses(box, none, c.pos), c.want);
  }
}

TEST_F(FilterTest, RangesIncludeTheirLimit) {
  const Position own = At(48, 11);
  const Position frame = At(48.3f, 11.2f);
  const Position none{0.0f, 0.0f};
  float distance = PositionDistance(own, frame);
  ASSERT_GT(distance, 30.0f);
  ASSERT_LT(distance, 40.0f);

  Filter mine{};
  mine.letter = 'm';
  mine.rangeKm = distance;
  EXPECT_TRUE(FilterPasses(mine, own, frame));
  EXPECT_FALSE(FilterPasses(mine, none, frame));  // own position not known yet
  EXPECT_FALSE(FilterPasses(mine, own, none));
  mine.rangeKm = std::nextafter(distance, 0.0f);
  EXPECT_FALSE(FilterPasses(mine, own, frame));

  Filter range = Parse("r/48/11/25");
  ASSERT_EQ(range.letter, 'r');
  range.rangeKm = distance;
  EXPECT_TRUE(FilterPasses(range, none, frame));  // the link's own position plays no part
  EXPECT_FALSE(FilterPasses(range, none, none));
  range.rangeKm = std::nextafter(distance, 0.0f);
  EXPECT_FALSE(FilterPasses(range, own, frame));

  // West of Greenwich: r/40.7/-74.0/10 lies around New York, not in Asia.
  Filter west = Parse("r/40.7/-74.0/10");
  EXPECT_TRUE(FilterPasses(west, none, At(40.72f, -74.01f)));
  EXPECT_FALSE(FilterPasses(west, none, At(40.72f, 74.01f)));

  Filter noFilter{};
  EXPECT_TRUE(FilterPasses(noFilter, none, none));
  noFilter.letter = 'x';
  EXPECT_TRUE(FilterPasses(noFilter, none, none));
}

}  // namespace
