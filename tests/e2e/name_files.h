// Name lookups of a server under test that never leave the machine: the server runs in a mount
// namespace of its own where /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf are test files,
// and the only name server it knows is a stub of the test on a loopback address.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace e2e {

// The three files of a directory that stand in for the machine's (paths made before a fork).
struct NameFiles {
  explicit NameFiles(const std::string& dir);
  bool empty() const { return hosts.empty(); }
  std::string hosts;
  std::string resolv;
  std::string nsswitch;
};

// In a child between fork and exec (system calls only): a private mount namespace with the three
// files bound over those of /etc. False when any step is refused.
bool BindNameFiles(const NameFiles& files);

// Whether this process may make such a namespace (tried in a child process); false with the
// reason, for a test to skip with.
bool PrivateNameFilesPermitted(std::string& why);

// Writes hosts (the given lines), resolv.conf (the one name server, which must be a loopback
// address, a timeout long enough for slow answers, one try) and nsswitch.conf (files, then DNS).
bool WriteNameFiles(const std::string& dir, const std::string& hostsLines,
                    const std::string& nameServer);

// A DNS server on UDP port 53 of a loopback address of its own (127.x.y.z, picked at random so
// that tests running at once do not meet). It answers A queries for its names with their IPv4
// address, AAAA queries with no address, anything else with "no such name"; each answer is held
// back for the delay.
class DnsStub {
 public:
  DnsStub() = default;
  ~DnsStub();
  DnsStub(const DnsStub&) = delete;
  DnsStub& operator=(const DnsStub&) = delete;

  // Starts serving; false when no address and port could be bound (port 53 needs root).
  bool Start(std::map<std::string, std::string> names, std::chrono::milliseconds delay);
  void Stop();
  const std::string& address() const { return address_; }
  // Queries received so far.
  int queries() const { return queries_; }

 private:
  void Serve();

  int fd_ = -1;
  std::string address_;
  std::map<std::string, std::string> names_;
  std::chrono::milliseconds delay_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

}  // namespace e2e
