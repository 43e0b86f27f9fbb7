// End-to-end tests of the KISS radio inputs: a KISS TCP server played by the test that cuts its
// frames at every byte, drops the connection and comes back; a serial TNC played by a
// pseudo-terminal that is unplugged and plugged back; and hostile input (random bytes, a silent
// server, a flood) that must cost nothing but the bad frames. The 10 s retries are waited out on
// a moved clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/name_files.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";

// Sends the bytes one by one, each in a segment of its own.
::testing::AssertionResult SendBytewise(Client& link, const std::string& bytes) {
  for (char c : bytes) {
    if (!link.Send(std::string(1, c))) return ::testing::AssertionFailure() << "send failed";
    std::this_thread::sleep_for(Millis{1});
  }
  return ::testing::AssertionSuccess();
}

// Moves the server's clock and waits until it has run a pass at the new time and written the
// console text (count times in all), waking it with the waker's comment lines.
::testing::AssertionResult MoveClockUntil(Server& server, Client& waker, long offset,
                                          const std::string& text, std::size_t count = 1) {
  if (!server.MoveClock(offset)) return ::testing::AssertionFailure() << "cannot move the clock";
  auto written = [&](Millis wait) { return server.WaitForConsole(text, wait, count); };
  if (UntilNudged(waker, written)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no \"" << text << "\" (" << count << ") on the console:\n"
         << server.Console();
}

// Moves the clock and lets the server run a few passes at the new time.
void MoveClockAndRun(Server& server, Client& waker, long offset) {
  ASSERT_TRUE(server.MoveClock(offset));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(waker.Send(kWakeLine));
    std::this_thread::sleep_for(Millis{100});
  }
}

// One answer of the -w port.
std::string StatusPage(int httpPort, const std::string& path) {
  Client http;
  if (!http.Connect(httpPort) || !http.Send("GET " + path + " HTTP/1.0\r\n\r\n")) return "";
  http.ReadUntilClosed();
  return http.data();
}

class KissServerTest : public ::testing::Test {
 protected:
  void Start(bool fakeClock) {
    const std::vector<int> ports = FreeTcpPorts(3);
    port_ = ports[0];
    httpPort_ = ports[1];
    kissPort_ = ports[2];
    name_ = "T:radio input 127.0.0.1:" + std::to_string(kissPort_);
    ASSERT_TRUE(tnc_.Listen(kissPort_));
    // Without -v: the changes of an input's state reach the console all the same.
    ASSERT_TRUE(
        StartServer(server_,
                    {"-s", kServerCall, "-t", std::to_string(port_), "-w",
                     std::to_string(httpPort_), "-K", "127.0.0.1:" + std::to_string(kissPort_)},
                    {port_, httpPort_}, fakeClock));
    ASSERT_TRUE(tnc_.Accept(link_));
    ASSERT_TRUE(server_.WaitForConsole(name_ + " connected")) << server_.Console();
    ASSERT_TRUE(ConnectLoggedIn(observer_, port_, "N1OBS", true));
    at_ = observer_.data().size();
    // Logged in, so the login time limit does not close it when the clock moves.
    ASSERT_TRUE(ConnectLoggedIn(waker_, port_, "N1WAK", false));
  }

  Server server_;
  TcpListener tnc_;
  Client link_;  // the server's connection, seen from the KISS server
  Client observer_;
  Client waker_;
  std::size_t at_ = 0;
  int port_ = 0;
  int httpPort_ = 0;
  int kissPort_ = 0;
  std::string name_;
};

TEST_F(KissServerTest, FramesCutAtEveryByteAndAConnectionThatDropsAndComesBack) {
  ASSERT_NO_FATAL_FAILURE(Start(/*fakeClock=*/true));
  // An FEND and an FESC in the information field: both arrive escaped and are cut apart.
  const std::string info = "!4903.50N/07201.75W-\xC0 and \xDB inside";
  ASSERT_TRUE(SendBytewise(link_, KissFrame("N1ABC-7", "APRS", {"WIDE1-1"}, info)));
  EXPECT_TRUE(ReadNext(observer_, at_, Gated("N1ABC-7>APRS,WIDE1-1", info)));

  // The KISS server goes away altogether: one entry for the loss, one for the first failed
  // attempt 10 s later, none for the attempts after it.
  link_.Close();
  tnc_.Close();
  ASSERT_TRUE(server_.WaitForConsole(name_ + " lost: closed by the peer t=")) << server_.Console();
  ASSERT_TRUE(MoveClockUntil(server_, waker_, 10,
                             name_ + " unreachable: Connection refused, retrying every 10 s"));
  ASSERT_NO_FATAL_FAILURE(MoveClockAndRun(server_, waker_, 20));
  ASSERT_NO_FATAL_FAILURE(MoveClockAndRun(server_, waker_, 30));

  // Back: the next attempt connects, and frames flow again.
  ASSERT_TRUE(tnc_.Listen(kissPort_));
  ASSERT_TRUE(server_.MoveClock(40));
  ASSERT_TRUE(UntilNudged(waker_, [&](Millis wait) { return tnc_.Pending(wait); }));
  ASSERT_TRUE(tnc_.Accept(link_));
  ASSERT_TRUE(server_.WaitForConsole(name_ + " connected", kWait, 2)) << server_.Console();
  const std::string frame = KissFrame("N1DEF-9", "APRS", {}, ">back again");
  ASSERT_TRUE(link_.Send(frame.substr(0, 10)));
  std::this_thread::sleep_for(Millis{20});
  ASSERT_TRUE(link_.Send(frame.substr(10)));
  EXPECT_TRUE(ReadPast(observer_, at_, Gated("N1DEF-9>APRS", ">back again")));

  const std::string console = server_.Console();
  EXPECT_EQ(server_.ConsoleCount(name_ + " lost"), 1u) << console;
  EXPECT_EQ(server_.ConsoleCount(name_ + " unreachable"), 1u) << console;
  EXPECT_EQ(server_.ConsoleCount(name_ + " connected"), 2u) << console;
  // The page, the JSON and the metrics show the input with the counters of its present
  // connection.
  const std::string kiss = "127.0.0.1:" + std::to_string(kissPort_);
  const std::string bytes = std::to_string(frame.size());
  const std::string page = StatusPage(httpPort_, "/");
  EXPECT_NE(page.find("kiss1 KISS TCP " + kiss + " connected "), std::string::npos) << page;
  EXPECT_NE(page.find(", frames 1, bytes " + bytes + ", errors 0, connections 2"),
            std::string::npos);
  const std::string json = StatusPage(httpPort_, "/status.json");
  EXPECT_NE(json.find("{\"name\":\"kiss1\",\"kind\":\"kiss_tcp\",\"open\":true,\"address\":\"" +
                      kiss + "\",\"baud\":null,\"state\":\"connected\",\"frames\":1,\"bytes\":" +
                      bytes + ",\"errors\":0,\"connections\":2,\"connected_since\":{"),
            std::string::npos)
      << json;
  const std::string metrics = StatusPage(httpPort_, "/metrics");
  EXPECT_NE(metrics.find("tarvane_radio_input_connections_total{input=\"kiss1\",address=\"" + kiss +
                         "\"} 2\n"),
            std::string::npos)
      << metrics;

  // The end of the process closes the input with the counters of its connection.
  server_.Stop();
  EXPECT_NE(server_.Console().find(name_ + " closed t="), std::string::npos) << server_.Console();
}

TEST_F(KissServerTest, HostileInputCostsOnlyTheBadFrames) {
  ASSERT_NO_FATAL_FAILURE(Start(/*fakeClock=*/true));
  Client feeder;
  ASSERT_TRUE(ConnectLoggedIn(feeder, port_, "N1FED", true));
  int sequence = 0;
  // A line of a verified client reaches the observer while the radio input does what it does.
  auto clientServed = [&]() -> ::testing::AssertionResult {
    const std::string line = "N1FED>APRS,TCPIP*:>served " + std::to_string(++sequence);
    if (!feeder.Send(line + "\r\n")) return ::testing::AssertionFailure() << "feeder closed";
    return ReadPast(observer_, at_, line + "\r\n", Millis{2000});
  };

  // A server that sends nothing for an hour keeps its connection: a quiet channel is normal.
  EXPECT_TRUE(clientServed());
  ASSERT_NO_FATAL_FAILURE(MoveClockAndRun(server_, waker_, 3600));
  EXPECT_TRUE(clientServed());

  // Random bytes in reads of random sizes, ending in the middle of an escape; then a sane frame.
  std::mt19937 random(12);
  std::string noise;
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>(random());
  for (std::size_t from = 0; from < noise.size();) {
    std::size_t n = std::min<std::size_t>(random() % 3000 + 1, noise.size() - from);
    ASSERT_TRUE(link_.Send(noise.substr(from, n)));
    from += n;
  }
  ASSERT_TRUE(link_.Send("\xDB"));
  const std::string sane = KissFrame("N1ABC-7", "APRS", {}, ">after the noise");
  ASSERT_TRUE(link_.Send(sane));
  EXPECT_TRUE(ReadPast(observer_, at_, Gated("N1ABC-7>APRS", ">after the noise")));
  EXPECT_TRUE(clientServed());

  // A flood of 10 MB/s for two seconds; clients are served meanwhile, sane frames follow.
  std::atomic<bool> flooding{true};
  std::atomic<std::size_t> flooded{0};
  std::thread flood([&] {
    std::mt19937 bytes(34);
    std::string chunk(65536, '\0');
    for (char& c : chunk) c = static_cast<char>(bytes());
    const auto start = Clock::now();
    for (int i = 0; Clock::now() - start < Millis{2000}; ++i) {
      // 64 KiB every 6.4 ms is 10 MB/s; a server that reads less holds the sender back.
      std::this_thread::sleep_until(start + std::chrono::microseconds(6400) * i);
      if (!link_.Send(chunk, Millis{500})) break;
      flooded += chunk.size();
    }
    flooding = false;
  });
  int servedDuringFlood = 0;
  while (flooding) {
    EXPECT_TRUE(clientServed()) << "during the flood";
    ++servedDuringFlood;
  }
  flood.join();
  EXPECT_GE(servedDuringFlood, 2);
  const std::string after = KissFrame("N1GHI", "APRS", {"WIDE2-2"}, ">after the flood");
  ASSERT_TRUE(link_.Send(after));
  EXPECT_TRUE(ReadPast(observer_, at_, Gated("N1GHI>APRS,WIDE2-2", ">after the flood")));
  EXPECT_TRUE(server_.Running());
  EXPECT_EQ(server_.ConsoleCount(name_ + " connected"), 1u) << server_.Console();
  std::printf("flood: %zu bytes in 2 s taken by the server\n", flooded.load());
}

// Names of KISS servers are looked up as the uplink's are: in a private name space of the test,
// without holding the loop, each address in turn.
class KissServerNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PrivateNameFilesPermitted(why)) GTEST_SKIP() << why;
  }
};

TEST_F(KissServerNames, TheNextAddressOfTheNameIsTriedAtOnce) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "needs the IPv6 loopback address ::1";
  const std::vector<int> ports = FreeTcpPorts(2);
  TcpListener tnc;  // 127.0.0.1 only: ::1 refuses
  ASSERT_TRUE(tnc.Listen(ports[1]));
  TempDir names;
  // The resolver puts ::1 before 127.0.0.1; the only name server is one that is not there.
  ASSERT_TRUE(WriteNameFiles(names.path(), "::1 modem.test\n127.0.0.1 modem.test\n", "127.0.0.1"));
  Server server;
  server.UsePrivateNameFiles(names.path());
  const std::string name = "T:radio input modem.test:" + std::to_string(ports[1]);
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(ports[0]), "-K",
                           "modem.test:" + std::to_string(ports[1])},
                          {ports[0]}));
  Client link;
  ASSERT_TRUE(tnc.Accept(link));
  ASSERT_TRUE(server.WaitForConsole(name + " connected")) << server.Console();
  EXPECT_EQ(server.ConsoleCount("unreachable"), 0u) << server.Console();
}

// The name takes seconds to resolve; meanwhile clients are served within 100 ms, and the input
// connects once the answer is there.
TEST_F(KissServerNames, ASlowLookupHoldsUpNoClient) {
  constexpr Millis kLookup{2000};
  constexpr Millis kPrompt{100};
  DnsStub dns;
  if (!dns.Start({{"slow.test", "127.0.0.1"}}, kLookup)) {
    GTEST_SKIP() << "cannot serve DNS on port 53 of a loopback address (needs root)";
  }
  const std::vector<int> ports = FreeTcpPorts(2);
  TcpListener tnc;
  ASSERT_TRUE(tnc.Listen(ports[1]));
  TempDir names;
  ASSERT_TRUE(WriteNameFiles(names.path(), "", dns.address()));
  Server server;
  server.UsePrivateNameFiles(names.path());
  const auto started = Clock::now();
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(ports[0]), "-K",
                           "slow.test:" + std::to_string(ports[1])},
                          {ports[0]}));
  Client sender, receiver;
  ASSERT_TRUE(ConnectLoggedIn(sender, ports[0], "N1SND", true));
  ASSERT_TRUE(ConnectLoggedIn(receiver, ports[0], "N1RCV", true));
  std::size_t at = receiver.data().size();
  int lines = 0;
  while (Clock::now() - started < kLookup - Millis{500}) {
    const std::string line = "N1SND>APRS,TCPIP*:>line " + std::to_string(++lines) + "\r\n";
    ASSERT_TRUE(sender.Send(line));
    ASSERT_TRUE(ReadPast(receiver, at, line, kPrompt)) << "line " << lines;
    std::this_thread::sleep_for(Millis{200});
  }
  EXPECT_GE(lines, 3);
  EXPECT_FALSE(tnc.Pending(Millis{0}));
  Client link;
  ASSERT_TRUE(tnc.Accept(link, kLookup + Millis{2000})) << server.Console();
  ASSERT_TRUE(link.Send(KissFrame("N1ABC", "APRS", {}, ">after the lookup")));
  EXPECT_TRUE(ReadPast(receiver, at, Gated("N1ABC>APRS", ">after the lookup")));
  EXPECT_GE(dns.queries(), 1);
}

TEST(SerialTnc, RawAt9600BaudUnpluggedAndPluggedBack) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string device = dir.File("tnc");
  SerialLine line;
  ASSERT_TRUE(line.Plug(device));
  const int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(port), "-T", device + ":9600"},
                          {port}, /*fakeClock=*/true));
  const std::string name = "T:radio input " + device;
  ASSERT_TRUE(server.WaitForConsole(name + " open at 9600 baud")) << server.Console();

  // The line as the server set it: raw, 9600 baud both ways, 8N1, no flow control.
  {
    int fd = open(line.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }

  Client observer;
  ASSERT_TRUE(ConnectLoggedIn(observer, port, "N1OBS", true));
  std::size_t at = observer.data().size();
  Client waker;
  ASSERT_TRUE(ConnectLoggedIn(waker, port, "N1WAK", false));
  const std::string first = KissFrame("N1ABC-7", "APRS", {"WIDE1-1"}, "!4903.50N/07201.75W-serial");
  ASSERT_TRUE(line.Write(first.substr(0, 7)));
  std::this_thread::sleep_for(Millis{20});
  ASSERT_TRUE(line.Write(first.substr(7)));
  EXPECT_TRUE(ReadNext(observer, at, Gated("N1ABC-7>APRS,WIDE1-1", "!4903.50N/07201.75W-serial")));

  // Unplugged: lost at once, the name gone at the next attempt, 10 s later.
  line.Unplug();
  ASSERT_TRUE(server.WaitForConsole(name + " lost: ")) << server.Console();
  ASSERT_TRUE(MoveClockUntil(
      server, waker, 10, name + " cannot open: No such file or directory, retrying every 10 s"));
  ASSERT_NO_FATAL_FAILURE(MoveClockAndRun(server, waker, 20));

  // Plugged back: a new terminal behind the name, opened at the next attempt.
  ASSERT_TRUE(line.Plug(device));
  ASSERT_TRUE(MoveClockUntil(server, waker, 30, name + " open at 9600 baud", 2));
  ASSERT_TRUE(line.Write(KissFrame("N1DEF", "APRS", {}, ">plugged back")));
  EXPECT_TRUE(ReadPast(observer, at, Gated("N1DEF>APRS", ">plugged back")));
  EXPECT_EQ(server.ConsoleCount(name + " cannot open"), 1u) << server.Console();
}

}  // namespace
}  // namespace e2e
