// The outbound connections: the uplink to its gateways and each KISS TCP input to its server are
// made by one dialer each (its record is Dialer, below). An attempt looks the name up
// without holding the loop (a numeric address is there at once), then connects to the next of
// its addresses without waiting; the lookup and the connect each have connectLimit seconds. The
// owner begins the attempts, decides whether a failed one goes on with the next address at once
// or waits, and takes the connected socket. Nothing here writes to the log: the owners word
// their entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/settings.h"
#include "core/sockets.h"

constexpr std::size_t kUplinkAddressCount = 8;  // addresses of one name tried in turn

// An outbound TCP connection being made: the name looked up without holding the loop, its
// addresses tried in turn, each connect within a time limit, the attempts spaced (the steps are
// below). The owner (the uplink, a KISS TCP input) chooses when to begin an attempt and
// what to do with the connected socket.
enum class DialPhase : uint8_t { kIdle, kResolving, kConnecting, kConnected };
struct Dialer {
  char host[kRadioAddressSize];  // a name or a numeric address
  char port[kPortSize];
  int32_t lookupOwner;    // whose lookup the resolver runs (server/resolver)
  uint32_t connectLimit;  // seconds a lookup or a connect may take
  uint32_t retrySpacing;  // seconds from one attempt, or failure, to the next attempt
  DialPhase phase;
  int32_t fd;  // the socket of the connect under way, or connected; -1 none
  // The name's addresses from its latest lookup, in turn: each connect takes the next one.
  GatewayAddress addresses[kUplinkAddressCount];
  uint32_t addressCount;  // 0: the name is looked up at the next attempt
  uint32_t nextAddress;
  uint32_t attemptStart;  // when the lookup or connect under way began
  uint32_t nextAttempt;   // when the owner may begin the next attempt; 0 = at once
};

// What a call of the dialer brought.
enum class DialEvent : uint8_t {
  kNone,        // nothing new: a lookup or connect is still under way, or nothing is
  kConnecting,  // a connect began: dialer.fd is its socket, to be watched for write
  kConnected,   // the connect completed: dialer.fd is the connected socket
  kFailed,      // the attempt failed; the dialer is idle again
};
// Why an attempt failed.
enum class DialFault : uint8_t {
  kNone,
  kLookupFailed,   // the name gave no address (reason holds the resolver's words)
  kLookupTooLong,  // the lookup took connectLimit seconds
  kConnectFailed,  // the connect failed (error holds errno's value)
  kTimedOut,       // the connect took connectLimit seconds
  kNoDescriptor,   // the socket's descriptor is beyond what the loop can watch
};
struct DialResult {
  DialEvent event;
  DialFault fault;
  int error;
  // A connect to addresses[nextAddress - 1] was begun in this call (it may have failed at once).
  bool connectBegun;
};

// Sets the dialer up, idle, for the name and port, with no addresses yet.
void DialerSet(Dialer& dialer, std::span<const char> host, std::span<const char> port,
               int lookupOwner, uint32_t connectLimit, uint32_t retrySpacing);
// Begins an attempt now: a connect to the next address when the latest lookup left one, else
// a lookup of the name (polled at once). reason gets the resolver's words for kLookupFailed.
DialResult DialBegin(Dialer& dialer, std::span<char> reason);
// Moves the attempt under way on: polls its lookup (and connects when it is done), or, with the
// socket found writable, takes the connect's outcome, or fails a lookup or connect that took
// connectLimit seconds. The socket of a failed connect is the owner's to close (the dialer
// closes only the ones it never handed out).
DialResult DialStep(Dialer& dialer, bool writable, std::span<char> reason);
// Ends what is under way, a lookup included, and leaves the dialer idle; its addresses stay
// for the next attempt unless forgetAddresses (the name is then looked up again).
void DialStop(Dialer& dialer, bool forgetAddresses);
// The earliest time of the next attempt as the retry spacing counts from now.
void DialSpaceFromNow(Dialer& dialer);
