// A small, bounded load on the radio fan-out, as a guard against regressions: every frame must
// reach every client, at a CPU cost far below what would hurt. Not a benchmark.
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(Load, RadioBurstsReachEveryClientWhole) {
  constexpr int kClients = 20;
  constexpr int kBursts = 20;
  constexpr int kBurstFrames = 100;
  int tcpPort = FreeTcpPort();
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", "N0CALL-10", "-t", std::to_string(tcpPort), "-M",
                           "127.0.0.1:" + std::to_string(udpPort), "-d", "0", "-m", "100"},
                          {tcpPort}));
  std::vector<Client> clients(kClients);
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(ConnectLoggedIn(clients[i], tcpPort, "N0LD-" + std::to_string(i + 1), true));
  }
  long ticksBefore = server.CpuTicks();
  UdpSender radio;
  ASSERT_TRUE(radio.ok());
  std::vector<std::size_t> at(kClients, 0);
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = clients[i].data().size();
  for (int burst = 0; burst < kBursts; ++burst) {
    std::string last;
    for (int n = 0; n < kBurstFrames; ++n) {
      std::string seq = std::to_string(burst * kBurstFrames + n);
      last = "N0SRC-7>APRS,WIDE1-1,qAR,N0CALL-10:!4903.50N/07201.75W-load seq " + seq + "\r\n";
      ASSERT_TRUE(
          radio.Send(udpPort, "N0SRC-7>APRS,WIDE1-1:!4903.50N/07201.75W-load seq " + seq + "\r\n"));
    }
    // Read each client up to the burst's last frame before the next burst, so no client's
    // receive buffer can fill and turn a slow test reader into a loss.
    for (int i = 0; i < kClients; ++i) {
      ASSERT_TRUE(ReadPast(clients[i], at[i], last)) << "client " << i << " burst " << burst;
    }
  }
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    const std::string& data = clients[i].data();
    std::size_t frames = 0;
    for (std::size_t p = data.find(" seq "); p != std::string::npos; p = data.find(" seq ", p + 1))
      ++frames;
    EXPECT_EQ(frames, static_cast<std::size_t>(kBursts * kBurstFrames));
  }
  long ticks = server.CpuTicks() - ticksBefore;
  long perSecond = sysconf(_SC_CLK_TCK);
  // 40,000 deliveries; even a slow, sanitized build spends far less than 4 s of CPU on them.
  EXPECT_LT(ticks, 4 * perSecond);
  RecordProperty("server_cpu_ticks", static_cast<int>(ticks));
}

// With every descriptor of the process in use, a new connection is refused with the full-server
// line instead of waiting in the backlog (where it would wake every pass), and the server goes
// on serving: once links close, new clients are greeted again.
TEST(Load, OutOfDescriptorsRefusesCleanlyAndKeepsServing) {
  int tcpPort = FreeTcpPort();
  TempDir dir;
  Program server;
  Program::Options options;
  options.workDir = dir.path();
  ASSERT_TRUE(server.Start({"prlimit", "--nofile=40:40", BinaryPath(), "-s", "N0CALL-10", "-t",
                            std::to_string(tcpPort), "-m", "1000"},
                           options))
      << server.error();
  Client probe;  // the first connection waits for the listener
  for (int attempt = 0; attempt < 50 && !probe.Connect(tcpPort, "127.0.0.1", Millis(100));
       ++attempt) {
    usleep(100 * 1000);
  }
  ASSERT_TRUE(probe.ReadUntil("\r\n")) << server.Output();
  std::vector<Client> clients(60);
  int greeted = 0;
  int refused = 0;
  for (Client& client : clients) {
    ASSERT_TRUE(client.Connect(tcpPort));
    ASSERT_TRUE(client.ReadUntil("\r\n")) << "no first line after " << greeted << " greeted";
    if (client.data() == kBanner) {
      ++greeted;
    } else {
      EXPECT_EQ(client.data(), "# server full\r\n");
      EXPECT_TRUE(client.ReadUntilClosed());
      ++refused;
    }
  }
  EXPECT_GT(greeted, 20);
  EXPECT_GT(refused, 0);
  for (int i = 0; i < 5; ++i) clients[i].Close();
  bool greetedAgain = false;
  for (int attempt = 0; attempt < 20 && !greetedAgain; ++attempt) {
    Client again;
    ASSERT_TRUE(again.Connect(tcpPort));
    ASSERT_TRUE(again.ReadUntil("\r\n"));
    greetedAgain = again.data() == kBanner;
    if (!greetedAgain) usleep(200 * 1000);
  }
  EXPECT_TRUE(greetedAgain);
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace e2e
