// End-to-end tests with real programs on the other side of the server: the direwolf soundmodem
// and the aprx iGate log in as clients and gate radio traffic into it, a Node.js client built on
// the js-aprs-is library from the npm registry talks to it, and a headless Chromium renders its
// status page.
//
// The programs are Debian packages (and one npm package) that scripts/install-deps and the test
// itself install. A missing program fails its test with the name of the package to install: a
// skipped test would hide a broken install. Every program runs in a temporary directory with a
// configuration written here, talks only to loopback ports picked free, is bounded in time and
// is ended by its process group.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";

::testing::AssertionResult NeedFakeTime() {
  if (FakeTimeAvailable()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "this test moves the clocks and needs " << kFakeTimeLibrary
         << " (Debian package faketime; scripts/install-deps installs it)";
}

// The tail of a TNC2 line, with the q-construct a gateway adds: header, ",", q, ":", body.
std::string WithQ(std::string_view line, std::string_view q) {
  std::size_t colon = line.find(':');
  return std::string(line.substr(0, colon)) + "," + std::string(q) +
         std::string(line.substr(colon));
}

// A verified observer client that sees what the server routes and can feed it lines.
::testing::AssertionResult ConnectObserver(Client& observer, int port, std::size_t& at) {
  ::testing::AssertionResult loggedIn = ConnectLoggedIn(observer, port, "N1OBS", true);
  at = observer.data().size();
  return loggedIn;
}

// ---------------------------------------------------------------------------------------------
// direwolf

// direwolf without a sound card: its receiver reads 16-bit mono samples at 44100 Hz from
// standard input, it sends nothing (audio out "null"), and its own network ports are off.
TEST(RealClients, DirewolfGatesFramesDecodedFromAudioAndReceivesServerLines) {
  std::string direwolf, genPackets;
  ASSERT_TRUE(NeedProgram("direwolf", "direwolf", direwolf));
  ASSERT_TRUE(NeedProgram("gen_packets", "direwolf", genPackets));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // direwolf takes server ports up to 49151 only; this range is also below the kernel's
  // ephemeral ports, so no client's own port can have it.
  int port = FreeTcpPortIn(20000, 32767);
  ASSERT_GT(port, 0);
  Server server;
  ASSERT_TRUE(StartServer(server, {"-v", "-s", kServerCall, "-t", std::to_string(port)}, {port}));
  Client observer;
  std::size_t at = 0;
  ASSERT_TRUE(ConnectObserver(observer, port, at));

  // The frame on the air, turned into audio by the modem's own generator.
  const std::string kHeard = "N1ABC-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test from direwolf";
  std::string samples;
  ASSERT_TRUE(FramesAsAudio(genPackets, dir, kHeard, samples));

  const std::string call = "N1IGT-1";
  ASSERT_TRUE(WriteFile(dir.File("direwolf.conf"),
                        "ADEVICE stdin null\n"
                        "CHANNEL 0\n"
                        "MYCALL " +
                            call +
                            "\n"
                            "AGWPORT 0\n"
                            "KISSPORT 0\n"
                            "IGSERVER 127.0.0.1 " +
                            std::to_string(port) +
                            "\n"
                            "IGLOGIN " +
                            call + " " + std::to_string(AprsPasscode(call)) + "\n"));
  Program modem;
  Program::Options options;
  options.workDir = dir.path();
  options.inputPipe = true;
  // -di shows the lines exchanged with the server, -t 0 turns off colours, "-" reads stdin.
  ASSERT_TRUE(modem.Start(
      {direwolf, "-c", dir.File("direwolf.conf"), "-r", "44100", "-t", "0", "-di", "-"}, options))
      << modem.error();

  // It connects some seconds after its start; both sides show the verified login.
  const std::string reply = std::string("# logresp ") + call + " verified, server " + kServerCall;
  ASSERT_TRUE(server.WaitForConsole(reply, Millis{40000})) << "server console:\n"
                                                           << server.Console() << "\ndirewolf:\n"
                                                           << modem.Output();
  ASSERT_TRUE(modem.WaitForOutput("[ig] " + reply, Millis{10000})) << modem.Output();

  // direwolf passes frames on only some seconds after the login, so the audio is played again
  // until the frame arrives; the server's duplicate filter lets only the first copy through.
  // As a receive-only iGate (no IGTXVIA) direwolf marks what it gates with qAO and its call.
  const std::string gated = WithQ(kHeard, "qAO," + call) + "\r\n";
  bool arrived = false;
  for (auto deadline = Clock::now() + Millis{40000}; !arrived && Clock::now() < deadline;) {
    ASSERT_TRUE(modem.WriteInput(samples)) << modem.Output();
    arrived = observer.ReadUntilFrom(gated, at, Millis{1500});
  }
  ASSERT_TRUE(arrived) << "observer got:\n"
                       << observer.data() << "\ndirewolf:\n"
                       << modem.Output() << "\nserver console:\n"
                       << server.Console();
  ASSERT_TRUE(modem.WaitForOutput("[rx>ig] " + WithQ(kHeard, "qAO," + call))) << modem.Output();
  observer.ReadFor(Millis{1500});
  std::string received = observer.data().substr(at);
  EXPECT_EQ(received.find(gated), received.rfind(gated)) << "the frame came twice:\n" << received;

  // The other way: a line from another client reaches direwolf as the server sent it, shown as
  // a line from the server for its transmitter ("[ig>tx]"; without IGTXVIA it sends nothing).
  const std::string kNetLine = "N1OBS>APRS,TCPIP*:>status from the network";
  ASSERT_TRUE(observer.Send(kNetLine + "\r\n"));
  EXPECT_TRUE(modem.WaitForOutput("[ig>tx] " + kNetLine + "\n")) << modem.Output();

  // The end of its input ends direwolf.
  modem.CloseInput();
  ExitInfo exit;
  EXPECT_TRUE(modem.WaitForExit(exit, Millis{10000})) << modem.Output();
}

// direwolf as the operator's modem on its KISS TCP port, with the server as its KISS client: what
// it decodes from the audio comes to the server's clients as radio frames, with the server's
// q construct.
TEST(RealClients, DirewolfKissPortFeedsTheServer) {
  std::string direwolf, genPackets;
  ASSERT_TRUE(NeedProgram("direwolf", "direwolf", direwolf));
  ASSERT_TRUE(NeedProgram("gen_packets", "direwolf", genPackets));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<std::string> kHeard = {
      "N1ABC-7>APRS,WIDE1-1:!4903.50N/07201.75W-one from the air",
      "N1DEF-9>APDW16,WIDE2-2:>two: a status",
      "N1GHI>APRS:=4903.50N/07201.75W-three",
  };
  std::string text;
  for (const std::string& line : kHeard) text += line + "\n";
  std::string samples;
  ASSERT_TRUE(FramesAsAudio(genPackets, dir, text, samples));

  const int kissPort = FreeTcpPortIn(20000, 32767);
  ASSERT_GT(kissPort, 0);
  ASSERT_TRUE(WriteFile(dir.File("direwolf.conf"),
                        "ADEVICE stdin null\n"
                        "CHANNEL 0\n"
                        "MYCALL N1IGT-1\n"
                        "AGWPORT 0\n"
                        "KISSPORT " +
                            std::to_string(kissPort) + "\n"));
  Program modem;
  Program::Options options;
  options.workDir = dir.path();
  options.inputPipe = true;
  ASSERT_TRUE(modem.Start(
      {direwolf, "-c", dir.File("direwolf.conf"), "-r", "44100", "-t", "0", "-"}, options))
      << modem.error();
  ASSERT_TRUE(modem.WaitForOutput("Ready to accept KISS TCP client", Millis{20000}))
      << modem.Output();

  const int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-v", "-s", kServerCall, "-t", std::to_string(port), "-K",
                           "127.0.0.1:" + std::to_string(kissPort)},
                          {port}));
  ASSERT_TRUE(
      server.WaitForConsole("T:radio input 127.0.0.1:" + std::to_string(kissPort) + " connected"))
      << server.Console();
  EXPECT_NE(server.Console().find(" kiss 127.0.0.1 " + std::to_string(kissPort) + " gateways 0"),
            std::string::npos)
      << "the start-up entry names the input";
  Client observer;
  std::size_t at = 0;
  ASSERT_TRUE(ConnectObserver(observer, port, at));

  // Silence after the audio lets the demodulator finish the last frame.
  ASSERT_TRUE(modem.WriteInput(samples + std::string(44100 * 2, '\0'))) << modem.Output();
  for (const std::string& line : kHeard) {
    EXPECT_TRUE(ReadPast(observer, at, WithQ(line, std::string("qAR,") + kServerCall) + "\r\n",
                         Millis{20000}))
        << "direwolf:\n"
        << modem.Output() << "\nserver console:\n"
        << server.Console();
  }
  modem.CloseInput();
  ExitInfo exit;
  EXPECT_TRUE(modem.WaitForExit(exit, Millis{10000})) << modem.Output();
}

// ---------------------------------------------------------------------------------------------
// aprx

// aprx's configuration: its radio side is a KISS TNC on a TCP port (the test's), its logs and
// state files stay in the directory, its APRS-IS side is the server.
std::string AprxConfig(const TempDir& dir, const std::string& call, int serverPort, int tncPort) {
  return "mycall " + call +
         "\n"
         "<aprsis>\n"
         "login " +
         call +
         "\n"
         "passcode " +
         std::to_string(AprsPasscode(call)) +
         "\n"
         "server 127.0.0.1 " +
         std::to_string(serverPort) +
         "\n"
         "</aprsis>\n"
         "<logging>\n"
         "pidfile " +
         dir.File("aprx.pid") +
         "\n"
         "rflog " +
         dir.File("aprx-rf.log") +
         "\n"
         "aprxlog " +
         dir.File("aprx.log") +
         "\n"
         "erlangfile " +
         dir.File("aprx.state") +
         "\n"
         "</logging>\n"
         "<interface>\n"
         "tcp-device 127.0.0.1 " +
         std::to_string(tncPort) +
         " KISS\n"
         "callsign " +
         call +
         "\n"
         "tx-ok false\n"
         "</interface>\n";
}

// Starts aprx in the foreground (-dd: debug output with its APRS-IS exchange; -L: the APRS-IS
// traffic into its aprxlog too) and accepts its connection to the test's TNC port.
::testing::AssertionResult StartAprx(Program& aprx, const std::string& path, const TempDir& dir,
                                     const std::string& config, TcpListener& tnc, Client& tncLink,
                                     std::vector<std::string> env = {}) {
  if (!WriteFile(dir.File("aprx.conf"), config)) {
    return ::testing::AssertionFailure() << "cannot write aprx.conf";
  }
  Program::Options options;
  options.workDir = dir.path();
  options.env = std::move(env);
  if (!aprx.Start({path, "-dd", "-v", "-L", "-f", dir.File("aprx.conf")}, options)) {
    return ::testing::AssertionFailure() << aprx.error();
  }
  if (!tnc.Accept(tncLink, Millis{10000})) {
    return ::testing::AssertionFailure() << "aprx did not connect to its TNC port:\n"
                                         << aprx.Output();
  }
  return ::testing::AssertionSuccess();
}

TEST(RealClients, AprxGatesKissFramesAndReceivesServerLines) {
  std::string aprxPath;
  ASSERT_TRUE(NeedProgram("aprx", "aprx", aprxPath));
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  TcpListener tnc;
  int tncPort = FreeTcpPort();
  ASSERT_TRUE(tnc.Listen(tncPort));
  int port = FreeTcpPort();  // the listening TNC port cannot come again
  Server server;
  ASSERT_TRUE(StartServer(server, {"-v", "-s", kServerCall, "-t", std::to_string(port)}, {port}));
  Client observer;
  std::size_t at = 0;
  ASSERT_TRUE(ConnectObserver(observer, port, at));

  const std::string call = "N1IGT-2";
  Program aprx;
  Client tncLink;
  ASSERT_TRUE(StartAprx(aprx, aprxPath, dir, AprxConfig(dir, call, port, tncPort), tnc, tncLink));

  // aprx connects about ten seconds after its start.
  const std::string reply = std::string("# logresp ") + call + " verified, server " + kServerCall;
  ASSERT_TRUE(server.WaitForConsole(reply, Millis{40000})) << "server console:\n"
                                                           << server.Console() << "\naprx:\n"
                                                           << aprx.Output();
  std::string log;
  ASSERT_TRUE(WaitForFileText(dir.File("aprx.log"), reply, Millis{10000}, &log)) << log;

  // A frame heard on its radio side reaches the observer with aprx's q-construct.
  const std::string kHeard = "N1ABC-7>APRS,WIDE1-1:!4903.50N/07201.75W-Test from aprx";
  ASSERT_TRUE(tncLink.Send(
      KissFrame("N1ABC-7", "APRS", {"WIDE1-1"}, "!4903.50N/07201.75W-Test from aprx")));
  EXPECT_TRUE(observer.ReadUntilFrom(WithQ(kHeard, "qAR," + call) + "\r\n", at, Millis{10000}))
      << "observer got:\n"
      << observer.data() << "\naprx:\n"
      << aprx.Output();

  // A line from another client reaches aprx.
  const std::string kNetLine = "N1OBS>APRS,TCPIP*:>status from the network";
  ASSERT_TRUE(observer.Send(kNetLine + "\r\n"));
  EXPECT_TRUE(WaitForFileText(dir.File("aprx.log"), kNetLine, Millis{10000}, &log)) << log;
}

// The time stamp that aprx puts before each line of its log ("2026-12-22 03:39:50.943 ..."),
// in whole seconds; nothing for a line without one.
std::optional<long> AprxLogTime(std::string_view line) {
  std::tm parts{};
  int millis = 0;
  if (std::sscanf(std::string(line.substr(0, 23)).c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d",
                  &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                  &parts.tm_sec, &millis) != 7) {
    return std::nullopt;
  }
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return static_cast<long>(timegm(&parts));
}

// The time stamp of the last line of the log that holds the text.
std::optional<long> LastLogTime(const std::string& log, std::string_view text) {
  std::optional<long> last;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    std::size_t start = log.rfind('\n', at);
    last = AprxLogTime(std::string_view(log).substr(start == std::string::npos ? 0 : start + 1));
  }
  return last;
}

// aprx drops an APRS-IS server from which it has read no line for 120 s. The server's keepalive
// comment lines (every 20 s) keep the link up over a quiet stretch of more than 150 s. Both
// processes run with clocks ten times as fast as real time; that aprx's timer follows that
// clock is shown at the end, when the stopped server lets it run out.
TEST(RealClients, AprxStaysConnectedToAQuietServerThroughItsKeepaliveLines) {
  constexpr int kRate = 10;
  constexpr long kQuietSeconds = 160;  // on the moved clocks
  std::string aprxPath;
  ASSERT_TRUE(NeedProgram("aprx", "aprx", aprxPath));
  ASSERT_TRUE(NeedFakeTime());
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  TcpListener tnc;
  int tncPort = FreeTcpPort();
  ASSERT_TRUE(tnc.Listen(tncPort));
  int port = FreeTcpPort();  // the listening TNC port cannot come again
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-v", "-s", kServerCall, "-t", std::to_string(port)}, {port}, true));
  ASSERT_TRUE(SetServerClockRate(server, kRate));

  const std::string call = "N1IGT-2";
  ASSERT_TRUE(WriteClockSetting(dir.File("aprx.clock"), 0, kRate));
  Program aprx;
  Client tncLink;
  ASSERT_TRUE(StartAprx(aprx, aprxPath, dir, AprxConfig(dir, call, port, tncPort), tnc, tncLink,
                        FakeClockEnvironment(dir.File("aprx.clock"))));
  const std::string reply = std::string("# logresp ") + call + " verified, server " + kServerCall;
  ASSERT_TRUE(server.WaitForConsole(reply, Millis{30000})) << "server console:\n"
                                                           << server.Console() << "\naprx:\n"
                                                           << aprx.Output();
  std::string log;
  ASSERT_TRUE(WaitForFileText(dir.File("aprx.log"), reply, Millis{10000}, &log)) << log;
  std::optional<long> loginTime = LastLogTime(log, reply);
  ASSERT_TRUE(loginTime) << log;

  // Nothing but keepalive lines comes from the server; aprx must keep reading them.
  const std::string keepalive = std::string(" GMT ") + kServerCall;
  const std::string closed = "CLOSE APRSIS";
  std::optional<long> lastKeepalive;
  for (auto deadline = Clock::now() + Millis{60000}; Clock::now() < deadline;) {
    log = ReadFile(dir.File("aprx.log"));
    ASSERT_EQ(log.find(closed), std::string::npos) << "aprx dropped the server:\n" << log;
    lastKeepalive = LastLogTime(log, keepalive);
    if (lastKeepalive && *lastKeepalive - *loginTime >= kQuietSeconds) break;
    std::this_thread::sleep_for(Millis{200});
  }
  ASSERT_TRUE(lastKeepalive && *lastKeepalive - *loginTime >= kQuietSeconds)
      << "no keepalive line " << kQuietSeconds << " s after the login:\n"
      << log;
  // One connection all the way: aprx never had to come back.
  EXPECT_EQ(server.ConsoleCount("T:connect to:"), 1u) << server.Console();
  EXPECT_EQ(server.ConsoleCount("connection closed"), 0u) << server.Console();

  // The control: a server that says nothing is dropped after 120 s of aprx's moved clock.
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{server.pid()};
  const std::string timeout =
      "CLOSE APRSIS 127.0.0.1:" + std::to_string(port) + " heartbeat timeout";
  ASSERT_TRUE(WaitForFileText(dir.File("aprx.log"), timeout, Millis{40000}, &log)) << log;
  std::optional<long> closeTime = LastLogTime(log, timeout);
  std::optional<long> lastLine = LastLogTime(log, keepalive);
  ASSERT_TRUE(closeTime && lastLine) << log;
  EXPECT_GE(*closeTime - *lastLine, 100) << log;
  RecordProperty("connected_seconds", static_cast<int>(*lastKeepalive - *loginTime));
  RecordProperty("silence_until_drop_seconds", static_cast<int>(*closeTime - *lastLine));
}

// ---------------------------------------------------------------------------------------------
// js-aprs-is (npm registry)

// Finds node and installs the js-aprs-is package into tests/e2e/node when it is not there yet.
::testing::AssertionResult NodeWithLibrary(std::string& node, std::string& nodeDir) {
  std::string npm;
  ::testing::AssertionResult found = NeedProgram("node", "nodejs", node);
  if (!found) return found;
  found = NeedProgram("npm", "npm (or a nodejs that brings it)", npm);
  if (!found) return found;
  nodeDir = SourceDir() + "/tests/e2e/node";
  // Tests running side by side install at most once: npm ci empties node_modules first, so a
  // test that looked while another installed would find the library gone. The lock is held on
  // the lock file, which npm only reads, until this test has looked or installed.
  const int lock = open((nodeDir + "/package-lock.json").c_str(), O_RDONLY | O_CLOEXEC);
  if (lock < 0) {
    return ::testing::AssertionFailure() << "cannot open " << nodeDir << "/package-lock.json";
  }
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }  // closing drops the lock
  } unlock{lock};
  if (flock(lock, LOCK_EX) != 0) {
    return ::testing::AssertionFailure() << "cannot lock " << nodeDir;
  }
  if (access((nodeDir + "/node_modules/js-aprs-is/package.json").c_str(), R_OK) == 0) {
    return ::testing::AssertionSuccess();
  }
  Program install;
  Program::Options options;
  options.workDir = nodeDir;
  if (!install.Start({npm, "ci", "--no-audit", "--no-fund"}, options)) {
    return ::testing::AssertionFailure() << install.error();
  }
  ExitInfo exit;
  if (!install.WaitForExit(exit, Millis{90000})) {
    return ::testing::AssertionFailure() << "npm ci still runs:\n" << install.Output();
  }
  if (!exit.exited || exit.status != 0) {
    return ::testing::AssertionFailure() << "npm ci failed:\n" << install.Output();
  }
  return ::testing::AssertionSuccess();
}

TEST(RealClients, JsAprsIsLibraryLogsInVerifiedAndExchangesFrames) {
  std::string node, nodeDir;
  ASSERT_TRUE(NodeWithLibrary(node, nodeDir));

  int port = FreeTcpPort();
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-v", "-s", kServerCall, "-t", std::to_string(port), "-M",
                           "127.0.0.1:" + std::to_string(udpPort)},
                          {port}));
  Client observer;
  std::size_t at = 0;
  ASSERT_TRUE(ConnectObserver(observer, port, at));

  // Its filter takes in 50 km around 49.05 N 72.03 W: the near frame passes, the far one not.
  const std::string call = "N1JS-5";
  const std::string kSent = "N1JS-5>APRS,TCPIP*:>hello from js-aprs-is";
  const std::string kFar = "N1ABC-8>APRS:!3350.00S/15112.00E-far away";
  const std::string kNear = "N1ABC-9>APRS,WIDE1-1:!4903.50N/07201.75W-near";
  Program client;
  Program::Options options;
  options.workDir = nodeDir;
  ASSERT_TRUE(client.Start(
      {node, "aprs_is_client.js", std::to_string(port), call, std::to_string(AprsPasscode(call)),
       "r/49.05/-72.03/50", kSent, WithQ(kNear, std::string("qAR,") + kServerCall),
       WithQ(kFar, std::string("qAR,") + kServerCall)},
      options))
      << client.error();
  ASSERT_TRUE(client.WaitForOutput("logged in\n", Millis{15000})) << client.Output();
  EXPECT_TRUE(client.Output().find(std::string("received: # logresp ") + call +
                                   " verified, server " + kServerCall +
                                   " filter r/49.05/-72.03/50\n") != std::string::npos)
      << client.Output();
  EXPECT_TRUE(observer.ReadUntilFrom(kSent + "\r\n", at, Millis{5000})) << observer.data();

  ASSERT_TRUE(SendUdp(udpPort, kFar));
  ASSERT_TRUE(SendUdp(udpPort, kNear));
  ExitInfo exit;
  ASSERT_TRUE(client.WaitForExit(exit, Millis{25000})) << client.Output();
  EXPECT_TRUE(exit.exited && exit.status == 0) << client.Output() << "\nserver console:\n"
                                               << server.Console();
}

TEST(RealClients, JsAprsIsLibraryGetsWhatItsBuddyAndTypeTermsAskFor) {
  std::string node, nodeDir;
  ASSERT_TRUE(NodeWithLibrary(node, nodeDir));
  int port = FreeTcpPort();
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", kServerCall, "-t", std::to_string(port), "-M", "127.0.0.1:" + std::to_string(udpPort)},
      {port}));
  // The filter takes in N1ABC-9's lines and status lines: a position of another station is
  // refused, N1ABC-9's position far away and a stranger's status pass.
  const std::string call = "N1JS-6";
  const std::string filter = "b/n1abc-9 t/s";
  const std::string kSent = "N1JS-6>APRS,TCPIP*:>hello";
  const std::string kOther = "N1ABC-8>APRS:!4903.50N/07201.75W-not asked for";
  const std::string kBuddy = "N1ABC-9>APRS:!3350.00S/15112.00E-buddy";
  const std::string kStatus = "N1XYZ-3>APRS:>a status";
  const std::string q = std::string("qAR,") + kServerCall;
  Program client;
  Program::Options options;
  options.workDir = nodeDir;
  ASSERT_TRUE(client.Start(
      {node, "aprs_is_client.js", std::to_string(port), call, std::to_string(AprsPasscode(call)),
       filter, kSent, WithQ(kStatus, q), WithQ(kOther, q)},
      options))
      << client.error();
  ASSERT_TRUE(client.WaitForOutput("logged in\n", Millis{15000})) << client.Output();
  EXPECT_NE(client.Output().find("received: # logresp " + call + " verified, server " +
                                 kServerCall + " filter " + filter + "\n"),
            std::string::npos)
      << client.Output();
  ASSERT_TRUE(SendUdp(udpPort, kOther));
  ASSERT_TRUE(SendUdp(udpPort, kBuddy));
  ASSERT_TRUE(SendUdp(udpPort, kStatus));
  ExitInfo exit;
  ASSERT_TRUE(client.WaitForExit(exit, Millis{25000})) << client.Output();
  EXPECT_TRUE(exit.exited && exit.status == 0) << client.Output();
  EXPECT_NE(client.Output().find("received: " + WithQ(kBuddy, q) + "\n"), std::string::npos)
      << client.Output();
}

// ---------------------------------------------------------------------------------------------
// Chromium

// The texts between each occurrence of open and the next close.
std::vector<std::string> Between(const std::string& text, std::string_view open,
                                 std::string_view close) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
    at = end + close.size();
  }
  return found;
}

TEST(RealClients, ChromiumRendersTheStatusPageWithClientCallsAsText) {
  std::string chromium;
  ASSERT_TRUE(FindChromium(chromium));
  int port = FreeTcpPort();
  int webPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(port), "-w", std::to_string(webPort)},
      {port, webPort}));
  // Two clients that have their banner, so both are listed; one call is markup.
  Client plain;
  ASSERT_TRUE(ConnectLoggedIn(plain, port, "N1ABC-3", true));
  Client markup;
  ASSERT_TRUE(ConnectGreeted(markup, port));
  ASSERT_TRUE(markup.Send("user <b>x</b> pass 1 vers e2e 1.0\r\n"));
  ASSERT_TRUE(markup.ReadUntil("# logresp <b>x</b> unverified,")) << markup.data();

  std::string dom;
  ASSERT_TRUE(RunChromium(chromium, {"--dump-dom"},
                          "http://127.0.0.1:" + std::to_string(webPort) + "/", dom));

  EXPECT_NE(dom.find(std::string("<title>") + kServerCall + " Status Report</title>"),
            std::string::npos)
      << dom;
  std::vector<std::string> headings = Between(dom, "<h3>", "</h3>");
  ASSERT_EQ(headings.size(), 1u) << dom;
  EXPECT_NE(headings[0].find(std::string("Server ") + kServerCall + " [tarvane 0.1] Maxusers 20"),
            std::string::npos)
      << headings[0];

  // One row per client, the calls as text: the markup call is a text node, not a <b> element.
  std::vector<std::string> rows =
      Between(dom, "<tr align=\"CENTER\" bgcolor=\"#C0E0C0\">", "</tr>");
  ASSERT_EQ(rows.size(), 2u) << dom;
  std::vector<std::string> calls;
  for (const std::string& row : rows) {
    std::vector<std::string> cells = Between(row, "<td align=\"LEFT\">", "</td>");
    ASSERT_EQ(cells.size(), 1u) << row;
    calls.push_back(cells[0]);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"&lt;b&gt;x&lt;/b&gt;", "N1ABC-3"})) << dom;
  EXPECT_EQ(dom.find("<b>"), std::string::npos) << dom;
}

// The status page over IPv6: the browser on ::1 gets the same page as on 127.0.0.1.
TEST(RealClients, ChromiumLoadsTheStatusPageOverIpv6) {
  std::string chromium;
  ASSERT_TRUE(FindChromium(chromium));
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  int port = FreeTcpPort();
  int webPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(port), "-w", std::to_string(webPort)},
      {port, webPort}));
  Client client;
  ASSERT_TRUE(client.Connect(port, "::1"));
  ASSERT_TRUE(client.ReadUntil(kBanner));
  ASSERT_TRUE(client.Send("user N1ABC-6 pass " + std::to_string(AprsPasscode("N1ABC-6")) +
                          " vers e2e 1.0\r\n"));
  ASSERT_TRUE(client.ReadUntil("# logresp N1ABC-6 verified,"));
  std::string dom;
  ASSERT_TRUE(
      RunChromium(chromium, {"--dump-dom"}, "http://[::1]:" + std::to_string(webPort) + "/", dom));
  EXPECT_NE(dom.find(std::string("<title>") + kServerCall + " Status Report</title>"),
            std::string::npos)
      << dom;
  EXPECT_NE(dom.find("N1ABC-6"), std::string::npos) << dom;
}

}  // namespace
}  // namespace e2e
