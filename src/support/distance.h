// Great-circle distance between two positions.
#pragma once

#include "support/position.h"

// Kilometres on a sphere of radius 6370 km (spherical law of cosines); symmetric; 0.0 for equal
// positions and for positions so close that the cosine term rounds to 1. Callers pass set
// positions only.
float PositionDistance(const Position& first, const Position& second);
