// End-to-end tests of the server as a service: both IP versions on both ports, a restart that
// binds at once, signals, connection churn and a crowd, the login time limit, bind failures and
// the faults of the log file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// The IPv4 loopback address with the port.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Connects to the port on the host and reads the banner.
::testing::AssertionResult Greeted(Client& client, int port, const char* host) {
  if (!client.Connect(port, host))
    return ::testing::AssertionFailure() << "cannot connect to " << host;
  if (!client.ReadUntil("\r\n")) return ::testing::AssertionFailure() << "no banner from " << host;
  if (client.data() != kBanner) return ::testing::AssertionFailure() << "got " << client.data();
  return ::testing::AssertionSuccess();
}

TEST(Service, EveryPortServesIpv4AndIpv6) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  std::vector<int> ports = FreeTcpPorts(2);
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", "N0CALL-10", "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-M",
       "127.0.0.1:" + std::to_string(udpPort), "-l", "1:tarvane.log"},
      {ports[0], ports[1]}));
  Client four, six;
  ASSERT_TRUE(Greeted(four, ports[0], "127.0.0.1"));
  ASSERT_TRUE(Greeted(six, ports[0], "::1"));
  ASSERT_TRUE(four.Send("user N0CALL-4 pass " + std::to_string(AprsPasscode("N0CALL-4")) + "\r\n"));
  ASSERT_TRUE(six.Send("user N0CALL-6 pass " + std::to_string(AprsPasscode("N0CALL-6")) + "\r\n"));
  ASSERT_TRUE(four.ReadUntil("# logresp N0CALL-4 verified"));
  ASSERT_TRUE(six.ReadUntil("# logresp N0CALL-6 verified"));

  // A radio frame reaches both, and a line of each reaches the other.
  ASSERT_TRUE(SendUdp(udpPort, "N0SRC-7>APRS:!4903.50N/07201.75W-radio\r\n"));
  EXPECT_TRUE(four.ReadUntil("N0SRC-7>APRS,qAR,N0CALL-10:!4903.50N/07201.75W-radio\r\n"))
      << four.data();
  EXPECT_TRUE(six.ReadUntil("N0SRC-7>APRS,qAR,N0CALL-10:!4903.50N/07201.75W-radio\r\n"))
      << six.data();
  ASSERT_TRUE(six.Send("N0CALL-6>APRS:!4903.50N/07201.75W-six\r\n"));
  EXPECT_TRUE(four.ReadUntil("!4903.50N/07201.75W-six\r\n")) << four.data();

  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    Client browser;
    ASSERT_TRUE(browser.Connect(ports[1], host));
    ASSERT_TRUE(browser.Send("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(browser.ReadUntilClosed());
    EXPECT_EQ(browser.data().rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << browser.data();
    EXPECT_NE(browser.data().find("N0CALL-6"), std::string::npos);
  }
  std::string log;
  EXPECT_TRUE(WaitForFileText(server.File("tarvane.log"), "T:connect to: ::1 ", kWait, &log))
      << log;
  EXPECT_NE(log.find("T:connect to: 127.0.0.1 "), std::string::npos) << log;
  EXPECT_NE(log.find("T:start tarvane 0.1 server N0CALL-10 aprs-is port " +
                     std::to_string(ports[0]) + " http port " + std::to_string(ports[1]) +
                     " monitor port " + std::to_string(udpPort) + " from 127.0.0.1 gateways 0\n"),
            std::string::npos)
      << log;
}

// SIGTERM (and SIGINT) with clients connected: each is told and closed with its closing entry,
// the log gets the shutdown entry, the status is 0, and a new process on the same port accepts
// at once although the old connections wait out TIME_WAIT.
TEST(Service, StopsCleanlyOnSignalsAndARestartBindsAtOnce) {
  int port = FreeTcpPort();
  const std::vector<std::string> args = {
      "-v", "-s", "N0CALL-10", "-t", std::to_string(port), "-l", "1:tarvane.log"};
  Server first;
  ASSERT_TRUE(StartServer(first, args, {port}));
  Client one, two;
  ASSERT_TRUE(ConnectLoggedIn(one, port, "N0CALL-1", true));
  ASSERT_TRUE(ConnectLoggedIn(two, port, "N0CALL-2", false));
  ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
  ExitInfo exit;
  ASSERT_TRUE(first.WaitForExit(exit));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  for (Client* client : {&one, &two}) {
    EXPECT_TRUE(client->ReadUntilClosed());
    EXPECT_NE(client->data().find("# server shutting down\r\n"), std::string::npos)
        << client->data();
  }
  const std::string log = ReadFile(first.File("tarvane.log"));
  EXPECT_NE(log.find("T:connection closed N0CALL-1 127.0.0.1 t="), std::string::npos) << log;
  EXPECT_NE(log.find("T:connection closed N0CALL-2 127.0.0.1 t="), std::string::npos) << log;
  const std::string last = " T:shutdown on SIGTERM\n";
  EXPECT_EQ(log.size() > last.size() ? log.substr(log.size() - last.size()) : log, last) << log;

  Server second;
  ASSERT_TRUE(second.Start({"-s", "N0CALL-10", "-t", std::to_string(port)})) << second.error();
  EXPECT_TRUE(second.WaitForListen(port, Millis{1000})) << second.Console();
  Client fresh;
  EXPECT_TRUE(ConnectGreeted(fresh, port, Millis{1000}));
  EXPECT_EQ(second.Console().find("cant bind"), std::string::npos) << second.Console();

  ASSERT_EQ(kill(second.pid(), SIGINT), 0);
  ASSERT_TRUE(second.WaitForExit(exit));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(fresh.ReadUntilClosed());
}

TEST(Service, SighupReadsTheBeaconFileAgain) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(WriteFile(server.File("beacon.txt"), "!4903.50N/07201.75W&first\n"));
  ASSERT_TRUE(StartServer(
      server,
      {"-s", "N0CALL-10", "-t", std::to_string(port), "-n", "0:beacon.txt", "-l", "1:tarvane.log"},
      {port}));
  ASSERT_TRUE(WriteFile(server.File("beacon.txt"), "!5000.00N/00800.00E&second\n"));
  ASSERT_EQ(kill(server.pid(), SIGHUP), 0);
  std::string log;
  EXPECT_TRUE(WaitForFileText(server.File("tarvane.log"),
                              "T:SIGHUP: beacon file read again: "
                              "N0CALL-10>APZT07,TCPIP*,qAI,N0CALL-10:!5000.00N/00800.00E&second\n",
                              kWait, &log))
      << log;
  EXPECT_TRUE(server.Running());
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, port, "N0CALL-9", false));
  EXPECT_TRUE(
      client.ReadUntil("N0CALL-10>APZT07,TCPIP*,qAI,N0CALL-10:!5000.00N/00800.00E&second\r\n"));
}

// Connect and close at once, without waiting for the banner, as fast as the client can: the
// accepts must keep up, or connections wait a second for a SYN sent again. A small count here;
// the 50 000-cycle figures come from bench/connect-churn.c.
TEST(Service, ConnectionChurnIsTakenWithoutStalls) {
  constexpr int kCycles = 5000;
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-s", "N0CALL-10", "-m", "1000", "-t", std::to_string(port)}, {port}));
  const sockaddr_in address = Loopback(port);
  int failed = 0;
  auto start = Clock::now();
  for (int i = 0; i < kCycles; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ++failed;
    close(fd);
  }
  auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
  EXPECT_EQ(failed, 0);
  // With one accept per pass and a backlog of 4 this took over a minute (stalls of 1 s each).
  EXPECT_LT(took.count(), 60000);
  RecordProperty("churn_ms", static_cast<int>(took.count()));
  Client after;
  EXPECT_TRUE(ConnectGreeted(after, port));
}

// A crowd connecting at once (as after a restart) is greeted within seconds, not left in SYN
// retries.
TEST(Service, AThousandClientsConnectingAtOnceAreAllGreetedSoon) {
  constexpr int kClients = 1000;
  ASSERT_GE(RaiseDescriptorLimit(), kClients + 64) << "descriptor limit too low for this test";
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-s", "N0CALL-10", "-m", "1100", "-t", std::to_string(port)}, {port}));
  const sockaddr_in address = Loopback(port);
  std::vector<pollfd> fds;
  auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    fds.push_back({fd, POLLIN, 0});
  }
  int greeted = 0;
  std::vector<bool> done(kClients, false);
  while (greeted < kClients && Clock::now() - start < Millis{5000}) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < kClients; ++i) {
      if (done[i] || (fds[i].revents & POLLIN) == 0) continue;
      char buffer[64];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      done[i] = true;
      fds[i].events = 0;
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == kBanner) ++greeted;
    }
  }
  for (const pollfd& p : fds) close(p.fd);
  EXPECT_EQ(greeted, kClients);
}

// A client that never sends a login line loses its slot after 60 s; one that has logged in may
// stay silent for an hour.
TEST(Service, AClientWithoutLoginIsClosedAfterAMinute) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", "N0CALL-10", "-t", std::to_string(port), "-l", "1:tarvane.log"},
                          {port}, true));
  Client silent, loggedIn, unverified;
  ASSERT_TRUE(ConnectGreeted(silent, port));
  ASSERT_TRUE(ConnectLoggedIn(loggedIn, port, "N0CALL-1", true));
  ASSERT_TRUE(ConnectLoggedIn(unverified, port, "N0CALL-2", false));

  ASSERT_TRUE(server.MoveClock(50));
  EXPECT_TRUE(UntilNudged(unverified,
                          [&](Millis wait) { return loggedIn.ReadUntil("# tarvane 0.1 ", wait); }));
  EXPECT_TRUE(silent.ReadFor(Millis{200})) << "closed before its minute";

  ASSERT_TRUE(server.MoveClock(61));
  EXPECT_TRUE(UntilNudged(unverified, [&](Millis wait) { return silent.ReadUntilClosed(wait); }));
  EXPECT_NE(silent.data().find("# login timeout\r\n"), std::string::npos) << silent.data();
  std::string log;
  EXPECT_TRUE(WaitForFileText(
      server.File("tarvane.log"),
      "T:no login within 60 s: 127.0.0.1 " + std::to_string(silent.localPort()), kWait, &log))
      << log;

  ASSERT_TRUE(server.MoveClock(3600));
  std::size_t at = loggedIn.data().size();
  EXPECT_TRUE(UntilNudged(unverified, [&](Millis wait) {
    return bool(ReadPast(loggedIn, at, "# tarvane 0.1 ", wait));
  }));
  EXPECT_FALSE(loggedIn.peerClosed());
  EXPECT_FALSE(unverified.peerClosed());
  EXPECT_EQ(CountOf(ReadFile(server.File("tarvane.log")), "T:no login within"), 1u);
}

// A port in use is reported once with its reason, without -v, on the console and in the log;
// it is retried, and its opening is reported too.
TEST(Service, APortInUseIsReportedOnceAndTakenWhenFree) {
  int port = FreeTcpPort();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  Server server;
  ASSERT_TRUE(server.Start({"-s", "N0CALL-10", "-t", std::to_string(port), "-l", "1:tarvane.log"}))
      << server.error();
  const std::string report = "cant bind to port " + std::to_string(port) + " IPv4: in use\n";
  EXPECT_TRUE(server.WaitForConsole(report)) << server.Console();
  std::this_thread::sleep_for(Millis{2500});  // a few retries
  EXPECT_EQ(server.ConsoleCount(report), 1u) << server.Console();
  EXPECT_EQ(CountOf(ReadFile(server.File("tarvane.log")), "T:" + report), 1u);

  close(holder);
  const std::string opened = "listening on port " + std::to_string(port) + " IPv4\n";
  EXPECT_TRUE(server.WaitForConsole(opened)) << server.Console();
  Client client;
  EXPECT_TRUE(ConnectGreeted(client, port));
  EXPECT_TRUE(WaitForFileText(server.File("tarvane.log"), "T:" + opened));
}

// Under systemd standard output is the journal. Without -v it tells what the operator must
// know: the start, the ports, the radio input and the uplink coming and going, and a passcode
// the gateway refuses; every line once, and not one line per frame.
TEST(Service, TheConsoleTellsTheStoryWithoutVerbose) {
  const int tcpPort = FreeTcpPort();
  const int udpPort = FreeUdpPort();
  const std::vector<int> peers = FreeTcpPorts(2);
  TcpListener gatewayListener, kissListener;
  ASSERT_TRUE(gatewayListener.Listen(peers[0]));
  ASSERT_TRUE(kissListener.Listen(peers[1]));
  const std::string wrongPasscode = std::to_string((AprsPasscode("N0CALL-10") + 1) % 32768);
  const std::string gateway = "127.0.0.1 " + std::to_string(peers[0]);
  const std::string kiss = "127.0.0.1:" + std::to_string(peers[1]);
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", "N0CALL-10", "-p", wrongPasscode, "-t", std::to_string(tcpPort),
                           "-M", "127.0.0.1:" + std::to_string(udpPort), "-K", kiss, "-g",
                           "127.0.0.1", std::to_string(peers[0]), "-l", "1:tarvane.log"},
                          {tcpPort}));
  Client modem;
  ASSERT_TRUE(kissListener.Accept(modem));
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort, "N0CALL-5", true));

  // A radio frame opens the uplink; the gateway refuses the login, sends a frame, and closes.
  ASSERT_TRUE(SendUdp(udpPort, "N0SRC-7>APRS:>from the radio\r\n"));
  ASSERT_TRUE(client.ReadUntil(Gated("N0SRC-7>APRS", ">from the radio")));
  Client uplink;
  ASSERT_TRUE(gatewayListener.Accept(uplink));
  ASSERT_TRUE(uplink.ReadUntil("\r\n"));
  const std::string answer = "# logresp N0CALL-10 unverified, server T2TEST";
  ASSERT_TRUE(uplink.Send(answer + "\r\nN0SRC-8>APRS,TCPIP*,qAC,T2TEST:>from the gateway\r\n"));
  ASSERT_TRUE(client.ReadUntil(">from the gateway\r\n"));
  uplink.Close();
  const std::string lost = "T:uplink to " + gateway + " failed: closed by the gateway";
  ASSERT_TRUE(server.WaitForConsole(lost + "\n")) << server.Console();
  modem.Close();
  const std::string radioLost = "T:radio input " + kiss + " lost: closed by the peer t=";
  ASSERT_TRUE(server.WaitForConsole(radioLost)) << server.Console();

  const std::string console = server.Console();
  const std::string port = std::to_string(tcpPort);
  // Without an IPv6 stack its listener says why it is missing instead.
  const std::string ipv6 =
      console.find("T:listening on port " + port + " IPv6\n") != std::string::npos
          ? "T:listening on port " + port + " IPv6"
          : "T:cant bind to port " + port + " IPv6: no such IP version on this system";
  const std::vector<std::string> want = {
      "uplink passcode -p is not the passcode of N0CALL-10: the gateways will take N0CALL-10 as "
      "unverified and drop what it sends",
      "T:start tarvane 0.1 server N0CALL-10 aprs-is port " + port + " monitor port " +
          std::to_string(udpPort) + " from 127.0.0.1 kiss 127.0.0.1 " + std::to_string(peers[1]) +
          " gateways 1",
      "T:listening on port " + port + " IPv4",
      ipv6,
      "T:radio input " + kiss + " connected",
      "T:uplink connected to " + gateway,
      "T:uplink login unverified by " + gateway +
          ": the gateway drops what it is sent; check -p, the passcode of N0CALL-10; it "
          "answered: " +
          answer,
      lost,
  };
  std::vector<std::string> lines = Lines(console);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(radioLost, 0), 0u) << console;
  lines.pop_back();
  // The two inputs' lines come in the order of their events, which the test does not fix.
  std::vector<std::string> sorted = lines, wanted = want;
  std::sort(sorted.begin(), sorted.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(sorted, wanted) << console;
  EXPECT_EQ(lines.front(), want.front()) << console;
  EXPECT_EQ(lines[1], want[1]) << console;
  EXPECT_EQ(console.find("N0SRC"), std::string::npos) << console;
}

// A log file in a missing folder: one console line, not one per entry; the file works once the
// folder is there, with an entry for what was lost.
TEST(Service, AnUnwritableLogFileIsReportedOnce) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", "N0CALL-10", "-t", std::to_string(port), "-l", "1:logs/tarvane.log"}, {port}));
  for (int i = 0; i < 3; ++i) {
    Client client;
    ASSERT_TRUE(ConnectGreeted(client, port));
  }
  const std::string report = "cannot write log file logs/tarvane.log: No such file or directory\n";
  EXPECT_TRUE(server.WaitForConsole(report));
  ASSERT_EQ(mkdir(server.File("logs").c_str(), 0755), 0);
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, port));
  EXPECT_TRUE(server.WaitForConsole("log file logs/tarvane.log written again\n"))
      << server.Console();
  EXPECT_EQ(server.ConsoleCount(report), 1u) << server.Console();
  std::string log;
  EXPECT_TRUE(
      WaitForFileText(server.File("logs/tarvane.log"), "T:connect to: 127.0.0.1", kWait, &log));
  // Lost: the start-up entry, one for each of the two listeners, and the three connects.
  EXPECT_NE(log.find("T:log file written again, entries lost: 6\n"), std::string::npos) << log;
}

// A FIFO without a reader must not stop the loop: the server serves, and the log flows once a
// reader is there.
TEST(Service, ALogFifoWithoutAReaderDoesNotBlock) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_EQ(mkfifo(server.File("log.fifo").c_str(), 0644), 0);
  ASSERT_TRUE(StartServer(
      server, {"-s", "N0CALL-10", "-t", std::to_string(port), "-l", "1:log.fifo"}, {port}));
  Client first;
  ASSERT_TRUE(ConnectGreeted(first, port));
  EXPECT_TRUE(server.WaitForConsole("cannot write log file log.fifo: a fifo without a reader\n"))
      << server.Console();

  int reader = open(server.File("log.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Client second;
  ASSERT_TRUE(ConnectGreeted(second, port));
  std::string got;
  auto deadline = Clock::now() + kWait;
  while (got.find("T:connect to: 127.0.0.1 " + std::to_string(second.localPort())) ==
             std::string::npos &&
         Clock::now() < deadline) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = read(reader, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  close(reader);
  EXPECT_NE(got.find("T:log file written again, entries lost: "), std::string::npos) << got;
  EXPECT_NE(got.find("T:connect to: 127.0.0.1 " + std::to_string(second.localPort()) + "\n"),
            std::string::npos)
      << got;
}

// Terminal escapes in a radio frame reach the log file escaped, and every entry is one line.
TEST(Service, AFrameWithTerminalEscapesIsLoggedHarmlessly) {
  int udpPort = FreeUdpPort();
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", "N0CALL-10", "-t", std::to_string(port), "-M",
                           "127.0.0.1:" + std::to_string(udpPort), "-l", "2:tarvane.log"},
                          {port}));
  ASSERT_TRUE(SendUdp(udpPort, "N0SRC-7>APRS:>\x1b[2J\x1b]0;owned\x07 status\r\n"));
  std::string log;
  EXPECT_TRUE(
      WaitForFileText(server.File("tarvane.log"), "<1B>[2J<1B>]0;owned<07> status\n", kWait, &log))
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("\n\n"), std::string::npos);
}

// A port below 1024 without the right to bind it (as after -w 80 by a normal user) is reported
// with its reason. Run as an unprivileged user; as root the test drops to nobody with setpriv.
TEST(Service, APrivilegedPortIsReportedAsPermissionDenied) {
  int start = 1024;
  std::string setting = ReadFile("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  if (!setting.empty()) start = std::stoi(setting);
  if (start <= 600) GTEST_SKIP() << "every port from 600 up may be bound without privileges here";
  int port = FreeTcpPortIn(600, start - 1);
  ASSERT_GT(port, 0);
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    if (FindProgram("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    argv = {"setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
  }
  argv.insert(argv.end(), {BinaryPath(), "-s", "N0CALL-10", "-w", std::to_string(port)});
  Program server;
  ASSERT_TRUE(server.Start(argv)) << server.error();
  const std::string report = "cant bind to port " + std::to_string(port) +
                             " IPv4: permission denied (below 1024 a port needs privileges)\n";
  EXPECT_TRUE(server.WaitForOutput(report)) << server.Output();
  EXPECT_TRUE(server.Running());
  server.Stop();
}

}  // namespace
}  // namespace e2e
