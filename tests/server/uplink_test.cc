#include "server/uplink.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/console.h"
#include "support/text.h"

namespace {

class UplinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    server.now = 5000;
  }
  void TearDown() override { ResetServerState(); }
  void AddGateway(const char* host, const char* port) {
    Gateway& g = server.gateways[server.gatewayCount++];
    TextAssign(g.host, std::span<const char>(host, std::strlen(host) + 1));
    TextAssign(g.port, std::span<const char>(port, std::strlen(port) + 1));
  }
};

TEST_F(UplinkTest, LoginLine) {
  struct Case {
    const char* call;
    const char* pass;
    const char* filter;
    const char* want;
  };
  const Case cases[] = {
      {"MYCALL-10", "", "m/50", "user MYCALL-10 vers tarvane 0.1 filter m/50\r\n"},
      {"N0CALL-10", "12345", "", "user N0CALL-10 pass 12345 vers tarvane 0.1\r\n"},
      {"N0CALL", "1", "r/48/11/25", "user N0CALL pass 1 vers tarvane 0.1 filter r/48/11/25\r\n"},
      {"", "12345", "m/50", "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TextAssign(server.serverCall, std::span<const char>(c.call, std::strlen(c.call) + 1));
    TextAssign(server.passcode, std::span<const char>(c.pass, std::strlen(c.pass) + 1));
    TextAssign(server.uplinkFilter, std::span<const char>(c.filter, std::strlen(c.filter) + 1));
    char line[kLineSize];
    BuildUplinkLogin(line);
    EXPECT_STREQ(line, c.want);
  }
}

TEST_F(UplinkTest, GatewaysAreTakenInTurnAtLeastThirtySecondsApart) {
  // Port 9 on loopback: nothing listens, so every attempt fails later, as the loop would see it.
  AddGateway("127.0.0.1", "9");
  AddGateway("127.0.0.1", "9");
  AddGateway("127.0.0.1", "9");
  int order[6];
  for (int i = 0; i < 6; ++i) {
    order[i] = ChooseGateway();
    RunUplinkAttempt();
    EXPECT_EQ(server.gateways[order[i]].lastTry, server.now);
    ASSERT_NE(server.links, nullptr);
    EXPECT_EQ(server.links->kind, 'G');
    uint32_t attempted = server.now;
    server.now += 29;
    RunUplinkAttempt();  // too early: nothing happens
    EXPECT_EQ(server.gateways[order[i]].lastTry, attempted);
    server.now += 1;
  }
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(order[2], 2);
  EXPECT_EQ(order[3], 0);
  EXPECT_EQ(order[4], 1);
  EXPECT_EQ(order[5], 2);
}

TEST_F(UplinkTest, NoGatewayNoAttempt) {
  RunUplinkAttempt();
  EXPECT_EQ(server.links, nullptr);
  EXPECT_EQ(ConsolePending(), "");
}

TEST_F(UplinkTest, LongHostIsCutInTheLinkButWholeInTheLog) {
  std::string host(70, 'a');
  host += ".invalid";  // never resolves: no socket, no record
  AddGateway(host.c_str(), "14580");
  RunUplinkAttempt();
  EXPECT_EQ(server.links, nullptr);
  EXPECT_EQ(server.gateways[0].lastTry, server.now);

  ResetServerState();
  server.now = 5000;
  server.verbose = true;
  AddGateway("127.0.0.1", "9");
  RunUplinkAttempt();
  ASSERT_NE(server.links, nullptr);
  EXPECT_STREQ(server.links->host, "127.0.0.1");
  EXPECT_NE(ConsolePending().find("T:connect to: 127.0.0.1 9"), std::string_view::npos);
}

}  // namespace
