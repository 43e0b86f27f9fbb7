// The uplink line path with transmitting off and on: the checks, the gate and the fan-out of a
// feed line to 100 clients, the gate's heard table holding 500 stations of the transmit port.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "frames/filter.h"
#include "frames/frame_check.h"
#include "frames/tx_gate.h"
#include "server/fanout.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "server/transmit.h"
#include "support/text.h"

namespace {

constexpr int kClients = 100;
constexpr int kHeardStations = 500;
constexpr int kMessageEvery = 16;  // one line in 16 is a message to a heard station

// Clients with range and mixed filters, as the fan-out benchmarks have them, and transmitting
// on the first KISS input (which is not connected: a frame sent is dropped there, after the gate
// did all its work).
void SetUp(bool transmit) {
  ResetServerState();
  server.dupes.window = 60;
  server.now = 1000000;
  for (int i = 0; i < kClients; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    close(fds[1]);
    Link* link = NewLink(kHttpRole, fds[0]);
    link->role = &kClientRole;
    const char* filter = (i % 2) ? "m/50" : "r/49/-72/100 t/m";
    FilterReport report{};
    ParseFilter(link->filter, std::span<const char>(filter, std::strlen(filter)), report);
    link->position = Position{1.2572f, 0.8563f};
  }
  if (!transmit) return;
  server.radioInputCount = 1;
  server.radioInputs[0].link = nullptr;
  server.tx.enabled = true;
  server.tx.radioInput = 0;
  server.tx.settings = DefaultGateSettings(CText("K1ABC-10"));
  TextAssign(server.tx.settings.path, "WIDE1-1");
  for (int i = 0; i < kHeardStations; ++i) {
    const std::string heard = "N" + std::to_string(i % 10) + "H" + std::string(1, 'A' + i / 260) +
                              std::string(1, 'A' + (i / 10) % 26) + ">APRS,WIDE1-1*:>heard";
    NoteTransmitPortFrame(&server.radioInputs[0],
                          std::span<const char>(heard.c_str(), heard.size() + 1));
  }
}

void UplinkLine(benchmark::State& state) {
  const bool transmit = state.range(0) != 0;
  SetUp(transmit);
  char line[kLineSize];
  FrameInfo info{};
  uint32_t sequence = 0;
  for (auto _ : state) {
    const uint32_t n = sequence++;
    std::string text;
    if (n % kMessageEvery == 0) {
      const uint32_t to = (n / kMessageEvery) % kHeardStations;
      std::string addressee = "N" + std::to_string(to % 10) + "H" + std::string(1, 'A' + to / 260) +
                              std::string(1, 'A' + (to / 10) % 26);
      addressee.resize(9, ' ');
      text =
          "K1XYZ>APRS,TCPIP*,qAC,T2TEST::" + addressee + ":message " + std::to_string(n) + "\r\n";
    } else {
      text = "N0CALL-7>APRS,WIDE1-1*,WIDE2-1,qAR,IGATE:!4903.50N/07201.75W-PHG2360 comment " +
             std::to_string(n) + "\r\n";
    }
    TextAssign(line, std::span<const char>(text.c_str(), text.size() + 1));
    const FrameResult result =
        CheckFrame(line, "", FrameForm::kTcp, server.pathWords, info, &server.dupes, server.now);
    if (result == FrameResult::kAccepted) {
      GateTcpLine(line);
      RouteFrame(line, -1, info);
    }
    for (Link* link = server.links; link != nullptr; link = link->next) {
      OutputClear(link->output);
      link->runStart = link->runEnd = 0;  // as if sent
    }
    ClearPassLines(server.passLines);
    // A second of the clock every 100 lines: the rate windows move on.
    if (n % 100 == 99) server.now += 1;
  }
  state.SetItemsProcessed(state.iterations());
  ResetServerState();
}
BENCHMARK(UplinkLine)->ArgName("transmit")->Arg(0)->Arg(1);

}  // namespace
