// Position of the reporting station from one APRS line in TNC2 form.
#pragma once

#include <cstddef>
#include <span>

#include "support/position.h"

// Decodes the position of the line into out, or stores "no position". destination is the index
// of the destination call's first character (0: none, so Mic-E is not tried); information is
// the index of the information field's first character. The information field ends at the
// first CR or LF behind that index; nothing is read there, nor at or past the text's first NUL
// or its capacity.
void DecodePosition(Position& out, std::span<const char> text, std::size_t destination,
                    std::size_t information);
