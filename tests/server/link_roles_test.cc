#include "server/link_roles.h"

#include <gtest/gtest.h>

#include "server/event_loop.h"
#include "server/inbound.h"
#include "server/server_state.h"

namespace {

TEST(LinkRoles, EachLetterFindsItsRowAndOthersNone) {
  struct Case {
    char letter;
    const LinkRole* want;
  };
  const Case cases[] = {{'G', &kUplinkRole}, {'S', &kClientRole}, {'W', &kHttpRole},
                        {'K', &kKissRole},   {'T', &kSerialRole}, {'U', &kUdpRole},
                        {'R', nullptr},      {'s', nullptr},      {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(LinkRoleOf(c.letter), c.want);
    if (c.want != nullptr) {
      EXPECT_EQ(c.want->letter, c.letter);
    }
  }
}

// Every row can be dispatched to: the loop calls these without a check. A stream's read hands
// its bytes on, rows whose bytes go to the line reader hand it their lines, and rows that are
// dialed finish their connects.
TEST(LinkRoles, EveryRowHasItsHandlers) {
  for (const LinkRole& role : kLinkRoles) {
    SCOPED_TRACE(role.letter);
    ASSERT_NE(role.read, nullptr);
    if (role.read == ReadLink) {
      EXPECT_NE(role.handleBytes, nullptr);
    }
    if (role.handleBytes == ReadLines) {
      EXPECT_NE(role.handleLine, nullptr);
    }
    EXPECT_NE(role.runTimers, nullptr);
    EXPECT_NE(role.outputLimit, nullptr);
    if (role.reconnectSpacing != 0 && role.transport == TransportKind::kSocket) {
      EXPECT_NE(role.finishConnect, nullptr);
      EXPECT_NE(role.connectLimit, 0u);
    }
  }
}

// The loop admits a listener's connections as links of its row, and binds it to the port of
// the row's setting: the APRS-IS port and the status page, each on IPv4 and IPv6.
TEST(LinkRoles, EveryListenerHasARowWithAPort) {
  ResetServerState();
  OpenListeners();  // no port is set: this opens nothing, and names the rows
  const LinkRole* want[kListenerCount] = {&kClientRole, &kClientRole, &kHttpRole, &kHttpRole};
  for (std::size_t i = 0; i < kListenerCount; ++i) {
    const Listener& listener = server.listeners[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(listener.role, want[i]);
    EXPECT_EQ(listener.ipVersion, i % 2 == 0 ? 4 : 6);
    EXPECT_EQ(listener.socket, -1);
    ASSERT_NE(listener.role->listenPort, nullptr);
    EXPECT_EQ(listener.role->listenPort().data(),
              listener.role == &kClientRole ? server.settings.tcpPort : server.settings.httpPort);
  }
}

}  // namespace
