// The coverage picture of the status page: the stations heard in the last 24 hours drawn
// around the server's own position by bearing and distance, as an inline SVG polar plot with
// range rings. North is up and east right; a filled dot was heard direct, a ring through a
// digipeater; the longer ago a station was heard, the fainter it is. No script: each point
// carries its call, distance, bearing and age in its <title>, which a browser shows on hover.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status_model.h"
#include "support/answer.h"

constexpr uint32_t kCoverageMostRings = 5;  // range rings at the most
// The plot's frame: a 400 x 400 viewBox with the server in its middle and the outer ring 20
// units inside its edge, where the letters N, E, S and W stand.
constexpr double kPlotCentre = 200.0;
constexpr double kPlotRadius = 180.0;
// Bytes one point takes at the most: its circle, and a title with the longest escaped call
// (9 characters of 6 bytes each), distance, bearing and age.
constexpr std::size_t kCoveragePointMostBytes = 256;
// Bytes the whole plot takes at the most, its frame, rings, legend and notes included: it has
// kCoveragePointLimit points at the most, so the page's size stays bounded.
constexpr std::size_t kCoveragePlotMostBytes = kCoveragePointLimit * kCoveragePointMostBytes + 4096;
static_assert(kCoveragePlotMostBytes < kAnswerLimit / 16, "the plot is a small part of a page");

// The range rings: every stepKm out to stepKm * rings, the outer ring.
struct CoverageScale {
  uint32_t stepKm;
  uint32_t rings;
};

// The rings for the farthest station drawn: the step is the smallest of 1, 2 and 5 times a
// power of ten km with which kCoverageMostRings rings reach it, and there are as many rings as
// it takes to reach it (at least one). 0 km, or a value that is not finite, gives one ring of
// 1 km; the step is held at 5000 km, which five rings take past the antipode.
[[nodiscard]] CoverageScale CoverageScaleFor(double farthestKm);

// A place in the plot's viewBox.
struct PlotPoint {
  double x, y;
};

// Where a station at bearing (degrees clockwise from true north) and distance stands when the
// outer ring is at outerKm: kPlotCentre + kPlotRadius * distance / outerKm towards the bearing,
// north up (y grows downwards) and east right. A distance beyond the outer ring is drawn on it;
// a value that is not finite, or an outerKm that is not positive, puts it in the centre.
[[nodiscard]] PlotPoint PlaceStation(double bearing, double distanceKm, double outerKm);

// Writes the picture with its legend, or a note when the server's position is not known or no
// station has a position. Draws at most kCoveragePointLimit points, the newest, whatever the
// record holds, and says how many were left out; at most kCoveragePlotMostBytes bytes.
void WriteCoveragePlot(const StatusCoverage& coverage, Answer& answer);
