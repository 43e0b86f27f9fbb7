#include "server/uplink.h"

#include "server/inbound.h"
#include "core/sockets.h"
#include "support/text.h"

void BuildUplinkLogin(std::span<char> dst) {
  TextClear(dst);
  if (server.serverCall[0] != 0) {
    TextAssign(dst, "user ");
    TextAppend(dst, server.serverCall);
    if (server.passcode[0] != 0) {
      TextAppend(dst, " pass ");
      TextAppend(dst, server.passcode);
    }
    TextAppend(dst, " vers ");
    TextAppend(dst, kVersionText);
    if (server.uplinkFilter[0] != 0) {
      TextAppend(dst, " filter ");
      TextAppend(dst, server.uplinkFilter);
    }
  }
  TextAppend(dst, "\r\n");
}

int ChooseGateway() {
  uint32_t best = server.now;
  int chosen = 0;
  for (int i = 0; i < static_cast<int>(kGatewayCount); ++i) {
    const Gateway& gateway = server.gateways[i];
    if (gateway.host[0] != 0 && gateway.lastTry < best) {
      best = gateway.lastTry;
      chosen = i;
    }
  }
  return chosen;
}

void RunUplinkAttempt() {
  if (server.now < server.nextUplinkTry) return;
  server.nextUplinkTry += kUplinkSpacing;
  if (server.now >= server.nextUplinkTry) server.nextUplinkTry = server.now + kUplinkSpacing;

  Gateway& gateway = server.gateways[ChooseGateway()];
  if (gateway.host[0] == 0) return;
  gateway.lastTry = server.now;
  char host[kGatewayHostSize + 1];
  char port[kPortSize + 1];
  TextAssign(host, gateway.host);
  TextAssign(port, gateway.port);
  int fd = TcpConnect(host, port);
  if (fd < 0) return;
  if (fd >= kMaxDescriptors) {  // the sets could not watch it
    CloseWithText(fd, "");
    return;
  }
  TcpLink* link = NewLink('G', fd);
  if (link == nullptr) return;
  char login[kLineSize];
  BuildUplinkLogin(login);
  QueueLine(link, login);
  TextAssign(link->host, gateway.host);
  TextAssign(link->port, gateway.port);
  LogConnect(host, port);
}
