// The role table: one row for each kind of link (the uplink, an APRS-IS client, a status page
// connection, a KISS TNC over TCP or on a serial line, the UDP radio socket), holding what its
// bytes go to, its timers, its output limit and its flags (core/link_role.h has the row). A link
// record points to its row from when it is made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/link_role.h"

constexpr uint32_t kKeepaliveInterval = 20;  // seconds between server keepalive lines
constexpr uint32_t kHttpTimeLimit = 60;  // seconds a status page connection may stay silent

constexpr std::size_t kLinkRoleCount = 6;
extern const LinkRole kLinkRoles[kLinkRoleCount];
inline constexpr const LinkRole& kUplinkRole = kLinkRoles[0];  // 'G'
inline constexpr const LinkRole& kClientRole = kLinkRoles[1];  // 'S'
inline constexpr const LinkRole& kHttpRole = kLinkRoles[2];    // 'W'
inline constexpr const LinkRole& kKissRole = kLinkRoles[3];    // 'K'
inline constexpr const LinkRole& kSerialRole = kLinkRoles[4];  // 'T'
inline constexpr const LinkRole& kUdpRole = kLinkRoles[5];     // 'U'

// The row of a kind letter ('G', 'S', 'W', 'K', 'T' or 'U'), or nullptr for a letter that has none.
const LinkRole* LinkRoleOf(char letter);
