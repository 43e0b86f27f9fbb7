// The coverage picture: where each station is placed (north up, east right), the range rings
// that fit the farthest one, and an SVG that stays escaped and bounded whatever it is given.
#include "services/coverage_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/text.h"

namespace {

StatusCoveragePoint Point(const char* call, double bearing, double km, uint32_t age, bool direct) {
  StatusCoveragePoint point{};
  TextAssign(point.call, std::span<const char>(call, std::strlen(call) + 1));
  point.bearing = bearing;
  point.distanceKm = km;
  point.age = age;
  point.direct = direct;
  return point;
}

// A drawn station as the SVG holds it: the circle's attributes and its title.
struct Drawn {
  std::string circle;  // from "<circle " up to its ">"
  std::string title;
};

// The circles that carry a title (the stations; rings carry none), in the order drawn.
std::vector<Drawn> Stations(const std::string& svg) {
  std::vector<Drawn> found;
  const std::string open = "<circle ";
  for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    const std::size_t end = svg.find('>', at);
    if (svg.compare(end - 1, 1, "/") == 0) continue;  // a ring
    const std::size_t title = end + 1;
    EXPECT_EQ(svg.compare(title, 7, "<title>"), 0) << svg.substr(at, 200);
    const std::size_t titleEnd = svg.find("</title></circle>", title);
    found.push_back({svg.substr(at, end - at), svg.substr(title + 7, titleEnd - title - 7)});
  }
  return found;
}

std::string Attribute(const std::string& element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + name.size() + 3;
  return element.substr(start, element.find('"', start) - start);
}

TEST(CoveragePlot, TheScaleFitsTheFarthestStationWithRoundRings) {
  struct Case {
    double farthestKm;
    uint32_t stepKm, rings;
  };
  const Case cases[] = {
      {0.0, 1, 1},    {0.4, 1, 1},     {1.0, 1, 1},      {4.9, 1, 5},        {5.0, 1, 5},
      {5.1, 2, 3},    {37.0, 10, 4},   {50.0, 10, 5},    {50.1, 20, 3},      {111.2, 50, 3},
      {134.2, 50, 3}, {999.0, 200, 5}, {1000.1, 500, 3}, {20011.9, 5000, 5}, {1e12, 5000, 5},
      {-3.0, 1, 1},   {NAN, 1, 1},     {INFINITY, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.farthestKm);
    const CoverageScale scale = CoverageScaleFor(c.farthestKm);
    EXPECT_EQ(scale.stepKm, c.stepKm);
    EXPECT_EQ(scale.rings, c.rings);
    if (std::isfinite(c.farthestKm) && c.farthestKm <= 25000.0) {
      EXPECT_GE(static_cast<double>(scale.stepKm) * scale.rings, c.farthestKm) << "it fits";
    }
  }
}

TEST(CoveragePlot, StationsArePlacedNorthUpEastRight) {
  struct Case {
    const char* name;
    double bearing, km, outerKm;
    double x, y;
  };
  const double d = 180.0 / std::sqrt(2.0);
  const Case cases[] = {
      {"north, half way", 0.0, 75.0, 150.0, 200.0, 110.0},
      {"east", 90.0, 75.0, 150.0, 290.0, 200.0},
      {"south", 180.0, 75.0, 150.0, 200.0, 290.0},
      {"west", 270.0, 75.0, 150.0, 110.0, 200.0},
      {"north-east on the outer ring", 45.0, 150.0, 150.0, 200.0 + d, 200.0 - d},
      {"south-west", 225.0, 150.0, 150.0, 200.0 - d, 200.0 + d},
      {"a full turn is north", 360.0, 75.0, 150.0, 200.0, 110.0},
      {"the server's own place", 123.0, 0.0, 150.0, 200.0, 200.0},
      {"beyond the outer ring: on it", 90.0, 900.0, 150.0, 380.0, 200.0},
      {"no bearing", NAN, 75.0, 150.0, 200.0, 200.0},
      {"no distance", 90.0, NAN, 150.0, 200.0, 200.0},
      {"no scale", 90.0, 75.0, 0.0, 200.0, 200.0},
      {"a negative distance", 90.0, -5.0, 150.0, 200.0, 200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlotPoint at = PlaceStation(c.bearing, c.km, c.outerKm);
    EXPECT_NEAR(at.x, c.x, 1e-9);
    EXPECT_NEAR(at.y, c.y, 1e-9);
  }
}

TEST(CoveragePlot, TheSvgPlacesEachStationWithItsTitle) {
  StatusCoverage coverage{};
  coverage.centerKnown = true;
  coverage.withoutPosition = 2;
  // Newest first, as the model holds them; the farthest, 150 km, gives rings of 50 km.
  coverage.points = {
      Point("N1N", 0.0, 100.0, 0, true),       Point("N2E", 90.0, 50.0, 43200, false),
      Point("N3S", 180.0, 150.0, 86400, true), Point("N4W", 270.0, 25.0, 600, true),
      Point("N5HERE", 0.0, 0.0, 59, true),
  };
  Answer answer;
  WriteCoveragePlot(coverage, answer);
  const std::string& svg = answer.bytes;
  ASSERT_FALSE(answer.full);

  // The oldest is drawn first, so the newest lies on top.
  struct Want {
    const char* cx;
    const char* cy;
    const char* opacity;
    bool filled;
    const char* title;
  };
  const Want wants[] = {
      {"200.0", "200.0", "1.00", true, "N5HERE, 0.0 km, 0&#176;, 0:00:59 ago, direct"},
      {"170.0", "200.0", "0.99", true, "N4W, 25.0 km, 270&#176;, 0:10:00 ago, direct"},
      {"200.0", "380.0", "0.20", true, "N3S, 150.0 km, 180&#176;, 24:00:00 ago, direct"},
      {"260.0", "200.0", "0.60", false, "N2E, 50.0 km, 90&#176;, 12:00:00 ago, via a digipeater"},
      {"200.0", "80.0", "1.00", true, "N1N, 100.0 km, 0&#176;, 0:00:00 ago, direct"},
  };
  const std::vector<Drawn> drawn = Stations(svg);
  ASSERT_EQ(drawn.size(), std::size(wants)) << svg;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(wants[i].title);
    EXPECT_EQ(Attribute(drawn[i].circle, "cx"), wants[i].cx);
    EXPECT_EQ(Attribute(drawn[i].circle, "cy"), wants[i].cy);
    EXPECT_EQ(Attribute(drawn[i].circle, "opacity"), wants[i].opacity);
    EXPECT_EQ(Attribute(drawn[i].circle, "fill"), wants[i].filled ? "#208020" : "none");
    EXPECT_EQ(Attribute(drawn[i].circle, "stroke"), wants[i].filled ? "<none>" : "#2050C0");
    EXPECT_EQ(drawn[i].title, wants[i].title);
  }
  // Three rings of 50 km, each with its distance.
  for (const char* ring :
       {"<circle cx=\"200\" cy=\"200\" r=\"60.0\"/>", "<circle cx=\"200\" cy=\"200\" r=\"120.0\"/>",
        "<circle cx=\"200\" cy=\"200\" r=\"180.0\"/>", ">50 km</text>", ">100 km</text>",
        ">150 km</text>"}) {
    EXPECT_NE(svg.find(ring), std::string::npos) << ring;
  }
  EXPECT_EQ(svg.find("200 km"), std::string::npos);
  // Scaled by its box: a viewBox and no fixed size.
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"coverage\" "
                     "viewBox=\"0 0 400 400\""),
            std::string::npos);
  EXPECT_EQ(svg.find(" width=\"100%"), std::string::npos);
  EXPECT_NE(svg.find("5 stations within 150 km, rings every 50 km."), std::string::npos) << svg;
  EXPECT_NE(svg.find(" 2 without a known position."), std::string::npos);
  EXPECT_EQ(svg.find("not drawn"), std::string::npos);
}

TEST(CoveragePlot, ANoteInsteadOfAPictureWhenThereIsNothingToDrawAround) {
  StatusCoverage coverage{};
  Answer unknown;
  WriteCoveragePlot(coverage, unknown);
  EXPECT_EQ(unknown.bytes,
            "<p ALIGN=\"CENTER\" id=\"coverage-note\">The server's own position is not known, "
            "so the stations heard are not drawn around it: give the net beacon file (-n) a "
            "position report.</p>\r\n");
  coverage.centerKnown = true;
  coverage.withoutPosition = 3;
  Answer none;
  WriteCoveragePlot(coverage, none);
  EXPECT_EQ(none.bytes,
            "<p ALIGN=\"CENTER\" id=\"coverage-note\">No station with a known position heard in "
            "the last 24 hours.</p>\r\n");
}

// Calls with markup, the antipode and thousands of points: every title stays escaped text,
// at most kCoveragePointLimit points are drawn (the newest), the rest are counted, and the
// plot never passes its bound.
TEST(CoveragePlot, HostileAndEndlessPointsStayEscapedAndBounded) {
  StatusCoverage coverage{};
  coverage.centerKnown = true;
  coverage.omitted = 7;
  coverage.withoutPosition = 4294967295u;
  const char* calls[] = {"<b>&x", "\"'><svg", "&#176;", "\x80\xe9\xff", "\"\"\"\"\"\"\"\"\""};
  constexpr std::size_t kPoints = 5000;
  for (std::size_t i = 0; i < kPoints; ++i) {
    // The longest texts a point can have: a far station, a three-digit bearing, a long age.
    coverage.points.push_back(
        Point(calls[i % std::size(calls)], 359.4, 20011.9, 4294967295u - 1, i % 2 == 1));
  }
  coverage.points[0] = Point("NEWEST", 270.0, 20011.9, 0, true);
  Answer answer;
  WriteCoveragePlot(coverage, answer);
  const std::string& svg = answer.bytes;
  ASSERT_FALSE(answer.full);
  EXPECT_LE(svg.size(), kCoveragePlotMostBytes);

  const std::vector<Drawn> drawn = Stations(svg);
  ASSERT_EQ(drawn.size(), kCoveragePointLimit);
  // Newest on top: the last one drawn; the antipode stands 80% out on the 25000 km ring.
  EXPECT_EQ(drawn.back().title.rfind("NEWEST, 20011.9 km, 270&#176;, 0:00:00 ago", 0), 0u);
  EXPECT_EQ(Attribute(drawn.back().circle, "cx"), "55.9");
  EXPECT_EQ(Attribute(drawn.back().circle, "cy"), "200.0");
  EXPECT_NE(svg.find(std::to_string(kPoints - kCoveragePointLimit + 7) + " older not drawn."),
            std::string::npos);
  EXPECT_NE(svg.find("300 stations within 25000 km, rings every 5000 km."), std::string::npos);
  EXPECT_NE(svg.find(" 4294967295 without a known position."), std::string::npos);
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(d.title);
    EXPECT_EQ(d.title.find_first_of("<>\""), std::string::npos);
    // Every & starts a reference.
    for (std::size_t at = d.title.find('&'); at != std::string::npos;
         at = d.title.find('&', at + 1)) {
      const std::size_t end = d.title.find(';', at);
      ASSERT_NE(end, std::string::npos);
      const std::string reference = d.title.substr(at, end - at + 1);
      EXPECT_TRUE(reference == "&amp;" || reference == "&lt;" || reference == "&gt;" ||
                  reference == "&quot;" || reference == "&#39;" || reference == "&#176;")
          << reference;
    }
  }
  EXPECT_NE(svg.find("&lt;b&gt;&amp;x, "), std::string::npos);
  EXPECT_NE(svg.find("&quot;&#39;&gt;&lt;svg, "), std::string::npos) << svg.substr(0, 3000);
  EXPECT_NE(svg.find("&amp;#176;, "), std::string::npos);
}

}  // namespace
