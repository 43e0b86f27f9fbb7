#include "core/transport.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/serial_line.h"

namespace {

// Both ends of a descriptor of each row: a socket pair, and a serial line that is a
// pseudo-terminal opened as the server opens its TNCs, with the test holding the master.
struct Ends {
  int ours = -1;
  int peer = -1;
  ~Ends() {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
};

bool Open(TransportKind kind, Ends& ends) {
  if (kind == TransportKind::kSocket) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) return false;
    ends.ours = pair[0];
    ends.peer = pair[1];
    return true;
  }
  int slave = -1;
  char name[256];
  if (openpty(&ends.peer, &slave, name, nullptr, nullptr) != 0) return false;
  close(slave);
  static Readiness readiness{};  // told of the descriptor; no wait uses it here
  ends.ours = SerialOpen(readiness, name, 9600);
  return ends.ours >= 0;
}

std::string ReadPeer(int fd, std::size_t want) {
  std::string got;
  char buffer[4096];
  for (int tries = 0; tries < 200 && got.size() < want; ++tries) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    if (n <= 0) usleep(1000);
  }
  return got;
}

class TransportTest : public ::testing::TestWithParam<TransportKind> {};

// The row moves a queue of several pieces (inline bytes, then chunks) in order and whole, takes
// what the peer sends, and tells an empty line from the end of input.
TEST_P(TransportTest, SendsTheQueueReadsAndSeesTheEnd) {
  Ends ends;
  ASSERT_TRUE(Open(GetParam(), ends));
  const Transport& row = TransportOf(GetParam());
  char buffer[64];
  EXPECT_EQ(row.read(ends.ours, buffer, sizeof buffer), 0);  // nothing waits yet

  OutputQueue queue{};
  std::string sent;
  for (int i = 0; i < 400; ++i) {  // beyond the inline bytes: several pieces
    std::string piece = "piece " + std::to_string(i) + " \xC0\xDB\n";
    ASSERT_TRUE(OutputAppend(queue, piece));
    sent += piece;
  }
  ASSERT_GT(OutputChunkCount(queue), 0u);
  EXPECT_EQ(TransportSendQueue(GetParam(), ends.ours, queue), static_cast<int>(sent.size()));
  EXPECT_EQ(queue.queued, 0u);
  EXPECT_EQ(ReadPeer(ends.peer, sent.size()), sent);
  EXPECT_EQ(TransportSendBytes(GetParam(), ends.ours, std::string_view("tail")), 4);
  EXPECT_EQ(ReadPeer(ends.peer, 4), "tail");

  ASSERT_EQ(write(ends.peer, "back", 4), 4);
  int n = 0;
  for (int tries = 0; tries < 200 && n == 0; ++tries) {
    n = row.read(ends.ours, buffer, sizeof buffer);
    if (n == 0) usleep(1000);
  }
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(buffer, 4), "back");

  close(ends.peer);
  ends.peer = -1;
  // A socket reads its end; a terminal whose other side went away answers EIO.
  const int end = row.read(ends.ours, buffer, sizeof buffer);
  EXPECT_LT(end, 0);
  if (GetParam() == TransportKind::kSocket) {
    EXPECT_EQ(end, kTransportEnd);
  }
  OutputClear(queue);

  int32_t fd = ends.ours;
  ends.ours = -1;
  TransportClose(GetParam(), fd);
  EXPECT_EQ(fd, -1);
  TransportClose(GetParam(), fd);  // a closed descriptor stays closed
  EXPECT_EQ(fd, -1);
}

INSTANTIATE_TEST_SUITE_P(Rows, TransportTest,
                         ::testing::Values(TransportKind::kSocket, TransportKind::kSerial),
                         [](const auto& info) {
                           return std::string(TransportOf(info.param).name);
                         });

}  // namespace
