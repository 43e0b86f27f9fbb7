#include "server/radio_inputs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/readiness.h"
#include "core/serial_line.h"
#include "core/sockets.h"
#include "frames/axudp.h"
#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "server/event_loop.h"
#include "server/lifecycle.h"
#include "server/link_roles.h"
#include "server/radio_input_table.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// One AX.25 address: six shifted characters and the SSID byte.
std::string Address(const std::string& call, int ssid, bool last) {
  std::string out;
  for (std::size_t i = 0; i < 6; ++i)
    out += static_cast<char>((i < call.size() ? call[i] : ' ') << 1);
  return out + static_cast<char>(0x60 | ssid << 1 | (last ? 1 : 0));
}

// A KISS data frame on the port carrying the payload, escaped.
std::string Kiss(const std::string& payload, int port = 0) {
  std::string kiss = "\xC0" + std::string(1, static_cast<char>(port << 4));
  for (char c : payload) {
    if (c == '\xC0') {
      kiss += "\xDB\xDC";
    } else if (c == '\xDB') {
      kiss += "\xDB\xDD";
    } else {
      kiss += c;
    }
  }
  return kiss + "\xC0";
}

const std::string kFrame = Address("APRS", 0, false) + Address("N0CALL", 7, false) +
                           Address("WIDE1", 1, true) +
                           "\x03\xF0!4903.50N/07201.75W-\xC0\xDB in the text";
const std::string kLine =
    "N0CALL-7>APRS,WIDE1-1,qAR,N0CALL-10:!4903.50N/07201.75W-\xC0\xDB in the text\r\n";

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What the peer reads within two seconds, up to want bytes.
std::string ReadPeer(int fd, std::size_t want) {
  std::string got;
  char buffer[8192];
  while (got.size() < want) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A KISS input of kind K to a listener of the test on 127.0.0.1, driven pass by pass with an
// assigned clock: each Pass runs the attempts and the links' steps around a real wait, as the
// loop does.
class RadioInputLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    BuildCrcTables();
    ConsoleDiscard();
    server.now = 1000;
    TextAssign(server.udpQText, ",qAR,N0CALL-10");
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    ASSERT_EQ(AddRadioInput('K', Text("127.0.0.1:" + std::to_string(port_))),
              RadioInputAdd::kAdded);
    // A verified client that receives what the radio side routes.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    clientPeer_ = pair[1];
    client_ = NewLink(kClientRole, pair[0]);
    ASSERT_NE(client_, nullptr);
    client_->verified = true;
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
    for (int fd : {listener_, peer_, clientPeer_}) {
      if (fd >= 0) close(fd);
    }
  }
  RadioInput& Input() { return server.radioInputs[0]; }

  void Pass(int waitMs = 200) {
    ClearWatches(server.readiness);
    RunRadioAttempts();
    RunLinkPass(static_cast<uint64_t>(waitMs));
  }
  Link& Connection() { return *Input().link; }
  RadioConnectionCounts Latest() { return LatestConnectionCounts(Input()); }
  // The console lines written since the last call.
  std::string Console() {
    std::string text(ConsolePending());
    ConsoleDiscard();
    return text;
  }
  // Listens and runs passes until the input's connection stands and the test holds its peer.
  void ConnectPeer() {
    ASSERT_EQ(listen(listener_, 4), 0);
    for (int i = 0; i < 10 && Input().state != RadioState::kConnected; ++i) Pass();
    ASSERT_EQ(Input().state, RadioState::kConnected);
    peer_ = accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  void SendToInput(const std::string& bytes) {
    ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What the client was sent and what it still has queued.
  std::string Routed() {
    for (char buffer[4096];;) {
      const ssize_t n = recv(clientPeer_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      routed_.append(buffer, static_cast<std::size_t>(n));
    }
    return routed_ + QueuedText(*client_);
  }

  int listener_ = -1;
  int port_ = 0;
  int peer_ = -1;
  int clientPeer_ = -1;
  Link* client_ = nullptr;
  std::string routed_;
};

TEST_F(RadioInputLoopTest, RetriesEveryTenSecondsWithOneEntryPerChange) {
  const std::string name = "T:radio input 127.0.0.1:" + std::to_string(port_);
  // Nothing listens yet: refused, one entry, the next attempt 10 s later.
  Pass();
  EXPECT_EQ(Console(), name + " unreachable: Connection refused, retrying every 10 s\n");
  EXPECT_EQ(Input().link, nullptr);
  EXPECT_EQ(RadioInputStateText(Input()), std::string("retrying"));
  for (uint32_t now : {1001u, 1009u}) {
    server.now = now;
    Pass(0);
    EXPECT_EQ(Input().dialer.attemptStart, 1000u) << "an attempt before its time at " << now;
  }
  server.now = 1010;
  Pass(0);
  EXPECT_EQ(Input().dialer.attemptStart, 1010u);
  server.now = 1020;
  Pass(0);
  EXPECT_EQ(Input().dialer.attemptStart, 1020u);
  EXPECT_EQ(Console(), "") << "a failed attempt after the first wrote again";

  server.now = 1030;
  ConnectPeer();
  EXPECT_EQ(Console(), name + " connected\n");
  EXPECT_EQ(Input().counts.connects, 1u);
  EXPECT_EQ(Latest().since, 1030u);
  // Its link is no APRS-IS connection: the limit -m and the page's count leave it out.
  EXPECT_EQ(server.linksHeld, 1u);

  // The peer goes away: one entry with the connection's counters, then the 10 s wait.
  SendToInput(Kiss(kFrame));
  Pass();
  server.now = 1095;
  close(peer_);
  peer_ = -1;
  Pass();
  const std::size_t bytes = Kiss(kFrame).size();
  EXPECT_EQ(Console(),
            name + " lost: closed by the peer t=0:01:05 rxf=1 rxB=" + std::to_string(bytes) +
                " err=0 " + std::to_string(bytes * 8 / 65) + "rbit/s\n");
  EXPECT_EQ(Input().link, nullptr);
  EXPECT_EQ(Input().dialer.nextAttempt, 1105u);
  // Back within the interval: connected again, counters of the new connection.
  server.now = 1105;
  ConnectPeer();
  EXPECT_EQ(Console(), name + " connected\n");
  EXPECT_EQ(Input().counts.connects, 2u);
  EXPECT_EQ(Latest().counts.rxFrames, 0u);
}

TEST_F(RadioInputLoopTest, FramesTakeTheRadioRoadWhateverArrivesAroundThem) {
  ConnectPeer();
  Console();
  // Bad input first: noise, an over-long frame, a bad escape, a data frame that is not AX.25,
  // a command frame. Then the frame cut at every byte, and a copy of it that the duplicate
  // filter must hold back.
  const std::string bad = std::string("noise\xDB\xDB", 7) + Kiss(std::string(400, 'x')) +
                          std::string(
                              "\xC0\x00"
                              "a\xDB"
                              "b\xC0",
                              6) +
                          Kiss("not ax.25") + "\xC0\x01\x20\xC0";
  SendToInput(bad);
  Pass();
  EXPECT_EQ(Routed(), "");
  const std::string frame = Kiss(kFrame, 3);
  for (char c : frame) {
    SendToInput(std::string(1, c));
    Pass(20);
  }
  SendToInput(Kiss(kFrame));
  Pass();
  EXPECT_EQ(Routed(), kLine);
  EXPECT_EQ(Latest().counts.rxFrames, 3u);  // "not ax.25" and the two copies
  EXPECT_EQ(Latest().counts.rxErrors, 3u);  // too long, bad escape, not AX.25
  EXPECT_EQ(Latest().counts.rxBytes, bad.size() + frame.size() + Kiss(kFrame).size());
  EXPECT_TRUE(server.uplinkWanted);
}

// A frame for the TNC goes out as its exact KISS bytes, through the write walk; what a down
// input is given, and what its full queue cannot take, is dropped and counted, and frames still
// queued when the input is lost go with the connection.
TEST_F(RadioInputLoopTest, FramesForTheTncLeaveAsKissOrAreDroppedAndCounted) {
  EXPECT_FALSE(QueueRadioFrame(Input(), Bytes(kFrame)));  // not connected yet
  EXPECT_EQ(Input().counts.txDrops, 1u);
  EXPECT_EQ(Input().link, nullptr);
  ConnectPeer();
  Console();

  const std::string kiss = Kiss(kFrame);  // escapes included: the text holds a FEND and a FESC
  ASSERT_TRUE(QueueRadioFrame(Input(), Bytes(kFrame)));
  Pass(0);
  EXPECT_EQ(ReadPeer(peer_, kiss.size()), kiss);
  EXPECT_EQ(Connection().output.queued, 0u);

  // A burst of more than the queue holds within one pass: the queue goes out early to the TNC,
  // which reads, and nothing is refused.
  constexpr uint32_t kBurst = 100;
  ASSERT_GT(kBurst * kiss.size(), kRadioOutputLimit);  // more than the queue holds
  uint32_t queued = 0;
  for (uint32_t i = 0; i < kBurst; ++i) queued += QueueRadioFrame(Input(), Bytes(kFrame)) ? 1 : 0;
  EXPECT_EQ(queued, kBurst);
  EXPECT_EQ(Input().counts.txDrops, 1u);
  EXPECT_EQ(Input().counts.txFrames, 1u + kBurst);
  EXPECT_EQ(Input().counts.txBytes, (1 + kBurst) * kiss.size());
  EXPECT_LE(Connection().output.queued, kRadioOutputLimit);
  std::string all;
  for (uint32_t i = 0; i < kBurst; ++i) all += kiss;
  Pass(0);
  EXPECT_EQ(ReadPeer(peer_, all.size()), all);
  // An empty frame and one longer than KISS carries are no frames.
  EXPECT_FALSE(QueueRadioFrame(Input(), {}));
  EXPECT_FALSE(QueueRadioFrame(Input(), Bytes(std::string(kKissFrameLimit, 'x'))));
  EXPECT_EQ(Input().counts.txDrops, 3u);

  // Lost with two frames queued: they are not sent to the next connection.
  ASSERT_TRUE(QueueRadioFrame(Input(), Bytes(kFrame)));
  ASSERT_TRUE(QueueRadioFrame(Input(), Bytes(kFrame)));
  const uint32_t drops = Input().counts.txDrops;
  close(peer_);
  peer_ = -1;
  Pass();
  EXPECT_EQ(Input().link, nullptr);
  EXPECT_EQ(Input().counts.txDrops, drops + 2);
  EXPECT_FALSE(QueueRadioFrame(Input(), Bytes(kFrame)));
  EXPECT_EQ(Input().counts.txDrops, drops + 3);
}

// A TNC that does not keep up: the frame waits in the queue while the socket is full, and the
// write walk sends it once the socket is writable again.
TEST_F(RadioInputLoopTest, AFullSocketHoldsTheFrameUntilItIsWritable) {
  ConnectPeer();
  Console();
  // Small buffers on both ends, so that filling them takes little.
  const int small = 4096;
  ASSERT_EQ(setsockopt(Connection().socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = send(Connection().socket, filler.data(), filler.size(), MSG_DONTWAIT)) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_GT(filled, 0u);
  const std::string kiss = Kiss(kFrame);
  ASSERT_TRUE(QueueRadioFrame(Input(), Bytes(kFrame)));
  Pass(0);
  EXPECT_TRUE(Connection().writeBlocked);
  EXPECT_EQ(Connection().output.queued, kiss.size());
  // The peer reads: the wait reports the socket writable and the frame follows.
  EXPECT_EQ(ReadPeer(peer_, filled), std::string(filled, 'f'));
  Pass();
  EXPECT_EQ(ReadPeer(peer_, kiss.size()), kiss);
  EXPECT_FALSE(Connection().writeBlocked);
  EXPECT_EQ(Input().counts.txDrops, 0u);
}

// At the end of the process the links' closing entries come first, then the radio inputs'
// entries, in the order of the options.
TEST_F(RadioInputLoopTest, ShutDownEndsTheLinksBeforeTheRadioInputs) {
  ConnectPeer();
  server.log.verbose = true;
  StartLog(server.log);
  client_->connectTime = server.now;
  TextAssign(client_->call, "N1CLI");
  Console();
  ::testing::internal::CaptureStdout();  // the shutdown writes the console out
  ShutDown();
  const std::string console = ::testing::internal::GetCapturedStdout() + Console();
  const std::size_t link = console.find("connection closed N1CLI");
  const std::size_t input =
      console.find("T:radio input 127.0.0.1:" + std::to_string(port_) + " closed");
  ASSERT_NE(link, std::string::npos) << console;
  ASSERT_NE(input, std::string::npos) << console;
  EXPECT_LT(link, input) << console;
  EXPECT_EQ(server.links, nullptr);
  EXPECT_EQ(Input().link, nullptr);
  client_ = nullptr;
}

// A TNC that stops reading for good: its frames are refused and counted after a few kilobytes,
// not after the megabytes a send buffer grown by the system would take, which the TNC would key
// up as hours of old frames once it read again.
TEST_F(RadioInputLoopTest, ATncThatStopsReadingCostsDropsWithinKilobytes) {
  const int small = 4096;  // the TNC's receive buffer, asked for before it listens
  ASSERT_EQ(setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ConnectPeer();
  const std::string kiss = Kiss(kFrame);
  constexpr int kFrames = 4000;  // some 200 KB, far beyond what may wait for the TNC
  int taken = 0;
  for (; taken < kFrames && QueueRadioFrame(Input(), Bytes(kFrame)); ++taken) Pass(0);
  ASSERT_LT(taken, kFrames) << "never refused";
  // The queue is full, the kernel holds the rest: its two buffers and the queue's bound.
  EXPECT_GT(Connection().output.queued + kiss.size(), kRadioOutputLimit);
  EXPECT_LE(taken * kiss.size(), kRadioOutputLimit + 32 * 1024u);
  EXPECT_EQ(Input().counts.txDrops, 1u);
  // Read again, the TNC gets every frame taken, whole and in order.
  Pass(0);
  std::string all;
  for (int i = 0; i < taken; ++i) all += kiss;
  std::string got;
  for (int round = 0; round < 100 && got.size() < all.size(); ++round) {
    got += ReadPeer(peer_, 1);
    Pass(0);
  }
  EXPECT_EQ(got, all);
}

// A serial TNC, played by a pseudo-terminal, gets the same bytes through the serial row.
TEST(RadioInputSerial, FramesForTheTncLeaveAsKiss) {
  ResetServerState();
  ConsoleDiscard();
  server.now = 1000;
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  ASSERT_EQ(AddRadioInput('T', Text(std::string(name) + ":9600")), RadioInputAdd::kAdded);
  RadioInput& input = server.radioInputs[0];
  ClearWatches(server.readiness);
  RunRadioAttempts();
  ASSERT_NE(input.link, nullptr);
  EXPECT_EQ(input.link->transport, TransportKind::kSerial);
  ASSERT_TRUE(QueueRadioFrame(input, Bytes(kFrame)));
  ASSERT_TRUE(QueueRadioFrame(input, Bytes(kFrame)));
  RunLinkPass(0);
  EXPECT_EQ(ReadPeer(master, 2 * Kiss(kFrame).size()), Kiss(kFrame) + Kiss(kFrame));
  EXPECT_EQ(input.counts.txFrames, 2u);
  EXPECT_EQ(input.counts.txDrops, 0u);
  ResetServerState();
  ConsoleDiscard();
  close(master);
}

}  // namespace
