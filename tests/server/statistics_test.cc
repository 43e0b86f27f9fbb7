/*
 * Checks the texts the server logs about its connections: the counters and rates of a link, the
 * entry for each frame with its source and tag, and the entry for a closed link. The frame tests
 * share a fixture that resets the server state, starts a verbose log and reads back what one call
 * left on the console. Source names depend on what was logged before, so the order of calls within
 * a test matters. Several tests therefore log a first frame just to get the name out of the way.
 */
#include "server/statistics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr float kEarthRadiusKm = 6370.0f;

TEST(StatisticsTextTest, DurationCountersAndRates) {
  struct Case {
    const char* name;
    uint32_t connectTime, now, txFrames, rxFrames, txBytes, rxBytes;
    const char* want;
    uint32_t txDrops = 0, unverifiedDrops = 0;
  };
  // Rates are bytes * 8 over the seconds connected, cut to whole numbers: 1200 * 8 / 300 is 32 and
  // 3000 * 8 / 300 is 80. With no time elapsed the rates are left out, which also avoids a
  // division by zero, and a connect time after now counts as zero instead of wrapping. In the row
  // held at 32 bits, 536870912 * 8 is 4294967296, one more than fits, so 4294967295 is shown.
  const Case cases[] = {
      {"five minutes", 1000, 1300, 12, 30, 1200, 3000,
       " t=0:05:00 txf=12 rxf=30 txB=1200 rxB=3000 32tbit/s 80rbit/s"},
      {"connected this second", 1300, 1300, 1, 2, 3, 4, " t=0:00:00 txf=1 rxf=2 txB=3 rxB=4"},
      {"clock behind", 1400, 1300, 0, 0, 0, 0, " t=0:00:00 txf=0 rxf=0 txB=0 rxB=0"},
      {"hours not wrapped", 0, 90061, 0, 0, 0, 90061,
       " t=25:01:01 txf=0 rxf=0 txB=0 rxB=90061 0tbit/s 8rbit/s"},
      // Counters beyond the signed range stay positive; bytes * 8 does not wrap.
      {"large counters", 0, 100, 3000000000u, 4294967295u, 4000000000u, 2147483648u,
       " t=0:01:40 txf=3000000000 rxf=4294967295 txB=4000000000 rxB=2147483648 320000000tbit/s "
       "171798691rbit/s"},
      {"rate held at 32 bits", 0, 1, 0, 0, 4000000000u, 536870912u,
       " t=0:00:01 txf=0 rxf=0 txB=4000000000 rxB=536870912 4294967295tbit/s 4294967295rbit/s"},
      // Lines lost are named only when there are some.
      {"lines dropped", 1300, 1300, 1, 7, 3, 4,
       " t=0:00:00 txf=1 rxf=7 txB=3 rxB=4 txd=2 unverified dropped=5", 2, 5},
      {"lines of an unverified client dropped", 1300, 1300, 1, 7, 3, 4,
       " t=0:00:00 txf=1 rxf=7 txB=3 rxB=4 unverified dropped=6", 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link{};
    link.connectTime = c.connectTime;
    link.counts.txFrames = c.txFrames;
    link.counts.rxFrames = c.rxFrames;
    link.counts.txBytes = c.txBytes;
    link.counts.rxBytes = c.rxBytes;
    link.counts.txDrops = c.txDrops;
    link.counts.unverifiedDrops = c.unverifiedDrops;
    char text[256];
    // The filler makes a missing NUL show up, as the comparison would run on into the '#'
    // characters.
    std::memset(text, '#', sizeof text);
    StatisticsText(&link, c.now, text);
    EXPECT_STREQ(text, c.want);
  }
}

// The count 12 loses its last digit at the sixteenth character. No room is kept for a NUL, so the
// result has to be read with an explicit length.
TEST(StatisticsTextTest, IsCutAtTheCapacity) {
  Link link{};
  link.counts.txFrames = 12;
  char text[16];
  StatisticsText(&link, 0, text);
  EXPECT_EQ(std::string(text, sizeof text), " t=0:00:00 txf=1");
}

// The link here is never entered in the server's list; it only supplies a role, call and host to
// the log functions. A test that changes the log settings calls StartLog again afterwards.
class FrameLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.log.verbose = true;
    StartLog(server.log);
    // Durations are taken from this clock, while the time stamps in the log file come from
    // wallNow. The two are unrelated here.
    server.now = 1000000000;
    server.wallNow = 1709251199;  // 2024-02-29 23:59:59 UTC
    LogClock(server.wallNow);
    server.udp.sources[3].ip = 0x7F000001;
    server.udp.sources[3].port = 9200;
    server.udp.lastSource = 3;
    link_.role = &kClientRole;
    TextAssign(link_.call, "N0CALL-7");
    TextAssign(link_.host, "127.0.0.1");
  }
  void TearDown() override { ConsoleDiscard(); }

  // What one LogFrame call shows on the console.
  std::string Shown(int32_t code, const Link* link, const std::string& text,
                    Position position = {}) {
    // Output left from earlier calls is dropped first, so the result belongs to this call alone.
    ConsoleDiscard();
    char line[kLineSize];
    TextAssign(line, Text(text));
    LogFrame(code, link, line, position);
    return std::string(ConsolePending());
  }

  Link link_{};
};

TEST_F(FrameLogTest, EachSourceIsNamedOnceUntilAnotherOneIsNamed) {
  Link other{};
  other.role = &kUplinkRole;
  Link anonymous{};
  anonymous.role = &kClientRole;
  EXPECT_EQ(Shown(0, nullptr, "A>B:x"), "U:127.0.0.1:9200:--->A>B:x\n");
  EXPECT_EQ(Shown(0, nullptr, "A>B:y"), "U:--->A>B:y\n");
  EXPECT_EQ(Shown(0, &link_, "C>D:z"), "S:N0CALL-7:--->C>D:z\n");
  // Calls and UDP senders are remembered apart.
  EXPECT_EQ(Shown(0, nullptr, "A>B:w"), "U:--->A>B:w\n");
  EXPECT_EQ(Shown(0, &link_, "C>D:v"), "S:--->C>D:v\n");
  // A link without a call has no name to show, so the entry has only the role's letter, although
  // the source has changed.
  EXPECT_EQ(Shown(0, &anonymous, "E>F:u"), "S:--->E>F:u\n");
  EXPECT_EQ(Shown(0, &other, "G>H:t"), "G:--->G>H:t\n");
  server.udp.sources[4].ip = 0x7F000001;
  // The address stays the same and only the port differs, which is enough to count as another
  // sender.
  server.udp.sources[4].port = 9201;
  server.udp.lastSource = 4;
  EXPECT_EQ(Shown(0, nullptr, "A>B:s"), "U:127.0.0.1:9201:--->A>B:s\n");
}

TEST_F(FrameLogTest, KissInputsAreNamedOnceUntilAnotherOneIsNamed) {
  RadioInput& tcp = server.radioInputs[0];
  tcp.kind = 'K';
  TextAssign(tcp.address, "::1");
  TextAssign(tcp.port, "8001");
  RadioInput& serial = server.radioInputs[1];
  serial.kind = 'T';
  TextAssign(serial.address, "/dev/ttyUSB0");
  auto shown = [&](int32_t code, const RadioInput& input, const std::string& text) {
    ConsoleDiscard();
    char line[kLineSize];
    TextAssign(line, Text(text));
    LogRadioFrame(code, input, line, Position{});
    return std::string(ConsolePending());
  };
  EXPECT_EQ(shown(0, tcp, "A>B:x"), "K:[::1]:8001:--->A>B:x\n");
  EXPECT_EQ(shown(-5, tcp, "A>B:x"), "K:dup:A>B:x\n");
  // A UDP frame in between does not make the input be named again, but a frame from another KISS
  // input does, as the last two checks show.
  EXPECT_EQ(Shown(0, nullptr, "A>B:y"), "U:127.0.0.1:9200:--->A>B:y\n");
  EXPECT_EQ(shown(0, tcp, "A>B:z"), "K:--->A>B:z\n");
  EXPECT_EQ(shown(0, serial, "C>D:w"), "K:/dev/ttyUSB0:--->C>D:w\n");
  EXPECT_EQ(shown(0, tcp, "A>B:v"), "K:[::1]:8001:--->A>B:v\n");
}

// The remembered address, port and call must advance even if nothing is written, so the test reads
// them from the server state and not from the output.
TEST_F(FrameLogTest, TheMemoryMovesAlsoWhenTheEntryIsKeptOutOfTheFile) {
  server.log.verbose = false;
  TextAssign(server.log.file, "/dev/null");  // a log file whose level keeps frame entries out
  server.log.level = 1;
  StartLog(server.log);
  Shown(0, nullptr, "A>B:x");
  Shown(0, &link_, "C>D:z");
  EXPECT_EQ(server.lastLoggedIp, 0x7F000001u);
  EXPECT_EQ(server.lastLoggedPort, 9200u);
  EXPECT_STREQ(server.lastLoggedCall, "N0CALL-7");
}

TEST_F(FrameLogTest, RefusedFramesCarryTheirTag) {
  struct Case {
    int32_t code;
    const char* tag;
  };
  // Codes without a tag of their own, the positive one included, get three blanks, so the text
  // stays aligned.
  const Case cases[] = {{-1, "syn:"}, {-2, "len:"}, {-3, "cal:"}, {-4, "msg:"},
                        {-5, "dup:"}, {-6, "   :"}, {-7, "   :"}, {5, "   :"}};
  Shown(0, &link_, "first");  // names the link once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Shown(c.code, &link_, "A>B:x"), std::string("S:") + c.tag + "A>B:x\n");
  }
}

TEST_F(FrameLogTest, AcceptedFramesShowTheirDistanceFromTheServer) {
  Shown(0, &link_, "first");
  // On the equator, so that a float latitude resolves far below a kilometre.
  const Position server_at = {0.2f, 0.0f};
  // Distance along a meridian is the radius times the change of latitude in radians, so km /
  // radius gives the latitude that lies km north of the equator. The first coordinate is the
  // server's own and adds no distance.
  auto north = [&](float km) { return Position{0.2f, km / kEarthRadiusKm}; };
  struct Case {
    Position server;
    Position frame;
    const char* tag;
  };
  // Distances are rounded to the nearest kilometre and padded to three places; a longer number
  // widens the field. If either position is unset, dashes stand in for the distance.
  const Case cases[] = {
      {server_at, north(7.6f), "  8>"},
      {server_at, north(7.4f), "  7>"},
      {server_at, north(1234.4f), "1234>"},
      {server_at, server_at, "  0>"},
      {server_at, {}, "--->"},
      {{}, north(7.6f), "--->"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    server.serverPosition = c.server;
    EXPECT_EQ(Shown(0, &link_, "A>B:x", c.frame), std::string("S:") + c.tag + "A>B:x\n");
  }
}

TEST_F(FrameLogTest, PassValuesOfLoginLinesAreMasked) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // Only digits are masked, so letters and a minus sign stay visible: 12a45 becomes **a**. This
  // applies to the value after each pass, but only in lines that start with a lower-case user,
  // leading blanks allowed. A packet that merely contains those words is shown unchanged, and the
  // line end is dropped.
  const Case cases[] = {
      {"user N0CALL pass 12345 vers x 1.0", "user N0CALL pass ***** vers x 1.0"},
      {"  user N0CALL  pass  12a45\r\n", "  user N0CALL  pass  **a**"},
      {"user pass 99", "user pass **"},
      {"user N0CALL pass 1 pass 2", "user N0CALL pass * pass *"},
      {"user N0CALL pass -1", "user N0CALL pass -*"},
      {"N0CALL>APRS:user x pass 123", "N0CALL>APRS:user x pass 123"},
      {"user N0CALL vers x 1.0", "user N0CALL vers x 1.0"},
      {"USER N0CALL pass 123", "USER N0CALL pass 123"},
  };
  Shown(0, &link_, "first");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char line[kLineSize];
    TextAssign(line, Text(c.text));
    std::string before(line);
    ConsoleDiscard();
    LogFrame(-1, &link_, line, {});
    EXPECT_EQ(ConsolePending(), std::string("S:syn:") + c.shown + "\n");
    EXPECT_EQ(std::string(line), before);  // the caller's line is left alone
  }
}

TEST_F(FrameLogTest, TheLogFileNeverSeesThePasscodeEither) {
  ScratchDir scratch("statistics_test");
  ASSERT_FALSE(scratch.path().empty());
  std::string path = scratch.File("log.txt");
  TextAssign(server.log.file, Text(path));
  // Unlike level 1 in the test above, this level lets frame entries into the file.
  server.log.level = 8;
  server.log.verbose = false;
  StartLog(server.log);
  Shown(-1, &link_, "user N0CALL-7 pass 13023 vers x 1.0\r\n");
  std::stringstream file;
  // The file is read right after the call, so the entry must have reached it by the time LogFrame
  // returns.
  file << std::ifstream(path, std::ios::binary).rdbuf();
  EXPECT_EQ(file.str(), "2024.02.29 23:59:59 S:N0CALL-7:syn:user N0CALL-7 pass ***** vers x 1.0\n");
}

TEST_F(FrameLogTest, TheClosingEntryCarriesCallHostAndStatistics) {
  link_.connectTime = server.now - 300;
  link_.counts.txFrames = 12;
  link_.counts.rxFrames = 30;
  link_.counts.txBytes = 1200;
  link_.counts.rxBytes = 3000;
  LogLinkClosed(&link_);
  EXPECT_EQ(ConsolePending(),
            "T:connection closed N0CALL-7 127.0.0.1 t=0:05:00 txf=12 rxf=30 txB=1200 rxB=3000 "
            "32tbit/s 80rbit/s\n");
  ConsoleDiscard();
  // The uplink has no call, which leaves two blanks before its host. Its entry names the backlog
  // count even at zero, whereas a client's drop counts appear only when there are some.
  Link uplink{};
  uplink.role = &kUplinkRole;
  TextAssign(uplink.host, "gw.example");
  uplink.connectTime = server.now;
  LogLinkClosed(&uplink);
  EXPECT_EQ(
      ConsolePending(),
      "T:connection closed  gw.example t=0:00:00 txf=0 rxf=0 txB=0 rxB=0 backlog dropped=0\n");
}

}  // namespace
