/*
 * Checks how the text of an input option is split into address and port, or device and speed,
 * which spellings are refused, and when the table is full. Accepted inputs pile up in the global
 * server state, so every check that counts or indexes them begins with a reset. The length limit
 * and the table's capacity are tested with texts built from the constants themselves.
 */
#include "server/radio_input_table.h"

#include <gtest/gtest.h>

#include <string>

#include "helpers/test_support.h"
#include "server/server_state.h"

namespace {

TEST(RadioInputOptionTest, ReadsHostPortAndDeviceSpeed) {
  struct Case {
    char kind;
    const char* text;
    RadioInputAdd want;
    const char* address = "";  // the input's address and its name in texts, when added
    const char* port = "";
    const char* name = "";
  };
  // Refused rows leave the last three fields out, because the loop moves on before it compares
  // them. A device is split at its last colon, so usb-x:y:1200 gives the device usb-x:y and the
  // speed 1200.
  const Case cases[] = {
      {'K', "127.0.0.1:8001", RadioInputAdd::kAdded, "127.0.0.1", "8001", "127.0.0.1:8001"},
      {'K', "[::1]:8001", RadioInputAdd::kAdded, "::1", "8001", "[::1]:8001"},
      {'K', "modem.local:65535", RadioInputAdd::kAdded, "modem.local", "65535",
       "modem.local:65535"},
      {'K', "::1:8001", RadioInputAdd::kMalformed},  // IPv6 without brackets
      {'K', "[::1]8001", RadioInputAdd::kMalformed},
      {'K', "[::1:8001", RadioInputAdd::kMalformed},
      {'K', "[]:8001", RadioInputAdd::kMalformed},
      {'K', "host", RadioInputAdd::kMalformed},
      {'K', "host:", RadioInputAdd::kMalformed},
      {'K', ":8001", RadioInputAdd::kMalformed},
      {'K', "host:0", RadioInputAdd::kMalformed},
      {'K', "host:65536", RadioInputAdd::kMalformed},
      {'K', "host:80x", RadioInputAdd::kMalformed},
      {'K', "host:99999999999999999999", RadioInputAdd::kMalformed},
      {'T', "/dev/ttyUSB0:9600", RadioInputAdd::kAdded, "/dev/ttyUSB0", "", "/dev/ttyUSB0"},
      {'T', "/dev/serial/by-id/usb-x:y:1200", RadioInputAdd::kAdded, "/dev/serial/by-id/usb-x:y",
       "", "/dev/serial/by-id/usb-x:y"},
      {'T', "/dev/ttyS0:9601", RadioInputAdd::kMalformed},  // no such line speed
      {'T', "/dev/ttyS0", RadioInputAdd::kMalformed},
      {'T', "/dev/ttyS0:", RadioInputAdd::kMalformed},
      {'T', ":9600", RadioInputAdd::kMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResetServerState();
    EXPECT_EQ(AddRadioInput(c.kind, Text(c.text)), c.want);
    // A refused option must not take up a row of the table.
    if (c.want != RadioInputAdd::kAdded) {
      EXPECT_EQ(server.radioInputCount, 0u);
      continue;
    }
    ASSERT_EQ(server.radioInputCount, 1u);
    const RadioInput& input = server.radioInputs[0];
    EXPECT_EQ(input.kind, c.kind);
    // Adding an input only records it: no link exists and the dialer holds no descriptor yet.
    EXPECT_EQ(input.link, nullptr);
    EXPECT_EQ(input.dialer.fd, -1);
    EXPECT_STREQ(input.address, c.address);
    EXPECT_STREQ(input.port, c.port);
    // The name can outgrow the address by two brackets, a colon and a five-digit port, which the
    // 16 extra bytes cover.
    char name[kRadioAddressSize + 16];
    RadioInputName(input, name);
    EXPECT_STREQ(name, c.name);
  }
  // A host or device fills the address up to its NUL; one character more is refused, not cut.
  const std::string longest(kRadioAddressSize - 1, 'h');
  for (char kind : {'K', 'T'}) {
    SCOPED_TRACE(kind);
    const std::string after = kind == 'K' ? ":1" : ":9600";
    ResetServerState();
    EXPECT_EQ(AddRadioInput(kind, Text(longest + after)), RadioInputAdd::kAdded);
    EXPECT_EQ(std::string(server.radioInputs[0].address), longest);
    // Only the length differs from the text accepted above, and the earlier input stays in place.
    EXPECT_EQ(AddRadioInput(kind, Text(longest + "h" + after)), RadioInputAdd::kMalformed);
    EXPECT_EQ(server.radioInputCount, 1u);
  }
  // The table holds kRadioInputCount inputs of both kinds together.
  ResetServerState();
  for (std::size_t i = 0; i < kRadioInputCount; ++i) {
    EXPECT_EQ(AddRadioInput(i % 2 ? 'K' : 'T', i % 2 ? Text("h:1") : Text("/d:9600")),
              RadioInputAdd::kAdded);
  }
  // The text is well formed, so the refusal can only come from the full table.
  EXPECT_EQ(AddRadioInput('K', Text("h:1")), RadioInputAdd::kTableFull);
  EXPECT_EQ(server.radioInputCount, kRadioInputCount);
  ResetServerState();
}

}  // namespace
