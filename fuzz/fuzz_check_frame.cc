// Fuzz entry point for the frame checks. The input (at most 369 bytes) becomes a NUL-terminated
// line in a 370-byte array; the checks run on copies in the radio-side form (q-construct
// ",qAR,MYCALL-10") and in the TCP form. The line must stay NUL-terminated inside its array; an
// accepted line must end in its only CR LF, a refused one must be unchanged and have no
// position. The forms read calls by different grammars, but where both accept a line they must
// agree on it: the same text once the q-construct is taken out again, the same call, type,
// position and inner packet. Cut to its inner packet, an accepted radio line keeps its tail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frames/axudp.h"
#include "frames/frame_check.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

constexpr char kQText[] = ",qAR,MYCALL-10";
constexpr std::size_t kQLength = sizeof kQText - 1;

bool Prepare() {
  ResetServerState();
  BuildCrcTables();
  const char* words[kPathWordCount] = {"NOGATE", "RFONLY", "TCPIP", "TCPXX", "q", ""};
  for (std::size_t i = 0; i < kPathWordCount; ++i) {
    TextAssign(server.pathWords[i], std::span<const char>(words[i], std::strlen(words[i]) + 1));
  }
  server.dupes.window = 60;
  server.now = 1000000000;
  return true;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  FrameResult result;
  char line[kLineSize];
  FrameInfo info;
};

// dupes nullptr: the line takes no part in the duplicate filter.
void Run(Outcome& out, const char (&input)[kLineSize], bool radio, DupeFilter* dupes) {
  std::memcpy(out.line, input, kLineSize);
  std::memset(&out.info, 0x55, sizeof out.info);
  out.result = radio ? CheckFrame(out.line, kQText, FrameForm::kRadio, server.pathWords,
                                  out.info, dupes, server.now)
                     : CheckFrame(out.line, "", FrameForm::kTcp, server.pathWords, out.info,
                                  dupes, server.now);

  const void* nul = std::memchr(out.line, 0, kLineSize);
  Require(nul != nullptr);
  std::size_t length = TextLength(out.line);
  if (out.result == FrameResult::kAccepted) {
    Require(length >= 2 && out.line[length - 2] == '\r' && out.line[length - 1] == '\n');
    for (std::size_t i = 0; i + 2 < length; ++i) {
      Require(out.line[i] != '\r' && out.line[i] != '\n');
    }
    Require(std::memchr(out.info.srcCall, 0, kCallSize) != nullptr);
    Require(out.info.packetStart < length);
    Require(out.info.packetStart == 0 || out.line[out.info.packetStart - 1] == '}');
  } else {
    Require(std::memcmp(out.line, input, kLineSize) == 0);
    Require(!PositionIsSet(out.info.position));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = Prepare();
  (void)prepared;
  if (size > kLineSize - 1) size = kLineSize - 1;
  char input[kLineSize] = {};
  std::memcpy(input, data, size);
  // Each input gets its own window, so what earlier inputs recorded cannot refuse it.
  server.now += server.dupes.window + 1;

  for (bool radio : {true, false}) {
    Outcome first;
    Run(first, input, radio, &server.dupes);
    if (first.result != FrameResult::kAccepted) continue;
    // The accepted line is recorded: the same line again is a duplicate. The other form may
    // refuse it earlier, by its own grammar, but never accept it.
    Outcome again;
    Run(again, input, radio, &server.dupes);
    Require(again.result == FrameResult::kDuplicate);
    Outcome other;
    Run(other, input, !radio, &server.dupes);
    Require(other.result != FrameResult::kAccepted);
    Outcome skipped;
    Run(skipped, input, radio, nullptr);
    Require(skipped.result == FrameResult::kAccepted);
    Require(std::strcmp(skipped.line, first.line) == 0);
  }

  Outcome radio;
  Run(radio, input, true, nullptr);
  Outcome tcp;
  Run(tcp, input, false, nullptr);
  if (radio.result == FrameResult::kAccepted) {
    // The gated packet is the tail of the line from the inner packet on.
    std::string packet(radio.line + radio.info.packetStart);
    FrameInfo info = radio.info;
    char cut[kLineSize];
    std::memcpy(cut, radio.line, kLineSize);
    CutToInnermostPacket(cut, info);
    Require(info.packetStart == 0 && packet == cut);
  }
  if (radio.result == FrameResult::kAccepted && tcp.result == FrameResult::kAccepted) {
    Require(radio.info.packetStart == tcp.info.packetStart);
    std::string_view marked(radio.line, TextLength(radio.line));
    std::size_t at = marked.find(std::string_view(kQText, kQLength));
    Require(at != std::string_view::npos && marked[at + kQLength] == ':');
    std::string_view plain(tcp.line, TextLength(tcp.line));
    Require(marked.substr(0, at) == plain.substr(0, at));
    Require(marked.substr(at + kQLength) == plain.substr(at));
    Require(std::strcmp(radio.info.srcCall, tcp.info.srcCall) == 0);
    Require(radio.info.dataType == tcp.info.dataType);
    Require(std::memcmp(&radio.info.position, &tcp.info.position, sizeof(Position)) == 0);
  }
  return 0;
}
