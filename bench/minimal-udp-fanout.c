/* The least a send-at-once fan-out server with a UDP input must do, as a yardstick for tarvane's
 * radio source: one thread and epoll; TCP clients get a banner and everything else they send is
 * read and thrown away; each datagram is one line, and every time the UDP socket is readable it
 * is emptied (recvmmsg, up to 1024 datagrams) and the lines go to every client in one send()
 * each. A client whose socket is full has the rest queued (up to 4 MB, then that batch is dropped
 * for it and counted). No login, no checks, no parsing. Loopback only.
 *
 *   minimal-udp-fanout -p TCP_PORT -u UDP_PORT [-T SECONDS]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_CLIENTS 4096
#define BATCH 64               /* datagrams per recvmmsg */
#define PER_WAKE 1024          /* datagrams taken per readable event at the most */
#define DATAGRAM 512           /* bytes of one datagram at the most */
#define QUEUE_CAP (4u << 20)   /* bytes queued for one client at the most */

struct client {
  int fd;
  char *queue;
  size_t queued;
  size_t capacity;
};

static struct client clients[MAX_CLIENTS];
static int client_count;
static unsigned long long dropped_batches;
static volatile sig_atomic_t stopping;

static void on_term(int sig) {
  (void)sig;
  stopping = 1;
}

static int loopback_socket(int type, int port) {
  int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons((unsigned short)port);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, (struct sockaddr *)&in, sizeof in) != 0) return -1;
  if (type == SOCK_STREAM && listen(fd, 1024) != 0) return -1;
  return fd;
}

static void drop_client(int i, int ep) {
  epoll_ctl(ep, EPOLL_CTL_DEL, clients[i].fd, NULL);
  close(clients[i].fd);
  free(clients[i].queue);
  clients[i] = clients[--client_count];
}

/* Sends what is queued for the client, then the batch (or queues what does not fit). */
static int deliver(struct client *c, const char *bytes, size_t n) {
  if (c->queued > 0) {
    ssize_t sent = send(c->fd, c->queue, c->queued, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN) return -1;
    if (sent > 0) {
      memmove(c->queue, c->queue + sent, c->queued - (size_t)sent);
      c->queued -= (size_t)sent;
    }
  }
  size_t from = 0;
  if (c->queued == 0 && n > 0) {
    ssize_t sent = send(c->fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno != EAGAIN) return -1;
    if (sent > 0) from = (size_t)sent;
  }
  size_t rest = n - from;
  if (rest == 0) return 0;
  if (c->queued + rest > QUEUE_CAP) {
    dropped_batches++;
    return 0;
  }
  if (c->queued + rest > c->capacity) {
    size_t want = c->capacity ? c->capacity : 65536;
    while (want < c->queued + rest) want *= 2;
    char *grown = realloc(c->queue, want);
    if (grown == NULL) return -1;
    c->queue = grown;
    c->capacity = want;
  }
  memcpy(c->queue + c->queued, bytes + from, rest);
  c->queued += rest;
  return 0;
}

int main(int argc, char **argv) {
  int tcp_port = 0, udp_port = 0, seconds = 300;
  for (int opt; (opt = getopt(argc, argv, "p:u:T:")) != -1;) {
    if (opt == 'p') tcp_port = atoi(optarg);
    else if (opt == 'u') udp_port = atoi(optarg);
    else if (opt == 'T') seconds = atoi(optarg);
    else return 2;
  }
  if (tcp_port <= 0 || udp_port <= 0) {
    fprintf(stderr, "usage: %s -p TCP_PORT -u UDP_PORT [-T SECONDS]\n", argv[0]);
    return 2;
  }
  signal(SIGTERM, on_term);
  signal(SIGINT, on_term);
  int listener = loopback_socket(SOCK_STREAM, tcp_port);
  int udp = loopback_socket(SOCK_DGRAM, udp_port);
  if (listener < 0 || udp < 0) {
    perror("bind");
    return 1;
  }
  int big = 4 << 20;
  setsockopt(udp, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = listener};
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  ev.data.fd = udp;
  epoll_ctl(ep, EPOLL_CTL_ADD, udp, &ev);

  static char datagrams[BATCH][DATAGRAM];
  static char batch[PER_WAKE * DATAGRAM];
  struct mmsghdr headers[BATCH];
  struct iovec vectors[BATCH];
  time_t end = time(NULL) + seconds;
  while (!stopping && time(NULL) < end) {
    struct epoll_event events[256];
    int count = epoll_wait(ep, events, 256, 1000);
    for (int e = 0; e < count; e++) {
      int fd = events[e].data.fd;
      if (fd == listener) {
        int c;
        while ((c = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          if (client_count == MAX_CLIENTS) {
            close(c);
            continue;
          }
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          const char banner[] = "# minimal-udp-fanout\r\n";
          send(c, banner, sizeof banner - 1, MSG_NOSIGNAL);
          clients[client_count++] = (struct client){c, NULL, 0, 0};
          struct epoll_event cev = {.events = EPOLLIN, .data.fd = c};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
        }
      } else if (fd == udp) {
        size_t filled = 0;
        for (int taken = 0; taken < PER_WAKE;) {
          for (int i = 0; i < BATCH; i++) {
            vectors[i] = (struct iovec){datagrams[i], DATAGRAM};
            memset(&headers[i], 0, sizeof headers[i]);
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
          }
          int want = PER_WAKE - taken < BATCH ? PER_WAKE - taken : BATCH;
          int got = recvmmsg(udp, headers, (unsigned)want, MSG_DONTWAIT, NULL);
          if (got <= 0) break;
          for (int i = 0; i < got; i++) {
            memcpy(batch + filled, datagrams[i], headers[i].msg_len);
            filled += headers[i].msg_len;
          }
          taken += got;
          if (got < want) break;
        }
        for (int i = 0; i < client_count;) {
          if (deliver(&clients[i], batch, filled) != 0) {
            drop_client(i, ep);
          } else {
            i++;
          }
        }
      } else {
        char sink[65536];
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          for (int i = 0; i < client_count; i++) {
            if (clients[i].fd == fd) {
              drop_client(i, ep);
              break;
            }
          }
        }
      }
    }
  }
  fprintf(stderr, "minimal-udp-fanout: %llu batches dropped for full clients\n", dropped_batches);
  return 0;
}
