// Great-circle distance between two positions.
#pragma once

#include "support/position.h"

// Kilometres on a sphere of radius 6370 km (spherical law of cosines); symmetric; 0.0 for equal
// positions and for positions so close that the cosine term rounds to 1. Callers pass set
// positions only.
float PositionDistance(const Position& first, const Position& second);

// Initial great-circle bearing from the first position towards the second, in degrees clockwise
// from true north, 0 up to (not including) 360; 0 for equal positions.
float PositionBearing(const Position& from, const Position& to);
