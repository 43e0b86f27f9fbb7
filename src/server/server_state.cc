#include "server/server_state.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "core/readiness.h"
#include "core/sockets.h"
#include "support/console.h"
#include "support/text.h"

ServerState server;

static_assert(std::is_trivially_copyable_v<ServerState>, "the state is reset with memset");

// Sets the bytes to zero page by page, writing only pages that hold something: a page never
// written since the process started is still zero and, left alone, takes no memory. The large
// tables of the state (duplicate filter, station table) stay out of the resident set until used.
static void ClearTouchedPages(void* start, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  auto* bytes = static_cast<unsigned char*>(start);
  for (std::size_t at = 0; at < size; at += kPage) {
    std::size_t n = size - at < kPage ? size - at : kPage;
    bool zero = true;
    for (std::size_t i = 0; i + sizeof(uint64_t) <= n && zero; i += sizeof(uint64_t)) {
      uint64_t word;
      std::memcpy(&word, bytes + at + i, sizeof word);
      zero = word == 0;
    }
    for (std::size_t i = n - n % sizeof(uint64_t); i < n && zero; ++i) zero = bytes[at + i] == 0;
    if (!zero) std::memset(bytes + at, 0, n);
  }
}

void ResetServerState() {
  for (Link* link = server.links; link != nullptr;) {
    Link* next = link->next;
    link->pending = false;  // the whole list goes: no record need leave it on its own
    CloseLinkSocket(link);
    FreeLink(link);
    link = next;
  }
  // Before the first reset the descriptor fields are zeros, not descriptors of the state's:
  // closing them would close standard input (and -p - could no longer read the passcode).
  if (server.descriptorsSet) {
    for (Refusal& refusal : server.refusals) {
      TransportClose(TransportKind::kSocket, refusal.socket);
    }
    CloseReadiness(server.readiness);
    TransportClose(TransportKind::kSocket, server.tx.udpSocket);
    if (server.spareDescriptor >= 0) close(server.spareDescriptor);
  }
  // Every queue of the state is empty now: what they gave back to the pool goes too.
  OutputFreeSpares();
  ClearTouchedPages(&server, sizeof server);

  FillPathWords(server.pathWords);
  server.udp.socket = -1;
  server.tx.udpSocket = -1;
  server.uplink.gateway = -1;
  server.uplink.dialer.connectLimit = kUplinkConnectLimit;
  server.uplink.dialer.retrySpacing = kUplinkSpacing;
  server.uplink.dialer.fd = -1;
  server.udp.receiveBuffer = -1;
  server.udp.kernelDrops = -1;
  for (Listener& listener : server.listeners) listener.socket = -1;
  for (RadioInput& input : server.radioInputs) input.dialer.fd = -1;
  server.signalSocket = -1;
  server.spareDescriptor = -1;
  for (Refusal& refusal : server.refusals) refusal.socket = -1;
  server.readiness.epollFd = -1;
  server.descriptorsSet = true;
  TextAssign(server.settings.radioQ, "qAR");
  server.dupes.window = 60;
  server.settings.maxConnects = 20;
  server.log.level = kLogLevelDefault;
  ResetLog();
  server.settings.outputBudget = kOutputBudgetDefault;
}
