// A link's output: bytes queued in order and sent with one call per pass. The first bytes live in
// a small buffer inside the record, so a link that keeps up never allocates; while its socket is
// full the queue grows a list of chunks up to its limit, and each chunk is freed as soon as the
// socket has taken it. What is appended goes in whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kInlineOutputSize = 512;  // bytes a prompt link holds without allocating
constexpr std::size_t kOutputChunkSize = 4096;  // one chunk record, header included
constexpr int kOutputSendParts = 64;            // buffers handed to one send at the most
constexpr uint32_t kSpareChunks = 256;          // drained chunks kept for reuse (1 MiB)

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
  uint32_t limit;   // the most bytes the queue may hold; 0: kLineOutputLimit
  uint32_t inlineStart;
  uint32_t inlineEnd;
  char inlineBytes[kInlineOutputSize];
};

// Appends the bytes when the queue can hold them all (and the chunks they need can be had);
// otherwise changes nothing and returns false.
[[nodiscard]] bool OutputAppend(OutputQueue& queue, std::span<const char> bytes);

// Sends as much of the queue as the socket takes, in one call (MSG_NOSIGNAL, not waiting),
// and drops the sent bytes, freeing drained chunks. Returns the bytes sent: 0 when the queue is
// empty or the socket takes nothing now (it is full); -1 on any other error (the queue is then
// left as it was).
int OutputSend(int fd, OutputQueue& queue);

// Drops everything queued and frees the chunks; the limit stays.
void OutputClear(OutputQueue& queue);

// The most bytes the queue may hold.
uint32_t OutputLimit(const OutputQueue& queue);

// Chunks the queue holds now (memory beyond the record: this many times kOutputChunkSize).
uint32_t OutputChunkCount(const OutputQueue& queue);
