// End-to-end tests of the radio side of the frame path: monitor text and AXUDP datagrams become
// TNC2 lines with the q-construct and are fanned out to the clients, refused frames stay on the
// server and show their reason on the console, the duplicate window runs on the server's clock,
// range filters pick what each client gets, and a closing link shows its statistics.
//
// Every drop is proven with a marker: the refused datagram goes first, an accepted one after it,
// and the client must receive the marker with nothing before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";
// The position of the server in its beacon file: 49 deg 3.5 min N, 72 deg 1.75 min W.
constexpr char kBeaconText[] = "!4903.50N/07201.75W&test";

// The line as the console shows it: without its line end.
std::string Shown(const std::string& line) { return line.substr(0, line.size() - 2); }

// ---------------------------------------------------------------------------------------------
// AX.25 frames and their frame check sequence

// N0CALL-7>APRS,WIDE1-1*,WIDE2-1:info as a UI frame (control 0x03, protocol 0xF0).
std::string TestFrame(const std::string& info) {
  return AxAddress("APRS", false) + AxAddress("N0CALL-7", false) +
         AxAddress("WIDE1-1", false, true) + AxAddress("WIDE2-1", true) + "\x03\xF0" + info;
}
constexpr char kTestFrameHeader[] = "N0CALL-7>APRS,WIDE1-1*,WIDE2-1";

// ---------------------------------------------------------------------------------------------
// A server with a client port and a UDP input, started with -v

class RadioPath : public ::testing::Test {
 protected:
  // Starts the server with -v, the server call, the client port and the UDP input (-R for
  // AXUDP, else -M for monitor text), followed by the extra arguments.
  void Start(bool axudp, std::vector<std::string> extra = {}, bool fakeClock = false) {
    tcpPort_ = FreeTcpPort();
    udpPort_ = FreeUdpPort();
    ASSERT_GT(tcpPort_, 0);
    ASSERT_GT(udpPort_, 0);
    ASSERT_TRUE(radio_.ok());
    std::vector<std::string> args{"-v",
                                  "-s",
                                  kServerCall,
                                  "-t",
                                  std::to_string(tcpPort_),
                                  axudp ? "-R" : "-M",
                                  "127.0.0.1:" + std::to_string(udpPort_)};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(StartServer(server_, args, {tcpPort_}, fakeClock));
  }

  // The console label of a frame entry that names this test's radio sender.
  std::string RadioLabel() const {
    return "U:127.0.0.1:" + std::to_string(radio_.localPort()) + ":";
  }

  // Moves the clock and waits until the server has run a pass at the new time: the quiet client
  // receives its keepalive line then. The move must be 20 s or more beyond the previous one, and
  // the client, which must not be verified (it wakes the server), must have received something
  // routed in an earlier pass, so that its keepalive timer was set before the move.
  void MoveClockAndSync(long offset, Client& quiet, std::size_t& at) {
    ASSERT_TRUE(server_.MoveClock(offset));
    ASSERT_TRUE(quiet.Send(kWakeLine));
    ASSERT_TRUE(ReadPast(quiet, at, std::string(" GMT ") + kServerCall + "\r\n"));
  }

  Server server_;
  int tcpPort_ = 0;
  int udpPort_ = 0;
  UdpSender radio_;
};

TEST(Fcs, TheTestsChecksumIsCrc16X25) {
  // The standard check value, sent low byte first.
  EXPECT_EQ(Crc16X25("123456789"), 0x906E);
  EXPECT_EQ(WithFcs("123456789").substr(9), "\x6E\x90");
}

TEST_F(RadioPath, MonitorFramesReachEveryClientWithTheQConstruct) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  Client plain;  // never logs in
  Client verified;
  ASSERT_TRUE(ConnectGreeted(plain, tcpPort_));
  ASSERT_TRUE(ConnectLoggedIn(verified, tcpPort_, "N0CALL-5", true));
  std::size_t plainAt = plain.data().size();
  std::size_t verifiedAt = AfterLine(verified.data(), "# logresp ");

  const std::string longInfo(352 - std::string("N0CALL-7>APRS:").size(), 'x');
  struct Case {
    std::string datagram;
    std::string want;  // the line every client receives
  } cases[] = {
      {"N0CALL-7>APRS,WIDE1-1:>Test", Gated("N0CALL-7>APRS,WIDE1-1", ">Test")},
      {"N0CALL-7>APRS:>Two\r\n", Gated("N0CALL-7>APRS", ">Two")},
      // Without a server position, a frame with a position is tagged "--->" as well.
      {"N0CALL-7>APRS:!4903.50N/07201.75W-pos", Gated("N0CALL-7>APRS", "!4903.50N/07201.75W-pos")},
      // The information field ends at its first carriage return, the datagram at its first NUL.
      {"N0CALL-7>APRS:>Three\rtail", Gated("N0CALL-7>APRS", ">Three")},
      {std::string("N0CALL-7>APRS:>Four\0junk", 24), Gated("N0CALL-7>APRS", ">Four")},
      // The longest line that leaves room for ",qAR,N0CALL-10" and the line end.
      {"N0CALL-7>APRS:" + longInfo, Gated("N0CALL-7>APRS", longInfo)},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.datagram.substr(0, 40));
    ASSERT_TRUE(radio_.Send(udpPort_, c.datagram));
    EXPECT_TRUE(ReadNext(plain, plainAt, c.want));
    EXPECT_TRUE(ReadNext(verified, verifiedAt, c.want));
    // The first entry of a sender names it; the following ones from the same sender do not.
    std::string entry = (first ? RadioLabel() : "U:") + "--->" + Shown(c.want) + "\n";
    EXPECT_TRUE(server_.WaitForConsole(entry)) << server_.Console();
    first = false;
  }
}

TEST_F(RadioPath, ConsoleShowsTheDistanceFromTheServerPositionOfTheBeacon) {
  ASSERT_TRUE(WriteFile(server_.File("beacon.txt"), std::string(kBeaconText) + "\n"));
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false, {"-n", "10:beacon.txt"}));
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0CALL-5", false));
  std::size_t at = 0;
  ASSERT_TRUE(ReadPast(client, at, std::string(":") + kBeaconText + "\r\n"));

  struct Case {
    std::string info;
    std::string tag;
  } cases[] = {
      {"!4903.50N/07201.75W-here", "  0>"},
      {"!5003.50N/07201.75W-north", "111>"},  // one degree of latitude: 111.18 km
      {">no position", "--->"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    ASSERT_TRUE(radio_.Send(udpPort_, "N0CALL-7>APRS:" + c.info));
    std::string want = Gated("N0CALL-7>APRS", c.info);
    EXPECT_TRUE(ReadNext(client, at, want));
    std::string entry = (first ? RadioLabel() : "U:") + c.tag + Shown(want) + "\n";
    EXPECT_TRUE(server_.WaitForConsole(entry)) << server_.Console();
    first = false;
  }
}

TEST_F(RadioPath, AxudpFrameWithItsFcsIsGatedAndOneWithABadFcsIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/true));
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, tcpPort_));
  std::size_t at = client.data().size();

  ASSERT_TRUE(radio_.Send(udpPort_, WithFcs(TestFrame("!TEST"))));
  std::string want = Gated(kTestFrameHeader, "!TEST");
  ASSERT_TRUE(ReadNext(client, at, want));
  EXPECT_TRUE(server_.WaitForConsole(RadioLabel() + "--->" + Shown(want) + "\n"))
      << server_.Console();

  std::string good = WithFcs(TestFrame("!OTHER"));
  std::string swapped = good;
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  std::string flipped = good;
  flipped[flipped.size() - 3] ^= 0x01;  // one bit of the information field
  struct Case {
    const char* name;
    std::string datagram;
  } cases[] = {{"FCS bytes swapped", swapped}, {"information bit flipped", flipped}};
  int marker = 0;
  std::size_t errors = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(radio_.Send(udpPort_, c.datagram));
    std::string info = "!MARK" + std::to_string(++marker);
    ASSERT_TRUE(radio_.Send(udpPort_, WithFcs(TestFrame(info))));
    EXPECT_TRUE(ReadNext(client, at, Gated(kTestFrameHeader, info)));
    EXPECT_TRUE(server_.WaitForConsole(" axudp crc error\n", kWait, ++errors)) << server_.Console();
  }
  // The frame with the right FCS, sent last, is still taken.
  ASSERT_TRUE(radio_.Send(udpPort_, good));
  EXPECT_TRUE(ReadNext(client, at, Gated(kTestFrameHeader, "!OTHER")));
  EXPECT_EQ(server_.ConsoleCount(" axudp crc error\n"), errors);
}

TEST_F(RadioPath, RefusedRadioFramesAreTaggedOnTheConsoleAndNotDelivered) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  Client plain;
  Client verified;
  ASSERT_TRUE(ConnectGreeted(plain, tcpPort_));
  ASSERT_TRUE(ConnectLoggedIn(verified, tcpPort_, "N0CALL-5", true));
  std::size_t plainAt = plain.data().size();
  std::size_t verifiedAt = AfterLine(verified.data(), "# logresp ");

  struct Case {
    const char* name;
    std::string datagram;
    std::string tag;
    bool sentBefore = false;  // let one copy through first
  } cases[] = {
      {"TCPIP in the path", "N0CALL-7>APRS,TCPIP*:>via net", "cal:"},
      {"TCPXX in the path", "N0CALL-7>APRS,TCPXX*:>via net", "cal:"},
      {"q-construct in the path", "N0CALL-7>APRS,qAR,N1CALL:>gated", "cal:"},
      {"NOGATE in the path", "N0CALL-7>APRS,NOGATE:>no gate", "cal:"},
      {"RFONLY as destination", "N0CALL-7>RFONLY:>rf only", "cal:"},
      {"source without a digit", "NOCALL>APRS:>bad source", "cal:"},
      {"star after the destination", "N0CALL-7>APRS*:>star", "syn:"},
      {"query", "N0CALL-7>APRS:?APRS?", "msg:"},
      {"one byte too long", "N0CALL-7>APRS:" + std::string(353 - 14, 'y'), "len:"},
      {"duplicate", "N0CALL-7>APRS:>twice", "dup:", true},
      // The same frame over another path and with another destination SSID is the same frame.
      {"duplicate over another path", "N0CALL-7>APRS-1,WIDE1-1*:>twice", "dup:"},
  };
  int marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpSender sender;  // a sender of its own, so its entry names it
    ASSERT_TRUE(sender.ok());
    if (c.sentBefore) {
      ASSERT_TRUE(sender.Send(udpPort_, c.datagram));
      std::string once = Gated(c.datagram.substr(0, c.datagram.find(':')),
                               c.datagram.substr(c.datagram.find(':') + 1));
      ASSERT_TRUE(ReadNext(plain, plainAt, once));
      ASSERT_TRUE(ReadNext(verified, verifiedAt, once));
    }
    ASSERT_TRUE(sender.Send(udpPort_, c.datagram));
    std::string info = ">marker " + std::to_string(++marker);
    ASSERT_TRUE(sender.Send(udpPort_, "N1MRK>APRS:" + info));
    std::string want = Gated("N1MRK>APRS", info);
    EXPECT_TRUE(ReadNext(plain, plainAt, want));
    EXPECT_TRUE(ReadNext(verified, verifiedAt, want));
    std::string label =
        c.sentBefore ? "U:" : "U:127.0.0.1:" + std::to_string(sender.localPort()) + ":";
    EXPECT_TRUE(server_.WaitForConsole(label + c.tag + c.datagram + "\n")) << server_.Console();
  }
}

// A digipeater relays a station it heard in third-party form: the clients get the packet it
// carries, marked with the q construct and the server call, and the console shows that packet.
// A third-party frame that came from the internet (TCPIP in its inner path) stays on the server.
TEST_F(RadioPath, ThirdPartyFramesAreGatedAsThePacketTheyCarry) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, tcpPort_));
  std::size_t at = client.data().size();

  ASSERT_TRUE(radio_.Send(udpPort_,
                          "N1DIGI-1>APNU19,WIDE2-1:}N1MOB-7>APRS,WIDE1*,N1DIGI-1*:"
                          "!4903.50N/07201.75W>mobile"));
  const std::string want = Gated("N1MOB-7>APRS,WIDE1*,N1DIGI-1*", "!4903.50N/07201.75W>mobile");
  EXPECT_TRUE(ReadNext(client, at, want));
  EXPECT_TRUE(server_.WaitForConsole(RadioLabel() + "--->" + Shown(want) + "\n"))
      << server_.Console();

  const std::string fromNet =
      "N1GATE-10>APRX29,WIDE2-1:}W1ABC-9>APDR16,TCPIP,N1GATE-10*::N0CALL-5 :hello{01";
  ASSERT_TRUE(radio_.Send(udpPort_, fromNet));
  ASSERT_TRUE(radio_.Send(udpPort_, "N1MRK>APRS:>marker"));
  EXPECT_TRUE(ReadNext(client, at, Gated("N1MRK>APRS", ">marker")));
  EXPECT_TRUE(server_.WaitForConsole("U:cal:" + fromNet + "\n")) << server_.Console();
}

// With -q qAU radio frames carry the construct that set-ups of old expect.
TEST_F(RadioPath, TheQOptionMarksRadioFramesWithQau) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false, {"-q", "qAU"}));
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, tcpPort_));
  std::size_t at = client.data().size();
  ASSERT_TRUE(radio_.Send(udpPort_, "N0CALL-7>APRS,WIDE1-1:>Test"));
  EXPECT_TRUE(ReadNext(client, at, "N0CALL-7>APRS,WIDE1-1,qAU,N0CALL-10:>Test\r\n"));
}

TEST_F(RadioPath, DuplicateWindowCountsFromTheFirstCopyOnTheServerClock) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false, {"-d", "60"}, /*fakeClock=*/true));
  Client client;  // logged in (unverified), so the moved clock does not end it for want of a login
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0CALL-9", false));
  std::size_t at = client.data().size();
  const std::string frame = "N0CALL-7>APRS:>again and again";
  const std::string want = Gated("N0CALL-7>APRS", ">again and again");
  int marker = 0;
  // Sends the frame and a marker; the client gets the frame (when due) and then the marker.
  auto sendAndExpect = [&](bool delivered) {
    ASSERT_TRUE(radio_.Send(udpPort_, frame));
    std::string info = ">marker " + std::to_string(++marker);
    ASSERT_TRUE(radio_.Send(udpPort_, "N1MRK>APRS:" + info));
    if (delivered) {
      ASSERT_TRUE(ReadNext(client, at, want));
    }
    ASSERT_TRUE(ReadNext(client, at, Gated("N1MRK>APRS", info)));
  };

  ASSERT_NO_FATAL_FAILURE(sendAndExpect(true));
  ASSERT_NO_FATAL_FAILURE(sendAndExpect(false));
  EXPECT_TRUE(server_.WaitForConsole("U:dup:" + frame + "\n")) << server_.Console();

  // Half-way through the window: still a duplicate, and the refused copy does not extend it.
  ASSERT_NO_FATAL_FAILURE(MoveClockAndSync(30, client, at));
  ASSERT_NO_FATAL_FAILURE(sendAndExpect(false));
  // More than 60 s after the first copy: let through again.
  ASSERT_NO_FATAL_FAILURE(MoveClockAndSync(61, client, at));
  ASSERT_NO_FATAL_FAILURE(sendAndExpect(true));
  // And the window starts anew from this copy.
  ASSERT_NO_FATAL_FAILURE(sendAndExpect(false));
  EXPECT_TRUE(server_.WaitForConsole("U:dup:" + frame + "\n", kWait, 3)) << server_.Console();
  EXPECT_EQ(server_.ConsoleCount("U:dup:" + frame + "\n"), 3u) << server_.Console();
}

TEST_F(RadioPath, RangeFiltersPickFramesByPositionAndLetMessagesThrough) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  // A circle of 50 km around 49 N 72 W: 4903.50N/07201.75W lies about 7 km from its centre,
  // 5003.50N/07201.75W about 112 km.
  Client ranged;
  ASSERT_TRUE(ConnectLoggedIn(ranged, tcpPort_, "N0CALL-5", true, "r/49/-72/50"));
  Client mine;  // my range: needs its own position first
  ASSERT_TRUE(ConnectLoggedIn(mine, tcpPort_, "N0CALL-6", true, "m/50"));
  EXPECT_NE(ranged.data().find(" filter r/"), std::string::npos) << ranged.data();
  EXPECT_NE(mine.data().find(" filter m/50\r\n"), std::string::npos) << mine.data();
  std::size_t rangedAt = AfterLine(ranged.data(), "# logresp ");
  std::size_t mineAt = AfterLine(mine.data(), "# logresp ");

  struct Case {
    std::string info;
    bool toRanged;
    bool toMineBefore;  // before it has told its position
    bool toMineAfter;
  } cases[] = {
      {"!4903.50N/07201.75W-near", true, false, true},
      {"!5003.50N/07201.75W-far", false, false, false},
      {">status without a position", false, false, false},
      {":N0CALL-5 :hello{1", true, true, true},  // a message passes every filter
      {":BLN1     :a bulletin", true, true, true},
  };
  int marker = 0;
  // Every case is followed by a marker that both clients must get: a message.
  auto runCases = [&](bool mineKnowsItsPosition) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.info + (mineKnowsItsPosition ? " (own position known)" : ""));
      std::string source = "N1ABC-" + std::to_string(++marker % 15 + 1);
      ASSERT_TRUE(radio_.Send(udpPort_, source + ">APRS:" + c.info));
      std::string info = ":N0CALL-5 :marker{" + std::to_string(marker);
      ASSERT_TRUE(radio_.Send(udpPort_, "N1MRK>APRS:" + info));
      std::string want = Gated(source + ">APRS", c.info);
      if (c.toRanged) {
        EXPECT_TRUE(ReadNext(ranged, rangedAt, want));
      }
      if (mineKnowsItsPosition ? c.toMineAfter : c.toMineBefore) {
        EXPECT_TRUE(ReadNext(mine, mineAt, want));
      }
      EXPECT_TRUE(ReadNext(ranged, rangedAt, Gated("N1MRK>APRS", info)));
      EXPECT_TRUE(ReadNext(mine, mineAt, Gated("N1MRK>APRS", info)));
    }
  };
  ASSERT_NO_FATAL_FAILURE(runCases(false));

  // The m/ client learns its position from its own line; the other client gets that line.
  const std::string own = "N0CALL-6>APRS:!4903.50N/07201.75W-me\r\n";
  ASSERT_TRUE(mine.Send(own));
  ASSERT_TRUE(ReadNext(ranged, rangedAt, own));
  ASSERT_NO_FATAL_FAILURE(runCases(true));
}

TEST_F(RadioPath, ClosedClientIsLoggedWithItsStatistics) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  Client watcher;
  ASSERT_TRUE(ConnectGreeted(watcher, tcpPort_));
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0CALL-5", true));
  const std::string frame = "N0CALL-5>APRS:>bye\r\n";
  ASSERT_TRUE(client.Send(frame));
  ASSERT_TRUE(watcher.ReadUntil(frame));
  client.Close();

  // Queued: the banner and the login reply. Received: the login line and the frame, each
  // counted with its carriage return but without its line feed.
  const std::string reply =
      std::string("# logresp N0CALL-5 verified, server ") + kServerCall + "\r\n";
  const std::string login =
      "user N0CALL-5 pass " + std::to_string(AprsPasscode("N0CALL-5")) + " vers e2e 1.0\r";
  const std::string counters =
      " txf=2 rxf=2 txB=" + std::to_string(std::string(kBanner).size() + reply.size()) +
      " rxB=" + std::to_string(login.size() + frame.size() - 1);
  const std::string start = "T:connection closed N0CALL-5 127.0.0.1 t=";
  auto closed = [&](Millis wait) { return server_.WaitForConsole(start, wait); };
  ASSERT_TRUE(UntilNudged(watcher, closed)) << server_.Console();
  std::string console = server_.Console();
  for (auto deadline = Clock::now() + kWait;
       console.find('\n', console.find(start)) == std::string::npos && Clock::now() < deadline;
       console = server_.Console()) {
    std::this_thread::sleep_for(Millis{10});
  }
  std::string entry = console.substr(console.find(start));
  entry = entry.substr(0, entry.find('\n') + 1);
  // With t above 0 the two rates follow. The entry's own line feed ends the console line; it
  // is not shown as a byte.
  bool matches =
      MatchesShape(entry, start + "0:00:00" + counters + "\n") ||
      MatchesShape(entry, start + "{#}:{#}:{#}" + counters + " {#}tbit/s {#}rbit/s\n");
  EXPECT_TRUE(matches) << entry;
}

TEST_F(RadioPath, OneShotSenderFeedsTheOtherClients) {
  ASSERT_NO_FATAL_FAILURE(Start(/*axudp=*/false));
  Client watcher;
  ASSERT_TRUE(ConnectGreeted(watcher, tcpPort_));
  std::size_t at = watcher.data().size();

  // Connect, log in, send a frame and close, before the banner is even read.
  const std::string frame = "N0CALL-5>APRS:>one shot\r\n";
  Client oneShot;
  ASSERT_TRUE(oneShot.Connect(tcpPort_));
  ASSERT_TRUE(oneShot.Send("user N0CALL-5 pass " + std::to_string(AprsPasscode("N0CALL-5")) +
                           " vers e2e 1.0\r\n" + frame));
  oneShot.Close();
  EXPECT_TRUE(ReadNext(watcher, at, frame));
  EXPECT_TRUE(server_.Running());
}

}  // namespace
}  // namespace e2e
