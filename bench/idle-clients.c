// Holds many logged-in clients that want nothing: each connects to the server on loopback,
// reads the banner, logs in verified with a filter that refuses every line of the load tool
// (by default a buddy filter for a call nobody has), waits for the login answer, and then only
// keeps its connection open (what the server sends, keepalives, is read and thrown away). Used
// to measure what idle connections cost the loop while another client is busy.
//
//   idle-clients PORT COUNT SECONDS [FILTER]
//
// Prints "ready COUNT" on standard output once every client is logged in, then holds them for
// SECONDS (at most 600) or until SIGTERM, and closes them. Loopback only; the descriptor limit
// is raised to the hard limit.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static void OnSignal(int signal_number) {
  (void)signal_number;
  stopping = 1;
}

static double Seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The APRS-IS passcode of a call (without its SSID).
static int Passcode(const char* call) {
  int hash = 0x73e2;
  for (int i = 0; call[i] != 0 && call[i] != '-'; i += 2) {
    hash ^= toupper((unsigned char)call[i]) << 8;
    if (call[i + 1] == 0 || call[i + 1] == '-') break;
    hash ^= toupper((unsigned char)call[i + 1]);
  }
  return hash & 0x7fff;
}

// Reads until a line that starts with the prefix arrives, or the time runs out.
static int AwaitLine(int fd, const char* prefix, int millis) {
  char buffer[2048];
  size_t fill = 0;
  const double deadline = Seconds() + millis / 1000.0;
  while (Seconds() < deadline) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buffer + fill, sizeof buffer - 1 - fill, 0);
    if (n <= 0) return -1;
    fill += (size_t)n;
    buffer[fill] = 0;
    char* line = buffer;
    char* lf;
    while ((lf = strchr(line, '\n')) != NULL) {
      if (strncmp(line, prefix, strlen(prefix)) == 0) return 0;
      line = lf + 1;
    }
    fill = strlen(line);
    memmove(buffer, line, fill);
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: idle-clients PORT COUNT SECONDS [FILTER]\n");
    return 2;
  }
  const int port = atoi(argv[1]);
  const int count = atoi(argv[2]);
  int seconds = atoi(argv[3]);
  const char* filter = argc > 4 ? argv[4] : "b/NOBODY";
  if (port <= 0 || port > 65535 || count <= 0 || count > 15000 || seconds <= 0) {
    fprintf(stderr, "idle-clients: bad arguments\n");
    return 2;
  }
  if (seconds > 600) seconds = 600;
  alarm((unsigned)seconds + 120);  // a watchdog in any case
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &limit);
  }
  int* fds = calloc((size_t)count, sizeof *fds);
  if (fds == NULL) return 1;
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < count && !stopping; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM, 0);
    if (fds[i] < 0 || connect(fds[i], (struct sockaddr*)&address, sizeof address) != 0) {
      fprintf(stderr, "idle-clients: connect %d: %s\n", i, strerror(errno));
      return 1;
    }
    if (AwaitLine(fds[i], "#", 3000) != 0) {
      fprintf(stderr, "idle-clients: no banner for client %d\n", i);
      return 1;
    }
    char call[16];
    char login[256];
    snprintf(call, sizeof call, "TBI%04d", i);
    int n = snprintf(login, sizeof login, "user %s pass %d vers idle-clients 1 filter %s\r\n", call,
                     Passcode(call), filter);
    if (send(fds[i], login, (size_t)n, MSG_NOSIGNAL) != n ||
        AwaitLine(fds[i], "# logresp", 3000) != 0) {
      fprintf(stderr, "idle-clients: no login answer for client %d\n", i);
      return 1;
    }
  }
  printf("ready %d\n", count);
  fflush(stdout);
  // Holding: whatever arrives is read and dropped, so no socket fills.
  int poller = epoll_create1(0);
  for (int i = 0; i < count; ++i) {
    struct epoll_event event = {.events = EPOLLIN, .data.fd = fds[i]};
    (void)epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
  }
  const double end = Seconds() + seconds;
  while (!stopping && Seconds() < end) {
    struct epoll_event events[64];
    int ready = epoll_wait(poller, events, 64, 200);
    for (int i = 0; i < ready; ++i) {
      char sink[4096];
      if (recv(events[i].data.fd, sink, sizeof sink, MSG_DONTWAIT) == 0) {
        (void)epoll_ctl(poller, EPOLL_CTL_DEL, events[i].data.fd, NULL);
      }
    }
  }
  for (int i = 0; i < count; ++i) close(fds[i]);
  return 0;
}
