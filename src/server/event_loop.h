// Start-up and the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct Link;
struct RadioInput;

// Everything before the first pass: tables, defaults, the command line (which may end the
// process), the beacon and the server's position.
void StartUp(int argc, char** argv);
// One pass of the loop.
void RunPass();
// The links' steps of a pass alone, on the clocks as they stand: the set-up walk (timers and
// watches), a wait of at most waitMillis, the read walk and the write walk. RunPass runs them
// among its other steps; tests that assign server.now drive links through this.
void RunLinkPass(uint64_t waitMillis);
// The radio side of the frame path for the TNC2 line (or empty text) in workLine: the radio-side
// frame checks with the q construct and the duplicate filter, the fan-out to every link and the
// request for an uplink when accepted, and the frame log. input is the KISS input the frame came
// from, or null for the UDP input.
void HandleRadioLine(const RadioInput* input);
// Reads what the link's socket holds (a bounded amount per pass) and hands it to its row's
// handleBytes; a failed read ends the link through CloseFailedLink.
void ReadLink(Link* link);
// The UDP radio socket's read (its row's): datagrams down the radio side of the frame path,
// handled in order until the socket is empty (after the burst pause, when one is due) or
// kUdpDatagramsPerPass were taken: one pass takes a whole burst, so the socket's buffer is free
// again for the next. Lines routed in one pass leave in one send per link. The batch is empty
// again at the end, so nothing waits in it while the wait watches the socket.
void ReadUdp(Link* link);
// The line reader, what the bytes of the rows that carry lines go to: splits the bytes into
// lines and handles them in order; an unfinished last line is kept in rxBuf (or, kLineSize bytes
// or more, starts the skipping). A line of kLineSize bytes or more before its line feed is
// dropped whole; empty lines are passed over.
void ReadLines(Link* link, std::span<const char> bytes);
// Hands one complete line of a link on, counted, to its row's line handler (status page, filter
// request, login, uplink answer), which passes a line that is a frame to RouteLinkLine. line is
// the work buffer holding the line up to its NUL; length is the number of bytes received for it
// (more than the text's length when a NUL was among them).
void HandleLine(Link* link, std::span<char> line, std::size_t length);
// The frame checks, routing and log of a line a link sent; the lines of a link neither verified
// nor trusted by its row are dropped and counted.
void RouteLinkLine(Link* link, std::span<char> line);
