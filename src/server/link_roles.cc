#include "server/link_roles.h"

#include "core/state.h"
#include "server/client_login.h"
#include "server/event_loop.h"
#include "server/inbound.h"
#include "server/uplink.h"
#include "services/http_server.h"
#include "services/keepalive.h"
#include "core/traffic_series.h"

namespace {

// A client's line: a filter command, its login while it is not verified, else a frame. Login and
// filter requests see the line's bytes as received, a NUL among them included.
void HandleClientLine(Link* link, std::span<char> line, std::size_t length) {
  std::span<const char> received = line.first(length < line.size() ? length : line.size());
  if (HandleFilterCommand(received, link)) return;
  if (!link->verified && HandleLogin(received, link, server.serverCall)) return;
  RouteLinkLine(link, line);
}

// A line from the gateway: it may be the answer to our login; every line is a frame.
void HandleUplinkLine(Link* link, std::span<char> line, std::size_t) {
  CountTraffic(server.traffic, Traffic::kUplinkIn, server.now);
  NoteUplinkLine(link, line);
  RouteLinkLine(link, line);
}

// The status page's request line: one answer per connection.
void HandleHttpLine(Link* link, std::span<char> line, std::size_t) {
  if (!link->closeWhenSent) ServeHttpRequest(link, line);
}

void RunClientTimers(Link* link) {
  RunLoginTimer(link);
  RunKeepaliveTimer(link);
}

// An uplink record exists: the request for one is met.
void RunUplinkRoleTimers(Link* link) {
  server.uplinkWanted = false;
  RunUplinkTimers(link);
}

// Silent for the limit: before the request it is told so; while its answer is being sent, the
// limit counts from the latest send that moved bytes.
void RunHttpTimers(Link* link) {
  if (link->socket < 0) return;
  if (link->connectTime == 0) {
    link->connectTime = server.now;
  } else if (server.now > link->connectTime + RoleOf(link).idleLimit) {
    if (link->closeWhenSent) {
      CloseLinkSocket(link);
    } else {
      CloseWithText(link, "timeout");
    }
  }
}

}  // namespace

constexpr LinkRole kLinkRoles[kLinkRoleCount] = {
    {
        .letter = 'G',
        .handleLine = HandleUplinkLine,
        .refuseRequest = nullptr,
        .runTimers = RunUplinkRoleTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = 0,
        .silenceLimit = kUplinkSilenceLimit,
        .reconnectSpacing = kUplinkSpacing,
        .beacon = BeaconStart::kOnceConnected,
        .outputLimit = LineOutputLimit,
        // It carries what all clients send: the system's send buffer.
        .sendBuffer = 0,
        .uplink = true,
        .keepAliveProbes = true,
        .greets = false,
        .receivesFrames = true,
        .trustedLines = true,
        .sharesPassLines = false,
        .batched = true,
        .alwaysPending = true,
        .closeWhenStuck = false,  // its refused lines are only counted
        .shownOnPage = true,
        .closingEntry = true,
        .dropRank = 1,  // drops lines only once no client holds a chunk
        .heldToShare = false,
        .lineCount = LineCount::kUplinkOut,
        .shutdownText = nullptr,
        .refusalText = nullptr,
    },
    {
        .letter = 'S',
        .handleLine = HandleClientLine,
        .refuseRequest = nullptr,
        .runTimers = RunClientTimers,
        .loginLimit = kLoginTimeLimit,
        .keepaliveInterval = kKeepaliveInterval,
        .idleLimit = 0,
        .silenceLimit = 0,
        .reconnectSpacing = 0,
        .beacon = BeaconStart::kOnceLoginAnswered,
        .outputLimit = LineOutputLimit,
        // Its unread lines wait in its queue, within the bounds, rather than in a send buffer the
        // system grows.
        .sendBuffer = kClientSendBuffer,
        .uplink = false,
        .keepAliveProbes = true,
        .greets = true,
        .receivesFrames = true,
        .trustedLines = false,
        .sharesPassLines = true,
        .batched = true,
        .alwaysPending = false,
        .closeWhenStuck = true,
        .shownOnPage = true,
        .closingEntry = true,
        .dropRank = 2,
        .heldToShare = true,
        .lineCount = LineCount::kClientOut,
        .shutdownText = "# server shutting down\r\n",
        .refusalText = "# server full\r\n",
    },
    {
        .letter = 'W',
        .handleLine = HandleHttpLine,
        .refuseRequest = RefuseHttpRequest,
        .runTimers = RunHttpTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = kHttpTimeLimit,
        .silenceLimit = 0,
        .reconnectSpacing = 0,
        .beacon = BeaconStart::kNever,
        .outputLimit = StatusPageOutputLimit,
        // Its answer is sent whole however slowly it is read: the system's send buffer.
        .sendBuffer = 0,
        .uplink = false,
        .keepAliveProbes = false,
        .greets = false,
        .receivesFrames = false,
        .trustedLines = false,
        .sharesPassLines = false,
        .batched = false,  // the answer goes at once
        .alwaysPending = false,
        .closeWhenStuck = false,
        .shownOnPage = false,
        .closingEntry = false,
        .dropRank = 0,  // an answer must arrive whole
        .heldToShare = false,
        .lineCount = LineCount::kNone,
        .shutdownText = nullptr,
        .refusalText = "server full",
    },
};

const LinkRole* LinkRoleOf(char letter) {
  for (const LinkRole& role : kLinkRoles) {
    if (role.letter == letter) return &role;
  }
  return nullptr;
}

namespace {

// Each letter names one row. (That every row has its handlers is tested at run time: with
// AddressSanitizer a function's address is no constant, so the compiler cannot compare it here.)
constexpr bool LettersDistinct() {
  for (std::size_t i = 0; i < kLinkRoleCount; ++i) {
    const LinkRole& role = kLinkRoles[i];
    if (role.letter == 0) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kLinkRoles[j].letter == role.letter) return false;
    }
  }
  return true;
}
static_assert(LettersDistinct(), "each row has a letter of its own");

}  // namespace
