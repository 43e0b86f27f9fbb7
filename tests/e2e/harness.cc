/*
 * Starts child processes for end-to-end tests and talks to them over TCP, UDP, a pseudo-terminal
 * and pipes. Server and Program each fork one child, collect its output on a reader thread into a
 * string under a mutex, and signal a condition variable that the waiting methods sleep on. Client
 * gathers received bytes in one growing buffer, and its ReadUntil methods search that buffer
 * before the socket, so text that came earlier still counts. The assertion helpers chain these
 * steps: start the child, wait for its ports, connect, check the banner, log in, then walk through
 * the received text with an index.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "e2e/name_files.h"

extern char** environ;

namespace e2e {

namespace {

// Time left until the deadline, never negative.
Millis Remaining(Clock::time_point deadline) {
  // The cast drops fractions of a millisecond. The result is clamped because poll takes a negative
  // timeout as "wait for ever".
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
  return left.count() > 0 ? left : Millis{0};
}

// Returns what poll returns: above 0 when the descriptor is ready, hung up or in error, 0 when the
// wait ran out, below 0 on failure. An interrupting signal starts the poll again with the full
// wait.
int PollFor(int fd, short events, Millis wait) {
  pollfd p{fd, events, 0};
  int n;
  do {
    n = poll(&p, 1, static_cast<int>(wait.count()));
  } while (n < 0 && errno == EINTR);
  return n;
}

// Ports that were free a moment ago, all different: each socket is kept until all are bound.
std::vector<int> FreePorts(int type, int count) {
  std::vector<int> fds;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    fds.push_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to all addresses, not just loopback, also rules out a port that another socket holds
    // on a single IPv4 address.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      break;
    }
    ports.push_back(ntohs(address.sin_port));
  }
  for (int fd : fds) close(fd);
  // If any step failed, the whole list becomes -1, so the result always has count entries and
  // FreeTcpPort can take element 0 without a check.
  if (static_cast<int>(ports.size()) != count) ports.assign(static_cast<std::size_t>(count), -1);
  return ports;
}

// True when the kernel's table (/proc/net/tcp or tcp6) lists a listening socket on the port.
bool TableHasListener(const char* table, int port) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    // The port follows the last colon in hexadecimal: 0100007F:1F90 is port 0x1F90, that is 8080.
    // State 0A is the kernel's code for a listening socket, so connections on the same port don't
    // count.
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && state == "0A") return true;
  }
  return false;
}

// The environment of a started process: this process's, without any clock-moving settings,
// plus the given entries.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The FAKETIME prefix covers the whole family of variables, FAKETIME_NO_CACHE included. A test
    // that is itself run under libfaketime therefore gives its children the real clock unless the
    // extra entries ask otherwise.
    if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("FAKETIME")) continue;
    env.emplace_back(entry);
  }
  for (const std::string& entry : extra) {
    // The name keeps its '=', so PATH= can't match an entry such as PATHS=x. Extra entries must
    // have the form NAME=value.
    std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (std::string& have : env) {
      if (have.starts_with(name)) {
        // ASAN_OPTIONS is extended, everything else replaced.
        if (name == "ASAN_OPTIONS=") {
          // With ASAN_OPTIONS=a=1 inherited and ASAN_OPTIONS=b=0 given, the child gets
          // ASAN_OPTIONS=a=1:b=0, so options set by whoever runs the tests survive.
          have += ":" + entry.substr(name.size());
        } else {
          have = entry;
        }
        replaced = true;
      }
    }
    if (!replaced) env.push_back(entry);
  }
  return env;
}

// Builds the null-terminated array that execve expects. The pointers borrow the strings' own
// storage, so the vector of strings must stay alive and unchanged until exec. Callers build it
// before fork, because the child must not allocate memory.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::string BinaryPath() { return TARVANE_BINARY; }
std::string SourceDir() { return TARVANE_SOURCE_DIR; }

bool FakeTimeAvailable() { return access(kFakeTimeLibrary, R_OK) == 0; }

// Binding to ::1 is the real test: a kernel can hand out IPv6 sockets while the loopback interface
// has no IPv6 address.
bool HasIpv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

int FreeTcpPort() { return FreePorts(SOCK_STREAM, 1)[0]; }
int FreeUdpPort() { return FreePorts(SOCK_DGRAM, 1)[0]; }
std::vector<int> FreeTcpPorts(int count) { return FreePorts(SOCK_STREAM, count); }

// Lifts the soft limit to the hard one, which needs no privilege. Processes started afterwards
// inherit it. Returns -1 when the limit can't be read.
long RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Read back, so that the returned number is the limit in force even if setrlimit failed.
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

// ---------------------------------------------------------------------------------------------
// Files

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would land in the file system root.
  std::string pattern =
      std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tarvane-e2e-XXXXXX";
  // mkdtemp replaces the X's in the string's own buffer. On failure path_ stays empty, which tells
  // the destructor that there is nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The overload with an error code doesn't throw on a file system error, which matters in a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

bool WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out);
}

// Reads to the end instead of asking for the size first, so it also works for /proc files, which
// report size 0. A file that can't be opened gives "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Reads the whole file again every 20 ms. The text is looked for before the deadline is checked,
// so a wait of 0 still gets one look. The contents of the last read are handed back on failure
// too, ready for an error message.
bool WaitForFileText(const std::string& path, std::string_view text, Millis wait,
                     std::string* contents) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    std::string now = ReadFile(path);
    bool found = now.find(text) != std::string::npos;
    if (contents != nullptr) *contents = now;
    if (found) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis{20});
  }
}

// ---------------------------------------------------------------------------------------------
// Server

Server::~Server() { Stop(); }

// Prepares files, arguments and environment, then forks. True means only that the fork worked: a
// step that fails in the child shows later as exit status 125 (name files), 126 (parent gone or
// directory change) or 127 (exec). Stop doesn't reset pid_, so one object starts one process at
// most.
bool Server::Start(const std::vector<std::string>& args, bool fakeClock) {
  if (pid_ >= 0) {
    error_ = "server already started";
    return false;
  }
  if (!dir_.ok()) {
    error_ = "cannot create a temporary directory";
    return false;
  }
  std::string binary = BinaryPath();
  if (access(binary.c_str(), X_OK) != 0) {
    error_ = "binary under test not found: " + binary;
    return false;
  }

  std::vector<std::string> extraEnv;
  if (fakeClock) {
    if (!FakeTimeAvailable()) {
      error_ = std::string("this test moves the server's clock and needs libfaketime at ") +
               kFakeTimeLibrary + " (Debian package faketime: apt-get install faketime)";
      return false;
    }
    clockFile_ = dir_.File("faketime.offset");
    // The offset file has to exist before the process reads its clock for the first time; an
    // offset of 0 starts it at real time.
    if (!MoveClock(0)) {
      error_ = "cannot write the clock file " + clockFile_;
      return false;
    }
    extraEnv = {
        std::string("LD_PRELOAD=") + kFakeTimeLibrary,
        "FAKETIME_TIMESTAMP_FILE=" + clockFile_,
        "FAKETIME_NO_CACHE=1",  // read the offset on every clock read
        // A sanitizer build refuses to start when another library is preloaded before it.
        "ASAN_OPTIONS=verify_asan_link_order=0",
    };
    // Leaves the monotonic clock real, so moving the clock shifts the time of day but not timers
    // and timeouts measured on the monotonic clock.
    if (wallClockOnly_) extraEnv.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  }

  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = ChildEnvironment(extraEnv);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);

  int pipeFds[2];
  // Close-on-exec keeps the pipe out of other children this process may start. A stray copy of the
  // write end would stop the reader from ever seeing the end of the output. The dup2 copies in the
  // child don't carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);  // room for a busy console; best effort
  // Standard input: /dev/null, or a file holding the text the test gave.
  std::string inputPath = "/dev/null";
  // A file rather than a pipe: the server reads the text and then meets end of file, and nobody
  // has to feed it.
  if (feedStandardInput_) {
    inputPath = dir_.File("standard-input");
    if (!WriteFile(inputPath, standardInput_)) {
      error_ = "cannot write " + inputPath;
      close(pipeFds[0]);
      close(pipeFds[1]);
      return false;
    }
  }
  int inputFd = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  pid_t parent = getpid();
  const char* workDir = dir_.path().c_str();
  // Built before the fork for the same reason as the argument arrays: no allocation may happen
  // between fork and exec.
  const NameFiles nameFiles(nameFilesDir_);

  pid_t child = fork();
  if (child < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (inputFd >= 0) close(inputFd);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test process
    // If the parent died between fork and prctl, the death signal would never come. The changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(126);
    if (chdir(workDir) != 0) _exit(126);
    if (inputFd >= 0) dup2(inputFd, 0);
    // Standard output and standard error share one pipe, so the console text keeps the order in
    // which the server wrote.
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (!nameFiles.empty() && !BindNameFiles(nameFiles)) _exit(125);
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  pid_ = child;
  // The parent must drop its own write end, or read would never report the end of the output after
  // the server exits.
  close(pipeFds[1]);
  if (inputFd >= 0) close(inputFd);
  consoleFd_ = pipeFds[0];
  // Non-blocking, so that a read after a misleading poll result can't hang the reader thread and,
  // with it, the join in Stop.
  fcntl(consoleFd_, F_SETFL, fcntl(consoleFd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { ReadConsole(); });
  return true;
}

// Runs on the reader thread until the output ends or stopReader_ is set. It polls in slices of 50
// ms so that it notices the flag even when the server is silent. Steady draining also keeps the
// server from blocking on a full pipe.
void Server::ReadConsole() {
  char buffer[65536];
  while (!stopReader_) {
    if (PollFor(consoleFd_, POLLIN, Millis{50}) <= 0) continue;
    ssize_t n = read(consoleFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Locked only after the read, so tests that look at the console never wait for the server to
    // write something.
    std::lock_guard<std::mutex> lock(consoleMutex_);
    // 0 means that all write ends are closed. Other read errors are treated the same way, because
    // no more text will follow and waiting tests have to be woken.
    if (n <= 0) {
      consoleClosed_ = true;
      consoleChanged_.notify_all();
      return;
    }
    console_.append(buffer, static_cast<std::size_t>(n));
    consoleChanged_.notify_all();
  }
}

std::string Server::Console() {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_;
}

// Counts without overlap: "aa" occurs twice in "aaaa". The check for empty text is needed because
// the search would otherwise find it at the same place for ever.
std::size_t CountOf(std::string_view haystack, std::string_view text) {
  if (text.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

// A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n" gives
// "a", "" and "b". A carriage return stays part of its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::size_t Server::ConsoleCount(std::string_view text) {
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return CountOf(console_, text);
}

// The count covers everything since the start of the server, not just what comes after the call.
// To wait for a new occurrence, take ConsoleCount first and ask for one more.
bool Server::WaitForConsole(std::string_view text, Millis wait, std::size_t count) {
  std::unique_lock<std::mutex> lock(consoleMutex_);
  // The end of the output also ends the wait, since the text can't come any more. The count is
  // therefore checked again afterwards to tell success from a closed console.
  return consoleChanged_.wait_for(lock, wait, [&] {
    return CountOf(console_, text) >= count || consoleClosed_;
  }) && CountOf(console_, text) >= count;
}

// Collects the exit status once and keeps it in exit_. After waitpid the kernel may give the
// process id to another process, so reaped_ must be checked before any further signal or wait on
// pid_.
void Server::ReapIfEnded(bool block) {
  if (pid_ < 0 || reaped_) return;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  // With WNOHANG, 0 means still running. A failed wait also leaves the state as it was.
  if (got != pid_) return;
  reaped_ = true;
  exit_.exited = WIFEXITED(status);
  exit_.status = exit_.exited ? WEXITSTATUS(status) : -1;
  exit_.signaled = WIFSIGNALED(status);
  exit_.signal = exit_.signaled ? WTERMSIG(status) : 0;
}

// More than a query: it reaps the process if it has ended. Once it returns false for a started
// server, exit_ is filled in.
bool Server::Running() {
  ReapIfEnded(false);
  return pid_ >= 0 && !reaped_;
}

// False means never started or still running at the deadline, and info is then left untouched.
bool Server::WaitForExit(ExitInfo& info, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(Millis{10});
  if (pid_ < 0 || !reaped_) return false;
  info = exit_;
  // The process is gone; let the reader take the last of its output.
  std::unique_lock<std::mutex> lock(consoleMutex_);
  // Limited to a second because a process that the server left behind can hold the pipe open, and
  // the reader then sees no end.
  consoleChanged_.wait_for(lock, Millis{1000}, [&] { return consoleClosed_; });
  return true;
}

// Looks in the kernel's tables instead of connecting, so the server doesn't see an extra client.
// Both tables are needed: an IPv6 socket that also takes IPv4 is listed only in tcp6. It gives up
// early when the server has ended.
bool Server::WaitForListen(int port, Millis wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    if (TableHasListener("/proc/net/tcp", port) || TableHasListener("/proc/net/tcp6", port)) {
      return true;
    }
    if (!Running() || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(Millis{10});
  }
}

bool Server::MoveClock(long offsetSeconds) {
  // The file name is set only by a start with fakeClock; for other servers there is no clock to
  // move. The offset counts from real time, not from the last move: calling with 60 twice leaves
  // "+60".
  if (clockFile_.empty()) return false;
  // Written aside and renamed, so the process never reads a half-written offset.
  std::string text = (offsetSeconds < 0 ? "" : "+") + std::to_string(offsetSeconds) + "\n";
  std::string aside = clockFile_ + ".new";
  if (!WriteFile(aside, text)) return false;
  return std::rename(aside.c_str(), clockFile_.c_str()) == 0;
}

// User and system time the process has used so far, in kernel clock ticks, or -1 when it isn't
// running or the line can't be read. The difference between two calls shows how busy it was in
// between.
long Server::CpuTicks() {
  if (!Running()) return -1;
  std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  // The command name is in parentheses and may itself contain spaces or ')', so only the last ')'
  // is a reliable place to start counting fields.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command name: state (field 3) ... utime (14), stime (15).
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long utime = -1;
  long stime = -1;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::atol(field.c_str());
    if (index == 15) stime = std::atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// Asks with SIGTERM, allows a second, then kills and waits for the end. Calling it again does no
// harm, as each part checks its own state. Text still in the pipe may be lost when the reader is
// told to stop, so call WaitForExit first if the last output matters.
void Server::Stop() {
  if (pid_ >= 0 && !reaped_) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + Millis{1000};
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(Millis{5});
    if (!reaped_) {
      kill(pid_, SIGKILL);
      ReapIfEnded(true);
    }
  }
  if (reader_.joinable()) {
    stopReader_ = true;
    reader_.join();
  }
  // Closed only after the join: the reader still uses the descriptor, and a closed number could be
  // handed out again for something else.
  if (consoleFd_ >= 0) {
    close(consoleFd_);
    consoleFd_ = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// TCP client

Client::~Client() { Close(); }

Client::Client(Client&& other) noexcept
    : fd_(other.fd_), peerClosed_(other.peerClosed_), data_(std::move(other.data_)) {
  // Ownership of the socket moves over; without this the destructor of the moved-from object would
  // close it.
  other.fd_ = -1;
}

// Takes a numeric IPv4 or IPv6 address; names such as localhost aren't looked up and return false.
// Any earlier connection is closed and its received data dropped, so one Client can be used again.
bool Client::Connect(int port, const char* host, Millis wait) {
  Close();
  peerClosed_ = false;
  data_.clear();
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return false;
  }
  // Non-blocking from the start, so that connect returns at once and the poll below can apply the
  // wait. Send relies on this mode as well.
  fd_ = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0) return true;
  if (errno != EINPROGRESS || PollFor(fd_, POLLOUT, wait) <= 0) {
    Close();
    return false;
  }
  int error = 0;
  socklen_t errorLength = sizeof error;
  // Becoming writable only means that the attempt is over. SO_ERROR tells whether it succeeded or
  // was, for example, refused.
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
    Close();
    return false;
  }
  return true;
}

// Sends all the bytes or returns false, in which case a part may already be on its way. The
// deadline is checked only after an attempt, so a wait of 0 still sends what the socket buffer can
// take.
bool Client::Send(std::string_view bytes, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (!bytes.empty()) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    PollFor(fd_, POLLOUT, std::min(Remaining(deadline), Millis{100}));
  }
  return true;
}

// One poll and one read at most. Returns the number of bytes added to data_, 0 when nothing came
// in time, and -1 once the connection is closed on either side. The loops below depend on telling
// 0 from -1.
int Client::ReadSome(Millis wait) {
  if (fd_ < 0 || peerClosed_) return -1;
  if (PollFor(fd_, POLLIN, wait) <= 0) return 0;
  char buffer[65536];
  ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0) {
    data_.append(buffer, static_cast<std::size_t>(n));
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  peerClosed_ = true;  // end of input, or a reset
  return -1;
}

// Searches data_ from its beginning, so a marker received before the call is enough. To insist on
// a later one, use ReadUntilFrom or ReadUntilCount.
bool Client::ReadUntil(std::string_view marker, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (data_.find(marker) == std::string::npos) {
    if (Clock::now() >= deadline) return false;
    if (ReadSome(Remaining(deadline)) < 0) return data_.find(marker) != std::string::npos;
  }
  return true;
}

bool Client::ReadUntilFrom(std::string_view marker, std::size_t from, Millis wait) {
  auto deadline = Clock::now() + wait;
  auto found = [&] {
    // The index may lie beyond what has arrived; the search then waits until the data has grown
    // that far.
    return from <= data_.size() && data_.find(marker, from) != std::string::npos;
  };
  while (!found()) {
    if (Clock::now() >= deadline) return false;
    if (ReadSome(Remaining(deadline)) < 0) return found();
  }
  return true;
}

// The count is a total over all data since the connection was made, without overlap, as in
// CountOf.
bool Client::ReadUntilCount(std::string_view marker, std::size_t count, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (CountOf(data_, marker) < count) {
    if (Clock::now() >= deadline) return false;
    if (ReadSome(Remaining(deadline)) < 0) return CountOf(data_, marker) >= count;
  }
  return true;
}

// Keeps reading while it waits, because the close can be seen only after the bytes sent before it.
// False when time runs out or this side has no open socket.
bool Client::ReadUntilClosed(Millis wait) {
  auto deadline = Clock::now() + wait;
  while (!peerClosed_) {
    if (fd_ < 0 || Clock::now() >= deadline) return false;
    ReadSome(Remaining(deadline));
  }
  return true;
}

// Reads for the whole time, however much arrives, and then says whether the peer kept the
// connection open. Suited to showing that something does not arrive.
bool Client::ReadFor(Millis time) {
  auto deadline = Clock::now() + time;
  while (!peerClosed_ && Clock::now() < deadline) ReadSome(Remaining(deadline));
  return !peerClosed_;
}

// Leaves data_ in place, so a test can still examine what was received. Connect and Adopt are what
// clear it.
void Client::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Takes ownership of an accepted socket and starts with empty data. It sets non-blocking mode
// itself, since the deadline in Send would not hold on a blocking socket.
void Client::Adopt(int fd) {
  Close();
  peerClosed_ = false;
  data_.clear();
  fd_ = fd;
  if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

int Client::localPort() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// ---------------------------------------------------------------------------------------------
// UDP

bool SendUdp(int port, std::string_view bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
  close(fd);
  // A datagram goes out whole or not at all. True means that the kernel took it, not that anyone
  // received it.
  return n == static_cast<ssize_t>(bytes.size());
}

UdpSender::UdpSender() {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Binding in advance fixes the source port, so localPort_ is known before the first datagram and
  // stays the same for each Send. On failure fd_ becomes -1 and Send returns false.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  localPort_ = ntohs(address.sin_port);
}

UdpSender::~UdpSender() {
  if (fd_ >= 0) close(fd_);
}

bool UdpSender::Send(int port, std::string_view bytes) {
  if (fd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ssize_t n = sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address);
  return n == static_cast<ssize_t>(bytes.size());
}

// ---------------------------------------------------------------------------------------------
// Listening socket

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(int port, int receiveBuffer) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int on = 1;
  // Lets a test listen again on a port whose earlier connections are still in TIME_WAIT.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Must come before listen: accepted sockets inherit the buffer size, and the window scale is
  // settled during the handshake. A small buffer makes a sender block early when the test doesn't
  // read.
  if (receiveBuffer > 0 &&
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    Close();
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 8) != 0) {
    Close();
    return false;
  }
  return true;
}

// Reports a waiting connection without taking it. The kernel completes the handshake by itself, so
// the other side can be connected before Accept is called.
bool TcpListener::Pending(Millis wait) { return fd_ >= 0 && PollFor(fd_, POLLIN, wait) > 0; }

bool TcpListener::Accept(Client& client, Millis wait) {
  if (!Pending(wait)) return false;
  // The flags have to be given here, because on Linux an accepted socket doesn't inherit them from
  // the listening one.
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  client.Adopt(fd);
  return true;
}

void TcpListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// XORs the characters into the start value, those at even positions shifted into the high byte. It
// stops at '-', so N0CALL and N0CALL-5 share a code, and case makes no difference. For N0CALL the
// value runs 3de2, 3dd2, 7ed2, 7e93, 3293, 32df, which is 13023.
int AprsPasscode(std::string_view call) {
  int value = 0x73e2;
  for (std::size_t i = 0; i < call.size() && call[i] != '-'; ++i) {
    int c = std::toupper(static_cast<unsigned char>(call[i]));
    value ^= i % 2 == 0 ? c << 8 : c;
  }
  // Clears the top bit, so the code lies between 0 and 32767.
  return value & 0x7fff;
}

// Header N0CALL>APRS, info hi and server call SRV give N0CALL>APRS,qAR,SRV:hi followed by CR LF.
std::string Gated(const std::string& header, const std::string& info,
                  const std::string& serverCall) {
  return header + ",qAR," + serverCall + ":" + info + "\r\n";
}

// ---------------------------------------------------------------------------------------------
// A serial line

bool SerialLine::Plug(const std::string& link) {
  int slave = -1;
  char name[256];
  if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return false;
  // Closed here so that the server, which opens the line by name, holds the only slave end. When
  // it closes that end, reads on the master fail and ReadUntil notices.
  close(slave);
  // The server must not inherit the master: unplugging would then not hang the line up.
  if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) return false;
  path_ = name;
  link_ = link;
  // symlink doesn't replace an existing name, so a link left from an earlier plug has to go first.
  // The link keeps its name while the terminal behind it may change.
  unlink(link.c_str());
  return symlink(name, link.c_str()) == 0;
}

void SerialLine::Unplug() {
  // Closing the only master end hangs up the terminal for whoever has the slave open, as pulling
  // out a device would.
  if (master_ >= 0) close(master_);
  master_ = -1;
  if (!link_.empty()) unlink(link_.c_str());
}

bool SerialLine::Write(const std::string& bytes) {
  return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool SerialLine::ReadUntil(std::string_view marker, Millis wait) {
  const auto deadline = Clock::now() + wait;
  while (data_.find(marker) == std::string::npos) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{master_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again and ends the loop if none remains.
    if (poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
    char bytes[4096];
    const ssize_t n = read(master_, bytes, sizeof bytes);
    if (n <= 0) return false;  // the server closed the line
    data_.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Convenience assertions

::testing::AssertionResult StartServer(Server& server, const std::vector<std::string>& args,
                                       std::initializer_list<int> ports, bool fakeClock) {
  // Start succeeding only means that a process exists. The ports are then awaited one after
  // another, and a server that ended early shows up here with its console in the message.
  if (!server.Start(args, fakeClock)) return ::testing::AssertionFailure() << server.error();
  for (int port : ports) {
    if (!server.WaitForListen(port)) {
      return ::testing::AssertionFailure() << "nothing listens on port " << port
                                           << (server.Running() ? "" : " (ended)") << "; console:\n"
                                           << server.Console();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ConnectGreeted(Client& client, int port, Millis wait) {
  // One deadline covers both steps: the greeting gets only the time that connecting left over.
  auto deadline = Clock::now() + wait;
  if (!client.Connect(port, "127.0.0.1", wait)) {
    return ::testing::AssertionFailure() << "cannot connect to port " << port;
  }
  if (!client.ReadUntil("\r\n", Remaining(deadline))) {
    return ::testing::AssertionFailure()
           << "no first line within " << wait.count() << " ms; got \"" << client.data() << "\"";
  }
  // The line is compared together with its CR LF, so kBanner has to end with them too.
  std::string first = client.data().substr(0, client.data().find("\r\n") + 2);
  if (first != kBanner) {
    return ::testing::AssertionFailure() << "first line is \"" << first << "\", not the banner";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ConnectLoggedIn(Client& client, int port, std::string_view call,
                                           bool verified, std::string_view filter, Millis wait) {
  auto deadline = Clock::now() + wait;
  ::testing::AssertionResult greeted = ConnectGreeted(client, port, wait);
  if (!greeted) return greeted;
  // An unverified login sends the right code plus one. The mask keeps it in range, wrapping 32767
  // to 0, so it is always a valid number but the wrong one: 13024 for N0CALL.
  int passcode = verified ? AprsPasscode(call) : (AprsPasscode(call) + 1) & 0x7fff;
  std::string login =
      "user " + std::string(call) + " pass " + std::to_string(passcode) + " vers e2e 1.0";
  if (!filter.empty()) login += " filter " + std::string(filter);
  if (!client.Send(login + "\r\n", Remaining(deadline))) {
    return ::testing::AssertionFailure() << "cannot send the login line";
  }
  // The space before "verified," matters: without it the text would also match inside
  // "unverified,".
  std::string reply = "# logresp " + std::string(call) + (verified ? " verified," : " unverified,");
  // The search starts behind the banner, so that only text sent after it can count as the reply.
  std::size_t at = std::string(kBanner).size();
  if (!client.ReadUntilFrom(reply, at, Remaining(deadline))) {
    return ::testing::AssertionFailure()
           << "no \"" << reply << "\"; got \"" << client.data() << "\"";
  }
  at = client.data().find(reply, at);
  // Waits for the rest of the reply line, so the caller doesn't find half of it in front of the
  // next expected text.
  if (!client.ReadUntilFrom("\r\n", at, Remaining(deadline))) {
    return ::testing::AssertionFailure() << "reply without line end: \"" << client.data() << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Returns the index just behind the first complete line that begins with start, or npos. In "#
// a\r\nX>Y\r\n" the start "X" gives 10. A last line without its CR LF doesn't count, even if it
// begins correctly.
std::size_t AfterLine(const std::string& data, std::string_view start) {
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find("\r\n", at);
    if (end == std::string::npos) return std::string::npos;
    if (std::string_view(data).substr(at).starts_with(start)) return end + 2;
    at = end + 2;
  }
  return std::string::npos;
}

// Each round sends the wake line and then gives check up to 250 ms, so a server that acts only
// when input arrives gets repeated chances. The check must bear being called again after a
// failure. At least one round is tried.
bool UntilNudged(Client& waker, const std::function<bool(Millis)>& check, Millis wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    if (!waker.Send(kWakeLine, Remaining(deadline))) return false;
    if (check(std::min(Remaining(deadline), Millis{250}))) return true;
    if (Clock::now() >= deadline) return false;
  }
}

::testing::AssertionResult MoveClockAndSync(Server& server, long offset, Client& quiet,
                                            std::size_t& at, std::string_view serverCall) {
  if (!server.MoveClock(offset)) return ::testing::AssertionFailure() << "cannot move the clock";
  // Matches the end of a keepalive line, because the time in front of it varies.
  const std::string end = " GMT " + std::string(serverCall) + "\r\n";
  // ReadPast moves the index only on success, so each retry searches from the same place.
  // Afterwards it stands behind the keepalive. Text already received beyond the index counts as
  // well.
  auto keepalive = [&](Millis wait) { return bool(ReadPast(quiet, at, end, wait)); };
  if (UntilNudged(quiet, keepalive)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no keepalive line; got \"" << quiet.data() << "\"";
}

bool WaitForConsoleNudging(Server& server, Client& waker, const std::string& text,
                           std::size_t count) {
  return UntilNudged(waker, [&](Millis wait) { return server.WaitForConsole(text, wait, count); });
}

// Tests the whole text against the shape, in which {#} stands for one or more digits. It compares
// the literal part before the first {#}, then calls itself on the rest for each possible number of
// digits, longest first. With text "125x" and shape "{#}5x", taking three digits fails and taking
// two succeeds.
bool MatchesShape(std::string_view text, std::string_view shape) {
  constexpr std::string_view kDigits = "{#}";
  std::size_t token = shape.find(kDigits);
  std::string_view literal = shape.substr(0, token);
  if (!text.starts_with(literal)) return false;
  // Without a further {#} the text has to end here too; a mere prefix is no match.
  if (token == std::string_view::npos) return text.size() == literal.size();
  text.remove_prefix(literal.size());
  shape.remove_prefix(token + kDigits.size());
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  // Fewer digits may leave the rest of the shape its own leading digits.
  for (; n > 0; --n) {
    if (MatchesShape(text.substr(n), shape)) return true;
  }
  return false;
}

namespace {
::testing::AssertionResult ReadTo(Client& client, std::size_t& at, std::string_view text,
                                  Millis wait, bool next) {
  // Shared by ReadNext and ReadPast. With "ab\r\ncd\r\n" received and the index at 0, asking for
  // "cd\r\n" fails in ReadNext, which reports "ab\r\n" in between, while ReadPast moves the index
  // to 8.
  if (!client.ReadUntilFrom(text, at, wait)) {
    return ::testing::AssertionFailure()
           << "no \"" << text << "\" within " << wait.count() << " ms; after index " << at
           << " got \"" << client.data().substr(std::min(at, client.data().size())) << "\"";
  }
  std::size_t found = client.data().find(text, at);
  if (next && found != at) {
    return ::testing::AssertionFailure()
           << "before \"" << text << "\" came \"" << client.data().substr(at, found - at) << "\"";
  }
  // Reached only on success; after a failure the index is unchanged and the caller can try again.
  at = found + text.size();
  return ::testing::AssertionSuccess();
}
}  // namespace

::testing::AssertionResult ReadNext(Client& client, std::size_t& at, std::string_view text,
                                    Millis wait) {
  return ReadTo(client, at, text, wait, true);
}

::testing::AssertionResult ReadPast(Client& client, std::size_t& at, std::string_view text,
                                    Millis wait) {
  return ReadTo(client, at, text, wait, false);
}

// ---------------------------------------------------------------------------------------------
// Other programs

std::string FindProgram(std::string_view name) {
  if (name.empty()) return "";
  // As in a shell, a name with a slash is a path of its own and isn't searched for in PATH.
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return access(path.c_str(), X_OK) == 0 ? path : "";
  }
  const char* pathVariable = std::getenv("PATH");
  // The system directories are added because PATH often lacks them for ordinary users.
  std::string dirs = std::string(pathVariable != nullptr ? pathVariable : "") + ":/usr/sbin:/sbin";
  std::istringstream entries(dirs);
  std::string dir;
  while (std::getline(entries, dir, ':')) {
    // By convention an empty entry in PATH means the current directory; it is passed over here, so
    // the result doesn't depend on where the tests run.
    if (dir.empty()) continue;
    std::string path = dir + "/" + std::string(name);
    struct stat info {};
    // The check for a regular file is needed because a directory can pass the execute test as
    // well.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return "";
}

::testing::AssertionResult NeedProgram(const char* program, const char* package,
                                       std::string& path) {
  path = FindProgram(program);
  if (!path.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << program << " is not installed: this test needs the Debian package " << package
         << " (scripts/install-deps installs it)";
}

::testing::AssertionResult FindChromium(std::string& chromium) {
  const char* setting = std::getenv("CHROMIUM");
  if (setting != nullptr && *setting != 0) {
    chromium = FindProgram(setting);
    // A setting that leads nowhere is an error. Falling back to the installed browser would hide
    // that a different one was tested.
    if (chromium.empty()) {
      return ::testing::AssertionFailure() << "CHROMIUM names no program: " << setting;
    }
    return ::testing::AssertionSuccess();
  }
  return NeedProgram("chromium", "chromium", chromium);
}

::testing::AssertionResult RunChromium(const std::string& chromium,
                                       const std::vector<std::string>& extra,
                                       const std::string& url, std::string& output) {
  // Each run gets a fresh profile, so no state carries over. It is declared before the browser and
  // so destroyed after it: the browser is stopped before its directory is removed.
  TempDir profile;
  if (!profile.ok()) return ::testing::AssertionFailure() << "no profile directory";
  // The resolver rule makes every host except the two loopback addresses fail to resolve, so a
  // page can't reach outside servers by name.
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--hide-scrollbars",
                                   "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, "
                                   "EXCLUDE ::1",
                                   "--user-data-dir=" + profile.path()};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses root with a sandbox
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  Program browser;
  Program::Options options;
  // Errors go to a file, so output holds only what the browser wrote to standard output.
  options.errorFile = profile.File("chromium.err");
  if (!browser.Start(args, options)) return ::testing::AssertionFailure() << browser.error();
  ExitInfo exit;
  if (!browser.WaitForExit(exit, Millis{60000})) {
    return ::testing::AssertionFailure() << "chromium still runs; its errors:\n"
                                         << ReadFile(profile.File("chromium.err"));
  }
  // Set before the exit status is checked, so the caller also has the output of a failed run.
  output = browser.Output();
  if (!exit.exited || exit.status != 0) {
    return ::testing::AssertionFailure() << output << "\nits errors:\n"
                                         << ReadFile(profile.File("chromium.err"));
  }
  return ::testing::AssertionSuccess();
}

int FreeTcpPortIn(int low, int high) {
  if (low < 1 || high > 65535 || low > high) return -1;
  // Picks at random, so test processes running side by side seldom try the same port. Both ends of
  // the range are included, and a port may be drawn twice in the 200 attempts.
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(low, high);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = ports(pick);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return -1;
}

// Offset 0 with rate 10 writes "+0 x10", offset -5 with rate 1 writes "-5". As in MoveClock, the
// rename swaps the file in one step, so a reader sees either the old or the new setting.
bool WriteClockSetting(const std::string& path, long offsetSeconds, int rate) {
  std::string text = (offsetSeconds < 0 ? "" : "+") + std::to_string(offsetSeconds);
  if (rate != 1) text += " x" + std::to_string(rate);
  text += "\n";
  std::string aside = path + ".new";
  if (!WriteFile(aside, text)) return false;
  return std::rename(aside.c_str(), path.c_str()) == 0;
}

// Entries for Program::Options::env. ChildEnvironment removes inherited settings of this kind
// first, so only these apply.
std::vector<std::string> FakeClockEnvironment(const std::string& settingFile) {
  return {
      std::string("LD_PRELOAD=") + kFakeTimeLibrary,
      "FAKETIME_TIMESTAMP_FILE=" + settingFile,
      "FAKETIME_NO_CACHE=1",
  };
}

bool SetServerClockRate(Server& server, int rate) {
  // The file that Server::Start names for the clock of a server started with fakeClock.
  std::string path = server.File("faketime.offset");
  if (access(path.c_str(), F_OK) != 0) return false;
  // Writes offset 0, so an earlier MoveClock is undone. In turn, a later MoveClock writes an
  // offset without a rate and brings the clock back to normal speed.
  return WriteClockSetting(path, 0, rate);
}

Program::~Program() { Stop(); }

// Works like Server::Start, but finds the program through PATH and puts it in a process group of
// its own, so that signals reach its children too. True means that the fork worked; a failed exec
// shows as exit status 127. One object starts one program at most.
bool Program::Start(const std::vector<std::string>& argv, const Options& options) {
  if (pid_ >= 0) {
    error_ = "program already started";
    return false;
  }
  if (argv.empty()) {
    error_ = "no program named";
    return false;
  }
  std::vector<std::string> args = argv;
  // execve doesn't search PATH, so the full path has to be found beforehand. The program sees it
  // as its argv[0].
  args[0] = FindProgram(argv[0]);
  if (args[0].empty()) {
    error_ = "program not found: " + argv[0];
    return false;
  }
  std::vector<std::string> env = ChildEnvironment(options.env);
  std::vector<char*> argvPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(env);

  int outputPipe[2];
  if (pipe2(outputPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  fcntl(outputPipe[0], F_SETPIPE_SZ, 1 << 20);  // best effort
  int inputPipe[2] = {-1, -1};
  if (options.inputPipe) {
    if (pipe2(inputPipe, O_CLOEXEC) != 0) {
      error_ = std::string("pipe: ") + std::strerror(errno);
      close(outputPipe[0]);
      close(outputPipe[1]);
      return false;
    }
    // A program that ends early must not end the test with SIGPIPE on the next write.
    signal(SIGPIPE, SIG_IGN);
  }
  int input = options.inputPipe ? inputPipe[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
  int errors = -1;
  if (!options.errorFile.empty()) {
    errors = open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors < 0) {
      error_ = "cannot create " + options.errorFile + ": " + std::strerror(errno);
      // Without an input pipe both of its entries are -1 and are skipped. With one, input is the
      // same descriptor as inputPipe[0] and is closed in this loop, hence the condition on the
      // close that follows.
      for (int fd : {outputPipe[0], outputPipe[1], inputPipe[0], inputPipe[1]}) {
        if (fd >= 0) close(fd);
      }
      if (!options.inputPipe && input >= 0) close(input);
      return false;
    }
  }
  pid_t parent = getpid();
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  pid_t child = fork();
  if (child < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    for (int fd : {outputPipe[0], outputPipe[1], inputPipe[0], inputPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    if (!options.inputPipe && input >= 0) close(input);
    if (errors >= 0) close(errors);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test process
    if (getppid() != parent) _exit(126);
    if (workDir != nullptr && chdir(workDir) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);  // an ignored signal would be inherited through exec
    if (input >= 0) dup2(input, 0);
    dup2(outputPipe[1], 1);
    // Without an error file, standard error joins standard output in the pipe and appears in
    // Output.
    dup2(errors >= 0 ? errors : outputPipe[1], 2);
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  setpgid(child, child);  // also here, so the group exists before any signal is sent to it
  pid_ = child;
  close(outputPipe[1]);
  if (errors >= 0) close(errors);
  if (options.inputPipe) {
    // With the parent's copy of the read end gone, writing after the program has ended fails with
    // EPIPE instead of filling a pipe that nobody reads.
    close(inputPipe[0]);
    inputFd_ = inputPipe[1];
    // Non-blocking, so WriteInput can keep its deadline when the program stops reading and the
    // pipe is full.
    fcntl(inputFd_, F_SETFL, fcntl(inputFd_, F_GETFL) | O_NONBLOCK);
  } else if (input >= 0) {
    close(input);
  }
  outputFd_ = outputPipe[0];
  fcntl(outputFd_, F_SETFL, fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { ReadOutput(); });
  return true;
}

// Same scheme as Server::ReadConsole: short polls to notice stopReader_, and the lock taken only
// to append or to mark the end.
void Program::ReadOutput() {
  char buffer[65536];
  while (!stopReader_) {
    if (PollFor(outputFd_, POLLIN, Millis{50}) <= 0) continue;
    ssize_t n = read(outputFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (n <= 0) {
      outputClosed_ = true;
      outputChanged_.notify_all();
      return;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    outputChanged_.notify_all();
  }
}

std::string Program::Output() {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return output_;
}

std::size_t Program::OutputCount(std::string_view text) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return CountOf(output_, text);
}

// Counts over all output since the start and stops early when the output ends, as
// Server::WaitForConsole does.
bool Program::WaitForOutput(std::string_view text, Millis wait, std::size_t count) {
  std::unique_lock<std::mutex> lock(outputMutex_);
  return outputChanged_.wait_for(lock, wait, [&] {
    return CountOf(output_, text) >= count || outputClosed_;
  }) && CountOf(output_, text) >= count;
}

// True means that the pipe took all the bytes, not that the program has read them. Returns false
// after CloseInput, and a timeout may leave a part written.
bool Program::WriteInput(std::string_view bytes, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (!bytes.empty()) {
    if (inputFd_ < 0) return false;
    ssize_t n = write(inputFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
    PollFor(inputFd_, POLLOUT, std::min(Remaining(deadline), Millis{100}));
  }
  return true;
}

// The program sees end of file on its standard input once it has read what is still in the pipe.
void Program::CloseInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

void Program::ReapIfEnded(bool block) {
  if (pid_ < 0 || reaped_) return;
  siginfo_t info{};
  int got;
  do {
    // WNOWAIT looks at the ended program without removing it. Its process id, which is also the
    // group's id, thus stays taken, so the kill below can't hit an unrelated group that reused the
    // number.
    got = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (got < 0 && errno == EINTR);
  // With WNOHANG, waitid also returns 0 while the program still runs; si_pid then stays 0, and
  // that is how the two cases are told apart.
  if (got != 0 || info.si_pid != pid_) return;
  kill(-pid_, SIGKILL);  // whatever the program left running in its group
  int status = 0;
  // Only now is the program really removed and its id released, so the group must not be signalled
  // after this.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  exit_.exited = WIFEXITED(status);
  exit_.status = exit_.exited ? WEXITSTATUS(status) : -1;
  exit_.signaled = WIFSIGNALED(status);
  exit_.signal = exit_.signaled ? WTERMSIG(status) : 0;
}

bool Program::Running() {
  ReapIfEnded(false);
  return pid_ >= 0 && !reaped_;
}

bool Program::WaitForExit(ExitInfo& info, Millis wait) {
  auto deadline = Clock::now() + wait;
  while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(Millis{10});
  if (pid_ < 0 || !reaped_) return false;
  info = exit_;
  // The program is gone; let the reader take the last of its output.
  std::unique_lock<std::mutex> lock(outputMutex_);
  outputChanged_.wait_for(lock, Millis{1000}, [&] { return outputClosed_; });
  return true;
}

bool Program::SignalGroup(int number) {
  // Running also reaps, so a program that has just ended is noticed here and its old group id
  // isn't used.
  if (!Running()) return false;
  return kill(-pid_, number) == 0;
}

void Program::Stop() {
  // Closed first, so a program that reads until end of file can finish by itself.
  CloseInput();
  if (pid_ >= 0 && !reaped_) {
    kill(-pid_, SIGCONT);  // a stopped group could not act on SIGTERM
    kill(-pid_, SIGTERM);
    auto deadline = Clock::now() + Millis{2000};
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(Millis{10});
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      ReapIfEnded(true);
    }
  }
  if (reader_.joinable()) {
    stopReader_ = true;
    reader_.join();
  }
  if (outputFd_ >= 0) {
    close(outputFd_);
    outputFd_ = -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Audio for direwolf

namespace {
// The sample bytes of a WAV file (the content of its "data" chunk); "" when there is none.
std::string WavSamples(const std::string& wav) {
  // A WAV file begins with 12 bytes: RIFF, a size and WAVE. The chunks follow, each with a
  // four-letter name and a four-byte size.
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) {
    return "";
  }
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    std::uint32_t size = 0;
    // The size is stored lowest byte first, so the loop starts at the highest: bytes 44 AC 00 00
    // give 0xAC44, that is 44100.
    for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(wav[at + 4 + i]);
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    // Chunks are padded to an even length that the size doesn't include: a chunk of 5 bytes takes
    // 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return "";
}
}  // namespace

::testing::AssertionResult FramesAsAudio(const std::string& genPackets, const TempDir& dir,
                                         const std::string& frames, std::string& samples) {
  // Uses fixed names in dir, so a second call with the same directory overwrites the files of the
  // first.
  if (!WriteFile(dir.File("frames.txt"), frames)) {
    return ::testing::AssertionFailure() << "cannot write frames.txt";
  }
  Program generator;
  if (!generator.Start(
          {genPackets, "-r", "44100", "-o", dir.File("frames.wav"), dir.File("frames.txt")})) {
    return ::testing::AssertionFailure() << generator.error();
  }
  ExitInfo exit;
  if (!generator.WaitForExit(exit, Millis{20000}) || !exit.exited || exit.status != 0) {
    return ::testing::AssertionFailure() << "gen_packets failed: " << generator.Output();
  }
  samples = WavSamples(ReadFile(dir.File("frames.wav")));
  // An exit status of 0 doesn't prove that sound was written; 10000 bytes or fewer count as no
  // audio.
  if (samples.size() <= 10000) {
    return ::testing::AssertionFailure() << "no audio in frames.wav: " << generator.Output();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
