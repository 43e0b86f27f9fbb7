// The sizes the records of every layer build their text buffers on: a protocol line and a call
// sign field. Apart from the state so that a module's own record can use them without it.
#pragma once

#include <cstddef>

constexpr std::size_t kLineSize = 370;  // one protocol line with CR LF and NUL, every line buffer
constexpr std::size_t kCallSize = 10;   // call sign field: 9 characters and NUL
constexpr std::size_t kFileNameSize = 1024;  // a file name of an option: the log, the beacon
