// How a link's bytes move on its descriptor: one row of plain functions per kind of descriptor
// (a TCP socket, a serial line), named by each link record. Everything that reads, sends or
// closes a link's descriptor goes through its row, so a link over another medium (an encrypted
// session, a test double) is one more row and no caller changes. Failures are results; nothing
// here prints.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/output_queue.h"

// The rows of kTransports. A record that is all zero names the socket row.
enum class TransportKind : uint8_t { kSocket, kSerial, kCount };

// What a read that moved nothing ended with, beside -1 for an error (errno set).
constexpr int kTransportEnd = -2;  // the peer closed, or the device went away

struct Transport {
  const char* name;
  // Takes what is waiting, up to capacity bytes, without waiting: the count, 0 when nothing is
  // waiting, kTransportEnd at the end of input, -1 on an error with errno set.
  int (*read)(int fd, char* buffer, std::size_t capacity);
  // Sends as much of the pieces, in order, as the descriptor takes now, in one call: the bytes
  // taken, 0 when it takes nothing now (full), -1 on an error with errno set. Never raises a
  // signal for a peer that is gone.
  int (*write)(int fd, const iovec* parts, int count);
  void (*close)(int fd);
};

const Transport& TransportOf(TransportKind kind);

// Sends as much of the queue as the descriptor takes, in one write of the row (the queue's
// pieces, at most kOutputSendParts of them), and drops the sent bytes, freeing drained chunks.
// Returns the bytes sent: 0 when the queue is empty or the descriptor takes nothing now; -1 on
// any other error (the queue is then left as it was).
int TransportSendQueue(TransportKind kind, int fd, OutputQueue& queue);
// Sends what the descriptor takes of the bytes, in one write of the row: as the row's write.
int TransportSendBytes(TransportKind kind, int fd, std::span<const char> bytes);
// Closes a descriptor of the row, when there is one, and sets the variable to -1.
void TransportClose(TransportKind kind, int32_t& fd);
