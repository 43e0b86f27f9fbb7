#include "server/event_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "frames/axudp.h"
#include "frames/station_table.h"
#include "helpers/queued_output.h"
#include "support/console.h"
#include "support/text.h"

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

// A radio frame handed to the frame path, as the UDP and KISS inputs do, with a verified client
// that receives what is routed.
TEST(RadioLineTest, AThirdPartyFrameGoesOnAsItsPacketAndItsRelayIsTheStationHeard) {
  ResetServerState();
  BuildCrcTables();
  ConsoleDiscard();
  server.now = 1000;
  TextAssign(server.udpQText, ",qAR,N0CALL-10");
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  TcpLink* client = NewLink('S', pair[0]);
  ASSERT_NE(client, nullptr);
  client->verified = true;

  // A digipeater relays a mobile it heard on its other port, itself repeated by N2RPT.
  TextAssign(server.workLine,
             "N1DIGI-1>APNU19,N2RPT*,WIDE2-1:}N1MOB-7>APRS,WIDE1*,N1DIGI-1*:"
             "!4903.50N/07201.75W>mobile");
  HandleRadioLine(nullptr);
  EXPECT_EQ(QueuedText(*client),
            "N1MOB-7>APRS,WIDE1*,N1DIGI-1*,qAR,N0CALL-10:!4903.50N/07201.75W>mobile\r\n");
  EXPECT_TRUE(server.uplinkWanted);

  // Heard on the air was the digipeater, with its frame's own path; the mobile was not heard
  // here, but its position is known under its call.
  const Station* relay = FindStation(server.stations, "N1DIGI-1");
  ASSERT_NE(relay, nullptr);
  EXPECT_TRUE(relay->heard);
  EXPECT_EQ(relay->heardFrames, 1u);
  EXPECT_EQ(relay->dataType, '}');
  EXPECT_STREQ(relay->digipeater, "N2RPT");
  const Station* mobile = FindStation(server.stations, "N1MOB-7");
  ASSERT_NE(mobile, nullptr);
  EXPECT_FALSE(mobile->heard);
  Position position{};
  EXPECT_TRUE(StationPosition(server.stations, "N1MOB-7", server.now, position));

  ResetServerState();
  close(pair[1]);
}

}  // namespace
