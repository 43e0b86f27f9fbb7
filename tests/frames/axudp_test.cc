/*
 * The FCS appended to a run of bytes is checked against a fixed answer, then against a plain
 * bytewise run, and finally at the limits of the span. Both tests build the CRC tables before the
 * first CRC call.
 */
#include "frames/axudp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "server/server_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(CrcTest, CheckValue) {
  ResetServerState();
  BuildCrcTables();
  Bytes bytes = Raw("123456789");
  bytes.resize(11);
  ASSERT_TRUE(AppendFcs(bytes, 9));
  EXPECT_EQ(bytes[9], 0x6E);
  EXPECT_EQ(bytes[10], 0x90);
}

// The two-bytes-per-step loop must give what the bytewise step gives, for odd and even lengths,
// and must refuse a span without room for the two FCS bytes.
TEST(CrcTest, AppendFcsMatchesBytewiseSteps) {
  ResetServerState();
  BuildCrcTables();
  uint8_t data[40];
  uint32_t seed = 12345;
  for (uint8_t& b : data) {
    seed = seed * 1103515245 + 12345;
    b = static_cast<uint8_t>(seed >> 16);
  }
  for (std::size_t length = 0; length + 2 <= sizeof data; ++length) {
    SCOPED_TRACE(length);
    // Starting from zero and with no final step, the register must equal the appended bytes, low
    // byte first; at length 0 both are 0.
    CrcRegister r{0, 0};
    for (std::size_t i = 0; i < length; ++i) CrcUpdate(r, data[i]);
    uint8_t copy[sizeof data];
    std::memcpy(copy, data, sizeof data);
    ASSERT_TRUE(AppendFcs(copy, length));
    EXPECT_EQ(copy[length], r.lo);
    EXPECT_EQ(copy[length + 1], r.hi);
    EXPECT_EQ(std::memcmp(copy, data, length), 0);
  }
  uint8_t tight[5] = {1, 2, 3, 4, 5};
  // Length 4 would need 6 bytes and length 6 is already past the end; 3 just fits the 5.
  EXPECT_FALSE(AppendFcs(tight, 4));
  EXPECT_FALSE(AppendFcs(tight, 6));
  const uint8_t unchanged[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(std::memcmp(tight, unchanged, sizeof tight), 0);
  EXPECT_TRUE(AppendFcs(tight, 3));
}

}  // namespace
