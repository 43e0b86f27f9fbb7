// The transmitting gateway in the loop (-x, -X): what the radio port hears feeds the gate's
// state, and each line that reaches the clients from the uplink or a verified client is decided
// on and, when the gate lets it through, wrapped and queued for the port's TNC or sent to its
// AXUDP destination (or, in the dry run, only shown). Every decision is counted by its result;
// those about lines in message form and courtesy positions are logged: sent at level 1, refused
// with the filtered frames.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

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
