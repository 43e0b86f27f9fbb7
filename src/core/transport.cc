#include "core/transport.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketRead(int fd, char* buffer, std::size_t capacity) {
  const ssize_t n = recv(fd, buffer, capacity, MSG_DONTWAIT);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return kTransportEnd;
  return WouldWait(errno) ? 0 : -1;
}

// One piece goes with a plain send, the cheaper call; MSG_NOSIGNAL keeps a reset peer from
// ending the process.
int SocketWrite(int fd, const iovec* parts, int count) {
  ssize_t sent;
  if (count == 1) {
    sent = send(fd, parts[0].iov_base, parts[0].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<std::size_t>(count);
    sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (sent >= 0) return static_cast<int>(sent);
  return WouldWait(errno) ? 0 : -1;
}

// A serial line is opened non-blocking and reads at least one byte (or fails with EAGAIN); 0
// means a hang-up. EIO is how a line whose device went away answers.
int SerialRead(int fd, char* buffer, std::size_t capacity) {
  const ssize_t n = read(fd, buffer, capacity);
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return kTransportEnd;
  return WouldWait(errno) ? 0 : -1;
}

int SerialWrite(int fd, const iovec* parts, int count) {
  const ssize_t sent = writev(fd, parts, count);
  if (sent >= 0) return static_cast<int>(sent);
  return WouldWait(errno) ? 0 : -1;
}

void DescriptorClose(int fd) { (void)close(fd); }

constexpr Transport kTransports[] = {
    {"socket", SocketRead, SocketWrite, DescriptorClose},
    {"serial", SerialRead, SerialWrite, DescriptorClose},
};
static_assert(sizeof kTransports / sizeof kTransports[0] ==
                  static_cast<std::size_t>(TransportKind::kCount),
              "one row per transport kind");

}  // namespace

const Transport& TransportOf(TransportKind kind) {
  return kTransports[static_cast<std::size_t>(kind)];
}

int TransportSendQueue(TransportKind kind, int fd, OutputQueue& queue) {
  if (queue.queued == 0) return 0;
  iovec parts[kOutputSendParts];
  const int count = OutputPieces(queue, parts, kOutputSendParts);
  const int sent = TransportOf(kind).write(fd, parts, count);
  if (sent > 0) OutputDropSent(queue, static_cast<uint32_t>(sent));
  return sent;
}

int TransportSendBytes(TransportKind kind, int fd, std::span<const char> bytes) {
  const iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  return TransportOf(kind).write(fd, &part, 1);
}

void TransportClose(TransportKind kind, int32_t& fd) {
  if (fd >= 0) TransportOf(kind).close(fd);
  fd = -1;
}
