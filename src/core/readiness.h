// Which descriptors the loop waits for, the one wait of a pass, and which were found ready.
//
// Underneath is epoll: the kernel keeps the registrations between passes, and only a change of
// what a descriptor is watched for costs a call. Two kinds of watch add up for a descriptor:
// a held watch (HoldWatch) stays from pass to pass until its owner changes it, which is how the
// links are watched, so a pass costs nothing for the thousands of links whose wish did not
// change; a pass watch (WatchRead, WatchWrite) lasts for the pass that names it, for the few
// descriptors whose owners name them in every pass (listeners, the radio socket, the signal
// descriptor, refused connections, radio inputs). WaitReady then puts the ready descriptors
// into the record's readSet and writeSet, as select does, and lists them
// (ReadyDescriptors), so that owners of many descriptors visit only those. Clearing the sets
// for the next pass costs what was ready, not the highest descriptor.
//
// All of it lives in one Readiness record, which the functions are given; the loop's is the
// one in the server's state. The socket layer and the serial line, which make descriptors, are
// given it too, to tell it of each new one (NewDescriptor).
#pragma once

#include <cstdint>
#include <span>

// Descriptor sets of the loop's wait, sized for every descriptor the process may hold: start-up
// lowers the process's descriptor limit to this size when it is larger, so no descriptor can fall
// outside. Bit d mod 32 of word d / 32 stands for descriptor d.
constexpr int kMaxDescriptors = 65536;
struct FdSet {
  uint32_t words[kMaxDescriptors / 32];
};

void FdSetClear(FdSet& set);
// Clears the bits of descriptors 0 to highest only: cheaper than a whole clear when the set is
// known to hold nothing above highest.
void FdSetClearUpTo(FdSet& set, int highest);
// Sets the descriptor's bit. Returns false, and sets nothing, for a descriptor outside the set.
[[nodiscard]] bool FdSetAdd(int fd, FdSet& set);
bool FdSetHas(int fd, const FdSet& set);

// What the loop's wait watches and what it found. A record starts all zero but for epollFd,
// which is -1: the first wait makes the epoll set.
struct Readiness {
  // After a pass's wait, the descriptors that are ready, as sets and as a list.
  FdSet readSet;
  FdSet writeSet;
  int32_t readyList[kMaxDescriptors];
  uint32_t readyCount;
  // What each descriptor is watched for (one bit for reading, one for writing): the held watch,
  // kept from pass to pass, the watch of this pass, and what the kernel's registration holds.
  // The descriptors of this pass's watches are listed, and so are those whose watch changed
  // since the latest wait (changedMark set), which alone are compared with the registration.
  uint8_t heldWatch[kMaxDescriptors];
  uint8_t passWatch[kMaxDescriptors];
  uint8_t registered[kMaxDescriptors];
  bool changedMark[kMaxDescriptors];
  int32_t passWatched[kMaxDescriptors];
  uint32_t passWatchedCount;
  int32_t changedList[kMaxDescriptors];
  uint32_t changedCount;
  // The epoll set behind the wait (-1 until the first wait).
  int32_t epollFd;
  uint32_t failures;  // registrations refused since the latest entry about them
  uint32_t logTime;   // when that entry was logged (interval clock); 0 = never
};

// Watches the descriptor for reading or writing in this pass only (nothing for one outside the
// sets).
void WatchRead(Readiness& readiness, int fd);
void WatchWrite(Readiness& readiness, int fd);
// Watches the descriptor for reading and for writing as given, from this pass on, until the
// next call for it (both false: no longer) or until its number is given to a new descriptor. A
// call that changes nothing costs nothing. A held watch may outlive its descriptor's close: the
// kernel drops a closed descriptor's registration itself.
void HoldWatch(Readiness& readiness, int fd, bool read, bool write);
// Starts a pass: forgets the previous pass's watches and what its wait found ready. Held
// watches stay.
void ClearWatches(Readiness& readiness);
// Every layer that makes a descriptor the loop may watch calls this with the new descriptor: its
// number may be that of one closed earlier, whose registration the kernel dropped with it, and
// whose held watch ends here.
void NewDescriptor(Readiness& readiness, int fd);
// Waits up to waitMillis for the watched descriptors, then leaves in the sets the ones that are
// ready. A hang-up or an error counts as readable, and as writable for a descriptor watched for
// writing. On a failed wait nothing counts as ready. now (the interval clock) spaces the log
// entries about refused registrations.
void WaitReady(Readiness& readiness, uint64_t waitMillis, uint32_t now);
// The descriptors the latest wait found ready (each once), in the order found.
std::span<const int32_t> ReadyDescriptors(const Readiness& readiness);
// Closes the epoll descriptor (-1 afterwards), which forgets every registration.
void CloseReadiness(Readiness& readiness);
