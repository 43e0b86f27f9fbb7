#include "server/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/console.h"

namespace {

// The line reader on a connected pair: the test writes the peer's bytes and counts the complete
// lines the reader handed on (rxFrames, rxBytes).
class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    link_ = NewLink('S', fds[0]);
    ASSERT_NE(link_, nullptr);
  }
  void TearDown() override {
    ResetServerState();
    if (peer_ >= 0) close(peer_);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  int peer_ = -1;
  TcpLink* link_ = nullptr;
};

TEST_F(LineReaderTest, SplitsLinesAndHoldsTheUnfinishedOne) {
  Send("first line\r\nsecond\r\npart");
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 2u);
  EXPECT_EQ(link_->rxBytes, 11u + 7u);  // carriage returns count, line feeds do not
  EXPECT_EQ(link_->rxFill, 4);
  Send(" two\n");
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 3u);
  EXPECT_EQ(link_->rxBytes, 18u + 8u);
  EXPECT_EQ(link_->rxFill, 0);
}

TEST_F(LineReaderTest, OverLongLinesAreDroppedWhole) {
  Send(std::string(400, 'a') + "\n" + "after\n");
  for (int i = 0; i < 4; ++i) ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 1u);
  EXPECT_EQ(link_->rxBytes, 5u);

  Send(std::string(369, 'b') + "\n");
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 2u);
  EXPECT_EQ(link_->rxBytes, 5u + 369u);
}

TEST_F(LineReaderTest, AMegabyteWithoutLineFeedIsSkippedAndTheLinkSurvives) {
  std::string junk(1 << 20, 'x');
  junk[1000] = 0;
  junk[5000] = '\r';
  std::thread writer([&] { Send(junk + "\nok\n"); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (link_->rxFrames == 0 && std::chrono::steady_clock::now() < deadline) ReadLink(link_);
  writer.join();
  EXPECT_EQ(link_->rxFrames, 1u);
  EXPECT_EQ(link_->rxBytes, 2u);
  EXPECT_GE(link_->socket, 0);
}

// Empty lines are passed over: the lines behind them are handled at once rather than waiting
// for the next bytes to arrive.
TEST_F(LineReaderTest, ABareLineFeedIsPassedOver) {
  Send("\nlater\n\r\n\n");
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 2u);  // "later" and the lone carriage return
  EXPECT_EQ(link_->rxFill, 0);
}

// One receive takes what the socket holds (up to kReadBufferSize), not one line per receive.
TEST_F(LineReaderTest, ABurstIsReadInOnePass) {
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "N0CALL>APRS:>burst line " + std::to_string(i) + "\r\n";
  ASSERT_LT(burst.size(), kReadBufferSize);
  std::thread writer([&] { Send(burst); });
  writer.join();
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 2000u);
  EXPECT_EQ(link_->rxBytes, burst.size() - 2000);
}

TEST_F(LineReaderTest, LinesSentJustBeforeTheCloseAreHandledFirst) {
  Send("one\r\ntwo\r\nthree\r\nunfinished");
  close(peer_);
  peer_ = -1;
  ReadLink(link_);
  EXPECT_EQ(link_->rxFrames, 3u);
  ReadLink(link_);  // the end of input, seen by the next receive
  EXPECT_EQ(link_->rxFrames, 3u);
  EXPECT_EQ(link_->socket, -1);
}

}  // namespace
