#include "core/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "core/readiness.h"

namespace {

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool SpeedCode(uint32_t baud, speed_t& code) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) {
      code = s.code;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SerialSpeedKnown(uint32_t baud) {
  speed_t code;
  return SpeedCode(baud, code);
}

int SerialOpen(Readiness& readiness, const char* path, uint32_t baud) {
  speed_t code;
  if (!SpeedCode(baud, code)) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  NewDescriptor(readiness, fd);
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // At least one byte per read: with a minimum of 0 a read of an empty line would return 0,
  // which must mean only that the line went away (a hang-up).
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(fd, TCSANOW, &t) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}
