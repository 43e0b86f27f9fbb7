#include "frames/station_table.h"

#include <cstring>

#include "support/text.h"

namespace {

constexpr std::size_t kSlotMask = kStationSlotCount - 1;
constexpr std::size_t kCallChars = kStationCallSize - 1;

// FNV-1a over the upper-case form of the call, so both spellings land in the same slot.
std::size_t HashCall(std::span<const char> call, std::size_t n) {
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(AsciiUpper(call[i]));
    hash *= 16777619u;
  }
  return hash & kSlotMask;
}

// Length of a usable key: 1 to kCallChars characters, else 0.
std::size_t KeyLength(std::span<const char> call) {
  std::size_t n = TextLength(call);
  return n <= kCallChars ? n : 0;
}

Station& EntryOf(StationTable& table, uint16_t link) { return table.entries[link - 1]; }

// The slot holding call, or the empty slot where it would go.
std::size_t SlotOf(const StationTable& table, std::span<const char> call, std::size_t n) {
  std::size_t slot = HashCall(call, n);
  while (table.slots[slot] != 0 &&
         !TextSameFolded(table.entries[table.slots[slot] - 1].call, call.first(n))) {
    slot = (slot + 1) & kSlotMask;
  }
  return slot;
}

// Empties a slot of the linearly probed index and moves later members of its run back, so
// every key stays reachable from its home slot without markers for removed keys.
void ClearSlot(StationTable& table, std::size_t hole) {
  table.slots[hole] = 0;
  for (std::size_t slot = (hole + 1) & kSlotMask; table.slots[slot] != 0;
       slot = (slot + 1) & kSlotMask) {
    const Station& entry = table.entries[table.slots[slot] - 1];
    std::size_t home = HashCall(entry.call, TextLength(entry.call));
    // The entry may move into the hole when its home does not lie in (hole, slot].
    bool homeBetween = hole < slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (homeBetween) continue;
    table.slots[hole] = table.slots[slot];
    table.slots[slot] = 0;
    hole = slot;
  }
}

void Unlink(StationTable& table, uint16_t link, uint16_t& newest, uint16_t& oldest) {
  Station& entry = EntryOf(table, link);
  if (entry.newer != 0) {
    EntryOf(table, entry.newer).older = entry.older;
  } else {
    newest = entry.older;
  }
  if (entry.older != 0) {
    EntryOf(table, entry.older).newer = entry.newer;
  } else {
    oldest = entry.newer;
  }
  entry.newer = 0;
  entry.older = 0;
}

void PushNewest(StationTable& table, uint16_t link, uint16_t& newest, uint16_t& oldest) {
  Station& entry = EntryOf(table, link);
  entry.newer = 0;
  entry.older = newest;
  if (newest != 0) EntryOf(table, newest).newer = link;
  newest = link;
  if (oldest == 0) oldest = link;
}

void UnlinkFromItsList(StationTable& table, uint16_t link) {
  if (EntryOf(table, link).heard) {
    Unlink(table, link, table.heardNewest, table.heardOldest);
    table.heardCount -= 1;
  } else {
    Unlink(table, link, table.positionNewest, table.positionOldest);
  }
}

void Remove(StationTable& table, uint16_t link) {
  Station& entry = EntryOf(table, link);
  UnlinkFromItsList(table, link);
  ClearSlot(table, SlotOf(table, entry.call, TextLength(entry.call)));
  std::memset(&entry, 0, sizeof entry);
  entry.older = table.freeEntries;
  table.freeEntries = link;
  table.stationCount -= 1;
}

bool PositionFresh(const Station& entry, uint32_t now) {
  return PositionIsSet(entry.position) && now - entry.positionTime < kPositionLifetime;
}

// A heard entry leaves the heard list: it stays as a position entry while its position serves.
void EndHeard(StationTable& table, uint16_t link, uint32_t now) {
  Station& entry = EntryOf(table, link);
  if (!PositionFresh(entry, now)) {
    Remove(table, link);
    return;
  }
  Unlink(table, link, table.heardNewest, table.heardOldest);
  table.heardCount -= 1;
  entry.heard = false;
  entry.firstHeard = entry.lastHeard = entry.heardFrames = 0;
  entry.dataType = 0;
  entry.port = 0;
  entry.digipeater[0] = 0;
  // Its place follows its position's time only roughly; StationPosition looks at the age, so
  // the order serves only to pick which entry goes first.
  PushNewest(table, link, table.positionNewest, table.positionOldest);
}

// A new entry for call (n characters), in no list yet. When the table is full the entry with
// the oldest position makes room.
uint16_t Add(StationTable& table, std::span<const char> call, std::size_t n, std::size_t slot) {
  if (table.freeEntries == 0 && table.usedEntries == kStationCount) {
    // heardCount < kStationCount, so the position list is not empty here.
    Remove(table, table.positionOldest);
    table.evictions += 1;
    slot = SlotOf(table, call, n);  // removal may have moved the run
  }
  uint16_t link;
  if (table.freeEntries != 0) {
    link = table.freeEntries;
    table.freeEntries = EntryOf(table, link).older;
  } else {
    link = static_cast<uint16_t>(++table.usedEntries);
  }
  Station& entry = EntryOf(table, link);
  std::memset(&entry, 0, sizeof entry);
  std::memcpy(entry.call, call.data(), n);
  table.slots[slot] = link;
  table.stationCount += 1;
  return link;
}

// The entry of call, made when it is missing; 0 for a call that cannot be a key.
uint16_t FindOrAdd(StationTable& table, std::span<const char> call, bool& made) {
  made = false;
  std::size_t n = KeyLength(call);
  if (n == 0) return 0;
  std::size_t slot = SlotOf(table, call, n);
  if (table.slots[slot] != 0) return table.slots[slot];
  made = true;
  return Add(table, call, n, slot);
}

}  // namespace

const Station* FindStation(const StationTable& table, std::span<const char> call) {
  std::size_t n = KeyLength(call);
  if (n == 0) return nullptr;
  uint16_t link = table.slots[SlotOf(table, call, n)];
  return link != 0 ? &table.entries[link - 1] : nullptr;
}

bool StationPosition(const StationTable& table, std::span<const char> call, uint32_t now,
                     Position& position) {
  const Station* entry = FindStation(table, call);
  if (entry == nullptr || !PositionFresh(*entry, now)) return false;
  position = entry->position;
  return true;
}

void NoteStationPosition(StationTable& table, std::span<const char> call, const Position& pos,
                         uint32_t now) {
  if (!PositionIsSet(pos)) return;
  ExpireStations(table, now);
  bool made = false;
  uint16_t link = FindOrAdd(table, call, made);
  if (link == 0) return;
  Station& entry = EntryOf(table, link);
  entry.position = pos;
  entry.positionTime = now;
  if (entry.heard) return;  // the heard list keeps its own order
  if (!made) Unlink(table, link, table.positionNewest, table.positionOldest);
  PushNewest(table, link, table.positionNewest, table.positionOldest);
}

Station* NoteStationHeard(StationTable& table, std::span<const char> call, uint32_t now) {
  ExpireStations(table, now);
  bool made = false;
  uint16_t link = FindOrAdd(table, call, made);
  if (link == 0) return nullptr;
  Station& entry = EntryOf(table, link);
  if (!made) UnlinkFromItsList(table, link);
  if (!entry.heard) {
    entry.heard = true;
    entry.firstHeard = now;
    entry.heardFrames = 0;
  }
  entry.lastHeard = now;
  entry.heardFrames += 1;
  PushNewest(table, link, table.heardNewest, table.heardOldest);
  table.heardCount += 1;
  if (table.heardCount > kHeardStationCount) EndHeard(table, table.heardOldest, now);
  return &entry;
}

void ExpireStations(StationTable& table, uint32_t now) {
  while (table.heardOldest != 0 &&
         now - EntryOf(table, table.heardOldest).lastHeard >= kHeardLifetime) {
    EndHeard(table, table.heardOldest, now);
  }
  while (table.positionOldest != 0 && !PositionFresh(EntryOf(table, table.positionOldest), now)) {
    Remove(table, table.positionOldest);
  }
}

const Station* StationAt(const StationTable& table, uint16_t link) {
  return link != 0 ? &table.entries[link - 1] : nullptr;
}
