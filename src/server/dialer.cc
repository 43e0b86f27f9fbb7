/*
 * Turns a host and port into a connected TCP socket in steps that the caller drives. DialerSet
 * comes first, then DialBegin starts a lookup or goes straight to an address left from the last
 * one, and repeated DialStep calls carry the attempt on until it is connected or failed. The
 * Dialer keeps the address list between attempts, so each new DialBegin after a failure tries the
 * next address.
 */
#include "server/dialer.h"

#include <errno.h>

#include "core/sockets.h"
#include "core/transport.h"
#include "server/resolver.h"
#include "server/server_state.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// Forgets the descriptor without closing it, so whoever closes it needs its own copy. The address
// list stays for the next DialBegin. begun tells that this very call had started a connect.
DialResult Failed(Dialer& dialer, DialFault fault, int error, bool begun) {
  dialer.phase = DialPhase::kIdle;
  dialer.fd = -1;
  return DialResult{DialEvent::kFailed, fault, error, begun};
}

// Connects to the next address without waiting.
DialResult ConnectNext(Dialer& dialer) {
  const GatewayAddress& address = dialer.addresses[dialer.nextAddress++];
  // The clock restarts here, so the lookup and the connect each get the full connectLimit.
  dialer.attemptStart = server.now;
  const int fd = TcpConnectTo(server.readiness, address);
  if (fd < 0) return Failed(dialer, DialFault::kConnectFailed, errno, true);
  if (fd >= kMaxDescriptors) {  // the loop could not watch it
    TransportOf(TransportKind::kSocket).close(fd);
    return Failed(dialer, DialFault::kNoDescriptor, EMFILE, true);
  }
  dialer.phase = DialPhase::kConnecting;
  dialer.fd = fd;
  return DialResult{DialEvent::kConnecting, DialFault::kNone, 0, true};
}

DialResult PollLookup(Dialer& dialer, std::span<char> reason) {
  uint32_t count = 0;
  const LookupState state = LookupPoll(dialer.addresses, count, reason, dialer.lookupOwner);
  if (state == LookupState::kRunning) {
    if (server.now - dialer.attemptStart < dialer.connectLimit) return DialResult{};
    LookupAbandon(dialer.lookupOwner);
    TextAssign(reason, "no address: lookup took more than ");
    AppendNumber(reason, dialer.connectLimit);
    TextAppend(reason, " s");
    return Failed(dialer, DialFault::kLookupTooLong, 0, false);
  }
  if (state != LookupState::kDone) {
    // After kFailed the reason stays as LookupPoll left it.
    if (state != LookupState::kFailed) TextAssign(reason, "no address");
    return Failed(dialer, DialFault::kLookupFailed, 0, false);
  }
  dialer.addressCount = count;
  dialer.nextAddress = 0;
  if (count == 0) {
    TextAssign(reason, "no address");
    return Failed(dialer, DialFault::kLookupFailed, 0, false);
  }
  return ConnectNext(dialer);
}

}  // namespace

void DialerSet(Dialer& dialer, std::span<const char> host, std::span<const char> port,
               int lookupOwner, uint32_t connectLimit, uint32_t retrySpacing) {
  // The wait already set survives the reset, so setting the dialer anew does not bring the next
  // attempt forward.
  const uint32_t nextAttempt = dialer.nextAttempt;
  dialer = Dialer{};
  TextAssign(dialer.host, host);
  TextAssign(dialer.port, port);
  dialer.lookupOwner = lookupOwner;
  dialer.connectLimit = connectLimit;
  dialer.retrySpacing = retrySpacing;
  dialer.fd = -1;
  dialer.nextAttempt = nextAttempt;
}

DialResult DialBegin(Dialer& dialer, std::span<char> reason) {
  dialer.attemptStart = server.now;
  // With 3 addresses, three failed attempts use them up and the fourth looks the host up again.
  if (dialer.nextAddress < dialer.addressCount) return ConnectNext(dialer);
  dialer.addressCount = 0;
  dialer.nextAddress = 0;
  if (!LookupStart(dialer.host, dialer.port, reason, dialer.lookupOwner)) {
    return Failed(dialer, DialFault::kLookupFailed, 0, false);
  }
  dialer.phase = DialPhase::kResolving;
  return PollLookup(dialer, reason);  // a numeric address is there at once
}

DialResult DialStep(Dialer& dialer, bool writable, std::span<char> reason) {
  if (dialer.phase == DialPhase::kResolving) return PollLookup(dialer, reason);
  if (dialer.phase != DialPhase::kConnecting) return DialResult{};
  if (writable) {
    // Writable only means the connect has ended; a refused one ends this way too, so the outcome
    // must be asked for.
    const int error = ConnectOutcome(dialer.fd);
    if (error != 0) return Failed(dialer, DialFault::kConnectFailed, error, false);
    dialer.phase = DialPhase::kConnected;
    return DialResult{DialEvent::kConnected, DialFault::kNone, 0, false};
  }
  if (server.now - dialer.attemptStart < dialer.connectLimit) return DialResult{};
  return Failed(dialer, DialFault::kTimedOut, ETIMEDOUT, false);
}

void DialStop(Dialer& dialer, bool forgetAddresses) {
  if (dialer.phase == DialPhase::kResolving) LookupAbandon(dialer.lookupOwner);
  dialer.phase = DialPhase::kIdle;
  dialer.fd = -1;
  if (forgetAddresses) {
    dialer.addressCount = 0;
    dialer.nextAddress = 0;
  }
}

// DialBegin does not look at nextAttempt; keeping to it is up to the caller.
void DialSpaceFromNow(Dialer& dialer) { dialer.nextAttempt = server.now + dialer.retrySpacing; }
