// End-to-end tests of the transmitting gateway: a fake APRS-IS gateway sends lines, a fake KISS
// TNC (a TCP listener on -K) first sends a frame from the station the messages are for, so that
// it counts as heard, and then receives exactly the third-party frame of the one message the
// rules let through, and nothing for the lines before it that they refuse. The dry run shows the
// frame and writes nothing. direwolf's decoders read what the server sends: decode_aprs the KISS
// bytes, atest the audio of direwolf's modulator keyed by the frame.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// A call a radio may send under: the placeholders NOCALL and N0CALL are refused for -x.
constexpr char kServerCall[] = "K1ABC-10";
constexpr char kGatewayHeader[] = "K1XYZ>APRS,TCPIP*,qAC,T2TEST";

// One answer of the -w port.
std::string StatusAnswer(int httpPort, const std::string& path) {
  Client http;
  if (!http.Connect(httpPort) || !http.Send("GET " + path + " HTTP/1.0\r\n\r\n")) return "";
  http.ReadUntilClosed();
  return http.data();
}

// The AX.25 frame of the message to N0ABC-7 gated with the path WIDE1-1: the third-party form
// with the inner header TCPIP and the server call, the information byte for byte. The
// destination's SSID byte carries the command bit, which is the bit a digipeater's
// has-been-repeated flag takes.
std::string MessageAx25() {
  const std::string info = "}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hello{01";
  return AxAddress("APZTRV", false, true) + AxAddress(kServerCall, false) +
         AxAddress("WIDE1-1", true) + "\x03\xf0" + info;
}
std::string MessageFrame() { return KissData(MessageAx25()); }

// The KISS frame of a line from K1XYZ gated with the path WIDE1-1, its information as given.
std::string GatedFrame(const std::string& info) {
  return KissData(AxAddress("APZTRV", false, true) + AxAddress(kServerCall, false) +
                  AxAddress("WIDE1-1", true) + "\x03\xf0}K1XYZ>APRS,TCPIP,K1ABC-10*:" + info);
}

// Lines the gate refuses, each for another reason, then the message it sends.
::testing::AssertionResult SendLines(Client& gateway) {
  const std::string h = kGatewayHeader;
  if (gateway.Send(h + "::N0NOT-1  :not heard{02\r\n" +                           // not heard
                   h + "::BLN1     :a bulletin\r\n" +                             // bulletin
                   "K1XYZ>APRS,TCPXX*,qAX,T2TEST::N0ABC-7  :unverified{03\r\n" +  // path
                   h + ":!4903.50N/07201.75W-a position\r\n" +                    // not a message
                   h + "::N0ABC-7  :hello{01\r\n")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "cannot send to the server";
}

// The bytes as two-digit hex numbers, one space apart: the input form of direwolf's decode_aprs.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// A UDP socket on 127.0.0.1 that plays radio software taking AXUDP.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~UdpReceiver() {
    if (fd_ >= 0) close(fd_);
  }
  UdpReceiver(const UdpReceiver&) = delete;
  UdpReceiver& operator=(const UdpReceiver&) = delete;
  int port() const { return port_; }
  // The next datagram within the wait; "" when none came.
  std::string Receive(Millis wait = kWait) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) != 1) return "";
    char bytes[2048];
    const ssize_t n = recv(fd_, bytes, sizeof bytes, 0);
    return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// What the kernel holds of the one connection between the server and the TNC listening on the
// port, from its socket table: the bytes the server's socket has not had acknowledged (its send
// queue) and those the TNC's socket has received and not read. -1 for a socket not found.
struct KernelQueues {
  long serverSend = -1;
  long tncReceive = -1;
};
KernelQueues KernelQueuesOf(int tncPort) {
  KernelQueues queues;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  const auto portOf = [](const std::string& address) {
    const std::size_t colon = address.rfind(':');
    return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queue;
    fields >> slot >> local >> remote >> state >> queue;
    const std::size_t colon = queue.find(':');
    if (state != "01" || colon == std::string::npos) continue;  // established only
    if (portOf(remote) == tncPort)
      queues.serverSend = std::stol(queue.substr(0, colon), nullptr, 16);
    if (portOf(local) == tncPort)
      queues.tncReceive = std::stol(queue.substr(colon + 1), nullptr, 16);
  }
  return queues;
}

// Checks the JSON against the documented schema and parses the metrics with Prometheus's own
// parser (the checker of the status forms tests).
::testing::AssertionResult FormsValid(const std::string& json, const std::string& metrics) {
  TempDir dir;
  const auto body = [](const std::string& answer) {
    const std::size_t start = answer.find("\r\n\r\n");
    return start == std::string::npos ? std::string() : answer.substr(start + 4);
  };
  if (!WriteFile(dir.File("status.json"), body(json)) ||
      !WriteFile(dir.File("metrics"), body(metrics))) {
    return ::testing::AssertionFailure() << "cannot write the answers";
  }
  Program checker;
  if (!checker.Start({"/usr/bin/python3", SourceDir() + "/tests/e2e/check_status_forms.py",
                      dir.File("status.json"), dir.File("metrics"),
                      SourceDir() + "/docs/status.schema.json"})) {
    return ::testing::AssertionFailure() << checker.error();
  }
  ExitInfo exit;
  if (!checker.WaitForExit(exit, Millis{20000})) return ::testing::AssertionFailure() << "runs on";
  if (!exit.exited || exit.status != 0) return ::testing::AssertionFailure() << checker.Output();
  return ::testing::AssertionSuccess();
}

class Transmit : public ::testing::Test {
 protected:
  // Starts the server with the transmit option (-x or -X) on its one KISS input, accepts the
  // uplink and the TNC connection, and lets the TNC hear N0ABC-7 directly: its frame reaches
  // the gateway, so the server has taken it in.
  void Start(const std::string& option, const std::vector<std::string>& extra = {},
             bool fakeClock = false) {
    const std::vector<int> ports = FreeTcpPorts(4);
    tcpPort_ = ports[0];
    httpPort_ = ports[1];
    ASSERT_TRUE(gatewayListener_.Listen(ports[2]));
    ASSERT_TRUE(tnc_.Listen(ports[3], tncReceiveBuffer_));
    tncPort_ = ports[3];
    tncName_ = "T:radio input 127.0.0.1:" + std::to_string(ports[3]);
    // No -k: transmitting keeps the uplink up by itself.
    std::vector<std::string> args = {"-v",
                                     "-s",
                                     kServerCall,
                                     "-t",
                                     std::to_string(tcpPort_),
                                     "-w",
                                     std::to_string(httpPort_),
                                     "-K",
                                     "127.0.0.1:" + std::to_string(ports[3]),
                                     "-g",
                                     "127.0.0.1",
                                     std::to_string(ports[2]),
                                     option,
                                     "kiss1,WIDE1-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(StartServer(server_, args, {tcpPort_, httpPort_}, fakeClock));
    ASSERT_TRUE(gatewayListener_.Accept(gateway_)) << server_.Console();
    ASSERT_TRUE(tnc_.Accept(link_)) << server_.Console();
    ASSERT_TRUE(ReadPast(gateway_, gatewayAt_, "vers tarvane 0.1"));
    ASSERT_TRUE(link_.Send(KissFrame("N0ABC-7", "APRS", {}, ">on the air")));
    ASSERT_TRUE(ReadPast(gateway_, gatewayAt_, Gated("N0ABC-7>APRS", ">on the air", kServerCall)))
        << server_.Console();
  }

  Server server_;
  int tcpPort_ = 0;
  int httpPort_ = 0;
  TcpListener gatewayListener_;
  Client gateway_;
  std::size_t gatewayAt_ = 0;
  TcpListener tnc_;
  // Set before Start: the receive buffer of the TNC's connection (0: the system's).
  int tncReceiveBuffer_ = 0;
  int tncPort_ = 0;
  std::string tncName_;  // the TNC's name in the log
  Client link_;          // the server's connection, seen from the TNC
};

TEST_F(Transmit, OnlyTheMessageToAHeardStationReachesTheTnc) {
  ASSERT_NO_FATAL_FAILURE(Start("-x"));
  ASSERT_TRUE(SendLines(gateway_));
  // The refused lines came first on the same connection: a frame for any of them would have
  // reached the TNC before the message's.
  ASSERT_TRUE(link_.ReadUntil(MessageFrame())) << server_.Console();
  EXPECT_EQ(link_.data(), MessageFrame());
  // A real decoder reads the KISS frame as the frame the log shows.
  std::string decodeAprs;
  ASSERT_TRUE(NeedProgram("decode_aprs", "direwolf", decodeAprs));
  Program decoder;
  Program::Options input;
  input.inputPipe = true;
  ASSERT_TRUE(decoder.Start({decodeAprs}, input)) << decoder.error();
  ASSERT_TRUE(decoder.WriteInput(Hex(link_.data()) + "\n"));
  decoder.CloseInput();
  EXPECT_TRUE(decoder.WaitForOutput(
      "K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hello{01"))
      << decoder.Output();
  ASSERT_TRUE(
      server_.WaitForConsole("T:tx kiss1 sent: K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,"
                             "K1ABC-10*::N0ABC-7  :hello{01"))
      << server_.Console();
  const std::string console = server_.Console();
  EXPECT_NE(console.find("T:tx kiss1 refused: (not heard) K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0NOT-1  "
                         ":not heard{02"),
            std::string::npos);
  EXPECT_NE(console.find("T:tx kiss1 refused: (forbidden path) K1XYZ>APRS,TCPXX*"),
            std::string::npos);
  EXPECT_NE(console.find("T:tx kiss1 refused: (not a message) K1XYZ>APRS,TCPIP*,qAC,T2TEST::BLN1"),
            std::string::npos);
  // Lines not in message form are only counted.
  EXPECT_EQ(console.find("a position"), console.rfind("a position")) << "logged once, as routed";

  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  for (const char* sample :
       {"tarvane_tx_enabled 1\n", "tarvane_tx_dry_run 0\n", "tarvane_tx_sent_last_minute 1\n",
        "tarvane_tx_decisions_total{result=\"sent\"} 1\n",
        "tarvane_tx_decisions_total{result=\"not_heard\"} 1\n",
        "tarvane_tx_decisions_total{result=\"forbidden_path\"} 1\n",
        "tarvane_tx_decisions_total{result=\"not_message\"} 2\n",
        "tarvane_tx_decisions_total{result=\"rate_limit\"} 0\n"}) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
  }
  const std::string json = StatusAnswer(httpPort_, "/status.json");
  EXPECT_NE(json.find("\"transmit\":{\"enabled\":true,\"dry_run\":false,\"port\":\"kiss1\","
                      "\"path\":\"WIDE1-1\",\"heard_seconds\":3600,\"max_hops\":2,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"decisions\":{\"sent\":1,\"not_heard\":1,"), std::string::npos);
  // The ring, newest first: the message sent, then the refusals; the position is not in it.
  EXPECT_NE(json.find("\"decision\":\"sent\",\"reason\":null,\"kind\":\"message\",\"line\":"
                      "\"K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0ABC-7  :hello{01\",\"frame\":\"K1ABC-10>"
                      "APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hello{01\"}"),
            std::string::npos);
  EXPECT_NE(json.find("\"decision\":\"refused\",\"reason\":\"not heard\",\"kind\":\"message\""),
            std::string::npos);
  EXPECT_EQ(CountOf(json, "\"decision\":"), 4u);
  EXPECT_TRUE(FormsValid(json, metrics));
  const std::string page = StatusAnswer(httpPort_, "/");
  EXPECT_NE(page.find("Transmitting on kiss1</H4>"), std::string::npos);
  EXPECT_NE(page.find("<TD>sent</TD><TD></TD><TD>message</TD><TD>K1XYZ&gt;APRS,TCPIP*,qAC,"),
            std::string::npos)
      << page;
  // The addressee counts as local: heard directly just now.
  EXPECT_NE(page.find("<TD>kiss1</TD><TD>yes, 0 hops, 0:00:0"), std::string::npos);
  EXPECT_NE(json.find("\"radio_port\":\"kiss1\",\"transmit_local\":true,\"transmit_hops\":0,"),
            std::string::npos);
}

// After a message is gated, its sender's next position goes once; the one after it does not,
// which the message behind it proves: it arrives right after the first position.
TEST_F(Transmit, TheSendersNextPositionGoesOnce) {
  ASSERT_NO_FATAL_FAILURE(Start("-x"));
  const std::string h = kGatewayHeader;
  ASSERT_TRUE(gateway_.Send(h + "::N0ABC-7  :hello{01\r\n"));
  ASSERT_TRUE(link_.ReadUntil(MessageFrame())) << server_.Console();
  ASSERT_TRUE(gateway_.Send(h + ":!4903.50N/07201.75W-courtesy\r\n" + h +
                            ":!4903.51N/07201.75W-moved\r\n" + h + "::N0ABC-7  :marker{02\r\n"));
  const std::string want = MessageFrame() + GatedFrame("!4903.50N/07201.75W-courtesy") +
                           GatedFrame(":N0ABC-7  :marker{02");
  ASSERT_TRUE(link_.ReadUntil(GatedFrame(":N0ABC-7  :marker{02"))) << server_.Console();
  EXPECT_EQ(link_.data(), want);
  EXPECT_TRUE(
      server_.WaitForConsole("T:tx kiss1 sent: K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,"
                             "K1ABC-10*:!4903.50N/07201.75W-courtesy"))
      << server_.Console();
  // The courtesy position is in the ring as such; the later position, no longer a candidate, is
  // only counted.
  const std::string json = StatusAnswer(httpPort_, "/status.json");
  EXPECT_NE(json.find("\"decision\":\"sent\",\"reason\":null,\"kind\":\"courtesy position\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("-moved"), std::string::npos);
}

// -B: the net beacon's text goes on the air a minute after the start and then every interval,
// as SERVERCALL>APZTRV,PATH:text; nothing before its time.
TEST_F(Transmit, TheBeaconGoesOnTheAirAMinuteAfterTheStartThenEveryInterval) {
  constexpr char kText[] = "!4903.50N/07201.75W&igate on the air";
  ASSERT_TRUE(WriteFile(server_.File("beacon.txt"), std::string(kText) + "\n"));
  ASSERT_NO_FATAL_FAILURE(Start("-x", {"-n", "30:beacon.txt", "-B", "10"}, /*fakeClock=*/true));
  Client waker;
  ASSERT_TRUE(ConnectLoggedIn(waker, tcpPort_, "N1WAK", false));
  const std::string beacon =
      KissData(AxAddress("APZTRV", false, true) + AxAddress(kServerCall, false) +
               AxAddress("WIDE1-1", true) + "\x03\xf0" + kText);
  ASSERT_TRUE(server_.MoveClock(30));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(waker.Send(kWakeLine));
  ASSERT_TRUE(link_.ReadFor(Millis{200}));
  EXPECT_EQ(link_.data(), "") << "not before its minute";
  ASSERT_TRUE(server_.MoveClock(61));
  ASSERT_TRUE(UntilNudged(waker, [&](Millis wait) { return link_.ReadUntil(beacon, wait); }))
      << server_.Console();
  EXPECT_EQ(link_.data(), beacon);
  ASSERT_TRUE(server_.MoveClock(61 + 600));
  ASSERT_TRUE(UntilNudged(waker, [&](Millis wait) {
    return link_.ReadUntil(beacon + beacon, wait);
  })) << server_.Console();
  EXPECT_EQ(link_.data(), beacon + beacon);
  EXPECT_TRUE(server_.WaitForConsole("T:tx kiss1 beacon sent: K1ABC-10>APZTRV,WIDE1-1:" +
                                     std::string(kText)));
  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_tx_beacons_total 2\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tarvane_tx_sent_last_minute 1\n"), std::string::npos) << "counted";
}

// A message due while the TNC is away is dropped and counted, not kept: once the TNC is back
// (the retry 10 s later), the next message arrives alone.
TEST_F(Transmit, AFrameDueWhileTheTncIsAwayIsNotSentLater) {
  ASSERT_NO_FATAL_FAILURE(Start("-x", {}, /*fakeClock=*/true));
  Client waker;
  ASSERT_TRUE(ConnectLoggedIn(waker, tcpPort_, "N1WAK", false));
  link_.Close();
  ASSERT_TRUE(server_.WaitForConsole(tncName_ + " lost: closed by the peer")) << server_.Console();
  const std::string h = kGatewayHeader;
  ASSERT_TRUE(gateway_.Send(h + "::N0ABC-7  :hello{01\r\n"));
  ASSERT_TRUE(
      server_.WaitForConsole("T:tx kiss1 dropped, the port is down or its queue full: "
                             "K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>"))
      << server_.Console();
  ASSERT_TRUE(server_.MoveClock(10));
  ASSERT_TRUE(UntilNudged(waker, [&](Millis wait) { return tnc_.Pending(wait); }));
  Client back;
  ASSERT_TRUE(tnc_.Accept(back));
  ASSERT_TRUE(server_.WaitForConsole(tncName_ + " connected", kWait, 2)) << server_.Console();
  ASSERT_TRUE(gateway_.Send(h + "::N0ABC-7  :marker{02\r\n"));
  const std::string marker = GatedFrame(":N0ABC-7  :marker{02");
  ASSERT_TRUE(back.ReadUntil(marker)) << server_.Console();
  EXPECT_EQ(back.data(), marker);
  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_tx_port_dropped_total 1\n"), std::string::npos) << metrics;
}

// A thousand messages in a burst from the uplink: the port sends the 18 a minute that messages
// may use (three times 6), drops the rest and counts them; the clients receive every line.
TEST_F(Transmit, ABurstOfMessagesIsHeldToTheRateLimit) {
  ASSERT_NO_FATAL_FAILURE(Start("-x"));
  Client observer;
  ASSERT_TRUE(ConnectLoggedIn(observer, tcpPort_, "N1OBS", true));
  constexpr int kMessages = 1000;
  std::string burst;
  for (int n = 0; n < kMessages; ++n) {
    burst += std::string(kGatewayHeader) + "::N0ABC-7  :burst " + std::to_string(n) + "\r\n";
  }
  ASSERT_TRUE(gateway_.Send(burst));
  ASSERT_TRUE(observer.ReadUntil(":burst " + std::to_string(kMessages - 1) + "\r\n"));
  EXPECT_EQ(CountOf(observer.data(), ":burst "), static_cast<std::size_t>(kMessages));
  ASSERT_TRUE(link_.ReadUntil(":burst 17\xc0"));
  ASSERT_TRUE(link_.ReadFor(Millis{300}));
  // One FEND and the command byte of port 0 begin each frame.
  EXPECT_EQ(CountOf(link_.data(), std::string("\xc0\x00", 2)), 18u);
  EXPECT_EQ(link_.data().find(":burst 18\xc0"), std::string::npos);
  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_tx_decisions_total{result=\"rate_limit\"} 982\n"),
            std::string::npos)
      << metrics;
}

// A TNC heard from once that then never reads again. The kernel's buffers of its connection
// fill, then the port's queue up to its bound, and every frame after that is dropped and counted,
// while every client gets every line at once and the status page answers. Once the TNC reads
// again it gets exactly the frames logged as sent, whole and in order, and the port goes on.
// The messages come in small groups, each read in a pass of its own (its last line has reached
// the clients before the next group is sent), so a TNC that read would take every frame. The
// clock moves in steps shorter than the uplink's silence limit, each with as many messages as
// the rate limits let through (-L 20/80: messages up to 60 a minute and 240 in 5 minutes).
TEST_F(Transmit, AModemThatStopsReadingCostsCountedFramesNotTheClients) {
  tncReceiveBuffer_ = 4096;
  ASSERT_NO_FATAL_FAILURE(Start("-x", {"-L", "20/80"}, /*fakeClock=*/true));
  Client quiet;  // not verified: wakes the server after each move of the clock
  ASSERT_TRUE(ConnectLoggedIn(quiet, tcpPort_, "N1WAK", false));
  std::size_t quietAt = quiet.data().size();
  Client observers[2];
  ASSERT_TRUE(ConnectLoggedIn(observers[0], tcpPort_, "N1OBS", true));
  ASSERT_TRUE(ConnectLoggedIn(observers[1], tcpPort_, "N2OBS", true, "p/K1"));
  // The longest text that the outer information field's 256 bytes leave room for, numbered.
  const auto text = [](int n) {
    const std::string number = std::to_string(n);
    const std::string start = "stall " + std::string(4 - number.size(), '0') + number + " ";
    return start + std::string(217 - start.size(), 'x');
  };
  const long frameSize = static_cast<long>(GatedFrame(":N0ABC-7  :" + text(0)).size());
  const std::string h = kGatewayHeader;
  constexpr long kQueueBound = 4096;  // the KISS bytes a radio port's queue may hold
  constexpr int kGroup = 10;          // messages read in one pass: their frames fit in the queue
  constexpr int kGroupsPerStep = 6;
  constexpr long kStep = 100;    // seconds: the rate limits have room for 60 messages again
  constexpr int kMaxSteps = 20;  // within the addressee's heard window
  constexpr std::size_t kDropsWanted = kGroup * kGroupsPerStep;
  const std::string droppedEntry = "T:tx kiss1 dropped, the port is down or its queue full: ";
  int messages = 0;
  long offset = 0;
  for (int step = 0; step < kMaxSteps && server_.ConsoleCount(droppedEntry) < kDropsWanted;
       ++step) {
    offset += kStep;
    ASSERT_TRUE(MoveClockAndSync(server_, offset, quiet, quietAt, kServerCall));
    for (int group = 0; group < kGroupsPerStep; ++group) {
      std::string lines;
      for (int i = 0; i < kGroup; ++i) lines += h + "::N0ABC-7  :" + text(messages++) + "\r\n";
      ASSERT_TRUE(gateway_.Send(lines));
      const std::string last = text(messages - 1) + "\r\n";
      for (Client* client : {&quiet, &observers[0], &observers[1]}) {
        ASSERT_TRUE(client->ReadUntil(last)) << "message " << messages - 1 << "\n"
                                             << server_.Console();
      }
      // One entry for each message: sent, dropped or refused.
      ASSERT_TRUE(server_.WaitForConsole("T:tx kiss1 ", kWait, static_cast<std::size_t>(messages)));
    }
    const std::string json = StatusAnswer(httpPort_, "/status.json");
    ASSERT_NE(json.find("\"port_dropped\":"), std::string::npos) << "step " << step << json;
  }
  const std::size_t dropped = server_.ConsoleCount(droppedEntry);
  ASSERT_GE(dropped, kDropsWanted) << "the TNC's buffers took " << messages << " frames";
  EXPECT_EQ(server_.ConsoleCount("T:tx kiss1 refused: "), 0u) << "the rate limits had room";
  for (Client* client : {&quiet, &observers[0], &observers[1]}) {
    EXPECT_EQ(CountOf(client->data(), ":stall "), static_cast<std::size_t>(messages));
  }
  // The frames the port took, in their order.
  std::string taken;
  std::size_t sent = 0;
  for (const std::string& line : Lines(server_.Console())) {
    const std::size_t at = line.find("T:tx kiss1 sent: ");
    if (at == std::string::npos) continue;
    taken += GatedFrame(line.substr(line.find("::N0ABC-7", at) + 1));
    sent += 1;
  }
  EXPECT_EQ(sent + dropped, static_cast<std::size_t>(messages));
  // What the port's queue holds is what it took less what the kernel holds on either side, once
  // the TNC's side has acknowledged what it received (until then those bytes count on both).
  KernelQueues kernel;
  const Clock::time_point deadline = Clock::now() + kWait;
  for (int same = 0; same < 3 && Clock::now() < deadline;) {
    const KernelQueues now = KernelQueuesOf(tncPort_);
    same =
        now.serverSend == kernel.serverSend && now.tncReceive == kernel.tncReceive ? same + 1 : 0;
    kernel = now;
    std::this_thread::sleep_for(Millis{100});
  }
  ASSERT_GE(kernel.serverSend, 0);
  ASSERT_GE(kernel.tncReceive, 0);
  const long held = static_cast<long>(taken.size()) - kernel.serverSend - kernel.tncReceive;
  EXPECT_LE(held, kQueueBound);
  EXPECT_GT(held, kQueueBound - frameSize) << "full: the next frame did not fit";
  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_tx_port_dropped_total " + std::to_string(dropped) + "\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(StatusAnswer(httpPort_, "/status.json")
                .find("\"port_dropped\":" + std::to_string(dropped) + ","),
            std::string::npos);
  // The TNC reads again: the frames taken come whole and in order, then the port goes on.
  ASSERT_TRUE(link_.ReadUntil(taken)) << link_.data().size() << " of " << taken.size();
  EXPECT_EQ(link_.data(), taken);
  offset += kStep;
  ASSERT_TRUE(MoveClockAndSync(server_, offset, quiet, quietAt, kServerCall));
  ASSERT_TRUE(gateway_.Send(h + "::N0ABC-7  :marker{02\r\n"));
  const std::string marker = GatedFrame(":N0ABC-7  :marker{02");
  ASSERT_TRUE(link_.ReadUntil(taken + marker)) << server_.Console();
  EXPECT_EQ(link_.data(), taken + marker);
}

TEST_F(Transmit, TheDryRunShowsTheFrameAndWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start("-X"));
  ASSERT_TRUE(SendLines(gateway_));
  ASSERT_TRUE(
      server_.WaitForConsole("T:tx kiss1 would send: K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>APRS,"
                             "TCPIP,K1ABC-10*::N0ABC-7  :hello{01"))
      << server_.Console();
  // The frame would have been written in the pass that decided it.
  ASSERT_TRUE(link_.ReadFor(Millis{300}));
  EXPECT_EQ(link_.data(), "");
  const std::string metrics = StatusAnswer(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_tx_dry_run 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tarvane_tx_decisions_total{result=\"sent\"} 1\n"), std::string::npos);
}

// An AXUDP destination: the frame and its FCS in one datagram, the port's hearing through the
// AXUDP radio input (-R).
TEST(TransmitAxudp, TheMessageGoesAsOneDatagramWithItsFcs) {
  UdpReceiver software;
  ASSERT_GT(software.port(), 0);
  const int radioPort = FreeUdpPort();
  const std::vector<int> ports = FreeTcpPorts(2);
  TcpListener gatewayListener;
  ASSERT_TRUE(gatewayListener.Listen(ports[1]));
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-v", "-s", kServerCall, "-t", std::to_string(ports[0]), "-R",
       "127.0.0.1:" + std::to_string(radioPort), "-g", "127.0.0.1", std::to_string(ports[1]), "-x",
       "127.0.0.1:" + std::to_string(software.port()) + ",WIDE1-1"},
      {ports[0]}));
  Client gateway;
  std::size_t at = 0;
  ASSERT_TRUE(gatewayListener.Accept(gateway)) << server.Console();
  ASSERT_TRUE(ReadPast(gateway, at, "vers tarvane 0.1"));
  UdpSender radio;
  ASSERT_TRUE(radio.Send(radioPort, WithFcs(AxAddress("APRS", false) + AxAddress("N0ABC-7", true) +
                                            "\x03\xf0>on the air")));
  ASSERT_TRUE(ReadPast(gateway, at, Gated("N0ABC-7>APRS", ">on the air", kServerCall)))
      << server.Console();
  ASSERT_TRUE(SendLines(gateway));
  // The refused lines came first: the first datagram is the message's.
  EXPECT_EQ(software.Receive(), WithFcs(MessageAx25())) << server.Console();
  EXPECT_TRUE(server.WaitForConsole("T:tx udp sent: K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>"));
}

// A serial TNC (-T), played by a pseudo-terminal, receives the same KISS bytes.
TEST(TransmitSerial, TheMessageReachesTheSerialTnc) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string device = dir.File("tnc");
  SerialLine line;
  ASSERT_TRUE(line.Plug(device));
  const std::vector<int> ports = FreeTcpPorts(2);
  TcpListener gatewayListener;
  ASSERT_TRUE(gatewayListener.Listen(ports[1]));
  Server server;
  ASSERT_TRUE(
      StartServer(server,
                  {"-v", "-s", kServerCall, "-t", std::to_string(ports[0]), "-T", device + ":9600",
                   "-g", "127.0.0.1", std::to_string(ports[1]), "-x", "kiss1,WIDE1-1"},
                  {ports[0]}));
  ASSERT_TRUE(server.WaitForConsole("T:radio input " + device + " open at 9600 baud"))
      << server.Console();
  Client gateway;
  std::size_t at = 0;
  ASSERT_TRUE(gatewayListener.Accept(gateway)) << server.Console();
  ASSERT_TRUE(ReadPast(gateway, at, "vers tarvane 0.1"));
  ASSERT_TRUE(line.Write(KissFrame("N0ABC-7", "APRS", {}, ">on the air")));
  ASSERT_TRUE(ReadPast(gateway, at, Gated("N0ABC-7>APRS", ">on the air", kServerCall)))
      << server.Console();
  ASSERT_TRUE(SendLines(gateway));
  ASSERT_TRUE(line.ReadUntil(MessageFrame())) << server.Console();
  EXPECT_EQ(line.data(), MessageFrame());
}

// 16-bit mono samples at 44100 Hz as a WAV file: what atest reads.
std::string Wav(const std::string& samples) {
  const auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xff);
    return out;
  };
  const auto n = static_cast<uint32_t>(samples.size());
  return "RIFF" + le(36 + n, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(44100, 4) +
         le(2 * 44100, 4) + le(2, 2) + le(16, 2) + "data" + le(n, 4) + samples;
}

// direwolf as the KISS TCP TNC of -K, its modulator keyed into a file: its audio output is an
// ALSA pcm of type file over a null pcm (a configuration of its own through ALSA_CONFIG_PATH),
// its input the audio of its own generator on standard input. It hears N0ABC-7 from that audio
// and hands the frame to the server, which gates the message for N0ABC-7 to it; direwolf's atest
// then decodes from the keyed audio the frame the server sent, as a receiver on the air would.
TEST(TransmitDirewolf, AtestDecodesTheFrameFromTheModulatorsAudio) {
  const std::string direwolf = FindProgram("direwolf");
  const std::string genPackets = FindProgram("gen_packets");
  const std::string atest = FindProgram("atest");
  if (direwolf.empty() || genPackets.empty() || atest.empty()) {
    GTEST_SKIP() << "needs direwolf, gen_packets and atest (Debian package direwolf)";
  }
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  std::string heard;
  ASSERT_TRUE(FramesAsAudio(genPackets, dir, "N0ABC-7>APRS:>on the air\n", heard));
  ASSERT_TRUE(WriteFile(dir.File("asound.conf"),
                        "pcm.keyed {\n"
                        "  type file\n"
                        "  slave.pcm { type null }\n"
                        "  file \"" +
                            dir.File("keyed.raw") +
                            "\"\n"
                            "  format raw\n"
                            "}\n"));
  // direwolf takes server ports up to 49151 only.
  const int kissPort = FreeTcpPortIn(20000, 32767);
  ASSERT_GT(kissPort, 0);
  ASSERT_TRUE(WriteFile(dir.File("direwolf.conf"),
                        "ADEVICE stdin keyed\n"
                        "ARATE 44100\n"
                        "ACHANNELS 1\n"
                        "CHANNEL 0\n"
                        "MYCALL K1ABC-10\n"
                        "AGWPORT 0\n"
                        "KISSPORT " +
                            std::to_string(kissPort) + "\n"));
  Program modem;
  Program::Options options;
  options.workDir = dir.path();
  options.inputPipe = true;  // open and silent until the test writes: direwolf waits for audio
  options.env = {"ALSA_CONFIG_PATH=" + dir.File("asound.conf")};
  ASSERT_TRUE(modem.Start({direwolf, "-c", dir.File("direwolf.conf"), "-t", "0"}, options))
      << modem.error();
  if (!modem.WaitForOutput("Ready to accept KISS TCP client", Millis{20000})) {
    if (modem.Output().find("Could not open audio device keyed") != std::string::npos) {
      GTEST_SKIP() << "this ALSA library cannot open a pcm of type file over a null pcm:\n"
                   << modem.Output();
    }
    FAIL() << modem.Output();
  }

  const std::vector<int> ports = FreeTcpPorts(2);
  TcpListener gatewayListener;
  ASSERT_TRUE(gatewayListener.Listen(ports[1]));
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-v", "-s", kServerCall, "-t", std::to_string(ports[0]), "-K",
                           "127.0.0.1:" + std::to_string(kissPort), "-g", "127.0.0.1",
                           std::to_string(ports[1]), "-x", "kiss1,WIDE1-1"},
                          {ports[0]}));
  Client gateway;
  std::size_t at = 0;
  ASSERT_TRUE(gatewayListener.Accept(gateway)) << server.Console();
  ASSERT_TRUE(ReadPast(gateway, at, "vers tarvane 0.1"));
  ASSERT_TRUE(
      server.WaitForConsole("T:radio input 127.0.0.1:" + std::to_string(kissPort) + " connected"))
      << server.Console();
  // Silence after the audio lets the demodulator finish the frame.
  ASSERT_TRUE(modem.WriteInput(heard + std::string(44100 * 2, '\0'))) << modem.Output();
  ASSERT_TRUE(
      ReadPast(gateway, at, Gated("N0ABC-7>APRS", ">on the air", kServerCall), Millis{20000}))
      << modem.Output() << server.Console();

  ASSERT_TRUE(gateway.Send(std::string(kGatewayHeader) + "::N0ABC-7  :hello{01\r\n"));
  const std::string frame =
      "K1ABC-10>APZTRV,WIDE1-1:}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hello{01";
  ASSERT_TRUE(server.WaitForConsole("T:tx kiss1 sent: " + frame)) << server.Console();
  // direwolf shows the frame as it starts to send it; its audio follows within a second or two.
  ASSERT_TRUE(modem.WaitForOutput("[0L] " + frame, Millis{20000})) << modem.Output();
  std::string decoded;
  for (const Clock::time_point deadline = Clock::now() + Millis{10000}; Clock::now() < deadline;
       std::this_thread::sleep_for(Millis{200})) {
    ASSERT_TRUE(WriteFile(dir.File("keyed.wav"), Wav(ReadFile(dir.File("keyed.raw")))));
    Program decoder;
    ASSERT_TRUE(decoder.Start({atest, dir.File("keyed.wav")})) << decoder.error();
    ExitInfo exit;
    ASSERT_TRUE(decoder.WaitForExit(exit, Millis{10000})) << decoder.Output();
    decoded = decoder.Output();
    if (decoded.find("1 packets decoded") != std::string::npos) break;
  }
  EXPECT_NE(decoded.find("[0] " + frame + "\n"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("1 packets decoded"), std::string::npos) << decoded;
}

}  // namespace
}  // namespace e2e
