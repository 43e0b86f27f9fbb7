// Stations the server has heard, keyed by call (letters compare without regard to case): the
// last known position of every call (for range filters centred on another station) and, for
// the calls heard on the radio side, what was heard of them (for the operator's page).
//
// Bounds: kStationCount entries in all, no allocation. An entry is in one of two lists:
// - the heard list: calls heard on the radio, newest first, at most kHeardStationCount of them,
//   each kept kHeardLifetime seconds after it was last heard;
// - the position list: every other call with a position, newest position first, each kept
//   kPositionLifetime seconds after its position was heard.
// A heard entry that leaves the heard list (too old, or pushed out by newer ones) stays as a
// position entry while its position is younger than kPositionLifetime. When the table is full,
// a new call takes the place of the entry with the oldest position.
//
// Times are the interval clock (the loop's now); the functions take it as an argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/position.h"

constexpr std::size_t kStationCallSize = 10;      // call or object name: 9 characters and NUL
constexpr std::size_t kStationCount = 8192;       // entries of the table
constexpr std::size_t kStationSlotCount = 16384;  // hash slots: a power of two, twice the entries
constexpr std::size_t kHeardStationCount = 500;   // radio-heard calls kept at the most
constexpr uint32_t kPositionLifetime = 3600;      // seconds a position serves range filters
constexpr uint32_t kHeardLifetime = 86400;        // seconds a radio-heard call is kept
static_assert((kStationSlotCount & (kStationSlotCount - 1)) == 0, "slot count: a power of two");
static_assert(kStationSlotCount >= 2 * kStationCount, "the index stays at most half full");
static_assert(kStationCount < 65535, "entry numbers fit 16 bits with 0 meaning none");
static_assert(kHeardStationCount < kStationCount, "position entries always have room");

struct Station {
  char call[kStationCallSize];  // as first written; empty = free entry
  Position position;            // last position heard; both 0 = none known
  uint32_t positionTime;        // when it was heard
  // Heard on the radio side; meaningful while heard is true.
  bool heard;
  uint32_t firstHeard;
  uint32_t lastHeard;
  uint32_t heardFrames;
  char dataType;                      // data type of the last frame heard
  uint8_t port;                       // radio port it came in on
  char digipeater[kStationCallSize];  // first used digipeater; empty = direct
  // Neighbours in the entry's list: entry number + 1, 0 = none.
  uint16_t newer;
  uint16_t older;
};

// All zero is the empty table.
struct StationTable {
  Station entries[kStationCount];
  uint16_t slots[kStationSlotCount];  // hash index: entry number + 1, 0 = empty slot
  uint16_t heardNewest;               // list heads and tails: entry number + 1, 0 = none
  uint16_t heardOldest;
  uint16_t positionNewest;
  uint16_t positionOldest;
  uint16_t freeEntries;  // entries given back, linked through older
  uint32_t usedEntries;  // entries below this number have been handed out
  uint32_t heardCount;
  uint32_t stationCount;
  uint32_t evictions;  // entries that made room while the table was full (their age ignored)
};

// The entry of call, or nullptr. Does not look at ages.
[[nodiscard]] const Station* FindStation(const StationTable& table, std::span<const char> call);

// The position of call when one is known and younger than kPositionLifetime at now.
[[nodiscard]] bool StationPosition(const StationTable& table, std::span<const char> call,
                                   uint32_t now, Position& position);

// Records pos (a set position) as the newest of call. An empty call or an unset position does
// nothing. Drops what has expired at now.
void NoteStationPosition(StationTable& table, std::span<const char> call, const Position& pos,
                         uint32_t now);

// Records that call was heard on the radio at now: puts it at the head of the heard list,
// counts the frame and sets the heard times. Returns the entry, so the caller can fill the
// frame's details (dataType, port, digipeater), or nullptr for an empty call. Drops what has
// expired at now.
Station* NoteStationHeard(StationTable& table, std::span<const char> call, uint32_t now);

// Drops the entries that have expired at now.
void ExpireStations(StationTable& table, uint32_t now);

// The entry behind a list link (entry number + 1), or nullptr for 0. Walk the heard list from
// heardNewest through older to visit radio-heard calls newest first.
[[nodiscard]] const Station* StationAt(const StationTable& table, uint16_t link);
