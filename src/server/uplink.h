// The uplink: one outbound connection to the least recently tried upstream gateway.
#pragma once

#include <span>

#include "core/state.h"

// "user CALL [pass CODE] vers tarvane 0.1 [filter TEXT]" and CR LF; CR LF alone without a call.
void BuildUplinkLogin(std::span<char> dst);
// Index of the gateway to try next: never tried first, then least recently tried; 0 when none
// qualifies.
int ChooseGateway();
// Pass step: at most one attempt every 30 seconds while an uplink is wanted.
void RunUplinkAttempt();
