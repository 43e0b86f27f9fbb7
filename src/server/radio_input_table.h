// The table of KISS radio inputs (server.radioInputs) as options and texts see it: filled from
// the -K and -T option texts, named in the log and on the status page. The loop's handling of
// the inputs is in server/radio_inputs.
#pragma once

#include <cstdint>
#include <span>

#include "server/radio_inputs.h"

enum class RadioInputAdd { kAdded, kMalformed, kTableFull };

// Adds an input from the text of its option: kind 'K' with "HOST:PORT" (a name, an IPv4
// address, or an IPv6 address in brackets), kind 'T' with "DEVICE:BAUD" (a speed that
// SerialSpeedKnown accepts). Nothing is opened here.
[[nodiscard]] RadioInputAdd AddRadioInput(char kind, std::span<const char> text);

// The input as texts name it: "HOST:PORT", "[IPV6]:PORT" or the device path.
void RadioInputName(const RadioInput& input, std::span<char> dst);
// The name of a radio port in the tables of the status: "udp" for port 0 (the UDP input),
// "kiss" and the number for port 1 + index of a KISS input (the order of the options).
void RadioPortName(uint8_t port, std::span<char> dst);
// What the input's present connection received, or, while it has none (or its connect is
// under way), what the latest one did.
RadioConnectionCounts LatestConnectionCounts(const RadioInput& input);
// The state as the status page shows it: "connected", "connecting", "lost", "retrying" or
// "starting".
const char* RadioInputStateText(const RadioInput& input);
