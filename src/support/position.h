// A station's position: two single-precision angles in radians. Latitude is positive north;
// longitude is positive WEST of Greenwich. Both fields 0.0 mean "no position".
#pragma once

struct Position {
  float longitude;
  float latitude;
};

// True when either field is nonzero (-0.0 counts as zero).
inline bool PositionIsSet(const Position& p) { return p.longitude != 0.0f || p.latitude != 0.0f; }

// The one way from degrees to the radians a Position holds. Callers hand in the degrees as the
// double nearest to their exact value (a decoder from whole hundredths of a minute or whole
// compression steps, a filter from its decimal text), so one angle gives the very same float
// from whichever source it comes: a station on a filter's edge compares equal to that edge.
inline float RadiansFromDegrees(double degrees) {
  return static_cast<float>(degrees * (3.14159265358979323846 / 180.0));
}

// Degrees of an angle in radians (latitudes stay north-positive; negate a longitude for east).
inline double RadiansToDegrees(float radians) { return radians * (180.0 / 3.14159265358979323846); }
