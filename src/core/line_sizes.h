// The sizes the records of every layer build their text buffers on: a protocol line, a call sign
// field, and the texts that a record of the loop holds and the status shows as it is (a link's
// host and software, an address, a failure's reason). Apart from the records so that a module of
// any layer can use them without reaching up to the one that owns the record.
#pragma once

#include <cstddef>

constexpr std::size_t kLineSize = 370;  // one protocol line with CR LF and NUL, every line buffer
constexpr std::size_t kCallSize = 10;   // call sign field: 9 characters and NUL
constexpr std::size_t kFileNameSize = 1024;  // a file name of an option: the log, the beacon
constexpr std::size_t kHostSize = 64;           // a link's host text
constexpr std::size_t kSoftwareSize = 21;       // client software text: 20 characters and NUL
constexpr std::size_t kAddressTextSize = 48;    // a numeric IPv6 or IPv4 address and NUL
constexpr std::size_t kFailureTextSize = 48;    // the reason of the last failed attempt
constexpr std::size_t kRadioAddressSize = 256;  // a KISS server's host or a serial device's path

// The version text, used in the banner, the uplink login, the keepalive and the status page.
inline constexpr char kVersionText[] = "tarvane 0.1";
