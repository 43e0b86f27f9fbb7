// The command line: every setting of the server comes from the program arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t kArgumentSize = 4096;  // one program argument, cut to 4095 characters
constexpr int kBadOptionStatus = 9;          // exit status of every start-up error

// Reads server.argValues left to right into the settings; -R and -M open and bind the UDP
// socket. -h and --help print the usage, --version the version text, and each ends the process
// with status 0; the first malformed option ends it with status 9. So does, once every option
// is read, a command line no server can run: no server call, nothing to serve (no -t, -w, radio
// input or gateway), or -t and -w on the same port. Ports of -t and -w are numbers from 1 to
// 65535. The passcode of -p is never shown; a passcode file holds 1 to 5 digits and may end in
// LF or CR LF. A -n interval whose seconds do not fit in 32 bits is refused, and a -l level
// beyond the signed range counts as the highest level.
void ParseCommandLine();
// Copies the argument with index server.argIndex into dst, then advances the index (also past
// the end). server.argValues/argCount are argv/argc as given to main: index 0 is the first
// argument after the program name. Past the last argument dst becomes the empty text. The copy
// is cut to the capacity less one and always ends with a NUL (4095 characters in the
// kArgumentSize buffer).
void NextArgument(std::span<char> dst);
// "a.b.c.d:port": 0 with the address (first octet most significant) and the port, or -1 (the
// outputs are then left alone). Octets above 255 and ports above 65535 are refused; what follows
// the port's digits is not looked at.
int ParseIpPort(std::span<const char> text, uint32_t& address, uint32_t& port);
// An unsigned decimal number at pos: 0 with the value and pos on the first non-digit, or -1
// (value 0, pos unchanged) when no digit stands there. A digit run whose value does not fit in
// 32 bits is refused the same way (-1) rather than wrapped, so its option reports its error.
int ParseNumber(std::span<const char> text, std::size_t& pos, uint32_t& value);
// The call sign check of -s: a leading run of A-Z and 0-9 holding 2 or more letters and 1 or 2
// digits, then the end of the text or "-" and an SSID 1 to 15. N0CALL-10 passes; MYCALL-10 (no
// digit), lower case, SSID 0 or 16 fail.
bool IsCallSsid(std::span<const char> text);
// Writes the text, " error abort" and a line end, flushes the console and ends the process at
// once (_exit) with status 9.
[[noreturn]] void FatalError(std::span<const char> text);
