// End-to-end tests of the uplink's health: a gateway that falls silent (or also stops reading) is
// replaced, one that answers "unverified" is reported, lines around a missing uplink are held
// and delivered in order, every address of a name is tried, a slow name lookup holds up no
// client, and a step of the wall clock changes no interval.
//
// The gateways are listening sockets of the test. Time is moved with the clock-moving library;
// a keepalive line on a quiet client shows that the server has run a pass at the new time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/name_files.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";
constexpr char kLogin[] = "user N0CALL-10 vers tarvane 0.1\r\n";
constexpr char kComment[] = "# gateway comment\r\n";

std::string Attempt(const std::string& host, int port, const std::string& address = "") {
  return "T:connect to: " + host + " " + std::to_string(port) +
         (address.empty() ? "" : " (" + address + ")") + "\n";
}

// A server with a client port, a radio port, -k and the given gateways, its clock moved by the
// test, and a quiet (unverified) client that wakes it and shows its passes.
class UplinkHealth : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& gateways, std::vector<std::string> extra = {"-v"}) {
    tcpPort_ = FreeTcpPort();
    udpPort_ = FreeUdpPort();
    std::vector<std::string> args{"-s", kServerCall,
                                  "-t", std::to_string(tcpPort_),
                                  "-M", "127.0.0.1:" + std::to_string(udpPort_),
                                  "-k"};
    for (const std::string& gateway : gateways) {
      std::size_t blank = gateway.find(' ');
      args.insert(args.end(), {"-g", gateway.substr(0, blank), gateway.substr(blank + 1)});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(StartServer(server_, args, {tcpPort_}, /*fakeClock=*/true));
    ASSERT_TRUE(ConnectLoggedIn(quiet_, tcpPort_, "N0CALL-5", false));
    at_ = quiet_.data().size();
  }
  // Starts the server with two gateways of the test on free ports, taken in this order;
  // firstGateway_ is the first one as the log names it.
  void StartWithTwoGateways(TcpListener& first, TcpListener& second) {
    const std::vector<int> ports = FreeTcpPorts(2);
    ASSERT_TRUE(first.Listen(ports[0]));
    ASSERT_TRUE(second.Listen(ports[1]));
    firstGateway_ = "127.0.0.1 " + std::to_string(ports[0]);
    ASSERT_NO_FATAL_FAILURE(Start({firstGateway_, "127.0.0.1 " + std::to_string(ports[1])}));
  }
  // Moves the clock to the offset in steps of 50 s, the gateway sending a comment line before
  // each, as live gateways do. A step is never more than half the silence limit, so the comment
  // of the step before has always been read.
  void MoveTalking(Client& gateway, long from, long to) {
    for (long offset = from + 50; offset <= to; offset += 50) {
      ASSERT_TRUE(gateway.Send(kComment));
      ASSERT_TRUE(MoveClockAndSync(server_, offset, quiet_, at_));
    }
  }
  bool Console(const std::string& text, std::size_t count = 1) {
    return WaitForConsoleNudging(server_, quiet_, text, count);
  }

  Server server_;
  int tcpPort_ = 0;
  int udpPort_ = 0;
  Client quiet_;
  std::size_t at_ = 0;
  std::string firstGateway_;
};

// ---------------------------------------------------------------------------------------------
// Silence

TEST_F(UplinkHealth, ASilentGatewayIsLeftAfter120SecondsAndOneThatTalksIsKept) {
  TcpListener first, second;
  ASSERT_NO_FATAL_FAILURE(StartWithTwoGateways(first, second));
  Client silent;
  ASSERT_TRUE(first.Accept(silent));
  std::size_t silentAt = 0;
  ASSERT_TRUE(ReadNext(silent, silentAt, kLogin));

  // 117 s of silence: kept. (The clock counts whole seconds and real time runs on besides the
  // moves, so the margin to the limit is a few seconds.)
  ASSERT_TRUE(MoveClockAndSync(server_, 117, quiet_, at_));
  EXPECT_FALSE(second.Pending(Millis{100}));
  EXPECT_EQ(server_.ConsoleCount("silent"), 0u);
  // 120 s: closed with its entry, and the next gateway is tried at once.
  ASSERT_TRUE(server_.MoveClock(121));
  ASSERT_TRUE(Console("T:uplink silent 120 s, closing " + firstGateway_)) << server_.Console();
  EXPECT_TRUE(silent.ReadUntilClosed());
  Client talking;
  ASSERT_TRUE(second.Accept(talking)) << server_.Console();
  std::size_t talkingAt = 0;
  ASSERT_TRUE(ReadNext(talking, talkingAt, kLogin));

  // A gateway that sends its comment lines keeps the uplink for an hour of moved clock.
  ASSERT_NO_FATAL_FAILURE(MoveTalking(talking, 121, 121 + 3600));
  EXPECT_FALSE(talking.peerClosed());
  EXPECT_FALSE(first.Pending(Millis{0}));
  EXPECT_EQ(server_.ConsoleCount("T:connect to: "), 3u) << server_.Console();  // 2 + the client
  const std::string radio = "N0CALL-7>APRS:>after an hour\r\n";
  ASSERT_TRUE(SendUdp(udpPort_, radio));
  EXPECT_TRUE(ReadPast(talking, talkingAt, Gated("N0CALL-7>APRS", ">after an hour")));
}

// A listening socket whose queue of connections waiting for accept is full: the kernel drops
// every further connect request unanswered, so a connect to it never completes.
class FullListener {
 public:
  // Binds a port of the kernel's choice, so no other test can take it in between.
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          listen(fd_, 0) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = ntohs(address.sin_port);
    if (!ok_) why_ = std::string("listen: ") + std::strerror(errno);
    for (Client& filler : fillers_) {
      if (ok_ && !filler.Connect(port_, "127.0.0.1", Millis{2000})) {
        ok_ = false;
        why_ = "the filling connection did not complete";
      }
    }
    // The queue is full only once the kernel has put the filling connection in it (the
    // listener turns readable); a connect before that could still be taken.
    pollfd waiting{fd_, POLLIN, 0};
    if (ok_ && poll(&waiting, 1, 2000) != 1) {
      ok_ = false;
      why_ = "the filling connection never reached the accept queue";
    }
  }
  ~FullListener() { close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  const std::string& why() const { return why_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::string why_;
  Client fillers_[1];  // one waiting connection fills a queue of length 0
};

TEST_F(UplinkHealth, AConnectThatNeverCompletesIsGivenUpAfter30Seconds) {
  FullListener full;
  ASSERT_TRUE(full.ok()) << full.why();
  const int stuckPort = full.port();
  const int nextPort = FreeTcpPort();
  TcpListener second;
  ASSERT_TRUE(second.Listen(nextPort));
  ASSERT_NO_FATAL_FAILURE(
      Start({"127.0.0.1 " + std::to_string(stuckPort), "127.0.0.1 " + std::to_string(nextPort)}));
  ASSERT_TRUE(Console(Attempt("127.0.0.1", stuckPort)));
  ASSERT_TRUE(MoveClockAndSync(server_, 27, quiet_, at_));  // a few seconds short of the limit
  EXPECT_FALSE(second.Pending(Millis{100}));
  ASSERT_TRUE(server_.MoveClock(31));
  ASSERT_TRUE(Console("T:uplink to 127.0.0.1 " + std::to_string(stuckPort) +
                      " failed: timed out after 30 s\n"))
      << server_.Console();
  Client gateway;
  ASSERT_TRUE(second.Accept(gateway)) << server_.Console();
  EXPECT_TRUE(gateway.ReadUntil(kLogin));
}

// A gateway that stops reading as well: what the server sends piles up in the socket buffers,
// nothing comes back, and after 120 s the uplink is replaced and the clients never waited.
TEST_F(UplinkHealth, AGatewayThatAlsoStopsReadingIsReplaced) {
  TcpListener first, second;
  ASSERT_NO_FATAL_FAILURE(StartWithTwoGateways(first, second));
  Client stuck;
  ASSERT_TRUE(first.Accept(stuck));  // never read from again
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0CALL-6", true));
  std::size_t clientAt = client.data().size();
  const std::string padding(150, 'x');
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>" + std::to_string(i) + padding));
    if (i % 100 == 99) {
      // Bounded work per pass: the client gets the frames as they come.
      ASSERT_TRUE(ReadPast(client, clientAt, ">" + std::to_string(i) + padding + "\r\n"));
    }
  }
  ASSERT_TRUE(server_.MoveClock(121));
  ASSERT_TRUE(Console("T:uplink silent 120 s, closing " + firstGateway_)) << server_.Console();
  Client next;
  ASSERT_TRUE(second.Accept(next)) << server_.Console();
  std::size_t nextAt = 0;
  ASSERT_TRUE(ReadNext(next, nextAt, kLogin));
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>to the new gateway"));
  EXPECT_TRUE(ReadPast(next, nextAt, Gated("N0CALL-7>APRS", ">to the new gateway")));
}

// ---------------------------------------------------------------------------------------------
// The login answer

TEST_F(UplinkHealth, AnUnverifiedAnswerIsShownWithoutVerboseAndTheUplinkIsNotMarkedVerified) {
  struct Case {
    std::string answer;   // "" = none
    std::string console;  // the console line on the login: this, the gateway, then tail
    std::string tail;
    std::string cell;  // the V cell of the uplink row
    std::vector<std::string> extra;
  };
  const std::string advice =
      ": the gateway drops what it is sent; check -p, the passcode of N0CALL-10";
  const std::string unverified = "# logresp N0CALL-10 unverified, server T2TEST";
  const Case cases[] = {
      {unverified + "\r\n", "T:uplink login unverified by ",
       advice + "; it answered: " + unverified + "\n", "", {}},
      {"", "T:uplink login not answered in 30 s by ", advice + "\n", "", {}},
      {"# logresp N0CALL-10 verified, server T2TEST\r\n", "T:uplink login verified by ", "\n", "v",
       {}},
      // A log on standard output shows the warning, and only once.
      {unverified + "\r\n", "T:uplink login unverified by ",
       advice + "; it answered: " + unverified + "\n", "", {"-l", "1:-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.answer.empty() ? "no answer" : c.answer) + (c.extra.empty() ? "" : " -l 1:-"));
    Server server;
    int tcpPort = FreeTcpPort();
    int httpPort = FreeTcpPort();
    int gatewayPort = FreeTcpPort();
    TcpListener listener;
    ASSERT_TRUE(listener.Listen(gatewayPort));
    const std::string passcode = std::to_string(AprsPasscode(kServerCall));
    std::vector<std::string> args{"-s", kServerCall, "-p", passcode, "-t", std::to_string(tcpPort),
                                  "-w", std::to_string(httpPort), "-g", "127.0.0.1",
                                  std::to_string(gatewayPort), "-k"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(StartServer(server, args, {tcpPort, httpPort}, /*fakeClock=*/true));
    Client gateway;
    ASSERT_TRUE(listener.Accept(gateway));
    ASSERT_TRUE(gateway.ReadUntil("\r\n"));
    ASSERT_TRUE(gateway.Send("# T2TEST banner\r\n" + c.answer));
    Client quiet;
    ASSERT_TRUE(ConnectLoggedIn(quiet, tcpPort, "N0CALL-5", false));
    std::size_t at = quiet.data().size();
    ASSERT_TRUE(gateway.Send(kComment));
    ASSERT_TRUE(MoveClockAndSync(server, 25, quiet, at));
    ASSERT_TRUE(gateway.Send(kComment));
    ASSERT_TRUE(MoveClockAndSync(server, 50, quiet, at));
    const std::string where = "127.0.0.1 " + std::to_string(gatewayPort);
    EXPECT_TRUE(server.WaitForConsole(c.console + where + c.tail)) << server.Console();
    EXPECT_EQ(server.ConsoleCount("T:uplink login"), 1u) << server.Console();
    Client http;
    ASSERT_TRUE(http.Connect(httpPort));
    ASSERT_TRUE(http.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(http.ReadUntilClosed());
    const std::string row = "<TD ALIGN=\"RIGHT\">" + std::to_string(gatewayPort) +
                            "</TD><TD ALIGN=\"LEFT\"></TD><TD>" + c.cell + "</TD>";
    EXPECT_NE(http.data().find(row), std::string::npos) << http.data();
  }
}

// ---------------------------------------------------------------------------------------------
// The backlog

// Frames that arrive while the uplink is down, and while it connects, follow the next login line
// in their order; a frame older than 25 s by then is dropped, as the network's duplicate window
// would no longer catch it.
TEST_F(UplinkHealth, FramesAroundADropFollowTheNextLoginInOrder) {
  int gatewayPort = FreeTcpPort();
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(gatewayPort));
  ASSERT_NO_FATAL_FAILURE(Start({"127.0.0.1 " + std::to_string(gatewayPort)}));
  Client gateway;
  ASSERT_TRUE(listener.Accept(gateway));
  std::size_t gatewayAt = 0;
  ASSERT_TRUE(ReadNext(gateway, gatewayAt, kLogin));
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>before"));
  ASSERT_TRUE(ReadNext(gateway, gatewayAt, Gated("N0CALL-7>APRS", ">before")));

  gateway.Close();
  ASSERT_TRUE(Console("T:uplink to 127.0.0.1 " + std::to_string(gatewayPort) +
                      " failed: closed by the gateway"))
      << server_.Console();
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>too old"));
  ASSERT_TRUE(MoveClockAndSync(server_, 26, quiet_, at_));  // the next attempt is not due yet
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>gap " + std::to_string(i)));
  // The attempt comes 40 s after the first frame and 14 s after the gap.
  ASSERT_TRUE(MoveClockAndSync(server_, 40, quiet_, at_));
  ASSERT_TRUE(listener.Accept(gateway)) << server_.Console();
  gatewayAt = 0;
  std::string want = kLogin;
  for (int i = 1; i <= 5; ++i) want += Gated("N0CALL-7>APRS", ">gap " + std::to_string(i));
  EXPECT_TRUE(ReadNext(gateway, gatewayAt, want));
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>after"));
  EXPECT_TRUE(ReadNext(gateway, gatewayAt, Gated("N0CALL-7>APRS", ">after")));
  EXPECT_EQ(gateway.data().find("too old"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Names: every address, and no stall while a name is looked up

class UplinkNames : public UplinkHealth {
 protected:
  void SetUp() override {
    std::string why;
    if (!PrivateNameFilesPermitted(why)) GTEST_SKIP() << why;
  }
};

TEST_F(UplinkNames, EachAttemptTakesTheNextAddressOfTheName) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "needs the IPv6 loopback address ::1";
  int gatewayPort = FreeTcpPort();
  TcpListener listener;  // 127.0.0.1 only: ::1 refuses
  ASSERT_TRUE(listener.Listen(gatewayPort));
  TempDir names;
  // The resolver puts ::1 before 127.0.0.1. The only name server is one that is not there.
  ASSERT_TRUE(WriteNameFiles(names.path(), "::1 gw.test\n127.0.0.1 gw.test\n", "127.0.0.1"));
  server_.UsePrivateNameFiles(names.path());
  ASSERT_NO_FATAL_FAILURE(Start({"gw.test " + std::to_string(gatewayPort)}));
  const std::string where = "gw.test " + std::to_string(gatewayPort);
  ASSERT_TRUE(Console(Attempt("gw.test", gatewayPort, "::1"))) << server_.Console();
  ASSERT_TRUE(Console("T:uplink to " + where + " (::1) failed: refused\n")) << server_.Console();
  EXPECT_FALSE(listener.Pending(Millis{100}));
  ASSERT_TRUE(server_.MoveClock(31));
  ASSERT_TRUE(Console(Attempt("gw.test", gatewayPort, "127.0.0.1"))) << server_.Console();
  Client gateway;
  ASSERT_TRUE(listener.Accept(gateway));
  EXPECT_TRUE(gateway.ReadUntil(kLogin));
}

// The gateway's name takes seconds to resolve. Meanwhile a new client is greeted, client lines
// and radio frames reach the others within 100 ms, and the radio frame is delivered once the
// uplink is there.
TEST_F(UplinkNames, ASlowLookupHoldsUpNoClient) {
  constexpr Millis kLookup{3000};
  constexpr Millis kPrompt{100};
  int gatewayPort = FreeTcpPort();
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(gatewayPort));
  DnsStub dns;
  if (!dns.Start({{"slow.test", "127.0.0.1"}}, kLookup)) {
    GTEST_SKIP() << "cannot serve DNS on port 53 of a loopback address (needs root)";
  }
  TempDir names;
  ASSERT_TRUE(WriteNameFiles(names.path(), "", dns.address()));
  server_.UsePrivateNameFiles(names.path());
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Start({"slow.test " + std::to_string(gatewayPort)}));
  Client sender, receiver;
  ASSERT_TRUE(ConnectLoggedIn(sender, tcpPort_, "N0CALL-5", true));
  ASSERT_TRUE(ConnectLoggedIn(receiver, tcpPort_, "N0CALL-6", true));
  std::size_t receiverAt = receiver.data().size();

  // Everything routed meanwhile is held for the uplink, in order.
  std::string held = kLogin;
  int lines = 0;
  while (Clock::now() - started < kLookup - Millis{500}) {
    const std::string line = "N0CALL-5>APRS,TCPIP*:>line " + std::to_string(++lines) + "\r\n";
    ASSERT_TRUE(sender.Send(line));
    ASSERT_TRUE(ReadPast(receiver, receiverAt, line, kPrompt)) << "line " << lines;
    held += line;
    Client late;
    ASSERT_TRUE(ConnectGreeted(late, tcpPort_, kPrompt)) << "greeting " << lines;
    std::this_thread::sleep_for(Millis{200});
  }
  EXPECT_GE(lines, 5);
  ASSERT_TRUE(SendUdp(udpPort_, "N0CALL-7>APRS:>while looking up"));
  const std::string gated = Gated("N0CALL-7>APRS", ">while looking up");
  EXPECT_TRUE(ReadPast(receiver, receiverAt, gated, kPrompt));
  held += gated;
  EXPECT_FALSE(listener.Pending(Millis{0}));

  Client gateway;
  ASSERT_TRUE(listener.Accept(gateway, kLookup + Millis{2000})) << server_.Console();
  std::size_t gatewayAt = 0;
  EXPECT_TRUE(ReadNext(gateway, gatewayAt, held));
  EXPECT_GE(dns.queries(), 1);
  EXPECT_TRUE(server_.WaitForConsole(Attempt("slow.test", gatewayPort, "127.0.0.1")));
}

// ---------------------------------------------------------------------------------------------
// Clock steps

// The wall clock is stepped back an hour and forward a year while the interval clock runs on:
// the duplicate window (here 2 s) is measured on the interval clock, so a repeat inside it is
// still refused after the step forward, and one after it still passes after the step back.
TEST_F(UplinkHealth, WallClockStepsChangeNoInterval) {
  int gatewayPort = FreeTcpPort();
  TcpListener listener;
  ASSERT_TRUE(listener.Listen(gatewayPort));
  server_.MoveWallClockOnly();
  ASSERT_NO_FATAL_FAILURE(Start({"127.0.0.1 " + std::to_string(gatewayPort)}, {"-v", "-d", "2"}));
  Client gateway;
  ASSERT_TRUE(listener.Accept(gateway));
  std::size_t gatewayAt = 0;
  ASSERT_TRUE(ReadNext(gateway, gatewayAt, kLogin));
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0CALL-6", true));
  std::size_t clientAt = client.data().size();

  struct Step {
    long offset;
    const char* name;
  };
  for (Step step : {Step{-3600, "back an hour"}, Step{365L * 86400, "forward a year"}}) {
    SCOPED_TRACE(step.name);
    const std::string frame = std::string("N0CALL-7>APRS:>") + step.name;
    const std::string gated = Gated("N0CALL-7>APRS", std::string(">") + step.name);
    ASSERT_TRUE(SendUdp(udpPort_, frame));
    ASSERT_TRUE(ReadPast(client, clientAt, gated));
    ASSERT_TRUE(server_.MoveClock(step.offset));
    // At once: a repeat inside the window is refused; the marker after it passes.
    ASSERT_TRUE(SendUdp(udpPort_, frame));
    ASSERT_TRUE(SendUdp(udpPort_, frame + " marker"));
    ASSERT_TRUE(ReadNext(client, clientAt,
                         Gated("N0CALL-7>APRS", std::string(">") + step.name + " marker")));
    // Three seconds later the window is over.
    std::this_thread::sleep_for(Millis{3000});
    ASSERT_TRUE(SendUdp(udpPort_, frame));
    EXPECT_TRUE(ReadNext(client, clientAt, gated));
  }
  EXPECT_FALSE(gateway.peerClosed());
}

}  // namespace
}  // namespace e2e
