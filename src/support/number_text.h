// Numbers as text, written into bounded texts without allocation or locale; what does not fit
// is cut at the destination's capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Room for any of the texts below: a 32-bit number, a duration or a dotted IPv4 address with its
// port, and the NUL.
constexpr std::size_t kNumberTextSize = 24;

// Decimal text of value, right-aligned with leading spaces to at least width characters.
// Replaces the destination's content.
void IntToText(int32_t value, unsigned width, std::span<char> dst);
// As IntToText, for counters that are never negative.
void UintToText(uint32_t value, unsigned width, std::span<char> dst);
// Integer part, then (field > 0) a point and at most field - 1 fraction digits, truncated, no
// trailing zeros. A negative value keeps its sign even when its integer part is 0.
void FixToText(float value, unsigned field, std::span<char> dst);
// H:MM:SS with the hours not wrapped at 24 (3725 gives 1:02:05).
void DurationToText(uint32_t seconds, std::span<char> dst);
// Appends the decimal text of value, held to the range 0 to the largest 32-bit value.
void AppendNumber(std::span<char> dst, int64_t value);
// Appends the two decimal digits of value (0 to 99) and then the separator text.
void AppendTwoDigits(std::span<char> dst, unsigned value, std::span<const char> separator);
// The traffic rate in bit/s of bytes over seconds (not 0), computed in 64 bits and held to the
// largest 32-bit value, so that large byte counts do not wrap.
uint32_t BitRate(uint32_t bytes, uint32_t seconds);
// Dotted IPv4 address (first octet most significant), then ":" and the port when port is not 0.
void IpToText(uint32_t address, uint32_t port, std::span<char> dst);
