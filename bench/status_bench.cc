// Time to build one status answer (gather the model, render the form) with a full heard table
// and a hundred clients: what one HTTP request costs the loop.
#include <benchmark/benchmark.h>

#include <string>

#include "frames/radio_heard.h"
#include "frames/station_table.h"
#include "server/http_server.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

constexpr uint32_t kNow = 1000000000;

// The server as a busy gateway shows it: kHeardStationCount stations heard with positions, a
// hundred clients with counters, traffic in every minute and hour.
void FillServer() {
  ResetServerState();
  server.now = kNow;
  server.wallNow = 1797939123;
  server.startTime = kNow - 2 * 86400;
  TextAssign(server.settings.serverCall, "N0CALL-10");
  server.udp.port = 14580;
  server.serverPosition = Position{-0.19f, 0.84f};
  for (uint32_t i = 0; i < kHeardStationCount; ++i) {
    FrameInfo info{};
    const std::string call = "N" + std::to_string(i % 10) + "AB" + std::to_string(i);
    TextAssign(info.srcCall, std::span<const char>(call.c_str(), call.size() + 1));
    info.dataType = '!';
    const std::string line = call + ">APRS,DIGI1*,qAU,N0CALL-10:!4800.00N/01100.00E>x\r\n";
    const uint32_t at = kNow - (kHeardStationCount - i) * 60;
    NoteRadioFrame(server.stations, std::span<const char>(line.c_str(), line.size() + 1), info, 0,
                   at);
    NoteStationPosition(server.stations, info.srcCall,
                        Position{-0.19f - 0.001f * static_cast<float>(i % 50), 0.84f}, at);
  }
  for (int i = 0; i < 100; ++i) {
    Link* link = new Link{};
    link->role = &kClientRole;
    link->socket = -1;
    link->connectTime = kNow - 3600;
    link->verified = true;
    TextAssign(link->host, "192.0.2.1");
    TextAssign(link->port, "40000");
    TextAssign(link->call, "N1CLI-1");
    TextAssign(link->software, "client 1.0");
    link->counts.txFrames = 123456;
    link->counts.txBytes = 12345678;
    link->next = server.links;
    server.links = link;
  }
  for (uint32_t t = 0; t < 2 * 86400; t += 30) {
    CountTraffic(server.traffic, Traffic::kRadioAccepted, kNow - t);
  }
}

void BuildAnswer(benchmark::State& state, const char* line) {
  FillServer();
  std::string header;
  Answer body;
  std::size_t bytes = 0;
  for (auto _ : state) {
    BuildHttpAnswer(std::span<const char>(line, std::char_traits<char>::length(line) + 1), header,
                    body);
    bytes = header.size() + body.bytes.size();
    benchmark::DoNotOptimize(body.bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  ResetServerState();
}

void BM_StatusPage(benchmark::State& state) { BuildAnswer(state, "GET / HTTP/1.1\r"); }
void BM_StatusJson(benchmark::State& state) { BuildAnswer(state, "GET /status.json HTTP/1.1\r"); }
void BM_StatusMetrics(benchmark::State& state) { BuildAnswer(state, "GET /metrics HTTP/1.1\r"); }

BENCHMARK(BM_StatusPage);
BENCHMARK(BM_StatusJson);
BENCHMARK(BM_StatusMetrics);

}  // namespace
