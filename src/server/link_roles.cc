#include "server/link_roles.h"

#include "core/traffic_series.h"
#include "server/client_login.h"
#include "server/event_loop.h"
#include "server/http_server.h"
#include "server/inbound.h"
#include "server/keepalive.h"
#include "server/radio_inputs.h"
#include "server/server_state.h"
#include "server/uplink.h"

namespace {

// The kernel's send buffer of a TCP KISS link, about what its queue holds (Linux reserves twice
// this). Left to itself the system grows it to megabytes, so a TNC that stops reading would take
// hours of frames without a drop and key them up, old, once it read again.
constexpr int kRadioSendBuffer = static_cast<int>(kRadioOutputLimit);

// A client's line: a filter command, its login while it is not verified, else a frame. Login and
// filter requests see the line's bytes as received, a NUL among them included.
void HandleClientLine(Link* link, std::span<char> line, std::size_t length) {
  std::span<const char> received = line.first(length < line.size() ? length : line.size());
  if (HandleFilterCommand(received, link)) return;
  if (!link->verified && HandleLogin(received, link, server.settings.serverCall)) return;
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

void RemoveUplink(Link* link) { UplinkRemoved(link); }

// The radio socket's link closes with the process (or a reset): the socket goes with it.
void UdpLinkRemoved(Link* link) {
  if (server.udp.link != link) return;
  server.udp.link = nullptr;
  server.udp.socket = -1;
}

// A socket that is only read has no timers of its own.
void RunNoTimers(Link*) {}

std::span<const char> ClientPort() { return server.settings.tcpPort; }   // -t
std::span<const char> StatusPort() { return server.settings.httpPort; }  // -w

}  // namespace

constexpr LinkRole kLinkRoles[kLinkRoleCount] = {
    {
        .letter = 'G',
        .transport = TransportKind::kSocket,
        .read = ReadLink,
        .handleBytes = ReadLines,
        .handleLine = HandleUplinkLine,
        .refuseRequest = nullptr,
        .finishConnect = FinishUplinkConnect,
        .transportFailed = nullptr,
        .removed = RemoveUplink,
        .runTimers = RunUplinkRoleTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = 0,
        .silenceLimit = kUplinkSilenceLimit,
        .reconnectSpacing = kUplinkSpacing,
        .connectLimit = kUplinkConnectLimit,
        .beacon = BeaconStart::kOnceConnected,
        .outputLimit = LineOutputLimit,
        // It carries what all clients send: the system's send buffer.
        .sendBuffer = 0,
        .uplink = true,
        .keepAliveProbes = true,
        .noDelay = true,
        .counted = true,
        .greets = false,
        .receivesFrames = true,
        .trustedLines = true,
        .sharesPassLines = false,
        .batched = true,
        .alwaysPending = true,
        .closeWhenStuck = false,  // its refused lines are only counted
        .panel = PagePanel::kLinks,
        .closingEntry = true,
        .dropRank = 1,  // drops lines only once no client holds a chunk
        .heldToShare = false,
        .lineCount = LineCount::kUplinkOut,
        .shutdownText = nullptr,
        .refusalText = nullptr,
        .listenPort = nullptr,
    },
    {
        .letter = 'S',
        .transport = TransportKind::kSocket,
        .read = ReadLink,
        .handleBytes = ReadLines,
        .handleLine = HandleClientLine,
        .refuseRequest = nullptr,
        .finishConnect = nullptr,
        .transportFailed = nullptr,
        .removed = nullptr,
        .runTimers = RunClientTimers,
        .loginLimit = kLoginTimeLimit,
        .keepaliveInterval = kKeepaliveInterval,
        .idleLimit = 0,
        .silenceLimit = 0,
        .reconnectSpacing = 0,
        .connectLimit = 0,
        .beacon = BeaconStart::kOnceLoginAnswered,
        .outputLimit = LineOutputLimit,
        // Its unread lines wait in its queue, within the bounds, rather than in a send buffer the
        // system grows.
        .sendBuffer = kClientSendBuffer,
        .uplink = false,
        .keepAliveProbes = true,
        .noDelay = true,
        .counted = true,
        .greets = true,
        .receivesFrames = true,
        .trustedLines = false,
        .sharesPassLines = true,
        .batched = true,
        .alwaysPending = false,
        .closeWhenStuck = true,
        .panel = PagePanel::kLinks,
        .closingEntry = true,
        .dropRank = 2,
        .heldToShare = true,
        .lineCount = LineCount::kClientOut,
        .shutdownText = "# server shutting down\r\n",
        .refusalText = "# server full\r\n",
        .listenPort = ClientPort,
    },
    {
        .letter = 'W',
        .transport = TransportKind::kSocket,
        .read = ReadLink,
        .handleBytes = ReadLines,
        .handleLine = HandleHttpLine,
        .refuseRequest = RefuseHttpRequest,
        .finishConnect = nullptr,
        .transportFailed = nullptr,
        .removed = nullptr,
        .runTimers = RunHttpTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = kHttpTimeLimit,
        .silenceLimit = 0,
        .reconnectSpacing = 0,
        .connectLimit = 0,
        .beacon = BeaconStart::kNever,
        .outputLimit = StatusPageOutputLimit,
        // Its answer is sent whole however slowly it is read: the system's send buffer.
        .sendBuffer = 0,
        .uplink = false,
        .keepAliveProbes = false,
        .noDelay = true,
        .counted = true,
        .greets = false,
        .receivesFrames = false,
        .trustedLines = false,
        .sharesPassLines = false,
        .batched = false,  // the answer goes at once
        .alwaysPending = false,
        .closeWhenStuck = false,
        .panel = PagePanel::kNone,
        .closingEntry = false,
        .dropRank = 0,  // an answer must arrive whole
        .heldToShare = false,
        .lineCount = LineCount::kNone,
        .shutdownText = nullptr,
        .refusalText = "server full",
        .listenPort = StatusPort,
    },
    // A KISS TNC over TCP: made by its radio input's dialer, its bytes go to the KISS decoder and
    // the frames for the TNC leave as they are queued. It is no connection of the APRS-IS side:
    // it gets no lines, no beacon, no closing entry and takes no share of the output memory.
    {
        .letter = 'K',
        .transport = TransportKind::kSocket,
        .read = ReadLink,
        .handleBytes = HandleKissBytes,
        .handleLine = nullptr,
        .refuseRequest = nullptr,
        .finishConnect = FinishKissConnect,
        .transportFailed = RadioLinkFailed,
        .removed = RadioLinkRemoved,
        .runTimers = RunRadioLinkTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = 0,
        .silenceLimit = 0,  // a quiet channel is no fault: the probes find a peer that vanished
        .reconnectSpacing = kRadioRetryInterval,
        .connectLimit = kRadioRetryInterval,
        .beacon = BeaconStart::kNever,
        .outputLimit = RadioOutputLimit,
        .sendBuffer = kRadioSendBuffer,
        .uplink = false,
        .keepAliveProbes = true,
        .noDelay = false,
        .counted = false,
        .greets = false,
        .receivesFrames = false,
        .trustedLines = false,
        .sharesPassLines = false,
        .batched = false,  // a frame for the air goes at once
        .alwaysPending = false,
        .closeWhenStuck = false,  // a full queue refuses frames, counted in its input's txDrops
        .panel = PagePanel::kRadioPorts,
        .closingEntry = false,  // its input's entries tell its story
        .dropRank = 0,  // within its own small limit, outside the output memory bound
        .heldToShare = false,
        .lineCount = LineCount::kNone,
        .shutdownText = nullptr,
        .refusalText = nullptr,
        .listenPort = nullptr,
    },
    // A serial KISS TNC: as a KISS server, on a serial line that is opened, not dialed.
    {
        .letter = 'T',
        .transport = TransportKind::kSerial,
        .read = ReadLink,
        .handleBytes = HandleKissBytes,
        .handleLine = nullptr,
        .refuseRequest = nullptr,
        .finishConnect = nullptr,
        .transportFailed = RadioLinkFailed,
        .removed = RadioLinkRemoved,
        .runTimers = RunRadioLinkTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = 0,
        .silenceLimit = 0,
        .reconnectSpacing = kRadioRetryInterval,
        .connectLimit = kRadioRetryInterval,
        .beacon = BeaconStart::kNever,
        .outputLimit = RadioOutputLimit,
        .sendBuffer = 0,
        .uplink = false,
        .keepAliveProbes = false,
        .noDelay = false,
        .counted = false,
        .greets = false,
        .receivesFrames = false,
        .trustedLines = false,
        .sharesPassLines = false,
        .batched = false,
        .alwaysPending = false,
        .closeWhenStuck = false,
        .panel = PagePanel::kRadioPorts,
        .closingEntry = false,
        .dropRank = 0,
        .heldToShare = false,
        .lineCount = LineCount::kNone,
        .shutdownText = nullptr,
        .refusalText = nullptr,
        .listenPort = nullptr,
    },
    // The UDP radio socket (-R, -M): opened by the option, made a link at start-up, and only
    // read, a batch of datagrams at a time, each down the radio side of the frame path.
    {
        .letter = 'U',
        .transport = TransportKind::kSocket,
        .read = ReadUdp,
        .handleBytes = nullptr,
        .handleLine = nullptr,
        .refuseRequest = nullptr,
        .finishConnect = nullptr,
        .transportFailed = nullptr,
        .removed = UdpLinkRemoved,
        .runTimers = RunNoTimers,
        .loginLimit = 0,
        .keepaliveInterval = 0,
        .idleLimit = 0,
        .silenceLimit = 0,
        .reconnectSpacing = 0,
        .connectLimit = 0,
        .beacon = BeaconStart::kNever,
        .outputLimit = RadioOutputLimit,  // nothing is queued for it
        .sendBuffer = 0,
        .uplink = false,
        .keepAliveProbes = false,
        .noDelay = false,
        .counted = false,
        .greets = false,
        .receivesFrames = false,
        .trustedLines = false,
        .sharesPassLines = false,
        .batched = false,
        .alwaysPending = false,
        .closeWhenStuck = false,
        .panel = PagePanel::kRadioPorts,
        .closingEntry = false,
        .dropRank = 0,
        .heldToShare = false,
        .lineCount = LineCount::kNone,
        .shutdownText = nullptr,
        .refusalText = nullptr,
        .listenPort = nullptr,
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
