/*
 * Gathers console output in one static buffer and writes it to file descriptor 1 when that fills
 * or on ConsoleFlush. Text, characters and numbers all pass through ConsoleBytes, which alone adds
 * to it.
 */
#include "support/console.h"

#include <unistd.h>

#include <cstddef>

#include "support/text.h"

namespace {

constexpr std::size_t kConsoleBufferSize = 16384;  // flushed when full and once per loop pass
char consoleBuffer[kConsoleBufferSize];
std::size_t consoleFill = 0;

void ConsoleBytes(const char* bytes, std::size_t count) {
  while (count > 0) {
    // ConsoleFlush empties the buffer even when writing fails, so room is above 0 and the loop
    // ends.
    if (consoleFill == kConsoleBufferSize) ConsoleFlush();
    std::size_t room = kConsoleBufferSize - consoleFill;
    std::size_t n = count < room ? count : room;
    for (std::size_t i = 0; i < n; ++i) consoleBuffer[consoleFill + i] = bytes[i];
    consoleFill += n;
    bytes += n;
    count -= n;
  }
}

}  // namespace

void ConsoleWrite(std::span<const char> text) { ConsoleBytes(text.data(), TextLength(text)); }

void ConsoleLineEnd() { ConsoleBytes("\n", 1); }

void ConsoleWriteLine(std::span<const char> text) {
  ConsoleWrite(text);
  ConsoleLineEnd();
}

void ConsoleWriteChar(char c) { ConsoleBytes(&c, 1); }

void ConsoleWriteHex(unsigned value, unsigned width) {
  char digits[16];
  unsigned n = 0;
  // Digits come lowest first and are printed from the end; 0x1A in width 4 gives two spaces, then
  // 1A.
  do {
    digits[n++] = "0123456789ABCDEF"[value & 15];
    value >>= 4;
  } while (value != 0);
  for (unsigned pad = n; pad < width; ++pad) ConsoleBytes(" ", 1);
  while (n > 0) ConsoleBytes(&digits[--n], 1);
}

void ConsoleFlush() {
  std::size_t done = 0;
  while (done < consoleFill) {
    ssize_t n = write(1, consoleBuffer + done, consoleFill - done);
    if (n <= 0) break;  // nowhere to write: the text is lost, the server goes on
    done += static_cast<std::size_t>(n);
  }
  consoleFill = 0;
}

// The view points into the buffer, so use it before the next write, flush or discard.
std::string_view ConsolePending() { return {consoleBuffer, consoleFill}; }

void ConsoleDiscard() { consoleFill = 0; }
