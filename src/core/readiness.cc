#include "core/readiness.h"

#include <errno.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "support/number_text.h"
#include "support/text.h"

void FdSetClear(FdSet& set) { std::memset(set.words, 0, sizeof set.words); }

void FdSetClearUpTo(FdSet& set, int highest) {
  if (highest < 0) return;
  if (highest >= kMaxDescriptors) highest = kMaxDescriptors - 1;
  std::memset(set.words, 0, (static_cast<std::size_t>(highest) / 32 + 1) * sizeof set.words[0]);
}

bool FdSetAdd(int fd, FdSet& set) {
  if (fd < 0 || fd >= kMaxDescriptors) return false;
  set.words[fd / 32] |= uint32_t{1} << (fd % 32);
  return true;
}

bool FdSetHas(int fd, const FdSet& set) {
  if (fd < 0 || fd >= kMaxDescriptors) return false;
  return (set.words[fd / 32] >> (fd % 32)) & 1;
}

namespace {

// What a descriptor is registered for (registered holds one of these per descriptor).
constexpr uint8_t kWantRead = 1;
constexpr uint8_t kWantWrite = 2;

// Ready descriptors taken by one wait; more wait for the next pass, which comes at once.
constexpr int kEventsPerWait = 1024;

// Seconds between log entries of failed registrations.
constexpr uint32_t kFailureLogSpacing = 60;

bool Watchable(int fd) { return fd >= 0 && fd < kMaxDescriptors; }

// What the descriptor is watched for now, both kinds together.
uint8_t WantedOf(const Readiness& r, int fd) {
  return static_cast<uint8_t>(r.heldWatch[fd] | r.passWatch[fd]);
}

// Lists the descriptor for the comparison with its registration before the next wait.
void MarkChanged(Readiness& r, int fd) {
  if (r.changedMark[fd]) return;
  r.changedMark[fd] = true;
  r.changedList[r.changedCount++] = fd;
}

// Puts the descriptor into the ready sets for what is given, and lists it once.
void MarkReady(Readiness& r, int fd, uint8_t what) {
  const bool listed = FdSetHas(fd, r.readSet) || FdSetHas(fd, r.writeSet);
  if ((what & kWantRead) != 0) (void)FdSetAdd(fd, r.readSet);
  if ((what & kWantWrite) != 0) (void)FdSetAdd(fd, r.writeSet);
  if (!listed && what != 0) r.readyList[r.readyCount++] = fd;
}

uint32_t EventsOf(uint8_t wanted) {
  return ((wanted & kWantRead) != 0 ? uint32_t{EPOLLIN} : 0u) |
         ((wanted & kWantWrite) != 0 ? uint32_t{EPOLLOUT} : 0u);
}

// One entry for registrations that failed, at most every kFailureLogSpacing seconds, with the
// count since the previous entry and the reason of the latest.
void NoteFailure(Readiness& r, const char* call, int fd, int error, uint32_t now) {
  r.failures += 1;
  if (r.logTime != 0 && now - r.logTime < kFailureLogSpacing) return;
  char entry[kLineSize];
  TextAssign(entry, "E:cannot wait for descriptor ");
  AppendNumber(entry, fd);
  TextAppend(entry, ": ");
  TextAppend(entry, CText(call));
  TextAppend(entry, ": ");
  TextAppend(entry, CText(std::strerror(error)));
  TextAppend(entry, " (");
  AppendNumber(entry, r.failures);
  TextAppend(entry, " failures); it is treated as ready");
  LogEntry(kConnectionEvent, entry);
  r.failures = 0;
  r.logTime = now;
}

// Brings the kernel's registration of the descriptor to what it is watched for now. A descriptor that
// is closed has lost its registration already; a removal that finds none is no failure. Returns
// false when the kernel refused: the descriptor is then reported ready, so its owner meets the
// fault in its own read or write instead of waiting for ever.
bool Register(Readiness& r, int fd, uint8_t wanted, uint32_t now) {
  const uint8_t held = r.registered[fd];
  epoll_event event{};
  event.events = EventsOf(wanted);
  event.data.fd = fd;
  if (wanted == 0) {
    (void)epoll_ctl(r.epollFd, EPOLL_CTL_DEL, fd, &event);
    r.registered[fd] = 0;
    return true;
  }
  int op = held == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  int result = epoll_ctl(r.epollFd, op, fd, &event);
  if (result != 0 && op == EPOLL_CTL_MOD && errno == ENOENT) {
    op = EPOLL_CTL_ADD;
    result = epoll_ctl(r.epollFd, op, fd, &event);
  } else if (result != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
    op = EPOLL_CTL_MOD;
    result = epoll_ctl(r.epollFd, op, fd, &event);
  }
  if (result != 0 && errno == EBADF && r.passWatch[fd] == 0) {
    // A link's descriptor closed before its held watch reached the kernel: nothing to wait for.
    r.heldWatch[fd] = 0;
    r.registered[fd] = 0;
    return true;
  }
  if (result != 0) {
    NoteFailure(r, op == EPOLL_CTL_ADD ? "epoll_ctl add" : "epoll_ctl modify", fd, errno, now);
    r.registered[fd] = 0;
    return false;
  }
  r.registered[fd] = wanted;
  return true;
}

// Sleeps for the wait when no epoll descriptor can be had, so the loop does not spin.
void SleepMillis(uint64_t millis) {
  timespec pause{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000};
  (void)nanosleep(&pause, nullptr);
}

}  // namespace

void WatchRead(Readiness& r, int fd) {
  if (!Watchable(fd)) return;
  if (r.passWatch[fd] == 0) r.passWatched[r.passWatchedCount++] = fd;
  r.passWatch[fd] |= kWantRead;
  MarkChanged(r, fd);
}

void WatchWrite(Readiness& r, int fd) {
  if (!Watchable(fd)) return;
  if (r.passWatch[fd] == 0) r.passWatched[r.passWatchedCount++] = fd;
  r.passWatch[fd] |= kWantWrite;
  MarkChanged(r, fd);
}

void HoldWatch(Readiness& r, int fd, bool read, bool write) {
  if (!Watchable(fd)) return;
  const uint8_t wanted = static_cast<uint8_t>((read ? kWantRead : 0) | (write ? kWantWrite : 0));
  if (r.heldWatch[fd] == wanted) return;
  r.heldWatch[fd] = wanted;
  MarkChanged(r, fd);
}

void ClearWatches(Readiness& r) {
  for (uint32_t i = 0; i < r.readyCount; ++i) {
    const int fd = r.readyList[i];
    const uint32_t bit = ~(uint32_t{1} << (fd % 32));
    r.readSet.words[fd / 32] &= bit;
    r.writeSet.words[fd / 32] &= bit;
  }
  r.readyCount = 0;
  // A pass watch not named again in this pass ends: its registration is compared once more.
  for (uint32_t i = 0; i < r.passWatchedCount; ++i) {
    const int fd = r.passWatched[i];
    r.passWatch[fd] = 0;
    MarkChanged(r, fd);
  }
  r.passWatchedCount = 0;
}

void NewDescriptor(Readiness& r, int fd) {
  if (!Watchable(fd)) return;
  r.registered[fd] = 0;
  r.heldWatch[fd] = 0;
}

void WaitReady(Readiness& r, uint64_t waitMillis, uint32_t now) {
  if (r.epollFd < 0) {
    r.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (r.epollFd < 0) {
      // The changed watches stay listed for the next attempt.
      NoteFailure(r, "epoll_create1", 0, errno, now);
      SleepMillis(waitMillis);
      return;
    }
    std::memset(r.registered, 0, sizeof r.registered);
  }
  // Only watches that changed are compared with their registrations. One the kernel refused
  // stays listed, to be tried again before the next wait, and counts as ready after this one.
  uint32_t refused = 0;
  for (uint32_t i = 0; i < r.changedCount; ++i) {
    const int fd = r.changedList[i];
    const uint8_t wanted = WantedOf(r, fd);
    if (wanted == r.registered[fd] || Register(r, fd, wanted, now)) {
      r.changedMark[fd] = false;
    } else {
      r.changedList[refused++] = fd;
    }
  }
  r.changedCount = refused;

  epoll_event events[kEventsPerWait];
  constexpr uint64_t kLongest = 1u << 30;
  const int timeout =
      refused > 0 ? 0 : static_cast<int>(waitMillis < kLongest ? waitMillis : kLongest);
  const int count = epoll_wait(r.epollFd, events, kEventsPerWait, timeout);

  // A descriptor whose registration failed counts as ready for what it is watched for.
  for (uint32_t i = 0; i < refused; ++i) {
    const int fd = r.changedList[i];
    MarkReady(r, fd, WantedOf(r, fd));
  }
  for (int i = 0; i < count; ++i) {
    const int fd = events[i].data.fd;
    if (!Watchable(fd)) continue;
    const uint8_t wanted = r.registered[fd];
    const uint32_t what = events[i].events;
    // A hang-up or an error is reported whatever was asked: the owner finds it in its read, or
    // in its write when it watches only that (a connect that failed).
    const bool fault = (what & (EPOLLERR | EPOLLHUP)) != 0;
    uint8_t ready = 0;
    if ((wanted & kWantRead) != 0 && ((what & EPOLLIN) != 0 || fault)) ready |= kWantRead;
    if ((wanted & kWantWrite) != 0 && ((what & EPOLLOUT) != 0 || fault)) ready |= kWantWrite;
    MarkReady(r, fd, ready);
  }
}

std::span<const int32_t> ReadyDescriptors(const Readiness& r) {
  return std::span<const int32_t>(r.readyList, r.readyCount);
}

void CloseReadiness(Readiness& r) {
  if (r.epollFd >= 0) close(r.epollFd);
  r.epollFd = -1;
}
