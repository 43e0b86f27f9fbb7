// Name lookups for the uplink that never hold up the loop. A gateway given as a numeric address
// is decided at once; a name is looked up by glibc's asynchronous getaddrinfo_a on its own helper
// thread, and the loop polls the outcome once per pass. One lookup is current at a time; one that
// is abandoned (it took too long) keeps its request until the resolver is done with it, so a few
// request slots are kept.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

enum class LookupState : uint8_t { kIdle, kRunning, kDone, kFailed };

// Starts the lookup of host and port (TCP; IPv6 and IPv4 addresses in the resolver's order) and
// makes it the current one, abandoning any other. False, with the reason in reason, when it could
// not be started (every request slot still busy, or the resolver refused it).
[[nodiscard]] bool LookupStart(std::span<const char> host, std::span<const char> port,
                               std::span<char> reason);
// The state of the current lookup. kDone: its addresses (at most out.size()) are copied to out,
// count says how many, and the lookup is no longer current. kFailed: the reason text (for example
// "no address") is in reason and the lookup is no longer current. kRunning: not done yet.
// kIdle: there is no current lookup.
LookupState LookupPoll(std::span<GatewayAddress> out, uint32_t& count, std::span<char> reason);
// Gives up the current lookup; its request slot is freed once the resolver has finished it.
void LookupAbandon();
// True while a lookup is current (the loop then wakes often to poll it).
bool LookupRunning();
