#include "core/output_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/transport.h"

namespace {

std::span<const char> Bytes(const std::string& s) { return {s.data(), s.size()}; }

// Reads what the peer end holds without waiting.
std::string Drain(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    int small = 4096;  // the socket fills after a few kilobytes
    ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  }
  void TearDown() override {
    OutputClear(queue_);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  int fds_[2] = {-1, -1};
  OutputQueue queue_{};
};

TEST_F(OutputQueueTest, TakesWholeAppendsUpToTheLimit) {
  struct Step {
    std::size_t length;
    bool taken;
    uint32_t queued;
  };
  const Step steps[] = {
      {0, true, 0},      {300, true, 300},   {212, true, 512},      // the inline buffer full
      {1, true, 513},    {9000, true, 9513}, {10487, true, 20000},  // exactly the limit
      {1, false, 20000}, {0, true, 20000},
  };
  queue_.limit = 20000;
  std::string expected;
  char fill = 'a';
  for (const Step& s : steps) {
    SCOPED_TRACE(s.queued);
    std::string bytes(s.length, fill++);
    EXPECT_EQ(OutputAppend(queue_, Bytes(bytes)), s.taken);
    if (s.taken) expected += bytes;
    EXPECT_EQ(queue_.queued, s.queued);
  }
  EXPECT_GT(OutputChunkCount(queue_), 0u);
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_) > 0, true);
  // Whatever the socket took, the peer has it in order; the rest is still queued.
  std::string got = Drain(fds_[1]);
  while (queue_.queued > 0) {
    ASSERT_GE(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_), 0);
    got += Drain(fds_[1]);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(OutputChunkCount(queue_), 0u);
  EXPECT_EQ(queue_.inlineStart, 0u);
  EXPECT_EQ(queue_.inlineEnd, 0u);
  // A zero limit is the line limit.
  OutputQueue fresh{};
  EXPECT_EQ(OutputLimit(fresh), kLineOutputLimit);
  EXPECT_TRUE(OutputAppend(fresh, Bytes(std::string(kLineOutputLimit, 'x'))));
  EXPECT_FALSE(OutputAppend(fresh, Bytes("y")));
  OutputClear(fresh);
  EXPECT_EQ(OutputChunkCount(fresh), 0u);
}

// A pass's lines past the inline buffer move with it into one chunk: one run of bytes, sent in
// one piece and in order.
TEST_F(OutputQueueTest, BytesPastTheInlineBufferJoinItInOneRun) {
  const std::string first(400, 'a'), second(400, 'b');
  ASSERT_TRUE(OutputAppend(queue_, Bytes(first)));
  ASSERT_TRUE(OutputAppend(queue_, Bytes(second)));
  EXPECT_EQ(OutputChunkCount(queue_), 1u);
  EXPECT_EQ(queue_.inlineEnd - queue_.inlineStart, 0u);
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_), 800);
  EXPECT_EQ(Drain(fds_[1]), first + second);
  EXPECT_EQ(OutputChunkCount(queue_), 0u);
}

// A reader that stops: the sends that find the socket full move nothing and keep every byte;
// the memory grows only while the reader lags and is given back as it catches up.
TEST_F(OutputQueueTest, AFullSocketKeepsTheBytesAndDrainingFreesTheChunks) {
  std::string expected;
  std::size_t sentBefore = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "N0CALL>APRS:>line " + std::to_string(i) + std::string(i % 97, '.') + "\r\n";
    ASSERT_TRUE(OutputAppend(queue_, Bytes(line)));
    expected += line;
    int n = TransportSendQueue(TransportKind::kSocket, fds_[0], queue_);
    ASSERT_GE(n, 0);
    sentBefore += static_cast<std::size_t>(n);
  }
  const uint32_t held = queue_.queued;
  EXPECT_EQ(sentBefore + held, expected.size());
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_), 0);  // full: nothing moved
  EXPECT_EQ(queue_.queued, held);
  uint32_t chunks = OutputChunkCount(queue_);
  EXPECT_GE(chunks, held / kOutputChunkSize);

  // More than kOutputSendParts chunks: each send covers the first ones, the rest follows.
  std::string got;
  uint32_t previous = chunks;
  while (queue_.queued > 0) {
    got += Drain(fds_[1]);
    ASSERT_GE(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_), 0);
    EXPECT_LE(OutputChunkCount(queue_), previous);
    previous = OutputChunkCount(queue_);
  }
  got += Drain(fds_[1]);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(OutputChunkCount(queue_), 0u);
}

// What an append will take from the pool is known before it is made: the inline bytes, the
// room behind the last chunk and the limit all count.
TEST_F(OutputQueueTest, ChunksNeededIsWhatTheAppendTakes) {
  struct Case {
    std::size_t length;
    uint32_t needed;
  };
  const Case cases[] = {
      {0, 0},    {500, 0},               // inline
      {12, 0},   {1, 1},                 // the inline bytes full, then one more
      {3567, 0}, {1, 1},                 // the chunk full to its last byte
      {9000, 2}, {kLineOutputLimit, 0},  // beyond the limit: refused, nothing taken
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const OutputPool before = OutputPoolCounts();
    EXPECT_EQ(OutputChunksNeeded(queue_, c.length), c.needed);
    const bool taken = OutputAppend(queue_, Bytes(std::string(c.length, 'x')));
    EXPECT_EQ(taken, c.length < kLineOutputLimit);
    EXPECT_EQ(OutputPoolCounts().used, before.used + c.needed);
  }
  EXPECT_EQ(OutputChunkCount(queue_), 4u);
  OutputClear(queue_);
  EXPECT_EQ(OutputChunkCount(queue_), 0u);
}

// Dropping a queue's lines keeps the rest of the line a send has begun, so the reader never gets
// a cut line, and frees the chunks of the others.
TEST_F(OutputQueueTest, DroppingKeepsOnlyTheLineASendBegan) {
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string line = "N0CALL>APRS:>line " + std::to_string(i) + std::string(i % 40, '.') + "\r\n";
    ASSERT_TRUE(OutputAppend(queue_, Bytes(line)));
    expected += line;
  }
  const int sent = TransportSendQueue(TransportKind::kSocket, fds_[0], queue_);
  ASSERT_GT(sent, 0);
  ASSERT_LT(static_cast<std::size_t>(sent), expected.size());
  const std::size_t lineEnd = expected.find('\n', static_cast<std::size_t>(sent)) + 1;
  const auto lines = static_cast<uint32_t>(
      std::count(expected.begin() + static_cast<long>(lineEnd), expected.end(), '\n'));
  const OutputDropped dropped = OutputDropBehindFirstLine(queue_);
  EXPECT_EQ(dropped.lines, lines);
  EXPECT_EQ(dropped.bytes, expected.size() - lineEnd);
  EXPECT_EQ(OutputChunkCount(queue_), 0u);
  EXPECT_EQ(queue_.queued, lineEnd - static_cast<std::size_t>(sent));
  std::string got = Drain(fds_[1]);
  while (queue_.queued > 0) {
    ASSERT_GE(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_), 0);
    got += Drain(fds_[1]);
  }
  EXPECT_EQ(got, expected.substr(0, lineEnd));

  // Bytes without a line end within the inline size are no lines: nothing is dropped.
  ASSERT_TRUE(OutputAppend(queue_, Bytes(std::string(kInlineOutputSize + 10, 'x') + "\n")));
  const OutputDropped none = OutputDropBehindFirstLine(queue_);
  EXPECT_EQ(none.lines, 0u);
  EXPECT_EQ(queue_.queued, kInlineOutputSize + 11);
}

// A burst fills the pool; a trim gives back what no append took since the previous trim, down
// to the reserve, and keeps the spares a steady feed takes and returns in between.
TEST(OutputPool, AfterABurstTheSparesBeyondTheReserveAreFreed) {
  (void)OutputTrimSpares(0);
  (void)OutputTrimSpares(0);
  ASSERT_EQ(OutputPoolCounts().spare, 0u);
  const uint32_t used = OutputPoolCounts().used;

  constexpr uint32_t kQueues = 64;
  std::vector<OutputQueue> queues(kQueues);
  for (OutputQueue& queue : queues)
    ASSERT_TRUE(OutputAppend(queue, Bytes(std::string(20000, 'b'))));
  const uint32_t perQueue = OutputChunkCount(queues[0]);
  EXPECT_EQ(OutputPoolCounts().used, used + kQueues * perQueue);
  for (OutputQueue& queue : queues) OutputClear(queue);
  // Beyond the pool's bound, chunks went back to the allocator at once.
  EXPECT_EQ(OutputPoolCounts().used, used);
  EXPECT_EQ(OutputPoolCounts().spare, kSpareChunks);

  // The burst took spares since the latest trim: this one keeps them; the next frees them.
  EXPECT_EQ(OutputTrimSpares(kSpareReserve), 0u);
  EXPECT_EQ(OutputTrimSpares(kSpareReserve), kSpareChunks - kSpareReserve);
  EXPECT_EQ(OutputPoolCounts().spare, kSpareReserve);

  // A feed that takes 10 chunks and gives them back between two trims keeps those 10.
  ASSERT_TRUE(OutputAppend(queues[0], Bytes(std::string(10 * 4000, 'c'))));
  EXPECT_EQ(OutputChunkCount(queues[0]), 10u);
  OutputClear(queues[0]);
  EXPECT_EQ(OutputTrimSpares(0), kSpareReserve - 10);
  EXPECT_EQ(OutputPoolCounts().spare, 10u);
}

TEST_F(OutputQueueTest, ARealErrorKeepsTheQueueAndSaysSo) {
  ASSERT_TRUE(OutputAppend(queue_, Bytes("N0CALL>APRS:>one\r\n")));
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, fds_[0], queue_),
            -1);  // the peer is gone (EPIPE, no signal)
  EXPECT_EQ(queue_.queued, 18u);
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, -1, queue_), -1);
  OutputQueue empty{};
  EXPECT_EQ(TransportSendQueue(TransportKind::kSocket, fds_[0], empty),
            0);  // nothing to send is no error
}

}  // namespace
