#include "server/beacon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "helpers/queued_output.h"
#include "helpers/test_support.h"
#include "server/link_roles.h"
#include "support/console.h"
#include "support/text.h"

namespace {

constexpr char kUsageExample[] = "!8959.00N/17959.00E&igate mars";

class BeaconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    TextAssign(server.settings.serverCall, "MYCALL-10");
    ASSERT_FALSE(scratch.path().empty());
    dir = scratch.path();
  }
  void TearDown() override { ConsoleDiscard(); }

  // Writes the bytes to a file in the test's folder and makes it the beacon file.
  void UseFile(const std::string& bytes, const std::string& name = "beacon.txt") {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    TextAssign(server.settings.beaconFile, std::span<const char>(path.c_str(), path.size() + 1));
  }
  std::string Built() {
    char line[kLineSize];
    std::memset(line, '~', sizeof line);
    BuildBeacon(line);
    return std::string(line, TextLength(line));
  }
  static Link MakeLink(char kind) {
    Link link{};
    link.socket = -1;
    link.role = LinkRoleOf(kind);
    link.loginLines = kind == 'S' ? 1 : 0;  // a client that has been answered its login
    return link;
  }

  ScratchDir scratch{"beacon_test"};
  std::string dir;
};

TEST_F(BeaconTest, LineFromFirstLineOfFile) {
  struct Case {
    const char* name;
    std::string file;
    std::string info;  // what must stand between "MYCALL-10:" and CR LF
  };
  const Case cases[] = {
      {"usage example and a second line", std::string(kUsageExample) + "\nsecond line\n",
       kUsageExample},
      {"CR LF ends the line", std::string(kUsageExample) + "\r\nsecond\r\n", kUsageExample},
      {"no line end at all", kUsageExample, kUsageExample},
      {"spaces stay", "  a  b  \n", "  a  b  "},
      {"tab ends it", "abc\tdef\n", "abc"},
      {"file starts with a line feed", "\n!8959.00N/17959.00E&\n", ""},
      {"empty file", "", ""},
      {"binary: NUL first", std::string("\0\x01\x02\xff", 4), ""},
      {"binary: high bytes kept, NUL ends", std::string("ab\xff\xfe\0cd", 7), "ab\xff\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseFile(c.file);
    EXPECT_EQ(Built(), "MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:" + c.info + "\r\n");
  }
  EXPECT_EQ(ConsolePending(), "");
}

TEST_F(BeaconTest, EmptyServerCall) {
  TextClear(server.settings.serverCall);
  UseFile("hello\n");
  EXPECT_EQ(Built(), ">APZT07,TCPIP*,qAI,:hello\r\n");
}

TEST_F(BeaconTest, NoFileConfiguredGivesNothingSilently) {
  server.log.verbose = true;
  StartLog(server.log);
  EXPECT_EQ(Built(), "");
  Link link = MakeLink('S');
  server.now = 1000;
  RunBeaconTimer(&link);
  EXPECT_EQ(link.output.queued, 0u);
  EXPECT_EQ(ConsolePending(), "");
}

TEST_F(BeaconTest, MissingFileReportedWithVerboseAtEveryDueTime) {
  TextAssign(server.settings.beaconFile, "/nonexistent/beacon/file");
  EXPECT_EQ(Built(), "");
  EXPECT_EQ(ConsolePending(), "");  // quiet without -v

  server.log.verbose = true;
  StartLog(server.log);
  BeaconStartUp();
  EXPECT_EQ(ConsolePending(), "netbeacon file not found\n\n");
  EXPECT_FALSE(PositionIsSet(server.serverPosition));
  ConsoleDiscard();

  server.settings.beaconInterval = 600;
  Link a = MakeLink('S');
  Link b = MakeLink('G');
  server.now = 1000;
  RunBeaconTimer(&a);
  RunBeaconTimer(&b);
  server.now = 1002;  // not yet due again
  RunBeaconTimer(&a);
  RunBeaconTimer(&b);
  EXPECT_EQ(ConsolePending(), "netbeacon file not found\nnetbeacon file not found\n");
  EXPECT_EQ(a.output.queued + b.output.queued, 0u);
}

// The file is read for every beacon; the log (level 1) gets one entry when it first cannot be
// read and one when that changes, never one per beacon lost.
TEST_F(BeaconTest, AFileThatCannotBeReadIsLoggedOncePerChange) {
  TextAssign(server.log.file, "-");  // the log on the console, stamped
  server.log.level = 1;
  StartLog(server.log);
  const std::string path = dir + "/beacon.txt";
  TextAssign(server.settings.beaconFile, Text(path));
  auto beacon = [this] {
    ConsoleDiscard();
    Built();
    std::string entries(ConsolePending());
    // Without the time stamp.
    for (std::size_t at = 0; (at = entries.find("1970.01.01 00:00:00 ", at)) != std::string::npos;)
      entries.erase(at, 20);
    return entries;
  };
  const std::string cannot = "T:cannot read beacon file " + path + ": ";
  struct Step {
    const char* name;
    const char* file;  // what the path holds now: nullptr nothing, "/" a folder, else the text
    std::string entries;
  };
  const Step steps[] = {
      {"missing at the first read", nullptr,
       cannot + "No such file or directory, no beacon is sent\n"},
      {"still missing", nullptr, ""},
      {"there again", "hello\n", "T:beacon file " + path + " read again, beacons are sent\n"},
      {"still there", "hello\n", ""},
      {"a folder: opens but cannot be read", "/", cannot + "Is a directory, no beacon is sent\n"},
      {"still a folder", "/", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::filesystem::remove_all(path);
    if (step.file != nullptr && std::string(step.file) == "/") {
      ASSERT_TRUE(std::filesystem::create_directory(path));
    } else if (step.file != nullptr) {
      UseFile(step.file);
    }
    EXPECT_EQ(beacon(), step.entries);
  }

  // A file that can be read from the start is worth no entry.
  ResetServerState();
  TextAssign(server.settings.serverCall, "MYCALL-10");
  TextAssign(server.log.file, "-");
  server.log.level = 1;
  StartLog(server.log);
  std::filesystem::remove_all(path);
  UseFile("hello\n");
  EXPECT_EQ(beacon(), "");
}

// A beacon text without a position leaves the server without one: one warning, on the console
// and in the log, when the beacon is read at start-up.
TEST_F(BeaconTest, ABeaconWithoutPositionIsWarnedOfAtStartUp) {
  const std::string log = dir + "/log.txt";
  TextAssign(server.log.file, Text(log));
  server.log.level = 1;
  StartLog(server.log);
  struct Case {
    const char* name;
    const char* file;  // nullptr: no such file
    bool warned;
  };
  const Case cases[] = {
      {"a position report", "!4903.50N/07201.75W&igate\n", false},
      {"a status text", ">no position here\n", true},
      {"an empty file", "", true},
      {"no file to read: logged as such, not as a text without position", nullptr, false},
  };
  const std::string warning =
      "T:beacon file " + dir + "/beacon.txt gives no position: the server shows no distances";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    std::filesystem::remove(dir + "/beacon.txt");
    if (c.file != nullptr) {
      UseFile(c.file);
    } else {
      TextAssign(server.settings.beaconFile, Text(dir + "/beacon.txt"));
    }
    ConsoleDiscard();
    BeaconStartUp();
    EXPECT_EQ(std::string(ConsolePending()), c.warned ? warning + "\n" : "");
    std::ifstream file(log);
    std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.find(warning) != std::string::npos, c.warned) << written;
  }
}

TEST_F(BeaconTest, OverlongFirstLineIsNotSent) {
  UseFile(std::string(400, 'A') + "\n");
  std::string line = Built();
  EXPECT_EQ(line.size(), kLineSize);  // cut at the capacity, without its line end
  EXPECT_NE(line.substr(line.size() - 2), "\r\n");

  server.log.verbose = true;
  StartLog(server.log);
  Link link = MakeLink('S');
  server.now = 1000;
  RunBeaconTimer(&link);
  EXPECT_EQ(link.output.queued, 0u);
  EXPECT_EQ(link.counts.txFrames, 0u);
  EXPECT_EQ(ConsolePending(), "tx buf overflow\n");
}

TEST_F(BeaconTest, LongestLineThatFitsKeepsItsLineEnd) {
  // 38 header bytes + info + CR LF must stay below 370.
  const std::size_t header = std::strlen("MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:");
  UseFile(std::string(kLineSize - 1 - 2 - header, 'B') + "\n");
  Link link = MakeLink('S');
  server.now = 1000;
  RunBeaconTimer(&link);
  EXPECT_EQ(link.output.queued, kLineSize - 1);
  EXPECT_EQ(QueuedText(link).substr(kLineSize - 3), "\r\n");

  UseFile(std::string(kLineSize - 2 - header, 'B') + "\n");  // one more: fills all 370, refused
  DropQueued(link);
  link = MakeLink('S');
  RunBeaconTimer(&link);
  EXPECT_EQ(link.output.queued, 0u);
}

TEST_F(BeaconTest, IntervalZeroGivesEachLinkOneBeacon) {
  UseFile("hello\n");
  server.settings.beaconInterval = 0;
  Link a = MakeLink('S');
  Link b = MakeLink('G');
  for (uint32_t t = 5000; t < 5200; t += 2) {
    server.now = t;
    RunBeaconTimer(&a);
    if (t >= 5100) RunBeaconTimer(&b);  // b connects later
  }
  EXPECT_EQ(a.counts.txFrames, 1u);
  EXPECT_EQ(b.counts.txFrames, 1u);
  EXPECT_EQ(QueuedText(a), "MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:hello\r\n");
}

TEST_F(BeaconTest, ClientsFirstBeaconWaitsForItsLoginAnswer) {
  UseFile("hello\n");
  server.settings.beaconInterval = 600;
  Link client = MakeLink('S');
  client.loginLines = 0;  // connected, not logged in
  Link uplink = MakeLink('G');
  for (uint32_t t = 5000; t < 5010; t += 2) {
    server.now = t;
    RunBeaconTimer(&client);
    RunBeaconTimer(&uplink);
  }
  EXPECT_EQ(client.counts.txFrames, 0u);
  EXPECT_EQ(uplink.counts.txFrames, 1u);  // the uplink's login went out when it was made
  client.loginLines = 1;           // its logresp was queued in the pass before
  server.now = 5010;
  RunBeaconTimer(&client);
  EXPECT_EQ(client.counts.txFrames, 1u);
}

TEST_F(BeaconTest, IntervalTenMinutesGivesThreeBeaconsIn25Minutes) {
  UseFile("hello\n");
  server.settings.beaconInterval = 600;
  Link link = MakeLink('S');
  const uint32_t t0 = 1798250400;
  std::vector<uint32_t> sentAt;
  for (uint32_t t = t0; t <= t0 + 25 * 60; t += 2) {  // one loop pass every 2 s
    server.now = t;
    RunBeaconTimer(&link);
    if (link.output.queued > 0) sentAt.push_back(t);
    DropQueued(link);
  }
  EXPECT_EQ(sentAt, (std::vector<uint32_t>{t0, t0 + 602, t0 + 1202}));
  EXPECT_EQ(link.nextBeacon, t0 + 1800);  // phase kept from the first beacon

  // After a long gap: one beacon, and the schedule restarts from now.
  server.now = t0 + 10000;
  RunBeaconTimer(&link);
  EXPECT_EQ(link.counts.txFrames, 4u);
  EXPECT_EQ(link.nextBeacon, t0 + 10600);
}

TEST_F(BeaconTest, HttpLinkGetsNoBeaconButItsTimerRuns) {
  UseFile("hello\n");
  server.settings.beaconInterval = 600;
  Link link = MakeLink('W');
  server.now = 1000;
  RunBeaconTimer(&link);
  EXPECT_EQ(link.output.queued, 0u);
  EXPECT_EQ(link.nextBeacon, 1600u);
}

TEST_F(BeaconTest, StartUpShowsLineAndDecodesServerPosition) {
  UseFile(std::string(kUsageExample) + "\n");
  server.log.verbose = true;
  StartLog(server.log);
  BeaconStartUp();
  EXPECT_EQ(ConsolePending(),
            std::string("\nMYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:") + kUsageExample + "\r\n");
  EXPECT_EQ(std::string(server.workLine),
            std::string("MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:") + kUsageExample + "\r\n");
  // 89 deg 59 min north, 179 deg 59 min east (west-positive longitude: negative).
  const double degree = std::numbers::pi / 180.0;
  EXPECT_NEAR(server.serverPosition.latitude, (89.0 + 59.0 / 60.0) * degree, 1e-5);
  EXPECT_NEAR(server.serverPosition.longitude, -(179.0 + 59.0 / 60.0) * degree, 1e-5);

  UseFile("no position here\n");
  server.log.verbose = false;
  StartLog(server.log);
  BeaconStartUp();
  EXPECT_FALSE(PositionIsSet(server.serverPosition));

  TextClear(server.settings.beaconFile);
  BeaconStartUp();
  EXPECT_EQ(std::string(server.workLine), "");
  EXPECT_FALSE(PositionIsSet(server.serverPosition));
}

// The name "-" must read the file of that name, never standard input, and must leave
// descriptor 0 alone (it may be a client's socket by then).
TEST_F(BeaconTest, DashNameIsAFileNotStandardInput) {
  char oldDir[4096];
  ASSERT_NE(getcwd(oldDir, sizeof oldDir), nullptr);
  UseFile("from dash file\n", "-");
  TextAssign(server.settings.beaconFile, "-");
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(write(pipeFds[1], "stdin", 5), 5);
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(pipeFds[0], 0), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);

  std::string line = Built();

  EXPECT_EQ(chdir(oldDir), 0);
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // still open
  char got[8] = {};
  EXPECT_EQ(read(0, got, sizeof got), 5);  // nothing was read from it
  dup2(savedStdin, 0);
  close(savedStdin);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(std::string(got), "stdin");
  EXPECT_EQ(line, "MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:from dash file\r\n");
}

TEST_F(BeaconTest, FifoWithoutWriterDoesNotStall) {
  std::string path = dir + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  TextAssign(server.settings.beaconFile, std::span<const char>(path.c_str(), path.size() + 1));
  EXPECT_EQ(Built(), "MYCALL-10>APZT07,TCPIP*,qAI,MYCALL-10:\r\n");

  TextAssign(server.settings.beaconFile, std::span<const char>(dir.c_str(), dir.size() + 1));
  EXPECT_EQ(Built(), "");  // a folder opens but cannot be read
}

}  // namespace
