// The uplink: one outbound connection to an upstream gateway, the gateways taken in turn. An
// attempt (made by the uplink's dialer, server/dialer) looks the gateway's name up without
// stalling the loop, then connects to its addresses one per attempt. The uplink is given up when
// its connect does not complete in 30 s or when nothing at all arrives on it for 120 s; the
// gateway's answer to the login line is read and a login that is not verified is reported. Every
// failure writes one level-1 entry with its reason. The story of the uplink also reaches the
// console without -v: connected, verified, unverified or unanswered, lost with its reason, and the
// first failed attempt after a connect.
#pragma once

#include <span>

#include "core/settings.h"
#include "server/dialer.h"
#include "services/status_model.h"

struct Link;

constexpr std::size_t kGatewayCount = 21;  // upstream gateways of -g
constexpr std::size_t kGatewayHostSize = 256;
constexpr uint32_t kUplinkSpacing = 30;         // seconds between uplink attempts
constexpr uint32_t kUplinkSilenceLimit = 120;   // seconds without a byte that end an uplink
constexpr uint32_t kUplinkConnectLimit = 30;    // seconds a connect or a name lookup may take
constexpr uint32_t kUplinkAnswerLimit = 30;     // seconds the gateway has to answer the login
static_assert(kGatewayHostSize <= kRadioAddressSize, "a gateway's name fits in a dialer");

struct Gateway {
  char host[kGatewayHostSize];  // empty = free entry
  char port[kPortSize];
  uint32_t lastTry;  // 0 = never tried
};

// Where the uplink stands. kNone: no attempt in progress and no uplink record; kResolving: the
// gateway name is being looked up; kConnecting: the record exists, the connect is under way;
// kLoggedIn: connected and the login line sent.
enum class UplinkPhase : uint8_t { kNone, kResolving, kConnecting, kLoggedIn };
// What the gateway answered to the login line.
enum class LoginAnswer : uint8_t { kAwaiting, kVerified, kUnverified, kNoAnswer };

// The uplink's health, kept for the log, the status page and the closing statistics. Times on the
// interval clock, except connectedSinceWall.
struct UplinkStatus {
  UplinkPhase phase;
  LoginAnswer answer;
  int32_t gateway;                     // index of the gateway in use or last tried; -1 none yet
  char address[kAddressTextSize];      // numeric address of that attempt
  uint32_t connectedSince;             // when the connect completed; 0 = not connected
  uint32_t connectedSinceWall;         // the same on the wall clock, for display
  UplinkCounts counts;                 // since start-up: the attempts
  char lastFailure[kFailureTextSize];  // why the last attempt or uplink ended; "" = none yet
  bool endLogged;                      // the end of the current record has been logged
  bool failureShown;                   // a failed attempt is on the console since the last connect
  // The connection to the gateway in turn: each attempt takes the next of its addresses, then
  // the next gateway is taken.
  Dialer dialer;
};


// "user CALL [pass CODE] vers tarvane 0.1 [filter TEXT]" and CR LF; CR LF alone without a call.
void BuildUplinkLogin(std::span<char> dst);
// Index of the gateway to take next: never tried first, then least recently tried; 0 when none
// qualifies.
int ChooseGateway();
// Start-up: one console warning when gateways are given and -p is missing or is not the
// APRS-IS passcode of the -s call (the gateways would then take the login as unverified).
void WarnOfUplinkPasscode();

// Pass step after the set-up walk: polls a lookup under way (giving it up after 30 s) and, while
// an uplink is wanted, starts at most one attempt every 30 seconds: the next address of the
// gateway in turn, or a fresh lookup of the next gateway.
void RunUplinkAttempt();
// Set-up walk, the uplink's row: ends a connect that has not completed in 30 s and an uplink on
// which no byte arrived for its row's silence limit (120 s), reports a login not answered in
// 30 s, and hands the uplink what its backlog still holds.
void RunUplinkTimers(Link* link);
// True while the record's connect is under way: the loop then watches its socket for write only.
bool UplinkConnecting(const Link* link);
// True once the connect completed and the login line was queued.
bool UplinkLoggedIn(const Link* link);
// Service walk: the connecting uplink's socket became writable. On success the login line is
// queued, followed by the held backlog; on failure the reason is logged and the record closed.
void FinishUplinkConnect(Link* link);
// Every line received on the uplink, before the frame checks: the first "# logresp " line
// decides whether the uplink counts as verified.
void NoteUplinkLine(Link* link, std::span<const char> line);
// Removal step: the uplink record is about to be freed. A close that no limit of ours caused
// (the gateway closed, or an error) is logged here.
void UplinkRemoved(const Link* link);
