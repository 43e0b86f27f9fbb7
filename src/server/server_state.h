// The server's whole state, composed of the records of the modules that own them (the settings,
// the links, the uplink and its backlog, the radio inputs and the UDP radio socket, the transmit
// port, readiness, the duplicate filter, the station table, the traffic series) and the run-time
// variables of the loop. One thread reads and writes it; nothing is guarded. The modules below
// the loop take the record they work on by parameter; the loop's units pass server.member.
// ResetServerState puts everything back to the start-up defaults (tests call it first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_sizes.h"
#include "core/log.h"
#include "core/pass_lines.h"
#include "core/readiness.h"
#include "core/settings.h"
#include "core/traffic_series.h"
#include "core/uplink_backlog.h"
#include "frames/dupe_filter.h"
#include "frames/frame_check.h"
#include "frames/station_table.h"
#include "server/beacon.h"
#include "server/inbound.h"
#include "server/links.h"
#include "server/radio_inputs.h"
#include "server/transmit.h"
#include "server/udp_radio.h"
#include "server/uplink.h"
#include "services/status_model.h"
#include "support/position.h"

constexpr std::size_t kQTextSize = 32;         // ",qAR," (or ",qAU,") and the server call
constexpr std::size_t kReadBufferSize = 65536;  // bytes taken from a link in one receive
constexpr int kLinkReadsPerPass = 1;            // receives of kReadBufferSize on one link per pass
constexpr uint32_t kOutputBudgetDefault = 32;   // MiB all output queues may hold together (-o)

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

  // What the status shows of the server as a whole.
  ServerCounts counts;
  // The lines dropped from queues to keep the output memory within -o (counts.memoryDrops) as
  // far as the log has reported them, with when it last did (0 = never). When the spare chunks
  // were last trimmed.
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

// Frees every link record (closing open sockets) and sets the whole state to its start-up
// defaults, every descriptor field -1; frees the spare chunks the output queues keep for reuse.
// Closes only descriptors the state opened: those of links (radio inputs' connections and the UDP
// radio socket's link among them), refused connections, the transmit socket, the spare
// descriptor and the wait's epoll set, and none at all in a state never reset before (the
// process's start). Does not close a udp.socket that no link took, nor the listeners: callers
// that opened them close them.
void ResetServerState();

