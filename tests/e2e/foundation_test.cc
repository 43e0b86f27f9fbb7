// End-to-end tests of the server's foundation: the command line, the two listening ports with
// their banner, refusals and time limit, the connection entries of the log, a busy port, many
// clients at once and hostile input. Each test starts the real binary on ports of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Replaces "{tcp}" and "{udp}" in the arguments with the ports given.
std::vector<std::string> Expand(std::vector<std::string> args, int tcpPort, int udpPort) {
  for (std::string& arg : args) {
    for (auto [key, port] : {std::pair{"{tcp}", tcpPort}, std::pair{"{udp}", udpPort}}) {
      std::size_t at = arg.find(key);
      if (at != std::string::npos) arg.replace(at, std::string(key).size(), std::to_string(port));
    }
  }
  return args;
}

// A socket of this test bound to the port on every IPv4 address, so the server cannot have it.
class PortHolder {
 public:
  PortHolder(int type, int port) {
    fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          (type != SOCK_STREAM || listen(fd_, 4) == 0);
  }
  ~PortHolder() { Release(); }
  bool ok() const { return ok_; }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// ---------------------------------------------------------------------------------------------
// Command line

TEST(CommandLine, HelpAndVersionPrintTheirTextAndEndWithStatus0) {
  const char* const kUsage[] = {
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
  std::string want;
  for (const char* line : kUsage) want += std::string(line) + "\n";

  // Options before are applied silently; nothing follows the text.
  const std::pair<std::vector<std::string>, std::string> kCases[] = {
      {{"-h"}, want},
      {{"-v", "-s", "N0CALL-10", "-h"}, want},
      {{"--help"}, want},
      {{"--version"}, "tarvane 0.1\n"},
  };
  for (const auto& [args, console] : kCases) {
    SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " arguments");
    Server server;
    ASSERT_TRUE(server.Start(args)) << server.error();
    ExitInfo exit;
    ASSERT_TRUE(server.WaitForExit(exit)) << "still running; console:\n" << server.Console();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(server.Console(), console);
  }
}

TEST(CommandLine, BadOptionsEndStartUpWithTheirTextAndStatus9) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the whole console
    bool holdUdpPort = false;
  };
  std::vector<std::string> fullTable;
  for (int i = 0; i < 22; ++i) fullTable.insert(fullTable.end(), {"-g", "127.0.0.1", "3000"});

  const Case kCases[] = {
      {{"-y"}, ">-y< use -h\n"},
      {{"-x"}, "-x dest[,path] error abort\n"},
      {{"-vk"}, ">-vk< use -h\n"},
      {{"word"}, ">word< use -h\n"},
      {{"-"}, ">-< use -h\n"},
      {{"-s", "N0CALL-10", "-t", "14580", "-Z"}, ">-Z< use -h\n"},
      {{"-d", "x"}, "-d number error abort\n"},
      {{"-b", "1001"}, "-b milliseconds, 0 to 1000 error abort\n"},
      {{"-b", "x"}, "-b milliseconds, 0 to 1000 error abort\n"},
      {{"-d"}, "-d number error abort\n"},
      {{"-q", "qAO"}, "-q qAR or qAU error abort\n"},
      {{"-m", "x"}, "-m number error abort\n"},
      {{"-m", "99999999999"}, "-m number error abort\n"},  // beyond 32 bits
      {{"-l", "7"}, "log format is level:file error abort\n"},
      {{"-l", "x:log.txt"}, "log format is level:file error abort\n"},
      {{"-l", "7:"}, "log filename error abort\n"},
      {{"-l", "7: log.txt"}, "log filename error abort\n"},
      {{"-n", "10"}, "netbeacon format is minutes:file error abort\n"},
      {{"-n", "10:"}, "netbeacon filename error abort\n"},
      {{"-f"}, "-f rangefilter error abort\n"},
      {{"-g", "127.0.0.1"}, "-g url port error abort\n"},
      {{"-g"}, "-g url port error abort\n"},
      {fullTable, "gateway table full error abort\n"},
      {{"-p", "missing.txt"}, "-p passcode or passwordfile error abort\n"},
      {{"-p", "12a45"}, "invalid passcode error abort\n"},
      {{"-p", "more.txt"}, "invalid passcode error abort\n"},  // "1234", a line feed, more
      {{"-s", "MYCALL-10"}, "-s call-ssid error abort\n"},     // letters only before the SSID
      {{"-s", "mycall"}, "-s call-ssid error abort\n"},
      {{"-s", "N0CALL-16"}, "-s call-ssid error abort\n"},
      {{"-s", "N0CALL-0"}, "-s call-ssid error abort\n"},
      {{"-s", "-v"}, "-s call-ssid error abort\n"},
      {{"-S"}, "-s call-ssid error abort\n"},
      {{"-t", "-w"}, "-t port, 1 to 65535 error abort\n"},
      {{"-w"}, "-w port, 1 to 65535 error abort\n"},
      {{"-s", "N0CALL-10", "-t", "99999"}, "-t port, 1 to 65535 error abort\n"},
      // A command line no server can run: it would look healthy to a supervisor and serve
      // nothing.
      {{}, "no server call (-s or -S) error abort\n"},
      {{"-t", "{tcp}", "-v"}, "no server call (-s or -S) error abort\n"},
      {{"-s", "N0CALL-10", "-k"}, "nothing to serve (-t, -w, -R, -M, -K, -T or -g) error abort\n"},
      {{"-s", "N0CALL-10", "-t", "{tcp}", "-w", "{tcp}"},
       "-t and -w on the same port error abort\n"},
      {{"-R", "2000"}, "cannot open udp socket error abort\n"},
      {{"-M", "127.0.0.256:2000"}, "cannot open udp socket error abort\n"},
      {{"-R", "0.0.0.0:65536"}, "cannot open udp socket error abort\n"},
      {{"-R", "0.0.0.0:{udp}"}, "cannot bind udpport error abort\n", true},
  };
  for (const Case& c : kCases) {
    std::string name;
    for (const std::string& arg : c.args) name += (name.empty() ? "" : " ") + arg;
    SCOPED_TRACE(name.substr(0, 80));
    int udpPort = FreeUdpPort();
    ASSERT_GT(udpPort, 0);
    PortHolder holder(SOCK_DGRAM, udpPort);
    if (!c.holdUdpPort) holder.Release();
    ASSERT_TRUE(holder.ok());

    Server server;
    ASSERT_TRUE(WriteFile(server.File("more.txt"), "1234\nmore"));
    ASSERT_TRUE(server.Start(Expand(c.args, FreeTcpPort(), udpPort))) << server.error();
    ExitInfo exit;
    ASSERT_TRUE(server.WaitForExit(exit)) << "still running; console:\n" << server.Console();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, 9);
    EXPECT_EQ(server.Console(), c.want);
  }
}

TEST(CommandLine, AcceptedOptionsStartTheServerWithOnlyTheirWarnings) {
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the console before the start-up entry
  };
  const std::string kShortDupe = "do not set dupefilter less 27s!\n";
  const Case kCases[] = {
      {{"-s", "N0CALL-10", "-t", "{tcp}"}, ""},
      {{"-S", "MYCALL-10", "-t", "{tcp}"}, ""},
      {{"-S", "mycall", "-t", "{tcp}"}, ""},
      {{"-s", "N0CALL-10", "-d", "26", "-t", "{tcp}"}, kShortDupe},
      {{"-s", "N0CALL-10", "-d", "27", "-t", "{tcp}"}, ""},
      {{"-s", "N0CALL-10", "-p", "123456", "-t", "{tcp}"}, ""},
      {{"-s", "N0CALL-10", "-p", "five.txt", "-t", "{tcp}"}, ""},  // "12345" and a line feed
      {{"-s", "N0CALL-10", "-p", "four.txt", "-t", "{tcp}"}, ""},  // as "echo 1234 >" writes it
      {{"-s", "N0CALL-10", "-m", "5x", "-l", "7:aprs.log", "-n", "0:beacon.txt", "-t", "{tcp}"},
       ""},
      {{"-s", "N0CALL-10", "-R", "0.0.0.0:{udp}", "-t", "{tcp}"}, ""},
      {{"-s", "N0CALL-10", "-M", "127.0.0.1:{udp}", "-t", "{tcp}"}, ""},
      // A gateway without the passcode of the call, or with a wrong one, is warned of.
      {{"-s", "N0CALL-10", "-g", "127.0.0.1", "-5", "-t", "{tcp}"},
       "uplink login without -p: the gateways will take N0CALL-10 as unverified and drop what "
       "it sends\n"},
      {{"-s", "N0CALL-10", "-p", "12345", "-g", "127.0.0.1", "-5", "-t", "{tcp}"},
       "uplink passcode -p is not the passcode of N0CALL-10: the gateways will take N0CALL-10 "
       "as unverified and drop what it sends\n"},
      {{"-s", "N0CALL-10", "-p", "13023", "-g", "127.0.0.1", "-5", "-t", "{tcp}"}, ""},
      // An empty argument ends the command line: the bad option behind it is never read.
      {{"-s", "N0CALL-10", "-t", "{tcp}", "", "-y"}, ""},
  };
  for (const Case& c : kCases) {
    std::string name;
    for (const std::string& arg : c.args) name += (name.empty() ? "" : " ") + arg;
    SCOPED_TRACE(name);
    int tcpPort = FreeTcpPort();
    int udpPort = FreeUdpPort();
    ASSERT_GT(tcpPort, 0);
    ASSERT_GT(udpPort, 0);
    Server server;
    ASSERT_TRUE(WriteFile(server.File("five.txt"), "12345\n"));
    ASSERT_TRUE(WriteFile(server.File("four.txt"), "1234\n"));
    ASSERT_TRUE(StartServer(server, Expand(c.args, tcpPort, udpPort), {tcpPort}));
    if (!c.want.empty()) {
      EXPECT_TRUE(server.WaitForConsole(c.want, Millis{2000}));
    }
    // Give a late extra line the time of a pass to show up.
    std::this_thread::sleep_for(Millis{200});
    // The options' own lines come before the start-up entry; behind it the server reports what
    // it opened.
    const std::string console = server.Console();
    const std::size_t started = console.find("T:start tarvane ");
    EXPECT_NE(started, std::string::npos) << console;
    EXPECT_EQ(console.substr(0, started), c.want);
    EXPECT_TRUE(server.Running());
  }
}

// ---------------------------------------------------------------------------------------------
// The APRS-IS and HTTP ports

TEST(AprsIsPort, EveryClientIsGreetedWithTheBanner) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(server, {"-s", "N0CALL-10", "-t", std::to_string(port)}, {port}));
  Client first, second, third;
  ASSERT_TRUE(ConnectGreeted(first, port));
  ASSERT_TRUE(ConnectGreeted(second, port));
  first.Close();
  ASSERT_TRUE(ConnectGreeted(third, port));
  EXPECT_FALSE(second.peerClosed());
  EXPECT_TRUE(server.Running());
}

TEST(AprsIsPort, ConnectionsBeyondTheLimitGetTheRefusalAndAreClosed) {
  const std::vector<int> ports = FreeTcpPorts(2);
  const int tcpPort = ports[0];
  const int httpPort = ports[1];
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", "N0CALL-10", "-m", "1", "-t", std::to_string(tcpPort), "-w", std::to_string(httpPort)},
      {tcpPort, httpPort}));
  Client admitted;
  ASSERT_TRUE(ConnectGreeted(admitted, tcpPort));

  // The one link admitted fills the limit for both ports.
  struct Case {
    int port;
    std::string want;
  } cases[] = {{tcpPort, "# server full\r\n"}, {httpPort, "server full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Client refused;
    ASSERT_TRUE(refused.Connect(c.port));
    ASSERT_TRUE(refused.ReadUntilClosed()) << "not closed; got: " << refused.data();
    EXPECT_EQ(refused.data(), c.want);
  }
  EXPECT_FALSE(admitted.peerClosed());

  // With the admitted client gone its place is free again.
  admitted.Close();
  Client next;
  auto deadline = Clock::now() + kWait;
  for (;;) {
    ASSERT_TRUE(next.Connect(tcpPort));
    ASSERT_TRUE(next.ReadUntil("\r\n")) << next.data();
    if (next.data() != "# server full\r\n" || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(Millis{100});
  }
  EXPECT_EQ(next.data().substr(0, next.data().find("\r\n") + 2), kBanner);
}

TEST(AprsIsPort, LimitZeroRefusesEveryConnectionOnBothPorts) {
  const std::vector<int> ports = FreeTcpPorts(2);
  const int tcpPort = ports[0];
  const int httpPort = ports[1];
  Server server;
  ASSERT_TRUE(StartServer(
      server,
      {"-s", "N0CALL-10", "-m", "0", "-t", std::to_string(tcpPort), "-w", std::to_string(httpPort)},
      {tcpPort, httpPort}));
  struct Case {
    int port;
    std::string want;
  } cases[] = {
      {httpPort, "server full"}, {tcpPort, "# server full\r\n"}, {httpPort, "server full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Client refused;
    ASSERT_TRUE(refused.Connect(c.port));
    ASSERT_TRUE(refused.ReadUntilClosed()) << "not closed; got: " << refused.data();
    EXPECT_EQ(refused.data(), c.want);
  }
  EXPECT_TRUE(server.Running());
}

// What a refused peer reads: the bytes before the end of the connection, and whether the end
// was a reset (which loses what the peer had not read yet) rather than an orderly close.
struct RefusalSeen {
  std::string data;
  bool reset = false;
};

// Connects, sends the request at once, as a browser does, and reads until the server ends the
// connection (bounded by kWait).
RefusalSeen SendAndReadRefusal(int port, const std::string& request) {
  RefusalSeen seen;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{static_cast<time_t>(kWait.count() / 1000), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[256];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        seen.data.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      seen.reset = n < 0 && errno == ECONNRESET;
      break;
    }
  }
  close(fd);
  return seen;
}

TEST(HttpPort, ARefusedBrowserReadsServerFullNotAReset) {
  const std::vector<int> ports = FreeTcpPorts(2);
  Server server;
  ASSERT_TRUE(StartServer(server,
                          {"-s", "N0CALL-10", "-m", "0", "-t", std::to_string(ports[0]), "-w",
                           std::to_string(ports[1])},
                          {ports[0], ports[1]}));
  // A request sent before the refusal is read would reset the connection when the server
  // closes it; most tries hit that window.
  struct Case {
    int port;
    std::string request;
    std::string want;
  } cases[] = {
      {ports[1], "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n", "server full"},
      {ports[0], "user N0CALL-1 pass -1 vers test 1\r\n", "# server full\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    int resets = 0;
    int wrong = 0;
    for (int i = 0; i < 20; ++i) {
      RefusalSeen seen = SendAndReadRefusal(c.port, c.request);
      resets += seen.reset ? 1 : 0;
      wrong += seen.data != c.want ? 1 : 0;
    }
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_TRUE(server.Running());
}

TEST(HttpPort, SilentConnectionGetsTimeoutOnlyAfterSixtySeconds) {
  const std::vector<int> ports = FreeTcpPorts(2);
  const int tcpPort = ports[0];
  const int httpPort = ports[1];
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-s", "N0CALL-10", "-t", std::to_string(tcpPort), "-w", std::to_string(httpPort)},
      {tcpPort, httpPort}, /*fakeClock=*/true));
  Client aprsClient;
  ASSERT_TRUE(ConnectLoggedIn(aprsClient, tcpPort, "N0CALL-9", false));
  Client http;
  ASSERT_TRUE(http.Connect(httpPort));
  // The link's time limit starts at its first pass, right after the accept.
  EXPECT_TRUE(http.ReadFor(Millis{500}));

  // 54 s and up to about 3 real ones later: inside the limit, for at least one whole pass.
  ASSERT_TRUE(server.MoveClock(54));
  EXPECT_TRUE(http.ReadFor(Millis{2600})) << "closed before 60 s; got: " << http.data();
  EXPECT_EQ(http.data(), "");

  // Past the limit: closed at the next pass, which comes within the 2 s of one select.
  ASSERT_TRUE(server.MoveClock(60));
  ASSERT_TRUE(http.ReadUntilClosed(Millis{3000})) << "not closed; got: " << http.data();
  EXPECT_EQ(http.data(), "timeout");

  // APRS-IS clients that have logged in have no idle limit.
  EXPECT_TRUE(aprsClient.ReadFor(Millis{300}));
  EXPECT_TRUE(server.Running());
}

// ---------------------------------------------------------------------------------------------
// Connection entries of the log

// The time of the log line that holds the text: its stamp YYYY.MM.DD HH:MM:SS read as UTC, or -1.
std::time_t StampOf(const std::string& log, const std::string& text) {
  std::size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  std::size_t line = log.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  if (at - line < 20) return -1;
  const std::string stampText = log.substr(line, 19);
  std::tm stamp{};
  if (std::sscanf(stampText.c_str(), "%d.%d.%d %d:%d:%d", &stamp.tm_year, &stamp.tm_mon,
                  &stamp.tm_mday, &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec) != 6) {
    return -1;
  }
  stamp.tm_year -= 1900;
  stamp.tm_mon -= 1;
  return timegm(&stamp);
}

TEST(LogFile, AFrameIsStampedWithTheTimeItArrivedNotWhenTheWaitBegan) {
  const int udpPort = FreeUdpPort();
  Server server;
  ASSERT_TRUE(server.Start({"-s", "N0CALL-10", "-l", "7:tarvane.log", "-M",
                            "127.0.0.1:" + std::to_string(udpPort)}))
      << server.error();
  UdpSender radio;
  const std::string log = server.File("tarvane.log");
  std::string contents;
  ASSERT_TRUE(WaitForFileText(log, "radio socket receive buffer")) << server.Console();
  // The first frame wakes the loop; the pass after it starts its wait at once, and an idle
  // loop waits up to 2 s, so the second frame, 1.5 s later, arrives inside that wait.
  ASSERT_TRUE(radio.Send(udpPort, "N1ABC>APRS:>first\r\n"));
  ASSERT_TRUE(WaitForFileText(log, ">first\n", kWait, &contents)) << contents << server.Console();
  std::this_thread::sleep_for(Millis{1500});
  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(radio.Send(udpPort, "N1ABC>APRS:>second\r\n"));
  ASSERT_TRUE(WaitForFileText(log, ">second\n", kWait, &contents)) << contents;
  const std::time_t first = StampOf(contents, ">first\n");
  const std::time_t second = StampOf(contents, ">second\n");
  ASSERT_NE(first, -1) << contents;
  EXPECT_GE(second, sent) << contents;
  EXPECT_LE(second, sent + 1) << contents;
  EXPECT_GE(second, first + 1) << contents;
}

TEST(LogFile, ConnectAndCloseEntriesOfAClient) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(StartServer(
      server, {"-v", "-s", "N0CALL-10", "-l", "1:tarvane.log", "-t", std::to_string(port)},
      {port}));
  std::time_t before = std::time(nullptr);
  Client client;
  ASSERT_TRUE(ConnectGreeted(client, port));
  std::time_t after = std::time(nullptr);
  std::string entry = "T:connect to: 127.0.0.1 " + std::to_string(client.localPort());

  std::string log;
  ASSERT_TRUE(WaitForFileText(server.File("tarvane.log"), entry + "\n", kWait, &log)) << log;
  // The line is the stamp YYYY.MM.DD HH:MM:SS, a blank and the entry.
  std::size_t at = log.find(" " + entry + "\n");
  ASSERT_NE(at, std::string::npos);
  ASSERT_TRUE(at == 19 || (at > 19 && log[at - 20] == '\n')) << log;
  const std::string stampText = log.substr(at - 19, 19);
  for (std::size_t i = 0; i < stampText.size(); ++i) {
    const char separator = std::string_view("    .  .     :  :  ")[i];
    if (separator == ' ' && i != 10) {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stampText[i]))) << stampText;
    } else {
      EXPECT_EQ(stampText[i], separator) << stampText;
    }
  }
  std::tm stamp{};
  stamp.tm_year = std::stoi(stampText.substr(0, 4)) - 1900;
  stamp.tm_mon = std::stoi(stampText.substr(5, 2)) - 1;
  stamp.tm_mday = std::stoi(stampText.substr(8, 2));
  stamp.tm_hour = std::stoi(stampText.substr(11, 2));
  stamp.tm_min = std::stoi(stampText.substr(14, 2));
  stamp.tm_sec = std::stoi(stampText.substr(17, 2));
  std::time_t logged = timegm(&stamp);
  // The stamp is UTC and the time of the pass that accepted the client.
  EXPECT_GE(logged, before - 1) << stampText;
  EXPECT_LE(logged, after + 1) << stampText;
  EXPECT_TRUE(server.WaitForConsole(entry + "\n"));

  // The banner went out, so with -v the close is logged; the call is still empty.
  client.Close();
  const std::string closed = "T:connection closed  127.0.0.1";
  EXPECT_TRUE(server.WaitForConsole(closed)) << server.Console();
  EXPECT_TRUE(WaitForFileText(server.File("tarvane.log"), closed, kWait, &log)) << log;
}

// ---------------------------------------------------------------------------------------------
// A busy port, many clients, hostile input

TEST(Listener, BusyPortIsReportedAndRetriedUntilFree) {
  int port = FreeTcpPort();
  PortHolder holder(SOCK_STREAM, port);
  ASSERT_TRUE(holder.ok());
  Server server;
  ASSERT_TRUE(server.Start({"-v", "-s", "N0CALL-10", "-t", std::to_string(port)}))
      << server.error();
  // Reported once (with -v as its log entry), retried all the same.
  const std::string report = "cant bind to port " + std::to_string(port) + " IPv4: in use\n";
  EXPECT_TRUE(server.WaitForConsole(report)) << server.Console();
  EXPECT_TRUE(server.Running());

  holder.Release();
  Client client;
  auto deadline = Clock::now() + kWait;
  while (!client.Connect(port, "127.0.0.1", Millis{500}) && Clock::now() < deadline) {
    std::this_thread::sleep_for(Millis{50});
  }
  ASSERT_TRUE(client.ReadUntil("\r\n")) << "no banner on the freed port";
  EXPECT_EQ(client.data(), kBanner);
}

TEST(Load, SixHundredClientsAtOnceAreAllGreeted) {
  constexpr int kClients = 600;
  ASSERT_GE(RaiseDescriptorLimit(), kClients + 64) << "descriptor limit too low for this test";
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-s", "N0CALL-10", "-m", "1000", "-t", std::to_string(port)}, {port}));

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    clients.push_back(std::make_unique<Client>());
    ASSERT_TRUE(ConnectGreeted(*clients.back(), port));
  }
  for (auto& client : clients) EXPECT_FALSE(client->peerClosed());

  Client late;
  ASSERT_TRUE(ConnectGreeted(late, port));
  EXPECT_TRUE(server.Running());
}

TEST(BadInput, HostileClientsDoNotStopTheServer) {
  int port = FreeTcpPort();
  Server server;
  ASSERT_TRUE(
      StartServer(server, {"-s", "N0CALL-10", "-m", "100", "-t", std::to_string(port)}, {port}));
  Client watcher;
  ASSERT_TRUE(ConnectGreeted(watcher, port));

  // New connections must keep being greeted promptly while the hostile ones send.
  auto probe = [&] {
    Client fresh;
    return ConnectGreeted(fresh, port, Millis{1000});
  };

  Client flood;  // a megabyte without a line feed
  ASSERT_TRUE(ConnectGreeted(flood, port));
  const std::string chunk(64 * 1024, 'A');
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(flood.Send(chunk)) << "chunk " << i;
    ASSERT_TRUE(probe());
  }

  Client binary;  // every byte value, NULs and lone CRs and LFs among them
  ASSERT_TRUE(ConnectGreeted(binary, port));
  std::string bytes;
  for (int round = 0; round < 64; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>((b * 7 + round) & 0xFF));
    bytes.append(3, '\0');
  }
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(binary.Send(bytes));
    ASSERT_TRUE(probe());
  }

  for (int i = 0; i < 3; ++i) {  // away in the middle of a line
    Client halfLine;
    ASSERT_TRUE(ConnectGreeted(halfLine, port));
    ASSERT_TRUE(halfLine.Send("user N0CALL-5 pass -1 vers half"));
    halfLine.Close();
    ASSERT_TRUE(probe());
  }

  ASSERT_TRUE(probe());
  // The over-long and the binary senders keep their links, and once a line feed ends what they
  // sent, their next line is read and answered: the server has taken every byte before it.
  struct Sender {
    Client& client;
    const char* call;
  } senders[] = {{flood, "N0CALL-5"}, {binary, "N0CALL-6"}};
  for (const Sender& sender : senders) {
    SCOPED_TRACE(sender.call);
    ASSERT_TRUE(sender.client.Send(std::string("\nuser ") + sender.call + " pass -1\r\n"));
    EXPECT_TRUE(sender.client.ReadUntil(std::string("# logresp ") + sender.call + " "))
        << sender.client.data();
  }
  EXPECT_TRUE(watcher.ReadFor(Millis{100}));
  EXPECT_TRUE(server.Running());
}

}  // namespace
}  // namespace e2e
