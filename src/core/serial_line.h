// Serial lines for TNCs: opened raw and non-blocking at a fixed speed, 8 data bits, no parity,
// one stop bit, no flow control of either kind. A read returns at least one byte or fails with
// EAGAIN while the line is quiet; 0 (or EIO) means the device went away. Failures are negative
// results with errno set.
#pragma once

#include <cstdint>

#include "core/readiness.h"

// True for the speeds a line can be set to (1200 to 230400 baud).
bool SerialSpeedKnown(uint32_t baud);
// Opens the device for reading and writing without becoming its controlling terminal, sets it as
// described above, and tells the readiness record of the new descriptor. Returns the
// descriptor, or -1 (an unknown speed gives EINVAL).
int SerialOpen(Readiness& readiness, const char* path, uint32_t baud);
