// The server's whole state: settings, link records, the gateway and UDP sender tables and the
// run-time variables of the loop. One thread reads and writes it; nothing is guarded.
// ResetServerState puts everything back to the start-up defaults (tests call it first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/link_role.h"
#include "core/log.h"
#include "core/output_queue.h"
#include "core/pass_lines.h"
#include "core/readiness.h"
#include "core/settings.h"
#include "core/traffic_series.h"
#include "core/transport.h"
#include "core/uplink_backlog.h"
#include "frames/dupe_filter.h"
#include "frames/filter.h"
#include "frames/frame_check.h"
#include "frames/kiss.h"
#include "frames/station_table.h"
#include "frames/tx_gate.h"
#include "support/position.h"

constexpr std::size_t kHostSize = 64;      // a link's host text
constexpr std::size_t kSoftwareSize = 21;  // client software text: 20 characters and NUL
constexpr std::size_t kGatewayCount = 21;  // upstream gateways of -g
constexpr std::size_t kGatewayHostSize = 256;
constexpr std::size_t kUdpSourceCount = 16;   // UDP senders remembered
constexpr std::size_t kQTextSize = 32;        // ",qAR," (or ",qAU,") and the server call
constexpr std::size_t kReadBufferSize = 65536;   // bytes taken from a link in one receive
constexpr std::size_t kRadioInputCount = 8;      // KISS inputs of -K and -T, beside the UDP input
constexpr std::size_t kRadioAddressSize = 256;   // a KISS server's host or a serial device's path

constexpr uint32_t kHttpTimeLimit = 60;         // seconds a status page connection may stay silent
constexpr uint32_t kUplinkSpacing = 30;         // seconds between uplink attempts
constexpr uint32_t kUplinkSilenceLimit = 120;   // seconds without a byte that end an uplink
constexpr uint32_t kUplinkConnectLimit = 30;    // seconds a connect or a name lookup may take
constexpr uint32_t kUplinkAnswerLimit = 30;     // seconds the gateway has to answer the login
constexpr std::size_t kUplinkAddressCount = 8;  // addresses of one gateway name tried in turn
constexpr std::size_t kAddressTextSize = 48;    // a numeric IPv6 or IPv4 address and NUL
constexpr std::size_t kFailureTextSize = 48;    // the reason of the last failed uplink attempt
constexpr uint32_t kUdpSourceExpiry = 600;      // seconds after which a UDP sender counts as gone
constexpr uint32_t kKeepaliveInterval = 20;     // seconds between server keepalive lines
constexpr uint32_t kRefusalReportSpacing = 60;  // seconds between entries of refused connections
constexpr uint32_t kLoginTimeLimit = 60;  // seconds an APRS-IS client may take to send a login line
constexpr int kListenBacklog = 1024;      // connections the kernel holds for each listener
constexpr int kAcceptsPerPass = 64;       // connections taken from one listener in one pass at most
constexpr std::size_t kListenerCount = 4;   // each TCP port on IPv4 and on IPv6
constexpr uint32_t kFullQueueLimit = 60;    // seconds a client's output queue may stay full
constexpr int kUdpDatagramsPerCall = 64;    // radio datagrams taken by one receive call
constexpr int kUdpDatagramsPerPass = 1024;  // radio datagrams taken in one pass at the most
constexpr int kLinkReadsPerPass = 1;        // receives of kReadBufferSize on one link per pass
constexpr int kUdpReceiveBuffer = 4 << 20;  // receive buffer asked for the radio socket
// With write batching, a queue that reaches this many bytes goes out without waiting longer.
constexpr uint32_t kBatchFlushBytes = 32 * 1024;
constexpr uint32_t kRadioRetryInterval = 10;  // seconds between attempts to reach a radio input
// KISS bytes a radio input may hold for its TNC: a dozen frames at their longest, some 20 s on
// the air at 1200 baud. A frame that waited longer would no longer be worth sending.
constexpr uint32_t kRadioOutputLimit = 4096;
constexpr std::size_t kRefusalCount = 16;  // refused connections read until their peer closes
constexpr uint32_t kRefusalLinger = 2;     // seconds a refused connection is read at the most
constexpr uint32_t kOutputBudgetDefault = 32;  // MiB all output queues may hold together (-o)
// The kernel's send buffer of a client's socket (Linux reserves twice this for its bookkeeping).
// Left to itself the system grows it to megabytes for a slow reader, which then reads minutes
// of old lines, and its queue fills and refuses lines (the 60 s close) only once that buffer is
// full as well. The smallest size that costs the fan-out nothing: with write batching a flush
// of kBatchFlushBytes or more must go into the socket in one send (at 16 KiB, -b 20 with radio
// datagrams at 20000 lines/s took 1.2 to 1.5 times the CPU and twice the latency).
constexpr int kClientSendBuffer = 32 * 1024;
// What the system reserves holds a flush and the lines routed behind it.
static_assert(kClientSendBuffer >= kBatchFlushBytes, "a batched flush fits in the socket");

// The version text, used in the banner, the uplink login and the status page.
inline constexpr char kVersionText[] = "tarvane 0.1";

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
  uint32_t txFrames;
  uint32_t txBytes;
  uint32_t rxFrames;
  uint32_t rxBytes;
  uint32_t rxErrors;    // KISS: frames dropped as too long, badly escaped or not AX.25
  uint32_t loginLines;  // login lines answered while unverified
  uint32_t txDrops;     // lines refused because the output queue was full
  uint32_t fullSince;   // when queueFull was set
  uint64_t heldSince;   // millisecond clock when the oldest held byte was queued or shared
  // Lines of the client dropped because it is not verified (logins, filter commands and
  // comments are not counted), why it is not, and one bit per fault (1 << LoginFault) already
  // reported in the log.
  uint32_t unverifiedDrops;
  LoginFault loginFault;
  uint8_t faultsLogged;
  // The link's share of the pass's routed lines (core/pass_lines), when they followed one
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

// One listening socket. The table holds the APRS-IS port (the client row) and the status page
// (the HTTP row), each on IPv4 and on IPv6; ResetServerState closes none and sets every socket
// to -1, server/inbound names each listener's row and IP version (the rows live above the state)
// when it first opens them after a reset, and the loop walks the table.
struct Listener {
  int32_t socket;         // -1 while not open
  const LinkRole* role;   // the row of the links it admits; nullptr until set up
  uint8_t ipVersion;  // 4 or 6
  int32_t failure;    // the error of the latest failed attempt, 0 since the socket opened
  uint32_t nextTry;   // a failed listener is tried again from this time on
};

// A connection that was refused and told so: what its peer sends is read and thrown away until
// the peer closes or the time is up, since a socket closed with unread bytes resets the
// connection, and the peer (a browser above all) then loses the refusal it was sent.
struct Refusal {
  int32_t socket;  // -1 = free slot
  uint32_t until;  // interval clock: closed at this time whatever the peer does
};

struct Gateway {
  char host[kGatewayHostSize];  // empty = free entry
  char port[kPortSize];
  uint32_t lastTry;  // 0 = never tried
};

// One address of a gateway name, as the resolver gave it. family 0 = no address.
struct GatewayAddress {
  uint16_t family;    // AF_INET or AF_INET6
  uint16_t port;      // host byte order
  uint8_t bytes[16];  // network byte order; 4 used for AF_INET
  uint32_t scope;     // IPv6 scope id
};

// An outbound TCP connection being made: the name looked up without holding the loop, its
// addresses tried in turn, each connect within a time limit, the attempts spaced (server/dialer
// has the steps). The owner (the uplink, a KISS TCP input) chooses when to begin an attempt and
// what to do with the connected socket.
enum class DialPhase : uint8_t { kIdle, kResolving, kConnecting, kConnected };
struct Dialer {
  char host[kRadioAddressSize];  // a name or a numeric address
  char port[kPortSize];
  int32_t lookupOwner;    // whose lookup the resolver runs (server/resolver)
  uint32_t connectLimit;  // seconds a lookup or a connect may take
  uint32_t retrySpacing;  // seconds from one attempt, or failure, to the next attempt
  DialPhase phase;
  int32_t fd;  // the socket of the connect under way, or connected; -1 none
  // The name's addresses from its latest lookup, in turn: each connect takes the next one.
  GatewayAddress addresses[kUplinkAddressCount];
  uint32_t addressCount;  // 0: the name is looked up at the next attempt
  uint32_t nextAddress;
  uint32_t attemptStart;  // when the lookup or connect under way began
  uint32_t nextAttempt;   // when the owner may begin the next attempt; 0 = at once
};
static_assert(kGatewayHostSize <= kRadioAddressSize, "a gateway's name fits in a dialer");

// Where the uplink stands. kNone: no attempt in progress and no uplink record; kResolving: the
// gateway name is being looked up; kConnecting: the record exists, the connect is under way;
// kLoggedIn: connected and the login line sent.
enum class UplinkPhase : uint8_t { kNone, kResolving, kConnecting, kLoggedIn };
// What the gateway answered to the login line.
enum class LoginAnswer : uint8_t { kAwaiting, kVerified, kUnverified, kNoAnswer };

// The uplink's health, kept for the log, the status page and the closing statistics. Times on the
// interval clock, except connectedSinceWall.
struct UplinkStatus {
  UplinkPhase phase;
  LoginAnswer answer;
  int32_t gateway;                     // index of the gateway in use or last tried; -1 none yet
  char address[kAddressTextSize];      // numeric address of that attempt
  uint32_t connectedSince;             // when the connect completed; 0 = not connected
  uint32_t connectedSinceWall;         // the same on the wall clock, for display
  uint32_t attempts;                   // attempts since start-up
  char lastFailure[kFailureTextSize];  // why the last attempt or uplink ended; "" = none yet
  bool endLogged;                      // the end of the current record has been logged
  bool failureShown;                   // a failed attempt is on the console since the last connect
  // The connection to the gateway in turn: each attempt takes the next of its addresses, then
  // the next gateway is taken.
  Dialer dialer;
};

struct UdpSource {
  uint32_t ip;  // host byte order
  uint32_t port;
  uint32_t txFrames;
  uint32_t txBytes;
  uint32_t rxFrames;
  uint32_t rxBytes;
  uint32_t lastHeard;
  uint32_t since;
};

// What the beacon file gave the last time it was read: not tried yet, its text, or nothing.
enum class BeaconFileState : uint8_t { kUntried, kRead, kFailing };

// What the log last said about a radio input: each change writes one entry.
enum class RadioState : uint8_t { kStarting, kConnected, kLost, kRetrying };

// What a radio input's connection received: since when (interval clock), the KISS data frames
// and the bytes as they arrived, and the frames dropped (too long, bad escapes, not AX.25).
struct RadioCounts {
  uint32_t since;
  uint32_t frames;
  uint32_t bytes;
  uint32_t errors;
};

// One KISS radio input: a TCP connection to a KISS server (kind 'K', -K) or a serial TNC (kind
// 'T', -T), as the option gave it, and what outlives each connection. The loop opens it and
// reopens it when it goes away; each connection is a link of the input's row (K or T), which
// holds its socket, decoder, output queue and the connection's counters.
struct RadioInput {
  char kind;
  char address[kRadioAddressSize];  // K: host name or numeric address; T: device path
  char port[kPortSize];             // K: TCP port
  uint32_t baud;                    // T: line speed
  RadioState state;
  // K: the connection to the KISS server (its name, addresses in turn, connect time limit);
  // for both kinds, when the attempt under way began and when the next one is due.
  Dialer dialer;
  Link* link;  // the present connection, or its connect under way; nullptr none
  // The counters of the latest connection, kept when it ended, for the page until the next one
  // is made.
  RadioCounts ended;
  uint32_t connects;
  // Since start-up: frames and bytes queued for the TNC, and frames refused because the queue
  // was full or the input was not connected (or lost with the queue).
  uint32_t txFrames;
  uint32_t txBytes;
  uint32_t txDrops;
};

// The transmitting gateway (-x, or -X for the dry run): the radio port it writes to, the gate's
// settings and state, and its decisions counted by result. One port; off unless enabled.
constexpr std::size_t kTxDestSize = kRadioAddressSize + kPortSize + 3;  // "kiss1" or "[host]:port"
// One decision the operator can read back: about a line in message form or a courtesy position.
// Other lines are only counted, so that a full feed cannot push these out.
constexpr std::size_t kTxRecordCount = 200;
struct TxRecord {
  uint32_t time;  // interval clock
  GateResult result;
  GateKind kind;
  bool queued;                // a frame sent that the port took
  char line[kLineSize];       // as received, without its line end
  char frame[kGateTextSize];  // the frame sent, or that would have been; empty when none
};
struct TxPort {
  bool enabled;
  bool dryRun;         // -X: every rule runs and is shown, nothing is written to the port
  int32_t radioInput;  // the index of the KISS input written to; -1: the AXUDP destination
  // The AXUDP destination: a UDP socket connected to it (-1 none), its address, and the frames
  // it refused.
  int32_t udpSocket;
  GatewayAddress udpAddress;
  uint32_t udpDrops;
  GateSettings settings;
  TxPortState state;
  uint64_t results[kGateResultCount];  // decisions by result, in the order of kGateResultNames
  // -B: the beacon on the air, every rfBeaconInterval seconds (0: off), next due at
  // nextRfBeacon, and the beacons sent and refused by the rate limits.
  uint32_t rfBeaconInterval;
  uint32_t nextRfBeacon;
  uint32_t rfBeacons;
  uint32_t rfBeaconsRefused;
  TxRecord records[kTxRecordCount];  // a ring: the oldest gives way
  uint32_t recordNext;
  uint32_t recordCount;
};

// The transmit options as given: -x/-X, -L and -H may come in any order, before or after the
// -K and -T inputs that -x names, so they are resolved once every option is read.
struct TxOptions {
  char dest[kTxDestSize];  // empty: no -x or -X
  char path[kTxPathSize];
  bool dryRun;
  bool rateSet;  // -L given
  uint32_t rateOne, rateFive;
  bool heardSet;  // -H given
  uint32_t heardMinutes, maxHops;
  uint32_t rfBeaconMinutes;  // -B; 0: none
};

// One datagram taken from the radio-side socket and not yet handled.
struct UdpDatagram {
  char bytes[kLineSize];
  int32_t length;  // bytes received; kLineSize when the datagram filled (or overran) the buffer
  uint32_t port;
  uint32_t address;
};

// The UDP radio socket (-R for AXUDP frames, -M for monitor text) and what the radio side keeps
// of it: the settings, the link of row U that reads it (made at start-up; receive-only), the
// datagrams of the latest receive call, what the kernel reports, and the senders heard.
struct UdpRadio {
  // The socket as the option opened it, -1 none; from start-up on it is the link's, closed with
  // it.
  int32_t socket;
  bool raw;           // -R: AXUDP frames; -M: monitor text lines
  uint32_t acceptIp;  // datagrams only from this sender (host byte order); 0 any
  uint32_t port;
  Link* link;
  // Datagrams taken from the socket in one call, handed out one by one.
  UdpDatagram queue[kUdpDatagramsPerCall];
  int32_t queueCount;
  int32_t queueNext;
  // What the kernel reports of the socket: the receive buffer granted, and the datagrams it
  // dropped because that buffer was full (cumulative; -1 when the system does not tell).
  int32_t receiveBuffer;
  int64_t kernelDrops;
  int64_t kernelDropsLogged;
  uint32_t dropsLogTime;  // when the latest drop entry was logged; 0 = never
  // The senders heard, and the one of the latest datagram (the frame log names it).
  UdpSource sources[kUdpSourceCount];
  uint32_t lastSource;
};

struct ServerState {
  // Set by ResetServerState. A state never reset is all zeros, and its zero descriptor fields
  // name no descriptor it opened (0 is standard input): the first reset closes none of them.
  bool descriptorsSet;

  // Settings, from the command line: the server's own, and those of the modules.
  Settings settings;
  LogSettings log;
  UdpRadio udp;  // -R or -M, and what the radio side keeps of the socket
  Gateway gateways[kGatewayCount];
  uint32_t gatewayCount;
  RadioInput radioInputs[kRadioInputCount];
  uint32_t radioInputCount;
  TxOptions txOptions;
  TxPort tx;

  // The program arguments and the index of the next one to fetch.
  int argCount;
  char** argValues;
  uint32_t argIndex;

  // Run-time state of the loop. Both clocks are read once per pass. now is the interval clock:
  // monotonic seconds, never small (0 means "never" or "not scheduled" in several fields), and
  // every timer and interval uses it, so a step of the wall clock changes none of them. wallNow
  // is seconds since the epoch, only for texts: log stamps and the keepalive line's date.
  uint32_t now;
  uint32_t wallNow;
  uint64_t nowMillis;  // monotonic milliseconds, read with now and again after the wait
  uint32_t startTime;
  Link* links;  // newest first
  uint32_t linksHeld;       // records in links
  uint64_t linkSequence;    // the sequence number of the next link made
  // The pending list: links with output queued or shared, a socket found full, a connect under
  // way, or new, and the uplink's record always. Only these are written, and only these have
  // their watch and their send time looked at before the wait; the loop takes a link out once
  // it has nothing left to do. Each record is found by its socket for the ready ones.
  Link* pendingFirst;
  Link* pendingLast;
  Link* linkOfSocket[kMaxDescriptors];
  // A link's socket was closed in this pass: the walk over all links that removes closed
  // records is due.
  bool linkClosed;
  // The second of the interval clock at which the per-link timers were last run for all links.
  uint32_t timersRunAt;
  Listener listeners[kListenerCount];
  // A descriptor held in reserve (-1: none): when accept fails because the process has no
  // descriptor left, it is given up for a moment so the waiting connection can be taken and
  // refused, instead of staying in the backlog and waking every pass (server/inbound).
  int32_t spareDescriptor;
  // Connections turned away (limit -m reached, or no descriptor left): counted for the log
  // entry that reports them at most once a minute.
  uint32_t refusalsUnreported;
  uint32_t nextRefusalReport;  // interval clock; 0 = report the next refusal at once
  Refusal refusals[kRefusalCount];
  // Signals arrive as readable data on this descriptor (-1 when none is open); a stopping
  // signal is kept here until the loop ends.
  int32_t signalSocket;
  int32_t stopSignal;
  bool uplinkWanted;
  UplinkStatus uplink;
  UplinkBacklog backlog;
  uint32_t linkCount;
  Position serverPosition;
  char udpQText[kQTextSize];
  PathWords pathWords;
  FrameInfo frameInfo;
  char workLine[kLineSize];
  char readBuffer[kReadBufferSize];  // bytes of the link being read
  // The lines routed in this pass (with write batching, since no share was held), each kept
  // once: a client that receives several of them in a row, with nothing queued before them,
  // sends them from here without a copy of its own.
  PassLines passLines;
  // What the pass's wait watches and, after it, what is ready.
  Readiness readiness;

  // Lines dropped from queues to keep the output memory within -o: in all, and as far as the
  // log has reported them, with when it last did (0 = never). When the spare chunks were last
  // trimmed.
  uint64_t memoryDrops;
  uint64_t memoryDropsLogged;
  uint32_t memoryDropsLogTime;
  uint32_t sparesTrimTime;

  // The log gets an entry when the beacon file first cannot be read, and when that changes.
  BeaconFileState beaconFileState;

  // Memory of the frame log: the source named in the latest entry.
  char lastLoggedCall[kCallSize];
  uint32_t lastLoggedIp;
  uint32_t lastLoggedPort;
  uint32_t lastLoggedRadioInput;  // index + 1 of the radio input named last; 0 = none yet

  // Duplicate filter: the keys let through within the window (-d).
  DupeFilter dupes;

  // Stations heard: last positions and the radio-heard calls.
  StationTable stations;

  // For the status: when the radio side last delivered a datagram (0 = never), and the traffic
  // over time.
  uint32_t lastRadioFrame;
  TrafficSeries traffic;
  uint32_t backlogDropsCounted;  // backlog.dropped as the series has counted it
};

extern ServerState server;

// The row of the link's kind.
inline const LinkRole& RoleOf(const Link* link) { return *link->role; }

// Frees every link record (closing open sockets) and sets the whole state to its start-up
// defaults, every descriptor field -1; frees the spare chunks the output queues keep for reuse.
// Closes only descriptors the state opened: those of links (radio inputs' connections and the UDP
// radio socket's link among them), refused connections, the transmit socket, the spare
// descriptor and the wait's epoll set, and none at all in a state never reset before (the
// process's start). Does not close a udp.socket that no link took, nor the listeners: callers
// that opened them close them.
void ResetServerState();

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
// the clients' copies of a line at once (QueueFannedLine, in core/pass_lines, which shares the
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
