// The two call-sign grammars. The radio one, that of AX.25 addresses: a run of letters A-Z and
// digits, then an optional SSID "-1" to "-15"; the server call of -s and the calls of radio
// frames are read with it. The APRS-IS one, that of lines on TCP links: 1 to 9 letters of either
// case or digits, then an optional "-" and an SSID of 1 or 2 letters or digits, 9 characters in
// all (the call fields hold 9). Inline, since they run for every call of every frame header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/text.h"

namespace call_sign_detail {

// What each byte is to a call sign: not part of one, a letter A to Z, a digit 0 to 9, or a
// letter a to z (which only the APRS-IS grammar admits).
enum : uint8_t { kOther = 0, kLetter = 1, kDigit = 2, kLowerLetter = 3 };
struct CallClasses {
  uint8_t of[256];
};
constexpr CallClasses MakeCallClasses() {
  CallClasses classes{};
  for (int c = 'A'; c <= 'Z'; ++c) classes.of[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) classes.of[c] = kDigit;
  for (int c = 'a'; c <= 'z'; ++c) classes.of[c] = kLowerLetter;
  return classes;
}
constexpr CallClasses kCallClasses = MakeCallClasses();

inline uint8_t ClassAt(std::span<const char> text, std::size_t i) {
  return kCallClasses.of[static_cast<unsigned char>(TextAt(text, i))];
}

}  // namespace call_sign_detail

// Reads the SSID at p when one begins there ("-1" to "-15") and advances p past it. False for a
// "-" that is followed by no valid SSID; true, leaving p, when p holds no "-".
inline bool ReadSsid(std::span<const char> text, std::size_t& p) {
  if (TextAt(text, p) != '-') return true;
  ++p;
  char c = TextAt(text, p);
  if (c == '1') {
    ++p;
    char second = TextAt(text, p);
    if (second >= '0' && second <= '5') ++p;  // SSID 10 to 15
  } else if (c >= '2' && c <= '9') {
    ++p;
  } else {
    return false;  // -0, a missing number, or anything else
  }
  return true;
}

// Reads the run of A-Z and 0-9 at p and the SSID behind it, and advances p past both; callEnd
// is set to the end of the run (where the SSID begins). With strict, the run must hold 2 or
// more letters and 1 or 2 digits. False when strict refuses the run or a "-" is followed by no
// valid SSID; p may then have moved.
inline bool ReadCallSign(std::span<const char> text, std::size_t& p, bool strict,
                         std::size_t& callEnd) {
  using call_sign_detail::ClassAt;
  using call_sign_detail::kDigit;
  using call_sign_detail::kLetter;
  using call_sign_detail::kOther;
  int letters = 0;
  int digits = 0;
  for (uint8_t kind = ClassAt(text, p); kind == kLetter || kind == kDigit;
       kind = ClassAt(text, ++p)) {
    letters += kind == kLetter;
    digits += kind == kDigit;
  }
  if (strict && (letters < 2 || digits < 1 || digits > 2)) return false;
  callEnd = p;
  return ReadSsid(text, p);
}

// The longest call of the APRS-IS grammar, SSID included.
constexpr std::size_t kAprsIsCallChars = 9;

// Reads a call of the APRS-IS grammar at p and advances p past it; callEnd is set to the end of
// the run before the SSID. False for an empty run, a "-" without an SSID of 1 or 2 letters or
// digits, or more than kAprsIsCallChars characters in all; p may then have moved.
inline bool ReadAprsIsCall(std::span<const char> text, std::size_t& p, std::size_t& callEnd) {
  using call_sign_detail::ClassAt;
  using call_sign_detail::kOther;
  const std::size_t start = p;
  while (ClassAt(text, p) != kOther) ++p;
  if (p == start) return false;
  callEnd = p;
  if (TextAt(text, p) == '-') {
    const std::size_t ssid = ++p;
    while (ClassAt(text, p) != kOther) ++p;
    if (p == ssid || p - ssid > 2) return false;
  }
  return p - start <= kAprsIsCallChars;
}
