// The gateway's answer to the server's own login line: "# logresp CALL verified, server NAME"
// (or "unverified,"), which every APRS-IS server sends once after a login.
#pragma once

#include <cstdint>
#include <span>

enum class LogrespResult : uint8_t {
  kNotAnswer,   // the line is no "# logresp " line
  kVerified,    // "verified," for our call
  kUnverified,  // anything else: "unverified,", another call, a word missing
};

// Reads one received line (up to its NUL or the capacity; a CR or LF at its end is allowed).
// call is the server's call; calls compare without regard to case, as servers may upper-case
// them.
[[nodiscard]] LogrespResult ParseLogresp(std::span<const char> line, std::span<const char> call);
