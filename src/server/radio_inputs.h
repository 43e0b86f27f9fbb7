// KISS radio inputs: connections to KISS TCP servers (software modems, network TNCs; -K) and
// serial KISS TNCs (-T), up to kRadioInputCount of them beside the UDP input. The loop starts
// each one, reads it without waiting and starts it again kRadioRetryInterval seconds after it
// failed or went away; every data frame goes down the radio side of the frame path. Each change
// of an input's state (connected, lost, retrying) writes one level-1 log entry, shown on the
// console even without -v.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

// Before the wait: starts the attempts that are due, gives up TCP connects that took
// kRadioRetryInterval seconds, and puts each input's descriptor into the sets (the write set
// while a connect is under way).
void PrepareRadioInputs();
// After the wait: completes connects and reads what each ready input holds (a bounded amount per
// pass), handing every data frame to HandleRadioLine.
void ServeRadioInputs();
// Writes the closing entry of every open input and closes it (for the end of the process).
void CloseRadioInputs();
