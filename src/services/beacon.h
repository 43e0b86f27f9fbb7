// The net beacon: the server's own position report, read from a small file, queued on every
// APRS-IS link on its own timer.
#pragma once

#include <span>

#include "core/state.h"

// The beacon line (call>APZT07,TCPIP*,qAI,call:first line of the file CR LF), or the empty text.
void BuildBeacon(std::span<char> dst);
// Start-up: builds the beacon once into workLine, shows it with -v and decodes the server's
// position from it.
void BeaconStartUp();
// The per-link timer of the set-up walk.
void RunBeaconTimer(TcpLink* link);
