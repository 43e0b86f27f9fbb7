// The settings the command line fills at start-up and nothing changes afterwards: the server's
// call and passcode, the ports it serves, its limits and the net beacon. Read by every layer.
// The settings of one module stay in that module's record (the log's, the duplicate filter's
// window, the UDP radio input's, the gateways, the KISS inputs, the transmitting gateway's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_sizes.h"

constexpr std::size_t kPortSize = 6;          // a port number as text
constexpr std::size_t kFilterTextSize = 256;  // -f text
constexpr std::size_t kPasscodeSize = 6;      // at most 5 digits and NUL
constexpr std::size_t kRadioQSize = 4;        // "qAR" or "qAU" and NUL

struct Settings {
  bool keepUplink;                     // -k: the uplink is kept up without clients
  char serverCall[kCallSize];          // -s
  char passcode[kPasscodeSize];        // -p
  char uplinkFilter[kFilterTextSize];  // -f: the filter the login line asks the gateway for
  char tcpPort[kPortSize];             // -t: the APRS-IS port
  char httpPort[kPortSize];            // -w: the status page's port
  uint32_t maxConnects;                // -m
  uint32_t batchMillis;                // -b: how long lines may wait to leave together; 0 = at once
  char radioQ[kRadioQSize];            // -q: the q construct of gated radio frames, "qAR" or "qAU"
  uint32_t outputBudget;               // -o: MiB the output queues of all links may hold together
  char beaconFile[kFileNameSize];      // -n: the net beacon's text file
  uint32_t beaconInterval;             // -n: seconds between net beacons
};
