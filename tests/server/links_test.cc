#include "server/links.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "server/pass_shares.h"
#include "server/server_state.h"
#include "support/console.h"

namespace {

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
  Link* PairedLink(char kind = 'W') {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peers_.push_back(fds[1]);
    return NewLink(*LinkRoleOf(kind), fds[0]);
  }
  std::string ReadAll(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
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
  Link* a = PairedLink();
  Link* b = PairedLink();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  peers_.push_back(fds[1]);
  Link* g = NewLink(kUplinkRole, fds[0]);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(server.links, g);
  EXPECT_EQ(g->next, b);
  EXPECT_EQ(b->next, a);
  EXPECT_FALSE(g->verified);
  EXPECT_FALSE(a->verified);
  EXPECT_EQ(g->output.queued, 0u);  // the login waits for the connect to complete
  EXPECT_EQ(NewLink(kClientRole, -1), nullptr);
}

TEST_F(StateTest, QueueLineTakesWholeLinesUpToTheLimit) {
  Link* link = PairedLink();
  link->output.limit = 1000;
  const std::string first(300, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(QueueLine(link, Text(first)));
  const std::string beyond(101, 'y');  // one byte beyond the limit
  const std::string fits(100, 'z');
  server.log.verbose = true;
  EXPECT_FALSE(QueueLine(link, Text(beyond)));
  EXPECT_EQ(ConsolePending(), "tx buf overflow\n");
  EXPECT_TRUE(link->queueFull);
  EXPECT_EQ(link->fullSince, 1000u);
  std::string unterminated(kLineSize, 'n');  // no NUL within a line's size: no line at all
  EXPECT_FALSE(QueueLine(link, std::span<const char>(unterminated.data(), kLineSize)));
  EXPECT_TRUE(QueueLine(link, Text(fits)));
  EXPECT_EQ(link->output.queued, 1000u);
  EXPECT_EQ(QueuedText(*link), first + first + first + fits);
  EXPECT_EQ(link->counts.txFrames, 4u);
  EXPECT_EQ(link->counts.txBytes, 1000u);
  EXPECT_EQ(link->counts.txDrops, 2u);
  // Sending empties it; it counts as full until half of the limit is free again.
  WriteLink(link);
  EXPECT_EQ(ReadAll(peers_.back()).size(), 1000u);
  EXPECT_FALSE(link->queueFull);
  // Clients and the uplink get the line limit, the status page one sized by -m.
  EXPECT_EQ(NewLink(kClientRole, dup(peers_.back()))->output.limit, kLineOutputLimit);
  server.settings.maxConnects = 1000;
  EXPECT_GE(kHttpRole.outputLimit(), 1000u * 1024u);
}

TEST_F(StateTest, BurstReachesAPromptReaderWhole) {
  Link* link = PairedLink();
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    char line[kLineSize];
    snprintf(line, sizeof line, "N0CALL>APRS:>burst line %02d with some padding text here\r\n", i);
    ASSERT_TRUE(QueueLine(link, line)) << i;
    expected += line;
  }
  WriteLink(link);
  EXPECT_EQ(link->output.queued, 0u);
  EXPECT_FALSE(link->writeBlocked);
  EXPECT_EQ(ReadAll(peers_.back()), expected);
  EXPECT_EQ(link->connectTime, 1000u);
}

TEST_F(StateTest, AReaderThatStopsLosesLinesButNeverBlocks) {
  Link* link = PairedLink();
  std::string line(80, 'q');
  line += "\r\n";
  int queued = 0;
  for (int i = 0; i < 20000; ++i) {
    queued += QueueLine(link, Text(line)) ? 1 : 0;
    if (i % 100 == 0) WriteLink(link);  // the socket fills, then takes nothing
  }
  EXPECT_LT(queued, 20000);
  EXPECT_EQ(link->counts.txDrops, static_cast<uint32_t>(20000 - queued));
  EXPECT_LE(link->output.queued, kLineOutputLimit);
  EXPECT_TRUE(link->writeBlocked);
  EXPECT_TRUE(link->queueFull);
  EXPECT_GE(link->socket, 0);  // a full socket is no error
  // Every line taken reaches the reader whole once it reads again.
  std::string got = ReadAll(peers_.back());
  while (link->output.queued > 0) {
    WriteLink(link);
    got += ReadAll(peers_.back());
  }
  EXPECT_EQ(got.size(), static_cast<std::size_t>(queued) * line.size());
  EXPECT_EQ(got.find_first_not_of("q\r\n"), std::string::npos);
}

// Routed lines are kept once for the pass. A client that receives them one after another with
// nothing queued sends them from there; anything else queued for it, a gap in its lines, a
// full socket or the end of the pass moves its share into its queue first, so the order stays.
TEST_F(StateTest, PassLinesKeepEveryClientsOrder) {
  std::vector<std::string> lines;
  std::vector<int64_t> at;
  for (int i = 0; i < 300; ++i) {
    char line[kLineSize];
    snprintf(line, sizeof line,
             "N0CALL>APRS:>pass line %03d padded to about a hundred bytes .....\r\n", i);
    lines.push_back(line);
    at.push_back(KeepPassLine(server.passLines, Text(lines.back()).first(lines.back().size())));
    ASSERT_GE(at.back(), 0);
  }
  auto Fan = [&](Link* link, int i) {
    return QueueFannedLine(link, Text(lines[i]).first(lines[i].size()), at[i]);
  };
  Link* plain = PairedLink();
  Link* noted = PairedLink();
  Link* gapped = PairedLink();
  Link* idle = PairedLink();
  Link* small = PairedLink();
  for (Link* link : {plain, noted, gapped, idle, small}) link->role = &kClientRole;
  int buffer = 4096;  // a socket that takes only part of the pass
  ASSERT_EQ(setsockopt(small->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);

  std::string all, firstTwo = lines[0] + lines[1];
  for (int i = 0; i < 300; ++i) {
    all += lines[i];
    ASSERT_TRUE(Fan(plain, i));
    ASSERT_TRUE(Fan(small, i));
    ASSERT_TRUE(Fan(idle, i));
  }
  EXPECT_EQ(plain->output.queued, 0u);  // nothing copied
  ASSERT_TRUE(Fan(noted, 0) && Fan(noted, 1));
  ASSERT_TRUE(QueueLine(noted, "# note\r\n"));
  ASSERT_TRUE(Fan(noted, 2));
  ASSERT_TRUE(Fan(gapped, 0) && Fan(gapped, 2) && Fan(gapped, 3));
  EXPECT_EQ(QueuedText(*noted), firstTwo + "# note\r\n" + lines[2]);
  EXPECT_EQ(QueuedText(*gapped), lines[0] + lines[2] + lines[3]);
  EXPECT_EQ(plain->counts.txFrames, 300u);

  for (Link* link : {plain, noted, gapped, small}) WriteLink(link);
  QueuePassShare(idle);  // not written in this pass
  ClearPassLines(server.passLines);
  // The next pass writes over the pass lines; what was queued stays as it was.
  ASSERT_GE(KeepPassLine(server.passLines, Text("X>APRS:>overwritten\r\n").first(20)), 0);
  EXPECT_EQ(QueuedText(*idle), all);
  EXPECT_EQ(ReadAll(peers_[0]), all);
  EXPECT_EQ(ReadAll(peers_[1]), firstTwo + "# note\r\n" + lines[2]);
  EXPECT_EQ(ReadAll(peers_[2]), lines[0] + lines[2] + lines[3]);
  EXPECT_TRUE(small->writeBlocked);
  std::string got = ReadAll(peers_[4]);
  while (LinkHasOutput(small)) {
    WriteLink(small);
    got += ReadAll(peers_[4]);
  }
  EXPECT_EQ(got, all);
}

// A routed line is kept in the pass lines only once a client can share it: behind queued
// bytes it is copied, and nothing is kept for it.
TEST_F(StateTest, ALineIsKeptOnlyForAClientThatSharesIt) {
  const std::string line = "N0CALL>APRS:>kept once\r\n";
  const std::span<const char> bytes(line.data(), line.size());
  Link* behind = PairedLink();
  Link* prompt = PairedLink();
  behind->role = prompt->role = &kClientRole;
  ASSERT_TRUE(QueueLine(behind, "# queued first\r\n"));
  int64_t at = kPassLineUnkept;
  ASSERT_TRUE(QueueFannedLine(behind, bytes, at));
  EXPECT_EQ(at, kPassLineUnkept);
  EXPECT_EQ(server.passLines.fill, 0u);
  ASSERT_TRUE(QueueFannedLine(prompt, bytes, at));
  EXPECT_EQ(at, 0);
  EXPECT_EQ(server.passLines.fill, line.size());
  EXPECT_EQ(QueuedText(*behind), "# queued first\r\n" + line);
  EXPECT_EQ(QueuedText(*prompt), line);
  EXPECT_EQ(prompt->output.queued, 0u);
}

// A send that ends inside a line, when the queue cannot take the rest of the share: the cut
// line is still finished, and only whole lines are dropped and counted.
TEST_F(StateTest, ASharePartlySentNeverLeavesACutLine) {
  std::string line(96, 'c');
  line += "\r\n";
  Link* link = PairedLink();
  link->role = &kClientRole;
  int buffer = 4096;
  ASSERT_EQ(setsockopt(link->socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  constexpr int kLines = 300;
  for (int i = 0; i < kLines; ++i) {
    int64_t at = kPassLineUnkept;
    ASSERT_TRUE(QueueFannedLine(link, Text(line).first(line.size()), at));
  }
  link->output.limit = kLineSize;  // room for one line's rest and no more
  WriteLink(link);
  std::string got = ReadAll(peers_.back());
  while (link->output.queued > 0) {
    WriteLink(link);
    got += ReadAll(peers_.back());
  }
  ASSERT_GT(got.size(), 0u);
  EXPECT_EQ(got.size() % line.size(), 0u) << "a line was cut";
  const uint32_t received = static_cast<uint32_t>(got.size() / line.size());
  EXPECT_LT(received, static_cast<uint32_t>(kLines));
  EXPECT_EQ(link->counts.txDrops, kLines - received);
  EXPECT_EQ(link->counts.txFrames, received);
  EXPECT_EQ(link->counts.txBytes, got.size());
}

// With write batching a share lasts beyond its pass, and its lines count as held from the
// first one on, also once something queued after them has moved them into the queue.
TEST_F(StateTest, ABatchedShareIsHeldFromItsFirstLine) {
  server.settings.batchMillis = 20;
  server.nowMillis = 100;
  const std::string line = "N0CALL>APRS:>held\r\n";
  const std::span<const char> bytes(line.data(), line.size());
  Link* link = PairedLink();
  link->role = &kClientRole;
  int64_t at = kPassLineUnkept;
  ASSERT_TRUE(QueueFannedLine(link, bytes, at));
  EXPECT_EQ(at, 0);
  EXPECT_TRUE(LinkHoldsShare(link));
  server.nowMillis = 115;
  int64_t next = kPassLineUnkept;
  ASSERT_TRUE(QueueFannedLine(link, bytes, next));  // the next pass's line joins the share
  EXPECT_EQ(next, static_cast<int64_t>(line.size()));
  EXPECT_EQ(LinkHeldBytes(link), 2 * line.size());
  ASSERT_TRUE(QueueLine(link, "# note\r\n"));
  EXPECT_FALSE(LinkHoldsShare(link));
  EXPECT_EQ(QueuedText(*link), line + line + "# note\r\n");
  EXPECT_EQ(link->heldSince, 100u);
}

// The output memory bound, 1 MiB (256 chunks) shared by 8 links: a share of 32 chunks. Five
// clients that stop reading fill it beside an uplink and a status answer; then a prompt client
// needs a chunk, and so does the uplink.
TEST_F(StateTest, TheOutputBoundFallsOnTheClientsThatHoldIt) {
  server.settings.outputBudget = 1;
  server.linkCount = 8;
  constexpr uint32_t kBound = 256;
  const uint32_t base = OutputPoolCounts().used;
  auto used = [&] { return OutputPoolCounts().used - base; };
  const std::string line = "N0SRC>APRS:>" + std::string(86, 'p') + "\r\n";  // 100 bytes

  Link* page = PairedLink('W');
  page->output.limit = 200000;
  ASSERT_TRUE(QueueText(page, Text(std::string(160000, 'w'))));  // 40 chunks
  Link* uplink = PairedLink('G');
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(QueueLine(uplink, Text(line)));  // 25 chunks
  std::vector<Link*> stuck;
  for (int i = 0; i < 5; ++i) stuck.push_back(PairedLink('S'));
  for (int round = 0; round < 2000; ++round) {
    for (Link* link : stuck) {
      (void)QueueLine(link, Text(line));
      ASSERT_LE(used(), kBound);
    }
  }
  // Each holds its share or more, so at the bound their own lines are refused and counted.
  const uint64_t refused = server.counts.memoryDrops;
  std::vector<uint32_t> drops;
  for (Link* link : stuck) {
    EXPECT_GE(link->output.chunks, 32u);
    EXPECT_GT(link->counts.txDrops, 0u);
    EXPECT_TRUE(link->queueFull);
    EXPECT_FALSE(link->memoryDropped);
    drops.push_back(link->counts.txDrops);
  }
  EXPECT_GE(used(), kBound - 1);
  EXPECT_EQ(refused, std::accumulate(drops.begin(), drops.end(), uint64_t{0}));
  EXPECT_EQ(uplink->counts.txDrops, 0u);

  // A prompt client with a burst loses nothing: the client holding the most drops all of its
  // lines but the first, which a send may have begun.
  Link* prompt = PairedLink('S');
  std::string burst;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(QueueLine(prompt, Text(line)));
    burst += line;
  }
  EXPECT_EQ(QueuedText(*prompt), burst);
  EXPECT_EQ(prompt->counts.txDrops, 0u);
  std::size_t dropped = stuck.size();
  for (std::size_t i = 0; i < stuck.size(); ++i) {
    if (stuck[i]->memoryDropped) {
      EXPECT_EQ(dropped, stuck.size()) << "only one had to drop";
      dropped = i;
    }
  }
  ASSERT_LT(dropped, stuck.size());
  Link* largest = stuck[dropped];
  EXPECT_EQ(QueuedText(*largest), line);
  EXPECT_EQ(largest->counts.txFrames, 1u);
  EXPECT_EQ(largest->counts.txDrops, 2000u - 1);
  EXPECT_EQ(server.counts.memoryDrops, refused + (2000u - 1 - drops[dropped]));
  EXPECT_LE(used(), kBound);

  // The uplink, now holding more than any client, still loses nothing while clients hold
  // chunks; neither does the status answer.
  for (int i = 0; i < 1600; ++i) ASSERT_TRUE(QueueLine(uplink, Text(line)));
  EXPECT_EQ(uplink->counts.txDrops, 0u);
  EXPECT_EQ(page->output.queued, 160000u);
  EXPECT_GE(std::count_if(stuck.begin(), stuck.end(), [](Link* l) { return l->memoryDropped; }),
            2);
  EXPECT_LE(used(), kBound);
}

// With more links than the bound has chunks, a client holding no chunk still counts as holding
// less than its share: its burst makes the largest holder drop, and it loses nothing.
TEST_F(StateTest, AClientWithoutAChunkNeverHoldsTheBound) {
  server.settings.outputBudget = 1;
  server.linkCount = 1000;
  const std::string line = "N0SRC>APRS:>" + std::string(86, 'p') + "\r\n";
  Link* page = PairedLink('W');
  page->output.limit = 1000000;
  ASSERT_TRUE(QueueText(page, Text(std::string(200 * 4080, 'w'))));  // 200 of 256 chunks
  Link* stuck = PairedLink('S');
  while (stuck->counts.txDrops == 0) (void)QueueLine(stuck, Text(line));
  Link* prompt = PairedLink('S');
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(QueueLine(prompt, Text(line)));
  EXPECT_EQ(prompt->counts.txDrops, 0u);
  EXPECT_TRUE(stuck->memoryDropped);
}

// A queue whose lines were dropped for the memory bound holds little because of that alone: it
// counts as full, from the first refusal on, until it has emptied.
TEST_F(StateTest, AQueueDroppedForMemoryCountsAsFullUntilItEmpties) {
  server.settings.outputBudget = 1;
  server.linkCount = 3;  // a share of 85 chunks: only the largest holder drops
  const std::string line = "N0SRC>APRS:>" + std::string(86, 'p') + "\r\n";
  Link* page = PairedLink('W');
  page->output.limit = 700000;
  ASSERT_TRUE(QueueText(page, Text(std::string(600000, 'w'))));  // 148 of the 256 chunks
  Link* uplink = PairedLink('G');
  Link* slow = PairedLink('S');
  int small = 4096;
  ASSERT_EQ(setsockopt(slow->socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  while (QueueLine(slow, Text(line))) {
  }
  EXPECT_TRUE(slow->queueFull);  // refused at its own limit
  EXPECT_EQ(slow->fullSince, 1000u);
  server.now = 1010;
  while (uplink->counts.txDrops == 0 && uplink->output.queued + line.size() <= kLineOutputLimit) {
    ASSERT_TRUE(QueueLine(uplink, Text(line)));
  }
  ASSERT_TRUE(slow->memoryDropped);
  EXPECT_EQ(QueuedText(*slow), line);
  EXPECT_EQ(slow->fullSince, 1000u);

  // It goes on receiving; a send that leaves a little queued does not make it a reader that
  // keeps up.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(QueueLine(slow, Text(line)));
  WriteLink(slow);
  ASSERT_GT(slow->output.queued, 0u);
  ASSERT_LE(slow->output.queued, kLineOutputLimit / 2);
  EXPECT_TRUE(slow->queueFull);
  while (slow->output.queued > 0) {
    ReadAll(peers_[2]);
    WriteLink(slow);
  }
  EXPECT_FALSE(slow->queueFull);
  EXPECT_FALSE(slow->memoryDropped);
}

// Clients get a bounded send buffer; the uplink and the status page keep the system's.
TEST_F(StateTest, ClientLinksHaveABoundedSendBuffer) {
  auto sendBuffer = [](int fd) {
    int size = 0;
    socklen_t length = sizeof size;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    return size;
  };
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  peers_.push_back(fds[1]);
  const int systems = sendBuffer(fds[0]);
  ASSERT_NE(systems, 2 * kClientSendBuffer);
  EXPECT_EQ(sendBuffer(PairedLink('S')->socket), 2 * kClientSendBuffer);  // Linux doubles it
  EXPECT_EQ(sendBuffer(PairedLink('G')->socket), systems);
  EXPECT_EQ(sendBuffer(PairedLink('W')->socket), systems);
  close(fds[0]);
}

TEST_F(StateTest, CloseWithTextSendsAndCloses) {
  Link* link = PairedLink();
  CloseWithText(link, "timeout");
  EXPECT_EQ(link->socket, -1);
  EXPECT_EQ(ReadAll(peers_.back()), "timeout");
}

TEST_F(StateTest, ResetRestoresTheDefaults) {
  server.settings.maxConnects = 3;
  server.udp.socket = 7;
  ResetServerState();
  EXPECT_EQ(server.settings.maxConnects, 20u);
  EXPECT_EQ(server.dupes.window, 60u);
  EXPECT_EQ(server.log.level, 6);
  EXPECT_EQ(server.udp.socket, -1);
  for (const Listener& listener : server.listeners) EXPECT_EQ(listener.socket, -1);
  EXPECT_EQ(server.signalSocket, -1);
  EXPECT_EQ(server.links, nullptr);
  EXPECT_STREQ(server.pathWords[0], "NOGATE");
  EXPECT_STREQ(server.pathWords[4], "q");
  EXPECT_STREQ(server.pathWords[5], "");
}

// A reset frees what the output queues gave back and kept for reuse: no spare chunk outlives
// the state whose queues drained into the pool.
TEST_F(StateTest, AResetLeavesNoSpareChunk) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Link* link = NewLink(kClientRole, fds[0]);
  ASSERT_NE(link, nullptr);
  const std::string line(200, 'x');
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(QueueText(link, Text(line)));
  ASSERT_GT(link->output.chunks, 2u);
  OutputClear(link->output);  // the chunks go to the pool
  ASSERT_GT(OutputPoolCounts().spare, 0u);
  ResetServerState();
  EXPECT_EQ(OutputPoolCounts().spare, 0u);
  close(fds[1]);
}

// A state never reset holds zeros where its descriptors go, as the process starts. Its first
// reset must not take them for its own and close standard input, which -p - reads; afterwards
// every descriptor field is -1.
TEST_F(StateTest, TheFirstResetClosesNoDescriptorItDidNotOpen) {
  const int spare = fcntl(0, F_GETFD) < 0 ? open("/dev/null", O_RDONLY) : -1;
  ASSERT_GE(fcntl(0, F_GETFD), 0) << "standard input open for the test";
  std::memset(&server, 0, sizeof server);
  ResetServerState();
  const bool stillOpen = fcntl(0, F_GETFD) >= 0;
  if (!stillOpen) (void)open("/dev/null", O_RDONLY);  // the next tests find it as before
  if (spare >= 0) close(spare);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(server.udp.socket, -1);
  EXPECT_EQ(server.signalSocket, -1);
  EXPECT_EQ(server.readiness.epollFd, -1);
  EXPECT_EQ(server.spareDescriptor, -1);
  for (const Listener& listener : server.listeners) EXPECT_EQ(listener.socket, -1);
  for (const RadioInput& input : server.radioInputs) {
    EXPECT_EQ(input.link, nullptr);
    EXPECT_EQ(input.dialer.fd, -1);
  }
}

}  // namespace
