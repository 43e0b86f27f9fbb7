// The transmitting gateway in the loop (-x, -X): what the radio port hears feeds the gate's
// state, and each line that reaches the clients from the uplink or a verified client is decided
// on and, when the gate lets it through, wrapped and queued for the port's TNC or sent to its
// AXUDP destination (or, in the dry run, only shown). Every decision is counted by its result;
// those about lines in message form and courtesy positions are logged: sent at level 1, refused
// with the filtered frames.
#pragma once

#include <cstdint>
#include <span>

#include "core/line_sizes.h"
#include "core/settings.h"
#include "core/sockets.h"
#include "frames/tx_gate.h"
#include "services/status_model.h"

struct RadioInput;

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
  // -B: the beacon on the air, every rfBeaconInterval seconds (0: off), next due at
  // nextRfBeacon.
  uint32_t rfBeaconInterval;
  uint32_t nextRfBeacon;
  // The decisions by result, and the beacons on the air sent and refused by the rate limits.
  TransmitCounts counts;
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


// The log code of a refused line: written from level 6 on, as the filtered frames are.
constexpr int32_t kTxRefusalEvent = -4;

// Notes a radio frame taken in from the input (nullptr: the UDP input) when it is the transmit
// port. line is the frame's TNC2 text before its third-party wrapping is cut away. Frames the
// checks refused count too: a station heard is heard, and what another igate sent on the air
// must not go again.
void NoteTransmitPortFrame(const RadioInput* input, std::span<const char> line);
// Decides about a line from the uplink or a verified client that the checks (the duplicate
// filter among them) passed, and sends what the gate lets through. Does nothing while
// transmitting is off.
void GateTcpLine(std::span<const char> line);
// The beacon on the air (-B), run in every pass: due a minute after the start, then every
// interval, the text of the -n file sent as SERVERCALL>APZTRV[,PATH]:text within the rate limits
// (a beacon over them is dropped and counted, not held), or only shown in the dry run.
void RunRfBeacon();
