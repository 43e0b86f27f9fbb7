// End-to-end tests of the network side: routing between clients, the uplink and the radio side,
// the uplink's login and the order and spacing of its attempts, the net beacon, the keepalive
// line, the status page, bursts of lines, and hostile login lines.
//
// The upstream gateway is a listening socket of the test, given to the server with -g. Tests
// that need time to pass move the server's clock; a keepalive line on a quiet client then shows
// that the server has run a pass at the new time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";
constexpr char kBeaconText[] = "!4903.50N/07201.75W&test";
// The end of every keepalive line of this server.
constexpr char kKeepaliveEnd[] = " GMT N0CALL-10\r\n";

std::string Beacon() {
  return std::string(kServerCall) + ">APZT07,TCPIP*,qAI," + kServerCall + ":" + kBeaconText +
         "\r\n";
}

std::string Reply(const std::string& call, bool verified, const std::string& filter = "") {
  return "# logresp " + call + (verified ? " verified," : " unverified,") + " server " +
         kServerCall + (filter.empty() ? "" : " filter " + filter) + "\r\n";
}

// The bytes of a literal, NULs included, without its terminating NUL.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// The uplink attempts shown on the console: the gateway ports that "T:connect to: 127.0.0.1 PORT"
// lines name, in order (accepted clients are shown with the same text and their own ports).
std::vector<int> UplinkAttempts(const std::string& console, const std::vector<int>& gateways) {
  std::vector<int> ports;
  const std::string entry = "T:connect to: 127.0.0.1 ";
  for (std::size_t at = console.find(entry); at != std::string::npos;
       at = console.find(entry, at + 1)) {
    int port = std::atoi(console.c_str() + at + entry.size());
    if (std::find(gateways.begin(), gateways.end(), port) != gateways.end()) ports.push_back(port);
  }
  return ports;
}

// ---------------------------------------------------------------------------------------------
// Routing between clients, the uplink and the radio side

class Routing : public ::testing::Test {
 protected:
  // Starts the server with a client port, monitor text input and the test's gateway (-g, -k),
  // then the extra arguments, and accepts the uplink. Its login line goes out once the server's
  // wait ends, which the clients' connections do; the tests check it after them.
  void Start(std::vector<std::string> extra, bool fakeClock = false) {
    tcpPort_ = FreeTcpPort();
    udpPort_ = FreeUdpPort();
    int gatewayPort = FreeTcpPort();
    ASSERT_TRUE(gatewayListener_.Listen(gatewayPort));
    std::vector<std::string> args{"-v",
                                  "-s",
                                  kServerCall,
                                  "-t",
                                  std::to_string(tcpPort_),
                                  "-M",
                                  "127.0.0.1:" + std::to_string(udpPort_),
                                  "-g",
                                  "127.0.0.1",
                                  std::to_string(gatewayPort),
                                  "-k"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(StartServer(server_, args, {tcpPort_}, fakeClock));
    ASSERT_TRUE(gatewayListener_.Accept(gateway_)) << server_.Console();
  }

  // The login line is the first thing the server says on the uplink.
  ::testing::AssertionResult UplinkLoggedIn(const std::string& login) {
    return ReadNext(gateway_, gatewayAt_, login);
  }

  Server server_;
  int tcpPort_ = 0;
  int udpPort_ = 0;
  TcpListener gatewayListener_;
  Client gateway_;
  std::size_t gatewayAt_ = 0;
};

// With -p - the passcode comes on standard input, so that no process listing shows it; the
// uplink's login carries it.
TEST_F(Routing, APasscodeFromStandardInputGoesInTheLogin) {
  const std::string passcode = std::to_string(AprsPasscode(kServerCall));
  server_.UseStandardInput(passcode + "\n");
  ASSERT_NO_FATAL_FAILURE(Start({"-p", "-"}));
  EXPECT_TRUE(UplinkLoggedIn("user N0CALL-10 pass " + passcode + " vers tarvane 0.1\r\n"))
      << server_.Console();
  EXPECT_EQ(server_.Console().find(passcode), std::string::npos) << "the passcode is not shown";
}

TEST_F(Routing, LinesGoEverywhereButBackAndUnverifiedClientsOnlyListen) {
  ASSERT_NO_FATAL_FAILURE(Start({"-p", "12345", "-f", "m/50"}));
  Client a, b, c;
  ASSERT_TRUE(ConnectLoggedIn(a, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(ConnectLoggedIn(b, tcpPort_, "N0CALL-6", true));
  ASSERT_TRUE(ConnectLoggedIn(c, tcpPort_, "N0CALL-7", false));
  ASSERT_TRUE(UplinkLoggedIn("user N0CALL-10 pass 12345 vers tarvane 0.1 filter m/50\r\n"));
  EXPECT_EQ(a.data(), std::string(kBanner) + Reply("N0CALL-5", true));
  EXPECT_EQ(c.data(), std::string(kBanner) + Reply("N0CALL-7", false));
  std::size_t aAt = a.data().size(), bAt = b.data().size(), cAt = c.data().size();

  // A's line reaches B, the gateway and the unverified C. B's line after it reaches A with
  // nothing before it: A's own line did not come back.
  const std::string fromA = "N0CALL-5>APRS:>from A\r\n";
  ASSERT_TRUE(a.Send(fromA));
  EXPECT_TRUE(ReadNext(b, bAt, fromA));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, fromA));
  EXPECT_TRUE(ReadNext(c, cAt, fromA));
  const std::string fromB = "N0CALL-6>APRS:>from B\r\n";
  ASSERT_TRUE(b.Send(fromB));
  EXPECT_TRUE(ReadNext(a, aAt, fromB));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, fromB));
  EXPECT_TRUE(ReadNext(c, cAt, fromB));

  // The gateway's comment line goes nowhere; its frame reaches every client, not the gateway.
  const std::string fromGateway = "N1GW>APRS,TCPIP*,qAC,T2TEST:>from the gateway\r\n";
  ASSERT_TRUE(gateway_.Send("# comment of the gateway\r\n" + fromGateway));
  EXPECT_TRUE(ReadNext(a, aAt, fromGateway));
  EXPECT_TRUE(ReadNext(b, bAt, fromGateway));
  EXPECT_TRUE(ReadNext(c, cAt, fromGateway));
  const std::string fromA2 = "N0CALL-5>APRS:>from A again\r\n";
  ASSERT_TRUE(a.Send(fromA2));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, fromA2));
  EXPECT_TRUE(ReadNext(b, bAt, fromA2));
  EXPECT_TRUE(ReadNext(c, cAt, fromA2));

  // A radio frame reaches everyone, the gateway included.
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-9>APRS:>from the radio"));
  const std::string radio = Gated("N0CALL-9>APRS", ">from the radio");
  for (auto [client, at] :
       {std::pair{&a, &aAt}, {&b, &bAt}, {&c, &cAt}, {&gateway_, &gatewayAt_}}) {
    EXPECT_TRUE(ReadNext(*client, *at, radio));
  }

  // C's line goes nowhere. C's second login line is answered after it, so once C has that
  // answer its line has been read; then A's marker must reach the others first.
  const std::string fromC = "N0CALL-7>APRS:>from C\r\n";
  ASSERT_TRUE(c.Send(fromC + "user N0CALL-7 pass -1 vers e2e 1.0\r\n"));
  EXPECT_TRUE(ReadNext(c, cAt, Reply("N0CALL-7", false)));
  const std::string marker = "N0CALL-5>APRS:>marker\r\n";
  ASSERT_TRUE(a.Send(marker));
  EXPECT_TRUE(ReadNext(b, bAt, marker));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, marker));
  EXPECT_TRUE(ReadNext(c, cAt, marker));
}

TEST_F(Routing, UnverifiedCopyDoesNotMakeTheVerifiedOneADuplicate) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Client unverified, a, b;
  ASSERT_TRUE(ConnectLoggedIn(unverified, tcpPort_, "N0CALL-7", false));
  ASSERT_TRUE(ConnectLoggedIn(a, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(ConnectLoggedIn(b, tcpPort_, "N0CALL-6", true));
  ASSERT_TRUE(UplinkLoggedIn("user N0CALL-10 vers tarvane 0.1\r\n"));
  std::size_t unverifiedAt = unverified.data().size(), bAt = b.data().size();

  const std::string frame = "N0CALL-5>APRS:>said twice\r\n";
  ASSERT_TRUE(unverified.Send(frame + "user N0CALL-7 pass -1\r\n"));
  ASSERT_TRUE(ReadNext(unverified, unverifiedAt, Reply("N0CALL-7", false)));
  ASSERT_TRUE(a.Send(frame));
  EXPECT_TRUE(ReadNext(b, bAt, frame));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, frame));

  // A copy from a verified client within the window is a duplicate.
  const std::string marker = "N0CALL-5>APRS:>marker\r\n";
  ASSERT_TRUE(a.Send(frame + marker));
  EXPECT_TRUE(ReadNext(b, bAt, marker));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, marker));
  EXPECT_TRUE(server_.WaitForConsole(":dup:" + frame.substr(0, frame.size() - 2) + "\n"))
      << server_.Console();
}

TEST_F(Routing, BurstsOfFiftyLinesInOneSegmentArriveWhole) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Client a, b;
  ASSERT_TRUE(ConnectLoggedIn(a, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(ConnectLoggedIn(b, tcpPort_, "N0CALL-6", true));
  ASSERT_TRUE(UplinkLoggedIn("user N0CALL-10 vers tarvane 0.1\r\n"));
  std::size_t aAt = a.data().size(), bAt = b.data().size();

  auto burst = [](const std::string& header, const std::string& what) {
    std::string lines;
    for (int i = 0; i < 50; ++i) {
      lines +=
          header + ":>" + what + " line " + std::to_string(i) + " of fifty, padded to length\r\n";
    }
    return lines;
  };
  const std::string fromClient = burst("N0CALL-5>APRS", "client");
  ASSERT_GT(fromClient.size(), 2000u);
  ASSERT_TRUE(a.Send(fromClient));
  EXPECT_TRUE(ReadNext(b, bAt, fromClient));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, fromClient));

  const std::string fromGateway = burst("N1GW>APRS,TCPIP*,qAC,T2TEST", "gateway");
  ASSERT_TRUE(gateway_.Send(fromGateway));
  EXPECT_TRUE(ReadNext(a, aAt, fromGateway));
  EXPECT_TRUE(ReadNext(b, bAt, fromGateway));
  EXPECT_EQ(server_.ConsoleCount("tx buf overflow"), 0u);
}

// The uplink's feed as the network carries it: citizen weather stations, calls in lower case,
// the letter SSIDs of D-STAR gateways, an SSID above 15, a third-party line with a lower-case
// call inside. Every client gets all of it, in order, and so does the uplink from a client. A
// line that no server passes (a call of 10 characters) is dropped: the marker comes next.
TEST_F(Routing, TheNetworksLinesPassWhole) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  Client a, b;
  ASSERT_TRUE(ConnectLoggedIn(a, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(ConnectLoggedIn(b, tcpPort_, "N0CALL-6", true));
  ASSERT_TRUE(UplinkLoggedIn("user N0CALL-10 vers tarvane 0.1\r\n"));
  std::size_t aAt = a.data().size(), bAt = b.data().size();

  const std::string feed =
      "CW1234>APRS,TCPXX*,qAX,CWOP-5:@161554z4903.50N/07201.75W_225/004g009t052r000p000P000"
      "h89b10201L000.DsVP\r\n"
      "DW5678>APRS,TCPXX*,qAX,CWOP-3:@161555z4903.50N/07201.75W_000/000g000t041r000p000P000"
      "h93b10213.WD 31\r\n"
      "ve3xyz-9>APDR16,TCPIP*,qAC,T2CANADA:=4903.50N/07201.75W[phone\r\n"
      "W1ABC-B>APDG02,TCPIP*,qAC,W1ABC-BS:!4903.50ND07201.75W&RNG0001 440 Voice 446.10000MHz "
      "+0.0000MHz\r\n"
      "KB1ABC-A>API282,DSTAR*,qAR,W1XYZ-B:!4903.50N/07201.75W>\r\n"
      "N1CALL-20>APRS,TCPIP*,qAC,T2TEST:>ssid 20\r\n"
      "N1GATE>APRS,TCPIP*,qAC,T2TEST:}cw1234>APRS,TCPIP,N1GATE*:>lower case inside\r\n";
  ASSERT_TRUE(gateway_.Send(feed));
  EXPECT_TRUE(ReadNext(a, aAt, feed));
  EXPECT_TRUE(ReadNext(b, bAt, feed));
  const std::string fromClient = "n0call-5>APRS,TCPIP*:>lower case from a client\r\n";
  ASSERT_TRUE(a.Send(fromClient));
  EXPECT_TRUE(ReadNext(b, bAt, fromClient));
  EXPECT_TRUE(ReadNext(gateway_, gatewayAt_, fromClient));

  const std::string tooLong = "N1CALLABCD>APRS,TCPIP*,qAC,T2TEST:>ten characters";
  const std::string marker = "N1GW>APRS,TCPIP*,qAC,T2TEST:>marker\r\n";
  ASSERT_TRUE(gateway_.Send(tooLong + "\r\n" + marker));
  EXPECT_TRUE(ReadNext(a, aAt, marker));
  EXPECT_TRUE(ReadNext(b, bAt, marker));
  EXPECT_TRUE(server_.WaitForConsole("cal:" + tooLong + "\n")) << server_.Console();
}

// A gateway that sends garbage (binary bytes, NULs, a line far too long) has it refused line by
// line: the clients go on being served, the uplink stays, and the gateway's next proper line is
// routed.
TEST_F(Routing, GarbledGatewayDoesNotStopTheServer) {
  ASSERT_NO_FATAL_FAILURE(Start({"-d", "0"}, true));
  Client a;
  ASSERT_TRUE(ConnectLoggedIn(a, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(UplinkLoggedIn("user N0CALL-10 vers tarvane 0.1\r\n"));
  std::size_t aAt = a.data().size();

  const std::string radio = "N0CALL-9>APRS:>radio\r\n";
  ASSERT_TRUE(SendUdp(udpPort_, radio));
  ASSERT_TRUE(ReadPast(gateway_, gatewayAt_, "N0CALL-9>APRS,qAR,N0CALL-10:>radio\r\n"));

  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>(i % 256);
  garbage += std::string(200000, 'x') + "\n";
  garbage += Bytes("\0\0N0CALL-8>APRS:\0>nul\r\n");
  ASSERT_TRUE(gateway_.Send(garbage));
  const std::string fine = "N0CALL-8>APRS,TCPIP*:>after the garbage\r\n";
  ASSERT_TRUE(gateway_.Send(fine));
  ASSERT_TRUE(ReadPast(a, aAt, fine));
  EXPECT_EQ(a.data().find("xxxx"), std::string::npos);

  Client late;
  ASSERT_TRUE(ConnectLoggedIn(late, tcpPort_, "N0CALL-6", true));
  EXPECT_TRUE(server_.Running());
}

// ---------------------------------------------------------------------------------------------
// Uplink attempts

TEST(Uplink, AttemptsGoRoundTheGatewaysAtLeastThirtySecondsApart) {
  // No gateway listens: every attempt fails, and each one is shown as it starts.
  int tcpPort = FreeTcpPort();
  const std::vector<int> gateways{FreeTcpPort(), FreeTcpPort(), FreeTcpPort()};
  Server server;
  ASSERT_TRUE(
      StartServer(server,
                  {"-v", "-k", "-s", kServerCall, "-t", std::to_string(tcpPort), "-g", "127.0.0.1",
                   std::to_string(gateways[0]), "-g", "127.0.0.1", std::to_string(gateways[1]),
                   "-g", "127.0.0.1", std::to_string(gateways[2])},
                  {tcpPort}, /*fakeClock=*/true));
  Client quiet;
  // Its login is answered in a pass after the one that accepted it: its keepalive timer runs.
  ASSERT_TRUE(ConnectLoggedIn(quiet, tcpPort, "N0CALL-5", false));
  std::size_t at = quiet.data().size();
  auto attemptOn = [&](int gateway) {
    return "T:connect to: 127.0.0.1 " + std::to_string(gateway) + "\n";
  };
  auto attempts = [&] {
    std::this_thread::sleep_for(Millis{100});  // room for a late console line
    return UplinkAttempts(server.Console(), gateways);
  };
  // The first attempt is made at once.
  ASSERT_TRUE(server.WaitForConsole(attemptOn(gateways[0]))) << server.Console();

  // 22 s later a pass runs (the keepalive shows it), but no second attempt yet.
  ASSERT_TRUE(MoveClockAndSync(server, 22, quiet, at));
  EXPECT_EQ(attempts().size(), 1u) << server.Console();
  ASSERT_TRUE(server.MoveClock(31));
  ASSERT_TRUE(WaitForConsoleNudging(server, quiet, attemptOn(gateways[1]))) << server.Console();
  // 21 s after the second attempt: none.
  ASSERT_TRUE(MoveClockAndSync(server, 52, quiet, at));
  EXPECT_EQ(attempts().size(), 2u) << server.Console();
  ASSERT_TRUE(server.MoveClock(61));
  ASSERT_TRUE(WaitForConsoleNudging(server, quiet, attemptOn(gateways[2]))) << server.Console();
  // All tried: the one tried longest ago comes next.
  ASSERT_TRUE(server.MoveClock(91));
  ASSERT_TRUE(WaitForConsoleNudging(server, quiet, attemptOn(gateways[0]), 2)) << server.Console();
  EXPECT_EQ(attempts(), (std::vector<int>{gateways[0], gateways[1], gateways[2], gateways[0]}));
}

TEST(Uplink, WithoutKeepItOpensOnlyAfterARadioFrameAndThirtySecondsApart) {
  int tcpPort = FreeTcpPort();
  int udpPort = FreeUdpPort();
  int gatewayPort = FreeTcpPort();
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(gatewayPort));
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-v", "-s", kServerCall, "-t", std::to_string(tcpPort), "-M",
       "127.0.0.1:" + std::to_string(udpPort), "-g", "127.0.0.1", std::to_string(gatewayPort)},
      {tcpPort}, /*fakeClock=*/true));
  Client quiet;
  // Its login is answered in a pass after the one that accepted it: its keepalive timer runs.
  ASSERT_TRUE(ConnectLoggedIn(quiet, tcpPort, "N0CALL-5", false));
  std::size_t at = quiet.data().size();
  const std::string login = "user N0CALL-10 vers tarvane 0.1\r\n";
  const std::string closed = "T:connection closed  127.0.0.1 t=";
  // A new uplink's login goes out once the server's wait ends; the quiet client ends it.
  // It must be the first line on the uplink.
  auto loggedIn = [&](Client& uplink, std::size_t& uplinkAt) {
    auto read = [&](Millis wait) { return bool(ReadPast(uplink, uplinkAt, login, wait)); };
    return UntilNudged(quiet, read) && uplinkAt == login.size();
  };
  int frame = 0;
  auto sendRadioFrame = [&] {
    return SendUdp(udpPort, "N0CALL-7>APRS:>radio " + std::to_string(++frame));
  };

  // No radio traffic: no attempt, however long the server runs.
  ASSERT_TRUE(MoveClockAndSync(server, 22, quiet, at));
  EXPECT_FALSE(listener.Pending(Millis{200}));

  // A radio frame opens the uplink. That frame was held while the uplink was made and follows
  // the login line; the next one comes right behind it.
  ASSERT_TRUE(sendRadioFrame());
  Client uplink;
  ASSERT_TRUE(listener.Accept(uplink)) << server.Console();
  std::size_t uplinkAt = 0;
  EXPECT_TRUE(loggedIn(uplink, uplinkAt)) << uplink.data();
  EXPECT_TRUE(ReadNext(uplink, uplinkAt, Gated("N0CALL-7>APRS", ">radio 1")));
  ASSERT_TRUE(sendRadioFrame());
  EXPECT_TRUE(ReadNext(uplink, uplinkAt, Gated("N0CALL-7>APRS", ">radio 2")));

  // The gateway drops the uplink. More than 30 s later, without radio traffic, no attempt.
  uplink.Close();
  ASSERT_TRUE(WaitForConsoleNudging(server, quiet, closed, 1)) << server.Console();
  ASSERT_TRUE(MoveClockAndSync(server, 100, quiet, at));
  EXPECT_FALSE(listener.Pending(Millis{200}));
  ASSERT_TRUE(sendRadioFrame());
  ASSERT_TRUE(listener.Accept(uplink)) << server.Console();
  uplinkAt = 0;
  EXPECT_TRUE(loggedIn(uplink, uplinkAt)) << uplink.data();

  // Dropped again: a radio frame right away asks for the uplink, but the attempt waits until
  // 30 s after the previous one.
  uplink.Close();
  ASSERT_TRUE(WaitForConsoleNudging(server, quiet, closed, 2)) << server.Console();
  ASSERT_TRUE(sendRadioFrame());
  ASSERT_TRUE(MoveClockAndSync(server, 120, quiet, at));
  EXPECT_FALSE(listener.Pending(Millis{200}));
  ASSERT_TRUE(server.MoveClock(131));
  ASSERT_TRUE(UntilNudged(quiet, [&](Millis wait) { return listener.Pending(wait); }))
      << server.Console();
  ASSERT_TRUE(listener.Accept(uplink)) << server.Console();
  uplinkAt = 0;
  EXPECT_TRUE(loggedIn(uplink, uplinkAt)) << uplink.data();
  const std::string attempt = "T:connect to: 127.0.0.1 " + std::to_string(gatewayPort) + "\n";
  EXPECT_TRUE(server.WaitForConsole(attempt, kWait, 3)) << server.Console();
  EXPECT_EQ(server.ConsoleCount(attempt), 3u) << server.Console();
}

// ---------------------------------------------------------------------------------------------
// Net beacon and keepalive

TEST(NetBeacon, EveryLinkGetsItAtOnceAndThenEveryInterval) {
  int tcpPort = FreeTcpPort();
  int gatewayPort = FreeTcpPort();
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(gatewayPort));
  Server server;
  ASSERT_TRUE(WriteFile(server.File("beacon.txt"), std::string(kBeaconText) + "\nsecond line\n"));
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(tcpPort), "-n", "10:beacon.txt",
                           "-g", "127.0.0.1", std::to_string(gatewayPort), "-k"},
                          {tcpPort}, /*fakeClock=*/true));
  Client uplink;
  ASSERT_TRUE(listener.Accept(uplink));
  // A client gets it right behind its login answer, never before it (clients read that answer
  // first); the uplink right behind its login line.
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, tcpPort));
  std::size_t at = std::string(kBanner).size();
  ASSERT_TRUE(client.Send("user N0CALL-5 pass -1\r\n"));
  EXPECT_TRUE(ReadNext(client, at, Reply("N0CALL-5", false)));
  EXPECT_TRUE(ReadNext(client, at, Beacon()));
  std::size_t uplinkAt = 0;
  EXPECT_TRUE(ReadNext(uplink, uplinkAt, "user N0CALL-10 vers tarvane 0.1\r\n"));
  EXPECT_TRUE(ReadNext(uplink, uplinkAt, Beacon()));

  // Five minutes on: a pass runs (the keepalive shows it) and no beacon comes. The gateway
  // sends a comment line on every step, as live gateways do, so the uplink is not silent.
  for (long offset = 50; offset <= 550; offset += 50) {
    ASSERT_TRUE(uplink.Send("# gateway comment\r\n"));
    ASSERT_TRUE(MoveClockAndSync(server, offset, client, at));
  }
  EXPECT_EQ(client.data().find(Beacon(), at), std::string::npos);
  // Ten minutes after the first: the next beacon, on the client and on the uplink.
  ASSERT_TRUE(uplink.Send("# gateway comment\r\n"));
  ASSERT_TRUE(server.MoveClock(601));
  ASSERT_TRUE(client.Send(kWakeLine));
  EXPECT_TRUE(ReadNext(client, at, Beacon()));
  EXPECT_TRUE(ReadNext(uplink, uplinkAt, Beacon()));
  EXPECT_TRUE(ReadPast(client, at, kKeepaliveEnd));
  EXPECT_EQ(client.data().find("second line"), std::string::npos);
}

TEST(NetBeacon, IntervalZeroSendsItOncePerLink) {
  int tcpPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(WriteFile(server.File("beacon.txt"), kBeaconText));
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(tcpPort), "-n", "0:beacon.txt"},
                          {tcpPort}, /*fakeClock=*/true));
  Client first;
  ASSERT_TRUE(ConnectLoggedIn(first, tcpPort, "N0CALL-5", false));
  std::size_t firstAt = AfterLine(first.data(), "# logresp ");
  EXPECT_TRUE(ReadNext(first, firstAt, Beacon()));
  const std::size_t afterFirst = firstAt;

  for (long offset : {700, 1400}) {
    SCOPED_TRACE("clock moved by " + std::to_string(offset) + " s");
    ASSERT_TRUE(MoveClockAndSync(server, offset, first, firstAt));
    // Each new link gets its one beacon.
    Client later;
    ASSERT_TRUE(ConnectLoggedIn(later, tcpPort, "N0CALL-6", false));
    std::size_t laterAt = AfterLine(later.data(), "# logresp ");
    EXPECT_TRUE(ReadNext(later, laterAt, Beacon()));
  }
  EXPECT_TRUE(first.ReadFor(Millis{100}));
  EXPECT_EQ(first.data().find(Beacon(), afterFirst), std::string::npos) << first.data();
}

TEST(Keepalive, QuietClientsGetTheDatedLineEveryTwentySeconds) {
  int tcpPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server, {"-s", kServerCall, "-t", std::to_string(tcpPort)}, {tcpPort},
                          /*fakeClock=*/true));
  Client plain, verified;
  ASSERT_TRUE(ConnectGreeted(plain, tcpPort));
  ASSERT_TRUE(ConnectLoggedIn(verified, tcpPort, "N0CALL-5", true));
  std::size_t plainAt = plain.data().size();
  std::size_t verifiedAt = verified.data().size();

  // 15 s: a pass runs at the moved clock, and nothing comes.
  ASSERT_TRUE(server.MoveClock(15));
  ASSERT_TRUE(plain.Send(kWakeLine));
  EXPECT_TRUE(plain.ReadFor(Millis{500}));
  EXPECT_EQ(plain.data().size(), plainAt) << plain.data();

  // The line carries the server's time in GMT and its call.
  for (long offset : {21, 41}) {
    SCOPED_TRACE("clock moved by " + std::to_string(offset) + " s");
    std::time_t moved = std::time(nullptr) + offset;
    ASSERT_TRUE(server.MoveClock(offset));
    ASSERT_TRUE(plain.Send(kWakeLine));
    for (auto [client, at] : {std::pair{&plain, &plainAt}, {&verified, &verifiedAt}}) {
      // The whole of what came is the one line.
      std::size_t start = *at;
      ASSERT_TRUE(ReadPast(*client, *at, kKeepaliveEnd));
      std::string line = client->data().substr(start, *at - start);
      // The date is that of the moved clock, within the few seconds the test takes.
      bool near = false;
      for (std::time_t t = moved - 1; t <= moved + 4 && !near; ++t) {
        char date[32];
        std::tm parts{};
        gmtime_r(&t, &parts);
        std::strftime(date, sizeof date, "%d %b %Y %H:%M:%S", &parts);
        near = line == std::string("# tarvane 0.1 ") + date + kKeepaliveEnd;
      }
      EXPECT_TRUE(near) << line;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Status page

TEST(StatusPage, RootPageListsEveryClientWithEscapedTexts) {
  int tcpPort = FreeTcpPort();
  int httpPort = FreeTcpPort();
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(tcpPort), "-w",
                           std::to_string(httpPort), "-M", "127.0.0.1:" + std::to_string(udpPort)},
                          {tcpPort, httpPort}));
  // A client whose call and software hold markup.
  Client marked;
  ASSERT_TRUE(ConnectGreeted(marked, tcpPort));
  const std::string login = "user N0<b>X pass 1 vers soft&\"1\" filter m/25\r\n";
  ASSERT_TRUE(marked.Send(login));
  const std::string markedReply = Reply("N0<b>X", false, "m/25");
  ASSERT_TRUE(marked.ReadUntil(markedReply)) << marked.data();
  Client plain;
  ASSERT_TRUE(ConnectLoggedIn(plain, tcpPort, "N0CALL-5", true));
  // A radio frame: the sender's row, and a line for the client without a filter.
  UdpSender radio;
  const std::string datagram = "N0CALL-7>APRS:>status test\r\n";
  ASSERT_TRUE(radio.Send(udpPort, datagram));
  const std::string gated = Gated("N0CALL-7>APRS", ">status test");
  ASSERT_TRUE(plain.ReadUntil(gated));

  Client http;
  ASSERT_TRUE(http.Connect(httpPort));
  ASSERT_TRUE(http.Send("GET / HTTP/1.0\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(http.ReadUntilClosed()) << http.data();
  const std::string& page = http.data();

  // Status line and fields, then the head: "{#}" stands for the digits of lengths, rates and
  // times.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=iso-8859-1\r\nContent-Length: "
      "{#}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n"
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<HTML><HEAD><meta "
      "http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\r\n<meta "
      "name=\"robots\" content=\"noindex,nofollow\">\r\n<meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\">\r\n<TITLE>N0CALL-10 Status "
      "Report</TITLE>\r\n<style type=\"text/css\">\r\n";
  const std::string heading = "<H3>\r\nServer N0CALL-10 [tarvane 0.1] Maxusers 20";
  const std::string tableHead =
      "<div class=\"scroll\"><TABLE BORDER=\"0\" CELLPADDING=\"3\" CELLSPACING=\"1\" "
      "BGCOLOR=\"#000000\" ALIGN=\"CENTER\" SUMMARY=\"Connection Table\">\r\n<TR "
      "VALIGN=\"BASELINE\" BGCOLOR=\"#9999CC\"><TH COLSPAN=15 ALIGN=\"CENTER\">Server "
      "Connections</TH></TR>\r\n<TR "
      "BGCOLOR=\"#CCCCFF\">\r\n<TH>Dir</TH><TH>IPnum</TH><TH>Port</TH><TH>Call</TH><TH>V</TH> "
      "<TH>Software</TH> <TH NOWRAP>Range Filter</TH><TH>TxByte</TH> <TH>TxFr</TH><TH "
      "NOWRAP>bit/s</TH><TH>RxByte</TH> <TH>RxFr</TH><TH NOWRAP>bit/s</TH><TH>Up</TH>"
      "<TH NOWRAP>Unverified dropped</TH></TR>";
  // The page is matched as a shape: "{#}" stands for the digits of rates and times.
  auto cell = [](std::size_t n) { return "<TD ALIGN=\"RIGHT\">" + std::to_string(n) + "</TD>"; };
  const std::string anyCell = "<TD ALIGN=\"RIGHT\">{#}</TD>";
  const std::string up = "<TD>{#}:{#}:{#}</TD>";
  const std::string udpRow =
      "<TR BGCOLOR=\"#E0E0F0\" ALIGN=\"CENTER\">\r\n<TD>udp</TD><TD>127.0.0.1</TD>" +
      cell(radio.localPort()) + "<TD></TD><TD></TD><TD></TD><TD></TD>" + cell(0) + cell(0) +
      cell(0) + cell(datagram.size()) + cell(1) + anyCell + up + "<TD></TD></TR>";
  // One row per client, newest first: what was queued for it and what it sent.
  auto clientRow = [&](const Client& client, const std::string& call, const std::string& flags,
                       const std::string& software, const std::string& filter, std::size_t txBytes,
                       std::size_t txFrames, std::size_t rxBytes) {
    return "<TR ALIGN=\"CENTER\" BGCOLOR=\"#C0E0C0\"><TD>in</TD><TD "
           "ALIGN=\"CENTER\">127.0.0.1</TD><TD ALIGN=\"RIGHT\">" +
           std::to_string(client.localPort()) + "</TD><TD ALIGN=\"LEFT\">" + call + "</TD><TD>" +
           flags + "</TD><TD WIDTH=50>" + software + "</TD><TD WIDTH=50>" + filter + "</TD>" +
           cell(txBytes) + cell(txFrames) + anyCell + cell(rxBytes) + cell(1) + anyCell + up +
           cell(0) + "</TR>";
  };
  const std::string plainLogin =
      "user N0CALL-5 pass " + std::to_string(AprsPasscode("N0CALL-5")) + " vers e2e 1.0\r";
  const std::string plainRow =
      clientRow(plain, "N0CALL-5", "v", "e2e 1.0", "",
                std::string(kBanner).size() + Reply("N0CALL-5", true).size() + gated.size(), 3,
                plainLogin.size());
  const std::string markedRow =
      clientRow(marked, "N0&lt;b&gt;X", "", "soft&amp;&quot;1&quot;", "m/25",
                std::string(kBanner).size() + markedReply.size(), 2, login.size() - 1);
  // The head up to its style sheet, the heading (right after the start it may have no uptime
  // yet), and the connection table whole.
  EXPECT_TRUE(MatchesShape(page.substr(0, page.find("body{")), head)) << page;
  const std::size_t h3 = page.find("<H3>");
  ASSERT_NE(h3, std::string::npos) << page;
  const std::string headingText = page.substr(h3, page.find("</H3>") - h3);
  EXPECT_TRUE(MatchesShape(headingText, heading + " Uptime {#}:{#}:{#}") ||
              MatchesShape(headingText, heading))
      << headingText;
  // The connection table (the heard table, which comes before it, has a class).
  const std::size_t table = page.find("<div class=\"scroll\"><TABLE BORDER=");
  ASSERT_NE(table, std::string::npos) << page;
  const std::string tableText = page.substr(table, page.find("</TABLE>", table) + 8 - table);
  EXPECT_TRUE(MatchesShape(tableText, tableHead + udpRow + plainRow + markedRow + "</TABLE>"))
      << tableText;
  EXPECT_EQ(page.substr(page.size() - 14), "</BODY></HTML>");
}

TEST(StatusPage, OtherRequestsGetTheirRefusal) {
  int tcpPort = FreeTcpPort();
  int httpPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(tcpPort), "-w", std::to_string(httpPort)},
      {tcpPort, httpPort}));
  auto refusal = [](const std::string& status, const std::string& extra, bool body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=us-ascii\r\n" +
           "Content-Length: " + std::to_string(status.size() + 1) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n" + extra + "\r\n" +
           (body ? status + "\n" : "");
  };
  const struct {
    const char* request;
    std::string answer;
  } cases[] = {
      {"GET /x HTTP/1.0\r\n\r\n", refusal("404 Not Found", "", true)},
      {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", refusal("404 Not Found", "", true)},
      {"HEAD /../etc/passwd HTTP/1.1\r\n\r\n", refusal("404 Not Found", "", false)},
      {"GET /\r\n", refusal("400 Bad Request", "", true)},
      {"\r\n", refusal("400 Bad Request", "", true)},
      {"LONGMETHOD / HTTP/1.0\r\n",
       refusal("405 Method Not Allowed", "Allow: GET, HEAD\r\n", true)},
      {"POST /metrics HTTP/1.1\r\n",
       refusal("405 Method Not Allowed", "Allow: GET, HEAD\r\n", true)},
      {"GET / HTTP/2.0\r\n", refusal("505 HTTP Version Not Supported", "", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Client http;
    ASSERT_TRUE(http.Connect(httpPort));
    ASSERT_TRUE(http.Send(c.request));
    ASSERT_TRUE(http.ReadUntilClosed()) << http.data();
    EXPECT_EQ(http.data(), c.answer);
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile login lines

TEST(Login, HostileLoginLinesAreAnsweredOrDroppedAndTheServerGoesOn) {
  int tcpPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-v", "-s", kServerCall, "-t", std::to_string(tcpPort)}, {tcpPort}));
  struct Case {
    const char* name;
    std::string line;   // sent with its line end
    std::string reply;  // the whole answer, or the start of it; empty: no answer
    bool whole = true;
  } cases[] = {
      {"5000-byte login line", "user N0CALL-5 pass 1 vers " + std::string(5000, 'A'), ""},
      {"exponent in a filter number", "user N0CALL-5 pass 1 vers x filter r/1e30/10/10",
       Reply("N0CALL-5", false) + "# filter term not understood: r/1e30/10/10\r\n"},
      {"twenty-digit latitude", "user N0CALL-5 pass 1 vers x filter r/99999999999999999999/10/10",
       Reply("N0CALL-5", false) + "# filter term not understood: r/99999999999999999999/10/10\r\n"},
      {"NaN and 1e999", "user N0CALL-5 pass 1 vers x filter m/NaN m/5 m/1e999",
       Reply("N0CALL-5", false, "m/5") + "# filter term not understood: m/NaN\r\n"
                                         "# filter term not understood: m/1e999\r\n"},
      {"forty-digit range", "user N0CALL-5 pass 1 vers x filter m/" + std::string(40, '9'),
       Reply("N0CALL-5", false, "m/" + std::string(40, '9'))},
      {"NUL inside the filter", Bytes("user N0CALL-5 pass 1 vers x filter m/5 b/A\0B"),
       Reply("N0CALL-5", false, "m/5") + "# filter term not understood: b/A<00>B\r\n"},
      {"eighty refused terms",
       "user N0CALL-5 pass 1 filter" +
           [] {
             std::string terms;
             for (int k = 0; k < 80; ++k) terms += " x/" + std::to_string(k % 10);
             return terms;
           }(),
       "# logresp N0CALL-5 unverified, server N0CALL-10\r\n# filter term not understood: x/0\r\n",
       false},
      // A passcode of any length is read whole; vers and filter follow it.
      {"thirty-digit passcode", "user N0CALL-5 pass " + std::string(30, '9') + " vers x filter m/5",
       Reply("N0CALL-5", false, "m/5")},
      {"bytes above 127 in the call", "user \xff\xfeN0\x01 pass 1", Reply("\xff\xfeN0", false)},
      {"NUL behind the call", Bytes("user N0CALL-5\0 pass 1"), Reply("N0CALL-5", false)},
      {"control bytes only", Bytes("\x01\x02\x1b[2J\x7f"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client hostile;
    ASSERT_TRUE(ConnectGreeted(hostile, tcpPort));
    std::size_t at = std::string(kBanner).size();
    ASSERT_TRUE(hostile.Send(c.line + "\r\nuser N0CALL-9 pass -1\r\n"));
    if (!c.reply.empty()) {
      EXPECT_TRUE(ReadNext(hostile, at, c.reply));
    }
    if (!c.whole) ReadPast(hostile, at, "terms not understood: 72 more\r\n");
    // The link survives: its next login line is answered, with nothing else before it.
    EXPECT_TRUE(ReadNext(hostile, at, "# logresp N0CALL-9 unverified, server N0CALL-10"));
    // And a new client is still served.
    Client next;
    EXPECT_TRUE(ConnectLoggedIn(next, tcpPort, "N0CALL-6", true));
  }
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace e2e
