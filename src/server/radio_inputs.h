// KISS radio inputs: connections to KISS TCP servers (software modems, network TNCs; -K) and
// serial KISS TNCs (-T), up to kRadioInputCount of them beside the UDP input. The loop starts
// each one, reads and writes it as a link without waiting and starts it again
// kRadioRetryInterval seconds after it failed or went away; every data frame goes down the
// radio side of the frame path. Each change of an input's state (connected, lost, retrying)
// writes one level-1 log entry, shown on the console even without -v.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

// Pass step before the wait: polls the lookups under way and starts the attempts that are due
// (a failed connect goes on with the name's next address at once). A connect under way, or an
// open serial line, is a link of the input's row (K or T) from then on, which the loop reads,
// writes and times like any link.
void RunRadioAttempts();
// Queues one AX.25 frame (without FCS) for the input's TNC as a KISS data frame on port 0, for
// the loop's write walk. A frame the queue has no room for, an empty one or one too long for
// KISS, and any frame for an input that is not connected are dropped, not kept for later, and
// counted in txDrops. True when queued.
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
