#include "core/readiness.h"

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "core/sockets.h"
#include "core/state.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

// What a descriptor is registered for (server.registered holds one of these per descriptor).
constexpr uint8_t kWantRead = 1;
constexpr uint8_t kWantWrite = 2;

// Ready descriptors taken by one wait; more wait for the next pass, which comes at once.
constexpr int kEventsPerWait = 1024;

// Seconds between log entries of failed registrations.
constexpr uint32_t kFailureLogSpacing = 60;

bool Watchable(int fd) { return fd >= 0 && fd < kMaxDescriptors; }

// What the descriptor is watched for now, both kinds together.
uint8_t WantedOf(int fd) { return static_cast<uint8_t>(server.heldWatch[fd] | server.passWatch[fd]); }

// Lists the descriptor for the comparison with its registration before the next wait.
void MarkChanged(int fd) {
  if (server.changedMark[fd]) return;
  server.changedMark[fd] = true;
  server.changedList[server.changedCount++] = fd;
}

// Puts the descriptor into the ready sets for what is given, and lists it once.
void MarkReady(int fd, uint8_t what) {
  const bool listed = FdSetHas(fd, server.readSet) || FdSetHas(fd, server.writeSet);
  if ((what & kWantRead) != 0) (void)FdSetAdd(fd, server.readSet);
  if ((what & kWantWrite) != 0) (void)FdSetAdd(fd, server.writeSet);
  if (!listed && what != 0) server.readyList[server.readyCount++] = fd;
}

uint32_t EventsOf(uint8_t wanted) {
  return ((wanted & kWantRead) != 0 ? uint32_t{EPOLLIN} : 0u) |
         ((wanted & kWantWrite) != 0 ? uint32_t{EPOLLOUT} : 0u);
}

// One entry for registrations that failed, at most every kFailureLogSpacing seconds, with the
// count since the previous entry and the reason of the latest.
void NoteFailure(const char* call, int fd, int error) {
  server.readinessFailures += 1;
  if (server.readinessLogTime != 0 && server.now - server.readinessLogTime < kFailureLogSpacing)
    return;
  char entry[kLineSize];
  TextAssign(entry, "E:cannot wait for descriptor ");
  AppendNumber(entry, fd);
  TextAppend(entry, ": ");
  TextAppend(entry, CText(call));
  TextAppend(entry, ": ");
  TextAppend(entry, CText(std::strerror(error)));
  TextAppend(entry, " (");
  AppendNumber(entry, server.readinessFailures);
  TextAppend(entry, " failures); it is treated as ready");
  LogEntry(kConnectionEvent, entry);
  server.readinessFailures = 0;
  server.readinessLogTime = server.now;
}

// Brings the kernel's registration of the descriptor to what it is watched for now. A descriptor that
// is closed has lost its registration already; a removal that finds none is no failure. Returns
// false when the kernel refused: the descriptor is then reported ready, so its owner meets the
// fault in its own read or write instead of waiting for ever.
bool Register(int fd, uint8_t wanted) {
  const uint8_t held = server.registered[fd];
  epoll_event event{};
  event.events = EventsOf(wanted);
  event.data.fd = fd;
  if (wanted == 0) {
    (void)epoll_ctl(server.epollFd, EPOLL_CTL_DEL, fd, &event);
    server.registered[fd] = 0;
    return true;
  }
  int op = held == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  int result = epoll_ctl(server.epollFd, op, fd, &event);
  if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
    op = EPOLL_CTL_ADD;
    result = epoll_ctl(server.epollFd, op, fd, &event);
  } else if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
    op = EPOLL_CTL_MOD;
    result = epoll_ctl(server.epollFd, op, fd, &event);
  }
  if (result != 0 && errno == EBADF && server.passWatch[fd] == 0) {
    // A link's descriptor closed before its held watch reached the kernel: nothing to wait for.
    server.heldWatch[fd] = 0;
    server.registered[fd] = 0;
    return true;
  }
  if (result != 0) {
    NoteFailure(op == EPOLL_CTL_ADD ? "epoll_ctl add" : "epoll_ctl modify", fd, errno);
    server.registered[fd] = 0;
    return false;
  }
  server.registered[fd] = wanted;
  return true;
}

// Sleeps for the wait when no epoll descriptor can be had, so the loop does not spin.
void SleepMillis(uint64_t millis) {
  timespec pause{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000};
  (void)nanosleep(&pause, nullptr);
}

}  // namespace

void WatchRead(int fd) {
  if (!Watchable(fd)) return;
  if (server.passWatch[fd] == 0) server.passWatched[server.passWatchedCount++] = fd;
  server.passWatch[fd] |= kWantRead;
  MarkChanged(fd);
}

void WatchWrite(int fd) {
  if (!Watchable(fd)) return;
  if (server.passWatch[fd] == 0) server.passWatched[server.passWatchedCount++] = fd;
  server.passWatch[fd] |= kWantWrite;
  MarkChanged(fd);
}

void HoldWatch(int fd, bool read, bool write) {
  if (!Watchable(fd)) return;
  const uint8_t wanted = static_cast<uint8_t>((read ? kWantRead : 0) | (write ? kWantWrite : 0));
  if (server.heldWatch[fd] == wanted) return;
  server.heldWatch[fd] = wanted;
  MarkChanged(fd);
}

void ClearWatches() {
  for (uint32_t i = 0; i < server.readyCount; ++i) {
    const int fd = server.readyList[i];
    const uint32_t bit = ~(uint32_t{1} << (fd % 32));
    server.readSet.words[fd / 32] &= bit;
    server.writeSet.words[fd / 32] &= bit;
  }
  server.readyCount = 0;
  // A pass watch not named again in this pass ends: its registration is compared once more.
  for (uint32_t i = 0; i < server.passWatchedCount; ++i) {
    const int fd = server.passWatched[i];
    server.passWatch[fd] = 0;
    MarkChanged(fd);
  }
  server.passWatchedCount = 0;
}

void NewDescriptor(int fd) {
  if (!Watchable(fd)) return;
  server.registered[fd] = 0;
  server.heldWatch[fd] = 0;
}

void WaitReady(uint64_t waitMillis) {
  if (server.epollFd < 0) {
    server.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (server.epollFd < 0) {
      // The changed watches stay listed for the next attempt.
      NoteFailure("epoll_create1", 0, errno);
      SleepMillis(waitMillis);
      return;
    }
    std::memset(server.registered, 0, sizeof server.registered);
  }
  // Only watches that changed are compared with their registrations. One the kernel refused
  // stays listed, to be tried again before the next wait, and counts as ready after this one.
  uint32_t refused = 0;
  for (uint32_t i = 0; i < server.changedCount; ++i) {
    const int fd = server.changedList[i];
    const uint8_t wanted = WantedOf(fd);
    if (wanted == server.registered[fd] || Register(fd, wanted)) {
      server.changedMark[fd] = false;
    } else {
      server.changedList[refused++] = fd;
    }
  }
  server.changedCount = refused;

  epoll_event events[kEventsPerWait];
  constexpr uint64_t kLongest = 1u << 30;
  const int timeout =
      refused > 0 ? 0 : static_cast<int>(waitMillis < kLongest ? waitMillis : kLongest);
  const int count = epoll_wait(server.epollFd, events, kEventsPerWait, timeout);

  // A descriptor whose registration failed counts as ready for what it is watched for.
  for (uint32_t i = 0; i < refused; ++i) {
    const int fd = server.changedList[i];
    MarkReady(fd, WantedOf(fd));
  }
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (!Watchable(fd)) continue;
    const uint8_t wanted = server.registered[fd];
    const uint32_t what = events[i].events;
    // A hang-up or an error is reported whatever was asked: the owner finds it in its read, or
    // in its write when it watches only that (a connect that failed).
    const bool fault = (what & (EPOLLERR | EPOLLHUP)) != 0;
    uint8_t ready = 0;
    if ((wanted & kWantRead) != 0 && ((what & EPOLLIN) != 0 || fault)) ready |= kWantRead;
    if ((wanted & kWantWrite) != 0 && ((what & EPOLLOUT) != 0 || fault)) ready |= kWantWrite;
    MarkReady(fd, ready);
  }
}

std::span<const int32_t> ReadyDescriptors() {
  return std::span<const int32_t>(server.readyList, server.readyCount);
}

void CloseReadiness() {
  if (server.epollFd >= 0) close(server.epollFd);
  server.epollFd = -1;
}
