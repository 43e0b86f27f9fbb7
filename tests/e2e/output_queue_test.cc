// End-to-end tests of what reaches a client that reads slowly or not at all: every line the
// link's output queue can hold arrives once the reader goes on; a client that never reads is
// closed after a minute of a full queue while the others lose nothing; distinct lines are never
// taken for duplicates of each other; a large status page reaches a slow reader whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "helpers/crc_collisions.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";

// A socket connected to 127.0.0.1:port whose receive buffer was set to the given size before
// the connect (so the window the server sees is small from the start); -1 on failure.
int ConnectWithReceiveBuffer(int port, int bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Logs the client in verified on a connection with a small receive buffer.
::testing::AssertionResult SmallBufferLoggedIn(Client& client, int port, const std::string& call,
                                               int bytes) {
  client.Adopt(ConnectWithReceiveBuffer(port, bytes));
  if (!client.connected()) return ::testing::AssertionFailure() << "no connection";
  if (!client.ReadUntil(kBanner)) return ::testing::AssertionFailure() << "no banner";
  const std::string login =
      "user " + call + " pass " + std::to_string(AprsPasscode(call)) + " vers e2e 1.0\r\n";
  if (!client.Send(login) || !client.ReadUntil(" verified,")) {
    return ::testing::AssertionFailure() << "no login reply: " << client.data();
  }
  return ::testing::AssertionSuccess();
}

// How often the text occurs in data.
std::size_t Count(const std::string& data, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t p = data.find(text); p != std::string::npos; p = data.find(text, p + 1)) ++n;
  return n;
}

// The radio-side line with the sequence number (and padding to make it longer) and the line a
// client receives for it.
std::string RadioLine(int n, std::size_t pad = 0) {
  return "N0SRC>APRS:>q " + std::to_string(n) + std::string(pad, '.') + "\r\n";
}
std::string Delivered(int n, std::size_t pad = 0) {
  return "N0SRC>APRS,qAR," + std::string(kServerCall) + ":>q " + std::to_string(n) +
         std::string(pad, '.') + "\r\n";
}

// True when data holds the lines of 0 to count - 1, each exactly once and in order.
::testing::AssertionResult HoldsEveryLineInOrder(const std::string& data, int count,
                                                 std::size_t pad = 0) {
  std::size_t at = 0;
  for (int n = 0; n < count; ++n) {
    std::size_t p = data.find(Delivered(n, pad), at);
    if (p == std::string::npos) return ::testing::AssertionFailure() << "line " << n << " missing";
    at = p + 1;
  }
  if (Count(data, ">q ") != static_cast<std::size_t>(count)) {
    return ::testing::AssertionFailure() << Count(data, ">q ") << " lines, not " << count;
  }
  return ::testing::AssertionSuccess();
}

class SlowReader : public ::testing::Test {
 protected:
  void Start(bool fakeClock) {
    tcpPort_ = FreeTcpPort();
    udpPort_ = FreeUdpPort();
    ASSERT_TRUE(StartServer(server_,
                            {"-v", "-s", kServerCall, "-t", std::to_string(tcpPort_), "-M",
                             "127.0.0.1:" + std::to_string(udpPort_)},
                            {tcpPort_}, fakeClock));
  }
  int tcpPort_ = -1;
  int udpPort_ = -1;
  Server server_;
  UdpSender radio_;
};

// 500 lines a second for 12 s; one client reads all along, the other stops for 10 s after the
// first second. Neither misses a line.
TEST_F(SlowReader, AClientThatPausesTenSecondsReceivesEveryLine) {
  Start(false);
  Client prompt;
  Client pausing;
  ASSERT_TRUE(ConnectLoggedIn(prompt, tcpPort_, "N0PRM", true));
  ASSERT_TRUE(SmallBufferLoggedIn(pausing, tcpPort_, "N0PAU", 4096));
  constexpr int kRate = 500;
  constexpr int kLines = 12 * kRate;
  const auto start = Clock::now();
  for (int n = 0; n < kLines; n += 10) {
    for (int i = n; i < n + 10; ++i) ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(i)));
    std::this_thread::sleep_until(start + Millis{(n + 10) * 1000 / kRate});
    ASSERT_TRUE(prompt.ReadFor(Millis{0}));
    const auto elapsed = Clock::now() - start;
    if (elapsed < std::chrono::seconds{1} || elapsed > std::chrono::seconds{11}) {
      ASSERT_TRUE(pausing.ReadFor(Millis{0}));
    }
  }
  ASSERT_TRUE(prompt.ReadUntil(Delivered(kLines - 1)));
  ASSERT_TRUE(pausing.ReadUntil(Delivered(kLines - 1), Millis{10000}));
  EXPECT_TRUE(HoldsEveryLineInOrder(prompt.data(), kLines));
  EXPECT_TRUE(HoldsEveryLineInOrder(pausing.data(), kLines));
}

// A client that never reads: its queue fills and refuses lines, and after 60 s of that (on the
// server's clock) it is closed with a log entry naming the refused lines, having received little
// more than its socket buffers hold. The client reading beside it receives every line.
TEST_F(SlowReader, AClientThatNeverReadsIsClosedAfterAMinuteOfAFullQueue) {
  Start(true);
  Client prompt;
  Client stuck;
  ASSERT_TRUE(ConnectLoggedIn(prompt, tcpPort_, "N0PRM", true));
  ASSERT_TRUE(SmallBufferLoggedIn(stuck, tcpPort_, "N0STK", 4096));
  // About 8 MB: more than the queue and the socket buffers (which the system grows for a
  // loopback connection) hold.
  constexpr int kLines = 40000;
  constexpr std::size_t kPad = 160;
  std::size_t at = prompt.data().size();
  for (int n = 0; n < kLines; n += 100) {
    for (int i = n; i < n + 100; ++i) ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(i, kPad)));
    ASSERT_TRUE(ReadPast(prompt, at, Delivered(n + 99, kPad)));
  }
  ASSERT_TRUE(server_.WaitForConsole("tx buf overflow")) << "the queue never filled";
  EXPECT_TRUE(HoldsEveryLineInOrder(prompt.data(), kLines, kPad));

  // Within the minute the client stays.
  ASSERT_TRUE(server_.MoveClock(50));
  ASSERT_TRUE(prompt.Send(kWakeLine));
  EXPECT_FALSE(server_.WaitForConsole("output queue full", Millis{2500}));
  ASSERT_TRUE(server_.MoveClock(61));
  ASSERT_TRUE(UntilNudged(prompt, [&](Millis wait) {
    return server_.WaitForConsole("T:closed N0STK 127.0.0.1: output queue full for 60 s, txd=",
                                  wait);
  })) << server_.Console();
  ASSERT_TRUE(stuck.ReadUntilClosed(Millis{10000}));
  // The closing statistics count the refused lines too.
  EXPECT_TRUE(server_.WaitForConsole(" txd=", kWait, 2)) << server_.Console();
  EXPECT_LT(Count(stuck.data(), ">q "), static_cast<std::size_t>(kLines));
  // After the close it reads only what the socket buffers held: the server's send buffer is
  // held small (the system would grow it to megabytes of old lines).
  EXPECT_LT(stuck.data().size(), 256u * 1024);

  // The others go on receiving.
  ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(kLines)));
  EXPECT_TRUE(prompt.ReadUntil(Delivered(kLines)));
  EXPECT_TRUE(server_.Running());
}

// A figure of the process's /proc status in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// 100 clients that connect and never read would hold 26 MB of output queues. With -o 2 the
// server's memory grows by little more than those 2 MiB, the client reading beside them loses
// nothing, and the log says that queued lines were dropped for the bound.
TEST_F(SlowReader, ManyClientsThatStopReadingHoldNoMoreThanTheBound) {
  ASSERT_GE(RaiseDescriptorLimit(), 300);
  tcpPort_ = FreeTcpPort();
  udpPort_ = FreeUdpPort();
  ASSERT_TRUE(
      StartServer(server_,
                  {"-s", kServerCall, "-t", std::to_string(tcpPort_), "-M",
                   "127.0.0.1:" + std::to_string(udpPort_), "-m", "200", "-o", "2", "-l", "1:-"},
                  {tcpPort_}));
  Client prompt;
  ASSERT_TRUE(ConnectLoggedIn(prompt, tcpPort_, "N0PRM", true));
  std::vector<Client> stuck(100);
  for (Client& client : stuck) {
    client.Adopt(ConnectWithReceiveBuffer(tcpPort_, 4096));
    ASSERT_TRUE(client.ReadUntil(kBanner));
  }
  const long before = StatusKib(server_.pid(), "VmRSS:");
  ASSERT_GT(before, 0);
  // 800 KB for each client: more than its queue and the socket buffers hold.
  constexpr int kLines = 4000;
  constexpr std::size_t kPad = 160;
  std::size_t at = prompt.data().size();
  for (int n = 0; n < kLines; n += 100) {
    for (int i = n; i < n + 100; ++i) ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(i, kPad)));
    ASSERT_TRUE(ReadPast(prompt, at, Delivered(n + 99, kPad)));
  }
  EXPECT_TRUE(HoldsEveryLineInOrder(prompt.data(), kLines, kPad));
  const long grown = StatusKib(server_.pid(), "VmHWM:") - before;
  // The 2 MiB of queues, 1 MiB of spare chunks and the tables the lines touched.
  EXPECT_LT(grown, 8 * 1024) << "KiB";
  EXPECT_TRUE(server_.WaitForConsole("T:output memory at the bound of 2 MiB (-o): "))
      << server_.Console();
}

// With -b the lines wait up to the batching time and then leave together, in one segment.
// They arrive in passes of their own, so later lines join what each client holds from earlier
// ones; the filtered client, served first, starts holding only at the second line.
TEST_F(SlowReader, WriteBatchingHoldsLinesForItsTimeAndNoLonger) {
  tcpPort_ = FreeTcpPort();
  udpPort_ = FreeUdpPort();
  ASSERT_TRUE(StartServer(server_,
                          {"-s", kServerCall, "-t", std::to_string(tcpPort_), "-M",
                           "127.0.0.1:" + std::to_string(udpPort_), "-b", "400"},
                          {tcpPort_}));
  Client client;
  Client filtered;
  ASSERT_TRUE(ConnectLoggedIn(client, tcpPort_, "N0BAT", true));
  ASSERT_TRUE(ConnectLoggedIn(filtered, tcpPort_, "N0FLT", true, "filter b/N0SRC"));
  const std::string other = "N0OTH>APRS:>other\r\n";
  const std::string otherDelivered = "N0OTH>APRS,qAR," + std::string(kServerCall) + ":>other\r\n";
  const std::size_t before = client.data().size();
  const std::size_t filteredBefore = filtered.data().size();
  const auto sentAt = Clock::now();
  ASSERT_TRUE(radio_.Send(udpPort_, other));
  for (int n = 0; n < 3; ++n) {
    std::this_thread::sleep_for(Millis{30});
    ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(n)));
  }
  // Well inside the batching time nothing has arrived.
  EXPECT_TRUE(client.ReadFor(Millis{150}));
  EXPECT_EQ(client.data().size(), before);
  ASSERT_TRUE(client.ReadUntil(Delivered(2), Millis{3000}));
  EXPECT_LT(Clock::now() - sentAt, Millis{2000});
  EXPECT_EQ(client.data().substr(before),
            otherDelivered + Delivered(0) + Delivered(1) + Delivered(2));
  // The next batch starts afresh.
  for (int n = 3; n < 6; ++n) ASSERT_TRUE(radio_.Send(udpPort_, RadioLine(n)));
  ASSERT_TRUE(client.ReadUntil(Delivered(5), Millis{3000}));
  ASSERT_TRUE(filtered.ReadUntil(Delivered(5), Millis{3000}));
  std::string all;
  for (int n = 0; n < 6; ++n) all += Delivered(n);
  EXPECT_EQ(client.data().substr(before), otherDelivered + all);
  EXPECT_EQ(filtered.data().substr(filteredBefore), all);
}

// 2000 distinct lines whose keys share one 16-bit CRC: a filter keyed on that CRC alone refused
// all but the first.
TEST(DuplicateFilter, TwoThousandLinesWithCollidingCrcsAllReachAClient) {
  const std::vector<std::string> lines = crc_collisions::CollidingLines("N0SRC", 2000);
  ASSERT_EQ(lines.size(), 2000u);
  int tcpPort = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server, {"-s", kServerCall, "-t", std::to_string(tcpPort)}, {tcpPort}));
  Client source;
  Client receiver;
  ASSERT_TRUE(ConnectLoggedIn(receiver, tcpPort, "N0RCV", true));
  ASSERT_TRUE(ConnectLoggedIn(source, tcpPort, "N0SRC", true));
  std::size_t at = receiver.data().size();
  for (std::size_t i = 0; i < lines.size(); i += 100) {
    std::string batch;
    for (std::size_t j = i; j < i + 100; ++j) batch += lines[j] + "\r\n";
    ASSERT_TRUE(source.Send(batch));
    ASSERT_TRUE(ReadPast(receiver, at, lines[i + 99] + "\r\n"));
  }
  // A true copy is still refused: the marker after it arrives with nothing before it.
  ASSERT_TRUE(source.Send(lines[0] + "\r\nN0SRC>APRS:>marker\r\n"));
  ASSERT_TRUE(ReadNext(receiver, at, "N0SRC>APRS:>marker\r\n"));
  for (const std::string& line : lines)
    EXPECT_EQ(Count(receiver.data(), line + "\r\n"), 1u) << line;
}

// A page of 1000 connections (about 360 KB) to a reader with a 4 KiB receive buffer that takes
// 4 KiB at a time with pauses: the page arrives whole.
TEST(StatusPage, APageOfAThousandConnectionsReachesASlowReaderWhole) {
  ASSERT_GE(RaiseDescriptorLimit(), 1100);
  constexpr int kClients = 1000;
  const std::vector<int> ports = FreeTcpPorts(2);
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(ports[0]), "-w",
                           std::to_string(ports[1]), "-m", "1100"},
                          {ports[0], ports[1]}));
  std::vector<Client> clients(kClients);
  for (Client& client : clients) ASSERT_TRUE(ConnectGreeted(client, ports[0]));

  Client http;
  http.Adopt(ConnectWithReceiveBuffer(ports[1], 4096));
  ASSERT_TRUE(http.connected());
  ASSERT_TRUE(http.Send("GET / HTTP/1.0\r\n\r\n"));
  const auto deadline = Clock::now() + std::chrono::seconds{60};
  while (!http.peerClosed() && Clock::now() < deadline) {
    http.ReadFor(Millis{1});
    std::this_thread::sleep_for(Millis{2});
  }
  ASSERT_TRUE(http.peerClosed());
  const std::string& page = http.data();
  EXPECT_EQ(Count(page, "<TD>in</TD>"), static_cast<std::size_t>(kClients));
  EXPECT_EQ(page.substr(page.size() - 14), "</BODY></HTML>");
  EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - page.find("\r\n\r\n") - 4) +
                      "\r\n"),
            std::string::npos);
  EXPECT_GT(page.size(), 300000u);
}

}  // namespace
}  // namespace e2e
