// Console output. Everything goes to standard output, never to an error stream. Output is
// collected in a fixed buffer and written out by ConsoleFlush (the loop flushes once per pass,
// before it waits), so a busy verbose console costs one write per pass, not one per piece.
#pragma once

#include <span>
#include <string_view>

// Writes the text (up to its first NUL).
void ConsoleWrite(std::span<const char> text);
// Writes a line end.
void ConsoleLineEnd();
// Writes the text and a line end.
void ConsoleWriteLine(std::span<const char> text);
// Writes one character.
void ConsoleWriteChar(char c);
// Writes the number in hexadecimal, upper-case digits, no prefix, right-aligned with spaces in a
// field of the given width; a longer number is not cut.
void ConsoleWriteHex(unsigned value, unsigned width);

// Writes what is buffered to standard output.
void ConsoleFlush();
// What has been written since the last flush or take (tests read the console through this).
std::string_view ConsolePending();
// Drops what is buffered without writing it.
void ConsoleDiscard();
