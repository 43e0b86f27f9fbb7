// The radio-side UDP socket: AXUDP frames (-R) or monitor text lines (-M), taken in batches,
// checked, converted and counted per sender, and the record of what the radio side keeps of the
// socket and of the senders heard on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sockets.h"
#include "services/status_model.h"

struct Link;

constexpr std::size_t kUdpSourceCount = 16;   // UDP senders remembered
constexpr uint32_t kUdpSourceExpiry = 600;    // seconds after which a UDP sender counts as gone
constexpr int kUdpDatagramsPerCall = 64;      // radio datagrams taken by one receive call
constexpr int kUdpDatagramsPerPass = 1024;    // radio datagrams taken in one pass at the most
constexpr int kUdpReceiveBuffer = 4 << 20;    // receive buffer asked for the radio socket

struct UdpSource {
  uint32_t ip;  // host byte order
  uint32_t port;
  UdpSenderCounts counts;
  uint32_t lastHeard;
  uint32_t since;
};

// The UDP radio socket (-R for AXUDP frames, -M for monitor text) and what the radio side keeps
// of it: the settings, the link of row U that reads it (made at start-up; receive-only), the
// datagrams of the latest receive call, what the kernel reports, and the senders heard.
struct UdpRadio {
  // The socket as the option opened it, -1 none; from start-up on it is the link's, closed with
  // it.
  int32_t socket;
  bool raw;           // -R: AXUDP frames; -M: monitor text lines
  uint32_t acceptIp;  // datagrams only from this sender (host byte order); 0 any
  uint32_t port;
  Link* link;
  // Datagrams taken from the socket in one call, handed out one by one.
  UdpDatagram queue[kUdpDatagramsPerCall];
  int32_t queueCount;
  int32_t queueNext;
  // What the kernel reports of the socket: the receive buffer granted, and the datagrams it
  // dropped because that buffer was full (cumulative; -1 when the system does not tell).
  int32_t receiveBuffer;
  int64_t kernelDrops;
  int64_t kernelDropsLogged;
  uint32_t dropsLogTime;  // when the latest drop entry was logged; 0 = never
  // The senders heard, and the one of the latest datagram (the frame log names it).
  UdpSource sources[kUdpSourceCount];
  uint32_t lastSource;
};

// Takes at most one datagram from udp.socket into workLine, checks size, sender and (AXUDP) the
// FCS, converts an AX.25 frame to its TNC2 line and counts the datagram for its sender in
// udp.sources. Leaves in workLine the text for the frame checks, possibly empty. Returns false
// when no datagram was waiting. Datagrams are taken from the socket into udp.queue several at a
// time (only when the queue is empty) and handed out one per call.
bool ReceiveUdp();
