// A station's position: two single-precision angles in radians. Latitude is positive north;
// longitude is positive WEST of Greenwich. Both fields 0.0 mean "no position".
#pragma once

struct Position {
  float longitude;
  float latitude;
};

// True when either field is nonzero (-0.0 counts as zero).
inline bool PositionIsSet(const Position& p) { return p.longitude != 0.0f || p.latitude != 0.0f; }

// Degrees of an angle in radians (latitudes stay north-positive; negate a longitude for east).
inline double RadiansToDegrees(float radians) { return radians * (180.0 / 3.14159265358979323846); }
