#include "server/event_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/log.h"
#include "core/readiness.h"
#include "core/sockets.h"
#include "core/traffic_series.h"
#include "frames/axudp.h"
#include "frames/frame_check.h"
#include "frames/radio_heard.h"
#include "server/beacon.h"
#include "server/client_login.h"
#include "server/command_line.h"
#include "server/fanout.h"
#include "server/inbound.h"
#include "server/lifecycle.h"
#include "server/link_roles.h"
#include "server/pass_shares.h"
#include "server/radio_inputs.h"
#include "server/resolver.h"
#include "server/server_state.h"
#include "server/statistics.h"
#include "server/transmit.h"
#include "server/udp_radio.h"
#include "server/uplink.h"
#include "support/console.h"
#include "support/number_text.h"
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
  LogClock(server.wallNow);
}

// The millisecond clock of write batching; monotonic, so a clock step cannot hold lines.
uint64_t ReadMillis() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// The longest wait of a pass, in milliseconds.
constexpr uint64_t kLongestWait = 2000;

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
// the descriptor sets can hold.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY || wanted > static_cast<rlim_t>(kMaxDescriptors))
    wanted = kMaxDescriptors;
  limit.rlim_cur = wanted;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

void CloseLink(Link* link) { CloseLinkSocket(link); }

// A client that cannot keep up: its queue has refused lines and not drained for kFullQueueLimit
// seconds. The uplink is never closed for this; its refused lines are only counted.
void CloseIfStuck(Link* link) {
  if (!RoleOf(link).closeWhenStuck || !link->queueFull ||
      server.now - link->fullSince < kFullQueueLimit)
    return;
  char entry[kLineSize];
  TextAssign(entry, "T:closed ");
  TextAppend(entry, link->call);
  TextAppend(entry, " ");
  TextAppend(entry, link->host);
  TextAppend(entry, ": output queue full for ");
  AppendNumber(entry, kFullQueueLimit);
  TextAppend(entry, " s, txd=");
  AppendNumber(entry, link->counts.txDrops);
  LogEntry(kConnectionEvent, entry);
  CloseLink(link);
}

// When the pass must wake to send held lines: the link's oldest held byte plus the batching
// time, or now for lines that leave at once. Zero when nothing is held for a send (an empty
// queue, or a full socket that the wait watches instead).
uint64_t SendDueAt(const Link* link) {
  if (link->socket < 0 || !LinkHasOutput(link) || link->writeBlocked) return 0;
  if (!RoleOf(link).batched || server.settings.batchMillis == 0 ||
      LinkHeldBytes(link) >= kBatchFlushBytes) {
    return server.nowMillis;
  }
  return link->heldSince + server.settings.batchMillis;
}

// The radio socket: a receive buffer large enough for a burst while the loop is busy, and the
// system's count of datagrams it still had to drop. What the system grants is logged. Its link
// is read first in every pass (its datagrams before any link's lines, as a burst must leave the
// socket's buffer before it overflows), so it takes the highest sequence number.
void PrepareRadioSocket() {
  if (server.udp.socket < 0) return;
  server.udp.link = NewLink(kUdpRole, server.udp.socket);
  if (server.udp.link == nullptr) {  // the socket is closed already
    server.udp.socket = -1;
    return;
  }
  server.udp.link->sequence = UINT64_MAX;
  server.udp.receiveBuffer = UdpSetReceiveBuffer(server.udp.socket, kUdpReceiveBuffer);
  const bool counted = UdpCountDrops(server.udp.socket) == 0;
  if (counted) server.udp.kernelDrops = 0;
  char entry[kLineSize];
  TextAssign(entry, "U:radio socket receive buffer ");
  AppendNumber(entry, server.udp.receiveBuffer);
  TextAppend(entry, " bytes");
  if (server.udp.receiveBuffer < kUdpReceiveBuffer) {
    TextAppend(entry, ", less than the ");
    AppendNumber(entry, kUdpReceiveBuffer);
    TextAppend(entry, " asked for");
  }
  if (!counted) TextAppend(entry, ", datagrams dropped by the system are not counted");
  LogEntry(kConnectionEvent, entry);
}

// Logs datagrams the system dropped because the radio socket's buffer was full: at most one
// entry every kDropLogSpacing seconds, with the count since the previous entry and in all.
void NoteUdpKernelDrops() {
  constexpr uint32_t kDropLogSpacing = 10;
  if (server.udp.kernelDrops <= server.udp.kernelDropsLogged) return;
  if (server.udp.dropsLogTime != 0 && server.now - server.udp.dropsLogTime < kDropLogSpacing)
    return;
  char entry[kLineSize];
  TextAssign(entry, "U:radio socket full, the system dropped ");
  AppendNumber(entry, server.udp.kernelDrops - server.udp.kernelDropsLogged);
  TextAppend(entry, " datagrams (");
  AppendNumber(entry, server.udp.kernelDrops);
  TextAppend(entry, " in all)");
  LogEntry(kConnectionEvent, entry);
  server.udp.kernelDropsLogged = server.udp.kernelDrops;
  server.udp.dropsLogTime = server.now;
}

// Once a second, the spare output chunks that no queue took since the previous second go back
// to the allocator, down to a small reserve, so the memory of a burst is given back once it is
// over. Lines dropped for the output memory bound are logged like refused connections: the
// first at once, then at most one entry a minute with the count since the last one.
void TendOutputMemory() {
  if (server.now != server.sparesTrimTime) {
    (void)OutputTrimSpares(kSpareReserve);
    server.sparesTrimTime = server.now;
  }
  if (server.counts.memoryDrops == server.memoryDropsLogged) return;
  if (server.memoryDropsLogTime != 0 &&
      server.now - server.memoryDropsLogTime < kRefusalReportSpacing)
    return;
  char entry[kLineSize];
  TextAssign(entry, "T:output memory at the bound of ");
  AppendNumber(entry, server.settings.outputBudget);
  TextAppend(entry, " MiB (-o): ");
  AppendNumber(entry, static_cast<int64_t>(server.counts.memoryDrops - server.memoryDropsLogged));
  TextAppend(entry, " queued lines dropped (");
  AppendNumber(entry, static_cast<int64_t>(server.counts.memoryDrops));
  TextAppend(entry, " in all)");
  LogEntry(kConnectionEvent, entry);
  server.memoryDropsLogged = server.counts.memoryDrops;
  server.memoryDropsLogTime = server.now;
}

// The timers of one link, in this order: beacon, the kind's own (a client's login limit and
// keepalive, the uplink's, the HTTP limit), and the close of a client whose queue is stuck.
void RunLinkTimers(Link* link) {
  const LinkRole& role = RoleOf(link);
  // The uplink's first line is its login: no beacon before the connect has completed.
  if (role.beacon != BeaconStart::kOnceConnected || UplinkLoggedIn(link)) RunBeaconTimer(link);
  role.runTimers(link);
  if (link->socket >= 0) CloseIfStuck(link);
  if (link->socket < 0) server.linkClosed = true;
}

// Whether the link stays in the pending list: it holds output or a full socket's bytes, its
// connect is under way (its timers give it up), or it is the uplink, whose timers (the backlog's
// flush among them) run in every pass.
bool StaysPending(const Link* link) {
  return link->socket >= 0 &&
         (RoleOf(link).alwaysPending || LinkHasOutput(link) || link->writeBlocked ||
          link->connecting);
}

// The per-link timers and the setup of the wait. Every timer counts whole seconds of the
// interval clock, and one that is not due yet can only come due when the clock's second changes
// or when its link does something (is made, logs in, is sent a line), which puts it in the
// pending list: so the timers of all links run once a second, and in the passes between only
// those of the pending links. Then the pending links' watches follow what they wait for, and
// the earliest held send bounds the wait. Links that have nothing left to do leave the list.
uint64_t SetUpWalk() {
  server.linkCount = server.linksHeld;
  const bool newSecond = server.now != server.timersRunAt;
  if (newSecond) {
    server.timersRunAt = server.now;
    for (Link* link = server.links; link != nullptr; link = link->next) RunLinkTimers(link);
  }
  uint64_t wakeAt = server.nowMillis + kLongestWait;
  Link* before = nullptr;
  for (Link* link = server.pendingFirst; link != nullptr;) {
    Link* next = link->nextPending;
    if (!newSecond) RunLinkTimers(link);
    if (link->socket >= 0 && link->connecting) {
      // Writable once the connect has completed or failed.
      HoldWatch(server.readiness, link->socket, false, true);
    } else if (link->socket >= 0) {
      HoldWatch(server.readiness, link->socket, true, link->writeBlocked);
      uint64_t due = SendDueAt(link);
      if (due != 0 && due < wakeAt) wakeAt = due;
    }
    if (StaysPending(link)) {
      before = link;
    } else {
      // Closed records are removed after the writes; an idle one is watched for reading only.
      link->pending = false;
      (before != nullptr ? before->nextPending : server.pendingFirst) = next;
      if (server.pendingLast == link) server.pendingLast = before;
    }
    link = next;
  }
  return wakeAt;
}

// The one wait of the pass. When the wait fails, nothing counts as ready: a blocking accept on a
// listener that is not ready would stall the loop.
void Wait(uint64_t wakeAt) {
  TextClear(server.workLine);
  ConsoleFlush();
  // While a gateway name is looked up the wait is short, so the answer is taken soon after it
  // comes; the lookup itself runs apart from the loop.
  constexpr uint64_t kLookupPollWait = 100;
  if (LookupRunning() && wakeAt > server.nowMillis + kLookupPollWait)
    wakeAt = server.nowMillis + kLookupPollWait;
  uint64_t wait = wakeAt > server.nowMillis ? wakeAt - server.nowMillis : 0;
  WaitReady(server.readiness, wait, server.now);
}

// Radio software hands a burst of frames over one datagram each, a few microseconds apart, and
// the loop wakes at the first. When a pass finds several waiting, the rest of the burst is on
// its way: one pause of kBurstPauseNanos lets it arrive, so the whole burst leaves in one send
// per link instead of one send per link for every few datagrams. A lone frame is never held, and
// with write batching (-b) the held sends gather the burst anyway. The pause is far below what a
// frame takes on the air.
constexpr int kBurstDatagrams = 2;
constexpr long kBurstPauseNanos = 200000;
void PauseForBurst() {
  timespec pause{0, kBurstPauseNanos};
  (void)nanosleep(&pause, nullptr);
}

}  // namespace

void ReadUdp(Link*) {
  bool paused = false;
  for (int taken = 1; taken <= kUdpDatagramsPerPass; ++taken) {
    if (!ReceiveUdp()) break;  // nothing was waiting
    HandleRadioLine(nullptr);
    // A short batch means the socket had no more.
    if (server.udp.queueNext >= server.udp.queueCount &&
        server.udp.queueCount < kUdpDatagramsPerCall) {
      if (paused || taken < kBurstDatagrams || server.settings.batchMillis != 0) break;
      PauseForBurst();
      paused = true;
    }
  }
  NoteUdpKernelDrops();
}

namespace {

// Reads every readable link, in the order of the list of links (newest first, the radio
// socket's link before them all), as a walk over all of them would. The lines read are handled
// and routed here, so that the write walk after it sends each link everything this pass queued
// for it.
Link* readyLinks[kMaxDescriptors];
void ReadWalk() {
  std::size_t count = 0;
  for (int32_t fd : ReadyDescriptors(server.readiness)) {
    Link* link = server.linkOfSocket[fd];
    if (link != nullptr && link->socket == fd && FdSetHas(fd, server.readiness.readSet)) {
      readyLinks[count++] = link;
    }
  }
  std::sort(readyLinks, readyLinks + count,
            [](const Link* a, const Link* b) { return a->sequence > b->sequence; });
  for (std::size_t i = 0; i < count; ++i) {
    Link* link = readyLinks[i];
    if (link->socket >= 0) RoleOf(link).read(link);
    if (link->socket < 0) server.linkClosed = true;
  }
}

// Whether the link's queue goes out in this pass: it holds bytes, its socket was not found full
// (or the wait has reported it writable again), and batching holds it no longer.
bool SendDue(const Link* link) {
  if (!LinkHasOutput(link)) return false;
  if (link->writeBlocked) return FdSetHas(link->socket, server.readiness.writeSet);
  return SendDueAt(link) <= server.nowMillis;
}

// Removes the records of closed links, in the order of the list of links: each gets its
// closing entry, and they leave the pending list first.
void RemoveClosedLinks() {
  server.linkClosed = false;
  Link* before = nullptr;
  for (Link* link = server.pendingFirst; link != nullptr; link = link->nextPending) {
    if (link->socket >= 0) {
      before = link;
      continue;
    }
    link->pending = false;
    (before != nullptr ? before->nextPending : server.pendingFirst) = link->nextPending;
    if (server.pendingLast == link) server.pendingLast = before;
  }
  Link** at = &server.links;
  while (*at != nullptr) {
    Link* link = *at;
    if (link->socket >= 0) {
      at = &link->next;
      continue;
    }
    if (WantsClosingEntry(link)) LogLinkClosed(link);
    if (RoleOf(link).removed != nullptr) RoleOf(link).removed(link);
    *at = link->next;
    FreeLink(link);
  }
}

// Sends each pending link's queue in one call, then removes closed records when a link closed
// in this pass. Without write batching every share of the pass lines is sent or queued here
// (every link holding one is pending); with it, a share whose send is not due yet stays where
// it is. Returns whether a link still holds one.
bool WriteWalk() {
  bool sharesHeld = false;
  for (Link* link = server.pendingFirst; link != nullptr; link = link->nextPending) {
    if (link->socket >= 0 && link->connecting &&
        FdSetHas(link->socket, server.readiness.writeSet)) {
      RoleOf(link).finishConnect(link);  // the uplink queues its login, a failure closes
    }
    if (link->socket >= 0 && !link->connecting && SendDue(link)) WriteLink(link);
    if (link->socket >= 0 && server.settings.batchMillis == 0) QueuePassShare(link);
    if (link->socket < 0) {
      server.linkClosed = true;
      continue;
    }
    sharesHeld = sharesHeld || LinkHoldsShare(link);
  }
  if (server.linkClosed) RemoveClosedLinks();
  return sharesHeld;
}

}  // namespace

void ReadLines(Link* link, std::span<const char> bytes) {
  const char* buffer = bytes.data();
  const std::size_t total = bytes.size();
  const LinkRole& role = RoleOf(link);
  std::size_t start = 0;
  while (link->socket >= 0) {
    const char* lf = static_cast<const char*>(std::memchr(buffer + start, '\n', total - start));
    if (lf == nullptr) break;
    std::size_t length = static_cast<std::size_t>(lf - (buffer + start));
    // A request line that is empty or too long is refused at once (HTTP: 400).
    if (role.refuseRequest != nullptr && (length == 0 || length >= kLineSize)) {
      role.refuseRequest(link);
      return;
    }
    if (length > 0 && length < kLineSize) {
      std::memcpy(server.workLine, buffer + start, length);
      server.workLine[length] = 0;
      HandleLine(link, std::span<char>(server.workLine), length);
      if (role.refuseRequest != nullptr) return;  // the request is all it reads
    }
    start += length + 1;
  }
  std::size_t rest = total - start;
  if (rest >= kLineSize) {
    link->rxFill = static_cast<int32_t>(kLineSize);
    if (role.refuseRequest != nullptr) role.refuseRequest(link);
    return;
  }
  std::memcpy(link->rxBuf, buffer + start, rest);
  link->rxFill = static_cast<int32_t>(rest);
}

void StartUp(int argc, char** argv) {
  ResetServerState();
  BuildCrcTables();
  HoldStandardDescriptors();
  RaiseDescriptorLimit();
  server.argCount = argc;
  server.argValues = argv;
  ParseCommandLine();
  StartLog(server.log);
  WarnOfUplinkPasscode();
  TextAssign(server.udpQText, ",");
  TextAppend(server.udpQText, server.settings.radioQ);
  TextAppend(server.udpQText, ",");
  TextAppend(server.udpQText, server.settings.serverCall);
  ReadClocks();
  server.startTime = server.now;
  BeaconStartUp();
  PrepareRadioSocket();
  ConsoleFlush();
}

void RunPass() {
  // The clocks first: every stamp and timer of the pass uses this one reading.
  ReadClocks();
  server.nowMillis = ReadMillis();
  // Listeners that could not be opened are retried (once a second).
  OpenListeners();
  ClearWatches(server.readiness);
  for (const Listener& listener : server.listeners) {
    if (listener.socket >= 0) WatchRead(server.readiness, listener.socket);
  }
  if (server.signalSocket >= 0) WatchRead(server.readiness, server.signalSocket);
  WatchRefusals();
  if (server.settings.keepUplink) server.uplinkWanted = true;
  // Timers before the wait, so what they queue bounds this very pass's wait.
  uint64_t wakeAt = SetUpWalk();
  // The beacon on the air goes out with this pass's radio writes.
  RunRfBeacon();
  // The walk has cleared the request when an uplink record exists; a lookup under way is
  // polled here in every pass.
  const Link* head = server.links;
  RunUplinkAttempt();
  // Radio inputs due for another attempt start now, and their lookups are polled.
  RunRadioAttempts();
  // A new link's socket is watched from the next pass on, which comes at once.
  if (server.links != head) wakeAt = server.nowMillis;
  Wait(wakeAt);
  server.nowMillis = ReadMillis();
  // The wait may have lasted seconds: what it brought is stamped with the time it came. The
  // interval clock stays as read, so every timer of the pass uses one reading.
  server.wallNow = static_cast<uint32_t>(std::time(nullptr));
  LogClock(server.wallNow);
  // A stopping signal ends the loop before anything else is served.
  if (server.signalSocket >= 0 && FdSetHas(server.signalSocket, server.readiness.readSet))
    TakeSignals();
  if (server.stopSignal != 0) return;
  // A bounded number of new connections per listener (and of datagrams per pass, in the read
  // walk): a crowd connecting at once is taken in a few passes, and no source can starve the
  // links already served.
  for (const Listener& listener : server.listeners) {
    if (listener.socket >= 0 && FdSetHas(listener.socket, server.readiness.readSet))
      AcceptWaiting(listener);
  }
  ServeRefusals();
  // Read before write, so that every line routed in this pass leaves in the same pass, in one
  // send per link.
  ReadWalk();
  if (!WriteWalk()) ClearPassLines(server.passLines);
  // After the writes, which give chunks back as the sockets take their bytes.
  TendOutputMemory();
  // Last, so the series have every line the uplink backlog dropped in this pass.
  CountTrafficSince(server.traffic, Traffic::kDropped, server.backlog.dropped,
                    server.backlogDropsCounted, server.now);
}

void RunLinkPass(uint64_t waitMillis) {
  (void)SetUpWalk();
  WaitReady(server.readiness, waitMillis, server.now);
  ReadWalk();
  if (!WriteWalk()) ClearPassLines(server.passLines);
}

void HandleRadioLine(const RadioInput* input) {
  FrameResult result = CheckFrame(server.workLine, server.udpQText, FrameForm::kRadio,
                                  server.pathWords, server.frameInfo, &server.dupes, server.now);
  server.lastRadioFrame = server.now;
  CountTraffic(server.traffic, RadioTraffic(result), server.now);
  // What the transmit port heard counts whatever the checks made of it: a digipeated copy, a
  // frame with NOGATE, another igate's third-party frame (refused for the TCPIP inside).
  if (result != FrameResult::kComment) NoteTransmitPortFrame(input, server.workLine);
  if (result == FrameResult::kAccepted) {
    // The stations heard keep the radio port: 0 for the UDP input, 1 + index for a KISS input.
    const uint8_t port =
        input == nullptr ? 0 : static_cast<uint8_t>(input - server.radioInputs + 1);
    // Noted from the whole frame: the station heard is its outer sender.
    NoteRadioFrame(server.stations, server.workLine, server.frameInfo, port, server.now);
    // A third-party frame goes on as the packet it carries, which is what the checks marked
    // with the q construct; its outer header only told who relayed it on the air.
    CutToInnermostPacket(server.workLine, server.frameInfo);
    // No link sent it, so every link may receive it.
    RouteFrame(server.workLine, -1, server.frameInfo);
    server.uplinkWanted = true;
  }
  if (server.log.verbose || server.log.level > 1) {
    if (input == nullptr) {
      LogFrame(static_cast<int32_t>(result), nullptr, server.workLine, server.frameInfo.position);
    } else {
      LogRadioFrame(static_cast<int32_t>(result), *input, server.workLine,
                    server.frameInfo.position);
    }
  }
}

void ReadLink(Link* link) {
  char* buffer = server.readBuffer;
  for (int round = 0; round < kLinkReadsPerPass && link->socket >= 0; ++round) {
    // The unfinished line held from earlier goes in front of the new bytes.
    const bool skipping = link->rxFill >= static_cast<int32_t>(kLineSize);
    const std::size_t held = skipping ? 0 : static_cast<std::size_t>(link->rxFill);
    std::memcpy(buffer, link->rxBuf, held);
    const std::size_t room = kReadBufferSize - held;
    int n = TransportOf(link->transport).read(link->socket, buffer + held, room);
    if (n < 0) {
      CloseFailedLink(link, n);  // an unfinished last line goes with the record
      return;
    }
    if (n == 0) return;
    link->lastRead = server.now;
    std::size_t from = 0;
    if (skipping) {
      // An over-long line is dropped up to and including its line feed.
      const char* lf =
          static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
      if (lf == nullptr) continue;
      from = static_cast<std::size_t>(lf + 1 - buffer);
      link->rxFill = 0;
    }
    RoleOf(link).handleBytes(link, {buffer + from, held + static_cast<std::size_t>(n) - from});
    // Drained, or a request, whose first line is all it reads.
    if (static_cast<std::size_t>(n) < room || RoleOf(link).refuseRequest != nullptr) return;
  }
}

void HandleLine(Link* link, std::span<char> line, std::size_t length) {
  link->counts.rxFrames += 1;
  link->counts.rxBytes += static_cast<uint32_t>(TextLength(line));
  RoleOf(link).handleLine(link, line, length);
}

void RouteLinkLine(Link* link, std::span<char> line) {
  // Lines of unverified clients stay out of the duplicate filter: they must not be able to
  // suppress the same frame arriving from the radio or from a verified link.
  // The uplink counts as verified here whatever the gateway answered: its lines are routed.
  const bool trusted = link->verified || RoleOf(link).trustedLines;
  FrameResult result = CheckFrame(line, "", FrameForm::kTcp, server.pathWords, server.frameInfo,
                                  trusted ? &server.dupes : nullptr, server.now);
  if (PositionIsSet(server.frameInfo.position) && TextEqual(server.frameInfo.srcCall, link->call)) {
    link->position = server.frameInfo.position;
  }
  if (!trusted) {
    DropUnverifiedLine(link);
    return;
  }
  if (result == FrameResult::kAccepted) {
    GateTcpLine(line);
    RouteFrame(line, link->socket, server.frameInfo);
  }
  if (server.log.verbose || server.log.level > 1) {
    LogFrame(static_cast<int32_t>(result), link, line, server.frameInfo.position);
  }
}
