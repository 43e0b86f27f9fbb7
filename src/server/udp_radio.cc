#include "server/udp_radio.h"

#include <cstring>

#include "core/sockets.h"
#include "frames/axudp.h"
#include "server/server_state.h"
#include "support/text.h"

namespace {

// The sender's entry: the one with its address and port, or else the one heard longest ago
// (never-used entries have lastHeard 0), which then starts afresh for its new sender.
void CountForSender(uint32_t ip, uint32_t port, uint32_t counted) {
  UdpSource* sources = server.udp.sources;
  const uint32_t now = server.now;
  std::size_t index = kUdpSourceCount;
  for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
    if (sources[i].ip == ip && sources[i].port == port) {
      index = i;
      break;
    }
  }
  bool restart;
  if (index < kUdpSourceCount) {
    const uint32_t heard = sources[index].lastHeard;
    restart = now < heard || now - heard > kUdpSourceExpiry;
  } else {
    index = 0;
    uint32_t oldest = now;
    for (std::size_t i = 0; i < kUdpSourceCount; ++i) {
      if (sources[i].lastHeard < oldest) {
        oldest = sources[i].lastHeard;
        index = i;
      }
    }
    // The counters shown next to an address are always that sender's own.
    restart = true;
  }
  UdpSource& source = sources[index];
  source.ip = ip;
  source.port = port;
  if (restart) {
    source.since = now;
    source.counts = {};
  }
  source.counts.rxFrames += 1;
  source.counts.rxBytes += counted;
  source.lastHeard = now;
  server.udp.lastSource = static_cast<uint32_t>(index);
}

}  // namespace

bool ReceiveUdp() {
  // Datagrams are taken from the socket several at a time and handed out one by one.
  if (server.udp.queueNext >= server.udp.queueCount) {
    int taken = UdpReceiveMany(server.udp.socket, server.udp.queue, kUdpDatagramsPerCall,
                               server.udp.kernelDrops);
    server.udp.queueNext = 0;
    server.udp.queueCount = taken > 0 ? taken : 0;
    if (taken <= 0) {
      TextClear(server.workLine);
      return false;
    }
  }
  const UdpDatagram& datagram = server.udp.queue[server.udp.queueNext++];
  const uint32_t port = datagram.port;
  const uint32_t ip = datagram.address;
  const int received = datagram.length;
  std::memcpy(server.workLine, datagram.bytes, static_cast<std::size_t>(received));
  // A datagram that fills the whole buffer may have been longer: too long either way.
  if (received < 3 || static_cast<std::size_t>(received) >= kLineSize ||
      (server.udp.acceptIp != 0 && ip != server.udp.acceptIp)) {
    TextClear(server.workLine);
    return true;
  }
  const std::size_t n = static_cast<std::size_t>(received);
  server.workLine[n] = 0;
  uint32_t counted = server.udp.raw ? ConvertAxudp(server.workLine, n, server.log.verbose) : static_cast<uint32_t>(n);
  CountForSender(ip, port, counted);
  return true;
}
