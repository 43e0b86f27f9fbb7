#include "services/coverage_plot.h"

#include <cmath>
#include <string_view>

#include "frames/station_table.h"
#include "support/escape.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
constexpr std::size_t kDurationSize = 16;  // an age as H:MM:SS
constexpr uint32_t kLargestStepKm = 5000;  // five rings of it reach past the antipode
constexpr const char* kDirectColour = "#208020";
constexpr const char* kDigipeatedColour = "#2050C0";

constexpr char kFrame[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"coverage\" viewBox=\"0 0 400 400\" "
    "role=\"img\"><title>Stations heard in the last 24 hours around this server</title>\r\n"
    "<rect x=\"0\" y=\"0\" width=\"400\" height=\"400\" fill=\"#FFFFFF\"/>\r\n"
    "<path d=\"M200 20V380M20 200H380\" stroke=\"#C0C0C0\" fill=\"none\"/>\r\n"
    "<g font-size=\"16\" font-family=\"sans-serif\" font-weight=\"bold\" fill=\"#000000\" "
    "text-anchor=\"middle\"><text x=\"200\" y=\"15\">N</text><text x=\"390\" y=\"206\">E</text>"
    "<text x=\"200\" y=\"396\">S</text><text x=\"10\" y=\"206\">W</text></g>\r\n";
// The server itself: a small black square in the middle.
constexpr char kCentre[] =
    "<rect x=\"196\" y=\"196\" width=\"8\" height=\"8\" fill=\"#000000\"><title>this server"
    "</title></rect>\r\n";

// 1 - 0.8 * age / kHeardLifetime: 1 for a station heard now, 0.2 for one about to expire.
double OpacityOf(uint32_t age) {
  const uint32_t held = age < kHeardLifetime ? age : kHeardLifetime;
  return 1.0 - 0.8 * static_cast<double>(held) / static_cast<double>(kHeardLifetime);
}

// The bearing as whole degrees, 0 to 359 (359.5 and more round to north).
double WholeBearing(double bearing) {
  return std::isfinite(bearing) && bearing >= 0.0 && bearing < 359.5 ? bearing : 0.0;
}

void PutRings(const CoverageScale& scale, Answer& answer) {
  Put(answer, "<g fill=\"none\" stroke=\"#A0A0A0\">");
  for (uint32_t ring = 1; ring <= scale.rings; ++ring) {
    Put(answer, "<circle cx=\"200\" cy=\"200\" r=\"");
    PutDecimal(answer, kPlotRadius * ring / scale.rings, 1);
    Put(answer, "\"/>");
  }
  // Each ring's distance just below the east axis, inside the ring.
  Put(answer,
      "</g>\r\n<g font-size=\"12\" font-family=\"sans-serif\" fill=\"#505050\" "
      "text-anchor=\"end\">");
  for (uint32_t ring = 1; ring <= scale.rings; ++ring) {
    Put(answer, "<text x=\"");
    PutDecimal(answer, kPlotCentre + kPlotRadius * ring / scale.rings - 3.0, 1);
    Put(answer, "\" y=\"214\">");
    PutNumber(answer, uint64_t{scale.stepKm} * ring);
    Put(answer, " km</text>");
  }
  Put(answer, "</g>\r\n");
}

void PutPoint(const StatusCoveragePoint& point, double outerKm, Answer& answer) {
  const PlotPoint at = PlaceStation(point.bearing, point.distanceKm, outerKm);
  Put(answer, "<circle cx=\"");
  PutDecimal(answer, at.x, 1);
  Put(answer, "\" cy=\"");
  PutDecimal(answer, at.y, 1);
  if (point.direct) {
    Put(answer, "\" r=\"5\" fill=\"");
    Put(answer, kDirectColour);
  } else {
    Put(answer, "\" r=\"5\" fill=\"none\" stroke-width=\"2\" stroke=\"");
    Put(answer, kDigipeatedColour);
  }
  Put(answer, "\" opacity=\"");
  PutDecimal(answer, OpacityOf(point.age), 2);
  Put(answer, "\"><title>");
  PutHtml(answer, point.call);
  Put(answer, ", ");
  PutDecimal(answer, point.distanceKm, 1);
  Put(answer, " km, ");
  PutDecimal(answer, WholeBearing(point.bearing), 0);
  // A numeric reference: the picture stays well-formed XML on its own as well.
  Put(answer, "&#176;, ");
  char age[kDurationSize];
  DurationToText(point.age, age);
  Put(answer, std::string_view(age, TextLength(age)));
  Put(answer, point.direct ? " ago, direct" : " ago, via a digipeater");
  Put(answer, "</title></circle>\r\n");
}

// How many stations the picture holds, what the rings mean and what was left out.
void PutLegend(const StatusCoverage& coverage, std::size_t drawn, uint64_t omitted,
               const CoverageScale& scale, Answer& answer) {
  Put(answer, "<div class=\"legend\">");
  PutNumber(answer, drawn);
  Put(answer, drawn == 1 ? " station" : " stations");
  Put(answer, " within ");
  PutNumber(answer, uint64_t{scale.stepKm} * scale.rings);
  Put(answer, " km, rings every ");
  PutNumber(answer, scale.stepKm);
  Put(answer, " km. <span style=\"color:");
  Put(answer, kDirectColour);
  Put(answer, ";white-space:nowrap\">&#9679; heard direct</span> <span style=\"color:");
  Put(answer, kDigipeatedColour);
  Put(answer,
      ";white-space:nowrap\">&#9675; via a digipeater</span>; the fainter, the longer ago "
      "(up to 24 h).");
  if (omitted > 0) {
    Put(answer, " ");
    PutNumber(answer, omitted);
    Put(answer, " older not drawn.");
  }
  if (coverage.withoutPosition > 0) {
    Put(answer, " ");
    PutNumber(answer, coverage.withoutPosition);
    Put(answer, " without a known position.");
  }
  Put(answer, "</div>\r\n");
}

}  // namespace

CoverageScale CoverageScaleFor(double farthestKm) {
  if (!std::isfinite(farthestKm) || farthestKm < 0.0) farthestKm = 0.0;
  uint32_t step = kLargestStepKm;
  bool found = false;
  for (uint32_t power = 1; power <= 1000 && !found; power *= 10) {
    for (uint32_t multiple : {1u, 2u, 5u}) {
      const uint32_t candidate = multiple * power;
      if (candidate <= kLargestStepKm &&
          static_cast<double>(candidate) * kCoverageMostRings >= farthestKm) {
        step = candidate;
        found = true;
        break;
      }
    }
  }
  double rings = std::ceil(farthestKm / step);
  if (rings < 1.0) rings = 1.0;
  if (rings > kCoverageMostRings) rings = kCoverageMostRings;
  return CoverageScale{step, static_cast<uint32_t>(rings)};
}

PlotPoint PlaceStation(double bearing, double distanceKm, double outerKm) {
  const PlotPoint centre{kPlotCentre, kPlotCentre};
  if (!std::isfinite(bearing) || !std::isfinite(distanceKm) || !std::isfinite(outerKm) ||
      outerKm <= 0.0 || distanceKm <= 0.0) {
    return centre;
  }
  const double r = kPlotRadius * (distanceKm < outerKm ? distanceKm / outerKm : 1.0);
  const double angle = bearing * kRadiansPerDegree;
  // East is +x; north is -y, since SVG's y grows downwards.
  return PlotPoint{kPlotCentre + r * std::sin(angle), kPlotCentre - r * std::cos(angle)};
}

void WriteCoveragePlot(const StatusCoverage& coverage, Answer& answer) {
  if (!coverage.centerKnown) {
    Put(answer,
        "<p ALIGN=\"CENTER\" id=\"coverage-note\">The server's own position is not known, so "
        "the stations heard are not drawn around it: give the net beacon file (-n) a position "
        "report.</p>\r\n");
    return;
  }
  const std::size_t drawn =
      coverage.points.size() < kCoveragePointLimit ? coverage.points.size() : kCoveragePointLimit;
  const uint64_t omitted = uint64_t{coverage.omitted} + (coverage.points.size() - drawn);
  if (drawn == 0) {
    Put(answer,
        "<p ALIGN=\"CENTER\" id=\"coverage-note\">No station with a known position heard in "
        "the last 24 hours.</p>\r\n");
    return;
  }
  double farthest = 0.0;
  for (std::size_t i = 0; i < drawn; ++i) {
    const double km = coverage.points[i].distanceKm;
    if (std::isfinite(km) && km > farthest) farthest = km;
  }
  const CoverageScale scale = CoverageScaleFor(farthest);
  const double outer = static_cast<double>(scale.stepKm) * scale.rings;
  Put(answer, "<div class=\"plot\">");
  Put(answer, kFrame);
  PutRings(scale, answer);
  Put(answer, kCentre);
  // The oldest first, so that the newest lie on top.
  for (std::size_t i = drawn; i > 0; --i) PutPoint(coverage.points[i - 1], outer, answer);
  Put(answer, "</svg>\r\n");
  PutLegend(coverage, drawn, omitted, scale, answer);
  Put(answer, "</div>\r\n");
}
