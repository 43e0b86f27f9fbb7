#include "server/uplink.h"

#include <errno.h>

#include <cstring>

#include "core/log.h"
#include "core/sockets.h"
#include "core/uplink_backlog.h"
#include "frames/login.h"
#include "frames/login_answer.h"
#include "server/dialer.h"
#include "server/fanout.h"
#include "server/link_roles.h"
#include "server/resolver.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// Why a connect failed, in the words of the log entry.
struct FailureText {
  int error;
  const char* text;
};
constexpr FailureText kFailureTexts[] = {
    {ECONNREFUSED, "refused"},
    {ETIMEDOUT, "timed out"},
    {ENETUNREACH, "network unreachable"},
    {EHOSTUNREACH, "host unreachable"},
    {EADDRNOTAVAIL, "address not available"},
    {EAFNOSUPPORT, "address family not supported"},
    {ECONNRESET, "reset"},
    {EMFILE, "out of descriptors"},
    {ENFILE, "out of descriptors"},
};

// An errno value missing from the table still gives a usable reason: 13 becomes "error 13".
void ErrorText(int error, std::span<char> dst) {
  for (const FailureText& entry : kFailureTexts) {
    if (entry.error == error) {
      TextAssign(dst, CText(entry.text));
      return;
    }
  }
  TextAssign(dst, "error ");
  char number[12];
  UintToText(static_cast<uint32_t>(error), 1, number);
  TextAppend(dst, number);
}

// The index is range-checked because it is negative while no gateway is chosen; callers must
// handle nullptr.
const Gateway* CurrentGateway() {
  int i = server.uplink.gateway;
  return i >= 0 && i < static_cast<int>(kGatewayCount) ? &server.gateways[i] : nullptr;
}

// "HOST PORT", and " (ADDRESS)" when the host is a name whose address was taken.
void AppendWhere(std::span<char> entry, bool withAddress) {
  const Gateway* gateway = CurrentGateway();
  if (gateway == nullptr) return;
  TextAppend(entry, gateway->host);
  TextAppend(entry, " ");
  TextAppend(entry, gateway->port);
  if (withAddress && server.uplink.address[0] != 0 &&
      !TextEqual(server.uplink.address, gateway->host)) {
    TextAppend(entry, " (");
    TextAppend(entry, server.uplink.address);
    TextAppend(entry, ")");
  }
}

// "T:connect to: HOST PORT", with the address taken when the host is a name.
void LogAttempt() {
  char entry[kLineSize];
  TextAssign(entry, "T:connect to: ");
  AppendWhere(entry, true);
  LogEntry(kConnectionEvent, entry);
}

// Writes "T:uplink to HOST PORT (ADDRESS) failed: REASON" and keeps the reason for the page.
// The operator sees on the console the end of an uplink that was logged in and the first
// failed attempt after a connect (or start-up), not each retry while a gateway stays down.
void LogFailure(std::span<const char> reason) {
  UplinkStatus& uplink = server.uplink;
  TextAssign(uplink.lastFailure, reason);
  char entry[kLineSize];
  TextAssign(entry, "T:uplink to ");
  AppendWhere(entry, true);
  TextAppend(entry, " failed: ");
  TextAppend(entry, reason);
  if (uplink.phase == UplinkPhase::kLoggedIn) {
    LogNotice(entry);
  } else if (!uplink.failureShown) {
    uplink.failureShown = true;
    LogNotice(entry);
  } else {
    LogEntry(kConnectionEvent, entry);
  }
}

// The gateway will not take what the server sends: the operator must check the passcode. The
// gateway's answer, when there is one, is quoted, since it may say why (another call, say).
void WarnUnverified(std::span<const char> how, std::span<const char> answer) {
  char entry[kLineSize];
  TextAssign(entry, "T:uplink login ");
  TextAppend(entry, how);
  TextAppend(entry, " by ");
  AppendWhere(entry, false);
  TextAppend(entry, ": the gateway drops what it is sent; check -p, the passcode of ");
  TextAppend(entry, server.settings.serverCall);
  if (TextLength(answer) > 0) {
    TextAppend(entry, "; it answered: ");
    TextAppend(entry, answer);
    std::size_t length = TextLength(entry);
    if (entry[length - 1] == '\r') entry[length - 1] = 0;  // the answer's own line end
  }
  LogNotice(entry);
}

void CloseUplink(Link* link) {
  CloseLinkSocket(link);
  server.uplink.endLogged = true;
}

// Takes what the dialer brought: a connect begun is logged with the address it took, a connect
// under way gets the uplink's record, a failure writes its entry.
void TakeDialResult(const DialResult& result, std::span<const char> lookupReason) {
  UplinkStatus& uplink = server.uplink;
  Dialer& dialer = uplink.dialer;
  if (result.connectBegun) {
    AddressText(dialer.addresses[dialer.nextAddress - 1], uplink.address);
    LogAttempt();
  }
  if (result.event == DialEvent::kFailed) {
    uplink.phase = UplinkPhase::kNone;
    char reason[kFailureTextSize];
    if (result.fault == DialFault::kLookupFailed || result.fault == DialFault::kLookupTooLong) {
      TextAssign(reason, lookupReason);
    } else if (result.fault == DialFault::kNoDescriptor) {
      TextAssign(reason, "out of descriptors");
    } else {
      ErrorText(result.error, reason);
    }
    LogFailure(reason);
    return;
  }
  if (dialer.phase == DialPhase::kResolving) uplink.phase = UplinkPhase::kResolving;
  if (result.event != DialEvent::kConnecting) return;
  Link* link = NewLink(kUplinkRole, dialer.fd);
  if (link == nullptr) {  // the socket is closed already
    DialStop(dialer, false);
    uplink.phase = UplinkPhase::kNone;
    LogFailure("out of memory");
    return;
  }
  if (const Gateway* gateway = CurrentGateway(); gateway != nullptr) {
    TextAssign(link->host, gateway->host);
    TextAssign(link->port, gateway->port);
  }
  link->connecting = true;  // watched for write until FinishUplinkConnect
  uplink.phase = UplinkPhase::kConnecting;
  uplink.endLogged = false;
}

}  // namespace

void BuildUplinkLogin(std::span<char> dst) {
  TextClear(dst);
  if (server.settings.serverCall[0] != 0) {
    TextAssign(dst, "user ");
    TextAppend(dst, server.settings.serverCall);
    if (server.settings.passcode[0] != 0) {
      TextAppend(dst, " pass ");
      TextAppend(dst, server.settings.passcode);
    }
    TextAppend(dst, " vers ");
    TextAppend(dst, kVersionText);
    if (server.settings.uplinkFilter[0] != 0) {
      TextAppend(dst, " filter ");
      TextAppend(dst, server.settings.uplinkFilter);
    }
  }
  TextAppend(dst, "\r\n");
}

int ChooseGateway() {
  // Starting from now with a strict comparison leaves out a gateway tried in this same second, and
  // a tie goes to the lower index. At now 100 with last tries 40, 0 and 70 the result is 1. Since
  // 0 also stands for "none", the caller has to check that the host is not empty.
  uint32_t best = server.now;
  int chosen = 0;
  for (int i = 0; i < static_cast<int>(kGatewayCount); ++i) {
    const Gateway& gateway = server.gateways[i];
    if (gateway.host[0] != 0 && gateway.lastTry < best) {
      best = gateway.lastTry;
      chosen = i;
    }
  }
  return chosen;
}

void WarnOfUplinkPasscode() {
  if (server.gatewayCount == 0 || server.settings.serverCall[0] == 0) return;
  char text[kLineSize];
  if (server.settings.passcode[0] == 0) {
    TextAssign(text, "uplink login without -p: the gateways will take ");
  } else {
    uint32_t given = 0;
    for (std::size_t i = 0; i < kPasscodeSize && server.settings.passcode[i] != 0; ++i) {
      given = given * 10 + static_cast<uint32_t>(server.settings.passcode[i] - '0');
    }
    if (given == CallPasscode(server.settings.serverCall)) return;
    TextAssign(text, "uplink passcode -p is not the passcode of ");
    TextAppend(text, server.settings.serverCall);
    TextAppend(text, ": the gateways will take ");
  }
  TextAppend(text, server.settings.serverCall);
  TextAppend(text, " as unverified and drop what it sends");
  ConsoleWriteLine(text);
}

void RunUplinkAttempt() {
  UplinkStatus& uplink = server.uplink;
  Dialer& dialer = uplink.dialer;
  char reason[kFailureTextSize] = "";
  if (uplink.phase == UplinkPhase::kResolving) {
    TakeDialResult(DialStep(dialer, false, reason), reason);
    return;
  }
  if (uplink.phase != UplinkPhase::kNone || !server.uplinkWanted) return;
  // Attempts are spaced from when the previous one was due, so a pass that comes a little late
  // does not push the following ones back; one that comes a whole spacing late starts afresh.
  if (server.now < dialer.nextAttempt) return;
  dialer.nextAttempt += dialer.retrySpacing;
  if (server.now >= dialer.nextAttempt) dialer.nextAttempt = server.now + dialer.retrySpacing;

  // The addresses of the gateway in turn first, then the next gateway.
  const bool moreAddresses = uplink.gateway >= 0 && dialer.nextAddress < dialer.addressCount;
  if (!moreAddresses) {
    int chosen = ChooseGateway();
    if (server.gateways[chosen].host[0] == 0) return;
    uplink.gateway = chosen;
    const Gateway& gateway = server.gateways[chosen];
    DialerSet(dialer, gateway.host, gateway.port, kUplinkLookup, kUplinkRole.connectLimit,
              kUplinkRole.reconnectSpacing);
    TextClear(uplink.address);
  }
  server.gateways[uplink.gateway].lastTry = server.now;
  uplink.counts.attempts += 1;
  TakeDialResult(DialBegin(dialer, reason), reason);
}

void RunUplinkTimers(Link* link) {
  if (!RoleOf(link).uplink || link->socket < 0) return;
  UplinkStatus& uplink = server.uplink;
  if (uplink.phase == UplinkPhase::kConnecting) {
    char reason[kFailureTextSize];
    if (DialStep(uplink.dialer, false, reason).event != DialEvent::kFailed) return;
    LogFailure("timed out after 30 s");
    CloseUplink(link);
    return;
  }
  if (uplink.phase != UplinkPhase::kLoggedIn) return;
  const uint32_t silence = RoleOf(link).silenceLimit;
  if (server.now - link->lastRead >= silence) {
    TextAssign(uplink.lastFailure, "silent ");
    AppendNumber(uplink.lastFailure, silence);
    TextAppend(uplink.lastFailure, " s");
    char entry[kLineSize];
    TextAssign(entry, "T:uplink silent ");
    AppendNumber(entry, silence);
    TextAppend(entry, " s, closing ");
    AppendWhere(entry, true);
    LogNotice(entry);
    CloseUplink(link);
    return;
  }
  if (uplink.answer == LoginAnswer::kAwaiting &&
      server.now - uplink.connectedSince >= kUplinkAnswerLimit) {
    uplink.answer = LoginAnswer::kNoAnswer;
    WarnUnverified("not answered in 30 s", "");
  }
  // What the output could not take earlier goes as soon as it can, even when nothing new comes.
  if (server.backlog.count > 0) (void)SendBacklog(server.backlog, link, server.now);
}

bool UplinkConnecting(const Link* link) {
  return RoleOf(link).uplink && server.uplink.phase == UplinkPhase::kConnecting;
}

bool UplinkLoggedIn(const Link* link) {
  return RoleOf(link).uplink && server.uplink.phase == UplinkPhase::kLoggedIn;
}

void FinishUplinkConnect(Link* link) {
  UplinkStatus& uplink = server.uplink;
  char reason[kFailureTextSize];
  const DialResult result = DialStep(uplink.dialer, true, reason);
  if (result.event == DialEvent::kFailed) {
    ErrorText(result.error, reason);
    LogFailure(reason);
    CloseUplink(link);
    return;
  }
  link->connecting = false;
  uplink.phase = UplinkPhase::kLoggedIn;
  uplink.answer = LoginAnswer::kAwaiting;
  uplink.connectedSince = server.now;
  uplink.connectedSinceWall = server.wallNow;
  uplink.failureShown = false;
  char entry[kLineSize];
  TextAssign(entry, "T:uplink connected to ");
  AppendWhere(entry, true);
  LogNotice(entry);
  link->lastRead = server.now;  // the silence limit counts from here
  char login[kLineSize];
  BuildUplinkLogin(login);
  (void)QueueLine(link, login);
  (void)SendBacklog(server.backlog, link, server.now);
}

void NoteUplinkLine(Link* link, std::span<const char> line) {
  UplinkStatus& uplink = server.uplink;
  // A late answer still counts when none came in time; only the first one is read.
  if (uplink.answer != LoginAnswer::kAwaiting && uplink.answer != LoginAnswer::kNoAnswer) return;
  LogrespResult result = ParseLogresp(line, server.settings.serverCall);
  if (result == LogrespResult::kNotAnswer) return;
  if (result == LogrespResult::kVerified) {
    uplink.answer = LoginAnswer::kVerified;
    link->verified = true;
    char entry[kLineSize];
    TextAssign(entry, "T:uplink login verified by ");
    AppendWhere(entry, false);
    LogNotice(entry);
    return;
  }
  uplink.answer = LoginAnswer::kUnverified;
  WarnUnverified("unverified", line);
}

void UplinkRemoved(const Link* link) {
  if (!RoleOf(link).uplink) return;
  UplinkStatus& uplink = server.uplink;
  if (!uplink.endLogged && uplink.phase == UplinkPhase::kLoggedIn) {
    LogFailure("closed by the gateway");
  } else if (!uplink.endLogged && uplink.phase == UplinkPhase::kConnecting) {
    LogFailure("connection failed");
  }
  uplink.phase = UplinkPhase::kNone;
  DialStop(uplink.dialer, false);  // the next attempt takes the gateway's next address
  uplink.answer = LoginAnswer::kAwaiting;
  uplink.connectedSince = 0;
  uplink.endLogged = false;
}
