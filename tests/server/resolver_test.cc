#include "server/resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "support/text.h"

namespace {

// Numeric addresses are decided without the resolver's thread, both families, in one poll.
// (Names are looked up in the end-to-end tests, with private name files, so no query leaves the
// machine.)
TEST(Resolver, NumericAddressesAreThereAtOnce) {
  struct Case {
    const char* host;
    int family;
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"::1", AF_INET6, "::1"},
      {"2001:db8::7", AF_INET6, "2001:db8::7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    char reason[kFailureTextSize];
    ASSERT_TRUE(
        LookupStart(std::span<const char>(c.host, std::strlen(c.host) + 1), "14580", reason));
    EXPECT_TRUE(LookupRunning());
    GatewayAddress out[kUplinkAddressCount];
    uint32_t count = 99;
    EXPECT_EQ(LookupPoll(out, count, reason), LookupState::kDone);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(out[0].family, c.family);
    EXPECT_EQ(out[0].port, 14580);
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(out[0].family, out[0].bytes, text, sizeof text), nullptr);
    EXPECT_STREQ(text, c.text);
    EXPECT_FALSE(LookupRunning());
    EXPECT_EQ(LookupPoll(out, count, reason), LookupState::kIdle);
  }
}

TEST(Resolver, AbandonedNumericLookupLeavesNothingCurrent) {
  char reason[kFailureTextSize];
  ASSERT_TRUE(LookupStart("127.0.0.1", "1", reason));
  LookupAbandon();
  EXPECT_FALSE(LookupRunning());
  GatewayAddress out[1];
  uint32_t count = 0;
  EXPECT_EQ(LookupPoll(out, count, reason), LookupState::kIdle);
}

// The uplink and each KISS input have lookups of their own: one owner's start or abandon leaves
// the others' alone.
TEST(Resolver, OwnersKeepTheirOwnLookups) {
  char reason[kFailureTextSize];
  const int radio = kRadioInputLookup + 3;
  ASSERT_TRUE(LookupStart("127.0.0.1", "14580", reason, kUplinkLookup));
  ASSERT_TRUE(LookupStart("::1", "8001", reason, radio));
  EXPECT_TRUE(LookupRunning(kUplinkLookup));
  EXPECT_TRUE(LookupRunning(radio));
  EXPECT_FALSE(LookupRunning(kRadioInputLookup));
  GatewayAddress out[2];
  uint32_t count = 0;
  EXPECT_EQ(LookupPoll(out, count, reason, radio), LookupState::kDone);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(out[0].family, AF_INET6);
  EXPECT_EQ(out[0].port, 8001);
  EXPECT_TRUE(LookupRunning());  // the uplink's is still there
  ASSERT_TRUE(LookupStart("::1", "8002", reason, radio));
  LookupAbandon(radio);
  EXPECT_EQ(LookupPoll(out, count, reason), LookupState::kDone);
  EXPECT_EQ(out[0].port, 14580);
  EXPECT_FALSE(LookupRunning());
  EXPECT_FALSE(LookupStart("127.0.0.1", "1", reason, kLookupOwners));
}

}  // namespace
