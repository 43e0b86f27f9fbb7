#include "server/event_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "server/inbound.h"
#include "core/sockets.h"
#include "server/resolver.h"
#include "server/uplink.h"
#include "frames/axudp.h"
#include "frames/fanout.h"
#include "frames/frame_check.h"
#include "frames/login.h"
#include "services/beacon.h"
#include "services/command_line.h"
#include "services/keepalive.h"
#include "core/log.h"
#include "services/statistics.h"
#include "services/status_page.h"
#include "support/console.h"
#include "support/text.h"

namespace {

// Added to the monotonic clock, which starts near 0 at boot: an interval-clock reading is then
// never 0 nor small, and about 100 years pass before it wraps.
constexpr uint32_t kIntervalClockBase = 1000000000;

// Reads both clocks into the state: the interval clock from CLOCK_MONOTONIC, the wall clock for
// the texts.
void ReadClocks() {
  timespec monotonic{};
  (void)clock_gettime(CLOCK_MONOTONIC, &monotonic);
  server.now = kIntervalClockBase + static_cast<uint32_t>(monotonic.tv_sec);
  server.wallNow = static_cast<uint32_t>(std::time(nullptr));
}

// Standard input, output and error must be open: otherwise a socket could be given descriptor 1
// and receive the console.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0) {
      int spare = open("/dev/null", O_RDWR);
      if (spare >= 0 && spare != fd) close(spare);
    }
  }
}

// Lets the process hold as many links as its hard limit allows, but never more descriptors than
// the select sets can hold.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > static_cast<rlim_t>(kMaxDescriptors)) wanted = kMaxDescriptors;
  limit.rlim_cur = wanted;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

void WatchRead(int fd) {
  if (FdSetAdd(fd, server.readSet) && fd > server.highestDescriptor) server.highestDescriptor = fd;
}

void WatchWrite(int fd) {
  if (FdSetAdd(fd, server.writeSet) && fd > server.highestDescriptor) server.highestDescriptor = fd;
}

// Runs the per-link timers, puts every open socket into the sets and counts the links.
void SetUpWalk() {
  server.linkCount = 0;
  for (TcpLink* link = server.links; link != nullptr; link = link->next) {
    // The uplink's first line is its login: no beacon before the connect has completed.
    if (link->kind != 'G' || UplinkLoggedIn(link)) RunBeaconTimer(link);
    if (link->kind == 'S') RunKeepaliveTimer(link);
    if (link->kind == 'G') {
      server.uplinkWanted = false;
      RunUplinkTimers(link);
    }
    if (link->kind == 'W' && link->socket >= 0) {
      if (link->connectTime == 0) {
        link->connectTime = server.now;
      } else if (server.now > link->connectTime + kHttpTimeLimit) {
        CloseWithText(link->socket, "timeout");
      }
    }
    link->writeWatched = false;
    if (link->socket >= 0 && UplinkConnecting(link)) {
      WatchWrite(link->socket);  // writable once the connect has completed or failed
    } else if (link->socket >= 0) {
      WatchRead(link->socket);
      if (link->txFill > 0) {
        WatchWrite(link->socket);
        link->writeWatched = true;
      }
    }
    server.linkCount += 1;
  }
}

// The one wait of the pass. When select fails, nothing counts as ready: a blocking accept on a
// listener that is not ready would stall the loop.
void Wait() {
  TextClear(server.workLine);
  ConsoleFlush();
  // While a gateway name is looked up the wait is short, so the answer is taken soon after it
  // comes; the lookup itself runs apart from the loop.
  timeval limit{2, 0};
  if (LookupRunning()) limit = {0, 100000};
  int count = select(server.highestDescriptor + 1, reinterpret_cast<fd_set*>(&server.readSet),
                     reinterpret_cast<fd_set*>(&server.writeSet), nullptr, &limit);
  if (count < 0) {
    FdSetClear(server.readSet);
    FdSetClear(server.writeSet);
  }
}

// Datagrams from the radio side down the frame path: what one receive call takes (up to
// kUdpDatagramsPerPass), handled in order. Lines routed in one pass leave in one send per link,
// so a busy radio port does not cost one send per client for every frame. The queue is empty
// again at the end, so nothing waits in it while select watches the socket.
void ServeUdp() {
  do {
    if (!ReceiveUdp()) return;  // nothing was waiting
    FrameResult result = CheckFrame(server.workLine, server.udpQText, kRadioWordCount, server.frameInfo);
    if (result == FrameResult::kAccepted) {
      RouteFrame(server.workLine, server.udpSocket, server.frameInfo);
      server.uplinkWanted = true;
    }
    if (server.verbose || server.logLevel > 1) {
      LogFrame(static_cast<int32_t>(result), nullptr, server.workLine, server.frameInfo.position);
    }
  } while (server.udpQueueNext < server.udpQueueCount);
}

void CloseLink(TcpLink* link) {
  close(link->socket);
  link->socket = -1;
}

// Removes closed records, writes queued output and reads every readable link. Output queued
// during this pass (routed radio frames, lines of links served earlier in the walk) is sent at
// once rather than after another select. A removed record's neighbour carries on the walk, so
// no link is served twice in one pass.
void ServiceWalk() {
  TcpLink** at = &server.links;
  while (*at != nullptr) {
    TcpLink* link = *at;
    if (link->socket < 0) {
      if (server.verbose && link->connectTime != 0 && link->kind != 'W') LogLinkClosed(link);
      UplinkRemoved(link);
      *at = link->next;
      FreeLink(link);
      continue;
    }
    if (UplinkConnecting(link)) {
      if (FdSetHas(link->socket, server.writeSet)) FinishUplinkConnect(link);
      if (link->socket < 0) continue;  // failed: the record is removed at once, above
    }
    if (FdSetHas(link->socket, server.writeSet)) {
      WriteLink(link);
    } else if (!link->writeWatched && link->txFill > 0) {
      WriteQueuedEarly(link);  // queued in this pass: out now, not one select later
    }
    if (FdSetHas(link->socket, server.readSet)) ReadLink(link);
    at = &link->next;
  }
}

// Takes the first complete line held in the link's receive buffer into workLine. Returns its
// length, or -1 when the buffer holds no complete line.
int TakeHeldLine(TcpLink* link) {
  if (link->rxFill <= 0 || link->rxFill >= static_cast<int32_t>(kLineSize)) return -1;
  const char* lf = static_cast<const char*>(std::memchr(link->rxBuf, '\n', static_cast<std::size_t>(link->rxFill)));
  if (lf == nullptr) return -1;
  int p = static_cast<int>(lf - link->rxBuf);
  std::memcpy(server.workLine, link->rxBuf, static_cast<std::size_t>(p));
  server.workLine[p] = 0;
  link->rxFill -= p + 1;
  std::memmove(link->rxBuf, lf + 1, static_cast<std::size_t>(link->rxFill));
  return p;
}

}  // namespace

void StartUp(int argc, char** argv) {
  ResetServerState();
  BuildCrcTables();
  HoldStandardDescriptors();
  RaiseDescriptorLimit();
  server.argCount = argc;
  server.argValues = argv;
  ParseCommandLine();
  WarnOfUplinkPasscode();
  TextAssign(server.udpQText, ",qAU,");
  TextAppend(server.udpQText, server.serverCall);
  ReadClocks();
  server.startTime = server.now;
  BeaconStartUp();
  if (server.udpSocket >= 0) (void)SetNonBlocking(server.udpSocket);
  ConsoleFlush();
}

void RunPass() {
  // The clocks first: every stamp and timer of the pass uses this one reading.
  ReadClocks();
  // Listeners that could not be opened are retried on every pass.
  OpenListeners();
  // Nothing above the previous pass's highest descriptor was ever set.
  FdSetClearUpTo(server.readSet, server.highestDescriptor);
  FdSetClearUpTo(server.writeSet, server.highestDescriptor);
  server.highestDescriptor = 0;
  if (server.udpSocket >= 0) WatchRead(server.udpSocket);
  if (server.tcpListener >= 0) WatchRead(server.tcpListener);
  if (server.httpListener >= 0) WatchRead(server.httpListener);
  if (server.keepUplink) server.uplinkWanted = true;
  // Timers before the wait, so what they queue is in the write set of this very pass.
  SetUpWalk();
  // The walk has cleared the request when an uplink record exists; a lookup under way is
  // polled here in every pass.
  RunUplinkAttempt();
  Wait();
  // At most one new connection per listener and a bounded number of datagrams per pass: no
  // source can starve the links already served.
  if (server.tcpListener >= 0 && FdSetHas(server.tcpListener, server.readSet)) AcceptOne(server.tcpListener, 'S');
  if (server.httpListener >= 0 && FdSetHas(server.httpListener, server.readSet)) AcceptOne(server.httpListener, 'W');
  if (server.udpSocket >= 0 && FdSetHas(server.udpSocket, server.readSet)) ServeUdp();
  // Write before read, so a line routed in this pass to a link later in the list can still go
  // out in the same pass.
  ServiceWalk();
}

void ReadLink(TcpLink* link) {
  char* work = server.workLine;
  while (link->socket >= 0) {
    // Complete lines already held go first, so none is lost when the peer closes right after
    // sending them.
    int p = TakeHeldLine(link);
    if (p < 0) {
      bool skipping = link->rxFill >= static_cast<int32_t>(kLineSize);
      int held = skipping ? 0 : link->rxFill;
      if (held > 0) std::memcpy(work, link->rxBuf, static_cast<std::size_t>(held));
      int n = ReceiveBytes(link->socket, work + held, kLineSize - static_cast<std::size_t>(held));
      if (n < 0) {
        CloseLink(link);  // an unfinished last line goes with the record
        return;
      }
      if (n == 0) return;
      link->lastRead = server.now;
      int total = held + n;
      if (skipping) {
        // An over-long line is dropped up to and including its line feed.
        const char* lf = static_cast<const char*>(std::memchr(work, '\n', static_cast<std::size_t>(n)));
        if (lf == nullptr) return;
        int rest = n - static_cast<int>(lf + 1 - work);
        std::memmove(work, lf + 1, static_cast<std::size_t>(rest));
        total = rest;
        link->rxFill = 0;
      }
      const char* lf = static_cast<const char*>(std::memchr(work, '\n', static_cast<std::size_t>(total)));
      if (lf == nullptr) {
        // kLineSize bytes without a line feed start the skipping.
        std::memcpy(link->rxBuf, work, static_cast<std::size_t>(total));
        link->rxFill = total;
        return;
      }
      p = static_cast<int>(lf - work);
      link->rxFill = total - p - 1;
      std::memcpy(link->rxBuf, lf + 1, static_cast<std::size_t>(link->rxFill));
      work[p] = 0;
    }
    // A bare line feed ends the reading of this link for the pass.
    if (p == 0) return;
    HandleLine(link, std::span<char>(server.workLine));
    if (link->kind == 'W') return;
  }
}

void HandleLine(TcpLink* link, std::span<char> line) {
  link->rxFrames += 1;
  link->rxBytes += static_cast<uint32_t>(TextLength(line));
  if (link->kind == 'W') {
    ServeStatusPage(link, line);
    return;
  }
  if (link->kind == 'G') {
    NoteUplinkLine(link, line);
  } else if (!link->verified && HandleLogin(line, link)) {
    return;
  }
  // Lines of unverified clients stay out of the duplicate filter: they must not be able to
  // suppress the same frame arriving from the radio or from a verified link.
  // The uplink counts as verified here whatever the gateway answered: its lines are routed.
  const bool trusted = link->verified || link->kind == 'G';
  FrameResult result = CheckFrame(line, "", kTcpWordCount, server.frameInfo,
                                  trusted ? DupeCheck::kUse : DupeCheck::kSkip);
  if (PositionIsSet(server.frameInfo.position) && TextEqual(server.frameInfo.srcCall, link->call)) {
    link->position = server.frameInfo.position;
  }
  if (!trusted) return;
  if (result == FrameResult::kAccepted) RouteFrame(line, link->socket, server.frameInfo);
  if (server.verbose || server.logLevel > 1) {
    LogFrame(static_cast<int32_t>(result), link, line, server.frameInfo.position);
  }
}
