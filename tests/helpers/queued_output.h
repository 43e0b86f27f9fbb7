// What unit tests need to look into a link's output queue, the duplicate filter and the uplink's
// backlog.
#pragma once

#include <cstring>
#include <string>

#include "core/output_queue.h"
#include "server/server_state.h"

// Every byte waiting for the link, oldest first: its output queue, then its share of the pass
// lines (which it has only while the queue is empty).
inline std::string QueuedText(const Link& link) {
  const OutputQueue& queue = link.output;
  std::string text(queue.inlineBytes + queue.inlineStart, queue.inlineEnd - queue.inlineStart);
  for (const OutputChunk* chunk = queue.head; chunk != nullptr; chunk = chunk->next) {
    text.append(chunk->bytes + chunk->start, chunk->end - chunk->start);
  }
  text.append(server.passLines.bytes + link.runStart, link.runEnd - link.runStart);
  return text;
}

// Empties the link's output queue and its share of the pass lines, as if everything had been
// sent.
inline void DropQueued(Link& link) {
  OutputClear(link.output);
  link.runStart = link.runEnd = 0;
}

// Forgets every key the duplicate filter holds.
inline void ClearDupeFilter() {
  std::memset(server.dupes.buckets, 0, sizeof server.dupes.buckets);
}

// True when the duplicate filter holds no key at all.
inline bool DupeFilterEmpty() {
  for (const DupeBucket& bucket : server.dupes.buckets) {
    for (uint32_t until : bucket.until) {
      if (until != 0) return false;
    }
  }
  return true;
}

// The lines the backlog holds, oldest first, each followed by "|".
inline std::string BacklogText(const UplinkBacklog& backlog) {
  std::string held;
  for (uint32_t i = 0; i < backlog.count; ++i) {
    const BacklogLine& line = backlog.lines[(backlog.first + i) % kBacklogLines];
    held += std::string(line.text, strnlen(line.text, sizeof line.text)) + "|";
  }
  return held;
}
