// End-to-end tests of the operator's window: radio frames fill the heard table; the page,
// /status.json (checked against the documented schema) and /metrics (read by Prometheus's own
// parser) agree on the counts; a browser renders the page at desktop and phone sizes without
// fetching anything from elsewhere; hostile requests are answered or refused and never stall
// the loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";
// The server stands at 48 N 11 E.
constexpr char kBeaconText[] = "!4800.00N/01100.00E&igate";

// One HTTP request on a connection of its own; the whole answer, or "" when it did not end.
std::string Fetch(int port, const std::string& path) {
  Client http;
  if (!http.Connect(port)) return "";
  if (!http.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  if (!http.ReadUntilClosed()) return "";
  return http.data();
}

std::string BodyOf(const std::string& answer) {
  const std::size_t split = answer.find("\r\n\r\n");
  return split == std::string::npos ? "" : answer.substr(split + 4);
}

// The texts between each occurrence of open and the next close.
std::vector<std::string> Between(const std::string& text, const std::string& open,
                                 const std::string& close) {
  std::vector<std::string> found;
  for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    at += open.size();
    const std::size_t end = text.find(close, at);
    if (end == std::string::npos) break;
    found.push_back(text.substr(at, end - at));
    at = end + close.size();
  }
  return found;
}

// The cells of a table row (the texts of its <TD> elements).
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  for (std::size_t at = row.find("<TD"); at != std::string::npos; at = row.find("<TD", at)) {
    const std::size_t start = row.find('>', at) + 1;
    const std::size_t end = row.find("</TD>", start);
    cells.push_back(row.substr(start, end - start));
    at = end;
  }
  return cells;
}

// Runs one of the Python checkers of this folder with Debian's interpreter, which the Debian
// package of the metrics parser belongs to (another python3 may come first on PATH); output
// receives what it printed.
::testing::AssertionResult RunChecker(const std::string& script,
                                      const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv = {"/usr/bin/python3", SourceDir() + "/tests/e2e/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  Program checker;
  if (!checker.Start(argv)) return ::testing::AssertionFailure() << checker.error();
  ExitInfo exit;
  if (!checker.WaitForExit(exit, Millis{20000})) {
    return ::testing::AssertionFailure() << script << " still runs";
  }
  output = checker.Output();
  if (!exit.exited || exit.status != 0) {
    return ::testing::AssertionFailure() << script << " failed:\n" << output;
  }
  return ::testing::AssertionSuccess();
}

// Runs the checker on the JSON and metrics bodies (and on the page's pictures, when given); its
// "name=value" lines, or an empty map with the reason in *error.
std::map<std::string, std::string> CheckForms(const std::string& json, const std::string& metrics,
                                              std::string* error, const std::string& page = "") {
  std::map<std::string, std::string> values;
  TempDir dir;
  if (!WriteFile(dir.File("status.json"), json) || !WriteFile(dir.File("metrics"), metrics) ||
      !WriteFile(dir.File("page.html"), page)) {
    *error = "cannot write the answers";
    return values;
  }
  std::vector<std::string> args = {dir.File("status.json"), dir.File("metrics"),
                                   SourceDir() + "/docs/status.schema.json"};
  if (!page.empty()) args.push_back(dir.File("page.html"));
  std::string output;
  ::testing::AssertionResult ran = RunChecker("check_status_forms.py", args, output);
  if (!ran) {
    *error = ran.message();
    return values;
  }
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t equals = line.rfind('=');  // label values hold '=' too
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// A server with the radio side on UDP (text lines), a position from its beacon file, a status
// port, and one verified client.
struct GatewayWithRadio {
  std::vector<int> ports = FreeTcpPorts(2);  // APRS-IS, HTTP
  int udpPort = FreeUdpPort();
  Server server;
  Client client;

  void Start() {
    ASSERT_TRUE(WriteFile(server.File("beacon.txt"), std::string(kBeaconText) + "\n"));
    ASSERT_TRUE(StartServer(
        server,
        {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-M",
         "127.0.0.1:" + std::to_string(udpPort), "-n", "0:" + server.File("beacon.txt")},
        {ports[0], ports[1]}));
    ASSERT_TRUE(ConnectLoggedIn(client, ports[0], "N0CALL-5", true));
  }
};

TEST(StatusForms, RadioFramesFillTheHeardTableAndEveryFormAgrees) {
  GatewayWithRadio gateway;
  ASSERT_NO_FATAL_FAILURE(gateway.Start());
  const std::vector<int>& ports = gateway.ports;
  const int udpPort = gateway.udpPort;
  Client& client = gateway.client;

  UdpSender radio;
  const std::vector<std::string> frames = {
      "N1NORTH>APRS,DIGI1*,WIDE2-1:!4900.00N/01100.00E>north",  // 111.2 km due north
      "N2SW>APRS:!4700.00N/01000.00E>south-west",               // 134.2 km at 214 degrees
      "N2SW>APRS:!4700.00N/01000.00E>south-west",               // duplicate
      "N3STAT>APRS,DIGI9,DIGI8*:>status via two",
      "BAD CALL>APRS:>refused",
      "N1NORTH>APRS:>second frame, direct",
  };
  for (const std::string& frame : frames) ASSERT_TRUE(radio.Send(udpPort, frame + "\r\n"));
  ASSERT_TRUE(client.ReadUntil(Gated("N1NORTH>APRS", ">second frame, direct"))) << client.data();

  const std::string page = BodyOf(Fetch(ports[1], "/"));
  const std::string json = BodyOf(Fetch(ports[1], "/status.json"));
  const std::string metrics = BodyOf(Fetch(ports[1], "/metrics?from=e2e"));
  ASSERT_FALSE(page.empty() || json.empty() || metrics.empty());
  std::string error;
  std::map<std::string, std::string> v = CheckForms(json, metrics, &error, page);
  ASSERT_FALSE(v.empty()) << error << "\n" << json;
  std::string all;
  for (const auto& [name, value] : v) all += name + "=" + value + "\n";
  SCOPED_TRACE(all);

  // The heard table on the page: newest first, with via, position, distance and bearing.
  std::vector<std::string> rows = Between(page, "<TR BGCOLOR=\"#F0F0F0\">", "</TR>");
  ASSERT_EQ(rows.size(), 3u) << page;
  std::vector<std::vector<std::string>> cells;
  for (const std::string& row : rows) cells.push_back(Cells(row));
  EXPECT_EQ(cells[0][0], "N1NORTH");
  EXPECT_EQ(cells[1][0], "N3STAT");
  EXPECT_EQ(cells[2][0], "N2SW");
  // Call, last, first, frames, type, via, position, km, bearing, port.
  EXPECT_EQ(cells[0][3], "2");
  EXPECT_EQ(cells[0][4], "&gt;");
  EXPECT_EQ(cells[0][5], "direct");  // the last frame came direct
  EXPECT_EQ(cells[0][6], "49.0000 11.0000");
  EXPECT_EQ(cells[0][7], "111.2");
  EXPECT_EQ(cells[0][8], "0&deg;");
  EXPECT_EQ(cells[1][5], "DIGI9");
  EXPECT_EQ(cells[1][6], "");
  EXPECT_EQ(cells[2][3], "1");
  EXPECT_EQ(cells[2][7], "134.2");
  EXPECT_EQ(cells[2][8], "214&deg;");
  EXPECT_EQ(cells[2][9], "udp");

  // The JSON says the same.
  EXPECT_EQ(v["json.heard"], "3");
  EXPECT_EQ(v["json.heard_calls"], "N1NORTH N3STAT N2SW");
  EXPECT_EQ(v["json.via.N1NORTH"], "direct");
  EXPECT_EQ(v["json.via.N3STAT"], "DIGI9");
  EXPECT_EQ(v["json.frames.N1NORTH"], "2");

  // The coverage picture: the two stations with a position, newest first in the JSON and drawn
  // oldest first; N1NORTH's last frame came direct, from where its first one placed it.
  EXPECT_EQ(v["json.coverage"], "N1NORTH 0.0 111.2 direct; N2SW 214.4 134.2 direct");
  EXPECT_EQ(v["json.coverage_omitted"], "0");
  EXPECT_EQ(v["page.svg"], "3");
  EXPECT_TRUE(MatchesShape(v["page.coverage_titles"],
                           "N2SW, 134.2 km, 214\\xb0, 0:00:0{#} ago, direct | "
                           "N1NORTH, 111.2 km, 0\\xb0, 0:00:0{#} ago, direct"))
      << v["page.coverage_titles"];

  // Counts in the JSON and in the metrics.
  EXPECT_EQ(v["json.radio_accepted"], "4");
  EXPECT_EQ(v["metrics.tarvane_radio_frames_accepted_total{}"], "4");
  EXPECT_EQ(v["json.recent_accepted"], "4");  // all within the last two minutes
  EXPECT_EQ(v["json.radio_duplicates"], "1");
  EXPECT_EQ(v["metrics.tarvane_radio_frames_duplicate_total{}"], "1");
  EXPECT_EQ(v["json.radio_refused_call"], "1");
  EXPECT_EQ(v["metrics.tarvane_radio_frames_refused_total{reason=call}"], "1");
  EXPECT_EQ(v["metrics.tarvane_stations_heard{}"], "3");
  // The system counts what it drops at the radio socket: nothing here.
  EXPECT_EQ(v["metrics.tarvane_radio_socket_kernel_drops_total{input=udp}"], "0");

  // The client's lines: its row on the page, the JSON and its labelled series agree.
  std::vector<std::string> clientRows =
      Between(page, "<TR ALIGN=\"CENTER\" BGCOLOR=\"#C0E0C0\">", "</TR>");
  ASSERT_EQ(clientRows.size(), 1u);
  const std::string pageTxFrames = Cells(clientRows[0])[8];
  EXPECT_EQ(pageTxFrames, "7") << "banner, logresp, four gated lines and the beacon";
  EXPECT_EQ(v["json.link_tx.N0CALL-5"], pageTxFrames);
  EXPECT_EQ(v["metrics.tarvane_link_tx_lines_total{call=N0CALL-5,kind=client,slot=1}"],
            pageTxFrames);
  EXPECT_EQ(v["json.client_lines_out"], pageTxFrames);

  // The UDP sender's row: every datagram counted.
  std::vector<std::string> udpRows =
      Between(page, "<TR BGCOLOR=\"#E0E0F0\" ALIGN=\"CENTER\">", "</TR>");
  ASSERT_EQ(udpRows.size(), 1u);
  EXPECT_EQ(Cells(udpRows[0])[11], std::to_string(frames.size()));
  EXPECT_EQ(v["json.udp_rx_frames"], std::to_string(frames.size()));
}

// The count of a member of the JSON document ("\"key\":" followed by digits), or -1.
long long JsonCount(const std::string& json, const std::string& key) {
  const std::string member = "\"" + key + "\":";
  const std::size_t at = json.find(member);
  if (at == std::string::npos) return -1;
  const std::size_t start = at + member.size();
  std::size_t end = start;
  while (end < json.size() && json[end] >= '0' && json[end] <= '9') ++end;
  return end > start ? std::stoll(json.substr(start, end - start)) : -1;
}

// More datagrams than the radio socket's buffer holds arrive while the server cannot read (it
// is stopped): the system drops the rest and counts them, and every form shows that count.
TEST(StatusForms, DatagramsTheSystemDroppedAtTheRadioSocketAreShownInEveryForm) {
  const std::vector<int> ports = FreeTcpPorts(2);  // APRS-IS, HTTP
  const int udpPort = FreeUdpPort();
  Server server;
  const std::string log = server.File("tarvane.log");
  ASSERT_TRUE(StartServer(
      server,
      {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-l",
       "1:" + log, "-M", "127.0.0.1:" + std::to_string(udpPort)},
      {ports[0], ports[1]}));
  const std::string granted = "U:radio socket receive buffer ";
  std::string contents;
  ASSERT_TRUE(WaitForFileText(log, granted, kWait, &contents)) << server.Console();
  const long long buffer = std::stoll(contents.substr(contents.find(granted) + granted.size()));
  ASSERT_GT(buffer, 0) << contents;
  EXPECT_EQ(JsonCount(BodyOf(Fetch(ports[1], "/status.json")), "kernel_drops"), 0);

  // Datagrams too short to be a line, which the server drops unread; each takes far more than
  // 256 bytes of the buffer, so these overflow it whatever size the system granted.
  UdpSender radio;
  const long long datagrams = buffer / 256 + 1000;
  {
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { kill(pid, SIGCONT); }
    } resume{server.pid()};
    for (long long i = 0; i < datagrams; ++i) ASSERT_TRUE(radio.Send(udpPort, "x"));
  }

  // The system tells the count with the next datagram the socket takes: one more each time,
  // until the count shows and holds.
  long long drops = -1;
  std::string json;
  for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    ASSERT_TRUE(radio.Send(udpPort, "x"));
    json = BodyOf(Fetch(ports[1], "/status.json"));
    const long long now = JsonCount(json, "kernel_drops");
    if (now > 0 && now == drops) break;
    drops = now;
    std::this_thread::sleep_for(Millis{50});
  }
  ASSERT_GT(drops, 0) << json;
  EXPECT_LT(drops, datagrams);
  RecordProperty("datagrams_sent", static_cast<int>(datagrams));
  RecordProperty("datagrams_dropped", static_cast<int>(drops));

  const std::string metrics = BodyOf(Fetch(ports[1], "/metrics"));
  const std::string page = BodyOf(Fetch(ports[1], "/"));
  std::string error;
  std::map<std::string, std::string> v = CheckForms(json, metrics, &error);
  ASSERT_FALSE(v.empty()) << error << "\n" << json;
  EXPECT_EQ(v["metrics.tarvane_radio_socket_kernel_drops_total{input=udp}"], std::to_string(drops));
  EXPECT_NE(page.find(", datagrams dropped by the system " + std::to_string(drops) + "<"),
            std::string::npos)
      << page;
  EXPECT_TRUE(WaitForFileText(log, "U:radio socket full, the system dropped ")) << ReadFile(log);
}

// An iGate that logs in with a wrong passcode feeds nothing: its lines are counted on its row of
// the page, in /status.json and in /metrics, and the log says once why they are dropped.
TEST(StatusForms, LinesOfAnUnverifiedClientAreCountedInEveryFormAndTheReasonLoggedOnce) {
  const std::vector<int> ports = FreeTcpPorts(2);  // APRS-IS, HTTP
  Server server;
  const std::string log = server.File("tarvane.log");
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w",
                           std::to_string(ports[1]), "-l", "1:" + log},
                          {ports[0], ports[1]}));
  Client igate;
  ASSERT_TRUE(ConnectLoggedIn(igate, ports[0], "N0CALL-1", false));
  // Three lines, then a login line again: its answer shows that the lines before it were read.
  ASSERT_TRUE(
      igate.Send("N1ABC>APRS,qAR,N0CALL-1:>one\r\nN1ABC>APRS,qAR,N0CALL-1:>two\r\n# a comment\r\n"
                 "N1ABC>APRS,qAR,N0CALL-1:>three\r\nuser N0CALL-1 pass 1 vers e2e 1.0\r\n"));
  ASSERT_TRUE(igate.ReadUntilCount("# logresp N0CALL-1 unverified,", 2)) << igate.data();

  const std::string page = BodyOf(Fetch(ports[1], "/"));
  const std::string json = BodyOf(Fetch(ports[1], "/status.json"));
  const std::string metrics = BodyOf(Fetch(ports[1], "/metrics"));
  std::string error;
  std::map<std::string, std::string> v = CheckForms(json, metrics, &error);
  ASSERT_FALSE(v.empty()) << error << "\n" << json;

  std::vector<std::string> rows =
      Between(page, "<TR ALIGN=\"CENTER\" BGCOLOR=\"#C0E0C0\">", "</TR>");
  ASSERT_EQ(rows.size(), 1u) << page;
  const std::vector<std::string> cells = Cells(rows[0]);
  ASSERT_EQ(cells.size(), 15u) << rows[0];
  EXPECT_EQ(cells[3], "N0CALL-1");
  EXPECT_EQ(cells[14], "3");
  EXPECT_NE(page.find("Lines of unverified clients dropped since start: 3<"), std::string::npos)
      << page;
  EXPECT_EQ(v["json.link_unverified.N0CALL-1"], "3");
  EXPECT_EQ(v["json.unverified_dropped"], "3");
  EXPECT_EQ(v["metrics.tarvane_unverified_lines_dropped_total{}"], "3");
  EXPECT_EQ(v["metrics.tarvane_link_unverified_dropped_total{call=N0CALL-1,kind=client,slot=1}"],
            "3");

  // One entry at level 1 with the reason, not one per line.
  const std::string entry = "T:dropping lines of unverified client N0CALL-1 127.0.0.1 " +
                            std::to_string(igate.localPort()) + ": wrong passcode\n";
  ASSERT_TRUE(WaitForFileText(log, entry));
  EXPECT_EQ(CountOf(ReadFile(log), "T:dropping lines"), 1u) << ReadFile(log);
}

// The per-link series of /metrics as Prometheus's parser reads them: name and labels of every
// tarvane_link_tx_lines_total sample, sorted.
std::vector<std::string> LinkSeries(int httpPort, std::string* error) {
  const std::string json = BodyOf(Fetch(httpPort, "/status.json"));
  const std::string metrics = BodyOf(Fetch(httpPort, "/metrics"));
  std::vector<std::string> series;
  for (const auto& [name, value] : CheckForms(json, metrics, error)) {
    if (name.rfind("metrics.tarvane_link_tx_lines_total{", 0) == 0) series.push_back(name);
  }
  return series;
}

// A client that reconnects (from a new port) continues its series instead of starting new ones;
// a second link of the same call gets series of its own.
TEST(StatusForms, LinkSeriesSurviveAReconnectAndTwoLinksOfOneCallStayApart) {
  const std::vector<int> ports = FreeTcpPorts(2);  // APRS-IS, HTTP
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1])},
      {ports[0], ports[1]}));
  const std::string kSlot1 =
      "metrics.tarvane_link_tx_lines_total{call=N0CALL-5,kind=client,slot=1}";
  const std::string kSlot2 =
      "metrics.tarvane_link_tx_lines_total{call=N0CALL-5,kind=client,slot=2}";
  std::string error;
  auto first = std::make_unique<Client>();
  ASSERT_TRUE(ConnectLoggedIn(*first, ports[0], "N0CALL-5", true));
  EXPECT_EQ(LinkSeries(ports[1], &error), std::vector<std::string>{kSlot1}) << error;

  Client second;
  ASSERT_TRUE(ConnectLoggedIn(second, ports[0], "N0CALL-5", true));
  EXPECT_EQ(LinkSeries(ports[1], &error), (std::vector<std::string>{kSlot1, kSlot2})) << error;

  // The older link goes: the one left is the oldest of its call now.
  first.reset();
  std::vector<std::string> series;
  for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    series = LinkSeries(ports[1], &error);
    if (series.size() == 1) break;
  }
  EXPECT_EQ(series, std::vector<std::string>{kSlot1}) << error;
  Client again;
  ASSERT_TRUE(ConnectLoggedIn(again, ports[0], "N0CALL-5", true));
  EXPECT_EQ(LinkSeries(ports[1], &error), (std::vector<std::string>{kSlot1, kSlot2})) << error;
}

// The size of a PNG image from its header, or {0, 0} when the bytes are no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (png.size() < 24 || png.compare(0, 8, kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  auto word = [&png](std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {word(16), word(20)};
}

// A station of the browser test around the server at 48 N 11 E: its radio line, and where it
// stands from the server (initial great-circle bearing and distance).
struct KnownStation {
  const char* call;
  const char* frame;
  double bearing, km;
  bool direct;
};
// Heard 20 hours before the page is read, 12 hours before, and just before it.
const KnownStation kDayOld[] = {
    {"N1NORTH", "N1NORTH>APRS,DIGI1*:!4900.00N/01100.00E>north", 0.0, 111.18, false},
};
const KnownStation kHalfDayOld[] = {
    {"N2SW", "N2SW>APRS:!4700.00N/01000.00E>south-west", 214.41, 134.17, true},
};
const KnownStation kRecent[] = {
    {"N3EAST", "N3EAST>APRS:!4800.00N/01200.00E>east", 89.63, 74.39, true},
    {"N4SOUTH", "N4SOUTH>APRS,DIGI2*,WIDE2-1:!4730.00N/01100.00E>south", 180.0, 55.59, false},
    {"N5TEXT", "N5TEXT>APRS:>no position", 0.0, 0.0, true},
};
constexpr uint32_t kHalfDay = 12 * 3600;
constexpr uint32_t kDay = 20 * 3600;  // the clock offset of the recent stations and the page

// A day of a gateway: stations heard over 20 hours (the clock moved between them), an uplink the
// gateway of the test closes twice and accepts as verified the third time, and a verified
// client that receives every gated line.
struct DayOfStations {
  std::vector<int> ports = FreeTcpPorts(3);  // APRS-IS, HTTP, the gateway's
  int udpPort = FreeUdpPort();
  Server server;
  TcpListener gatewayPort;
  std::unique_ptr<Client> gateway;
  Client client;
  Client quiet;  // not verified: wakes the server and shows its passes
  std::size_t quietAt = 0;
  UdpSender radio;

  void Start() {
    ASSERT_TRUE(gatewayPort.Listen(ports[2]));
    ASSERT_TRUE(WriteFile(server.File("beacon.txt"), std::string(kBeaconText) + "\n"));
    ASSERT_TRUE(
        StartServer(server,
                    {"-s", kServerCall, "-p", std::to_string(AprsPasscode(kServerCall)), "-t",
                     std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-M",
                     "127.0.0.1:" + std::to_string(udpPort), "-n", "0:" + server.File("beacon.txt"),
                     "-g", "127.0.0.1", std::to_string(ports[2])},
                    {ports[0], ports[1]}, /*fakeClock=*/true));
    ASSERT_TRUE(ConnectLoggedIn(client, ports[0], "N0CALL-5", true));
    ASSERT_TRUE(ConnectLoggedIn(quiet, ports[0], "N0CALL-6", false));
    quietAt = quiet.data().size();
  }

  // At the clock offset, the stations' frames, each gated; the uplink they ask for is accepted,
  // and closed by the gateway right after the login unless it is the one to keep.
  void Hear(long offset, std::span<const KnownStation> stations, bool keepUplink) {
    if (offset > 0) {
      ASSERT_TRUE(MoveClockAndSync(server, offset, quiet, quietAt));
    }
    for (const KnownStation& station : stations) {
      const std::string frame = station.frame;
      const std::size_t colon = frame.find(':');
      ASSERT_TRUE(radio.Send(udpPort, frame + "\r\n"));
      ASSERT_TRUE(client.ReadUntil(Gated(frame.substr(0, colon), frame.substr(colon + 1))))
          << client.data();
    }
    gateway = std::make_unique<Client>();
    ASSERT_TRUE(gatewayPort.Accept(*gateway));
    ASSERT_TRUE(gateway->ReadUntil(" vers tarvane 0.1\r\n")) << gateway->data();
    if (keepUplink) {
      ASSERT_TRUE(gateway->Send("# logresp N0CALL-10 verified, server T2TEST\r\n"));
    } else {
      gateway->Close();
    }
  }
};

// A station drawn on the coverage picture, as the browser's DOM holds it.
struct DrawnStation {
  double x = 0, y = 0;
  std::string fill, opacity, title;
};

// The value of an attribute in an element's start tag, or "" when it has none.
std::string AttributeOf(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 3;
  return tag.substr(start, tag.find('"', start) - start);
}

// The circles of the coverage picture that carry a title (its rings carry none), by call.
std::map<std::string, DrawnStation> DrawnStations(const std::string& svg) {
  std::map<std::string, DrawnStation> drawn;
  for (std::size_t at = svg.find("<circle "); at != std::string::npos;
       at = svg.find("<circle ", at + 1)) {
    const std::size_t end = svg.find('>', at);
    if (svg.compare(end + 1, 7, "<title>") != 0) continue;
    const std::string tag = svg.substr(at, end - at);
    DrawnStation station;
    station.x = std::stod(AttributeOf(tag, "cx"));
    station.y = std::stod(AttributeOf(tag, "cy"));
    station.fill = AttributeOf(tag, "fill");
    station.opacity = AttributeOf(tag, "opacity");
    station.title = svg.substr(end + 8, svg.find("</title>", end) - end - 8);
    drawn[station.title.substr(0, station.title.find(','))] = station;
  }
  return drawn;
}

// The page in a real browser at desktop and phone sizes: the panels an operator looks at first
// come first, the coverage picture draws each known station where it stands (north up, east
// right, 50 km rings out to 150 km), digipeated ones apart from direct ones and old ones
// fainter, and nothing is fetched from elsewhere. With TARVANE_SCREENSHOTS=DIR the screenshots
// are written into DIR (docs/ for the README), else beside the build; they are checked always.
TEST(StatusForms, ChromiumRendersThePageAtDesktopAndPhoneSizesFetchingNothingElse) {
  std::string chromium;
  ASSERT_TRUE(FindChromium(chromium));
  DayOfStations day;
  ASSERT_NO_FATAL_FAILURE(day.Start());
  ASSERT_NO_FATAL_FAILURE(day.Hear(0, kDayOld, false));
  ASSERT_NO_FATAL_FAILURE(day.Hear(kDay - kHalfDay, kHalfDayOld, false));
  ASSERT_NO_FATAL_FAILURE(day.Hear(kDay, kRecent, true));
  const int httpPort = day.ports[1];
  std::string page;
  for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    page = BodyOf(Fetch(httpPort, "/"));
    if (page.find("Uplink: up, verified") != std::string::npos) break;
  }
  ASSERT_NE(page.find("Uplink: up, verified"), std::string::npos) << page;
  EXPECT_NE(page.find("attempts 3, last failure: closed by the gateway"), std::string::npos);

  // The JSON holds the same points, newest first.
  std::string error;
  std::map<std::string, std::string> v = CheckForms(
      BodyOf(Fetch(httpPort, "/status.json")), BodyOf(Fetch(httpPort, "/metrics")), &error, page);
  ASSERT_FALSE(v.empty()) << error;
  EXPECT_EQ(v["json.coverage"],
            "N4SOUTH 180.0 55.6 digipeated; N3EAST 89.6 74.4 direct; N2SW 214.4 134.2 direct; "
            "N1NORTH 0.0 111.2 digipeated");
  EXPECT_EQ(v["page.svg"], "3");

  const std::string origin = "http://127.0.0.1:" + std::to_string(httpPort);
  const char* keep = std::getenv("TARVANE_SCREENSHOTS");
  const std::string shots = keep != nullptr && *keep != 0
                                ? std::string(keep)
                                : std::string(TARVANE_BUILD_DIR) + "/test-artefacts";
  std::error_code made;
  std::filesystem::create_directories(shots, made);
  ASSERT_FALSE(made) << shots << ": " << made.message();
  struct Size {
    uint32_t width, height;
    const char* name;
  };
  for (const Size& size : {Size{1280, 800, "desktop"}, Size{390, 844, "phone"}}) {
    SCOPED_TRACE(size.name);
    const std::string shot = shots + "/status-page-" + size.name + ".png";
    std::remove(shot.c_str());
    std::string output;
    ASSERT_TRUE(RunChromium(
        chromium,
        {"--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height),
         "--screenshot=" + shot},
        origin + "/", output));
    EXPECT_EQ(PngSize(ReadFile(shot)), std::make_pair(size.width, size.height)) << shot;
  }

  TempDir logs;
  std::string dom;
  ASSERT_TRUE(RunChromium(
      chromium, {"--window-size=390,844", "--log-net-log=" + logs.File("net.json"), "--dump-dom"},
      origin + "/", dom));
  // The viewport tag sits in the head (the browser moves nothing out of it), no refresh is
  // asked but one is offered, the three pictures are inline SVG, and no element could fetch
  // anything.
  const std::string head = dom.substr(0, dom.find("</head>"));
  EXPECT_NE(head.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
            std::string::npos)
      << dom;
  EXPECT_NE(head.find("<style"), std::string::npos);
  EXPECT_EQ(head.find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_NE(dom.find("<a href=\"/?refresh=30\">"), std::string::npos);
  EXPECT_EQ(Between(dom, "<svg", "</svg>").size(), 3u);
  EXPECT_EQ(Between(dom, "<polyline", ">").size(), 14u);
  for (const char* tag : {"<img", "<script", "<link", "<iframe", "<object", "<embed", " src="}) {
    EXPECT_EQ(dom.find(tag), std::string::npos) << tag;
  }
  // What an operator looks at first comes first.
  std::size_t last = 0;
  for (const char* section :
       {"id=\"refresh\"", "id=\"uplink\"", "id=\"radio\"", "id=\"coverage\"", "id=\"heard\"",
        "Server Connections", "id=\"minutes\"", "id=\"hours\""}) {
    const std::size_t at = dom.find(section);
    EXPECT_NE(at, std::string::npos) << section;
    EXPECT_GT(at, last) << section;
    last = at;
  }
  const std::vector<std::string> heard = Between(dom, "id=\"heard\"", "</table>");
  ASSERT_EQ(heard.size(), 1u) << dom;
  EXPECT_EQ(CountOf(heard[0], "<tr bgcolor=\"#F0F0F0\">"), 5u) << heard[0];
  EXPECT_LT(heard[0].find("N5TEXT"), heard[0].find("N1NORTH")) << "newest first";

  // Each station with a position where it stands: a station at bearing b and distance d is
  // 180 * d / 150 from the middle (200, 200), towards b clockwise from straight up.
  const std::vector<std::string> coverage = Between(dom, "id=\"coverage\"", "</svg>");
  ASSERT_EQ(coverage.size(), 1u);
  const std::map<std::string, DrawnStation> drawn = DrawnStations(coverage[0]);
  EXPECT_EQ(drawn.size(), 4u) << coverage[0];
  struct Look {
    const KnownStation& station;
    const char* opacity;
    const char* ago;  // the age in the title, as a shape
  };
  const Look looks[] = {
      {kDayOld[0], "0.33", "20:00:{#}"},
      {kHalfDayOld[0], "0.60", "12:00:{#}"},
      {kRecent[0], "1.00", "0:00:{#}"},
      {kRecent[1], "1.00", "0:00:{#}"},
  };
  constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
  for (const Look& look : looks) {
    const KnownStation& station = look.station;
    SCOPED_TRACE(station.call);
    const auto found = drawn.find(station.call);
    ASSERT_NE(found, drawn.end());
    const DrawnStation& at = found->second;
    const double r = 180.0 * station.km / 150.0;
    EXPECT_NEAR(at.x, 200.0 + r * std::sin(station.bearing * kRadiansPerDegree), 0.15);
    EXPECT_NEAR(at.y, 200.0 - r * std::cos(station.bearing * kRadiansPerDegree), 0.15);
    EXPECT_EQ(at.fill, station.direct ? "#208020" : "none");
    EXPECT_EQ(at.opacity, look.opacity);
    char km[16];
    std::snprintf(km, sizeof km, "%.1f", station.km);
    const std::string bearing = std::to_string(std::lround(station.bearing));
    EXPECT_TRUE(MatchesShape(at.title, std::string(station.call) + ", " + km + " km, " + bearing +
                                           "\xc2\xb0, " + look.ago + " ago, " +
                                           (station.direct ? "direct" : "via a digipeater")))
        << at.title;
  }
  EXPECT_NE(dom.find("4 stations within 150 km, rings every 50 km."), std::string::npos);
  EXPECT_NE(dom.find(" 1 without a known position."), std::string::npos);

  std::string found;
  ASSERT_TRUE(RunChecker("check_net_log.py", {logs.File("net.json"), origin}, found));
  EXPECT_EQ(found.find("elsewhere="), std::string::npos) << found;
  EXPECT_NE(found.find("requests="), std::string::npos) << found;

  // Asked for, the refresh is in the head, and the page offers to stop it.
  std::string refreshing;
  ASSERT_TRUE(RunChromium(chromium, {"--dump-dom"}, origin + "/?refresh=30", refreshing));
  EXPECT_NE(refreshing.substr(0, refreshing.find("</head>"))
                .find("<meta http-equiv=\"refresh\" content=\"30\">"),
            std::string::npos)
      << refreshing.substr(0, 2000);
  EXPECT_NE(refreshing.find("Loaded again every 30 s. <a href=\"/\">Stop</a>"), std::string::npos);
}

// The page, fetched again until it holds the text (or the wait is over); the last one fetched.
std::string PageHolding(int httpPort, const std::string& text) {
  std::string page;
  for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
    page = BodyOf(Fetch(httpPort, "/"));
    if (page.find(text) != std::string::npos) break;
  }
  return page;
}

// The uplink panel of a page, from its start to its end.
std::string UplinkPanel(const std::string& page) {
  const std::size_t start = page.find("<div class=\"panel ");
  return start == std::string::npos ? "" : page.substr(start, page.find("</div>", start) - start);
}

// An operator's first day: the gateway drops the uplink and no radio frame follows. The panel
// says why it is down and what to do, through every state up to the next verified login.
TEST(StatusForms, TheUplinkPanelSaysWhyItIsDownAndWhatToDo) {
  const std::vector<int> ports = FreeTcpPorts(3);  // APRS-IS, HTTP, the gateway's
  const int udpPort = FreeUdpPort();
  TcpListener gatewayPort;
  ASSERT_TRUE(gatewayPort.Listen(ports[2]));
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-M",
       "127.0.0.1:" + std::to_string(udpPort), "-g", "127.0.0.1", std::to_string(ports[2])},
      {ports[0], ports[1]}, /*fakeClock=*/true));
  Client client;
  ASSERT_TRUE(ConnectLoggedIn(client, ports[0], "N0CALL-5", true));
  Client quiet;
  ASSERT_TRUE(ConnectLoggedIn(quiet, ports[0], "N0CALL-6", false));
  std::size_t quietAt = quiet.data().size();
  auto hear = [&](const std::string& info) {
    return SendUdp(udpPort, "N1ABC>APRS:" + info + "\r\n") &&
           client.ReadUntil(Gated("N1ABC>APRS", info));
  };
  const int http = ports[1];
  struct Step {
    const char* look;
    const char* says;
  };
  auto expect = [&](const Step& step) {
    const std::string panel = UplinkPanel(PageHolding(http, step.look));
    EXPECT_EQ(panel.rfind(step.look, 0), 0u) << panel;
    EXPECT_NE(panel.find(step.says), std::string::npos) << panel;
  };

  expect(
      {"<div class=\"panel idle\" id=\"uplink\"><strong>Uplink: not connected, no radio "
       "frame yet</strong>",
       "<span class=\"why\">The uplink opens with the first radio frame to gate; start with -k "
       "to keep it open from the start.</span>"});

  // The first frame opens the uplink; the gateway drops it right after the login.
  ASSERT_TRUE(hear(">one"));
  auto gateway = std::make_unique<Client>();
  ASSERT_TRUE(gatewayPort.Accept(*gateway));
  ASSERT_TRUE(gateway->ReadUntil("\r\n"));
  gateway->Close();
  expect(
      {"<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: not connected since it closed"
       "</strong>",
       "<span class=\"why\">No radio frame since the uplink closed: it reopens with the next "
       "frame, or start with -k. The last failure below says why it closed.</span><br>\r\n"
       "attempts 1, last failure: closed by the gateway,"});

  // The next frame wants it again, inside the 30 s between attempts: red until the next one.
  ASSERT_TRUE(hear(">two"));
  expect({"<div class=\"panel alarm\" id=\"uplink\"><strong>Uplink: DOWN, not logged in</strong>",
          "<span class=\"why\">An uplink is wanted, but the last attempt failed (see the last "
          "failure below); the next one"});
  ASSERT_TRUE(MoveClockAndSync(server, 40, quiet, quietAt));
  gateway = std::make_unique<Client>();
  ASSERT_TRUE(gatewayPort.Accept(*gateway));
  ASSERT_TRUE(gateway->ReadUntil("\r\n"));
  expect(
      {"<div class=\"panel warn\" id=\"uplink\"><strong>Uplink: up, login not answered yet"
       "</strong>",
       "<span class=\"why\">The gateway has 30 s to answer the login"});
  ASSERT_TRUE(gateway->Send("# logresp N0CALL-10 verified, server T2TEST\r\n"));
  const std::string well = UplinkPanel(PageHolding(http, "<strong>Uplink: up, verified</strong>"));
  EXPECT_EQ(well.rfind("<div class=\"panel ok\" id=\"uplink\"><strong>Uplink: up, verified</strong>"
                       "<br>\r\ngateway 127.0.0.1 port " +
                           std::to_string(ports[2]),
                       0),
            0u)
      << well;
  EXPECT_EQ(well.find("class=\"why\""), std::string::npos);
}

// The answer must be one whole HTTP answer: a status line, the fields every answer carries,
// and exactly Content-Length bytes of body (none for HEAD).
::testing::AssertionResult WholeAnswer(const std::string& answer, const std::string& status,
                                       bool head = false) {
  const std::size_t split = answer.find("\r\n\r\n");
  if (answer.rfind("HTTP/1.1 " + status + "\r\n", 0) != 0 || split == std::string::npos) {
    return ::testing::AssertionFailure()
           << "not a " << status << " answer: " << answer.substr(0, 200);
  }
  const std::string header = answer.substr(0, split + 2);
  for (const char* field :
       {"\r\nContent-Type: ", "\r\nCache-Control: no-store\r\n", "\r\nConnection: close\r\n"}) {
    if (header.find(field) == std::string::npos) {
      return ::testing::AssertionFailure() << "no " << field << " in " << header;
    }
  }
  const std::size_t length = header.find("\r\nContent-Length: ");
  if (length == std::string::npos) return ::testing::AssertionFailure() << "no length: " << header;
  const std::size_t announced = std::stoul(header.substr(length + 18));
  const std::size_t body = answer.size() - split - 4;
  if (body != (head ? 0 : announced)) {
    return ::testing::AssertionFailure() << "body of " << body << " bytes, announced " << announced;
  }
  return ::testing::AssertionSuccess();
}

TEST(StatusForms, HostileRequestsAreAnsweredOrRefusedWhole) {
  const std::vector<int> ports = FreeTcpPorts(2);
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1])},
      {ports[0], ports[1]}));
  std::string binary;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') binary += static_cast<char>(b);
  }
  const struct {
    const char* name;
    std::string request;
    const char* status;
    bool head;
  } cases[] = {
      {"query string", "GET /?refresh=1&x=%3C HTTP/1.1\r\n\r\n", "200 OK", false},
      {"query on the JSON", "GET /status.json?pretty HTTP/1.0\r\n\r\n", "200 OK", false},
      {"HEAD of the metrics", "HEAD /metrics HTTP/1.1\r\n\r\n", "200 OK", true},
      {"absolute form", "GET http://127.0.0.1/metrics HTTP/1.1\r\n\r\n", "200 OK", false},
      {"dot dot", "GET /../../etc/passwd HTTP/1.1\r\n\r\n", "404 Not Found", false},
      {"dot dot to a known path", "GET /x/../metrics HTTP/1.1\r\n\r\n", "404 Not Found", false},
      {"10 KB line", "GET /" + std::string(10000, 'a') + " HTTP/1.1\r\n\r\n", "400 Bad Request",
       false},
      {"1 MB without a line feed", std::string(1 << 20, 'G'), "400 Bad Request", false},
      {"every byte", binary + "\n", "400 Bad Request", false},
      {"TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + "\n",
       "400 Bad Request", false},
      {"empty line", "\r\n", "400 Bad Request", false},
      {"bare line feed", "\n", "400 Bad Request", false},
      {"NUL in the method", std::string("GE\0T / HTTP/1.1\r\n", 17), "400 Bad Request", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client http;
    ASSERT_TRUE(http.Connect(ports[1]));
    // A peer that stops reading its request once the answer is there may reset the rest.
    (void)http.Send(c.request);
    ASSERT_TRUE(http.ReadUntilClosed()) << http.data().substr(0, 200);
    EXPECT_TRUE(WholeAnswer(http.data(), c.status, c.head));
  }
  // The loop goes on: a client gets its banner, the page still comes whole.
  Client after;
  ASSERT_TRUE(ConnectGreeted(after, ports[0]));
  EXPECT_TRUE(WholeAnswer(Fetch(ports[1], "/"), "200 OK"));
}

// A request line that never ends holds its connection no longer than the 60 s limit, and other
// requests are answered meanwhile.
TEST(StatusForms, ARequestLineThatNeverEndsIsClosedAtTheTimeLimit) {
  const std::vector<int> ports = FreeTcpPorts(2);
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1])},
      {ports[0], ports[1]}, /*fakeClock=*/true));
  Client partial;
  ASSERT_TRUE(partial.Connect(ports[1]));
  ASSERT_TRUE(partial.Send("GET /status.json HTTP/1.1"));  // no line end, ever
  EXPECT_TRUE(partial.ReadFor(Millis{500}));

  ASSERT_TRUE(server.MoveClock(54));
  EXPECT_TRUE(partial.ReadFor(Millis{2600})) << "closed before 60 s: " << partial.data();
  EXPECT_TRUE(WholeAnswer(Fetch(ports[1], "/metrics"), "200 OK"));

  ASSERT_TRUE(server.MoveClock(61));
  ASSERT_TRUE(partial.ReadUntilClosed(Millis{3000})) << "not closed: " << partial.data();
  EXPECT_EQ(partial.data(), "timeout");
}

// A thousand requests at once, each on its own connection: every one is answered whole (or
// refused when the connection limit is reached), and radio frames pass meanwhile.
TEST(StatusForms, AThousandParallelRequestsAreAllAnsweredWithoutStallingTheLoop) {
  constexpr int kRequests = 1000;
  ASSERT_GE(RaiseDescriptorLimit(), kRequests + 100);
  const std::vector<int> ports = FreeTcpPorts(2);
  const int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w", std::to_string(ports[1]), "-m",
       "2000", "-M", "127.0.0.1:" + std::to_string(udpPort)},
      {ports[0], ports[1]}));
  Client listener;
  ASSERT_TRUE(ConnectLoggedIn(listener, ports[0], "N0CALL-5", true));

  std::vector<Client> requests(kRequests);
  std::vector<std::thread> senders;
  std::atomic<int> answered{0};
  std::atomic<int> refused{0};
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  for (int t = 0; t < 10; ++t) {
    senders.emplace_back([&, t] {
      // All connections first, then all requests, then all answers: the requests are open at
      // the same time.
      auto mine = [t](int i) { return i % 10 == t; };
      for (int i = 0; i < kRequests; ++i) {
        if (mine(i) &&
            !requests[static_cast<std::size_t>(i)].Connect(ports[1], "127.0.0.1", Millis{30000})) {
          failed += 1;
        }
      }
      for (int i = 0; i < kRequests; ++i) {
        Client& http = requests[static_cast<std::size_t>(i)];
        const char* path = i % 3 == 0 ? "/" : i % 3 == 1 ? "/status.json" : "/metrics";
        if (mine(i) && http.connected() &&
            !http.Send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n")) {
          failed += 1;
        }
      }
      for (int i = 0; i < kRequests; ++i) {
        Client& http = requests[static_cast<std::size_t>(i)];
        if (!mine(i) || !http.connected()) continue;
        if (!http.ReadUntilClosed(Millis{30000})) {
          failed += 1;
        } else if (http.data() == "server full") {
          refused += 1;
        } else if (WholeAnswer(http.data(), "200 OK")) {
          answered += 1;
        } else {
          failed += 1;
        }
      }
    });
  }
  // Radio frames go through while the requests are served.
  UdpSender radio;
  for (int i = 0; i < 5; ++i) {
    const std::string info = ">during the requests " + std::to_string(i);
    ASSERT_TRUE(radio.Send(udpPort, "N1ABC>APRS:" + info + "\r\n"));
    EXPECT_TRUE(listener.ReadUntil(Gated("N1ABC>APRS", info), Millis{2000})) << i;
  }
  for (std::thread& sender : senders) sender.join();
  const auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load() + refused.load(), kRequests);
  EXPECT_GT(answered.load(), kRequests / 2) << refused.load() << " refused";
  EXPECT_LT(took.count(), 30000) << "the requests took " << took.count() << " ms";
  std::cout << "[ timing   ] " << kRequests << " parallel requests answered in " << took.count()
            << " ms\n";
}

}  // namespace
}  // namespace e2e
