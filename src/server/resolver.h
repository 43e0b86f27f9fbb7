// Name lookups for the uplink that never hold up the loop. A gateway given as a numeric address
// is decided at once; a name is looked up by glibc's asynchronous getaddrinfo_a on its own helper
// thread, and the loop polls the outcome once per pass. Each owner (the uplink, each KISS radio
// input) has at most one current lookup; one that is abandoned (it took too long) keeps its
// request until the resolver is done with it, so a few request slots are kept.
#pragma once

#include <cstdint>
#include <span>

#include "core/sockets.h"
#include "server/radio_inputs.h"

enum class LookupState : uint8_t { kIdle, kRunning, kDone, kFailed };

// The owners of lookups: the uplink, and KISS radio input i as kRadioInputLookup + i.
constexpr int kUplinkLookup = 0;
constexpr int kRadioInputLookup = 1;
constexpr int kLookupOwners = kRadioInputLookup + static_cast<int>(kRadioInputCount);
constexpr int kAnyLookup = -1;

// Starts the lookup of host and port (TCP; IPv6 and IPv4 addresses in the resolver's order) and
// makes it the owner's current one, abandoning the owner's earlier one. False, with the reason in
// reason, when it could not be started (every request slot still busy, or the resolver refused
// it).
[[nodiscard]] bool LookupStart(std::span<const char> host, std::span<const char> port,
                               std::span<char> reason, int owner = kUplinkLookup);
// The state of the owner's current lookup. kDone: its addresses (at most out.size()) are copied to
// out, count says how many, and the lookup is no longer current. kFailed: the reason text (for
// example "no address") is in reason and the lookup is no longer current. kRunning: not done yet.
// kIdle: there is no current lookup.
LookupState LookupPoll(std::span<GatewayAddress> out, uint32_t& count, std::span<char> reason,
                       int owner = kUplinkLookup);
// Gives up the owner's current lookup; its request slot is freed once the resolver has finished
// it.
void LookupAbandon(int owner = kUplinkLookup);
// True while the owner has a current lookup, or with kAnyLookup while any owner has one (the loop
// then wakes often to poll it).
bool LookupRunning(int owner = kAnyLookup);
