/*
 * Checks PositionDistance and PositionBearing against tables of expected kilometres and degrees.
 * Positions are in radians, longitude first and west positive. The distance cases fill them in
 * through Radians, the bearing cases through At, which takes north and east degrees and turns the
 * sign of the longitude. A distance has to be the same in both directions, while a bearing depends
 * on which position comes first.
 */
#include "support/distance.h"

#include <gtest/gtest.h>

#include "server/server_state.h"
#include "support/console.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

float Radians(double degrees) { return static_cast<float>(degrees * kRadiansPerDegree); }

class DistanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
  }
};

TEST_F(DistanceTest, GreatCircleKilometres) {
  struct Case {
    Position first;
    Position second;
    double want;
    const char* name;
  };
  // The figures fit a sphere of radius 6370 km: one degree gives 6370 * pi / 180 = 111.18, and 90
  // degrees along the equator give 6370 * pi / 2 = 10005.97.
  const Case cases[] = {
      {{Radians(72), Radians(49)}, {Radians(72), Radians(50)}, 111.18, "one degree of latitude"},
      {{Radians(11), Radians(48)}, {Radians(-11), Radians(48)}, 1631.05, "across the meridian"},
      {{Radians(-11), Radians(48)}, {Radians(11), Radians(48)}, 1631.05, "other longitude sign"},
      {{Radians(10), Radians(-30)}, {Radians(10), Radians(30)}, 6670.65, "across the equator"},
      {{Radians(1), Radians(0.001)}, {Radians(91), Radians(0.001)}, 10005.97, "quarter of equator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float there = PositionDistance(c.first, c.second);
    float back = PositionDistance(c.second, c.first);
    EXPECT_NEAR(there, c.want, 0.01);
    // No tolerance here: swapping the two positions must not change even the last bit.
    EXPECT_EQ(there, back);
  }
}

TEST_F(DistanceTest, NoDistanceForEqualOrHairApartPositions) {
  struct Case {
    Position first;
    Position second;
    const char* name;
  };
  const Case cases[] = {
      {{1.25715f, 0.85623f}, {1.25715f, 0.85623f}, "equal"},
      {{-2.5f, -1.2f}, {-2.5f, -1.2f}, "equal, south east"},
      {{1e-7f, 0.5f}, {1.1e-7f, 0.5f}, "longitudes 1e-8 apart: the cosine term rounds to 1"},
      {{0.5f, 0.0f}, {0.5f, 1e-9f}, "latitudes 1e-9 apart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A NaN, which acos returns for an argument a hair above 1, would fail this comparison too.
    EXPECT_EQ(PositionDistance(c.first, c.second), 0.0f);
    EXPECT_EQ(PositionDistance(c.second, c.first), 0.0f);
  }
}

}  // namespace

namespace {

// Position of a station at latitude north and longitude east, in degrees.
Position At(double north, double east) { return Position{Radians(-east), Radians(north)}; }

TEST(Bearing, InitialBearingFromTheFirstPosition) {
  struct Case {
    Position from;
    Position to;
    double want;
    const char* name;
  };
  const Case cases[] = {
      {At(48, 11), At(49, 11), 0.0, "due north"},
      {At(48, 11), At(48, 12), 89.63, "east along the parallel starts a little north of east"},
      {At(48, 11), At(47, 11), 180.0, "due south"},
      {At(48, 11), At(47, 10), 214.41, "south-west"},
      {At(0, 0), At(0, -90), 270.0, "west along the equator"},
      {At(-33.9, 18.4), At(51.5, -0.1), 348.59, "across the equator and the meridian"},
      {At(48, 11), At(48, 11), 0.0, "same position"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float bearing = PositionBearing(c.from, c.to);
    // A plain atan2 angle runs from -180 to 180 degrees, so south-west would come out as -145.59
    // instead of 214.41; the two range checks hold the result to compass values.
    EXPECT_NEAR(bearing, c.want, 0.02);
    EXPECT_GE(bearing, 0.0f);
    EXPECT_LT(bearing, 360.0f);
  }
}

}  // namespace
