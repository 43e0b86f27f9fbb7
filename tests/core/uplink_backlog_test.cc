#include "core/uplink_backlog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "support/console.h"
#include "support/text.h"
#include "server/link_roles.h"

namespace {

class BacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000000000;
    server.gatewayCount = 1;
  }
  void TearDown() override {
    ResetServerState();
    if (peer_ >= 0) close(peer_);
  }
  // An uplink record on a socket pair; the test reads the peer end.
  Link* Uplink() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer_ = ends[1];
    return NewLink(kUplinkRole, ends[0]);
  }
  std::string Held() {
    std::string held;
    for (uint32_t i = 0; i < server.backlog.count; ++i) {
      const BacklogLine& line = server.backlog.lines[(server.backlog.first + i) % kBacklogLines];
      held += std::string(line.text, TextLength(line.text)) + "|";
    }
    return held;
  }
  std::string PeerReceived() {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      got.append(buffer, n);
    return got;
  }
  int peer_ = -1;
};

TEST_F(BacklogTest, KeepsTheNewest200LinesOfTheLast25Seconds) {
  for (int i = 0; i < 250; ++i)
    BacklogAdd(server.backlog, Text("line " + std::to_string(i)), server.now);
  EXPECT_EQ(server.backlog.count, kBacklogLines);
  EXPECT_EQ(server.backlog.dropped, 50u);
  EXPECT_TRUE(Held().starts_with("line 50|line 51|"));
  EXPECT_TRUE(Held().ends_with("|line 249|"));

  // 25 s on, all are still wanted; one second more and a new line pushes them all out: replayed
  // later, they would reach the network after its 30 s duplicate window.
  BacklogAdd(server.backlog, "at 25", server.now + 25);
  EXPECT_EQ(server.backlog.count, kBacklogLines);
  EXPECT_EQ(server.backlog.dropped, 51u);
  BacklogAdd(server.backlog, "at 26", server.now + 26);
  EXPECT_EQ(Held(), "at 25|at 26|");
  EXPECT_EQ(server.backlog.dropped, 250u);
}

// A text too long for any line buffer is dropped and counted; one byte shorter is held whole.
TEST_F(BacklogTest, ATextNoLinkCouldTakeIsDropped) {
  BacklogAdd(server.backlog, Text(std::string(kLineSize, 'x')), server.now);
  EXPECT_EQ(server.backlog.count, 0u);
  EXPECT_EQ(server.backlog.dropped, 1u);
  BacklogAdd(server.backlog, Text(std::string(kLineSize - 1, 'y')), server.now);
  EXPECT_EQ(server.backlog.count, 1u);
  EXPECT_EQ(TextLength(server.backlog.lines[0].text), kLineSize - 1);
}

// Where a routed line goes: held while no uplink is logged in, straight out once one is and
// nothing older waits, and nowhere without a gateway.
TEST_F(BacklogTest, HandToUplinkHoldsUntilLoggedInAndKeepsTheOrder) {
  HandToUplink(nullptr, "no record\r\n");
  Link* uplink = Uplink();
  server.uplink.phase = UplinkPhase::kConnecting;
  HandToUplink(uplink, "connecting\r\n");
  EXPECT_EQ(Held(), "no record\r\n|connecting\r\n|");
  EXPECT_EQ(QueuedText(*uplink), "");

  server.uplink.phase = UplinkPhase::kLoggedIn;
  HandToUplink(uplink, "logged in\r\n");
  EXPECT_EQ(Held(), "");
  WriteLink(uplink);
  EXPECT_EQ(PeerReceived(), "no record\r\nconnecting\r\nlogged in\r\n");

  HandToUplink(uplink, "direct\r\n");
  EXPECT_EQ(QueuedText(*uplink), "direct\r\n");

  // A closed record holds again.
  close(uplink->socket);
  uplink->socket = -1;
  HandToUplink(uplink, "closed\r\n");
  EXPECT_EQ(Held(), "closed\r\n|");

  ResetServerState();
  HandToUplink(nullptr, "no gateway\r\n");
  EXPECT_EQ(server.backlog.count, 0u);
}

// A line the logged-in uplink's full output refuses is held, and its refusal counted once; the
// held lines go first, in order, once the output takes them again.
TEST_F(BacklogTest, ALineTheUplinkRefusesIsHeldAndCountedOnce) {
  Link* uplink = Uplink();
  server.uplink.phase = UplinkPhase::kLoggedIn;
  uplink->output.limit = 8;
  HandToUplink(uplink, "first line\r\n");
  EXPECT_EQ(Held(), "first line\r\n|");
  EXPECT_EQ(uplink->txDrops, 1u);
  HandToUplink(uplink, "second line\r\n");
  EXPECT_EQ(Held(), "first line\r\n|second line\r\n|");
  EXPECT_EQ(uplink->txDrops, 2u);

  uplink->output.limit = 0;
  HandToUplink(uplink, "third\r\n");
  EXPECT_EQ(Held(), "");
  EXPECT_EQ(QueuedText(*uplink), "first line\r\nsecond line\r\nthird\r\n");
  EXPECT_EQ(uplink->txDrops, 2u);
}

}  // namespace
