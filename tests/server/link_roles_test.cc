#include "server/link_roles.h"

#include <gtest/gtest.h>

#include "core/state.h"
#include "server/event_loop.h"

namespace {

TEST(LinkRoles, EachLetterFindsItsRowAndOthersNone) {
  struct Case {
    char letter;
    const LinkRole* want;
  };
  const Case cases[] = {{'G', &kUplinkRole}, {'S', &kClientRole}, {'W', &kHttpRole},
                        {'K', &kKissRole},   {'T', &kSerialRole}, {'U', nullptr},
                        {'s', nullptr},      {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(LinkRoleOf(c.letter), c.want);
    if (c.want != nullptr) {
      EXPECT_EQ(c.want->letter, c.letter);
    }
  }
}

// Every row can be dispatched to: the loop calls these without a check. Rows whose bytes go to
// the line reader hand it their lines, and rows that are dialed finish their connects.
TEST(LinkRoles, EveryRowHasItsHandlers) {
  for (const LinkRole& role : kLinkRoles) {
    SCOPED_TRACE(role.letter);
    EXPECT_NE(role.handleBytes, nullptr);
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

// The loop admits a listener's connections as links of its kind's row.
TEST(LinkRoles, EveryListenerKindHasARow) {
  ResetServerState();
  for (const Listener& listener : server.listeners) {
    SCOPED_TRACE(listener.kind);
    EXPECT_NE(LinkRoleOf(listener.kind), nullptr);
  }
}

}  // namespace
