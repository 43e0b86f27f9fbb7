// The link record: one connection, whatever its kind and direction, and what every part of the
// loop does with one: make it, queue lines and texts on it within its limit and the output memory
// bound (-o), write it, close it, free it, and keep the pending list of links with something to
// do. What differs by kind is a row of the role table (core/link_role, server/link_roles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/link_role.h"
#include "core/output_queue.h"
#include "core/settings.h"
#include "core/transport.h"
#include "frames/filter.h"
#include "frames/kiss.h"
#include "services/status_model.h"
#include "support/position.h"

// A client's queue that stays full this long is closed: its reader no longer keeps up.
constexpr uint32_t kFullQueueLimit = 60;
// With write batching, a queue that reaches this many bytes goes out without waiting longer.
constexpr uint32_t kBatchFlushBytes = 32 * 1024;
// The kernel's send buffer of a client's socket (Linux reserves twice this for its bookkeeping).
// Left to itself the system grows it to megabytes for a slow reader, which then reads minutes
// of old lines, and its queue fills and refuses lines (the 60 s close) only once that buffer is
// full as well. The smallest size that costs the fan-out nothing: with write batching a flush
// of kBatchFlushBytes or more must go into the socket in one send (at 16 KiB, -b 20 with radio
// datagrams at 20000 lines/s took 1.2 to 1.5 times the CPU and twice the latency).
constexpr int kClientSendBuffer = 32 * 1024;
// What the system reserves holds a flush and the lines routed behind it.
static_assert(kClientSendBuffer >= kBatchFlushBytes, "a batched flush fits in the socket");

// Why a client is not verified, for the entry that reports its dropped lines: it has sent no
// login line, its login had no passcode, the receive-only passcode -1, or one that is not its
// call's.
enum class LoginFault : uint8_t { kNoLogin, kNoPasscode, kReceiveOnly, kWrongPasscode, kCount };

struct RadioInput;

// One connection, whatever its kind and direction. What differs by kind (uplink, APRS-IS client,
// HTTP, a KISS TNC over TCP or a serial line) is in the row of the role table it points to.
struct Link {
  Link* next;
  const LinkRole* role;  // set when the record is made, never changed
  // The links with something to do before the next wait, in the order they joined (the loop's
  // pending list): pending says the link is in it.
  Link* nextPending;
  bool pending;
  uint64_t sequence;  // links made before this one have smaller numbers; the radio socket's
                      // link the highest, so that it is read first
  int32_t socket;           // -1 once closed; the loop then removes the record
  TransportKind transport;  // how bytes move on the socket
  int32_t firstSocket;     // the socket the record was made with, under which linkOfSocket has it
  bool connecting;         // an outbound connect is under way: the socket is not usable yet
  uint32_t nextBeacon;     // when the net beacon is next due; 0 = at the next pass
  uint32_t nextKeepalive;  // when the keepalive line is next due (kind S); 0 = not yet scheduled
  uint32_t connectTime;    // time of the first send that moved a byte (kind W: its first pass,
                           // then the latest send of its answer that moved bytes)
  uint32_t lastRead;       // when bytes last arrived; 0 = never
  uint32_t loginDeadline;  // kind S: closed at this time unless a login line came; 0 = none
  bool verified;
  bool writeBlocked;   // the last send left bytes queued: the socket was full
  bool queueFull;      // a line was refused for want of room and the queue has not drained
  bool closeWhenSent;  // close once the queue is empty (the status page's answer)
  // Queued lines were dropped to keep the output memory bound and the queue has not been empty
  // since: until it is, the queue counts as full however little it holds.
  bool memoryDropped;
  char host[kHostSize];
  char port[kPortSize];
  char call[kCallSize];
  Position position;  // last position heard from the link's own call
  char software[kSoftwareSize];
  LinkCounts counts;   // what the status shows of the link
  uint32_t fullSince;  // when queueFull was set
  uint64_t heldSince;  // millisecond clock when the oldest held byte was queued or shared
  // Why the client is not verified, for the entry that reports the lines dropped for it
  // (counts.unverifiedDrops: logins, filter commands and comments are not counted), one bit
  // per fault (1 << LoginFault) already reported in the log, and the login lines answered while
  // unverified. Placed here, they fill what would be padding, and the filter below keeps its
  // offset of 256 bytes: 4 bytes earlier, routing to ten clients took 3% longer.
  LoginFault loginFault;
  uint8_t faultsLogged;
  uint32_t loginLines;
  // The link's share of the pass's routed lines (server/pass_shares), when they followed one
  // another in server.passLines and the queue was empty: bytes [runStart, runEnd) there, whole
  // lines but for a first one that a send cut. They are sent from there, or queued before
  // anything else is (runEnd == runStart: none).
  uint32_t runStart;
  uint32_t runEnd;
  Filter filter;
  int32_t rxFill;  // bytes in rxBuf; kLineSize or more: skipping an over-long line
  // What the bytes read so far build: the unfinished line of a row whose bytes go to the line
  // reader, or a KISS link's frame. A link is one or the other, so they share their bytes, and a
  // client costs no decoder.
  union {
    char rxBuf[kLineSize];
    KissDecoder decoder;
  };
  // A KISS link: the radio input whose connection it is (nullptr once that connection ended).
  RadioInput* radio;
  OutputQueue output;  // bytes waiting to be sent
};
// A new record's zeroed line buffer is an empty decoder as well.
static_assert(sizeof(KissDecoder) <= kLineSize, "the decoder lies within the zeroed line bytes");

// The row of the link's kind.
inline const LinkRole& RoleOf(const Link* link) { return *link->role; }

// Makes a record of the role for an open descriptor (non-blocking; Nagle's delay off, TCP
// keepalive probes and the send buffer as the row asks; the row's transport and output limit)
// and puts it at the head of the list, not verified; a counted row's link counts in linksHeld.
// The caller queues the kind's first output (uplink login once its connect has completed, or
// peer address log entry and banner). A negative socket does nothing.
// Returns the record, or nullptr when none was made.
Link* NewLink(const LinkRole& role, int socket);

// Puts a line (up to its NUL, shorter than kLineSize) into the link's output queue whole, or
// drops it: a line that does not fit in the queue's room is refused, counted in txDrops and, the
// first time, marks the queue full. Nothing is sent here. Returns true when the line was queued.
// Every append to a queue keeps the chunks of all queues together within -o. When new chunks
// would go beyond it, a client holding its share of the bound (the bound over linkCount) or more
// has its line refused; for any other link, the client holding the most chunks drops its
// queued lines but a first one a send may have begun (counted in its txDrops, its queue marked
// full) until the new chunks fit. Both count in memoryDrops. The uplink drops lines only once no
// client holds a chunk; a status answer never does.
bool QueueLine(Link* link, std::span<const char> line);
// QueueLine for a line whose length is known: bytes are the line's characters, no NUL.
bool QueueLineBytes(Link* link, std::span<const char> bytes);
// QueueLineBytes without counting the line in the traffic series: for the fan-out, which counts
// the clients' copies of a line at once (QueueFannedLine, in server/pass_shares, which shares the
// line where it can and queues it here where not).
bool QueueLineUncounted(Link* link, std::span<const char> bytes);
// Whether the link has bytes to send: queued, or its share of the pass lines.
bool LinkHasOutput(const Link* link);
// The bytes the link holds for sending: its queue and its share of the pass lines.
std::size_t LinkHeldBytes(const Link* link);
// What became of bytes offered to a link's queue.
enum class QueueAppend : uint8_t { kQueued, kRefused, kOverBound };
// Appends the bytes to the link's queue within the output memory bound (-o). When the chunks
// they need would go beyond it, a client that holds its share of the bound (the bound over the
// number of links) or more is one of those holding the memory: its bytes are refused, at no cost
// of a walk over the links. Otherwise the link holding the most drops its queued lines until
// the chunks fit. kRefused: the queue's own limit refused them, or no chunk could be had.
QueueAppend AppendWithinBound(Link* link, std::span<const char> bytes);
// Marks the link's queue full, as of now unless it was already: a line was refused.
void MarkQueueFull(Link* link);

// Appends text (up to its NUL) to the link's output queue whole or not at all, without counting
// it as a line: for answers such as the status page, which may raise output.limit first.
[[nodiscard]] bool QueueText(Link* link, std::span<const char> text);

// Output limits of the rows: kLineOutputLimit for links that carry lines, and for a status page
// connection enough for a page with every link the server may hold.
uint32_t LineOutputLimit();
uint32_t StatusPageOutputLimit();

// The write step of the loop: sends what the output queue holds in one call. A full socket keeps
// the bytes (writeBlocked); a real send error closes the link, and so does an empty queue
// when closeWhenSent is set.
void WriteLink(Link* link);

// Sends the text once (result ignored) and closes the link's socket, through its transport.
void CloseWithText(Link* link, std::span<const char> text);
// Closes the link's socket through its transport and sets it to -1: the record is then closed,
// and the loop's removal step frees it.
void CloseLinkSocket(Link* link);
// A read or write of the link's transport failed with result (-1 with errno set, or
// kTransportEnd): its row's transportFailed words the end and closes it, or, for a row without
// one, the socket is closed.
void CloseFailedLink(Link* link, int result);

// The one place a link record is freed (with its output queue); it leaves the pending list.
void FreeLink(Link* link);

// Puts the link at the end of the pending list, unless it is in it already. Everything that
// queues or shares output for a link calls this, and so does NewLink.
void MarkPending(Link* link);
