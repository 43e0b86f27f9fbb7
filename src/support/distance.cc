#include "support/distance.h"

#include <cmath>

namespace {

constexpr double kEarthRadiusKm = 6370.0;

}  // namespace

float PositionDistance(const Position& first, const Position& second) {
  // Only the size of the longitude difference enters, so the result does not depend on which
  // way longitudes count, nor on the order of the arguments.
  float difference = std::fabs(second.longitude - first.longitude);
  double delta = difference;
  if (delta == 0.0 && first.latitude == second.latitude) return 0.0f;
  double lat1 = first.latitude;
  double lat2 = second.latitude;
  double q = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(delta);
  // Positions a hair apart can round q to 1 or past it; acos must not see that.
  if (!(std::fabs(q) < 1.0)) return 0.0f;
  return static_cast<float>(kEarthRadiusKm * std::acos(q));
}

float PositionBearing(const Position& from, const Position& to) {
  // Longitudes count west; the formula wants them east, hence the sign of the difference.
  const double east = double{from.longitude} - double{to.longitude};
  const double lat1 = from.latitude;
  const double lat2 = to.latitude;
  const double y = std::sin(east) * std::cos(lat2);
  const double x =
      std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(east);
  if (y == 0.0 && x == 0.0) return 0.0f;
  double degrees = std::atan2(y, x) * 180.0 / 3.14159265358979323846;
  if (degrees < 0.0) degrees += 360.0;
  const float result = static_cast<float>(degrees);
  return result >= 360.0f ? 0.0f : result;
}
