// The net beacon: the server's own position report, read from a small file, queued on every
// APRS-IS link on its own timer.
#pragma once

#include <cstdint>
#include <span>

struct Link;

// What the beacon file gave the last time it was read: not tried yet, its text, or nothing.
enum class BeaconFileState : uint8_t { kUntried, kRead, kFailing };

// The beacon line (call>APZT07,TCPIP*,qAI,call:first line of the file CR LF), or the empty text.
// The file is read afresh each time; the first time it cannot be opened or read, and each time
// that changes, the log gets one entry at level 1 (with the system's reason).
void BuildBeacon(std::span<char> dst);
// Start-up (and SIGHUP): builds the beacon once into workLine, shows it with -v and decodes the
// server's position from it; a beacon text without a position is warned of on the console and
// in the log.
void BeaconStartUp();
// The per-link timer of the set-up walk.
void RunBeaconTimer(Link* link);
