// End-to-end tests of client filters and of logins as a common client library makes them: it
// reads the banner with one receive, sends its login line and then makes ONE receive of at most
// the login's length plus 100 bytes, which must begin with the "# logresp" line (split at
// spaces: "#", "logresp", call, status, rest). Anything that arrives between the banner and the
// answer (a net beacon) breaks such a login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr char kServerCall[] = "N0CALL-10";
constexpr char kBeaconText[] = "!4903.50N/07201.75W&beacon";

// The library's way of logging in, on a plain socket. Returns "" on success, else what failed;
// received holds what the answer's one receive gave.
std::string LibraryStyleLogin(int port, const std::string& call, const std::string& login, int& fd,
                              std::string& received) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "no socket";
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connect";
  char banner[512];
  ssize_t n = recv(fd, banner, sizeof banner, 0);
  if (n <= 0 || banner[0] != '#') return "no banner";
  if (send(fd, login.data(), login.size(), 0) != static_cast<ssize_t>(login.size())) {
    return "no send";
  }
  std::vector<char> answer(login.size() + 100);
  n = recv(fd, answer.data(), answer.size(), 0);
  if (n <= 0) return "no answer";
  std::string text(answer.data(), static_cast<std::size_t>(n));
  received = text;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    std::size_t space = text.find(' ', at);
    if (space == std::string::npos) return "answer of too few parts: " + text;
    parts.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  if (parts[0] != "#" || parts[1] != "logresp") return "answer is no logresp: " + text;
  if (parts[2] != call) return "answer for another call: " + text;
  if (parts[3] != "unverified,") return "answer with status " + parts[3];
  return "";
}

// Reads from fd until the text has arrived in data (or 5 s pass).
bool ReceiveUntil(int fd, std::string& data, const std::string& text) {
  char buffer[2048];
  while (data.find(text) == std::string::npos) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(Filters, LibraryStyleLoginsWithBeaconAndFilterChange) {
  int tcpPort = FreeTcpPort();
  int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(WriteFile(server.File("beacon.txt"), std::string(kBeaconText) + "\n"));
  ASSERT_TRUE(StartServer(server,
                          {"-s", kServerCall, "-t", std::to_string(tcpPort), "-n", "20:beacon.txt",
                           "-M", "127.0.0.1:" + std::to_string(udpPort), "-m", "40"},
                          {tcpPort}));
  const std::string filter = "r/49.05/-72.02/100 t/m";
  int logins = 0;
  std::vector<int> sockets;
  std::string data;  // what the first client received after its banner
  for (int k = 0; k < 20; ++k) {
    std::string call = "N0CALL-" + std::to_string(k % 15 + 1);
    std::string login = "user " + call + " pass -1 vers aprslib 0.7.2 filter " + filter + "\r\n";
    int fd = -1;
    std::string received;
    std::string fault = LibraryStyleLogin(tcpPort, call, login, fd, received);
    if (k == 0) data = received;
    EXPECT_EQ(fault, "") << "login " << k;
    logins += fault.empty();
    if (fd >= 0) sockets.push_back(fd);
  }
  EXPECT_EQ(logins, 20);
  RecordProperty("library_style_logins_of_20", logins);
  for (std::size_t k = 1; k < sockets.size(); ++k) close(sockets[k]);
  ASSERT_FALSE(sockets.empty());
  int fd = sockets[0];

  // The first client's answer showed its filter as written; the beacon came after it.
  EXPECT_EQ(
      data.rfind("# logresp N0CALL-1 unverified, server N0CALL-10 filter " + filter + "\r\n", 0),
      0u)
      << data;
  ASSERT_TRUE(ReceiveUntil(fd, data, std::string(":") + kBeaconText + "\r\n")) << data;
  const std::string far = "N1FAR-1>APRS:!3350.00S/15112.00E-far away";
  const std::string near = "N1NEAR-1>APRS:!4903.50N/07201.75W-near";
  ASSERT_TRUE(SendUdp(udpPort, far));
  ASSERT_TRUE(SendUdp(udpPort, near));
  ASSERT_TRUE(ReceiveUntil(fd, data, "near\r\n")) << data;
  EXPECT_EQ(data.find("far away"), std::string::npos) << data;

  // #filter replaces it: now only N1FAR-1's lines, and the answer names the accepted text.
  const std::string change = "#filter  b/n1far-1   x/1\r\n";
  ASSERT_EQ(send(fd, change.data(), change.size(), 0), static_cast<ssize_t>(change.size()));
  ASSERT_TRUE(
      ReceiveUntil(fd, data, "# filter b/n1far-1 active\r\n# filter term not understood: x/1\r\n"))
      << data;
  std::size_t after = data.size();
  ASSERT_TRUE(SendUdp(udpPort, near + " again"));
  ASSERT_TRUE(SendUdp(udpPort, far + " again"));
  ASSERT_TRUE(ReceiveUntil(fd, data, "far away again\r\n")) << data;
  EXPECT_EQ(data.find("near again", after), std::string::npos) << data;

  // "#filter" alone clears it: everything again.
  const std::string clear = "#filter\r\n";
  ASSERT_EQ(send(fd, clear.data(), clear.size(), 0), static_cast<ssize_t>(clear.size()));
  ASSERT_TRUE(ReceiveUntil(fd, data, "# filter  active\r\n")) << data;
  ASSERT_TRUE(SendUdp(udpPort, near + " third"));
  ASSERT_TRUE(ReceiveUntil(fd, data, "near third\r\n")) << data;
  close(fd);
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace e2e
