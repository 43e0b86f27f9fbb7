// The shares of the pass lines (core/pass_lines): one copy of the lines a pass routes to clients,
// which many clients send from without a copy of their own.
//
// Copying every client's copy of every routed line into its output queue cost about ten
// nanoseconds a client and line beside the send (ten clients without filters: 205 ns a routed
// line, 150 ns with the pass lines). So a routed line is kept here once, when the first client
// that can share it comes (never, on a gateway with no client to share it). A client with
// nothing queued that receives lines one after another holds them as a share: the bytes
// [runStart, runEnd) of its link record, whole lines but for a first one that a send cut. The
// share is sent from here (SendShare); anything else queued for the client, a gap in its lines,
// a socket that takes only part, or a pass that ends with the share unsent (without write
// batching) moves the share into its queue first (QueuePassShare), so the order of its lines
// stays. With write batching (-b) a client's lines wait for its flush: its share lasts across
// passes, and the pass lines are emptied only after a pass that leaves no share held. Before
// that, each of 500 batched clients held a copy of every line: at 20000 lines/s the server was
// busy the whole run and the p99 ranged from 32 ms to several hundred; with the shares it is
// busy half the time and the p99 is 27 to 32 ms.
#pragma once

#include <cstdint>
#include <span>

#include "core/pass_lines.h"

struct Link;

// A routed line's offset before any client could share it: not kept yet.
constexpr int64_t kPassLineUnkept = -2;
// QueueLineBytes for the fan-out to a client, which counts the clients' copies of a line in the
// traffic series at once: the line is not counted there. at is the line's offset in the pass
// lines (kPassLineUnkept, or -1 where it cannot be kept): when the line follows the client's
// share of the pass lines (or starts it, with nothing queued), the share grows over it and
// nothing is copied. An unkept line is kept for the first client that can share it, and at is
// set, so a line that no client shares is not copied there.
bool QueueFannedLine(Link* link, std::span<const char> bytes, int64_t& at);
// Whether the link has a share of the pass lines not yet sent or queued.
bool LinkHoldsShare(const Link* link);
// Moves the link's share of the pass lines into its queue, ahead of whatever is queued after
// it (for a link not written in this pass, or before anything else is queued). Should no chunk
// be had, its lines are dropped and counted.
void QueuePassShare(Link* link);
// Sends the link's share of the pass lines from where they are; what the socket does not take
// is queued. The bytes sent, or -1 on a real error.
int SendShare(Link* link);
