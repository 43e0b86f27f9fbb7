/*
 * Logs the start-up summary, turns signals into data the loop can read, and takes the server down
 * in order. OpenSignalWatch routes SIGTERM, SIGINT and SIGHUP to a descriptor, and TakeSignals
 * empties it: SIGHUP reloads the beacon on the spot, while a stop signal is only noted in
 * server.stopSignal. ShutDown later names that signal in its log entry, after the links and radio
 * inputs have ended and before the listeners and remaining sockets close.
 */
#include "server/lifecycle.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#include "core/log.h"
#include "core/readiness.h"
#include "server/beacon.h"
#include "server/radio_inputs.h"
#include "server/server_state.h"
#include "server/statistics.h"
#include "server/uplink.h"
#include "support/console.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* SignalName(int number) {
  switch (number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGHUP";
  }
}

// Takes the descriptor by reference and leaves -1 behind, so a second call on the same field does
// nothing.
void CloseSocket(int32_t& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// SIGHUP: the beacon file again, and an entry with what it now holds.
void ReloadBeacon() {
  char entry[kLineSize];
  TextAssign(entry, "T:SIGHUP: ");
  if (TextLength(server.settings.beaconFile) == 0) {
    TextAppend(entry, "no beacon file to read");
  } else {
    BeaconStartUp();  // builds the beacon into workLine and decodes the position
    // An empty workLine after the rebuild is what counts as a failed read here.
    if (TextLength(server.workLine) == 0) {
      TextAppend(entry, "cannot read beacon file ");
      TextAppend(entry, server.settings.beaconFile);
    } else {
      TextAppend(entry, "beacon file read again: ");
      TextAppend(entry, server.workLine);
    }
    TextClear(server.workLine);
  }
  LogEntry(kConnectionEvent, entry);
}

}  // namespace

// Reports state as it stands, so it belongs after the UDP socket is open and the radio inputs are
// filled in: while server.udp.socket is -1, the entry has no UDP part.
void LogStartUp() {
  char entry[kLineSize];
  char number[16];
  TextAssign(entry, "T:start ");
  TextAppend(entry, kVersionText);
  TextAppend(entry, " server ");
  TextAppend(entry, TextLength(server.settings.serverCall) > 0
                        ? std::span<const char>(server.settings.serverCall)
                        : CText("none"));
  if (TextLength(server.settings.tcpPort) > 0) {
    TextAppend(entry, " aprs-is port ");
    TextAppend(entry, server.settings.tcpPort);
  }
  if (TextLength(server.settings.httpPort) > 0) {
    TextAppend(entry, " http port ");
    TextAppend(entry, server.settings.httpPort);
  }
  if (server.udp.socket >= 0) {
    TextAppend(entry, CText(server.udp.raw ? " axudp port " : " monitor port "));
    UintToText(server.udp.port, 1, number);
    TextAppend(entry, number);
    char from[32];
    IpToText(server.udp.acceptIp, 0, from);
    TextAppend(entry, " from ");
    TextAppend(entry, server.udp.acceptIp == 0 ? CText("any") : std::span<const char>(from));
  }
  for (uint32_t i = 0; i < server.radioInputCount && i < kRadioInputCount; ++i) {
    const RadioInput& input = server.radioInputs[i];
    TextAppend(entry, CText(input.kind == 'K' ? " kiss " : " serial "));
    TextAppend(entry, input.address);
    TextAppend(entry, " ");
    if (input.kind == 'K') {
      TextAppend(entry, input.port);
    } else {
      UintToText(input.baud, 1, number);
      TextAppend(entry, number);
    }
  }
  TextAppend(entry, " gateways ");
  UintToText(server.gatewayCount, 1, number);
  TextAppend(entry, number);
  LogNotice(entry);
}

void OpenSignalWatch() {
  sigset_t set = WatchedSignals();
  // Blocking comes first: an unblocked signal would still take its default action and end the
  // process instead of waiting to be read from the descriptor. If the descriptor cannot be had,
  // the signals are unblocked again, since blocked and unread they would have no effect at all.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return;
  server.signalSocket = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  NewDescriptor(server.readiness, server.signalSocket);
  if (server.signalSocket < 0) {
    (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ConsoleWriteLine("cannot watch signals: SIGTERM, SIGINT and SIGHUP end the process at once");
  }
}

void TakeSignals() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so the loop takes everything pending and ends when a read
  // finds nothing. Equal signals that arrive before a read merge into one, so two quick SIGHUPs
  // may cause a single reload.
  while (server.signalSocket >= 0 && read(server.signalSocket, &info, sizeof info) == sizeof info) {
    int number = static_cast<int>(info.ssi_signo);
    if (number == SIGHUP) {
      ReloadBeacon();
    } else if (server.stopSignal == 0) {
      // The first stop signal is kept: SIGINT after SIGTERM still leaves SIGTERM for the shutdown
      // entry.
      server.stopSignal = number;
    }
  }
}

void ShutDown() {
  // The uplink ends by our choice: no failure entry for it.
  server.uplink.endLogged = true;
  // The links first, each with its closing entry; a radio input's connection is kept for the
  // inputs, whose entries follow in the order of the options.
  Link* radioLinks = nullptr;
  for (Link* link = server.links; link != nullptr;) {
    // Taken before the body runs, because the record is either freed or has its next pointer
    // rewritten below.
    Link* next = link->next;
    if (link->radio != nullptr) {
      link->next = radioLinks;
      radioLinks = link;
      link = next;
      continue;
    }
    if (link->socket >= 0 && RoleOf(link).shutdownText != nullptr) {
      CloseWithText(link, CText(RoleOf(link).shutdownText));
    } else {
      CloseLinkSocket(link);
    }
    if (WantsClosingEntry(link)) LogLinkClosed(link);
    if (RoleOf(link).removed != nullptr) RoleOf(link).removed(link);
    FreeLink(link);
    link = next;
  }
  // From here the list holds just the radio inputs' records, and the freed ones can no longer be
  // reached through it. The radio records themselves are freed only after CloseRadioInputs has
  // returned.
  server.links = radioLinks;
  CloseRadioInputs();
  for (Link* link = server.links; link != nullptr;) {
    Link* next = link->next;
    FreeLink(link);
    link = next;
  }
  server.links = nullptr;
  char entry[kLineSize];
  TextAssign(entry, "T:shutdown on ");
  TextAppend(entry, CText(SignalName(server.stopSignal)));
  LogNotice(entry);
  for (Listener& listener : server.listeners) CloseSocket(listener.socket);
  CloseSocket(server.udp.socket);
  CloseSocket(server.signalSocket);
  ConsoleFlush();
}
