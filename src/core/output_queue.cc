#include "core/output_queue.h"

#include <malloc.h>

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kChunkCapacity = sizeof(OutputChunk::bytes);

// Drained chunks kept for reuse, up to kSpareChunks: under a steady feed every link takes a
// chunk in each pass and gives it back after its send, and handing each one to the allocator
// and back (which returns the top of the heap to the system and faults it in again) costs more
// than the send. Beyond the bound, chunks go back to the allocator, and so do the spares that
// stayed unused from one trim to the next (OutputTrimSpares).
OutputChunk* spareChunks = nullptr;
uint32_t spareCount = 0;
// The fewest spares since the latest trim: the pool is a stack, so this many at its bottom were
// not taken in that time.
uint32_t spareLow = 0;
uint32_t usedCount = 0;  // chunks held by queues
// Chunks handed back to the allocator since it was last asked to return free memory to the
// system: a chunk is a small allocation, and the allocator returns the free ones between those
// still in use only when asked.
uint32_t releasedCount = 0;
constexpr uint32_t kReleaseToSystem = 64;  // chunks (256 KiB) worth asking the allocator for

OutputChunk* NewChunk() {
  OutputChunk* chunk = spareChunks;
  if (chunk != nullptr) {
    spareChunks = chunk->next;
    spareCount -= 1;
    if (spareCount < spareLow) spareLow = spareCount;
  } else {
    chunk = static_cast<OutputChunk*>(::operator new(sizeof(OutputChunk), std::nothrow));
    if (chunk == nullptr) return nullptr;
  }
  usedCount += 1;
  chunk->next = nullptr;
  chunk->start = 0;
  chunk->end = 0;
  return chunk;
}

void FreeChunk(OutputChunk* chunk) {
  usedCount -= 1;
  if (spareCount < kSpareChunks) {
    chunk->next = spareChunks;
    spareChunks = chunk;
    spareCount += 1;
    return;
  }
  ::operator delete(chunk);
  releasedCount += 1;
}

// Copies as much of [bytes, bytes + count) as fits behind the chunk's end; returns how much.
std::size_t FillChunk(OutputChunk& chunk, const char* bytes, std::size_t count) {
  std::size_t room = kChunkCapacity - chunk.end;
  std::size_t n = count < room ? count : room;
  std::memcpy(chunk.bytes + chunk.end, bytes, n);
  chunk.end += static_cast<uint32_t>(n);
  return n;
}

}  // namespace

uint32_t OutputLimit(const OutputQueue& queue) {
  return queue.limit != 0 ? queue.limit : kLineOutputLimit;
}

uint32_t OutputChunksNeeded(const OutputQueue& queue, std::size_t count) {
  const uint32_t limit = OutputLimit(queue);
  if (count == 0 || count > limit || queue.queued > limit - count) return 0;
  // The inline bytes, once what is left of them moved to the front.
  if (queue.head == nullptr && count <= kInlineOutputSize - (queue.inlineEnd - queue.inlineStart))
    return 0;
  const std::size_t moved = queue.head == nullptr ? queue.inlineEnd - queue.inlineStart : 0;
  const std::size_t room = queue.tail != nullptr ? kChunkCapacity - queue.tail->end : 0;
  if (moved + count <= room) return 0;
  return static_cast<uint32_t>((moved + count - room + kChunkCapacity - 1) / kChunkCapacity);
}

bool OutputAppend(OutputQueue& queue, std::span<const char> bytes) {
  const std::size_t count = bytes.size();
  const uint32_t limit = OutputLimit(queue);
  if (count > limit || queue.queued > limit - count) return false;
  if (count == 0) return true;

  // The inline buffer takes bytes only while no chunk follows it, so the order stays.
  if (queue.head == nullptr && count <= kInlineOutputSize - (queue.inlineEnd - queue.inlineStart)) {
    if (count > kInlineOutputSize - queue.inlineEnd) {
      // What is left of a partly sent run moves to the front to make room.
      std::memmove(queue.inlineBytes, queue.inlineBytes + queue.inlineStart,
                   queue.inlineEnd - queue.inlineStart);
      queue.inlineEnd -= queue.inlineStart;
      queue.inlineStart = 0;
    }
    std::memcpy(queue.inlineBytes + queue.inlineEnd, bytes.data(), count);
    queue.inlineEnd += static_cast<uint32_t>(count);
    queue.queued += static_cast<uint32_t>(count);
    return true;
  }

  // The first chunk takes over what the inline buffer holds, so that a queue of up to a chunk is
  // one run of bytes and leaves in one plain send.
  const std::size_t moved = queue.head == nullptr ? queue.inlineEnd - queue.inlineStart : 0;
  // The chunks the bytes need are had first, so that a failed allocation changes nothing.
  const uint32_t needed = OutputChunksNeeded(queue, count);
  OutputChunk* first = nullptr;
  OutputChunk* last = nullptr;
  for (uint32_t i = 0; i < needed; ++i) {
    OutputChunk* chunk = NewChunk();
    if (chunk == nullptr) {
      while (first != nullptr) {
        OutputChunk* next = first->next;
        FreeChunk(first);
        first = next;
      }
      return false;
    }
    if (last == nullptr)
      first = chunk;
    else
      last->next = chunk;
    last = chunk;
  }

  if (moved > 0) {
    (void)FillChunk(*first, queue.inlineBytes + queue.inlineStart, moved);
    queue.inlineStart = queue.inlineEnd = 0;
  }
  const char* at = bytes.data();
  std::size_t left = count;
  if (queue.tail != nullptr) {
    std::size_t n = FillChunk(*queue.tail, at, left);
    at += n;
    left -= n;
  }
  for (OutputChunk* chunk = first; chunk != nullptr; chunk = chunk->next) {
    std::size_t n = FillChunk(*chunk, at, left);
    at += n;
    left -= n;
  }
  if (first != nullptr) {
    if (queue.tail == nullptr)
      queue.head = first;
    else
      queue.tail->next = first;
    queue.tail = last;
  }
  queue.chunks += needed;
  queue.queued += static_cast<uint32_t>(count);
  return true;
}

int OutputPieces(const OutputQueue& queue, iovec* parts, int capacity) {
  if (queue.queued == 0 || capacity <= 0) return 0;
  int count = 0;
  if (queue.inlineEnd > queue.inlineStart) {
    parts[count++] = {const_cast<char*>(queue.inlineBytes) + queue.inlineStart,
                      queue.inlineEnd - queue.inlineStart};
  }
  for (OutputChunk* chunk = queue.head; chunk != nullptr && count < capacity; chunk = chunk->next) {
    parts[count++] = {chunk->bytes + chunk->start, chunk->end - chunk->start};
  }
  return count;
}

void OutputDropSent(OutputQueue& queue, uint32_t sent) {
  uint32_t left = sent < queue.queued ? sent : queue.queued;
  queue.queued -= left;
  uint32_t fromInline = queue.inlineEnd - queue.inlineStart;
  if (fromInline > left) fromInline = left;
  queue.inlineStart += fromInline;
  left -= fromInline;
  while (left > 0 && queue.head != nullptr) {
    OutputChunk* chunk = queue.head;
    uint32_t n = chunk->end - chunk->start;
    if (n > left) {
      chunk->start += left;
      break;
    }
    left -= n;
    queue.head = chunk->next;
    if (queue.head == nullptr) queue.tail = nullptr;
    queue.chunks -= 1;
    FreeChunk(chunk);
  }
  if (queue.inlineStart == queue.inlineEnd) queue.inlineStart = queue.inlineEnd = 0;
}

void OutputClear(OutputQueue& queue) {
  while (queue.head != nullptr) {
    OutputChunk* next = queue.head->next;
    FreeChunk(queue.head);
    queue.head = next;
  }
  queue.tail = nullptr;
  queue.chunks = 0;
  queue.queued = 0;
  queue.inlineStart = queue.inlineEnd = 0;
}

uint32_t OutputChunkCount(const OutputQueue& queue) { return queue.chunks; }

OutputDropped OutputDropBehindFirstLine(OutputQueue& queue) {
  char first[kInlineOutputSize];
  std::size_t firstSize = 0;
  bool found = false;
  OutputDropped dropped{0, 0};
  // Each run of queued bytes in order: the first line is copied out, the lines behind it are
  // counted.
  auto visit = [&](const char* run, std::size_t n) {
    if (!found) {
      const std::size_t room = kInlineOutputSize - firstSize;
      const std::size_t look = n < room ? n : room;
      const char* lf = static_cast<const char*>(std::memchr(run, '\n', look));
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(lf + 1 - run) : look;
      std::memcpy(first + firstSize, run, take);
      firstSize += take;
      found = lf != nullptr;
      run += take;
      n -= take;
    }
    if (!found) return;
    dropped.bytes += static_cast<uint32_t>(n);
    for (const char* end = run + n; run < end; ++run) {
      run = static_cast<const char*>(std::memchr(run, '\n', static_cast<std::size_t>(end - run)));
      if (run == nullptr) break;
      dropped.lines += 1;
    }
  };
  visit(queue.inlineBytes + queue.inlineStart, queue.inlineEnd - queue.inlineStart);
  for (const OutputChunk* chunk = queue.head; chunk != nullptr; chunk = chunk->next) {
    visit(chunk->bytes + chunk->start, chunk->end - chunk->start);
  }
  if (!found) return OutputDropped{0, 0};
  OutputClear(queue);
  // An empty queue takes a line into its inline bytes, which needs no chunk.
  (void)OutputAppend(queue, std::span<const char>(first, firstSize));
  return dropped;
}

OutputPool OutputPoolCounts() { return OutputPool{usedCount, spareCount}; }

uint32_t OutputTrimSpares(uint32_t keep) {
  uint32_t idle = spareLow < spareCount ? spareLow : spareCount;
  uint32_t freed = 0;
  while (idle > keep && spareChunks != nullptr) {
    OutputChunk* chunk = spareChunks;
    spareChunks = chunk->next;
    ::operator delete(chunk);
    spareCount -= 1;
    idle -= 1;
    freed += 1;
  }
  spareLow = spareCount;
  releasedCount += freed;
  if (releasedCount >= kReleaseToSystem) {
    (void)malloc_trim(0);
    releasedCount = 0;
  }
  return freed;
}

void OutputFreeSpares() {
  spareLow = spareCount;  // every spare counts as unused since the latest trim
  (void)OutputTrimSpares(0);
}
