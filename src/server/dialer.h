// The outbound connections: the uplink to its gateways and each KISS TCP input to its server are
// made by one dialer each (the record is core/state.h's Dialer). An attempt looks the name up
// without holding the loop (a numeric address is there at once), then connects to the next of
// its addresses without waiting; the lookup and the connect each have connectLimit seconds. The
// owner begins the attempts, decides whether a failed one goes on with the next address at once
// or waits, and takes the connected socket. Nothing here writes to the log: the owners word
// their entries.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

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
