/*
 * Fills the global server state by hand and checks the StatusModel that GatherStatus builds from
 * it: heard stations, uplink, radio ports, coverage and traffic series. Stations enter through
 * Hear and links through AddLink, while the rest is written straight into server, with made-up
 * numbers in place of socket descriptors. Some tests change the state and gather again into the
 * same model, which must then show the new state. Ages come from server.now, but the times in the
 * model are on the wall clock. Since server outlives each test, pointers put into it have to be
 * taken out before their targets go.
 */
#include "server/status_gather.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "frames/radio_heard.h"
#include "server/link_roles.h"
#include "server/radio_input_table.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// The two clocks are far apart, so a time that was not converted fails its check. A moment t on
// the server's clock is kWallNow - (kNow - t) on the wall: a frame heard at kNow - 300 is expected
// as 1797939123 - 300 = 1797938823.
constexpr uint32_t kNow = 1000100000;
constexpr uint32_t kWallNow = 1797939123;

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
// Takes degrees and gives radians, with longitude counted positive to the west, hence the minus
// sign: At(47, 10) holds about -0.1745 and 0.8203. The model turns this back into degrees with
// east positive.
Position At(double north, double east) {
  return Position{static_cast<float>(-east * kRadiansPerDegree),
                  static_cast<float>(north * kRadiansPerDegree)};
}

// Holds the link records that server.links points to during a test. Tests that run a table of
// cases call TearDown and SetUp themselves before each case, so both must work repeatedly on the
// same fixture object.
class StatusModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = kNow;
    server.wallNow = kWallNow;
    // Two hours of uptime, well past the 30 minutes after which a radio side that has heard
    // nothing counts as silent.
    server.startTime = kNow - 7200;
    used_ = 0;
  }
  // The records belong to the fixture, so the global list must let go of them before the fixture
  // is destroyed or SetUp hands the same records out again.
  void TearDown() override { server.links = nullptr; }

  // Takes the next free record, wipes what an earlier case left in it and puts it at the head of
  // the server's list. There is room for four links between two SetUp calls; at() throws on a
  // fifth. The reference stays valid because the array does not move.
  Link& AddLink(char kind) {
    Link& link = records_.at(used_++);
    link = Link{};
    link.role = LinkRoleOf(kind);
    link.socket = 100 + static_cast<int>(used_);  // never used: the model only reads
    link.next = server.links;
    server.links = &link;
    return link;
  }

  // Notes a frame as if it had come in on radio port 0, which the model calls "udp". Both spans
  // include the terminating NUL, hence the + 1. The data type is '!' whatever the line says, and
  // an unset Position{} makes a station that is heard but has no known place.
  void Hear(const char* call, const char* line, Position position, uint32_t at) {
    FrameInfo info{};
    TextAssign(info.srcCall, std::span<const char>(call, std::strlen(call) + 1));
    info.dataType = '!';
    info.position = position;
    NoteRadioFrame(server.stations, std::span<const char>(line, std::strlen(line) + 1), info, 0,
                   at);
    // The fan-out notes the position of every routed line.
    if (PositionIsSet(position)) NoteStationPosition(server.stations, info.srcCall, position, at);
  }

  std::array<Link, 4> records_{};
  std::size_t used_ = 0;
};

// Calls are fed oldest first, so the reversed order in the model comes from sorting by time heard
// or from the table's own order, not from the order of the calls here.
TEST_F(StatusModelTest, HeardStationsNewestFirstWithDistanceAndBearing) {
  server.serverPosition = At(48, 11);
  // Exactly 86400 s is already too old, so four stations go in and three come out.
  Hear("N4OLD", "N4OLD>APRS:>x\r\n", Position{}, kNow - 86400);  // 24 h ago: expired
  Hear("N1NORTH", "N1NORTH>APRS,DIGI1*:!x\r\n", At(49, 11), kNow - 300);
  Hear("N2SW", "N2SW>APRS:!x\r\n", At(47, 10), kNow - 100);
  Hear("N3NOPOS", "N3NOPOS>APRS:>x\r\n", Position{}, kNow - 10);

  StatusModel model;
  GatherStatus(model);
  ASSERT_EQ(model.heard.size(), 3u);
  const StatusHeard& nopos = model.heard[0];
  EXPECT_STREQ(nopos.call, "N3NOPOS");
  EXPECT_EQ(nopos.lastHeard, kWallNow - 10);
  EXPECT_FALSE(nopos.positionKnown);
  EXPECT_FALSE(nopos.distanceKnown);
  const StatusHeard& sw = model.heard[1];
  EXPECT_STREQ(sw.call, "N2SW");
  EXPECT_STREQ(sw.via, "");
  EXPECT_NEAR(sw.distanceKm, 134.17, 0.05);
  // Bearings are degrees clockwise from north, seen from the server: one degree south and one
  // degree west gives about 214, a little west of south-southwest.
  EXPECT_NEAR(sw.bearing, 214.41, 0.05);
  EXPECT_NEAR(sw.latitude, 47.0, 1e-4);
  EXPECT_NEAR(sw.longitude, 10.0, 1e-4);
  const StatusHeard& north = model.heard[2];
  // The used digipeater is shown without its asterisk; a frame heard with no used digipeater, like
  // the one from N2SW, has an empty via.
  EXPECT_STREQ(north.via, "DIGI1");
  EXPECT_EQ(north.firstHeard, kWallNow - 300);
  EXPECT_EQ(north.frames, 1u);
  EXPECT_STREQ(north.radioPort, "udp");
  // One degree along a meridian on a sphere of radius 6370 km: 6370 * pi / 180 = 111.18.
  EXPECT_NEAR(north.distanceKm, 111.18, 0.05);
  EXPECT_NEAR(north.bearing, 0.0, 0.05);

  // Without the server's own position there is no distance.
  server.serverPosition = Position{};
  // Gathers into the model that still holds the distances from before, so distanceKnown must be
  // cleared and not merely left unset.
  GatherStatus(model);
  EXPECT_TRUE(model.heard[1].positionKnown);
  EXPECT_FALSE(model.heard[1].distanceKnown);
}

// Walks through the states of the uplink and checks the flags, the alarm and the health together.
// The alarm goes with an uplink that is wanted but not up, or one that is up but has been silent
// for more than 60 s. An unverified or unanswered login changes the health without raising the
// alarm.
TEST_F(StatusModelTest, UplinkAlarm) {
  struct Case {
    const char* name;
    bool gateway;  // -g given
    bool keep;     // -k
    UplinkPhase phase;
    LoginAnswer answer;
    uint32_t attempts;   // since start
    uint32_t connected;  // seconds since the connect completed (with a link record)
    uint32_t silence;    // seconds since bytes last came; 0: never
    bool wanted, connecting, up, verified, alarm;
    UplinkHealth health;
  };
  using P = UplinkPhase;
  using A = LoginAnswer;
  using H = UplinkHealth;
  // Neighbouring rows differ in the value that decides. With no connection and no wish for one, 0
  // attempts reads as not wanted yet and 4 as closed and idle; setting keep turns the latter into
  // wanted and down. 60 s of silence is still up, 61 s is silent. In the last row silence also
  // outranks the login that is still unanswered.
  const Case cases[] = {
      {"no gateway", false, true, P::kNone, A::kAwaiting, 0, 0, 0, false, false, false, false,
       false, H::kNoGateway},
      {"not wanted yet", true, false, P::kNone, A::kAwaiting, 0, 0, 0, false, false, false, false,
       false, H::kNotWantedYet},
      {"closed, no radio frame since", true, false, P::kNone, A::kAwaiting, 4, 0, 0, false, false,
       false, false, false, H::kClosedIdle},
      {"wanted, down", true, true, P::kNone, A::kAwaiting, 4, 0, 0, true, false, false, false, true,
       H::kDown},
      {"name lookup", true, false, P::kResolving, A::kAwaiting, 4, 0, 0, true, true, false, false,
       true, H::kConnecting},
      {"connecting", true, false, P::kConnecting, A::kAwaiting, 4, 0, 0, true, true, false, false,
       true, H::kConnecting},
      {"up, verified", true, false, P::kLoggedIn, A::kVerified, 4, 300, 5, true, false, true, true,
       false, H::kUp},
      {"up, unverified", true, false, P::kLoggedIn, A::kUnverified, 4, 300, 5, true, false, true,
       false, false, H::kUnverified},
      {"up, login not answered yet", true, false, P::kLoggedIn, A::kAwaiting, 4, 10, 5, true, false,
       true, false, false, H::kAwaitingAnswer},
      {"up, login not answered in time", true, false, P::kLoggedIn, A::kNoAnswer, 4, 40, 5, true,
       false, true, false, false, H::kNoAnswer},
      {"silent 60 s", true, false, P::kLoggedIn, A::kVerified, 4, 300, 60, true, false, true, true,
       false, H::kUp},
      {"silent 61 s", true, false, P::kLoggedIn, A::kVerified, 4, 300, 61, true, false, true, true,
       true, H::kSilent},
      {"never said a thing", true, false, P::kLoggedIn, A::kAwaiting, 4, 61, 0, true, false, true,
       false, true, H::kSilent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown comes first to unhook the record of the case before; SetUp then starts again at
    // record 0.
    TearDown();
    SetUp();
    if (c.gateway) {
      TextAssign(server.gateways[0].host, "rotate.example.net");
      TextAssign(server.gateways[0].port, "14580");
    }
    // Without a gateway this setting has no effect: the first row has it on and still expects the
    // uplink not to be wanted.
    server.settings.keepUplink = c.keep;
    server.uplink.phase = c.phase;
    server.uplink.answer = c.answer;
    server.uplink.gateway = 0;
    server.uplink.counts.attempts = c.attempts;
    TextAssign(server.uplink.address, "192.0.2.7");
    TextAssign(server.uplink.lastFailure, "refused");
    server.backlog.dropped = 12;
    // A zero in the table means that there is no link record at all, not one connected this very
    // second.
    if (c.connected != 0) {
      Link& link = AddLink('G');
      link.connectTime = kNow - c.connected;
      // Left unset when nothing was ever read. The silence is then counted from the connect, so
      // the last row, connected for 61 s, is expected to have been silent for 61 s.
      if (c.silence != 0) link.lastRead = kNow - c.silence;
      link.counts.txFrames = 3;
      link.counts.rxFrames = 9;
      server.uplink.connectedSince = kNow - c.connected;
      server.uplink.connectedSinceWall = kWallNow - c.connected;
    }
    StatusModel model;
    GatherStatus(model);
    const StatusUplink& uplink = model.uplink;
    EXPECT_EQ(uplink.wanted, c.wanted);
    EXPECT_EQ(uplink.connecting, c.connecting);
    EXPECT_EQ(uplink.connected, c.up);
    EXPECT_EQ(uplink.verified, c.verified);
    EXPECT_EQ(uplink.alarm, c.alarm);
    EXPECT_EQ(uplink.health, c.health);
    EXPECT_EQ(uplink.counts.attempts, c.attempts);
    // The last failure and the backlog drops are expected in every row, connected or not; the
    // host, address and link counters are checked just for the rows that are up.
    EXPECT_STREQ(uplink.lastFailure, "refused");
    EXPECT_EQ(uplink.backlogDropped, 12u);
    if (c.up) {
      EXPECT_STREQ(uplink.host, "rotate.example.net");
      EXPECT_STREQ(uplink.address, "192.0.2.7");
      EXPECT_EQ(uplink.since, kWallNow - c.connected);
      EXPECT_EQ(uplink.silentFor, c.silence != 0 ? c.silence : c.connected);
      EXPECT_EQ(uplink.link.txFrames, 3u);
      EXPECT_EQ(uplink.link.rxFrames, 9u);
    }
  }
}

// Silence starts at 1800 s: a frame 1799 s ago still counts as listening. If no frame ever came,
// the uptime is measured instead, so a server up for 60 s is listening and one up for 1800 s is
// silent. An input that is down takes the health but leaves the warning to the silence alone.
TEST_F(StatusModelTest, RadioSilenceWarning) {
  struct Case {
    const char* name;
    uint32_t port;       // -M or -R port; 0: no radio side
    uint32_t lastFrame;  // seconds ago; 0: never
    uint32_t uptime;
    bool kissDown;  // a KISS input besides, not connected
    bool warning;
    RadioHealth health;
  };
  using H = RadioHealth;
  const Case cases[] = {
      {"no radio side", 0, 0, 7200, false, false, H::kNoInput},
      {"frame 29:59 ago", 14580, 1799, 7200, false, false, H::kListening},
      {"frame 30:00 ago", 14580, 1800, 7200, false, true, H::kSilent},
      {"never, just started", 14580, 0, 60, false, false, H::kListening},
      {"never, for 30 minutes", 14580, 0, 1800, false, true, H::kSilent},
      {"a KISS input down, frames coming", 14580, 5, 7200, true, false, H::kInputDown},
      {"a KISS input down and silence: the input comes first", 14580, 1800, 7200, true, true,
       H::kInputDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    server.udp.port = c.port;
    server.startTime = kNow - c.uptime;
    // Zero in lastRadioFrame stands for never, so that row leaves it as the reset made it.
    if (c.lastFrame != 0) server.lastRadioFrame = kNow - c.lastFrame;
    if (c.kissDown) {
      // The input is added but gets no link, which is what makes it count as down.
      ASSERT_EQ(AddRadioInput('K', "127.0.0.1:8001"), RadioInputAdd::kAdded);
    }
    StatusModel model;
    GatherStatus(model);
    EXPECT_EQ(model.radioWarning, c.warning);
    EXPECT_EQ(model.radioHealth, c.health);
    EXPECT_EQ(model.radioHeardAny, c.lastFrame != 0);
    if (c.lastFrame != 0) {
      EXPECT_EQ(model.radioLastFrame, kWallNow - c.lastFrame);
    }
  }
}

// The UDP socket comes first and the inputs follow in the order they were added, numbered from 1
// in their names.
TEST_F(StatusModelTest, RadioPortsAreTheUdpSocketAndEveryKissInput) {
  server.udp.port = 9200;
  server.udp.socket = 7;  // never used: the model only reads
  server.udp.raw = true;  // -R
  server.udp.kernelDrops = 4096;
  ASSERT_EQ(AddRadioInput('K', "[::1]:8001"), RadioInputAdd::kAdded);
  ASSERT_EQ(AddRadioInput('T', "/dev/ttyUSB0:9600"), RadioInputAdd::kAdded);
  RadioInput& tcp = server.radioInputs[0];
  // Its connection: a link of the K row (the model reads its counters, never its socket).
  Link connection{};
  connection.role = &kKissRole;
  connection.socket = 8;
  connection.connectTime = kNow - 300;
  connection.counts.rxFrames = 12;
  connection.counts.rxBytes = 900;
  connection.counts.rxErrors = 1;
  tcp.link = &connection;
  tcp.counts.connects = 2;
  server.radioInputs[1].state = RadioState::kRetrying;
  StatusModel model;
  GatherStatus(model);
  // The made-up descriptor and the pointer to a local variable are taken back before the first
  // ASSERT, which would leave the test at once and let them stay in the global state.
  server.udp.socket = -1;
  tcp.link = nullptr;
  EXPECT_TRUE(model.radioConfigured);
  ASSERT_EQ(model.radioPorts.size(), 3u);
  const StatusRadioPort& udp = model.radioPorts[0];
  EXPECT_STREQ(udp.name, "udp");
  EXPECT_TRUE(udp.open);
  EXPECT_TRUE(udp.axudp);
  EXPECT_EQ(udp.kernelDrops, 4096);
  const StatusRadioPort& kiss = model.radioPorts[1];
  EXPECT_STREQ(kiss.name, "kiss1");
  EXPECT_EQ(kiss.kind, 'K');
  // The address keeps its brackets and port for TCP, while the serial input below is split at the
  // colon into device and baud rate.
  EXPECT_STREQ(kiss.address, "[::1]:8001");
  EXPECT_TRUE(kiss.open);
  EXPECT_STREQ(kiss.state, "connected");
  EXPECT_EQ(kiss.age, 300u);
  EXPECT_EQ(kiss.since, kWallNow - 300);
  EXPECT_EQ(kiss.connection.rxFrames, 12u);
  EXPECT_EQ(kiss.connection.rxBytes, 900u);
  EXPECT_EQ(kiss.connection.rxErrors, 1u);
  EXPECT_EQ(kiss.input.connects, 2u);
  const StatusRadioPort& serial = model.radioPorts[2];
  EXPECT_STREQ(serial.name, "kiss2");
  EXPECT_STREQ(serial.address, "/dev/ttyUSB0");
  EXPECT_EQ(serial.baud, 9600u);
  EXPECT_FALSE(serial.open);
  EXPECT_STREQ(serial.state, "retrying");
  // A station heard on a KISS input names it in the heard table.
  FrameInfo info{};
  TextAssign(info.srcCall, "N1KISS");
  // Port 2 is the second input; port 0 is the UDP socket, as in Hear.
  NoteRadioFrame(server.stations, "N1KISS>APRS:>x\r\n", info, 2, kNow);
  GatherStatus(model);
  ASSERT_FALSE(model.heard.empty());
  EXPECT_STREQ(model.heard.front().radioPort, "kiss2");
}

// The coverage picture's points: the heard stations with a position, newest first, where they
// stand from the server, whether they came direct, and how long ago.
TEST_F(StatusModelTest, CoverageHoldsTheHeardStationsWithAPositionNewestFirst) {
  server.serverPosition = At(48, 11);
  Hear("N1NORTH", "N1NORTH>APRS,DIGI1*:!x\r\n", At(49, 11), kNow - 7200);
  Hear("N2NOPOS", "N2NOPOS>APRS:>x\r\n", Position{}, kNow - 3600);
  Hear("N3HERE", "N3HERE>APRS:!x\r\n", At(48, 11), kNow - 60);       // the server's own place
  // The antipode of 48 N 11 E lies at 48 S and 11 - 180 = -169, which is 169 W. Rounding is most
  // delicate here, and the expected distance is pi * 6370 = 20011.9 km. A used alias such as
  // WIDE1* is enough to make the station not direct.
  Hear("N4ANTI", "N4ANTI>APRS,WIDE1*:!x\r\n", At(-48, -169), kNow);  // the antipode

  StatusModel model;
  GatherStatus(model);
  const StatusCoverage& coverage = model.coverage;
  EXPECT_TRUE(coverage.centerKnown);
  EXPECT_EQ(coverage.omitted, 0u);
  EXPECT_EQ(coverage.withoutPosition, 1u);
  ASSERT_EQ(coverage.points.size(), 3u);
  const StatusCoveragePoint& anti = coverage.points[0];
  EXPECT_STREQ(anti.call, "N4ANTI");
  EXPECT_NEAR(anti.distanceKm, 20011.9, 0.1);  // half the circumference, not 0
  EXPECT_FALSE(anti.direct);
  EXPECT_EQ(anti.age, 0u);
  const StatusCoveragePoint& here = coverage.points[1];
  EXPECT_STREQ(here.call, "N3HERE");
  // Compared exactly, since both positions come from the same At(48, 11) and hold identical
  // floats.
  EXPECT_EQ(here.distanceKm, 0.0);
  EXPECT_EQ(here.bearing, 0.0);
  EXPECT_TRUE(here.direct);
  EXPECT_EQ(here.age, 60u);
  const StatusCoveragePoint& north = coverage.points[2];
  EXPECT_STREQ(north.call, "N1NORTH");
  EXPECT_NEAR(north.distanceKm, 111.18, 0.05);
  EXPECT_NEAR(north.bearing, 0.0, 0.05);
  EXPECT_FALSE(north.direct);
  EXPECT_EQ(north.age, 7200u);

  // Without the server's own position there is nothing to draw around.
  server.serverPosition = Position{};
  GatherStatus(model);
  EXPECT_FALSE(model.coverage.centerKnown);
  EXPECT_TRUE(model.coverage.points.empty());
  EXPECT_EQ(model.coverage.omitted, 0u);
}

// A station that moved between two requests stands where it was heard last, once.
TEST_F(StatusModelTest, CoverageFollowsAStationThatMoves) {
  server.serverPosition = At(48, 11);
  Hear("N1MOBILE", "N1MOBILE>APRS:!x\r\n", At(49, 11), kNow - 100);
  StatusModel model;
  GatherStatus(model);
  ASSERT_EQ(model.coverage.points.size(), 1u);
  EXPECT_NEAR(model.coverage.points[0].bearing, 0.0, 0.05);

  // The clock moves along with the second frame, so its age is 0. Bearing, distance and direct
  // must all come from this later frame: south instead of north, and through a digipeater instead
  // of direct.
  server.now = kNow + 30;
  Hear("N1MOBILE", "N1MOBILE>APRS,DIGI1*:!x\r\n", At(47, 11), kNow + 30);
  GatherStatus(model);
  ASSERT_EQ(model.coverage.points.size(), 1u);
  EXPECT_NEAR(model.coverage.points[0].bearing, 180.0, 0.05);
  EXPECT_NEAR(model.coverage.points[0].distanceKm, 111.18, 0.05);
  EXPECT_FALSE(model.coverage.points[0].direct);
  EXPECT_EQ(model.coverage.points[0].age, 0u);
}

// Thousands of stations: the heard table keeps its newest calls, the picture the newest of
// those up to its limit, and the rest are counted.
TEST_F(StatusModelTest, CoverageKeepsTheNewestUpToItsLimit) {
  server.serverPosition = At(48, 11);
  constexpr uint32_t kStations = 3000;
  for (uint32_t i = 0; i < kStations; ++i) {
    const std::string call = "N" + std::to_string(i);
    const std::string line = call + ">APRS:!x\r\n";
    // Station i is heard at kNow - 3000 + i, one per second, so N2999 is the newest at kNow - 1.
    Hear(call.c_str(), line.c_str(), At(48 + (i % 100) * 0.01, 11), kNow - kStations + i);
  }
  StatusModel model;
  GatherStatus(model);
  ASSERT_EQ(model.heard.size(), kHeardStationCount);
  ASSERT_EQ(model.coverage.points.size(), kCoveragePointLimit);
  // Omitted counts the stations that are in the heard table but not in the picture. Those the
  // table itself has already dropped are not part of it.
  EXPECT_EQ(model.coverage.omitted, kHeardStationCount - kCoveragePointLimit);
  EXPECT_STREQ(model.coverage.points.front().call, "N2999");
  EXPECT_EQ(model.coverage.points.back().call,
            "N" + std::to_string(kStations - kCoveragePointLimit));
}

// kNow is 20 s into its minute and 2000 s into its hour, so the last minute must start at kWallNow
// - 20 and the last hour at kWallNow - 2000. The second count, 60 s earlier, falls into the minute
// before, and the total takes in both.
TEST_F(StatusModelTest, SeriesCarryWallClockStarts) {
  CountTraffic(server.traffic, Traffic::kRadioAccepted, kNow);
  CountTraffic(server.traffic, Traffic::kRadioAccepted, kNow - 60);
  StatusModel model;
  GatherStatus(model);
  const StatusPoint& last = model.minutes[kMinuteCount - 1];
  EXPECT_EQ(last.start, kWallNow - kNow % 60);
  EXPECT_EQ(last.counts[0], 1u);
  EXPECT_EQ(model.minutes[kMinuteCount - 2].counts[0], 1u);
  EXPECT_EQ(model.hours[kHourCount - 1].start, kWallNow - kNow % 3600);
  EXPECT_EQ(model.totals[0], 2u);
}

}  // namespace
