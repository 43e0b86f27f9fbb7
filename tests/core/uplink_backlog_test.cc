#include "core/uplink_backlog.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

class BacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 1000000000;
  }
  std::string Held() { return BacklogText(server.backlog); }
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

// Sending takes the lines out oldest first, one at a time: those too old by then are dropped and
// counted, a line sent is not.
TEST_F(BacklogTest, TheOldestLineIsGivenUntilItIsRemoved) {
  BacklogAdd(server.backlog, "old", server.now - 26);
  BacklogAdd(server.backlog, "first", server.now - 25);
  BacklogAdd(server.backlog, "second", server.now);
  struct Step {
    const char* want;  // the oldest line given; nullptr: none
    bool remove;
    uint32_t dropped;
  };
  const Step steps[] = {{"first", false, 1}, {"first", true, 1}, {"second", true, 1},
                        {nullptr, true, 1},  {nullptr, false, 1}};
  for (const Step& step : steps) {
    const BacklogLine* oldest = BacklogOldest(server.backlog, server.now);
    if (step.want == nullptr) {
      EXPECT_EQ(oldest, nullptr);
    } else {
      ASSERT_NE(oldest, nullptr);
      EXPECT_STREQ(oldest->text, step.want);
    }
    if (step.remove) BacklogRemoveOldest(server.backlog);
    EXPECT_EQ(server.backlog.dropped, step.dropped);
  }
  EXPECT_EQ(server.backlog.count, 0u);
  EXPECT_EQ(server.backlog.first, 3u);  // removing from the empty backlog moved nothing
}

}  // namespace
