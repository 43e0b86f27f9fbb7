/*
 * Runs links over connected socket pairs, with the test holding the far ends in peers_ and reading
 * what was sent. QueueLine puts text in a link's fixed transmit buffer, and WriteLink pushes out
 * what is left there. All tests share the global server state, so the fixture resets it on both
 * sides of each test and sets the clock to a known 1000.
 */
#include "core/state.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/console.h"

namespace {

// The span takes in the terminating zero, which is not queued: 300 characters give a span of 301
// but add 300 to txFill.
std::span<const char> Text(const std::string& s) { return {s.c_str(), s.size() + 1}; }

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000;
  }
  void TearDown() override {
    ResetServerState();
    for (int fd : peers_) close(fd);
  }
  // A link of kind W (no first output) on one end of a connected pair; the test reads the other.
  TcpLink* PairedLink() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peers_.push_back(fds[1]);
    return NewLink('W', fds[0]);
  }
  std::string ReadAll(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
      // MSG_DONTWAIT ends the loop once the pair is empty, even while the link's end is still
      // open; a blocking recv would hang there.
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::vector<int> peers_;
};

// An uplink is verified only once its gateway says so; clients once their login is checked.
TEST_F(StateTest, NewLinksGoToTheHeadUnverified) {
  TcpLink* a = PairedLink();
  TcpLink* b = PairedLink();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  peers_.push_back(fds[1]);
  TcpLink* g = NewLink('G', fds[0]);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(server.links, g);
  EXPECT_EQ(g->next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_FALSE(g->verified);
  EXPECT_FALSE(a->verified);
  EXPECT_EQ(g->txFill, 0);  // the login waits for the connect to complete
  EXPECT_EQ(NewLink('S', -1), nullptr);
}

TEST_F(StateTest, QueueLineKeepsBelowTheBufferSize) {
  TcpLink* link = PairedLink();
  close(link->socket);  // nothing can be sent to make room
  link->socket = -1;
  std::string first(300, 'x');
  ASSERT_TRUE(QueueLine(link, Text(first)));
  // kLineSize is 370, so this line has 70 characters and 300 + 70 is refused, while the 69 of the
  // shorter one fit: the fill stays at least one below the size.
  std::string exact(kLineSize - 300, 'y');      // would make txFill reach 370
  std::string shorter(kLineSize - 301, 'z');
  server.verbose = true;
  EXPECT_FALSE(QueueLine(link, Text(exact)));
  EXPECT_EQ(ConsolePending(), "tx buf overflow\n");
  EXPECT_TRUE(QueueLine(link, Text(shorter)));
  EXPECT_EQ(link->txFill, 369);
  // The refused line counts in neither figure: two frames, 300 + 69 bytes.
  EXPECT_EQ(link->txFrames, 2u);
  EXPECT_EQ(link->txBytes, 369u);
}

TEST_F(StateTest, BurstReachesAPromptReaderWhole) {
  TcpLink* link = PairedLink();
  std::string expected;
  // Each line is 56 bytes, so only six fit in the buffer at once; all 50, 2800 bytes, are taken
  // only because queueing also sends to make room.
  for (int i = 0; i < 50; ++i) {
    char line[kLineSize];
    snprintf(line, sizeof line, "N0CALL>APRS:>burst line %02d with some padding text here\r\n", i);
    ASSERT_TRUE(QueueLine(link, line)) << i;
    expected += line;
  }
  WriteLink(link);
  EXPECT_EQ(link->txFill, 0);
  EXPECT_EQ(ReadAll(peers_.back()), expected);
  EXPECT_EQ(link->connectTime, 1000u);
}

TEST_F(StateTest, AReaderThatStopsLosesLinesButNeverBlocks) {
  TcpLink* link = PairedLink();
  std::string line(80, 'q');
  line += "\r\n";
  int queued = 0;
  // Nobody reads the peer's end, and 20000 lines of 82 bytes offer 1.64 MB. Once the socket is
  // full, lines must be refused rather than waited for, or this loop would never end.
  for (int i = 0; i < 20000; ++i) queued += QueueLine(link, Text(line)) ? 1 : 0;
  EXPECT_LT(queued, 20000);
  EXPECT_GT(queued, 0);
  EXPECT_LT(link->txFill, static_cast<int32_t>(kLineSize));
}

TEST_F(StateTest, CloseWithTextSendsAndCloses) {
  TcpLink* link = PairedLink();
  CloseWithText(link->socket, "timeout");
  EXPECT_EQ(link->socket, -1);
  EXPECT_EQ(ReadAll(peers_.back()), "timeout");
}

TEST_F(StateTest, ResetRestoresTheDefaults) {
  server.maxConnects = 3;
  server.udpSocket = 7;
  ResetServerState();
  EXPECT_EQ(server.maxConnects, 20u);
  EXPECT_EQ(server.dupeTime, 60u);
  EXPECT_EQ(server.logLevel, 6);
  EXPECT_EQ(server.udpSocket, -1);
  EXPECT_EQ(server.tcpListener, -1);
  EXPECT_EQ(server.links, nullptr);
  EXPECT_STREQ(server.pathWords[0], "NOGATE");
  EXPECT_STREQ(server.pathWords[4], "q");
  EXPECT_STREQ(server.pathWords[5], "");
}

}  // namespace
