// Time per line of the per-frame hot path: conversion, checks and fan-out.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/state.h"
#include "frames/ax25_text.h"
#include "frames/fanout.h"
#include "frames/filter.h"
#include "frames/frame_check.h"
#include "support/text.h"

namespace {

// Appends one 7-byte AX.25 address.
void PutAddress(std::vector<uint8_t>& frame, const char* call, int ssid, bool repeated, bool last) {
  std::size_t n = std::strlen(call);
  for (std::size_t i = 0; i < 6; ++i) frame.push_back(static_cast<uint8_t>((i < n ? call[i] : ' ') << 1));
  frame.push_back(static_cast<uint8_t>(0x60 | (ssid << 1) | (repeated ? 0x80 : 0) | (last ? 1 : 0)));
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

constexpr char kPositionLine[] = "N0CALL-7>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-PHG2360 station comment, 80 by";

// Each iteration checks a fresh copy of a typical 80-byte position line (before its line end)
// whose comment carries a new number, so every copy takes the whole path: a duplicate look-up
// that finds nothing and records the key (in a 60 s window, as by default), and position
// decoding.
void CheckFrameBench(benchmark::State& state, bool radio) {
  ResetServerState();
  server.dupeTime = 60;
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
    FrameResult r = radio ? CheckFrame(line, server.udpQText, kRadioWordCount, info)
                          : CheckFrame(line, "", kTcpWordCount, info);
    benchmark::DoNotOptimize(r);
  }
}
void BM_CheckFrameRadio(benchmark::State& state) { CheckFrameBench(state, true); }
void BM_CheckFrameTcp(benchmark::State& state) { CheckFrameBench(state, false); }
BENCHMARK(BM_CheckFrameRadio);
BENCHMARK(BM_CheckFrameTcp);

// RouteFrame to 100 client links, half with m/50 and half with r/49/-72/100 filters, each with
// a position. The sockets are closed, so the transmit buffers are emptied after every line.
void BM_RouteFrame100(benchmark::State& state) {
  ResetServerState();
  for (int i = 0; i < 100; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    close(fds[1]);
    TcpLink* link = NewLink('W', fds[0]);
    link->kind = 'S';
    const char* filter = (i % 2) ? "m/50" : "r/49/-72/100";
    ParseFilter(link->filter, std::span<const char>(filter, std::strlen(filter) + 1), 0);
    link->position = Position{1.2572f, 0.8563f};
  }
  char line[kLineSize];
  std::memcpy(line, kPositionLine, sizeof kPositionLine);
  std::strcat(line, "\r\n");
  FrameInfo info{};
  info.dataType = '!';
  info.position = Position{1.25715f, 0.85623f};
  for (auto _ : state) {
    RouteFrame(line, -1, info);
    for (TcpLink* link = server.links; link != nullptr; link = link->next) OutputClear(link->output);
  }
  state.SetItemsProcessed(state.iterations());
  ResetServerState();
}
BENCHMARK(BM_RouteFrame100);

}  // namespace
