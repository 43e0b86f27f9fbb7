#include "core/state.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <type_traits>

#include "core/sockets.h"
#include "support/console.h"
#include "support/text.h"

ServerState server;

static_assert(std::is_trivially_copyable_v<ServerState>, "the state is reset with memset");

void FreeLink(TcpLink* link) { delete link; }

void ResetServerState() {
  for (TcpLink* link = server.links; link != nullptr;) {
    TcpLink* next = link->next;
    if (link->socket >= 0) close(link->socket);
    FreeLink(link);
    link = next;
  }
  std::memset(&server, 0, sizeof server);

  static constexpr const char* kPathWords[kPathWordCount] = {"NOGATE", "RFONLY", "TCPIP",
                                                             "TCPXX",  "q",      ""};
  for (std::size_t i = 0; i < kPathWordCount; ++i) {
    TextAssign(server.pathWords[i], std::span<const char>(kPathWords[i], std::strlen(kPathWords[i]) + 1));
  }
  server.udpSocket = -1;
  server.uplink.gateway = -1;
  server.tcpListener = -1;
  server.httpListener = -1;
  server.dupeTime = 60;
  server.maxConnects = 20;
  server.logLevel = 6;
}

TcpLink* NewLink(char kind, int socket) {
  if (socket < 0) return nullptr;
  TcpLink* link = new (std::nothrow) TcpLink{};
  if (link == nullptr) {
    close(socket);
    if (server.verbose) ConsoleWriteLine("tcp conn out of memory");
    return nullptr;
  }
  link->socket = socket;
  link->kind = kind;
  (void)SetNonBlocking(socket);
  (void)SetNoDelay(socket);
  // A peer that vanished without closing is found by the kernel's probes.
  if (kind == 'G' || kind == 'S') (void)SetKeepAlive(socket);
  link->next = server.links;
  server.links = link;
  return link;
}

// Moves the first n queued bytes out of the transmit buffer after they were sent.
static void ConsumeSent(TcpLink* link, int n) {
  std::memmove(link->txBuf, link->txBuf + n, static_cast<std::size_t>(link->txFill - n));
  link->txFill -= n;
  if (link->connectTime == 0) link->connectTime = server.now;
}

// Appends the bytes of a line to the transmit buffer and counts the line as queued.
static void Append(TcpLink* link, const char* bytes, std::size_t count, std::size_t lineLength) {
  std::memcpy(link->txBuf + link->txFill, bytes, count);
  link->txFill += static_cast<int32_t>(count);
  link->txFrames += 1;
  link->txBytes += static_cast<uint32_t>(lineLength);
}

bool QueueLine(TcpLink* link, std::span<const char> line) {
  std::size_t len = TextLength(line);
  std::size_t fill = static_cast<std::size_t>(link->txFill);
  if (len + fill >= kLineSize && fill > 0 && len < kLineSize && link->socket >= 0) {
    // Make room with what the socket takes now, so a reader that keeps up loses nothing. The
    // new line rides in the same send; what of it the socket does not take is queued.
    int n = SendTwo(link->socket, link->txBuf, fill, line.data(), len);
    if (n > 0 && static_cast<std::size_t>(n) >= fill) {
      std::size_t taken = static_cast<std::size_t>(n) - fill;
      ConsumeSent(link, static_cast<int>(fill));
      Append(link, line.data() + taken, len - taken, len);
      return true;
    }
    if (n > 0) ConsumeSent(link, n);
  }
  if (len + static_cast<std::size_t>(link->txFill) >= kLineSize) {
    if (server.verbose) ConsoleWriteLine("tx buf overflow");
    return false;
  }
  Append(link, line.data(), len, len);
  return true;
}

void WriteLink(TcpLink* link) {
  int n = SendBytes(link->socket, link->txBuf, static_cast<std::size_t>(link->txFill));
  if (n <= 0) {
    link->txFill = 0;  // the queued bytes are lost; the link stays open
    return;
  }
  ConsumeSent(link, n);
}

void WriteQueuedEarly(TcpLink* link) {
  int n = SendBytes(link->socket, link->txBuf, static_cast<std::size_t>(link->txFill));
  if (n > 0) ConsumeSent(link, n);
}

void CloseWithText(int32_t& socket, std::span<const char> text) {
  (void)SendBytes(socket, text.data(), TextLength(text));
  close(socket);
  socket = -1;
}
