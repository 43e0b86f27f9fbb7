/*
 * Runs the file functions against real files: names in arrays that may lack a NUL, the dash that
 * stands for standard input, and counts larger than the buffer. The fixture enters a scratch
 * folder in SetUp and leaves it in TearDown, so relative names stay inside it. WriteFile and
 * ReadFile go through streams, which keeps the content on disk independent of the functions under
 * test; ReadAll does use FileRead. A failure is expected as a negative result.
 */
#include "support/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "helpers/test_support.h"
#include "server/server_state.h"
#include "support/console.h"

namespace {

// Each test works in a fresh folder under /tmp, which is also the working directory, so the
// bare names "-x" and "--" land there.
class FileAccessTest : public ::testing::Test {
 protected:
  // The ASSERTs matter: a fatal failure in SetUp keeps the test body from running, so no test
  // writes its files into the folder the run was started from.
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    ASSERT_FALSE(scratch.path().empty());
    folder = scratch.path();
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousFolder = cwd;
    ASSERT_EQ(chdir(folder.c_str()), 0);
  }

  // Runs before the members are destroyed, so the process has left the folder by the time scratch
  // goes away.
  void TearDown() override { EXPECT_EQ(chdir(previousFolder.c_str()), 0); }

  static void WriteFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }

  static std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Reads what the descriptor gives, in one read.
  static std::string ReadAll(int fd) {
    // Larger than the contents read through it here; a longer file would come back cut, since
    // there is no loop.
    char chunk[64];
    int n = FileRead(fd, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
  }

  ScratchDir scratch{"tarvane_file_test"};
  std::string folder;
  std::string previousFolder;
};

TEST_F(FileAccessTest, DashAloneIsStandardInputWithoutOpening) {
  WriteFile("-", "a file named dash");  // would be opened if the name went to the system
  const char terminated[] = "-";
  const char bare[] = {'-'};
  const char withTail[] = {'-', 0, 'x'};
  // The sizes are 2, 1 and 3. A name ends at its NUL or at the end of its array, so each of these
  // is the single dash. Descriptor 0 is not closed afterwards because it belongs to the whole
  // process.
  const std::span<const char> names[] = {terminated, bare, withTail};
  for (std::span<const char> name : names) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(FileOpen(name, O_RDONLY), 0);
  }
}

TEST_F(FileAccessTest, NamesStartingWithDashAreOrdinary) {
  WriteFile("-x", "dash x");
  WriteFile("--", "two dashes");
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {{"-x", "dash x"}, {"--", "two dashes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = FileOpen({c.name, std::strlen(c.name) + 1}, O_RDONLY);
    ASSERT_GE(fd, 0);  // may be 0 when standard input is closed; the content tells
    EXPECT_EQ(ReadAll(fd), c.content);
    FileClose(fd);
  }
  // A dash with more behind it is looked up like other names, so a missing -y fails instead of
  // giving descriptor 0.
  EXPECT_LT(FileOpen("-y", O_RDONLY), 0);
  EXPECT_LT(FileOpen("", O_RDONLY), 0);
}

TEST_F(FileAccessTest, NameWithoutNulEndsAtItsArray) {
  WriteFile("data", "short name");
  WriteFile("dataXY", "long name");
  // Exactly four bytes on the heap, no NUL: anything read past them is caught by the sanitizer.
  std::unique_ptr<char[]> name(new char[4]);
  std::memcpy(name.get(), "data", 4);
  int fd = FileOpen({name.get(), 4}, O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ReadAll(fd), "short name");
  FileClose(fd);

  fd = FileCreate({name.get(), 4});
  ASSERT_GE(fd, 0);
  FileClose(fd);
  // Creating "data" emptied that file while "dataXY" kept its text, so just the four bytes of the
  // array made up the name.
  EXPECT_EQ(ReadFile("data"), "");
  EXPECT_EQ(ReadFile("dataXY"), "long name");
}

TEST_F(FileAccessTest, OverlongNameWithoutNulFails) {
  std::unique_ptr<char[]> name(new char[8192]);
  // Longer than the 4096-byte path limit of Linux. A name silently cut to a short run of letters
  // could be created, so the FileCreate check rules out such cutting as well.
  std::memset(name.get(), 'a', 8192);
  EXPECT_LT(FileOpen({name.get(), 8192}, O_RDONLY), 0);
  EXPECT_LT(FileCreate({name.get(), 8192}), 0);
}

TEST_F(FileAccessTest, CreateTruncatesAndSetsPermissions) {
  WriteFile("log", "old entries");
  int fd = FileCreate("log");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(FileWrite(fd, "new", 3), 3);
  FileClose(fd);
  EXPECT_EQ(ReadFile("log"), "new");

  // The mask can only be read by setting it, so it goes to 0 for a moment and is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  fd = FileCreate("fresh");
  ASSERT_GE(fd, 0);
  FileClose(fd);
  struct stat info {};
  ASSERT_EQ(stat("fresh", &info), 0);
  // The expected mode is 0644 less the process mask: a mask of 022 leaves 0644, one of 077 leaves
  // 0600.
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}

TEST_F(FileAccessTest, ReadTakesAtMostTheCapacityInOneCall) {
  WriteFile("beacon", "0123456789ABCDEFGHIJ");
  int fd = FileOpen("beacon", O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  // The smaller of span size and count sets the limit: 8 of 100, then 5 of 8. The third read gets
  // the 7 bytes still left, as 8 + 5 + 7 = 20.
  EXPECT_EQ(FileRead(fd, std::span<char>(buffer, 8), 100), 8);
  EXPECT_EQ(std::string(buffer, 12), "01234567####");  // no terminator added, nothing behind
  EXPECT_EQ(FileRead(fd, std::span<char>(buffer, 8), 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "89ABC");
  EXPECT_EQ(FileRead(fd, std::span<char>(buffer, 8), 100), 7);
  EXPECT_EQ(FileRead(fd, std::span<char>(buffer, 8), 100), 0);  // end of file
  EXPECT_EQ(FileRead(fd, std::span<char>(buffer, 8), 0), 0);
  FileClose(fd);
}

TEST_F(FileAccessTest, WriteTakesAtMostTheCapacityAndAppends) {
  WriteFile("log", "start:");
  const char text[] = "hello world";
  // Two separate opens show that O_APPEND takes effect: without it each one would begin at offset
  // 0 and write over "start:".
  for (int entry = 0; entry < 2; ++entry) {
    int fd = FileOpen("log", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    // The count of 100 is held to the 5 bytes of the span, so neither the rest of the text nor its
    // NUL reaches the file.
    EXPECT_EQ(FileWrite(fd, std::span<const char>(text, 5), 100), 5);
    FileClose(fd);
  }
  EXPECT_EQ(ReadFile("log"), "start:hellohello");
}

TEST_F(FileAccessTest, FailuresAreNegative) {
  char buffer[8];
  EXPECT_LT(FileOpen("missing", O_RDONLY), 0);
  EXPECT_LT(FileOpen("missing", O_WRONLY | O_APPEND), 0);
  EXPECT_LT(FileCreate("no/such/folder/log"), 0);
  EXPECT_LT(FileRead(-1, buffer, sizeof buffer), 0);
  EXPECT_LT(FileWrite(-1, "x", 1), 0);
  FileClose(-1);                          // result ignored
  EXPECT_TRUE(ConsolePending().empty());  // nothing here prints
}

}  // namespace
