#include "server/links.h"

#include <new>

#include "core/sockets.h"
#include "server/pass_shares.h"
#include "server/server_state.h"
#include "server/udp_radio.h"
#include "support/console.h"
#include "support/text.h"

void MarkPending(Link* link) {
  if (link->pending) return;
  link->pending = true;
  link->nextPending = nullptr;
  if (server.pendingLast != nullptr) {
    server.pendingLast->nextPending = link;
  } else {
    server.pendingFirst = link;
  }
  server.pendingLast = link;
}

void FreeLink(Link* link) {
  // The loop takes closed links out of the pending list in one walk before it frees them; this
  // is for the records freed outside the loop (shutdown, reset).
  if (link->pending) {
    Link* before = nullptr;
    for (Link* at = server.pendingFirst; at != nullptr && at != link; at = at->nextPending) {
      before = at;
    }
    (before != nullptr ? before->nextPending : server.pendingFirst) = link->nextPending;
    if (server.pendingLast == link) server.pendingLast = before;
  }
  if (server.linkOfSocket[link->firstSocket] == link) server.linkOfSocket[link->firstSocket] = nullptr;
  if (RoleOf(link).counted) server.linksHeld -= 1;
  OutputClear(link->output);
  delete link;
}

Link* NewLink(const LinkRole& role, int socket) {
  if (socket < 0) return nullptr;
  Link* link = new (std::nothrow) Link{};
  if (link == nullptr) {
    TransportOf(role.transport).close(socket);
    if (server.log.verbose) ConsoleWriteLine("tcp conn out of memory");
    return nullptr;
  }
  link->socket = socket;
  link->firstSocket = socket < kMaxDescriptors ? socket : 0;
  if (socket < kMaxDescriptors) server.linkOfSocket[socket] = link;
  link->sequence = ++server.linkSequence;
  link->transport = role.transport;
  link->role = &role;
  link->output.limit = role.outputLimit();
  (void)SetNonBlocking(socket);
  if (role.noDelay) (void)SetNoDelay(socket);
  // A peer that vanished without closing is found by the kernel's probes.
  if (role.keepAliveProbes) (void)SetKeepAlive(socket);
  if (role.sendBuffer > 0) (void)SetSendBuffer(socket, role.sendBuffer);
  link->next = server.links;
  server.links = link;
  if (role.counted) server.linksHeld += 1;
  MarkPending(link);  // its watch is set up before the next wait
  return link;
}

uint32_t LineOutputLimit() { return kLineOutputLimit; }

uint32_t StatusPageOutputLimit() {
  // The page's pieces are each kPagePieceSize at the most: its head, one row per UDP sender
  // and per link, and its end.
  constexpr uint32_t kPagePieceSize = 1024;
  constexpr uint32_t kFixedPieces = 8;
  uint64_t limit =
      (uint64_t{server.settings.maxConnects} + kUdpSourceCount + kFixedPieces) * kPagePieceSize;
  return limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit);
}

// Notes the time the oldest byte of a queue that was empty was queued (for write batching).
static void StampFirstHeld(Link* link, std::size_t appended) {
  if (link->output.queued == appended) link->heldSince = server.nowMillis;
}

bool QueueLine(Link* link, std::span<const char> line) {
  return QueueLineBytes(link, line.first(TextLength(line)));
}

void MarkQueueFull(Link* link) {
  if (!link->queueFull) {
    link->queueFull = true;
    link->fullSince = server.now;
  }
}

namespace {

// The link whose lines go first when the output memory bound is reached: of the highest drop
// rank of its row, the one holding the most chunks (so a client before the uplink, and never a
// status answer, which must arrive whole). On a tie the asking link is taken, so that its new
// line is refused rather than another's queue dropped. nullptr when no link may drop anything.
Link* LargestHolder(Link* asking) {
  Link* best = nullptr;
  auto rank = [](const Link* link) {
    return (uint64_t{RoleOf(link).dropRank} << 32) + link->output.chunks;
  };
  for (Link* link = server.links; link != nullptr; link = link->next) {
    if (RoleOf(link).dropRank == 0 || link->output.chunks == 0) continue;
    if (best == nullptr || rank(link) > rank(best) || (rank(link) == rank(best) && link == asking))
      best = link;
  }
  return best;
}

// Drops the link's queued lines for the memory bound, but for a first line a send may have
// begun; they count as refused lines. False when that freed no chunk.
bool DropForMemory(Link* link) {
  const uint32_t chunks = link->output.chunks;
  const OutputDropped dropped = OutputDropBehindFirstLine(link->output);
  if (link->output.chunks >= chunks) return false;
  link->counts.txFrames -= dropped.lines;
  link->counts.txBytes -= dropped.bytes;
  link->counts.txDrops += dropped.lines;
  link->memoryDropped = true;
  MarkQueueFull(link);
  server.counts.memoryDrops += dropped.lines;
  CountTrafficMany(server.traffic, Traffic::kDropped, dropped.lines, server.now);
  return true;
}

}  // namespace

QueueAppend AppendWithinBound(Link* link, std::span<const char> bytes) {
  const uint32_t wanted = OutputChunksNeeded(link->output, bytes.size());
  const uint64_t bound = uint64_t{server.settings.outputBudget} * (1024 * 1024 / kOutputChunkSize);
  // A chunk at least: a client that holds none is never among those holding the memory.
  const uint64_t links = server.linkCount > 0 ? server.linkCount : 1;
  const uint64_t share = bound / links > 0 ? bound / links : 1;
  while (wanted > 0 && OutputPoolCounts().used + uint64_t{wanted} > bound) {
    if (RoleOf(link).heldToShare && link->output.chunks >= share) return QueueAppend::kOverBound;
    Link* holder = LargestHolder(link);
    if (holder == nullptr || holder == link || !DropForMemory(holder))
      return QueueAppend::kOverBound;
  }
  return OutputAppend(link->output, bytes) ? QueueAppend::kQueued : QueueAppend::kRefused;
}

namespace {

bool QueueCounted(Link* link, std::span<const char> bytes, bool countClientLine) {
  MarkPending(link);
  QueuePassShare(link);
  const std::size_t len = bytes.size();
  const QueueAppend result =
      len >= kLineSize ? QueueAppend::kRefused : AppendWithinBound(link, bytes);
  if (result != QueueAppend::kQueued) {
    if (result == QueueAppend::kOverBound) server.counts.memoryDrops += 1;
    link->counts.txDrops += 1;
    MarkQueueFull(link);
    if (server.log.verbose) ConsoleWriteLine("tx buf overflow");
    CountTraffic(server.traffic, Traffic::kDropped, server.now);
    return false;
  }
  StampFirstHeld(link, len);
  link->counts.txFrames += 1;
  link->counts.txBytes += static_cast<uint32_t>(len);
  const LineCount count = RoleOf(link).lineCount;
  if (count == LineCount::kUplinkOut) CountTraffic(server.traffic, Traffic::kUplinkOut, server.now);
  if (count == LineCount::kClientOut && countClientLine)
    CountTraffic(server.traffic, Traffic::kClientOut, server.now);
  return true;
}

}  // namespace

bool QueueLineBytes(Link* link, std::span<const char> bytes) {
  return QueueCounted(link, bytes, true);
}

bool QueueLineUncounted(Link* link, std::span<const char> bytes) {
  return QueueCounted(link, bytes, false);
}

bool LinkHasOutput(const Link* link) { return link->output.queued > 0 || LinkHoldsShare(link); }

std::size_t LinkHeldBytes(const Link* link) {
  return link->output.queued + (link->runEnd - link->runStart);
}

bool QueueText(Link* link, std::span<const char> text) {
  MarkPending(link);
  QueuePassShare(link);
  std::size_t len = TextLength(text);
  if (AppendWithinBound(link, text.first(len)) != QueueAppend::kQueued) return false;
  StampFirstHeld(link, len);
  return true;
}

void WriteLink(Link* link) {
  if (link->socket < 0) return;
  int n;
  if (LinkHoldsShare(link) && link->output.queued == 0) {
    n = SendShare(link);
  } else {
    QueuePassShare(link);
    n = TransportSendQueue(link->transport, link->socket, link->output);
  }
  if (n < 0) {
    // A real error (the peer reset the connection, say): the link is finished. A full socket
    // is no error; its bytes stay queued.
    CloseFailedLink(link, n);
    return;
  }
  // A link with an idle limit counts it from its latest send that moved bytes.
  if (n > 0 && (link->connectTime == 0 || RoleOf(link).idleLimit != 0))
    link->connectTime = server.now;
  link->writeBlocked = link->output.queued > 0;
  // The queue counts as full again only once it has drained to half its limit: a reader that
  // takes a little now and then is still one that cannot keep up. A queue whose lines were
  // dropped for the memory bound holds little for that reason alone: it must have emptied.
  if (link->output.queued == 0) link->memoryDropped = false;
  if (link->queueFull && !link->memoryDropped &&
      link->output.queued <= OutputLimit(link->output) / 2)
    link->queueFull = false;
  if (link->closeWhenSent && link->output.queued == 0) CloseLinkSocket(link);
}

void CloseWithText(Link* link, std::span<const char> text) {
  if (link->socket >= 0)
    (void)TransportSendBytes(link->transport, link->socket, text.first(TextLength(text)));
  CloseLinkSocket(link);
}

void CloseLinkSocket(Link* link) { TransportClose(link->transport, link->socket); }

void CloseFailedLink(Link* link, int result) {
  const LinkRole& role = RoleOf(link);
  if (role.transportFailed != nullptr) {
    role.transportFailed(link, result);
  } else {
    CloseLinkSocket(link);
  }
}
