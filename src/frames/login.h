// Login of APRS-IS clients: "user CALL pass CODE vers SOFTWARE filter TEXT".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/state.h"

// Offered every line of an unverified client. True when it took the line (a login or comment
// line, or a line beginning with "u" that is no login), false when the line is to go on to the
// frame checks.
bool HandleLogin(std::span<const char> line, TcpLink* link);
// The APRS-IS passcode of the call (SSID ignored, letters upper-cased): 0 to 32767.
uint32_t CallPasscode(std::span<const char> call);
// True when the text from start on begins with word (byte for byte); also when word is empty
// or the text's capacity ends first.
bool MatchAt(std::span<const char> text, std::size_t start, std::span<const char> word);
