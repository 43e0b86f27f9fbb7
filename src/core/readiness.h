// Which descriptors the loop waits for, the one wait of a pass, and which were found ready.
//
// A pass names what it watches (WatchRead, WatchWrite) into server.readSet and server.writeSet;
// WaitReady then leaves in the same two sets only what is ready, as select does. Underneath is
// epoll: the kernel keeps the registrations between passes, and a pass changes only those whose
// interest changed, so the cost of a wait follows the descriptors that are ready, not all that
// are watched.
#pragma once

#include <cstdint>

// Puts the descriptor into the read or the write set of this pass (nothing for one outside the
// sets).
void WatchRead(int fd);
void WatchWrite(int fd);
// Empties both sets for the next pass.
void ClearWatches();
// Every layer that makes a descriptor the loop may watch calls this with the new descriptor: its
// number may be that of one closed earlier, whose registration the kernel dropped with it.
void NewDescriptor(int fd);
// Waits up to waitMillis for the watched descriptors, then leaves in the sets the ones that are
// ready. A hang-up or an error counts as readable, and as writable for a descriptor watched for
// writing. On a failed wait nothing counts as ready.
void WaitReady(uint64_t waitMillis);
// Closes the epoll descriptor and forgets every registration (for a state reset).
void CloseReadiness();
