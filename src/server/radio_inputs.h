// KISS radio inputs: connections to KISS TCP servers (software modems, network TNCs; -K) and
// serial KISS TNCs (-T), up to kRadioInputCount of them beside the UDP input. The loop starts
// each one, reads and writes it as a link without waiting and starts it again
// kRadioRetryInterval seconds after it failed or went away; every data frame goes down the
// radio side of the frame path. Each change of an input's state (connected, lost, retrying)
// writes one level-1 log entry, shown on the console even without -v.
#pragma once

#include <cstdint>
#include <span>

#include "core/settings.h"
#include "server/dialer.h"
#include "services/status_model.h"

struct Link;

constexpr std::size_t kRadioInputCount = 8;  // KISS inputs of -K and -T, beside the UDP input
constexpr uint32_t kRadioRetryInterval = 10;  // seconds between attempts to reach a radio input
// KISS bytes a radio input may hold for its TNC: a dozen frames at their longest, about half a
// minute on the air at 1200 baud. A frame that waited longer would no longer be worth sending.
constexpr uint32_t kRadioOutputLimit = 4096;

// What the log last said about a radio input: each change writes one entry.
enum class RadioState : uint8_t { kStarting, kConnected, kLost, kRetrying };

// What a radio input's connection counted (its link's counts: the KISS data frames and the
// bytes as they arrived, and the frames dropped as too long, badly escaped or not AX.25), and
// since when (interval clock).
struct RadioConnectionCounts {
  uint32_t since;
  LinkCounts counts;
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
  RadioConnectionCounts ended;
  RadioInputCounts counts;  // since start-up: connections, and frames queued for the TNC
};


// Pass step before the wait: polls the lookups under way and starts the attempts that are due
// (a failed connect goes on with the name's next address at once). A connect under way, or an
// open serial line, is a link of the input's row (K or T) from then on, which the loop reads,
// writes and times like any link.
void RunRadioAttempts();
// Queues one AX.25 frame (without FCS) for the input's TNC as a KISS data frame on port 0, for
// the loop's write walk. When the queue has no room and the TNC's socket was not found full, the
// queue is written at once to make room. A frame that still finds no room, an empty one or one
// too long for KISS, and any frame for an input that is not connected are dropped, not kept for
// later, and counted in counts.txDrops. True when queued.
bool QueueRadioFrame(RadioInput& input, std::span<const uint8_t> frame);
// Writes the closing entry of every open input and closes its connection (for the end of the
// process).
void CloseRadioInputs();

// The handlers of the K and T rows of the role table (server/link_roles). The bytes read go to
// the KISS decoder, and every data frame down the radio side of the frame path; a connect that
// completes or fails, a read or write that fails and a connect that takes the limit write the
// input's entries; what is queued for the TNC goes with the connection that ends.
void HandleKissBytes(Link* link, std::span<const char> bytes);
void FinishKissConnect(Link* link);
void RadioLinkFailed(Link* link, int result);
void RadioLinkRemoved(Link* link);
void RunRadioLinkTimers(Link* link);
uint32_t RadioOutputLimit();
