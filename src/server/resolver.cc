#include "server/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "server/server_state.h"
#include "support/text.h"

namespace {

// Requests that may be under way at once, the abandoned included: two for each owner.
constexpr int kSlotCount = 2 * kLookupOwners;

// One request. glibc's helper thread reads the name, service and hints, and writes the result,
// until gai_error stops reporting EAI_INPROGRESS: the slot must not be touched or reused before.
struct Slot {
  gaicb request;
  addrinfo hints;
  char host[kGatewayHostSize + 1];
  char port[kPortSize + 1];
  bool inUse;
};

// These live outside the server state on purpose: the state is reset with memset, which must
// never pull a request from under the resolver's thread.
Slot slots[kSlotCount];
// Per owner: the slot of its current lookup (-1 none), or the result of a numeric address,
// decided at start (nullptr none).
struct Owner {
  int current = -1;
  addrinfo* numeric = nullptr;
};
Owner owners[kLookupOwners];

bool IsCurrent(int slot) {
  for (const Owner& owner : owners) {
    if (owner.current == slot) return true;
  }
  return false;
}

bool ValidOwner(int owner) { return owner >= 0 && owner < kLookupOwners; }

void FreeSlot(Slot& slot) {
  if (slot.request.ar_result != nullptr) freeaddrinfo(slot.request.ar_result);
  slot.request.ar_result = nullptr;
  slot.inUse = false;
}

// Frees the slots of abandoned lookups that the resolver has finished.
void ReapAbandoned() {
  for (int i = 0; i < kSlotCount; ++i) {
    if (!IsCurrent(i) && slots[i].inUse && gai_error(&slots[i].request) != EAI_INPROGRESS) {
      FreeSlot(slots[i]);
    }
  }
}

// Copies the TCP addresses of the list, in its order.
uint32_t CopyAddresses(const addrinfo* list, std::span<GatewayAddress> out) {
  uint32_t count = 0;
  for (const addrinfo* a = list; a != nullptr && count < out.size(); a = a->ai_next) {
    GatewayAddress& address = out[count];
    address = GatewayAddress{};
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      address.family = AF_INET;
      address.port = ntohs(in->sin_port);
      std::memcpy(address.bytes, &in->sin_addr, 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      address.family = AF_INET6;
      address.port = ntohs(in6->sin6_port);
      std::memcpy(address.bytes, &in6->sin6_addr, 16);
      address.scope = in6->sin6_scope_id;
    } else {
      continue;
    }
    ++count;
  }
  return count;
}

void ReasonText(int code, std::span<char> reason) {
  if (code == EAI_NONAME || code == EAI_NODATA || code == EAI_ADDRFAMILY) {
    TextAssign(reason, "no address");
    return;
  }
  TextAssign(reason, "no address: ");
  const char* text = gai_strerror(code);
  TextAppend(reason, CText(text));
}

addrinfo TcpHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

}  // namespace

bool LookupStart(std::span<const char> host, std::span<const char> port, std::span<char> reason,
                 int owner) {
  TextClear(reason);
  if (!ValidOwner(owner)) {
    TextAssign(reason, "no address: no such lookup");
    return false;
  }
  LookupAbandon(owner);
  ReapAbandoned();
  Owner& self = owners[owner];

  char hostText[kGatewayHostSize + 1];
  char portText[kPortSize + 1];
  TextAssign(hostText, host);
  TextAssign(portText, port);
  hostText[kGatewayHostSize] = 0;
  portText[kPortSize] = 0;

  // A numeric address needs no resolver: decided here, without the helper thread.
  addrinfo hints = TcpHints(AI_NUMERICHOST);
  if (getaddrinfo(hostText, portText, &hints, &self.numeric) == 0) return true;
  self.numeric = nullptr;

  int free = -1;
  for (int i = 0; i < kSlotCount && free < 0; ++i) {
    if (!slots[i].inUse) free = i;
  }
  if (free < 0) {
    TextAssign(reason, "no address: earlier lookups still running");
    return false;
  }
  Slot& slot = slots[free];
  slot = Slot{};
  TextAssign(slot.host, hostText);
  TextAssign(slot.port, portText);
  slot.hints = TcpHints(0);
  slot.request.ar_name = slot.host;
  slot.request.ar_service = slot.port;
  slot.request.ar_request = &slot.hints;
  gaicb* list[1] = {&slot.request};
  int code = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
  if (code != 0) {
    ReasonText(code, reason);
    return false;
  }
  slot.inUse = true;
  self.current = free;
  return true;
}

LookupState LookupPoll(std::span<GatewayAddress> out, uint32_t& count, std::span<char> reason,
                       int owner) {
  count = 0;
  TextClear(reason);
  if (!ValidOwner(owner)) return LookupState::kIdle;
  Owner& self = owners[owner];
  if (self.numeric != nullptr) {
    count = CopyAddresses(self.numeric, out);
    freeaddrinfo(self.numeric);
    self.numeric = nullptr;
    if (count > 0) return LookupState::kDone;
    TextAssign(reason, "no address");
    return LookupState::kFailed;
  }
  if (self.current < 0) return LookupState::kIdle;
  Slot& slot = slots[self.current];
  int code = gai_error(&slot.request);
  if (code == EAI_INPROGRESS) return LookupState::kRunning;
  self.current = -1;
  if (code == 0) count = CopyAddresses(slot.request.ar_result, out);
  FreeSlot(slot);
  if (count > 0) return LookupState::kDone;
  if (code == 0) {
    TextAssign(reason, "no address");
  } else {
    ReasonText(code, reason);
  }
  return LookupState::kFailed;
}

void LookupAbandon(int owner) {
  if (!ValidOwner(owner)) return;
  Owner& self = owners[owner];
  if (self.numeric != nullptr) {
    freeaddrinfo(self.numeric);
    self.numeric = nullptr;
  }
  if (self.current < 0) return;
  // Cancelling is asked for; a request already running goes on and is reaped later.
  if (gai_cancel(&slots[self.current].request) == EAI_CANCELED) FreeSlot(slots[self.current]);
  self.current = -1;
}

bool LookupRunning(int owner) {
  if (owner == kAnyLookup) {
    for (const Owner& self : owners) {
      if (self.numeric != nullptr || self.current >= 0) return true;
    }
    return false;
  }
  if (!ValidOwner(owner)) return false;
  return owners[owner].numeric != nullptr || owners[owner].current >= 0;
}
