// Fuzz entry point for the line reader. The input's first byte picks the size of the pieces in
// which the rest arrives on a connected pair (1 to 256 times 64 bytes); each piece is followed
// by one read of the link, as the loop's passes would do. Whatever the pieces, the reader must
// hand on exactly the lines a plain split gives: every line of 1 to 369 bytes before a line
// feed, in order, while longer lines are dropped whole and the unfinished end stays held.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frames/axudp.h"
#include "server/event_loop.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/console.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::size_t kMostInput = 200000;  // within what the pair's buffer takes at once
  if (size < 1 || size > kMostInput) return 0;
  // The state is reset once: wiping it (about 1.5 MB) twice per input held the fuzzer at a
  // hundred inputs a second. Each input gets a link of its own, which is all the checks read;
  // what the lines leave in the shared tables (duplicates, stations, counters) stays, as in a
  // server that has been running a while.
  static const bool once = [] {
    ResetServerState();
    BuildCrcTables();
    ConsoleDiscard();
    server.now = 1000000000;
    return true;
  }();
  (void)once;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  Link* link = NewLink(kClientRole, fds[0]);
  Require(link != nullptr);

  // The plain split: lines of 1 to 369 bytes before a line feed.
  uint32_t wantLines = 0;
  uint32_t wantBytes = 0;
  std::size_t lineStart = 1;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] != '\n') continue;
    std::size_t length = i - lineStart;
    // The reader hands lines on up to their first NUL only; a line is counted by its text.
    std::size_t text = 0;
    while (text < length && data[lineStart + text] != 0) ++text;
    if (length > 0 && length < kLineSize) {
      wantLines += 1;
      wantBytes += static_cast<uint32_t>(text);
    }
    lineStart = i + 1;
  }

  const std::size_t piece = (static_cast<std::size_t>(data[0]) + 1) * 64;
  for (std::size_t at = 1; at < size && link->socket >= 0; at += piece) {
    std::size_t n = size - at < piece ? size - at : piece;
    Require(send(fds[1], data + at, n, MSG_DONTWAIT) == static_cast<ssize_t>(n));
    ReadLink(link);
    Require(link->rxFill >= 0 && link->rxFill <= static_cast<int32_t>(kLineSize));
  }
  for (int i = 0; i < 4 && link->socket >= 0; ++i) ReadLink(link);
  Require(link->counts.rxFrames == wantLines);
  Require(link->counts.rxBytes == wantBytes);
  close(fds[1]);
  if (link->socket >= 0) close(link->socket);
  server.links = link->next;  // the only link, so the head of the list
  FreeLink(link);
  return 0;
}
