// The login line of an APRS-IS client ("user CALL pass CODE vers SOFTWARE filter TEXT") read
// into its parts, the passcode of a call, and the form in which a client is shown its own bytes
// back. Nothing here touches a link: server/client_login applies a login to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/line_sizes.h"

// What a passcode that is none reads as: not digits, more than 15 bits, or no token at all.
inline constexpr uint32_t kNoPasscode = 0xffffffff;
// What "-1", the receive-only code, reads as. Neither value is any call's passcode.
inline constexpr uint32_t kReceiveOnly = 0xfffffffe;

// What a line of a client that is not verified is, as far as the login is concerned.
enum class LoginLineKind : uint8_t {
  kOther,    // neither a login nor a comment: it goes on to the frame checks
  kComment,  // its first byte after spaces is "#"
  kNoLogin,  // it begins with "u" but not with "user " ("uptime" and the like)
  kLogin,    // "user " and the parts behind it
};

// The parts of a login line, as spans into it. A part that is not there is empty; its flag says
// whether its keyword was.
struct LoginLine {
  // The bytes above space after "user " and spaces, kCallSize - 1 at the most: a longer call
  // stops there, and what follows it is no keyword, so such a login has no further parts.
  std::span<const char> call;
  bool passGiven;     // a pass part with a code token, right or wrong
  uint32_t passcode;  // its value, or kNoPasscode or kReceiveOnly
  bool versGiven;
  // The bytes from a space or above after "vers " and spaces up to a control byte or the word
  // "filter", trailing spaces included: the record that keeps it cuts and trims it.
  std::span<const char> software;
  bool filterGiven;
  std::span<const char> filter;  // everything after "filter "
};

// Reads a line (the bytes received, the line feed removed; a NUL in it is one of its bytes).
// Keywords count only when the whole word lies inside the line, so the line's end can never be
// taken for a part. login is filled for kLogin and left as it is otherwise.
[[nodiscard]] LoginLineKind ReadLoginLine(std::span<const char> line, LoginLine& login);

// The APRS-IS passcode of the call (SSID ignored, letters upper-cased): 0 to 32767.
uint32_t CallPasscode(std::span<const char> call);

// Appends bytes to the text in dst as a client is shown them back, up to limit characters in
// all: control bytes and bytes above 126 written as <XX>; a text that does not fit ends in "...".
void AppendShown(std::span<char> dst, std::span<const char> bytes, std::size_t limit);
