// Range filters of clients: m/range (around the client's own position), r/lat/lon/range and
// a/north/west/south/east. Filter texts give longitudes east-positive; a Filter holds them
// west-positive like every Position.
#pragma once

#include <cstddef>
#include <span>

#include "core/state.h"

// Reads the filter items of line from index start on into filter; the last valid item wins.
// A refused item ends the parse and leaves the letter as it was.
void ParseFilter(Filter& filter, std::span<const char> line, std::size_t start);
// The filter's text, or the empty text when it is none.
void FilterToText(const Filter& filter, std::span<char> dst);
// Whether a frame at pos passes the filter of a link whose own position is own.
[[nodiscard]] bool FilterPasses(const Filter& filter, const Position& own, const Position& pos);
// Reads the whole text as a decimal number (optional "-", digits, optional "." and digits).
// The value read so far is stored even when the text is refused.
[[nodiscard]] bool TextToReal(float& value, std::span<const char> text);
