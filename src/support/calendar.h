// Calendar dates of the 32-bit UNIX clock, for the texts that show a date (log stamps, keepalive
// lines, the status page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t kSecondsPerDay = 86400;

struct CivilDate {
  uint32_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
};

// Gregorian date of a day count since 1970-01-01.
CivilDate DateOfDay(uint32_t days);

// Appends the date of seconds since the epoch: the year (four digits), the month and the day
// joined by mark, then end.
void AppendDate(std::span<char> dst, uint32_t time, std::span<const char> mark,
                std::span<const char> end);
// Appends the time of day of seconds since the epoch, "HH:MM:SS", then end.
void AppendTimeOfDay(std::span<char> dst, uint32_t time, std::span<const char> end);

constexpr std::size_t kIsoTimeSize = 21;  // "2026-12-22T11:22:47Z" and NUL

// ISO 8601 UTC form of seconds since the epoch, "YYYY-MM-DDTHH:MM:SSZ". Replaces the
// destination's content.
void IsoTimeText(uint32_t time, std::span<char> dst);
