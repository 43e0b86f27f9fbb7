// Raw AX.25 frames to TNC2 monitor lines: SOURCE>DEST,DIGI1*,DIGI2:information.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Converts the frame (its bytes without FCS) into dst, ending the line with two NULs, or leaves
// dst as the empty text when the frame cannot be converted. A header (everything up to and
// including ":") that does not fit with the two NULs refuses the frame; the information field is
// cut so that they fit. Never writes past dst.
void AxToText(std::span<const uint8_t> frame, std::span<char> dst);

// Appends the call of the 7-byte address at index o of the frame to dst at position at and
// advances at. False when the address cannot be written (a control character or space inside
// the call, an empty call) or does not fit; at is then unchanged, though bytes from at on may have
// been written. Writes no NUL.
bool AddressToText(std::span<const uint8_t> frame, std::size_t o, std::span<char> dst,
                   std::size_t& at);
