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
// Sends what each connected input's queue holds, one write per input through its transport (a
// full descriptor keeps the bytes and is watched for write); an input whose write fails is lost.
void WriteRadioInputs();
// Queues one AX.25 frame (without FCS) for the input's TNC as a KISS data frame on port 0. A
// frame the queue has no room for, an empty one or one too long for KISS, and any frame for an
// input that is not connected are dropped, not kept for later, and counted in txDrops. True when
// queued.
bool QueueRadioFrame(RadioInput& input, std::span<const uint8_t> frame);
// Writes the closing entry of every open input and closes it (for the end of the process).
void CloseRadioInputs();
