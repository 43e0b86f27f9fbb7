#include "server/inbound.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/sockets.h"
#include "core/log.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// A descriptor held in reserve: when accept fails because the process has no descriptor left,
// it is given up for a moment so the waiting connection can be taken and refused, instead of
// staying in the backlog and waking every pass.
int spareDescriptor = -1;

void HoldSpareDescriptor() {
  if (spareDescriptor < 0) spareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void OpenListener(int32_t& listener, const char* port) {
  if (listener != -1 || port[0] == 0) return;
  listener = TcpListen(port, kListenBacklog);
  if (listener < 0) {
    listener = -1;
    if (server.verbose) {
      ConsoleWrite("cant bind to port ");
      ConsoleWriteLine(std::span<const char>(port, kPortSize));
    }
  }
}

// Clients connecting over IPv4 to a dual-stack listener show as ::ffff:a.b.c.d; the operator
// knows them by their IPv4 address.
void StripMappedPrefix(char (&host)[kLineSize]) {
  static constexpr char kMapped[] = "::ffff:";
  constexpr std::size_t n = sizeof kMapped - 1;
  if (std::strncmp(host, kMapped, n) == 0 && std::strchr(host + n, '.') != nullptr) {
    std::memmove(host, host + n, TextLength(host) - n + 1);
  }
}

}  // namespace

void OpenListeners() {
  HoldSpareDescriptor();
  OpenListener(server.tcpListener, server.tcpPort);
  OpenListener(server.httpListener, server.httpPort);
}

void AcceptOne(int listener, char kind) {
  socklen_t length = kLineSize;
  int32_t fd = TcpAccept(listener, server.workLine, &length);
  const char* refusal = kind == 'S' ? "# server full\r\n" : "server full";
  if (fd < 0) {
    if ((errno == EMFILE || errno == ENFILE) && spareDescriptor >= 0) {
      close(spareDescriptor);
      spareDescriptor = -1;
      length = kLineSize;
      fd = TcpAccept(listener, server.workLine, &length);
      if (fd >= 0) CloseWithText(fd, std::span<const char>(refusal, std::strlen(refusal) + 1));
      HoldSpareDescriptor();
    }
    TextClear(server.workLine);
    return;
  }
  TextClear(server.workLine);
  // A descriptor the sets cannot hold is refused like a connection beyond the limit.
  if (server.linkCount >= server.maxConnects || fd >= kMaxDescriptors) {
    CloseWithText(fd, std::span<const char>(refusal, std::strlen(refusal) + 1));
    return;
  }
  TcpLink* link = NewLink(kind, fd);
  if (link != nullptr && kind == 'S') GreetClient(link);
}

void LogConnect(std::span<const char> host, std::span<const char> port) {
  char entry[kLineSize];
  TextAssign(entry, "T:connect to: ");
  TextAppend(entry, host);
  TextAppend(entry, " ");
  TextAppend(entry, port);
  LogEntry(kConnectionEvent, entry);
}

void GreetClient(TcpLink* link) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (PeerAddress(link->socket, &address, &length) == 0) {
    char host[kLineSize] = "";
    char port[kLineSize] = "";
    (void)NumericHostPort(reinterpret_cast<sockaddr*>(&address), length, host, port);
    StripMappedPrefix(host);
    TextAssign(link->host, host);
    TextAssign(link->port, port);
    LogConnect(host, port);
  }
  char banner[kLineSize];
  TextAssign(banner, "# ");
  TextAppend(banner, kVersionText);
  TextAppend(banner, "\r\n");
  QueueLine(link, banner);
}
