// Which descriptors the loop waits for, the one wait of a pass, and which were found ready.
//
// Underneath is epoll: the kernel keeps the registrations between passes, and only a change of
// what a descriptor is watched for costs a call. Two kinds of watch add up for a descriptor:
// a held watch (HoldWatch) stays from pass to pass until its owner changes it, which is how the
// links are watched, so a pass costs nothing for the thousands of links whose wish did not
// change; a pass watch (WatchRead, WatchWrite) lasts for the pass that names it, for the few
// descriptors whose owners name them in every pass (listeners, the radio socket, the signal
// descriptor, refused connections, radio inputs). WaitReady then puts the ready descriptors
// into server.readSet and server.writeSet, as select does, and lists them
// (ReadyDescriptors), so that owners of many descriptors visit only those. Clearing the sets
// for the next pass costs what was ready, not the highest descriptor.
#pragma once

#include <cstdint>
#include <span>

// Watches the descriptor for reading or writing in this pass only (nothing for one outside the
// sets).
void WatchRead(int fd);
void WatchWrite(int fd);
// Watches the descriptor for reading and for writing as given, from this pass on, until the
// next call for it (both false: no longer) or until its number is given to a new descriptor. A
// call that changes nothing costs nothing. A held watch may outlive its descriptor's close: the
// kernel drops a closed descriptor's registration itself.
void HoldWatch(int fd, bool read, bool write);
// Starts a pass: forgets the previous pass's watches and what its wait found ready. Held
// watches stay.
void ClearWatches();
// Every layer that makes a descriptor the loop may watch calls this with the new descriptor: its
// number may be that of one closed earlier, whose registration the kernel dropped with it, and
// whose held watch ends here.
void NewDescriptor(int fd);
// Waits up to waitMillis for the watched descriptors, then leaves in the sets the ones that are
// ready. A hang-up or an error counts as readable, and as writable for a descriptor watched for
// writing. On a failed wait nothing counts as ready.
void WaitReady(uint64_t waitMillis);
// The descriptors the latest wait found ready (each once), in the order found.
std::span<const int32_t> ReadyDescriptors();
// Closes the epoll descriptor and forgets every registration (for a state reset).
void CloseReadiness();
