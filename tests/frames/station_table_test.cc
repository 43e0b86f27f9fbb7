#include "frames/station_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

constexpr uint32_t kStart = 5000;

Position At(float latitude, float longitude) { return Position{longitude, latitude}; }

std::string CallNumber(uint32_t n) { return "K" + std::to_string(n); }

class StationTableTest : public ::testing::Test {
 protected:
  std::unique_ptr<StationTable> owned = std::make_unique<StationTable>();
  StationTable& table = *owned;

  // Every listed entry is found under its call, the counts agree with the lists, and the
  // index holds nothing else.
  void ExpectConsistent() {
    uint32_t listed = 0;
    uint32_t heard = 0;
    for (uint16_t head : {table.heardNewest, table.positionNewest}) {
      uint16_t newer = 0;
      for (uint16_t link = head; link != 0; link = StationAt(table, link)->older) {
        const Station* entry = StationAt(table, link);
        ASSERT_EQ(entry->newer, newer);
        ASSERT_EQ(FindStation(table, entry->call), entry) << entry->call;
        ASSERT_EQ(entry->heard, head == table.heardNewest && table.heardNewest != 0);
        heard += entry->heard;
        ++listed;
        newer = link;
        ASSERT_LE(listed, kStationCount);
      }
    }
    uint32_t slotsUsed = 0;
    for (uint16_t slot : table.slots) slotsUsed += slot != 0;
    EXPECT_EQ(listed, table.stationCount);
    EXPECT_EQ(slotsUsed, table.stationCount);
    EXPECT_EQ(heard, table.heardCount);
    EXPECT_LE(table.heardCount, kHeardStationCount);
  }
};

TEST_F(StationTableTest, NewestPositionWinsUnderEitherCaseAndServesForAnHour) {
  NoteStationPosition(table, "N0CALL-7", At(0.1f, 0.2f), kStart);
  NoteStationPosition(table, "n0call-7", At(0.3f, 0.4f), kStart + 10);
  Position pos{};
  ASSERT_TRUE(StationPosition(table, "N0Call-7", kStart + 10 + kPositionLifetime - 1, pos));
  EXPECT_EQ(pos.latitude, 0.3f);
  EXPECT_EQ(pos.longitude, 0.4f);
  EXPECT_STREQ(FindStation(table, "N0CALL-7")->call, "N0CALL-7");  // the first spelling stays
  EXPECT_FALSE(StationPosition(table, "N0CALL-7", kStart + 10 + kPositionLifetime, pos));
  EXPECT_FALSE(StationPosition(table, "N0CALL", kStart + 10, pos));

  // Expired entries leave the table at the next update.
  NoteStationPosition(table, "W1AW", At(0.5f, 0.5f), kStart + 10 + kPositionLifetime);
  EXPECT_EQ(FindStation(table, "N0CALL-7"), nullptr);
  EXPECT_EQ(table.stationCount, 1u);
  ExpectConsistent();
}

TEST_F(StationTableTest, RefusesWhatCannotBeAKey) {
  const char noNul[3] = {'A', 'B', 'C'};
  NoteStationPosition(table, "", At(0.1f, 0.1f), kStart);
  NoteStationPosition(table, "TENCHARSXX", At(0.1f, 0.1f), kStart);
  NoteStationPosition(table, "N0CALL", At(0.0f, 0.0f), kStart);
  EXPECT_EQ(NoteStationHeard(table, "", kStart), nullptr);
  EXPECT_EQ(table.stationCount, 0u);
  NoteStationPosition(table, noNul, At(0.1f, 0.1f), kStart);  // the capacity ends the call
  EXPECT_NE(FindStation(table, "ABC"), nullptr);
  EXPECT_EQ(FindStation(table, "ABCD"), nullptr);
  EXPECT_EQ(FindStation(table, "TENCHARSXX"), nullptr);
  ExpectConsistent();
}

TEST_F(StationTableTest, FullTableGivesWayToTheOldestPosition) {
  const uint32_t total = kStationCount + 3000;
  for (uint32_t n = 0; n < total; ++n) {
    NoteStationPosition(table, CallNumber(n), At(0.1f, 0.1f), kStart + n / 10);
  }
  ASSERT_EQ(table.stationCount, kStationCount);
  EXPECT_EQ(table.evictions, 3000u);  // every call beyond the table's size pushed one out
  ExpectConsistent();
  Position pos{};
  for (uint32_t n = 0; n < total; ++n) {
    bool kept = n >= total - kStationCount;
    ASSERT_EQ(FindStation(table, CallNumber(n)) != nullptr, kept) << n;
  }
  // A renewed position moves its call to the front: the next new call pushes out another one.
  NoteStationPosition(table, CallNumber(total - kStationCount), At(0.2f, 0.2f), kStart + 900);
  NoteStationPosition(table, "NEWCALL", At(0.1f, 0.1f), kStart + 900);
  EXPECT_TRUE(StationPosition(table, CallNumber(total - kStationCount), kStart + 900, pos));
  EXPECT_EQ(FindStation(table, CallNumber(total - kStationCount + 1)), nullptr);
  ExpectConsistent();
}

TEST_F(StationTableTest, HeardListKeepsTheNewestRadioCallsForADay) {
  Station* first = NoteStationHeard(table, "N0CALL", kStart);
  ASSERT_NE(first, nullptr);
  NoteStationPosition(table, "N0CALL", At(0.1f, 0.1f), kStart + 5);
  EXPECT_EQ(NoteStationHeard(table, "n0call", kStart + 20), first);
  EXPECT_EQ(first->firstHeard, kStart);
  EXPECT_EQ(first->lastHeard, kStart + 20);
  EXPECT_EQ(first->heardFrames, 2u);
  EXPECT_EQ(table.heardCount, 1u);

  // kHeardStationCount newer calls push N0CALL out of the heard list; its position still
  // serves while it is young, the heard details are gone.
  for (uint32_t n = 0; n < kHeardStationCount; ++n) {
    Station* entry = NoteStationHeard(table, CallNumber(n), kStart + 30 + n);
    entry->dataType = '!';
    entry->port = 1;
  }
  ExpectConsistent();
  EXPECT_EQ(table.heardCount, kHeardStationCount);
  const Station* demoted = FindStation(table, "N0CALL");
  ASSERT_NE(demoted, nullptr);
  EXPECT_FALSE(demoted->heard);
  EXPECT_EQ(demoted->heardFrames, 0u);
  const Station* newest = StationAt(table, table.heardNewest);
  EXPECT_STREQ(newest->call, CallNumber(kHeardStationCount - 1).c_str());
  EXPECT_STREQ(StationAt(table, table.heardOldest)->call, "K0");

  // A day after K0 was heard it leaves; without a position it is gone altogether.
  ExpireStations(table, kStart + 30 + kHeardLifetime);
  EXPECT_EQ(FindStation(table, "K0"), nullptr);
  EXPECT_NE(FindStation(table, "K1"), nullptr);
  EXPECT_EQ(FindStation(table, "N0CALL"), nullptr);  // its position expired long before
  ExpectConsistent();
}

TEST_F(StationTableTest, StaysConsistentUnderMixedTraffic) {
  // Calls drawn from a pool larger than the table, heard and positioned over two hours, so
  // every path (new, renewed, evicted, expired, demoted) runs many times.
  uint32_t seed = 12345;
  std::string lastCall;
  for (uint32_t step = 0; step < 60000; ++step) {
    seed = seed * 1103515245u + 12345u;
    uint32_t now = kStart + step / 8;
    std::string call = CallNumber((seed >> 8) % 12000);
    if ((seed >> 4) % 5 == 0) {
      ASSERT_NE(NoteStationHeard(table, call, now), nullptr);
    } else {
      NoteStationPosition(table, call, At(0.01f * static_cast<float>(step % 90), 0.3f), now);
      lastCall = call;
    }
    Position pos{};
    if (!lastCall.empty()) {
      ASSERT_TRUE(StationPosition(table, lastCall, now, pos)) << step;
    }
  }
  ExpectConsistent();
}

}  // namespace
