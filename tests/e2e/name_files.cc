/*
 * Keeps host name lookups inside the test: it writes three resolver files, binds them over those
 * of /etc in a private mount namespace, and answers DNS queries from a map. The stub must be
 * started before the files are written when they name its address, and the files must exist before
 * they are bound. After Start one thread owns the socket traffic, and the atomic stop flag and
 * query counter are what it shares with callers while it runs.
 */
#include "e2e/name_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace e2e {

NameFiles::NameFiles(const std::string& dir) {
  if (dir.empty()) return;
  hosts = dir + "/hosts";
  resolv = dir + "/resolv.conf";
  nsswitch = dir + "/nsswitch.conf";
}

bool BindNameFiles(const NameFiles& files) {
  // This has to come first: the mount changes below would otherwise alter the namespace shared
  // with the parent.
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the machine's own namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The first refused bind ends the chain; binds already made stay in this process's namespace.
  return mount(files.hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
         mount(files.resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0 &&
         mount(files.nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0;
}

// unshare acts on the calling process, so trying it in a child leaves the caller in its own
// namespace.
bool PrivateNameFilesPermitted(std::string& why) {
  pid_t child = fork();
  if (child < 0) {
    why = "fork failed";
    return false;
  }
  if (child == 0) {
    bool ok = unshare(CLONE_NEWNS) == 0 &&
              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why =
      "this test needs a private mount namespace (unshare -m, as root) so that the server's "
      "name lookups use test files and never leave the machine";
  return false;
}

bool WriteNameFiles(const std::string& dir, const std::string& hostsLines,
                    const std::string& nameServer) {
  // Each stream is a temporary, closed and flushed at the end of its statement.
  std::ofstream(dir + "/hosts") << hostsLines;
  std::ofstream(dir + "/resolv.conf")
      << "nameserver " << nameServer << "\noptions timeout:30 attempts:1\n";
  std::ofstream(dir + "/nsswitch.conf") << "hosts: files dns\n";
  return std::ifstream(dir + "/nsswitch.conf").good();
}

DnsStub::~DnsStub() { Stop(); }

bool DnsStub::Start(std::map<std::string, std::string> names, std::chrono::milliseconds delay) {
  names_ = std::move(names);
  delay_ = delay;
  std::mt19937 pick(std::random_device{}());
  // A failed bind picks a new address; without the right to port 53 every try fails and Start
  // returns false.
  for (int tries = 0; tries < 20 && fd_ < 0; ++tries) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    // 127.x.y.z with x from 100 on: away from 127.0.0.1 and the usual 127.0.x.y names.
    uint32_t host = (127u << 24) | ((100 + pick() % 100) << 16) | ((pick() % 250 + 1) << 8) |
                    (pick() % 250 + 1);
    address.sin_addr.s_addr = htonl(host);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
      address_ = text;
    } else {
      close(fd);
    }
  }
  if (fd_ < 0) return false;
  // Started last, because Serve reads the socket, names and delay without a lock.
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void DnsStub::Stop() {
  stop_ = true;
  // Join before closing, since the thread still polls and sends on the descriptor. Both guards let
  // the destructor call this again.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

namespace {

// The answer to one query: the header's id and question copied, at most one A record.
std::vector<unsigned char> Answer(const unsigned char* query, std::size_t length,
                                  const std::map<std::string, std::string>& names) {
  if (length < 12) return {};
  std::size_t at = 12;
  std::string name;
  // The name is a run of length-prefixed labels ending in a zero byte. For "slow.test" the labels
  // start at 12 and 17, the zero is at 22, and the question ends at 27.
  while (at < length && query[at] != 0) {
    std::size_t label = query[at];
    // The 63 limit also rejects compression pointers, whose first byte is 192 or more.
    if (label > 63 || at + 1 + label > length) return {};
    if (!name.empty()) name += '.';
    for (std::size_t i = 0; i < label; ++i) {
      // Lookups ignore case, so the keys of the map must be lower case.
      name += static_cast<char>(std::tolower(query[at + 1 + i]));
    }
    at += 1 + label;
  }
  if (at + 5 > length) return {};
  const std::size_t questionEnd = at + 5;
  const unsigned type = (query[at + 1] << 8) | query[at + 2];
  auto found = names.find(name);
  in_addr ip{};
  // A name whose stored text is not an IPv4 address counts as unknown.
  const bool known = found != names.end() && inet_pton(AF_INET, found->second.c_str(), &ip) == 1;
  const bool withRecord = known && type == 1;

  std::vector<unsigned char> reply(query, query + questionEnd);
  reply[2] = 0x81;                 // a response, recursion desired
  reply[3] = known ? 0x80 : 0x83;  // recursion available; "no such name" when unknown
  reply[4] = 0, reply[5] = 1;      // one question
  reply[6] = 0, reply[7] = withRecord ? 1 : 0;
  // Only the question is copied, so the counts of further sections in the query must be cleared.
  for (int i = 8; i < 12; ++i) reply[i] = 0;
  if (withRecord) {
    const unsigned char record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
    reply.insert(reply.end(), record, record + sizeof record);
    // inet_pton stored the address in network order, so its bytes go out as they are.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ip.s_addr);
    reply.insert(reply.end(), bytes, bytes + 4);
  }
  return reply;
}

}  // namespace

void DnsStub::Serve() {
  struct Pending {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
    std::vector<unsigned char> reply;
  };
  std::vector<Pending> pending;
  while (!stop_) {
    pollfd wait{fd_, POLLIN, 0};
    // The 10 ms limit bounds both how long Stop waits and how far past its due time a reply
    // usually leaves.
    poll(&wait, 1, 10);
    if (wait.revents & POLLIN) {
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t n =
          recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n > 0) {
        ++queries_;
        std::vector<unsigned char> reply = Answer(query, static_cast<std::size_t>(n), names_);
        // A malformed query is counted but gets no reply.
        if (!reply.empty())
          pending.push_back({std::chrono::steady_clock::now() + delay_, from, reply});
      }
    }
    auto now = std::chrono::steady_clock::now();
    // Held replies do not block new queries: with a 2000 ms delay, one stays here over many passes
    // while others are received. Those still waiting at Stop are dropped.
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      sendto(fd_, it->reply.data(), it->reply.size(), 0, reinterpret_cast<sockaddr*>(&it->to),
             sizeof it->to);
      it = pending.erase(it);
    }
  }
}

}  // namespace e2e
