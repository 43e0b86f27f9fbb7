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

uint8_t WantedOf(int fd) {
  return static_cast<uint8_t>((FdSetHas(fd, server.readSet) ? kWantRead : 0) |
                              (FdSetHas(fd, server.writeSet) ? kWantWrite : 0));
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

// Brings the kernel's registration of the descriptor to what this pass wants. A descriptor that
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
  if (FdSetAdd(fd, server.readSet) && fd > server.highestDescriptor) server.highestDescriptor = fd;
}

void WatchWrite(int fd) {
  if (FdSetAdd(fd, server.writeSet) && fd > server.highestDescriptor) server.highestDescriptor = fd;
}

void ClearWatches() {
  // Nothing above the highest descriptor watched was ever set.
  FdSetClearUpTo(server.readSet, server.highestDescriptor);
  FdSetClearUpTo(server.writeSet, server.highestDescriptor);
  server.highestDescriptor = 0;
}

void NewDescriptor(int fd) {
  if (fd >= 0 && fd < kMaxDescriptors) server.registered[fd] = 0;
}

void WaitReady(uint64_t waitMillis) {
  if (server.epollFd < 0) {
    server.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (server.epollFd < 0) {
      NoteFailure("epoll_create1", 0, errno);
      FdSetClear(server.readSet);
      FdSetClear(server.writeSet);
      SleepMillis(waitMillis);
      return;
    }
    std::memset(server.registered, 0, sizeof server.registered);
    server.registeredHighest = -1;
  }
  // Registrations follow this pass's sets; only changes cost a call.
  const int top = server.highestDescriptor > server.registeredHighest ? server.highestDescriptor
                                                                      : server.registeredHighest;
  int highestHeld = -1;
  bool failed = false;
  for (int fd = 0; fd <= top; ++fd) {
    const uint8_t wanted = WantedOf(fd);
    if (wanted != server.registered[fd] && !Register(fd, wanted)) failed = true;
    if (server.registered[fd] != 0) highestHeld = fd;
  }
  server.registeredHighest = highestHeld;

  epoll_event events[kEventsPerWait];
  constexpr uint64_t kLongest = 1u << 30;
  const int timeout = failed ? 0 : static_cast<int>(waitMillis < kLongest ? waitMillis : kLongest);
  const int count = epoll_wait(server.epollFd, events, kEventsPerWait, timeout);

  // The sets now say what is ready. A descriptor whose registration failed stays in them: it
  // counts as ready for what it was watched for.
  if (!failed) {
    FdSetClearUpTo(server.readSet, top);
    FdSetClearUpTo(server.writeSet, top);
  } else {
    for (int fd = 0; fd <= top; ++fd) {
      if (server.registered[fd] == 0 && WantedOf(fd) != 0) continue;
      const uint32_t bit = ~(uint32_t{1} << (fd % 32));
      server.readSet.words[fd / 32] &= bit;
      server.writeSet.words[fd / 32] &= bit;
    }
  }
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (fd < 0 || fd >= kMaxDescriptors) continue;
    const uint8_t wanted = server.registered[fd];
    const uint32_t what = events[i].events;
    // A hang-up or an error is reported whatever was asked: the owner finds it in its read, or
    // in its write when it watches only that (a connect that failed).
    const bool fault = (what & (EPOLLERR | EPOLLHUP)) != 0;
    if ((wanted & kWantRead) != 0 && ((what & EPOLLIN) != 0 || fault)) {
      (void)FdSetAdd(fd, server.readSet);
    }
    if ((wanted & kWantWrite) != 0 && ((what & EPOLLOUT) != 0 || fault)) {
      (void)FdSetAdd(fd, server.writeSet);
    }
  }
}

void CloseReadiness() {
  if (server.epollFd >= 0) close(server.epollFd);
  server.epollFd = -1;
  server.registeredHighest = -1;
}
