// Connection churn against a local APRS-IS port: COUNT cycles of connect, (optionally) read the
// first line, close. Prints the total time, the slowest cycle and how many cycles took longer
// than 0.5 s (a SYN that had to be sent again waits 1 s). Loopback only; every wait is bounded.
// Usage: connect-churn PORT COUNT [banner|close] [4|6]
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Waits up to 5 s for the event; 1 when it came.
static int WaitFor(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  return poll(&p, 1, 5000) == 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s PORT COUNT [banner|close] [4|6]\n", argv[0]);
    return 2;
  }
  int port = atoi(argv[1]);
  long count = atol(argv[2]);
  int banner = argc < 4 || strcmp(argv[3], "close") != 0;
  int six = argc >= 5 && strcmp(argv[4], "6") == 0;
  struct sockaddr_storage address;
  memset(&address, 0, sizeof address);
  socklen_t length;
  if (six) {
    struct sockaddr_in6* a = (struct sockaddr_in6*)&address;
    a->sin6_family = AF_INET6;
    a->sin6_port = htons((uint16_t)port);
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    struct sockaddr_in* a = (struct sockaddr_in*)&address;
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  long failures = 0, slow = 0;
  double slowest = 0;
  double start = Now();
  for (long i = 0; i < count; ++i) {
    double began = Now();
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ++failures;
      continue;
    }
    int connected = connect(fd, (struct sockaddr*)&address, length) == 0;
    int ok = connected || errno == EINPROGRESS;
    if (!connected && ok) {  // errno is read only when connect failed: it may be stale
      int error = 0;
      socklen_t size = sizeof error;
      ok = WaitFor(fd, POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (ok && banner) {
      char buffer[256];
      ok = WaitFor(fd, POLLIN) && read(fd, buffer, sizeof buffer) > 0;
    }
    close(fd);
    if (!ok) ++failures;
    double took = Now() - began;
    if (took > slowest) slowest = took;
    if (took > 0.5) ++slow;
  }
  printf("cycles %ld  total %.2f s  slowest %.3f s  slower than 0.5 s %ld  failed %ld\n", count,
         Now() - start, slowest, slow, failures);
  return failures == 0 ? 0 : 1;
}
