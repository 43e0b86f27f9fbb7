// Calendar dates of the 32-bit UNIX clock, for the texts that show a date (log stamps, keepalive
// lines, the status page).
#pragma once

#include <cstdint>

constexpr uint32_t kSecondsPerDay = 86400;

struct CivilDate {
  uint32_t year;
  uint32_t month;  // 1 to 12
  uint32_t day;    // 1 to 31
};

// Gregorian date of a day count since 1970-01-01.
CivilDate DateOfDay(uint32_t days);
