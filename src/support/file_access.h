// Files: opened, used and closed within one operation. Failures are negative results; nothing
// here prints.
#pragma once

#include <cstddef>
#include <span>

// open with the flags (no creation mode). The name "-" alone gives 0, standard input, without
// opening anything.
int FileOpen(std::span<const char> name, int flags);
// Opens the file for appending, creating it with permissions 0644 when it does not exist, without
// waiting (a FIFO without a reader fails with ENXIO) and closed on exec. -1 with errno on failure.
int FileAppendOrCreate(std::span<const char> name);
// creat with permissions 0644: created, or truncated when it exists.
int FileCreate(std::span<const char> name);
// One read of min(capacity, count) bytes: the count read, 0 at end of file, negative on error.
int FileRead(int fd, std::span<char> buffer, std::size_t count);
// One write of min(capacity, count) bytes; a short write is not continued.
int FileWrite(int fd, std::span<const char> buffer, std::size_t count);
void FileClose(int fd);
