// Time per line of the per-frame hot path: conversion, checks and fan-out.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frames/ax25_text.h"
#include "frames/dupe_filter.h"
#include "frames/filter.h"
#include "frames/frame_check.h"
#include "server/fanout.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

// Appends one 7-byte AX.25 address.
void PutAddress(std::vector<uint8_t>& frame, const char* call, int ssid, bool repeated, bool last) {
  std::size_t n = std::strlen(call);
  for (std::size_t i = 0; i < 6; ++i)
    frame.push_back(static_cast<uint8_t>((i < n ? call[i] : ' ') << 1));
  frame.push_back(
      static_cast<uint8_t>(0x60 | (ssid << 1) | (repeated ? 0x80 : 0) | (last ? 1 : 0)));
}

void BM_AxToText(benchmark::State& state) {
  std::vector<uint8_t> frame;
  PutAddress(frame, "APRS", 0, false, false);
  PutAddress(frame, "N0CALL", 7, false, false);
  PutAddress(frame, "WIDE1", 1, true, false);
  PutAddress(frame, "WIDE2", 1, false, true);
  frame.push_back(0x03);
  frame.push_back(0xF0);
  const char info[] = "!4903.50N/07201.75W-PHG2360 typical station comment";
  frame.insert(frame.end(), info, info + sizeof info - 1);
  char dst[kLineSize];
  for (auto _ : state) {
    AxToText(frame, dst);
    benchmark::DoNotOptimize(dst);
  }
}
BENCHMARK(BM_AxToText);

constexpr char kPositionLine[] =
    "N0CALL-7>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-PHG2360 station comment, 80 by";

// Each iteration checks a fresh copy of a typical 80-byte position line (before its line end)
// whose comment carries a new number, so every copy takes the whole path: a duplicate look-up
// that finds nothing and records the key (in a 60 s window, as by default), and position
// decoding.
void CheckFrameBench(benchmark::State& state, bool radio) {
  ResetServerState();
  server.dupes.window = 60;
  server.now = 1000;
  TextAssign(server.udpQText, ",qAU,N0CALL-10");
  char line[kLineSize];
  FrameInfo info{};
  uint32_t sequence = 0;
  constexpr std::size_t kNumberAt = sizeof kPositionLine - 9;  // the comment's last 8 characters
  for (auto _ : state) {
    std::memcpy(line, kPositionLine, sizeof kPositionLine);
    uint32_t n = sequence++;
    for (std::size_t i = 0; i < 8; ++i, n >>= 4) line[kNumberAt + i] = "0123456789abcdef"[n & 15];
    FrameResult r = radio ? CheckFrame(line, server.udpQText, FrameForm::kRadio,
                                       server.pathWords, info, &server.dupes, server.now)
                          : CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info,
                                       &server.dupes, server.now);
    benchmark::DoNotOptimize(r);
  }
}
void BM_CheckFrameRadio(benchmark::State& state) { CheckFrameBench(state, true); }
void BM_CheckFrameTcp(benchmark::State& state) { CheckFrameBench(state, false); }
BENCHMARK(BM_CheckFrameRadio);
BENCHMARK(BM_CheckFrameTcp);

// How well the duplicate filter's hash spreads keys that differ in a few characters, as the
// keys of a busy feed do: 2^20 distinct keys, the number of pairs whose hashes agree in their
// low and in their high 32 bits (a random function gives n^2 / 2^33 = 128 on average) and in
// all 64 bits (0).
void BM_DupeHashSpread(benchmark::State& state) {
  constexpr std::size_t kKeys = 1 << 20;
  std::vector<uint64_t> hashes(kKeys);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kKeys; ++i) {
      std::string key = "N0CALL-7>APRS>!4903.50N/07201.75W-PHG2360comment" + std::to_string(i);
      hashes[i] = DupeKeyHash(std::span<const char>(key.data(), key.size()));
    }
  }
  auto countEqual = [](std::vector<uint64_t> values) {
    std::sort(values.begin(), values.end());
    double pairs = 0;
    for (std::size_t i = 1; i < values.size(); ++i) pairs += values[i] == values[i - 1] ? 1 : 0;
    return pairs;
  };
  std::vector<uint64_t> low(kKeys);
  std::vector<uint64_t> high(kKeys);
  for (std::size_t i = 0; i < kKeys; ++i) {
    low[i] = hashes[i] & 0xFFFFFFFFu;
    high[i] = hashes[i] >> 32;  // the bucket is taken from these bits
  }
  state.counters["equal_low32"] = countEqual(low);
  state.counters["equal_high32"] = countEqual(high);
  state.counters["expected_low32"] = double{kKeys} * kKeys / 8589934592.0;
  state.counters["equal_64"] = countEqual(hashes);
}
BENCHMARK(BM_DupeHashSpread)->Iterations(1)->Unit(benchmark::kMillisecond);

void SetFilter(Link* link, const char* text) {
  FilterReport report{};
  ParseFilter(link->filter, std::span<const char>(text, std::strlen(text)), report);
}

// RouteFrame of one line to client links (100 unless told), each holding the filter that filterOf
// gives for its number and a position. The sockets are closed, so the transmit buffers and the
// links' shares of the pass lines are emptied after every line.
void RouteFrameBench(benchmark::State& state, const char* (*filterOf)(int), const char* text,
                     int clients = 100) {
  ResetServerState();
  server.now = 1000;
  for (int i = 0; i < clients; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    close(fds[1]);
    Link* link = NewLink(kHttpRole, fds[0]);
    link->role = &kClientRole;
    SetFilter(link, filterOf(i));
    link->position = Position{1.2572f, 0.8563f};
  }
  NoteStationPosition(server.stations, "W1AW", Position{1.2570f, 0.8560f}, server.now);
  char line[kLineSize];
  TextAssign(line, std::span<const char>(text, std::strlen(text) + 1));
  TextAppend(line, "\r\n");
  FrameInfo info{};
  TextAssign(info.srcCall, "N0CALL-7");
  info.dataType = '!';
  info.position = Position{1.25715f, 0.85623f};
  for (auto _ : state) {
    RouteFrame(line, -1, info);
    for (Link* link = server.links; link != nullptr; link = link->next) {
      OutputClear(link->output);
      link->runStart = link->runEnd = 0;  // as if sent
    }
    ClearPassLines(server.passLines);
  }
  state.SetItemsProcessed(state.iterations());
  ResetServerState();
}

// Ten clients without a filter: the fan-out of a plain feed.
const char* NoFilter(int) { return ""; }
void BM_RouteFrame10Open(benchmark::State& state) {
  RouteFrameBench(state, NoFilter, kPositionLine, 10);
}
BENCHMARK(BM_RouteFrame10Open);

// Half m/50, half r/49/-72/100.
const char* RangeFilter(int i) { return (i % 2) ? "m/50" : "r/49/-72/100"; }
void BM_RouteFrame100(benchmark::State& state) {
  RouteFrameBench(state, RangeFilter, kPositionLine);
}
BENCHMARK(BM_RouteFrame100);

// Three terms of mixed kinds per client, five different filters in turn: ranges, lists,
// types, symbols, exclusions, a station's range.
const char* MixedFilter(int i) {
  static constexpr const char* kFilters[] = {
      "m/50 t/m b/N0CALL*",       "r/49/-72/100 -t/w p/W",  "a/50/-73/48/-71 f/W1AW/30 o/EVENT",
      "t/p/W1AW/50 s/-> u/APRS*", "e/IGATE* q/rR -d/WIDE1",
  };
  return kFilters[i % 5];
}
constexpr char kRoutedLine[] =
    "N0CALL-7>APRS,WIDE1-1*,WIDE2-1,qAR,IGATE:!4903.50N/07201.75W-PHG2360 station comment, 80";
void BM_RouteFrame100Mixed(benchmark::State& state) {
  RouteFrameBench(state, MixedFilter, kRoutedLine);
}
BENCHMARK(BM_RouteFrame100Mixed);

}  // namespace
// The fields the filters read, taken once per routed line, and the station table's update of
// the line's position: the per-line work that does not grow with the number of clients.
namespace {
void BM_ReadFrameFields(benchmark::State& state) {
  char line[kLineSize];
  TextAssign(line, kRoutedLine);
  FrameInfo info{};
  info.dataType = '!';
  info.position = Position{1.25715f, 0.85623f};
  for (auto _ : state) {
    FrameFields fields;
    ReadFrameFields(line, info, fields);
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_ReadFrameFields);

void BM_NoteStationPosition(benchmark::State& state) {
  ResetServerState();
  server.now = 1000;
  for (auto _ : state) {
    NoteStationPosition(server.stations, "N0CALL-7", Position{1.25715f, 0.85623f}, server.now);
  }
  ResetServerState();
}
BENCHMARK(BM_NoteStationPosition);
}  // namespace
