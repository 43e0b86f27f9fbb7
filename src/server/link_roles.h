// The role table: one row for each kind of TCP link (the uplink, an APRS-IS client, a status
// page connection), holding what its bytes go to, its timers, its output limit and its flags
// (core/link_role.h has the row). A link record points to its row from when it is made.
#pragma once

#include <cstddef>

#include "core/link_role.h"

constexpr std::size_t kLinkRoleCount = 3;
extern const LinkRole kLinkRoles[kLinkRoleCount];
inline constexpr const LinkRole& kUplinkRole = kLinkRoles[0];  // 'G'
inline constexpr const LinkRole& kClientRole = kLinkRoles[1];  // 'S'
inline constexpr const LinkRole& kHttpRole = kLinkRoles[2];    // 'W'

// The row of a kind letter ('G', 'S' or 'W'), or nullptr for a letter that has none.
const LinkRole* LinkRoleOf(char letter);
