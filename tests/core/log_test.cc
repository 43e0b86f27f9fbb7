#include "core/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "helpers/test_support.h"
#include "server/server_state.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr uint32_t kLeapDayEnd = 1709251199;  // 2024-02-29 23:59:59 UTC
// Exactly what kLeapDayEnd formats to plus one space, 20 characters; the two constants must change
// together.
const std::string kStamp = "2024.02.29 23:59:59 ";

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    path_ = scratch_.File("log.txt");
    TextAssign(server.log.file, std::span<const char>(path_.c_str(), path_.size() + 1));
    StartLog(server.log);
    server.now = 1000000000;  // the interval clock, which dates nothing
    server.wallNow = kLeapDayEnd;
    LogClock(server.wallNow);
  }
  void TearDown() override { ConsoleDiscard(); }

  // A file that does not exist reads as the empty text, which the cases that expect no output rely
  // on.
  std::string FileText() {
    std::stringstream text;
    text << std::ifstream(path_, std::ios::binary).rdbuf();
    return text.str();
  }

  // Logs the text from a 370-byte line buffer, the way the callers hold their texts.
  static void Log(int32_t code, const std::string& text) {
    // TextAssign cuts a longer text to this array and then leaves no NUL, so a test of longer
    // entries has to call LogEntry directly.
    char line[kLineSize];
    TextAssign(line, std::span<const char>(text.c_str(), text.size() + 1));
    LogEntry(code, line);
  }

  ScratchDir scratch_{"log_test"};
  std::string dir_;
  std::string path_;
};

TEST_F(LogTest, TheLevelDecidesWhichCodesReachTheFile) {
  struct Case {
    int32_t level;
    std::string want;
  };
  const std::string all[] = {"c1", "c0", "c-1", "c-4", "c-5", "c-6"};
  const int32_t codes[] = {1, 0, -1, -4, -5, -6};
  const Case cases[] = {
      {-1, ""},
      {0, ""},
      {1, "c1\n"},
      {2, "c1\nc0\n"},
      {7, "c1\nc0\nc-1\nc-4\nc-5\n"},
      {8, "c1\nc0\nc-1\nc-4\nc-5\nc-6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    unlink(path_.c_str());
    server.log.level = c.level;
    StartLog(server.log);
    for (std::size_t i = 0; i < 6; ++i) Log(codes[i], all[i]);
    std::string want;
    std::istringstream lines(c.want);
    for (std::string line; std::getline(lines, line);) want += kStamp + line + "\n";
    EXPECT_EQ(FileText(), want);
    EXPECT_EQ(ConsolePending(), "");  // not verbose: nothing on the console
  }
}

TEST_F(LogTest, EntriesAreAppendedAndTheFileIsRecreated) {
  server.log.level = 1;
  StartLog(server.log);
  Log(1, "one");
  Log(1, "two");
  EXPECT_EQ(FileText(), kStamp + "one\n" + kStamp + "two\n");
  unlink(path_.c_str());
  Log(1, "three");
  EXPECT_EQ(FileText(), kStamp + "three\n");
}

TEST_F(LogTest, TheFileGetsOneLineEndAndControlBytesEscapedLikeTheConsole) {
  struct Case {
    std::string text;
    std::string file;
    std::string console;
  };
  const Case cases[] = {
      {"abc\r\n", "abc\n", "abc\n"},
      {"a\tb", "a<09>b\n", "a<09>b\n"},
      // A text's own line end is never shown as bytes: LF (the closing entry), and the CR
      // that stays of a client's or the uplink's line when its LF was taken.
      {"T:connection closed  host t=0:00:01\n", "T:connection closed  host t=0:00:01\n",
       "T:connection closed  host t=0:00:01\n"},
      {"S:N0CALL:syn:N0CALL>APRS;bad\r", "S:N0CALL:syn:N0CALL>APRS;bad\n",
       "S:N0CALL:syn:N0CALL>APRS;bad\n"},
      {"\r\n", "\n", "\n"},
      {"\n", "\n", "\n"},
      {"\r", "\n", "\n"},
      {"a\rb\r", "a<0D>b\n", "a<0D>b\n"},
      // Terminal escapes (clear screen, window title) and DEL never reach a terminal raw.
      {"N0CALL>APRS:\x1b[2J\x1b]0;owned\x07\x7f\r\n", "N0CALL>APRS:<1B>[2J<1B>]0;owned<07><7F>\n",
       "N0CALL>APRS:<1B>[2J<1B>]0;owned<07><7F>\n"},
      {"one\r\ntwo\r\n", "one<0D><0A>two\n", "one<0D><0A>two\n"},
      {"\xc3\xa4 \xff", "\xc3\xa4 \xff\n", "\xc3\xa4 \xff\n"},
  };
  server.log.verbose = true;
  StartLog(server.log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unlink(path_.c_str());
    ConsoleDiscard();
    Log(1, c.text);
    EXPECT_EQ(FileText(), kStamp + c.file);
    EXPECT_EQ(ConsolePending(), c.console);
  }
}

TEST_F(LogTest, AnOverLongEntryIsCutButKeepsItsLineEnd) {
  server.log.level = 1;
  StartLog(server.log);
  const std::size_t room = 512 - kStamp.size() - 2;  // the line feed and the NUL
  struct Case {
    std::string text;
    std::string file;
  };
  const Case cases[] = {
      {std::string(1023, 'x'), std::string(room, 'x')},
      // An escape that would not fit whole is left out.
      {std::string(room - 3, 'x') + "\x1b" + "yy", std::string(room - 3, 'x')},
      {std::string(room - 4, 'x') + "\x1b" + "yy", std::string(room - 4, 'x') + "<1B>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    unlink(path_.c_str());
    LogEntry(1, std::span<const char>(c.text.c_str(), c.text.size() + 1));
    EXPECT_EQ(FileText(), kStamp + c.file + "\n");
  }
}

TEST_F(LogTest, WithoutAFileNameOnlyTheConsoleShowsTheEntry) {
  server.log.file[0] = 0;
  server.log.verbose = true;
  StartLog(server.log);
  Log(1, "shown");
  EXPECT_EQ(ConsolePending(), "shown\n");
  EXPECT_EQ(access(path_.c_str(), F_OK), -1);
}

TEST_F(LogTest, AnUnwritableFileIsReportedOnceAndAgainWhenItWorks) {
  const std::string folder = dir_ + "/missing";
  std::string name = folder + "/log.txt";
  TextAssign(server.log.file, std::span<const char>(name.c_str(), name.size() + 1));
  StartLog(server.log);
  Log(1, "lost");
  Log(-5, "below the level: no attempt");
  Log(0, "lost too");
  EXPECT_EQ(ConsolePending(), "cannot write log file " + name + ": No such file or directory\n");

  ConsoleDiscard();
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  Log(1, "back");
  Log(1, "again");
  EXPECT_EQ(ConsolePending(), "log file " + name + " written again\n");
  std::stringstream text;
  text << std::ifstream(name, std::ios::binary).rdbuf();
  EXPECT_EQ(text.str(), kStamp + "T:log file written again, entries lost: 2\n" + kStamp + "back\n" +
                            kStamp + "again\n");

  // A second fault is reported again, once.
  ConsoleDiscard();
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  Log(1, "lost");
  Log(1, "lost");
  EXPECT_EQ(ConsolePending(), "cannot write log file " + name + ": No such file or directory\n");
}

// The log keeps its record itself: it stamps with the clock the pass told it, not the state's,
// and the state reset puts it back to its defaults, a fault and its lost entries forgotten.
TEST_F(LogTest, TheLogStampsWithTheClockToldAndTheStateResetPutsItBack) {
  server.wallNow = kLeapDayEnd + 3600;  // not told: no entry carries it
  Log(1, "first");
  LogClock(kLeapDayEnd + 1);
  Log(1, "second");
  EXPECT_EQ(FileText(), kStamp + "first\n2024.03.01 00:00:00 second\n");

  const std::string name = dir_ + "/missing/log.txt";
  TextAssign(server.log.file, std::span<const char>(name.c_str(), name.size() + 1));
  server.log.verbose = true;
  StartLog(server.log);
  Log(1, "lost");
  ASSERT_TRUE(CurrentLog().failing);
  ASSERT_EQ(CurrentLog().lostEntries, 1u);

  ResetServerState();
  const LogState& log = CurrentLog();
  EXPECT_EQ(log.settings.level, kLogLevelDefault);
  EXPECT_STREQ(log.settings.file, "");
  EXPECT_FALSE(log.settings.verbose);
  EXPECT_EQ(log.wallNow, 0u);
  EXPECT_FALSE(log.failing);
  EXPECT_EQ(log.lostEntries, 0u);
  ConsoleDiscard();
  Log(1, "nowhere");
  EXPECT_EQ(ConsolePending(), "");
}

// A FIFO that nobody reads must not stop the server: the entry is lost and reported.
TEST_F(LogTest, AFifoWithoutAReaderFailsAtOnce) {
  // A plain open of a FIFO for writing blocks until a reader appears, so a logger that opened it
  // that way would hang here.
  ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
  Log(1, "nobody listens");
  EXPECT_EQ(ConsolePending(), "cannot write log file " + path_ + ": a fifo without a reader\n");

  // With a reader the entries flow.
  ConsoleDiscard();
  // O_NONBLOCK lets the read end open at once although no writer exists yet.
  int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Log(1, "heard");
  char got[256] = {};
  ssize_t n = read(reader, got, sizeof got - 1);
  close(reader);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0),
            kStamp + "T:log file written again, entries lost: 1\n" + kStamp + "heard\n");
}

// "-" is standard output: the entry line goes to the console, and descriptor 0 (which a socket
// may hold by now) is neither written nor closed.
TEST_F(LogTest, TheNameDashWritesToTheConsoleAndTouchesNoDescriptor) {
  TextAssign(server.log.file, "-");
  StartLog(server.log);
  int saved = dup(0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK), 0);
  dup2(pipeEnds[1], 0);  // descriptor 0 now writes into the pipe
  Log(1, "to stdout");
  bool open = fcntl(0, F_GETFD) != -1;
  char byte;
  ssize_t leaked = read(pipeEnds[0], &byte, 1);
  dup2(saved, 0);
  close(saved);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(open);
  EXPECT_EQ(leaked, -1);
  EXPECT_EQ(ConsolePending(), kStamp + "to stdout\n");
  EXPECT_EQ(access("-", F_OK), -1);
}

// What reaches the console: a notice exactly once whatever -v and the log file; an entry only
// with -v, and once also when the log itself goes to standard output.
TEST_F(LogTest, ANoticeIsOnTheConsoleOnceAndNoEntryIsShownTwice) {
  struct Case {
    const char* name;
    bool notice;
    bool verbose;
    const char* file;  // "log" = the test's file
    int32_t level;
    std::string console;
    bool written;  // in the test's file
  };
  const Case cases[] = {
      {"notice, file", true, false, "log", 1, "T:up\n", true},
      {"notice, no file", true, false, "", 1, "T:up\n", false},
      {"notice, -v, file", true, true, "log", 1, "T:up\n", true},
      {"notice, -l 1:-", true, false, "-", 1, kStamp + "T:up\n", false},
      {"notice, -l 0:- (not logged)", true, false, "-", 0, "T:up\n", false},
      {"notice, -v -l 1:-", true, true, "-", 1, kStamp + "T:up\n", false},
      {"entry, file", false, false, "log", 1, "", true},
      {"entry, -v, file", false, true, "log", 1, "T:up\n", true},
      {"entry, -v -l 1:-", false, true, "-", 1, kStamp + "T:up\n", false},
      {"entry, -v -l 0:-", false, true, "-", 0, "T:up\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path_.c_str());
    ConsoleDiscard();
    const std::string file = std::string(c.file) == "log" ? path_ : c.file;
    TextAssign(server.log.file, Text(file));
    server.log.verbose = c.verbose;
    server.log.level = c.level;
    StartLog(server.log);
    char line[kLineSize];
    TextAssign(line, "T:up\r\n");
    if (c.notice) {
      LogNotice(line);
    } else {
      LogEntry(kConnectionEvent, line);
    }
    EXPECT_EQ(ConsolePending(), c.console);
    EXPECT_EQ(FileText(), c.written ? kStamp + "T:up\n" : "");
  }
  // Shown as the -v echo shows it: control bytes escaped.
  TextAssign(server.log.file, "");
  server.log.verbose = false;
  StartLog(server.log);
  ConsoleDiscard();
  char line[kLineSize];
  TextAssign(line, "T:a\tb\x1b");
  LogNotice(line);
  EXPECT_EQ(ConsolePending(), "T:a<09>b<1B>\n");
}

TEST(DateTimeTextTest, FormatsUtc) {
  struct Case {
    uint32_t time;
    const char* want;
  };
  // For example 68214896 is 789 days and 45296 seconds: 365 + 365 + 59 days lead to 29 February
  // 1972, and the seconds are 12:34:56.
  const Case cases[] = {
      {951868800, "2000.03.01 00:00:00"},
      {kLeapDayEnd, "2024.02.29 23:59:59"},
      {0, "1970.01.01 00:00:00"},
      {68214896, "1972.02.29 12:34:56"},
      {4107542399u, "2100.02.28 23:59:59"},
      {4107542400u, "2100.03.01 00:00:00"},  // 2100 has no leap day
      {UINT32_MAX, "2106.02.07 06:28:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char text[32];
    std::memset(text, '#', sizeof text);
    DateTimeText(c.time, text);
    EXPECT_STREQ(text, c.want);
    // The text and its NUL fill indexes 0 to 19, so index 20 must keep its filler.
    EXPECT_EQ(text[20], '#');
  }
}

TEST(DateTimeTextTest, AgreesWithTheCalendarEveryDayFrom2000To2106) {
  // The step is a day plus 1:00:07, so the time of day shifts along with the date. The counter has
  // 64 bits because a 32-bit one could never exceed UINT32_MAX and the loop would not end.
  for (uint64_t t = 951868800; t <= UINT32_MAX; t += 86400 + 3607) {
    time_t seconds = t;
    tm parts{};
    gmtime_r(&seconds, &parts);
    char want[32];
    strftime(want, sizeof want, "%Y.%m.%d %H:%M:%S", &parts);
    char text[32];
    DateTimeText(static_cast<uint32_t>(t), text);
    // ASSERT ends the test at the first difference instead of reporting thousands.
    ASSERT_STREQ(text, want) << t;
  }
}

TEST(EscapeControlsTest, EscapesWithinTheCapacityLessFive) {
  struct Case {
    std::string text;
    std::size_t capacity;
    std::string want;
  };
  // Each escape turns one byte into four. With capacity 12 the limit is 7: escaping the second
  // byte of the five makes the text 8 long, so "bcd" is cut.
  const Case cases[] = {
      {"plain", 20, "plain"},
      {"a\tb", 20, "a<09>b"},
      {"\r\n", 20, "<0D><0A>"},
      {"\x1b[0m", 20, "<1B>[0m"},
      {"\x7f\xff", 20, "<7F>\xff"},
      {"\x01\x02\x03\x04", 21, "<01><02><03><04>"},
      {"abcd", 10, "abcd"},
      // Already capacity - 5 long: shown as an empty line.
      {"abcde", 10, ""},
      // Grows to the limit: cut just after the last escape.
      {"a\x01"
       "bcd",
       12, "a<01>"},
      {"\x01\x02\x03\x04\x05", 20, "<01><02><03><04>"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, c.text.c_str(), c.text.size() + 1);
    // The span is shorter than the buffer, so a write beyond the stated capacity lands in the '#'
    // bytes checked below.
    EscapeControls(std::span<char>(buffer, c.capacity));
    EXPECT_EQ(std::string(buffer), c.want);
    for (std::size_t i = c.capacity; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

TEST(EscapeControlsTest, AFullArrayWithoutTerminatorBecomesEmpty) {
  char full[4] = {'a', '\t', 'b', 'c'};
  EscapeControls(full);
  EXPECT_EQ(full[0], 0);
  // An empty span has no element to hold even a NUL, so the call must return without writing.
  EscapeControls(std::span<char>());
}

}  // namespace
