// Start-up and the loop.
#pragma once

#include <cstddef>
#include <span>

#include "core/state.h"

// Everything before the first pass: tables, defaults, the command line (which may end the
// process), the beacon and the server's position.
void StartUp(int argc, char** argv);
// One pass of the loop.
void RunPass();
// The radio side of the frame path for the TNC2 line (or empty text) in workLine: the radio-side
// frame checks with the q construct and the duplicate filter, the fan-out to every link and the
// request for an uplink when accepted, and the frame log. input is the KISS input the frame came
// from, or null for the UDP input.
void HandleRadioLine(const RadioInput* input);
// Reads what the link's socket holds and handles every complete line.
void ReadLink(Link* link);
// Hands one complete line of a link on, counted, to its row's line handler (status page, filter
// request, login, uplink answer), which passes a line that is a frame to RouteLinkLine. line is
// the work buffer holding the line up to its NUL; length is the number of bytes received for it
// (more than the text's length when a NUL was among them).
void HandleLine(Link* link, std::span<char> line, std::size_t length);
// The frame checks, routing and log of a line a link sent; the lines of a link neither verified
// nor trusted by its row are dropped and counted.
void RouteLinkLine(Link* link, std::span<char> line);
