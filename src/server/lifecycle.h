// The life of the process around the loop: its start-up entry, the signals that reach the loop
// as data, and the clean end.
#pragma once

// One level-1 entry after start-up: the version, the server call, the ports, the inputs (UDP,
// each KISS server as " kiss HOST PORT", each serial TNC as " serial DEVICE BAUD") and the number
// of gateways; also on the console without -v.
void LogStartUp();
// Blocks SIGTERM, SIGINT and SIGHUP and opens server.signalSocket, on which they arrive as
// data for the loop to watch; no handler runs. Without it (the call failed) the signals keep
// their default action.
void OpenSignalWatch();
// Reads the signals that have arrived. SIGHUP reads the beacon file again (and the server's
// position from it) and logs that; SIGTERM and SIGINT set server.stopSignal.
void TakeSignals();
// The clean end after a stopping signal: every link is closed (APRS-IS clients are told first)
// with its closing entry, the log (and the console, also without -v) gets the shutdown entry,
// and every socket is closed.
void ShutDown();
