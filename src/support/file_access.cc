#include "support/file_access.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "support/text.h"

namespace {

// Room for the longest name the system takes (PATH_MAX counts the NUL). A name held in an
// array without a NUL is copied here to be terminated; a longer one could not be opened anyway.
constexpr std::size_t kPathSize = 4096;

// Points at a NUL-terminated copy of the name: the caller's array when it holds a NUL, else the
// copy in scratch. nullptr when the name is too long for the system.
const char* TerminatedName(std::span<const char> name, char (&scratch)[kPathSize]) {
  std::size_t length = TextLength(name);
  if (length < name.size()) return name.data();
  if (length >= kPathSize) return nullptr;
  std::memcpy(scratch, name.data(), length);
  scratch[length] = 0;
  return scratch;
}

// A count for one read or write: at most the capacity, and no more than the int result can show.
std::size_t TransferSize(std::size_t capacity, std::size_t count) {
  std::size_t n = count < capacity ? count : capacity;
  return n > static_cast<std::size_t>(INT_MAX) ? static_cast<std::size_t>(INT_MAX) : n;
}

}  // namespace

int FileOpen(std::span<const char> name, int flags) {
  if (TextAt(name, 0) == '-' && TextAt(name, 1) == 0) return 0;  // standard input
  char scratch[kPathSize];
  const char* path = TerminatedName(name, scratch);
  if (path == nullptr) return -1;
  return open(path, flags);
}

int FileCreate(std::span<const char> name) {
  char scratch[kPathSize];
  const char* path = TerminatedName(name, scratch);
  if (path == nullptr) return -1;
  return creat(path, 0644);
}

int FileAppendOrCreate(std::span<const char> name) {
  char scratch[kPathSize];
  const char* path = TerminatedName(name, scratch);
  if (path == nullptr) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
}

int FileRead(int fd, std::span<char> buffer, std::size_t count) {
  return static_cast<int>(read(fd, buffer.data(), TransferSize(buffer.size(), count)));
}

int FileWrite(int fd, std::span<const char> buffer, std::size_t count) {
  return static_cast<int>(write(fd, buffer.data(), TransferSize(buffer.size(), count)));
}

void FileClose(int fd) { (void)close(fd); }
