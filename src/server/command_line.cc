#include "server/command_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/sockets.h"
#include "server/radio_input_table.h"
#include "server/server_state.h"
#include "support/call_sign.h"
#include "support/console.h"
#include "support/file_access.h"
#include "support/number_text.h"
#include "support/text.h"

namespace {

constexpr uint32_t kMaxOctet = 255;
constexpr uint32_t kMaxPort = 65535;
constexpr std::size_t kPasscodeDigits = kPasscodeSize - 1;  // digits kept from -p
// Bytes read from a passcode file: the digits, CR LF, and one more to see that nothing follows.
constexpr std::size_t kPasscodeFileBytes = kPasscodeDigits + 3;
constexpr uint32_t kLowestSafeDupeTime = 27;    // shorter windows let repeated radio frames through
constexpr uint32_t kLongestBatchMillis = 1000;  // -b beyond this would hold lines for seconds

// The usage text of -h, one console line each.
constexpr const char* kUsageLines[] = {
    " -b <ms>        hold lines up to ms milliseconds to send several at once (default 0)",
    " -d <s>         dupe filter time in seconds, not below 27s! (default 60s)",
    " -f <filters>   range filter sent to out connected server -f m/50",
    " -g <url> <port> connect to aprs-is gateway(s), repeat -g for round robin",
    "                -g rotate.aprs2.net 14580 -g 127.0.0.1 3000 -g ::1 3000",
    "                ipv6 if enabled by kernel",
    " -h             this",
    " -K <host>:<port> read kiss frames from a kiss tcp server -K 127.0.0.1:8001",
    "                up to 8 -K and -T inputs, ipv6 as [::1]:8001",
    " -k             make gateway connect even if no data is to send to",
    " -l <level>:<file> logfile -l 6:/tmp/log.txt",
    "                level: 1 logins, 2 +sent frames, 6 +filtered frames, 7 +dups",
    " -M <ip>:<port> read monitor udp frame, 0 ip read from all (-M 0.0.0.0:2000)",
    " -m <maxconnects> max inbound connects -m 5 (default 20)",
    " -n <min>:<file> netbeacon minutes:filename -n 10:netbeacon.txt",
    "                beacon file like: !8959.00N/17959.00E&igate mars",
    " -o <MiB>       memory all output queues may hold together (default 32)",
    " -p <password>  login password for aprs-is servers -p 80917",
    "                to hide password in commandline use file mode -p pass.txt",
    " -q <qAR|qAU>   q construct of gated radio frames (default qAR)",
    " -R <ip>:<port> read raw axudp frame, 0 ip read from all (-R 0.0.0.0:2000)",
    " -s <call>      server call of this server (required) -s MYCALL-10 (-S no callcheck)",
    " -T <device>:<baud> read kiss frames from a serial tnc -T /dev/ttyUSB0:9600",
    " -t <localport> local igate tcp port for in connects -t 14580",
    " -v             show frames and analytics on stdout",
    " -X <dest>[,<path>] the same as -x, but only show what would be sent (dry run)",
    " -x <dest>[,<path>] send messages from aprs-is to stations heard on a radio port",
    "                dest kiss1..kiss8 (-K/-T in order), path like WIDE1-1 -x kiss1,WIDE1-1",
    "                or axudp to ip:port, [ipv6]:port, heard by -R/-M -x 127.0.0.1:9201",
    " -B <min>       send the -n beacon text on the -x port every min minutes (10 or more)",
    " -H <min>/<hops> heard rule of -x: heard within min minutes, hops digis (default 60/2)",
    " -L <one>/<five> -x frames in any 1 and 5 minutes (default 6/10, at most 20/80)",
    " -w <port>      port of www server -w 14501",
    " --version      show the version",
    "tarvane -v -R 0.0.0.0:9200 -s N0CALL-10 -l 7:aprs.log -n 10:beacon.txt -t 14580 -g "
    "rotate.aprs2.net 14580 -p 80917",
};

[[noreturn]] void EndProcess(int status = kBadOptionStatus) {
  ConsoleFlush();
  _exit(status);
}

// A value that is missing or looks like the next option.
bool EmptyOrOption(std::span<const char> value) {
  return TextAt(value, 0) == 0 || TextAt(value, 0) == '-';
}

// "number:name" of -l and -n: the number, and the name after the colon into dst. The name must
// begin with a character above the space.
void ParseNumberAndName(std::span<const char> arg, uint32_t& number, std::span<char> dst,
                        const char* formatError, const char* nameError) {
  std::size_t pos = 0;
  if (ParseNumber(arg, pos, number) != 0 || TextAt(arg, pos) != ':') FatalError(CText(formatError));
  TextAssign(dst, arg.subspan(pos + 1));
  if (static_cast<unsigned char>(TextAt(dst, 0)) <= ' ') FatalError(CText(nameError));
}

// -g HOST PORT: the host is the option's value, the port the argument after it.
void ApplyGateway(char, std::span<char> arg) {
  if (server.gatewayCount >= kGatewayCount) FatalError("gateway table full");
  Gateway& gateway = server.gateways[server.gatewayCount];
  TextAssign(gateway.host, arg);
  if (TextAt(arg, 0) == 0) FatalError("-g url port");
  NextArgument(arg);
  TextAssign(gateway.port, arg);
  if (TextAt(arg, 0) == 0) FatalError("-g url port");
  ++server.gatewayCount;
}

// -R (AXUDP) and -M (monitor text): the one UDP radio socket.
void ApplyUdpInput(char letter, std::span<char> arg) {
  uint32_t address = 0;
  uint32_t port = 0;
  if (ParseIpPort(arg, address, port) != 0) FatalError("cannot open udp socket");
  server.udp.acceptIp = address;
  server.udp.port = port;
  // An earlier -R/-M socket stays open but is no longer served.
  server.udp.socket = UdpOpen(server.readiness);
  server.udp.raw = letter == 'R';
  // A socket that cannot be created is not an error: the server runs without UDP input.
  if (server.udp.socket >= 0 && UdpBind(server.udp.socket, server.udp.port) < 0) {
    FatalError("cannot bind udpport");
  }
}

// -K (KISS over TCP) and -T (serial TNC).
void ApplyRadioInput(char letter, std::span<char> arg) {
  switch (AddRadioInput(letter, arg)) {
    case RadioInputAdd::kAdded:
      return;
    case RadioInputAdd::kTableFull:
      FatalError("radio input table full (8 -K and -T)");
    case RadioInputAdd::kMalformed:
      if (letter == 'K') FatalError("-K host:port");
      FatalError("-T device:baud");
  }
}

// "A/B" of -L and -H: both numbers, and nothing behind the second.
bool ParsePair(std::span<const char> arg, uint32_t& first, uint32_t& second) {
  std::size_t pos = 0;
  if (ParseNumber(arg, pos, first) != 0 || TextAt(arg, pos) != '/') return false;
  ++pos;
  return ParseNumber(arg, pos, second) == 0 && TextAt(arg, pos) == 0;
}

// -x and -X: DEST[,PATH], kept as text, since DEST may name a -K or -T input given later.
// -X is -x that only shows what it would send.
void ApplyTransmit(char letter, std::span<char> arg) {
  TxOptions& tx = server.txOptions;
  if (TextAt(tx.dest, 0) != 0) FatalError("one -x or -X only");
  std::size_t comma = 0;
  while (TextAt(arg, comma) != 0 && TextAt(arg, comma) != ',') ++comma;
  if (EmptyOrOption(arg) || comma == 0 || comma >= kTxDestSize) FatalError("-x dest[,path]");
  TextAssign(tx.dest, arg.first(comma));
  if (TextAt(arg, comma) == ',') {
    const std::span<const char> path = arg.subspan(comma + 1);
    if (TextLength(path) == 0 || TextLength(path) >= kTxPathSize) FatalError("-x dest,path");
    TextAssign(tx.path, path);
  }
  tx.dryRun = letter == 'X';
}

// -L ONE/FIVE: frames in any 60 and 300 s. Above the caps a channel shared at 1200 baud would be
// the gateway's alone, so larger values are lowered to them, with a warning.
void ApplyRateLimits(char, std::span<char> arg) {
  TxOptions& tx = server.txOptions;
  if (!ParsePair(arg, tx.rateOne, tx.rateFive) || tx.rateOne == 0 || tx.rateFive == 0) {
    FatalError("-L frames/frames, 1 or more");
  }
  if (tx.rateOne > kTxRateOneMax || tx.rateFive > kTxRateFiveMax) {
    ConsoleWriteLine("-L lowered to at most 20 frames a minute and 80 in 5 minutes");
    if (tx.rateOne > kTxRateOneMax) tx.rateOne = kTxRateOneMax;
    if (tx.rateFive > kTxRateFiveMax) tx.rateFive = kTxRateFiveMax;
  }
  tx.rateSet = true;
}

// -H MINUTES/HOPS: how recently, and through how many digipeaters at most, an addressee must
// have been heard.
constexpr uint32_t kLongestHeardMinutes = 1440;
void ApplyHeardRule(char, std::span<char> arg) {
  TxOptions& tx = server.txOptions;
  if (!ParsePair(arg, tx.heardMinutes, tx.maxHops) || tx.heardMinutes == 0 ||
      tx.heardMinutes > kLongestHeardMinutes || tx.maxHops > kAx25MaxDigipeaters) {
    FatalError("-H minutes/hops, 1 to 1440 / 0 to 8");
  }
  tx.heardSet = true;
}

// The hops a gate path asks for: an entry of the WIDEn-N kind (letters, the digit n, "-N")
// asks for N, any other (a digipeater's call, WIDE1 without SSID) for one.
uint32_t RequestedHops(std::span<const char> path) {
  uint32_t hops = 0;
  std::size_t at = 0;
  while (TextAt(path, at) != 0) {
    std::size_t end = at;
    while (TextAt(path, end) != 0 && TextAt(path, end) != ',') ++end;
    std::size_t dash = at;
    while (dash < end && TextAt(path, dash) != '-') ++dash;
    uint32_t ssid = 0;
    std::size_t pos = dash + 1;
    const bool paradigm = dash > at && dash < end && IsDigit(TextAt(path, dash - 1)) &&
                          ParseNumber(path.first(end), pos, ssid) == 0 && ssid > 0;
    hops += paradigm ? ssid : 1;
    at = TextAt(path, end) == ',' ? end + 1 : end;
  }
  return hops;
}

// An AXUDP destination "a.b.c.d:port" or "[ipv6]:port" (numeric, so that start-up waits for no
// name lookup): true with server.tx's socket connected to it. Its receive side is the UDP radio
// input, which must be there (-R or -M): the heard rule needs what the port hears.
bool OpenAxudpDestination(std::span<const char> dest) {
  const std::size_t length = TextLength(dest);
  std::size_t colon = length;
  while (colon > 0 && dest[colon - 1] != ':') --colon;
  if (colon < 2) return false;
  char host[kTxDestSize];
  const bool bracketed = dest[0] == '[' && dest[colon - 2] == ']';
  TextAssign(host, bracketed ? dest.subspan(1, colon - 3) : dest.first(colon - 1));
  uint32_t port = 0;
  std::size_t pos = colon;
  if (ParseNumber(dest.first(length), pos, port) != 0 || pos != length || port == 0 ||
      port > kMaxPort) {
    return false;
  }
  GatewayAddress& address = server.tx.udpAddress;
  address = GatewayAddress{};
  address.family = bracketed ? AF_INET6 : AF_INET;
  address.port = static_cast<uint16_t>(port);
  if (inet_pton(address.family, host, address.bytes) != 1) return false;
  if (server.udp.socket < 0) FatalError("-x ip:port needs the udp radio input (-R or -M)");
  server.tx.udpSocket = UdpConnectTo(server.readiness, address);
  if (server.tx.udpSocket < 0) FatalError("-x ip:port: cannot open a udp socket to it");
  return true;
}

// The transmit port, once every option is read: DEST names a KISS input, the server call is one
// a radio may send under, the path encodes. Transmitting keeps the uplink up from the start,
// since the messages it gates come through it.
void ResolveTransmit() {
  const TxOptions& options = server.txOptions;
  if (TextAt(options.dest, 0) == 0) {
    if (options.rfBeaconMinutes != 0) FatalError("-B needs -x or -X");
    // Harmless, but the operator meant something by them: nothing is sent without -x.
    if (options.rateSet || options.heardSet) {
      ConsoleWriteLine("-L and -H do nothing without -x or -X");
    }
    return;
  }
  TxPort& tx = server.tx;
  tx.radioInput = -1;
  for (uint32_t i = 0; i < server.radioInputCount; ++i) {
    char name[8];
    TextAssign(name, "kiss");
    AppendNumber(name, i + 1);
    if (TextEqual(name, options.dest)) tx.radioInput = static_cast<int32_t>(i);
  }
  if (tx.radioInput < 0 && !OpenAxudpDestination(options.dest)) {
    FatalError(
        "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port)");
  }
  tx.settings = DefaultGateSettings(server.settings.serverCall);
  std::size_t baseLength = 0;
  while (TextAt(server.settings.serverCall, baseLength) != 0 &&
         server.settings.serverCall[baseLength] != '-') {
    ++baseLength;
  }
  const std::span<const char> base(server.settings.serverCall, baseLength);
  if (TextSameFolded(base, CText("NOCALL")) || TextSameFolded(base, CText("N0CALL"))) {
    FatalError("-x needs the station's own call as server call, not NOCALL or N0CALL");
  }
  if (!GateSettingsValid(tx.settings)) {
    FatalError("-x needs a server call valid on the air: 1 to 6 letters A-Z and digits, SSID 0-15");
  }
  TextAssign(tx.settings.path, options.path);
  if (!GateSettingsValid(tx.settings)) {
    FatalError("-x path: up to 8 calls or aliases like WIDE1-1, comma-separated, no *");
  }
  if (RequestedHops(options.path) > 2) {
    ConsoleWriteLine("-x path asks for more than 2 hops: every frame sent will cover a wide area");
  }
  if (options.heardSet) {
    tx.settings.heardSeconds = options.heardMinutes * 60;
    tx.settings.maxHops = options.maxHops;
  }
  if (options.rateSet) {
    tx.settings.rateOne = options.rateOne;
    tx.settings.rateFive = options.rateFive;
  }
  if (options.rfBeaconMinutes != 0) {
    if (TextAt(server.settings.beaconFile, 0) == 0) FatalError("-B needs the beacon file of -n");
    tx.rfBeaconInterval = options.rfBeaconMinutes * 60;
    tx.nextRfBeacon = 0;  // set by the loop: the first one a minute after the start
  }
  tx.dryRun = options.dryRun;
  tx.enabled = true;
  server.settings.keepUplink = true;
}

// Whether bytes are 1 to kPasscodeDigits digits, then nothing, LF or CR LF: a passcode file as
// "echo 12345 > pass.txt" or an editor leaves it.
bool PasscodeFile(std::span<const char> bytes) {
  std::size_t digits = 0;
  while (digits < bytes.size() && IsDigit(bytes[digits])) ++digits;
  const std::span<const char> rest = bytes.subspan(digits);
  const bool lineEnd = rest.empty() || (rest.size() == 1 && rest[0] == '\n') ||
                       (rest.size() == 2 && rest[0] == '\r' && rest[1] == '\n');
  return digits >= 1 && digits <= kPasscodeDigits && lineEnd;
}

// The passcode from the command line or from a file. It is a secret: nothing here shows it.
void ApplyPasscode(char, std::span<char> arg) {
  char* passcode = server.settings.passcode;
  if (!IsDigit(TextAt(arg, 0))) {
    int fd = FileOpen(arg, O_RDONLY);
    if (fd < 0) FatalError("-p passcode or passwordfile");
    char bytes[kPasscodeFileBytes];
    int count = FileRead(fd, bytes, sizeof bytes);
    if (count < 0) FatalError("error with password file");
    // "-" reads standard input, which this code did not open, so it stays open.
    if (!(TextAt(arg, 0) == '-' && TextAt(arg, 1) == 0)) FileClose(fd);
    const std::span<const char> read(bytes, static_cast<std::size_t>(count));
    if (!PasscodeFile(read)) FatalError("invalid passcode");
    std::size_t n = 0;
    for (; n < read.size() && IsDigit(read[n]); ++n) passcode[n] = read[n];
    passcode[n] = 0;
    return;
  }
  std::size_t n = 0;
  passcode[n++] = arg[0];
  while (n < kPasscodeSize && static_cast<unsigned char>(TextAt(arg, n)) >= ' ') {
    passcode[n] = arg[n];
    ++n;
  }
  if (n < kPasscodeSize) passcode[n] = 0;
  passcode[kPasscodeDigits] = 0;
  bool valid = IsDigit(passcode[0]);
  for (std::size_t i = 0; valid && passcode[i] != 0; ++i) valid = IsDigit(passcode[i]);
  if (!valid) FatalError("invalid passcode");
}

// The q construct that marks gated radio frames: qAR, which the network counts igates by, or
// qAU for set-ups that still expect it.
void ApplyRadioQ(char, std::span<char> arg) {
  if (!TextEqual(arg, "qAR") && !TextEqual(arg, "qAU")) FatalError("-q qAR or qAU");
  TextAssign(server.settings.radioQ, arg);
}

// -s checks the form of the call; -S takes it as it is.
void ApplyServerCall(char letter, std::span<char> arg) {
  TextAssign(server.settings.serverCall, arg);
  if (EmptyOrOption(arg) || (letter == 's' && !IsCallSsid(arg))) FatalError("-s call-ssid");
}

// A listening port: the whole argument a number from 1 to 65535, kept as its plain decimal
// text. Anything else would be cut to the text's 5 characters or wrap in the resolver (99999
// listened on 34463).
void ParsePort(std::span<const char> arg, std::span<char> dst, const char* error) {
  std::size_t pos = 0;
  uint32_t port = 0;
  if (ParseNumber(arg, pos, port) != 0 || TextAt(arg, pos) != 0 || port == 0 || port > kMaxPort) {
    FatalError(CText(error));
  }
  UintToText(port, 1, dst);
}

void ApplyClientPort(char, std::span<char> arg) {
  ParsePort(arg, server.settings.tcpPort, "-t port, 1 to 65535");
}

void ApplyStatusPort(char, std::span<char> arg) {
  ParsePort(arg, server.settings.httpPort, "-w port, 1 to 65535");
}

// The whole command line against what a server needs. Each refusal ends the process as a bad
// option does: a server that starts without a call or without anything to serve would look
// healthy to a supervisor while it does nothing.
void RefuseImpossibleSettings() {
  if (TextAt(server.settings.serverCall, 0) == 0) FatalError("no server call (-s or -S)");
  if (TextAt(server.settings.tcpPort, 0) != 0 &&
      TextEqual(server.settings.tcpPort, server.settings.httpPort)) {
    FatalError("-t and -w on the same port");
  }
  const bool serves = TextAt(server.settings.tcpPort, 0) != 0 ||
                      TextAt(server.settings.httpPort, 0) != 0 || server.udp.socket >= 0 ||
                      server.radioInputCount > 0 || server.gatewayCount > 0;
  if (!serves) FatalError("nothing to serve (-t, -w, -R, -M, -K, -T or -g)");
}

void WriteUsage() {
  for (const char* line : kUsageLines) ConsoleWriteLine(CText(line));
}

[[noreturn]] void ApplyHelp(char, std::span<char>) {
  WriteUsage();
  EndProcess(0);
}

void ApplyKeepUplink(char, std::span<char>) { server.settings.keepUplink = true; }

void ApplyVerbose(char, std::span<char>) { server.log.verbose = true; }

void ApplyBatchMillis(char, std::span<char> arg) {
  std::size_t pos = 0;
  uint32_t number = 0;
  if (ParseNumber(arg, pos, number) != 0 || number > kLongestBatchMillis) {
    FatalError("-b milliseconds, 0 to 1000");
  }
  server.settings.batchMillis = number;
}

void ApplyDupeWindow(char, std::span<char> arg) {
  std::size_t pos = 0;
  uint32_t number = 0;
  if (ParseNumber(arg, pos, number) != 0) FatalError("-d number");
  server.dupes.window = number;
  if (number < kLowestSafeDupeTime) ConsoleWriteLine("do not set dupefilter less 27s!");
}

void ApplyUplinkFilter(char, std::span<char> arg) {
  TextAssign(server.settings.uplinkFilter, arg);
  if (EmptyOrOption(arg)) FatalError("-f rangefilter");
}

void ApplyLog(char, std::span<char> arg) {
  uint32_t number = 0;
  ParseNumberAndName(arg, number, server.log.file, "log format is level:file", "log filename");
  // Every level from 8 up writes everything, so a level beyond the signed range is the most.
  server.log.level = number > INT32_MAX ? INT32_MAX : static_cast<int32_t>(number);
}

void ApplyMaxConnects(char, std::span<char> arg) {
  std::size_t pos = 0;
  uint32_t number = 0;
  if (ParseNumber(arg, pos, number) != 0) FatalError("-m number");
  server.settings.maxConnects = number;
}

void ApplyNetBeacon(char, std::span<char> arg) {
  uint32_t number = 0;
  ParseNumberAndName(arg, number, server.settings.beaconFile, "netbeacon format is minutes:file",
                     "netbeacon filename");
  // An interval whose seconds do not fit is refused like a number that does not fit.
  if (number > UINT32_MAX / 60) FatalError("netbeacon format is minutes:file");
  server.settings.beaconInterval = number * 60;
}

void ApplyOutputBudget(char, std::span<char> arg) {
  std::size_t pos = 0;
  uint32_t number = 0;
  // Nothing may follow the number: "-o 512k" must not mean 512 MiB.
  if (ParseNumber(arg, pos, number) != 0 || number == 0 || TextAt(arg, pos) != 0) {
    FatalError("-o MiB, 1 or more");
  }
  server.settings.outputBudget = number;
}

void ApplyRfBeacon(char, std::span<char> arg) {
  std::size_t pos = 0;
  uint32_t number = 0;
  // Less often than every 10 minutes, as the network's beacons go; seconds fit in 32 bits.
  if (ParseNumber(arg, pos, number) != 0 || TextAt(arg, pos) != 0 || number < 10 ||
      number > UINT32_MAX / 60) {
    FatalError("-B minutes, 10 or more");
  }
  server.txOptions.rfBeaconMinutes = number;
}

// One option of the command line. A row that takes a value has the next argument fetched into
// the buffer before apply runs (an empty text past the end, which apply then refuses); apply gets
// the letter so that one function can serve a pair such as -s and -S.
struct Option {
  char letter;
  bool takesValue;
  void (*apply)(char letter, std::span<char> arg);
};

constexpr Option kOptions[] = {
    // The server itself: its call, its ports, what it shows and keeps.
    {'h', false, ApplyHelp},
    {'s', true, ApplyServerCall},
    {'S', true, ApplyServerCall},
    {'t', true, ApplyClientPort},
    {'w', true, ApplyStatusPort},
    {'m', true, ApplyMaxConnects},
    {'o', true, ApplyOutputBudget},
    {'b', true, ApplyBatchMillis},
    {'d', true, ApplyDupeWindow},
    {'l', true, ApplyLog},
    {'v', false, ApplyVerbose},
    // The uplink to the network.
    {'g', true, ApplyGateway},
    {'p', true, ApplyPasscode},
    {'f', true, ApplyUplinkFilter},
    {'k', false, ApplyKeepUplink},
    {'n', true, ApplyNetBeacon},
    // Radio inputs.
    {'K', true, ApplyRadioInput},
    {'T', true, ApplyRadioInput},
    {'R', true, ApplyUdpInput},
    {'M', true, ApplyUdpInput},
    {'q', true, ApplyRadioQ},
    // Transmitting to a radio port.
    {'x', true, ApplyTransmit},
    {'X', true, ApplyTransmit},
    {'L', true, ApplyRateLimits},
    {'H', true, ApplyHeardRule},
    {'B', true, ApplyRfBeacon},
};

// Whether the usage text shows the option: a line that begins with " -L " or that names it as
// "(-L ", as the -s line does for -S. Checked at compile time below, so that an option added to
// the table without a usage line does not build.
constexpr bool UsageShows(char letter) {
  for (const char* line : kUsageLines) {
    if (line[0] == ' ' && line[1] == '-' && line[2] == letter && line[3] == ' ') return true;
    for (std::size_t i = 0; line[i] != 0 && line[i + 1] != 0 && line[i + 2] != 0; ++i) {
      if (line[i] == '(' && line[i + 1] == '-' && line[i + 2] == letter && line[i + 3] == ' ') {
        return true;
      }
    }
  }
  return false;
}
constexpr bool UsageShowsEveryOption() {
  for (const Option& option : kOptions) {
    if (!UsageShows(option.letter)) return false;
  }
  return true;
}
static_assert(UsageShowsEveryOption(), "every option of kOptions needs its line in kUsageLines");

// The row of a letter, or nullptr for a letter that is no option (NUL included).
const Option* OptionOf(char letter) {
  for (const Option& option : kOptions) {
    if (option.letter == letter) return &option;
  }
  return nullptr;
}

// Applies one option; its value, if it takes one, is fetched into arg.
void HandleOption(const Option& option, std::span<char> arg) {
  if (option.takesValue) NextArgument(arg);
  option.apply(option.letter, arg);
}

}  // namespace

void ParseCommandLine() {
  char arg[kArgumentSize];
  server.log.verbose = false;
  server.settings.keepUplink = false;
  for (;;) {
    NextArgument(arg);
    if (arg[0] == 0) break;  // the end, or an empty argument: the rest is ignored
    if (std::strcmp(arg, "--help") == 0) {
      WriteUsage();
      EndProcess(0);
    }
    if (std::strcmp(arg, "--version") == 0) {
      ConsoleWriteLine(kVersionText);
      EndProcess(0);
    }
    const Option* option = arg[0] == '-' ? OptionOf(arg[1]) : nullptr;
    if (option == nullptr || arg[2] != 0) {
      ConsoleWrite(">");
      ConsoleWrite(arg);
      ConsoleWriteLine("< use -h");
      EndProcess();
    }
    HandleOption(*option, arg);
  }
  RefuseImpossibleSettings();
  ResolveTransmit();
}

void NextArgument(std::span<char> dst) {
  uint32_t index = server.argIndex++;
  if (dst.empty()) return;
  // argValues[0] is the program name, so index 0 is argValues[1].
  bool present = server.argValues != nullptr && server.argCount > 0 &&
                 index < static_cast<uint32_t>(server.argCount - 1) &&
                 server.argValues[index + 1] != nullptr;
  if (!present) {
    dst[0] = 0;
    return;
  }
  const char* value = server.argValues[index + 1];
  std::size_t n = 0;
  while (n + 1 < dst.size() && value[n] != 0) {
    dst[n] = value[n];
    ++n;
  }
  dst[n] = 0;
}

int ParseIpPort(std::span<const char> text, uint32_t& address, uint32_t& port) {
  constexpr char kSeparators[] = {'.', '.', '.', ':'};
  uint32_t value = 0;
  std::size_t pos = 0;
  for (char separator : kSeparators) {
    uint32_t field = 0;
    if (ParseNumber(text, pos, field) != 0 || field > kMaxOctet) return -1;
    if (TextAt(text, pos) != separator) return -1;
    value = value * 256 + field;
    ++pos;
  }
  uint32_t field = 0;
  if (ParseNumber(text, pos, field) != 0 || field > kMaxPort) return -1;
  address = value;
  port = field;
  return 0;
}

int ParseNumber(std::span<const char> text, std::size_t& pos, uint32_t& value) {
  value = 0;
  std::size_t at = pos;
  if (!IsDigit(TextAt(text, at))) return -1;
  uint64_t sum = 0;
  while (IsDigit(TextAt(text, at))) {
    sum = sum * 10 + static_cast<uint64_t>(TextAt(text, at) - '0');
    if (sum > UINT32_MAX) return -1;  // refused: a wrapped value would be a wrong one
    ++at;
  }
  value = static_cast<uint32_t>(sum);
  pos = at;
  return 0;
}

bool IsCallSsid(std::span<const char> text) {
  std::size_t pos = 0;
  std::size_t callEnd = 0;
  return ReadCallSign(text, pos, true, callEnd) && TextAt(text, pos) == 0;
}

void FatalError(std::span<const char> text) {
  ConsoleWrite(text);
  ConsoleWriteLine(" error abort");
  EndProcess();
}
