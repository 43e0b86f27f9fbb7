/*
 * Sends real datagrams over loopback and checks what ReceiveUdp makes of them: the text in
 * server.workLine, the sender's entry in server.udp.sources and the console output. Address,
 * UiFrame and WithFcs build AX.25 frames byte by byte, and Deliver sends one, waits until it has
 * arrived and calls ReceiveUdp once. The tests set server.now by hand, so time limits are tried
 * without waiting. Tests with several cases call Restart between them, which resets the server but
 * keeps its socket, so the address in to_ and the senders stay good.
 */
#include "server/udp_radio.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frames/axudp.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The source table holds addresses in host order, so checks compare with this directly; socket
// addresses need htonl.
constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1 in host byte order
// Far enough from zero that cases can go back 9000 s, and that a lastHeard of 0 clearly means an
// unused entry.
constexpr uint32_t kStart = 1000000;        // the clock at the start of each test

// An AX.25 address field: six characters shifted left by one bit and padded with spaces (0x20 << 1
// = 0x40), then a byte with the SSID. The lowest bit of that byte marks the last address. N0CALL-7
// as the last one ends in 0x60 | 0x0E | 1 = 0x6F.
Bytes Address(std::string_view call, unsigned ssid, bool last) {
  Bytes a(7, 0x40);
  for (std::size_t i = 0; i < call.size() && i < 6; ++i) {
    a[i] = static_cast<uint8_t>(static_cast<uint8_t>(call[i]) << 1);
  }
  a[6] = static_cast<uint8_t>(0x60 | (ssid << 1) | (last ? 1 : 0));
  return a;
}

// APRS destination, N0CALL-7 source, UI control and protocol identifier, then the information.
Bytes UiFrame(std::string_view info) {
  // Sixteen bytes come before the information: two addresses of 7, the control byte and the
  // protocol identifier. With "!TEST" the frame has 21 bytes, and 23 once WithFcs has added its
  // two.
  Bytes frame = Address("APRS", 0, false);
  Bytes source = Address("N0CALL", 7, true);
  frame.insert(frame.end(), source.begin(), source.end());
  frame.push_back(0x03);
  frame.push_back(0xF0);
  frame.insert(frame.end(), info.begin(), info.end());
  return frame;
}

// The frame must grow before AppendFcs is called, because the length passed on is that of the
// frame without the FCS, and the two bytes go behind it.
Bytes WithFcs(Bytes frame) {
  std::size_t length = frame.size();
  frame.resize(length + 2);
  EXPECT_TRUE(AppendFcs(frame, length));
  return frame;
}

Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads up to the NUL, so text left behind the end of a shorter line does not show.
std::string WorkLine() { return std::string(server.workLine, TextLength(server.workLine)); }

// A real UDP socket pair on loopback: server.udp.socket bound to a free port, senders on free
// ports of their own.
class ReceiveUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    BuildCrcTables();
    ConsoleDiscard();
    server.udp.socket = BoundSocket();
    ASSERT_GE(server.udp.socket, 0);
    server.udp.raw = true;
    server.now = kStart;
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(kLoopback);
    // The port was picked by the system when the socket was bound, so it can be read only after
    // BoundSocket.
    to_.sin_port = htons(static_cast<uint16_t>(PortOf(server.udp.socket)));
  }

  void TearDown() override {
    // Covers the senders of a test that ended early too, since NewSender records each one as soon
    // as it is open.
    for (int fd : senders_) close(fd);
    if (server.udp.socket >= 0) close(server.udp.socket);
    server.udp.socket = -1;
    ConsoleDiscard();
  }

  // Starts a case afresh on the same socket.
  void Restart() {
    // The descriptor has to be carried across the reset, or the socket would be lost while to_
    // still points to its port.
    int fd = server.udp.socket;
    ResetServerState();
    BuildCrcTables();
    ConsoleDiscard();
    server.udp.socket = fd;
    server.udp.raw = true;
    server.now = kStart;
  }

  static int BoundSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    // Port 0 lets the system choose a free port, so tests do not clash with other programs; PortOf
    // asks for the number afterwards.
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static uint32_t PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
  }

  // Binding the sender gives it a known port even before it sends, which the checks on the source
  // table compare with. EXPECT is used because ASSERT cannot be used in a function that returns a
  // value.
  int NewSender() {
    int fd = BoundSocket();
    EXPECT_GE(fd, 0);
    if (fd >= 0) senders_.push_back(fd);
    return fd;
  }

  // Sends the datagram, waits (at most a second) until the server socket has it, then lets
  // ReceiveUdp take it.
  void Deliver(int sender, const Bytes& datagram) {
    ssize_t sent = sendto(sender, datagram.data(), datagram.size(), 0,
                          reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    ASSERT_EQ(sent, static_cast<ssize_t>(datagram.size()));
    // Without the wait ReceiveUdp might run before the datagram is there and find nothing. A
    // failed ASSERT here leaves Deliver but not the test that called it.
    pollfd ready{server.udp.socket, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    ReceiveUdp();
  }

  sockaddr_in to_{};
  std::vector<int> senders_;
};

TEST_F(ReceiveUdpTest, FrameWithCorrectFcsIsConverted) {
  server.log.verbose = true;
  StartLog(server.log);
  int sender = NewSender();
  Deliver(sender, WithFcs(UiFrame("!TEST")));
  EXPECT_EQ(WorkLine(), "N0CALL-7>APRS:!TEST");
  // Verbose is on, yet a good frame prints nothing.
  EXPECT_EQ(ConsolePending(), "");
  const UdpSource& s = server.udp.sources[0];
  EXPECT_EQ(s.ip, kLoopback);
  EXPECT_EQ(s.port, PortOf(sender));
  EXPECT_EQ(s.counts.rxFrames, 1u);
  // The length of the converted text "N0CALL-7>APRS:!TEST", not of the datagram, which has 23
  // bytes.
  EXPECT_EQ(s.counts.rxBytes, 19u);
  EXPECT_EQ(s.lastHeard, kStart);
  EXPECT_EQ(s.since, kStart);
  EXPECT_EQ(server.udp.lastSource, 0u);
}

TEST_F(ReceiveUdpTest, SwappedFcsIsACrcError) {
  int sender = NewSender();
  Bytes datagram = WithFcs(UiFrame("!TEST"));
  // Counted: the frame and the computed FCS up to their first zero byte.
  uint32_t counted = static_cast<uint32_t>(
      strnlen(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  // The count above is taken before the swap, since it rests on the computed FCS and not on the
  // one received. If the two FCS bytes were equal, the swap would change nothing and the test
  // would prove nothing, hence the ASSERT.
  std::swap(datagram[datagram.size() - 2], datagram[datagram.size() - 1]);
  ASSERT_NE(datagram[datagram.size() - 2], datagram[datagram.size() - 1]);
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    Restart();
    server.log.verbose = verbose;
    StartLog(server.log);
    Deliver(sender, datagram);
    EXPECT_EQ(WorkLine(), "");
    // Verbose decides about the message alone; the frame is counted either way.
    EXPECT_EQ(ConsolePending(), verbose ? " axudp crc error\n" : "");
    EXPECT_EQ(server.udp.sources[0].counts.rxFrames, 1u);
    EXPECT_EQ(server.udp.sources[0].counts.rxBytes, counted);
  }
}

// Both modes take datagrams of 3 to 369 bytes and drop the rest without a trace in the source
// table. For the longest frame, 16 + 351 + 2 = 369 bytes arrive and 14 + 351 = 365 characters are
// counted. In monitor mode the count is that of the datagram, so "ab", NUL, "cd" counts 5 although
// the line ends after "ab".
TEST_F(ReceiveUdpTest, SizesAndModes) {
  struct Case {
    const char* name;
    bool raw;
    Bytes datagram;
    std::string wantLine;
    bool counted;
    uint32_t wantBytes;
  };
  const std::string header = "N0CALL-7>APRS:";
  const Case cases[] = {
      {"monitor 369 bytes accepted", false, Bytes(369, 'A'), std::string(369, 'A'), true, 369},
      {"monitor 370 bytes dropped", false, Bytes(370, 'A'), "", false, 0},
      {"monitor 1000 bytes dropped", false, Bytes(1000, 'A'), "", false, 0},
      {"monitor 2 bytes dropped", false, Raw("ab"), "", false, 0},
      {"monitor line end counted", false, Raw("N0CALL>APRS:>hi\r\n"), "N0CALL>APRS:>hi\r\n", true,
       17},
      {"monitor NUL ends the text", false, Raw(std::string_view("ab\0cd", 5)), "ab", true, 5},
      {"axudp 369 bytes accepted", true, WithFcs(UiFrame(std::string(351, 'x'))),
       header + std::string(351, 'x'), true, 365},
      {"axudp 370 bytes dropped", true, WithFcs(UiFrame(std::string(352, 'x'))), "", false, 0},
      {"axudp 2 bytes dropped", true, Raw("ab"), "", false, 0},
      {"axudp 3 bytes undecodable", true, WithFcs(Bytes{0x41}), "", true, 0},
  };
  int sender = NewSender();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    server.udp.raw = c.raw;
    // Filling the line with junk shows that even a dropped datagram leaves it empty.
    std::memset(server.workLine, 'Z', kLineSize);
    Deliver(sender, c.datagram);
    EXPECT_EQ(WorkLine(), c.wantLine);
    const UdpSource& s = server.udp.sources[0];
    EXPECT_EQ(s.counts.rxFrames, c.counted ? 1u : 0u);
    EXPECT_EQ(s.counts.rxBytes, c.wantBytes);
    EXPECT_EQ(s.lastHeard, c.counted ? kStart : 0u);
    EXPECT_EQ(s.port, c.counted ? PortOf(sender) : 0u);
  }
}

// The dump shows the frame without its FCS, each byte as a space and two hex places padded with a
// blank. The line below shows the bytes shifted right by one, with a comma after seven: 0x9C gives
// N, and 0x02 gives the control character 1, written <1>. It stops after a byte whose lowest bit
// is set; without one, the last byte is left out, so a single byte gives an empty line.
TEST_F(ReceiveUdpTest, UndecodableFrameShowsItsBytes) {
  struct Case {
    const char* name;
    Bytes frame;
    std::string_view want;
  };
  const Case cases[] = {
      {"control character in the source call",
       {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x02, 0x40, 0x40, 0x40, 0x40, 0x61, 0x03,
        0xF0},
       " axudp frame decode error\n"
       " 82 A0 A4 A6 40 40 60 9C  2 40 40 40 40 61  3 F0\n"
       "APRS  0,N<1>    0\n"},
      {"end mark in the destination",
       {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x61, 0x9C, 0x60, 0x03},
       " axudp frame decode error\n"
       " 82 A0 A4 A6 40 40 61 9C 60  3\n"
       "APRS  0\n"},
      {"no end mark, last byte left out of the characters",
       {0x82, 0xA0, 0x40, 0x40, 0x40, 0x40, 0x60, 0x9C},
       " axudp frame decode error\n"
       " 82 A0 40 40 40 40 60 9C\n"
       "AP    0,\n"},
      {"one byte", {0x0A}, " axudp frame decode error\n  A\n\n"},
  };
  int sender = NewSender();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    server.log.verbose = true;
    StartLog(server.log);
    Deliver(sender, WithFcs(c.frame));
    EXPECT_EQ(ConsolePending(), c.want);
    EXPECT_EQ(WorkLine(), "");
    // The sender is still entered and its frame counted, but no text came of it, so no bytes are
    // added.
    EXPECT_EQ(server.udp.sources[0].counts.rxFrames, 1u);
    EXPECT_EQ(server.udp.sources[0].counts.rxBytes, 0u);
  }
}

TEST_F(ReceiveUdpTest, NothingWaiting) {
  TextAssign(server.workLine, "left over");
  // Returns with nothing to read and must still clear the old line, or a caller would take it for
  // a new one.
  ReceiveUdp();
  EXPECT_EQ(WorkLine(), "");
  EXPECT_EQ(server.udp.sources[0].counts.rxFrames, 0u);
}

TEST_F(ReceiveUdpTest, AcceptIpFilter) {
  int sender = NewSender();
  Bytes datagram = WithFcs(UiFrame("!TEST"));
  // An address other than the sender's. The refused datagram must be taken off the socket without
  // leaving an entry, so that the next one is received and gets entry 0.
  server.udp.acceptIp = kLoopback + 1;
  Deliver(sender, datagram);
  EXPECT_EQ(WorkLine(), "");
  for (const UdpSource& s : server.udp.sources) EXPECT_EQ(s.lastHeard, 0u);

  server.udp.acceptIp = kLoopback;
  Deliver(sender, datagram);
  EXPECT_EQ(WorkLine(), "N0CALL-7>APRS:!TEST");
  EXPECT_EQ(server.udp.sources[0].ip, kLoopback);
  EXPECT_EQ(server.udp.sources[0].counts.rxFrames, 1u);
}

// Address and port together identify a sender. When the first one returns after 10 s it finds its
// own entry again, with since unchanged.
TEST_F(ReceiveUdpTest, SameAddressTwoPortsTwoEntries) {
  int a = NewSender();
  int b = NewSender();
  Bytes datagram = WithFcs(UiFrame("!TEST"));
  Deliver(a, datagram);
  server.now += 5;
  Deliver(b, datagram);
  EXPECT_EQ(server.udp.lastSource, 1u);
  server.now += 5;
  Deliver(a, datagram);
  EXPECT_EQ(server.udp.lastSource, 0u);
  EXPECT_EQ(server.udp.sources[0].port, PortOf(a));
  EXPECT_EQ(server.udp.sources[0].counts.rxFrames, 2u);
  EXPECT_EQ(server.udp.sources[0].since, kStart);
  EXPECT_EQ(server.udp.sources[1].port, PortOf(b));
  EXPECT_EQ(server.udp.sources[1].ip, kLoopback);
  EXPECT_EQ(server.udp.sources[1].counts.rxFrames, 1u);
  EXPECT_EQ(server.udp.sources[2].lastHeard, 0u);
}

// With all 16 entries in use, a new sender takes the one heard longest ago and starts it afresh,
// even when its previous sender was heard recently.
TEST_F(ReceiveUdpTest, SeventeenthSenderTakesOver) {
  struct Case {
    const char* name;
    // Pairs of entry index and the time it was last heard; the other entries get othersHeard.
    std::vector<std::pair<std::size_t, uint32_t>> heard;  // entries heard at other times
    uint32_t othersHeard;
    std::size_t want;
  };
  const Case cases[] = {
      {"oldest entry", {{5, kStart - 500}, {9, kStart - 400}}, kStart - 10, 5},
      {"tie goes to the lower index", {{9, kStart - 500}, {3, kStart - 500}}, kStart - 10, 3},
      {"all heard now", {}, kStart, 0},
      {"long silent entry", {{12, kStart - 5000}}, kStart - 10, 12},
  };
  int sender = NewSender();
  Bytes datagram = WithFcs(UiFrame("!TEST"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
      UdpSource& source = server.udp.sources[i];
      source = UdpSource{};
      source.ip = 0x0A000000u + static_cast<uint32_t>(i);
      source.port = 4000;
      source.counts.txFrames = 7;
      source.counts.txBytes = 700;
      source.counts.rxFrames = 50;
      source.counts.rxBytes = 5000;
      source.lastHeard = c.othersHeard;
      source.since = kStart - 9000;
    }
    for (const auto& [index, heard] : c.heard) server.udp.sources[index].lastHeard = heard;
    UdpSource before[kUdpSourceCount];
    // Copied with memcpy rather than by assignment, because the memcmp below also compares padding
    // bytes, which an assignment need not copy.
    std::memcpy(before, server.udp.sources, sizeof before);

    Deliver(sender, datagram);
    EXPECT_EQ(server.udp.lastSource, c.want);
    for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
      const UdpSource& s = server.udp.sources[i];
      if (i != c.want) {
        EXPECT_EQ(std::memcmp(&s, &before[i], sizeof s), 0) << "entry " << i;
        continue;
      }
      EXPECT_EQ(s.ip, kLoopback);
      EXPECT_EQ(s.port, PortOf(sender));
      EXPECT_EQ(s.counts.rxFrames, 1u);
      EXPECT_EQ(s.counts.rxBytes, 19u);
      // The old sender's 7 sent frames must not be carried over to the new one.
      EXPECT_EQ(s.counts.txFrames, 0u);
      EXPECT_EQ(s.counts.txBytes, 0u);
      EXPECT_EQ(s.since, kStart);
      EXPECT_EQ(s.lastHeard, kStart);
    }
  }
}

TEST_F(ReceiveUdpTest, CountersRestartAfterSilence) {
  int sender = NewSender();
  Bytes datagram = WithFcs(UiFrame("!TEST"));
  const UdpSource& s = server.udp.sources[0];
  Deliver(sender, datagram);
  // A gap of exactly 600 s still continues the count: 2 frames of 19 characters make 38 bytes.
  server.now = kStart + 600;  // still heard within the limit
  Deliver(sender, datagram);
  EXPECT_EQ(s.counts.rxFrames, 2u);
  EXPECT_EQ(s.counts.rxBytes, 38u);
  EXPECT_EQ(s.since, kStart);

  // The gap runs from the last frame at kStart + 600, not from since. The same entry is used
  // again, with its counts starting over at this frame.
  server.now = kStart + 1201;  // 601 s of silence
  Deliver(sender, datagram);
  EXPECT_EQ(s.counts.rxFrames, 1u);
  EXPECT_EQ(s.counts.rxBytes, 19u);
  EXPECT_EQ(s.since, kStart + 1201);

  // 101 s before the last frame. A time earlier than lastHeard also starts the counts afresh, in
  // the same entry, so entry 1 stays unused.
  server.now = kStart + 1100;  // the clock went back
  Deliver(sender, datagram);
  EXPECT_EQ(s.counts.rxFrames, 1u);
  EXPECT_EQ(s.since, kStart + 1100);
  EXPECT_EQ(server.udp.sources[1].lastHeard, 0u);
}

}  // namespace
