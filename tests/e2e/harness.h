// Support for the end-to-end tests: start the real tarvane binary in a fresh directory, read its
// console, move its clock, and talk to it over loopback as TCP clients and UDP senders.
//
// Every wait here is bounded: each takes a limit (default kWait) and reports whether the awaited
// thing happened in time, so a test never hangs on a silent server. A Server stops its process
// in its destructor, so no process outlives the test that started it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "helpers/ax25_frames.h"

namespace e2e {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The default limit of every wait.
constexpr Millis kWait{5000};

// The preload library that moves the clock of the binary (Debian package faketime).
inline constexpr char kFakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The binary under test and the source tree, as the build passes them in.
std::string BinaryPath();
std::string SourceDir();

// True when the clock-moving library is installed.
bool FakeTimeAvailable();
// True when this machine can bind a socket to ::1 (IPv6 is there).
bool HasIpv6Loopback();

// A port that was free a moment ago on every IPv4 address: bound with port 0, read, closed.
// -1 when no socket could be had.
int FreeTcpPort();
int FreeUdpPort();
// count different free TCP ports (-1 each when they could not be had).
std::vector<int> FreeTcpPorts(int count);

// Raises this process's descriptor limit to its hard limit (a started server inherits it).
// Returns the soft limit in force afterwards.
long RaiseDescriptorLimit();

// A fresh directory under the system's temporary directory, removed with all its content when
// the object ends.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The path of a file in the directory.
  std::string File(std::string_view name) const;

 private:
  std::string path_;
};

// Whole-file helpers. WriteFile replaces the file; ReadFile gives "" for a missing file.
bool WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);
// Waits until the file holds the text; the content last read lands in *contents when given.
bool WaitForFileText(const std::string& path, std::string_view text, Millis wait = kWait,
                     std::string* contents = nullptr);

// How a started process ended.
struct ExitInfo {
  bool exited = false;  // ended through exit with status
  int status = -1;
  bool signaled = false;  // ended by signal
  int signal = 0;
};

// One run of the binary. Its working directory is a fresh temporary directory; its standard
// output and standard error go into one pipe that a reader thread drains all the time (so the
// process never blocks on a full pipe), and Console() gives everything written so far.
class Server {
 public:
  Server() = default;
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the binary with the arguments (without the program name). With fakeClock the process
  // runs under the clock-moving library with an offset of 0 seconds; MoveClock changes it (the
  // wall clock and the monotonic clock alike, unless MoveWallClockOnly was called).
  // False, with the reason in error(), when the process could not be started (or the library
  // is missing).
  bool Start(const std::vector<std::string>& args, bool fakeClock = false);
  const std::string& error() const { return error_; }

  pid_t pid() const { return pid_; }
  // The working directory of the process and a file in it.
  const std::string& dir() const { return dir_.path(); }
  std::string File(std::string_view name) const { return dir_.File(name); }

  // Everything the process wrote to its console so far.
  std::string Console();
  // How often the text occurs in the console so far.
  std::size_t ConsoleCount(std::string_view text);
  // Waits until the text occurs at least count times in the console.
  bool WaitForConsole(std::string_view text, Millis wait = kWait, std::size_t count = 1);

  // Waits for the process to end; false when it still runs at the limit.
  bool WaitForExit(ExitInfo& info, Millis wait = kWait);
  // True while the process has not ended.
  bool Running();
  // Waits until some socket listens on the TCP port (read from the kernel's socket tables, so
  // nothing connects and the server sees no probe connection). False when the limit passes or
  // the process ends first.
  bool WaitForListen(int port, Millis wait = kWait);

  // Sets the process's clock to real time plus the offset (only when started with fakeClock).
  // The process sees it at its next clock read; its select waits stay real-time.
  bool MoveClock(long offsetSeconds);
  // Called before Start: MoveClock then steps only the wall clock while the monotonic clock runs
  // on, as when NTP sets the time of a board without a real-time clock.
  void MoveWallClockOnly() { wallClockOnly_ = true; }
  // Called before Start: the process runs in a mount namespace of its own in which /etc/hosts,
  // /etc/resolv.conf and /etc/nsswitch.conf are the files "hosts", "resolv.conf" and
  // "nsswitch.conf" of the directory, so its name lookups stay on the machine (see
  // e2e/name_files.h; needs the right to make mount namespaces).
  void UsePrivateNameFiles(const std::string& dir) { nameFilesDir_ = dir; }
  // Called before Start: the process reads the text on its standard input (otherwise
  // /dev/null), as from "echo 12345 | tarvane -p - ...".
  void UseStandardInput(std::string text) {
    standardInput_ = std::move(text);
    feedStandardInput_ = true;
  }

  // User plus system CPU time of the process so far, in clock ticks; -1 when unreadable.
  long CpuTicks();

  // Ends the process: SIGTERM, then SIGKILL when it has not ended within a second; reaps it.
  void Stop();

 private:
  void ReapIfEnded(bool block);
  void ReadConsole();

  TempDir dir_;
  std::string error_;
  std::string clockFile_;
  bool wallClockOnly_ = false;
  std::string nameFilesDir_;
  std::string standardInput_;
  bool feedStandardInput_ = false;
  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitInfo exit_;
  int consoleFd_ = -1;
  std::thread reader_;
  std::atomic<bool> stopReader_{false};
  std::mutex consoleMutex_;
  std::condition_variable consoleChanged_;
  std::string console_;
  bool consoleClosed_ = false;
};

// One TCP connection to the server. Every received byte is kept in data(); the reading calls
// add to it and report whether what they waited for arrived in time.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  Client(Client&& other) noexcept;

  // Connects to host (a numeric address: 127.0.0.1 or ::1) and port within the limit.
  bool Connect(int port, const char* host = "127.0.0.1", Millis wait = kWait);
  // Sends all bytes (waiting while the socket is full, up to the limit); false when the
  // connection failed or the limit passed.
  bool Send(std::string_view bytes, Millis wait = kWait);
  // Reads until data() holds the marker; false when the limit passes or the peer closes first.
  bool ReadUntil(std::string_view marker, Millis wait = kWait);
  // Reads until data() holds the marker at or after the index from.
  bool ReadUntilFrom(std::string_view marker, std::size_t from, Millis wait = kWait);
  // Reads until data() holds the marker at least count times.
  bool ReadUntilCount(std::string_view marker, std::size_t count, Millis wait = kWait);
  // Reads until the peer closes the connection; false when it is still open at the limit.
  bool ReadUntilClosed(Millis wait = kWait);
  // Reads whatever arrives for the given time; false when the peer closed meanwhile.
  bool ReadFor(Millis time);
  // Closes this side.
  void Close();
  // Takes over a connected socket (one a TcpListener accepted), closing any earlier one.
  void Adopt(int fd);

  bool connected() const { return fd_ >= 0; }
  bool peerClosed() const { return peerClosed_; }
  const std::string& data() const { return data_; }
  // The local port of the connection (the port the server sees as the peer's).
  int localPort() const;

 private:
  // One read attempt after waiting at most the given time. -1 on close or error.
  int ReadSome(Millis wait);

  int fd_ = -1;
  bool peerClosed_ = false;
  std::string data_;
};

// Sends one datagram to 127.0.0.1:port.
bool SendUdp(int port, std::string_view bytes);

// A UDP socket of its own on 127.0.0.1, so that every datagram it sends comes from the same
// sender port (the server names its UDP senders by address and port).
class UdpSender {
 public:
  UdpSender();
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  bool ok() const { return fd_ >= 0; }
  int localPort() const { return localPort_; }
  // Sends one datagram to 127.0.0.1:port.
  bool Send(int port, std::string_view bytes);

 private:
  int fd_ = -1;
  int localPort_ = -1;
};

// A listening TCP socket on 127.0.0.1 that plays an upstream gateway: the server connects to it.
class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on 127.0.0.1:port; false when the port cannot be had. A receiveBuffer above 0 is
  // asked for as the receive buffer of every connection accepted (set on the listener before it
  // listens, so the window offered at the handshake already follows it): a peer that stops
  // reading then fills it within a few kilobytes.
  bool Listen(int port, int receiveBuffer = 0);
  // True when a connection waits to be accepted within the limit.
  bool Pending(Millis wait);
  // Accepts one connection into the client within the limit.
  bool Accept(Client& client, Millis wait = kWait);
  void Close();

 private:
  int fd_ = -1;
};

// A serial TNC played by a pseudo-terminal. The server opens it by a link, as udev's stable
// names of USB serial adapters are: unplugging removes the link and the terminal, plugging back
// makes a new terminal behind the same name.
class SerialLine {
 public:
  SerialLine() = default;
  ~SerialLine() { Unplug(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool Plug(const std::string& link);
  void Unplug();
  bool Write(const std::string& bytes);
  // Reads what the server wrote to the line until data() holds the marker; false at the limit.
  bool ReadUntil(std::string_view marker, Millis wait = kWait);
  const std::string& data() const { return data_; }
  const std::string& path() const { return path_; }

 private:
  int master_ = -1;
  std::string path_;
  std::string link_;
  std::string data_;
};

// The APRS-IS passcode of a call sign (the SSID plays no part).
int AprsPasscode(std::string_view call);

// The line a client receives for a radio frame gated by the server: the frame's header, the
// q construct with the server call, the information and CR LF.
std::string Gated(const std::string& header, const std::string& info,
                  const std::string& serverCall = "N0CALL-10");

// Convenience assertions for the tests (ASSERT_TRUE(StartServer(...))), failing with the reason
// and the console so far.

// The first line every APRS-IS client receives.
inline constexpr char kBanner[] = "# tarvane 0.1\r\n";

// Starts the server and waits until every one of the TCP ports listens.
::testing::AssertionResult StartServer(Server& server, const std::vector<std::string>& args,
                                       std::initializer_list<int> ports = {},
                                       bool fakeClock = false);
// Connects the client to 127.0.0.1:port and reads the first line, which must be the banner.
::testing::AssertionResult ConnectGreeted(Client& client, int port, Millis wait = kWait);

// Connects and greets the client as ConnectGreeted does, then logs in as the call with the
// passcode of the call (verified) or a wrong number (unverified), the software "e2e 1.0" and,
// when not empty, the filter text; waits for the reply "# logresp CALL verified," (or
// " unverified,") up to its line end.
::testing::AssertionResult ConnectLoggedIn(Client& client, int port, std::string_view call,
                                           bool verified, std::string_view filter = "",
                                           Millis wait = kWait);

// The index behind the CR LF of the first line in data that begins with start; npos when there
// is no such complete line.
std::size_t AfterLine(const std::string& data, std::string_view start);

// A comment line from a client that is not verified: the server reads it and drops it without
// a trace. Sending it ends the server's current wait in select, so that its next pass comes at
// once rather than up to two seconds later.
inline constexpr char kWakeLine[] = "# wake\r\n";
// Repeats the check (given the time it may wait) until it holds or the limit passes, sending the
// wake line on the client before each try: for what the server does only on a later pass, such
// as removing a closed link or acting on a moved clock.
bool UntilNudged(Client& waker, const std::function<bool(Millis)>& check, Millis wait = kWait);

// Moves the clock and waits until the server has run a pass at the new time: the quiet client
// receives a keepalive line (one that ends with " GMT " and the server's call) then. The move
// must be 20 s or more beyond the previous one, and the client, which must not be verified (it
// wakes the server), must have been served in an earlier pass (answered or sent a beacon), so
// that its keepalive timer was set before the move.
::testing::AssertionResult MoveClockAndSync(Server& server, long offset, Client& quiet,
                                            std::size_t& at,
                                            std::string_view serverCall = "N0CALL-10");
// Waits for the text to occur count times on the console, waking the server meanwhile.
bool WaitForConsoleNudging(Server& server, Client& waker, const std::string& text,
                           std::size_t count = 1);

// How often the text occurs in the haystack, occurrences not overlapping; 0 for an empty text.
std::size_t CountOf(std::string_view haystack, std::string_view text);
// The lines of a text (a console, say) in their order, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// True when the whole text has the shape: the shape's characters stand for themselves, except
// that each "{#}" stands for one or more decimal digits (for counters, rates and times that a
// test cannot know exactly).
bool MatchesShape(std::string_view text, std::string_view shape);

// Ordered reading of what a client received: at is the index in client.data() up to which the
// test has looked. ReadNext waits for the text at or after at, demands that it begins right at
// at (nothing else arrived first) and moves at behind it. ReadPast does the same but lets
// anything come before the text.
::testing::AssertionResult ReadNext(Client& client, std::size_t& at, std::string_view text,
                                    Millis wait = kWait);
::testing::AssertionResult ReadPast(Client& client, std::size_t& at, std::string_view text,
                                    Millis wait = kWait);

// ---------------------------------------------------------------------------------------------
// Other programs: real APRS-IS clients, radio software and a browser that the tests run against
// the server.

// The full path of an executable program: the name itself when it holds a "/", else the first
// match on PATH, then in /usr/sbin and /sbin (where Debian puts daemons, which a PATH without
// them misses). "" when there is none.
std::string FindProgram(std::string_view name);

// Finds a program the test needs; the failure names the Debian package that brings it (a
// skipped test would hide a broken install).
::testing::AssertionResult NeedProgram(const char* program, const char* package,
                                       std::string& path);

// The Chromium to run: $CHROMIUM when set, else the installed one (Debian package chromium).
::testing::AssertionResult FindChromium(std::string& chromium);
// Runs a headless Chromium with a profile of its own on the URL, the extra arguments before it
// (--dump-dom, --screenshot=FILE, --window-size=W,H, ...), within a minute; output receives what
// it wrote on standard output. Names resolve inside the browser to the loopback addresses only,
// so its own background requests make no name query.
::testing::AssertionResult RunChromium(const std::string& chromium,
                                       const std::vector<std::string>& extra,
                                       const std::string& url, std::string& output);

// A TCP port from low to high that was free a moment ago on every IPv4 address, for a program
// that does not take every port (tried at random, a bounded number of times); -1 when none was.
int FreeTcpPortIn(int low, int high);

// The clock-moving library for programs other than the server. A setting file holds the offset
// and the rate: "+0 x10" makes the clocks of a process that reads it run ten times as fast as
// real time from its start on, its waits in poll and select shortened to match.
// Writes the setting (aside and renamed, so a reader never sees half of it).
bool WriteClockSetting(const std::string& path, long offsetSeconds, int rate);
// The environment entries that run a program under the library with the setting file, read on
// every clock read; the monotonic clock is moved too.
std::vector<std::string> FakeClockEnvironment(const std::string& settingFile);
// Makes the clock of a server started with fakeClock run at rate times real speed from now on
// (it jumps ahead by the time it has run so far times rate - 1: a fraction of a second right
// after the start). A later MoveClock ends the rate.
bool SetServerClockRate(Server& server, int rate);

// One run of another program in a process group of its own, so that it ends with every process
// it started. Standard output and standard error go into one pipe that a reader thread drains;
// standard input is /dev/null or a pipe that WriteInput feeds. The destructor stops the group.
class Program {
 public:
  struct Options {
    std::string workDir;           // working directory; "" keeps the test's
    std::vector<std::string> env;  // NAME=value entries added to the test's environment
    bool inputPipe = false;        // standard input from WriteInput instead of /dev/null
    std::string errorFile;         // standard error into this file instead of the output pipe
  };

  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts argv[0] (looked up with FindProgram) with the arguments. False, with the reason in
  // error(), when it could not be started.
  bool Start(const std::vector<std::string>& argv, const Options& options);
  bool Start(const std::vector<std::string>& argv) { return Start(argv, Options{}); }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Everything the program wrote so far, how often the text occurs in it, and a wait until it
  // occurs at least count times (false at the limit or when the output ends first).
  std::string Output();
  std::size_t OutputCount(std::string_view text);
  bool WaitForOutput(std::string_view text, Millis wait = kWait, std::size_t count = 1);

  // Writes to the program's standard input (with inputPipe); false when it is closed or the
  // limit passes. CloseInput gives the program the end of its input.
  bool WriteInput(std::string_view bytes, Millis wait = kWait);
  void CloseInput();

  // True while the program's first process has not ended.
  bool Running();
  // Waits for the program to end; false when it still runs at the limit.
  bool WaitForExit(ExitInfo& info, Millis wait = kWait);
  // Sends the signal to every process of the group (SIGSTOP and SIGCONT, say).
  bool SignalGroup(int number);
  // Ends the group: SIGTERM, SIGKILL to what is left after two seconds; reaps the program.
  void Stop();

 private:
  // Reaps the first process once it has ended, after ending what else is left of its group
  // (while the ended process is not yet reaped, its group number cannot belong to anyone else).
  void ReapIfEnded(bool block);
  void ReadOutput();

  std::string error_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitInfo exit_;
  int outputFd_ = -1;
  int inputFd_ = -1;
  std::thread reader_;
  std::atomic<bool> stopReader_{false};
  std::mutex outputMutex_;
  std::condition_variable outputChanged_;
  std::string output_;
  bool outputClosed_ = false;
};

// direwolf's receiver without a sound card: the frames (TNC2 lines, one per line) as audio from
// its own generator, gen_packets, run in the directory: the 16-bit mono samples at 44100 Hz of
// the WAV file it writes, to be fed to a direwolf that reads standard input.
::testing::AssertionResult FramesAsAudio(const std::string& genPackets, const TempDir& dir,
                                         const std::string& frames, std::string& samples);

}  // namespace e2e
