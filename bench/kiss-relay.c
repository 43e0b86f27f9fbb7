/* A stand-in software modem for the KISS benchmark: it serves KISS over TCP on 127.0.0.1 and
 * turns each AXUDP datagram it receives on 127.0.0.1 (as the load tool sends them with
 * -U axudp) into one KISS data frame: the AX.25 frame without its two FCS bytes, escaped.
 * So the load tool drives the server's KISS input with the same frames it sends the AXUDP
 * input, and the server's CPU per line can be set beside that of the AXUDP path.
 *
 *   kiss-relay -k KISS_PORT -u UDP_PORT [-g MICROSECONDS] [-T SECONDS]
 *
 * With -g it waits that long after the first datagram of a burst before it takes what has
 * arrived, so that the load tool's burst of one tick (its lines due in one millisecond) goes out
 * in one send, as the server's own UDP socket would have held it; without -g it relays whatever
 * one receive gets, often one datagram, which splits the server's passes further.
 *
 * It binds both ports and listens, then goes into the background (the command that started
 * it goes on at once, so a server started next finds the port listening), takes one client,
 * and relays until the client goes away or SECONDS (default 120) have passed. Loopback only. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kBatch = 64, kDatagramSize = 400, kOutSize = kBatch * (2 * kDatagramSize + 3) };

static int Listen(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)port);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) return -1;
  if (type == SOCK_STREAM && listen(fd, 1) != 0) return -1;
  return fd;
}

static int SendAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return -1;
    p += k;
    n -= (size_t)k;
  }
  return 0;
}

int main(int argc, char** argv) {
  int kissPort = 0, udpPort = 0, seconds = 120, gather = 0, c;
  while ((c = getopt(argc, argv, "k:u:g:T:")) != -1) {
    if (c == 'k') kissPort = atoi(optarg);
    else if (c == 'g') gather = atoi(optarg);
    else if (c == 'u') udpPort = atoi(optarg);
    else if (c == 'T') seconds = atoi(optarg);
    else return 2;
  }
  if (kissPort <= 0 || udpPort <= 0) {
    fprintf(stderr, "usage: kiss-relay -k KISS_PORT -u UDP_PORT [-g MICROSECONDS] [-T SECONDS]\n");
    return 2;
  }
  int listener = Listen(SOCK_STREAM, kissPort);
  int udp = Listen(SOCK_DGRAM, udpPort);
  if (listener < 0 || udp < 0) {
    perror("kiss-relay: cannot bind");
    return 1;
  }
  int buffer = 4 << 20;
  setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child > 0) return 0;
  setsid();
  alarm((unsigned)seconds);
  int link = accept(listener, NULL, NULL);
  if (link < 0) return 1;
  close(listener);
  int one = 1;
  setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  static unsigned char in[kBatch][kDatagramSize];
  static unsigned char out[kOutSize];
  struct mmsghdr messages[kBatch];
  struct iovec parts[kBatch];
  for (;;) {
    for (int i = 0; i < kBatch; ++i) {
      parts[i].iov_base = in[i];
      parts[i].iov_len = sizeof in[i];
      memset(&messages[i], 0, sizeof messages[i]);
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    /* The server going away ends the relay at once, so its ports are free for the next run. */
    struct pollfd watch[2] = {{udp, POLLIN, 0}, {link, POLLIN, 0}};
    if (poll(watch, 2, -1) < 0) continue;
    if (watch[1].revents != 0) {
      char byte;
      if (recv(link, &byte, 1, MSG_DONTWAIT) <= 0) return 0;
    }
    if ((watch[0].revents & POLLIN) == 0) continue;
    if (gather > 0) usleep((useconds_t)gather);
    int n = recvmmsg(udp, messages, kBatch, MSG_DONTWAIT, NULL);
    if (n <= 0) continue;
    size_t at = 0;
    for (int i = 0; i < n; ++i) {
      unsigned length = messages[i].msg_len;
      if (length < 3 || length > kDatagramSize) continue;
      out[at++] = 0xC0;
      out[at++] = 0x00;
      for (unsigned j = 0; j + 2 < length; ++j) {
        unsigned char b = in[i][j];
        if (b == 0xC0) {
          out[at++] = 0xDB;
          out[at++] = 0xDC;
        } else if (b == 0xDB) {
          out[at++] = 0xDB;
          out[at++] = 0xDD;
        } else {
          out[at++] = b;
        }
      }
      out[at++] = 0xC0;
    }
    if (SendAll(link, out, at) != 0) return 0;  /* the server went away */
  }
}
