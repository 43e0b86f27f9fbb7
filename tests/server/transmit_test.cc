#include "server/transmit.h"

#include <gtest/gtest.h>

#include <string>

#include "server/event_loop.h"
#include "server/server_state.h"
#include "server/status_gather.h"
#include "services/status_model.h"
#include "support/console.h"
#include "support/text.h"

namespace {

class TransmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    server.now = 1000000;
    server.wallNow = 1700000000;
    server.radioInputCount = 1;
    server.tx.enabled = true;
    server.tx.radioInput = 0;
    server.tx.settings = DefaultGateSettings(CText("K1ABC-10"));
  }
  void TearDown() override {
    ResetServerState();
    ConsoleDiscard();
  }
};

// The ring keeps the latest 200 decisions about lines in message form, newest first; lines of
// other kinds are only counted and push nothing out.
TEST_F(TransmitTest, TheRingHoldsTheLatestMessageDecisionsAndOnlyCountsTheRest) {
  for (int n = 0; n < 250; ++n) {
    const std::string bulletin =
        "K1XYZ>APRS,TCPIP*,qAC,T2TEST::BLN1     :number " + std::to_string(n) + "\r\n";
    GateTcpLine(std::span<const char>(bulletin.c_str(), bulletin.size() + 1));
    const std::string position = "K1XYZ>APRS,TCPIP*,qAC,T2TEST:!4903.50N/07201.75W-pos\r\n";
    GateTcpLine(std::span<const char>(position.c_str(), position.size() + 1));
  }
  EXPECT_EQ(server.tx.counts.results[static_cast<std::size_t>(GateResult::kNotMessage)], 500u);
  StatusModel model;
  GatherStatus(model);
  ASSERT_EQ(model.txRecords.size(), kTxRecordCount);
  EXPECT_STREQ(model.txRecords.front().line, "K1XYZ>APRS,TCPIP*,qAC,T2TEST::BLN1     :number 249");
  EXPECT_STREQ(model.txRecords.back().line, "K1XYZ>APRS,TCPIP*,qAC,T2TEST::BLN1     :number 50");
  EXPECT_STREQ(model.txRecords.front().decision, "refused");
  EXPECT_STREQ(model.txRecords.front().reason, "not a message");
  EXPECT_STREQ(model.txRecords.front().kind, "message");
  EXPECT_STREQ(model.txRecords.front().frame, "");
}

// A message the gate lets through while the port is down is dropped there and counted, shown as
// such with its frame, and still counts against the rate limits.
TEST_F(TransmitTest, AFrameForAPortThatIsDownIsDroppedAndShown) {
  server.radioInputs[0].link = nullptr;
  const std::string heard = "N0ABC-7>APRS:>on the air";
  NoteTransmitPortFrame(&server.radioInputs[0],
                        std::span<const char>(heard.c_str(), heard.size() + 1));
  const std::string message = "K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0ABC-7  :hello{01\r\n";
  GateTcpLine(std::span<const char>(message.c_str(), message.size() + 1));
  EXPECT_EQ(server.radioInputs[0].counts.txDrops, 1u);
  StatusModel model;
  GatherStatus(model);
  ASSERT_EQ(model.txRecords.size(), 1u);
  EXPECT_STREQ(model.txRecords[0].decision, "dropped by the port");
  EXPECT_EQ(model.txRecords[0].reason, nullptr);
  EXPECT_STREQ(model.txRecords[0].frame,
               "K1ABC-10>APZTRV:}K1XYZ>APRS,TCPIP,K1ABC-10*::N0ABC-7  :hello{01");
  EXPECT_EQ(model.transmit.sentLastMinute, 1u);
  EXPECT_EQ(model.transmit.portDropped, 1u);
}

// What the port heard counts whatever the frame checks made of it: another igate's third-party
// frame of the same message (which the checks refuse for the TCPIP inside) makes the message a
// duplicate, and a frame with NOGATE in its path still tells that its sender is on the radio.
TEST_F(TransmitTest, FramesTheChecksRefuseStillCountAsHeard) {
  struct Case {
    const char* name;
    const char* radio;
    GateResult want;
  };
  const Case cases[] = {
      {"another igate sent it",
       "N1IGT-10>APDW16,WIDE1-1:}K1XYZ>APRS,TCPIP,N1IGT-10*::N0ABC-7  :hello{01",
       GateResult::kDuplicate},
      {"sender on the radio", "K1XYZ>APRS,NOGATE:>here", GateResult::kSenderOnRadio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TextAssign(server.workLine, CText("N0ABC-7>APRS:>on the air"));
    HandleRadioLine(&server.radioInputs[0]);
    TextAssign(server.workLine, CText(c.radio));
    HandleRadioLine(&server.radioInputs[0]);
    GateTcpLine(CText("K1XYZ>APRS,TCPIP*,qAC,T2TEST::N0ABC-7  :hello{01\r\n"));
    EXPECT_EQ(server.tx.counts.results[static_cast<std::size_t>(c.want)], 1u);
    EXPECT_EQ(server.tx.counts.results[static_cast<std::size_t>(GateResult::kSent)], 0u);
  }
}

// The stations heard table marks the stations the gate counts as local on its port: heard
// within the window (60 minutes), through at most 2 used digipeaters, not on APRS-IS since.
TEST_F(TransmitTest, TheHeardTableMarksTheStationsLocalForTheTransmitPort) {
  struct Case {
    const char* name;
    const char* radio;  // heard on the transmit port
    uint32_t later;     // seconds after that
    const char* tcp;    // a line of the station on APRS-IS then, or nullptr
    bool local;
    uint32_t hops;
  };
  const Case cases[] = {
      {"direct", "N0ABC-7>APRS:>x", 0, nullptr, true, 0},
      {"two hops", "N0ABC-7>APRS,DIGI1,DIGI2*:>x", 0, nullptr, true, 2},
      {"three hops", "N0ABC-7>APRS,DIGI1,DIGI2,DIGI3*:>x", 0, nullptr, false, 3},
      {"spent alias not counted", "N0ABC-7>APRS,DIGI1*,WIDE2*:>x", 0, nullptr, true, 1},
      {"last second of the window", "N0ABC-7>APRS:>x", 3599, nullptr, true, 0},
      {"window over", "N0ABC-7>APRS:>x", 3600, nullptr, false, 0},
      {"on APRS-IS since", "N0ABC-7>APRS:>x", 10, "N0ABC-7>APRS,TCPIP*,qAC,T2TEST:>net", false, 0},
      {"gated by another igate since", "N0ABC-7>APRS:>x", 10,
       "N0ABC-7>APRS,TCPIP*,qAR,N1IGT:>gated", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TextAssign(server.workLine, CText(c.radio));
    HandleRadioLine(&server.radioInputs[0]);
    server.now += c.later;
    server.wallNow += c.later;
    if (c.tcp != nullptr) GateTcpLine(CText(c.tcp));
    StatusModel model;
    GatherStatus(model);
    ASSERT_EQ(model.heard.size(), 1u);
    EXPECT_TRUE(model.heard[0].txKnown);
    EXPECT_EQ(model.heard[0].txLocal, c.local);
    EXPECT_EQ(model.heard[0].txHops, c.hops);
    EXPECT_EQ(model.heard[0].txAge, c.later);
  }
}

}  // namespace
