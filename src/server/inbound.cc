#include "server/inbound.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "core/readiness.h"
#include "core/sockets.h"
#include "server/link_roles.h"
#include "server/server_state.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

void HoldSpareDescriptor() {
  if (server.spareDescriptor < 0) server.spareDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The table of listeners: the APRS-IS port, then the status page, each on IPv4 and IPv6.
struct ListenerRow {
  const LinkRole* role;
  uint8_t ipVersion;
};
constexpr ListenerRow kListenerRows[kListenerCount] = {
    {&kClientRole, 4}, {&kClientRole, 6}, {&kHttpRole, 4}, {&kHttpRole, 6}};

// The port text of a listener's row.
std::span<const char> ListenerPort(const Listener& listener) { return listener.role->listenPort(); }

// Why a port could not be bound, in the operator's words.
const char* BindFailureText(int error) {
  switch (error) {
    case EADDRINUSE:
      return "in use";
    case EACCES:
      return "permission denied (below 1024 a port needs privileges)";
    case EAFNOSUPPORT:
      return "no such IP version on this system";
    case EINVAL:
      return "not a port";
    default:
      return std::strerror(error);
  }
}

// One level-1 entry, also on the console without -v: "T:cant bind to port P IPv4: reason" when a
// port fails, or fails for another reason; "T:listening on port P IPv4" when it opens.
void ReportListener(const Listener& listener, int error) {
  char entry[kLineSize];
  TextAssign(entry, error != 0 ? "T:cant bind to port " : "T:listening on port ");
  TextAppend(entry, ListenerPort(listener));
  TextAppend(entry, listener.ipVersion == 6 ? " IPv6" : " IPv4");
  if (error != 0) {
    const char* reason = BindFailureText(error);
    TextAppend(entry, ": ");
    TextAppend(entry, CText(reason));
  }
  LogNotice(entry);
}

// Opens the listener when its port is set and it is due; reports its opening and each change of
// its failure once.
void OpenListener(Listener& listener) {
  std::span<const char> port = ListenerPort(listener);
  if (listener.socket >= 0 || TextAt(port, 0) == 0 || server.now < listener.nextTry) return;
  char portText[kPortSize];
  TextAssign(portText, port);
  int fd = TcpListen(server.readiness, listener.ipVersion, portText, kListenBacklog);
  if (fd >= 0) {
    listener.socket = fd;
    ReportListener(listener, 0);
    listener.failure = 0;
    return;
  }
  int error = errno != 0 ? errno : EINVAL;
  // Tried again once a second: often enough to take a port the moment it is free, without a
  // system call storm from a busy loop.
  listener.nextTry = server.now + 1;
  if (error != listener.failure) ReportListener(listener, error);
  listener.failure = error;
}

// Clients connecting over IPv4 to a dual-stack listener show as ::ffff:a.b.c.d; the operator
// knows them by their IPv4 address.
void StripMappedPrefix(char (&host)[kLineSize]) {
  static constexpr char kMapped[] = "::ffff:";
  constexpr std::size_t n = sizeof kMapped - 1;
  if (TextStartsWith(host, 0, kMapped) && std::strchr(host + n, '.') != nullptr) {
    std::memmove(host, host + n, TextLength(host) - n + 1);
  }
}

// Counts a connection turned away and writes the level-1 entry that reports it: at once for the
// first, then at most once a minute with the number turned away since the last entry, so a crowd
// cannot flood the log while the operator still learns that clients are being refused.
void ReportRefusal(const char* reason) {
  server.refusalsUnreported += 1;
  if (server.nextRefusalReport != 0 && server.now < server.nextRefusalReport) return;
  char entry[kLineSize];
  TextAssign(entry, "T:connections refused (");
  TextAppend(entry, CText(reason));
  TextAppend(entry, "): ");
  AppendNumber(entry, server.refusalsUnreported);
  LogEntry(kConnectionEvent, entry);
  server.refusalsUnreported = 0;
  server.nextRefusalReport = server.now + kRefusalReportSpacing;
}

// Reads and drops what the peer of a refused connection has sent. True when the peer has ended
// the connection (or it failed), so the socket can be closed without a reset.
bool DrainRefused(int fd) {
  constexpr int kReadsAtOnce = 8;  // a peer that keeps sending is closed at its time limit
  char scratch[512];
  for (int i = 0; i < kReadsAtOnce; ++i) {
    int n = TransportOf(TransportKind::kSocket).read(fd, scratch, sizeof scratch);
    if (n < 0) return true;
    if (n == 0) return false;
  }
  return false;
}

// Sends the refusal and ends this side of the connection. What the peer sent before it read
// the refusal is then read until the peer closes, in a slot of the refusal table; a socket
// closed with unread bytes would reset the connection, and the peer would lose the refusal.
// Without a free slot (or when the descriptor cannot be watched) it is closed at once.
void Refuse(int fd, const char* text, bool mayLinger) {
  (void)TransportSendBytes(TransportKind::kSocket, fd, {text, std::strlen(text)});
  (void)shutdown(fd, SHUT_WR);
  if (!DrainRefused(fd) && mayLinger && fd < kMaxDescriptors) {
    for (Refusal& refusal : server.refusals) {
      if (refusal.socket >= 0) continue;
      refusal.socket = fd;
      refusal.until = server.now + kRefusalLinger;
      NewDescriptor(server.readiness, fd);
      return;
    }
  }
  TransportClose(TransportKind::kSocket, fd);
}

}  // namespace

void WatchRefusals() {
  for (const Refusal& refusal : server.refusals) {
    if (refusal.socket >= 0) WatchRead(server.readiness, refusal.socket);
  }
}

void ServeRefusals() {
  for (Refusal& refusal : server.refusals) {
    if (refusal.socket < 0) continue;
    const bool ended =
        FdSetHas(refusal.socket, server.readiness.readSet) && DrainRefused(refusal.socket);
    if (!ended && server.now < refusal.until) continue;
    TransportClose(TransportKind::kSocket, refusal.socket);
  }
}

void OpenListeners() {
  HoldSpareDescriptor();
  for (std::size_t i = 0; i < kListenerCount; ++i) {
    Listener& listener = server.listeners[i];
    if (listener.role == nullptr) {  // the first call after a reset
      listener.role = kListenerRows[i].role;
      listener.ipVersion = kListenerRows[i].ipVersion;
    }
    OpenListener(listener);
  }
}

bool AcceptOne(int listener, const LinkRole& role) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  int32_t fd = TcpAccept(server.readiness, listener, &address, &length);
  const char* refusal = role.refusalText;
  if (fd < 0) {
    bool taken = false;
    if ((errno == EMFILE || errno == ENFILE) && server.spareDescriptor >= 0) {
      close(server.spareDescriptor);
      server.spareDescriptor = -1;
      fd = TcpAccept(server.readiness, listener, nullptr, nullptr);
      taken = fd >= 0;
      if (taken) {
        // The spare is wanted back at once, so this one cannot wait for its peer.
        Refuse(fd, refusal, false);
        ReportRefusal("no descriptor left");
      }
      HoldSpareDescriptor();
    }
    return taken;
  }
  // A descriptor the sets cannot hold is refused like a connection beyond the limit.
  if (server.linkCount >= server.settings.maxConnects || fd >= kMaxDescriptors) {
    Refuse(fd, refusal, true);
    ReportRefusal(fd >= kMaxDescriptors ? "no descriptor left" : "connection limit -m reached");
    return true;
  }
  Link* link = NewLink(role, fd);
  if (link == nullptr) return true;
  // Admissions of this pass count against the limit at once.
  server.linkCount += 1;
  if (role.loginLimit != 0) link->loginDeadline = server.now + role.loginLimit;
  if (role.greets) GreetClient(link, address, length);
  return true;
}

void AcceptWaiting(const Listener& listener) {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    if (!AcceptOne(listener.socket, *listener.role)) return;
  }
}

void RunLoginTimer(Link* link) {
  if (link->loginDeadline == 0 || link->socket < 0) return;
  if (link->verified || link->loginLines > 0) {
    link->loginDeadline = 0;  // logged in: it may stay silent as long as it likes
    return;
  }
  if (server.now < link->loginDeadline) return;
  char entry[kLineSize];
  TextAssign(entry, "T:no login within ");
  AppendNumber(entry, RoleOf(link).loginLimit);
  TextAppend(entry, " s: ");
  TextAppend(entry, link->host);
  TextAppend(entry, " ");
  TextAppend(entry, link->port);
  LogEntry(kConnectionEvent, entry);
  CloseWithText(link, "# login timeout\r\n");
}

void LogConnect(std::span<const char> host, std::span<const char> port) {
  char entry[kLineSize];
  TextAssign(entry, "T:connect to: ");
  TextAppend(entry, host);
  TextAppend(entry, " ");
  TextAppend(entry, port);
  LogEntry(kConnectionEvent, entry);
}

void GreetClient(Link* link, const sockaddr_storage& address, socklen_t length) {
  char host[kLineSize] = "";
  char port[kLineSize] = "";
  (void)NumericHostPort(reinterpret_cast<const sockaddr*>(&address), length, host, port);
  StripMappedPrefix(host);
  TextAssign(link->host, host);
  TextAssign(link->port, port);
  LogConnect(host, port);
  char banner[kLineSize];
  TextAssign(banner, "# ");
  TextAppend(banner, kVersionText);
  TextAppend(banner, "\r\n");
  QueueLine(link, banner);
}
