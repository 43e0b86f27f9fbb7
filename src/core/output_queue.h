// A link's output: bytes queued in order and sent with one call per pass. The first bytes live in
// a small buffer inside the record, so a link that keeps up never allocates; while its socket is
// full the queue grows a list of chunks up to its limit, and each chunk is freed as soon as the
// socket has taken it. What is appended goes in whole or not at all. Drained chunks wait in a
// pool of spares for the next append; what the pool holds beyond a small reserve and no append
// has needed for a while goes back to the allocator.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kInlineOutputSize = 512;  // bytes a prompt link holds without allocating
constexpr std::size_t kOutputChunkSize = 4096;  // one chunk record, header included
constexpr int kOutputSendParts = 64;            // buffers handed to one send at the most
constexpr uint32_t kSpareChunks = 256;          // drained chunks kept for reuse at most (1 MiB)
constexpr uint32_t kSpareReserve = 16;          // spares kept however long they stay unused

// Limits of the bytes a link may hold: clients and the uplink; the status page's answer gets
// its own limit, sized for the page.
constexpr uint32_t kLineOutputLimit = 256 * 1024;

struct OutputChunk {
  OutputChunk* next;
  uint32_t start;  // first byte not yet sent
  uint32_t end;    // bytes written
  char bytes[kOutputChunkSize - sizeof(OutputChunk*) - 2 * sizeof(uint32_t)];
};
static_assert(sizeof(OutputChunk) == kOutputChunkSize, "a chunk is one allocation of its size");

// All zero is an empty queue with the limit kLineOutputLimit (a limit of 0 means that one). The
// chunks belong to the queue: OutputClear frees them.
struct OutputQueue {
  OutputChunk* head;  // bytes queued behind the inline ones, oldest first
  OutputChunk* tail;
  uint32_t queued;  // bytes waiting, inline and in chunks
  uint32_t chunks;  // chunks in the list
  uint32_t limit;   // the most bytes the queue may hold; 0: kLineOutputLimit
  uint32_t inlineStart;
  uint32_t inlineEnd;
  char inlineBytes[kInlineOutputSize];
};

// The chunks an append of count bytes would take from the pool or the allocator: 0 when the
// bytes fit behind what the queue holds, or when the queue's limit refuses them anyway.
uint32_t OutputChunksNeeded(const OutputQueue& queue, std::size_t count);

// Appends the bytes when the queue can hold them all (and the chunks they need can be had);
// otherwise changes nothing and returns false.
[[nodiscard]] bool OutputAppend(OutputQueue& queue, std::span<const char> bytes);

// The queue's bytes in order as pieces for one write, at most capacity of them (the first
// ones when there are more): how many were filled, 0 for an empty queue. Valid until the queue
// changes. core/transport sends them.
int OutputPieces(const OutputQueue& queue, iovec* parts, int capacity);

// Drops the first sent bytes, which a write of OutputPieces' pieces took, freeing drained chunks.
void OutputDropSent(OutputQueue& queue, uint32_t sent);

// Drops everything queued and frees the chunks; the limit stays.
void OutputClear(OutputQueue& queue);

// The most bytes the queue may hold.
uint32_t OutputLimit(const OutputQueue& queue);

// Chunks the queue holds now (memory beyond the record: this many times kOutputChunkSize).
uint32_t OutputChunkCount(const OutputQueue& queue);

// Drops every queued line behind the first one, which a send may have begun and which must
// reach the reader whole, and frees their chunks. The queue holds lines that end with a line
// feed; one whose first kInlineOutputSize bytes hold none is left as it is. Returns what went.
struct OutputDropped {
  uint32_t lines;
  uint32_t bytes;
};
OutputDropped OutputDropBehindFirstLine(OutputQueue& queue);

// The chunks of all queues together: held by queues, and spares waiting in the pool.
struct OutputPool {
  uint32_t used;
  uint32_t spare;
};
OutputPool OutputPoolCounts();
// Frees the spares that no append has taken since the previous call, keeping at least keep of
// them: called now and then, it gives the memory of a burst back once the burst is over, while
// the spares a steady feed takes and returns between two calls stay. When 256 KiB or more of
// chunks went back to the allocator since it last did so, it also asks the allocator to return
// its free memory to the system. Returns the chunks freed here.
uint32_t OutputTrimSpares(uint32_t keep);
// Frees every spare, as a trim would free those of a finished burst: for a state reset, which
// has cleared the queues of the state first, so that no chunk outlives it.
void OutputFreeSpares();
