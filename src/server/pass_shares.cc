#include "server/pass_shares.h"

#include <cstring>

#include "core/output_queue.h"
#include "core/transport.h"
#include "server/links.h"
#include "server/server_state.h"

namespace {

void ClearShare(Link* link) {
  link->runStart = 0;
  link->runEnd = 0;
}

// After a send that ended inside a line, queues the rest of that line on its own. The queue is
// empty and the rest is shorter than a line, so it goes into the inline bytes, which need no
// allocation: should the share's other lines find no room, they are dropped whole, and the
// client never receives a cut line.
static_assert(kLineSize <= kInlineOutputSize, "the rest of a line fits in the inline bytes");
void QueueCutLine(Link* link) {
  if (!LinkHoldsShare(link) || server.passLines.bytes[link->runStart - 1] == '\n') return;
  const char* from = server.passLines.bytes + link->runStart;
  // Every line kept in the pass lines ends with its line feed.
  const char* lf = static_cast<const char*>(std::memchr(from, '\n', link->runEnd - link->runStart));
  if (lf == nullptr) return;
  const std::span<const char> rest(from, static_cast<std::size_t>(lf + 1 - from));
  if (!OutputAppend(link->output, rest)) return;
  link->runStart += static_cast<uint32_t>(rest.size());
}

}  // namespace

bool LinkHoldsShare(const Link* link) { return link->runEnd > link->runStart; }

int SendShare(Link* link) {
  const int sent = TransportSendBytes(link->transport, link->socket,
                                      std::span<const char>(server.passLines.bytes + link->runStart,
                                                            link->runEnd - link->runStart));
  if (sent < 0) return -1;
  if (sent > 0) {
    link->runStart += static_cast<uint32_t>(sent);
    QueueCutLine(link);
  }
  QueuePassShare(link);
  return sent;
}

// The link's share of the pass lines becomes queued bytes, ahead of whatever is queued next.
// The queue was empty (or holds just the rest of a line a send cut) and the share is within its
// limit, so only the memory bound or a chunk that cannot be had refuses it; its lines are then
// dropped and counted as such.
void QueuePassShare(Link* link) {
  if (!LinkHoldsShare(link)) return;
  const std::span<const char> share(server.passLines.bytes + link->runStart,
                                    link->runEnd - link->runStart);
  // heldSince already stands at the share's first line.
  const QueueAppend result = AppendWithinBound(link, share);
  if (result != QueueAppend::kQueued) {
    // Whole lines: a line cut by a send was finished in the queue first (QueueCutLine).
    uint32_t lines = 0;
    for (char c : share) lines += c == '\n' ? 1 : 0;
    link->counts.txFrames -= lines;
    link->counts.txBytes -= static_cast<uint32_t>(share.size());
    link->counts.txDrops += lines;
    if (result == QueueAppend::kOverBound) server.counts.memoryDrops += lines;
    MarkQueueFull(link);
    CountTrafficMany(server.traffic, Traffic::kDropped, lines, server.now);
  }
  ClearShare(link);
}

bool QueueFannedLine(Link* link, std::span<const char> bytes, int64_t& at) {
  if (!link->pending) MarkPending(link);  // the test first: this runs for every client and line
  if (at != -1 && RoleOf(link).sharesPassLines && bytes.size() < kLineSize) {
    // Where the line stands, or would stand once kept.
    const uint32_t start = at >= 0 ? static_cast<uint32_t>(at) : server.passLines.fill;
    const uint32_t end = start + static_cast<uint32_t>(bytes.size());
    const uint32_t limit = OutputLimit(link->output);
    const bool grows =
        LinkHoldsShare(link) && link->runEnd == start && end - link->runStart <= limit;
    const bool starts = !LinkHoldsShare(link) && link->output.queued == 0 && end - start <= limit;
    if ((grows || starts) && at == kPassLineUnkept) at = KeepPassLine(server.passLines, bytes);
    if ((grows || starts) && at >= 0) {
      if (starts) {
        link->runStart = start;
        link->heldSince = server.nowMillis;
      }
      link->runEnd = end;
      link->counts.txFrames += 1;
      link->counts.txBytes += static_cast<uint32_t>(bytes.size());
      return true;
    }
  }
  return QueueLineUncounted(link, bytes);
}
