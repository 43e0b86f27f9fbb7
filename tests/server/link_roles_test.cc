#include "server/link_roles.h"

#include <gtest/gtest.h>

#include "core/state.h"

namespace {

TEST(LinkRoles, EachLetterFindsItsRowAndOthersNone) {
  struct Case {
    char letter;
    const LinkRole* want;
  };
  const Case cases[] = {{'G', &kUplinkRole}, {'S', &kClientRole}, {'W', &kHttpRole},
                        {'K', nullptr},      {'T', nullptr},      {'s', nullptr},
                        {0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(LinkRoleOf(c.letter), c.want);
    if (c.want != nullptr) {
      EXPECT_EQ(c.want->letter, c.letter);
    }
  }
}

// Every row can be dispatched to: the loop calls these without a check.
TEST(LinkRoles, EveryRowHasItsHandlers) {
  for (const LinkRole& role : kLinkRoles) {
    SCOPED_TRACE(role.letter);
    EXPECT_NE(role.handleLine, nullptr);
    EXPECT_NE(role.runTimers, nullptr);
    EXPECT_NE(role.outputLimit, nullptr);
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
