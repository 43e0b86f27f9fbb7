/*
 * Checks command-line parsing at two levels. Tables of text go straight into the helpers that read
 * numbers, address and port pairs, and calls, while whole argument lists go through
 * ParseCommandLine and are judged by what it leaves in the shared `server` state and in the
 * pending console text. The fixture places a list where NextArgument reads it. Since settings, the
 * UDP socket and console text outlive a parse, tests that parse repeatedly in one process call
 * Reset between rounds. Refusals, help and version end the process, so they run in a child whose
 * standard output goes to a scratch file that the parent compares.
 */
#include "server/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/test_support.h"
#include "server/server_state.h"
#include "support/console.h"

namespace {

// ParseNumber reads the digits at pos, leaves pos on the first character after them and returns 0.
// With no digit there, or a value above 4294967295, it returns -1, sets the value to 0 and leaves
// pos where it was. The size of the number decides, not the length of the run: 26 characters of
// leading zeros and 42 still give 42.
TEST(ParseNumberTest, ReadsDigitRunsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* text;
    // Parsing may begin inside the text. In "7:12:" a start of 2 skips "7:", reads 12 and stops at
    // 4, on the second colon; in "7:" a start of 1 finds the colon and is refused.
    std::size_t start;
    int want;
    uint32_t value;
    std::size_t pos;
  };
  const Case cases[] = {
      {"0", 0, 0, 0, 1},
      {"123", 0, 0, 123, 3},
      {"5x", 0, 0, 5, 1},
      {"007:", 0, 0, 7, 3},
      {"7:12:", 2, 0, 12, 4},
      {"4294967295", 0, 0, 4294967295u, 10},
      {"x5", 0, -1, 0, 0},
      {"", 0, -1, 0, 0},
      {"-1", 0, -1, 0, 0},
      {" 1", 0, -1, 0, 0},
      {"7:", 1, -1, 0, 1},
      // Beyond 32 bits: refused, not wrapped (4294967296 would wrap to 0, 4294967301 to 5).
      {"4294967296", 0, -1, 0, 0},
      {"4294967301", 0, -1, 0, 0},
      {"99999999999999999999999999", 0, -1, 0, 0},
      {"00000000000000000000000042", 0, 0, 42, 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = c.start;
    // 77 is not an expected result in the table, so the refused rows show that ParseNumber writes
    // 0 itself instead of leaving the old value.
    uint32_t value = 77;
    EXPECT_EQ(ParseNumber(Text(c.text), pos, value), c.want);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(pos, c.pos);
  }
}

TEST(ParseNumberTest, StopsAtTheCapacityOfAnUnterminatedText) {
  // No NUL follows the three digits, so the parse has to stop at the array's size. Reading on for
  // a terminator would leave the array.
  const char digits[3] = {'1', '2', '3'};
  std::size_t pos = 0;
  uint32_t value = 0;
  EXPECT_EQ(ParseNumber(digits, pos, value), 0);
  EXPECT_EQ(value, 123u);
  EXPECT_EQ(pos, 3u);
}

TEST(ParseIpPortTest, AcceptsDottedAddressAndPortOnly) {
  struct Case {
    const char* text;
    int want;
    uint32_t address;
    uint32_t port;
  };
  const Case cases[] = {
      {"0.0.0.0:2000", 0, 0, 2000},
      {"192.168.0.1:9200", 0, 0xC0A80001u, 9200},
      {"255.255.255.255:65535", 0, 0xFFFFFFFFu, 65535},
      {"127.0.0.1:80abc", 0, 0x7F000001u, 80},
      {"256.0.0.1:2000", -1, 1, 2},
      {"1.2.3.256:2000", -1, 1, 2},
      {"1.2.3.4:65536", -1, 1, 2},
      {"1.2.3.4:99999999999", -1, 1, 2},
      {"2000", -1, 1, 2},
      {"localhost:2000", -1, 1, 2},
      {"::1:2000", -1, 1, 2},
      {"1.2.3:4", -1, 1, 2},
      {"1.2.3.4", -1, 1, 2},
      {"1.2.3.4:", -1, 1, 2},
      {"1.2.3.4.5:6", -1, 1, 2},
      {"1..3.4:5", -1, 1, 2},
      {"1.2.3.4;5", -1, 1, 2},
      {"", -1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Refused rows expect these 1 and 2 back: unlike ParseNumber, which zeroes its value,
    // ParseIpPort leaves both outputs alone on failure, even when the address was good and just
    // the port was not.
    uint32_t address = 1;
    uint32_t port = 2;
    EXPECT_EQ(ParseIpPort(Text(c.text), address, port), c.want);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

// MYCALL-10 is refused although its suffix is fine, because the call holds no digit, while AB123
// holds too many. A suffix must be 1 to 15 with nothing after it: N0CALL alone passes, but
// N0CALL-0 and a bare "N0CALL-" do not. Lower case is refused too.
TEST(IsCallSsidTest, NeedsLettersOneOrTwoDigitsAndAnSsidUpTo15) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"N0CALL-10", true},  {"N0CALL", true},      {"N0CALL-1", true},    {"N0CALL-9", true},
      {"N0CALL-15", true},  {"AB12", true},        {"9XX9-2", true},      {"MYCALL-10", false},
      {"MYCALL-0", false},  {"N0CALL-0", false},   {"N0CALL-16", false},  {"N0CALL-", false},
      {"N0CALL-1X", false}, {"N0CALL-10X", false}, {"N0CALL-100", false}, {"n0call", false},
      {"N0call", false},    {"ABCDE", false},      {"AB123", false},      {"A1", false},
      {"N0CALL ", false},   {"N0CALL_1", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsCallSsid(Text(c.text)), c.want);
  }
  const char full[6] = {'N', '0', 'C', 'A', 'L', 'L'};  // fills its array: ends at the capacity
  EXPECT_TRUE(IsCallSsid(full));
}

// Gives each test a reset server, an empty console and its own scratch directory. A test calls
// SetArguments before ParseCommandLine, and Reset before parsing again in the same process.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerState();
    ConsoleDiscard();
    // With an empty path WriteFile would build names at the file system root, such as "/pass.txt".
    // A fatal failure here keeps the test body from running.
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
  }
  void TearDown() override { Reset(); }

  // A clean server; a UDP socket that a parse since the last reset opened is closed first.
  void Reset() {
    // The close has to come before ResetServerState, which puts the socket back to -1 and so loses
    // the descriptor. The sign test skips parses that opened no UDP input.
    if (server.udp.socket >= 0) close(server.udp.socket);
    ResetServerState();
    ConsoleDiscard();
  }

  // Makes args the program arguments, behind the program name.
  void SetArguments(const std::vector<std::string>& args) {
    storage_ = {"tarvane"};
    storage_.insert(storage_.end(), args.begin(), args.end());
    pointers_.clear();
    // Pointers are taken once storage_ is complete. Adding a string later could move the others,
    // and the characters of short strings move with them, which would leave dangling entries here.
    for (std::string& s : storage_) pointers_.push_back(s.data());
    // The closing null follows the usual argv layout and is not counted in argCount, which
    // includes the program name but not this entry.
    pointers_.push_back(nullptr);
    server.argCount = static_cast<int>(storage_.size());
    server.argValues = pointers_.data();
    // The index names the argument read last. From 0, the first NextArgument gives argument 1, so
    // setting it back to 0 starts the list again behind the program name.
    server.argIndex = 0;
  }

  // An existing file of that name is replaced, so a loop can reuse one name for different
  // contents.
  std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is handed on. Binary mode keeps line ends such as "\r\n" as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  ScratchDir scratch_{"command_line_test"};
  std::string dir_;
  // server.argValues points at pointers_, whose entries point into storage_. Neither may change
  // while arguments are still being read.
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

TEST_F(CommandLineTest, NextArgumentSkipsTheProgramNameCutsAndRunsPastTheEnd) {
  SetArguments({"first", std::string(5000, 'a')});
  char arg[kArgumentSize];
  NextArgument(arg);
  EXPECT_STREQ(arg, "first");
  NextArgument(arg);
  // One place of the buffer goes to the terminating NUL. The 5000 characters must stay longer than
  // the buffer for this to show a cut.
  EXPECT_EQ(std::strlen(arg), kArgumentSize - 1);
  NextArgument(arg);
  EXPECT_STREQ(arg, "");
  // Two arguments and the program name make a count of 3. Two reads bring the index to 2, and the
  // read past the end, which gives an empty string, brings it to 3.
  EXPECT_EQ(server.argIndex, 3u);
  char small[4];
  // Back at 0, the next read gives "first" again, cut to "fir" and a NUL in four bytes.
  server.argIndex = 0;
  NextArgument(small);
  EXPECT_STREQ(small, "fir");
}

TEST_F(CommandLineTest, EveryOptionSetsItsSetting) {
  // Many options share one parse, so an option that consumed too many or too few arguments would
  // upset the ones behind it; -g takes two. Port 0 for -R lets the system pick a free port, so the
  // bind does not collide with one in use.
  SetArguments({"-d",
                "30",
                "-f",
                "m/50",
                "-g",
                "gw.example",
                "14580",
                "-g",
                "::1",
                "3000",
                "-k",
                "-l",
                "7:/tmp/x.log",
                "-m",
                "5",
                "-n",
                "10:beacon.txt",
                "-p",
                "12345",
                "-s",
                "N0CALL-10",
                "-t",
                "14580",
                "-v",
                "-w",
                "14501",
                "-R",
                "127.0.0.1:0"});
  ParseCommandLine();
  EXPECT_EQ(server.dupes.window, 30u);
  EXPECT_STREQ(server.settings.uplinkFilter, "m/50");
  ASSERT_EQ(server.gatewayCount, 2u);
  EXPECT_STREQ(server.gateways[0].host, "gw.example");
  EXPECT_STREQ(server.gateways[0].port, "14580");
  EXPECT_STREQ(server.gateways[1].host, "::1");
  EXPECT_STREQ(server.gateways[1].port, "3000");
  // The slot behind the last gateway stays empty, which shows that the second -g filled the next
  // entry and nothing beyond.
  EXPECT_STREQ(server.gateways[2].host, "");
  EXPECT_TRUE(server.settings.keepUplink);
  EXPECT_EQ(server.log.level, 7);
  EXPECT_STREQ(server.log.file, "/tmp/x.log");
  EXPECT_EQ(server.settings.maxConnects, 5u);
  // The 10 minutes of -n are stored in seconds: 10 * 60 = 600.
  EXPECT_EQ(server.settings.beaconInterval, 600u);
  EXPECT_STREQ(server.settings.beaconFile, "beacon.txt");
  EXPECT_STREQ(server.settings.passcode, "12345");
  EXPECT_STREQ(server.settings.serverCall, "N0CALL-10");
  EXPECT_STREQ(server.settings.tcpPort, "14580");
  EXPECT_TRUE(server.log.verbose);
  EXPECT_STREQ(server.settings.httpPort, "14501");
  EXPECT_GE(server.udp.socket, 0);
  EXPECT_TRUE(server.udp.raw);
  EXPECT_EQ(server.udp.acceptIp, 0x7F000001u);
  // This is the port as typed, not the one the system chose for the socket.
  EXPECT_EQ(server.udp.port, 0u);
  // Nothing to warn about, and the passcode is never shown.
  EXPECT_EQ(ConsolePending(), "");
}

TEST_F(CommandLineTest, ValuesWarningsAndTheEndOfParsing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string console;
    // The lambdas capture nothing, which lets them convert to a plain function pointer. They reach
    // the result through the global server state.
    void (*check)();
  };
  // Every case runs behind a server call and a client port, without which nothing starts.
  const std::vector<std::string> kRunnable = {"-S", "X", "-t", "14580"};
  // Rows worth comparing: a dupe window of 26 warns and 27 does not. A path of WIDE1-1,WIDE2-2
  // asks for 1 + 2 = 3 hops and warns, while WIDE1-1,WIDE2-1 asks for 2 and stays silent. A
  // warning leaves the setting as given, except for -L, where the values are lowered. A log level
  // too large for a signed 32-bit number is held at INT32_MAX.
  const Case cases[] = {
      {"defaults",
       {},
       "",
       [] {
         EXPECT_EQ(server.dupes.window, 60u);
         EXPECT_EQ(server.settings.maxConnects, 20u);
         EXPECT_EQ(server.log.level, 6);
         EXPECT_EQ(server.udp.socket, -1);
         EXPECT_FALSE(server.log.verbose);
         EXPECT_STREQ(server.settings.radioQ, "qAR");
         EXPECT_EQ(server.settings.outputBudget, 32u);
       }},
      {"radio frames marked qAU",
       {"-S", "X", "-q", "qAU"},
       "",
       [] { EXPECT_STREQ(server.settings.radioQ, "qAU"); }},
      {"radio frames marked qAR",
       {"-S", "X", "-q", "qAU", "-q", "qAR"},
       "",
       [] { EXPECT_STREQ(server.settings.radioQ, "qAR"); }},
      {"transmit settings without a transmit port warn",
       {"-L", "6/10", "-H", "30/1"},
       "-L and -H do nothing without -x or -X\n",
       [] { EXPECT_FALSE(server.tx.enabled); }},
      {"short dupe window warns",
       {"-d", "26"},
       "do not set dupefilter less 27s!\n",
       [] { EXPECT_EQ(server.dupes.window, 26u); }},
      {"dupe window 27", {"-d", "27"}, "", [] { EXPECT_EQ(server.dupes.window, 27u); }},
      {"write batching", {"-b", "1000"}, "", [] { EXPECT_EQ(server.settings.batchMillis, 1000u); }},
      {"output memory", {"-o", "1"}, "", [] { EXPECT_EQ(server.settings.outputBudget, 1u); }},
      {"trailing characters",
       {"-d", "50x", "-m", "5x"},
       "",
       [] {
         // -d and -m take the leading digits and ignore the rest. The death tests show that -o, -t
         // and -B refuse such a value instead.
         EXPECT_EQ(server.dupes.window, 50u);
         EXPECT_EQ(server.settings.maxConnects, 5u);
       }},
      {"later wins",
       {"-m", "5", "-m", "7", "-S", "Y"},
       "",
       [] {
         // -m was given twice, and kRunnable had already set the call to X before this row's -S Y,
         // so both settings show the later value.
         EXPECT_EQ(server.settings.maxConnects, 7u);
         EXPECT_STREQ(server.settings.serverCall, "Y");
       }},
      {"empty argument ends",
       {"-k", "", "-v", "-m", "1"},
       "",
       [] {
         // -k stands before the empty argument and takes effect. -v and -m 1 stand behind it and
         // are not read, so the connect limit keeps its default of 20.
         EXPECT_TRUE(server.settings.keepUplink);
         EXPECT_FALSE(server.log.verbose);
         EXPECT_EQ(server.settings.maxConnects, 20u);
       }},
      {"-S takes any text",
       {"-S", "mycall"},
       "",
       [] { EXPECT_STREQ(server.settings.serverCall, "mycall"); }},
      {"-S cut to 10",
       {"-S", "ABCDEFGHIJKL"},
       "",
       [] { EXPECT_EQ(std::string(server.settings.serverCall, kCallSize), "ABCDEFGHIJ"); }},
      {"six digits",
       {"-p", "1234567"},
       "",
       [] { EXPECT_STREQ(server.settings.passcode, "12345"); }},
      {"zero minutes",
       {"-n", "0:beacon.txt"},
       "",
       [] {
         // An interval of 0 is accepted and the file name is still stored, so code that uses the
         // beacon must expect a name together with a zero interval.
         EXPECT_EQ(server.settings.beaconInterval, 0u);
         EXPECT_STREQ(server.settings.beaconFile, "beacon.txt");
       }},
      {"huge level",
       {"-l", "4294967295:log.txt"},
       "",
       [] { EXPECT_EQ(server.log.level, INT32_MAX); }},
      {"monitor text",
       {"-M", "0.0.0.0:0"},
       "",
       [] {
         // -M fills the same socket field as -R; the raw flag tells the two frame formats apart.
         EXPECT_GE(server.udp.socket, 0);
         EXPECT_FALSE(server.udp.raw);
       }},
      {"ports as their numbers",
       {"-t", "014580", "-w", "65535"},
       "",
       [] {
         // The stored text is the number written anew, without its leading zero. That matches the
         // refusal of -t 14580 with -w 014580 as the same port.
         EXPECT_STREQ(server.settings.tcpPort, "14580");
         EXPECT_STREQ(server.settings.httpPort, "65535");
       }},
      {"transmitting off by default",
       {},
       "",
       [] {
         EXPECT_FALSE(server.tx.enabled);
         EXPECT_FALSE(server.settings.keepUplink);
       }},
      // -x may come before the input it names; the settings start from the defaults.
      {"transmitting to the second input",
       {"-S", "K1ABC-10", "-x", "kiss2,WIDE1-1", "-K", "127.0.0.1:8001", "-T", "/dev/null:9600"},
       "",
       [] {
         // Inputs count from 1 on the command line and from 0 in the state. -K is kiss1 and -T is
         // kiss2, so radioInput is 1.
         EXPECT_TRUE(server.tx.enabled);
         EXPECT_FALSE(server.tx.dryRun);
         EXPECT_EQ(server.tx.radioInput, 1);
         // No -k was given: turning on transmission also turns on keepUplink, which is false by
         // default.
         EXPECT_TRUE(server.settings.keepUplink);
         EXPECT_STREQ(server.tx.settings.serverCall, "K1ABC-10");
         EXPECT_STREQ(server.tx.settings.path, "WIDE1-1");
         // The default heard rule of 60 minutes is kept as 60 * 60 = 3600 seconds.
         EXPECT_EQ(server.tx.settings.heardSeconds, 3600u);
         EXPECT_EQ(server.tx.settings.maxHops, 2u);
         EXPECT_EQ(server.tx.settings.rateOne, 6u);
         EXPECT_EQ(server.tx.settings.rateFive, 10u);
       }},
      {"dry run without a path, heard rule and limits",
       {"-S", "K1ABC", "-K", "h:1", "-H", "30/0", "-X", "kiss1", "-L", "3/5"},
       "",
       [] {
         // -H stands before -X and -L behind it, yet both reach the transmit settings, so the
         // order of these options does not matter. 30 minutes become 1800 seconds, and 0 hops is a
         // valid limit.
         EXPECT_TRUE(server.tx.enabled);
         EXPECT_TRUE(server.tx.dryRun);
         EXPECT_EQ(server.tx.radioInput, 0);
         EXPECT_STREQ(server.tx.settings.path, "");
         EXPECT_EQ(server.tx.settings.heardSeconds, 1800u);
         EXPECT_EQ(server.tx.settings.maxHops, 0u);
         EXPECT_EQ(server.tx.settings.rateOne, 3u);
         EXPECT_EQ(server.tx.settings.rateFive, 5u);
       }},
      {"limits lowered to their caps",
       {"-S", "K1ABC", "-K", "h:1", "-x", "kiss1", "-L", "21/100"},
       "-L lowered to at most 20 frames a minute and 80 in 5 minutes\n",
       [] {
         // Values above the caps are lowered with a message instead of being refused: 21 becomes
         // 20 and 100 becomes 80, each against its own cap.
         EXPECT_EQ(server.tx.settings.rateOne, 20u);
         EXPECT_EQ(server.tx.settings.rateFive, 80u);
       }},
      {"more than two hops requested warns",
       {"-S", "K1ABC", "-K", "h:1", "-x", "kiss1,WIDE1-1,WIDE2-2"},
       "-x path asks for more than 2 hops: every frame sent will cover a wide area\n",
       [] { EXPECT_STREQ(server.tx.settings.path, "WIDE1-1,WIDE2-2"); }},
      {"an axudp destination",
       {"-S", "K1ABC", "-M", "127.0.0.1:0", "-x", "127.0.0.1:9,WIDE1-1"},
       "",
       [] {
         // With an address as destination no KISS input is chosen, so radioInput is -1 and
         // udpSocket carries the output. The row includes -M because an address destination
         // without -R or -M is refused.
         EXPECT_TRUE(server.tx.enabled);
         EXPECT_EQ(server.tx.radioInput, -1);
         EXPECT_GE(server.tx.udpSocket, 0);
         EXPECT_EQ(server.tx.udpAddress.port, 9u);
         EXPECT_STREQ(server.tx.settings.path, "WIDE1-1");
       }},
      {"a beacon on the air",
       {"-S", "K1ABC", "-K", "h:1", "-n", "10:b.txt", "-B", "10", "-x", "kiss1"},
       "",
       [] { EXPECT_EQ(server.tx.rfBeaconInterval, 600u); }},
      {"two hops do not warn",
       {"-S", "K1ABC", "-K", "h:1", "-x", "kiss1,WIDE1-1,WIDE2-1"},
       "",
       [] { EXPECT_TRUE(server.tx.enabled); }},
      {"dash gateway",
       {"-g", "-host", "-1"},
       "",
       [] {
         // -g takes the next two arguments as they stand, so a leading dash does not turn them
         // into options.
         EXPECT_EQ(server.gatewayCount, 1u);
         EXPECT_STREQ(server.gateways[0].host, "-host");
         EXPECT_STREQ(server.gateways[0].port, "-1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, settings, gateways and console text from the row before would show up in this
    // row's checks.
    Reset();
    std::vector<std::string> args = kRunnable;
    args.insert(args.end(), c.args.begin(), c.args.end());
    SetArguments(args);
    ParseCommandLine();
    // The whole pending text is compared, so an unexpected extra warning fails a row just as a
    // missing one does.
    EXPECT_EQ(ConsolePending(), c.console);
    c.check();
  }
}

// A passcode file holds the digits and the line end an editor or "echo 1234 > pass.txt" leaves.
TEST_F(CommandLineTest, PasscodeFromAFileAndFromStandardInput) {
  struct Case {
    const char* content;
    const char* want;
  };
  const Case cases[] = {
      {"54321\n", "54321"}, {"1234\n", "1234"}, {"1234\r\n", "1234"},
      {"7\n", "7"},         {"12345", "12345"}, {"123", "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Reset();
    // A -p value that is not a number names a file here. The file holds one to five digits, and
    // the line end must not become part of the passcode, whether it is "\n", "\r\n" or absent.
    SetArguments({"-S", "X", "-t", "14580", "-p", WriteFile("pass.txt", c.content)});
    ParseCommandLine();
    EXPECT_STREQ(server.settings.passcode, c.want);
  }

  // "-" reads standard input and leaves it open: the process did not open it.
  int saved = dup(0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Five bytes fit in the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(write(pipeEnds[1], "2468\n", 5), 5);
  // The write end stays open during the parse, so standard input does not reach its end. A parser
  // that read until end of file would block here; it has to finish with the line already waiting.
  dup2(pipeEnds[0], 0);
  Reset();
  SetArguments({"-S", "X", "-t", "14580", "-p", "-"});
  ParseCommandLine();
  EXPECT_STREQ(server.settings.passcode, "2468");
  // fcntl with F_GETFD gives -1 for a closed descriptor, so another result shows that descriptor 0
  // is still open.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  // Puts the original standard input back for the tests that follow; dup2 also closes the pipe's
  // copy at descriptor 0.
  dup2(saved, 0);
  close(saved);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(ConsolePending(), "");
}

// 21 is the full table: the refusal cases add a 22nd gateway and get "gateway table full".
TEST_F(CommandLineTest, TwentyOneGatewaysFit) {
  std::vector<std::string> args = {"-S", "X"};  // the gateways are something to serve
  for (int i = 0; i < 21; ++i) args.insert(args.end(), {"-g", "h" + std::to_string(i), "1"});
  SetArguments(args);
  ParseCommandLine();
  EXPECT_EQ(server.gatewayCount, 21u);
  EXPECT_STREQ(server.gateways[20].host, "h20");
}

// A server call and any one thing to serve make a command line a server can run.
TEST_F(CommandLineTest, EachPortInputOrGatewayIsSomethingToServe) {
  const std::vector<std::string> cases[] = {
      {"-t", "14580"},
      {"-w", "14501"},
      {"-R", "127.0.0.1:0"},
      {"-M", "127.0.0.1:0"},
      {"-K", "127.0.0.1:8001"},
      {"-T", "/dev/ttyUSB0:9600"},
      {"-g", "127.0.0.1", "14580"},
  };
  for (const std::vector<std::string>& serving : cases) {
    SCOPED_TRACE(serving[0]);
    // A port, input or gateway left from the round before would count as something to serve and
    // hide a row that fails by itself. It also closes the socket of an -R or -M round.
    Reset();
    std::vector<std::string> args = {"-s", "N0CALL-10"};
    args.insert(args.end(), serving.begin(), serving.end());
    SetArguments(args);
    ParseCommandLine();  // returns: nothing was refused
    EXPECT_EQ(ConsolePending(), "");
  }
}

// Refusals end the process; the child's standard output goes to a file that the test reads.
using CommandLineDeathTest = CommandLineTest;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. Refusals write to
// standard output, which EXPECT_EXIT does not match, hence the file.
TEST_F(CommandLineDeathTest, RefusalsEndWithStatusNineAndTheirText) {
  std::vector<std::string> manyGateways;
  // One more than the 21 gateways that fit.
  for (int i = 0; i < 22; ++i) manyGateways.insert(manyGateways.end(), {"-g", "h", "1"});
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A bad value is refused while its option is read, so rows such as -m 4294967296 need no server
  // call. Checks across options come after reading, so their rows first supply a call and
  // something to serve. With both missing, the call is reported first. -t takes whatever follows
  // as its port, so in the row "-t", "-w", "14501" it is "-w" that is refused. WriteFile runs
  // while the table is built, so the files exist before a child starts.
  const Case cases[] = {
      {{"-z"}, ">-z< use -h\n"},
      {{"-v", "-vk"}, ">-vk< use -h\n"},
      {{"--verbose"}, ">--verbose< use -h\n"},
      {{"--"}, ">--< use -h\n"},
      {{"-m", "4294967296"}, "-m number error abort\n"},
      {{"-o", "0"}, "-o MiB, 1 or more error abort\n"},
      {{"-o", "512k"}, "-o MiB, 1 or more error abort\n"},
      {{"-o"}, "-o MiB, 1 or more error abort\n"},
      {{"-s", "MYCALL-10"}, "-s call-ssid error abort\n"},
      {{"-t", "-w", "14501"}, "-t port, 1 to 65535 error abort\n"},
      {{"-p", "12a45"}, "invalid passcode error abort\n"},
      {{"-l", "7:"}, "log filename error abort\n"},
      {{"-R", "2000"}, "cannot open udp socket error abort\n"},
      {{"-q", "qAO"}, "-q qAR or qAU error abort\n"},
      {{"-q", "qar"}, "-q qAR or qAU error abort\n"},
      {{"-q", "qAUX"}, "-q qAR or qAU error abort\n"},
      {{"-q"}, "-q qAR or qAU error abort\n"},
      {manyGateways, "gateway table full error abort\n"},
      // Ports: a whole number from 1 to 65535 (99999 would listen on 34463).
      {{"-t", "99999"}, "-t port, 1 to 65535 error abort\n"},
      {{"-t", "0"}, "-t port, 1 to 65535 error abort\n"},
      {{"-t", "14580x"}, "-t port, 1 to 65535 error abort\n"},
      {{"-t", "4294967297"}, "-t port, 1 to 65535 error abort\n"},
      {{"-w", "65536"}, "-w port, 1 to 65535 error abort\n"},
      {{"-w", "http"}, "-w port, 1 to 65535 error abort\n"},
      // Passcode files: anything but 1 to 5 digits and a line end.
      {{"-p", WriteFile("six.txt", "123456\n")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("space.txt", "12 34\n")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("two-ends.txt", "1234\n\n")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("more.txt", "1234\nmore")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("cr.txt", "1234\r")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("blank.txt", "\n")}, "invalid passcode error abort\n"},
      {{"-p", WriteFile("empty.txt", "")}, "invalid passcode error abort\n"},
      // A command line no server can run, refused once every option is read.
      {{}, "no server call (-s or -S) error abort\n"},
      {{"-t", "14580", "-v"}, "no server call (-s or -S) error abort\n"},
      {{"-t", "14580", "", "-s", "N0CALL-10"}, "no server call (-s or -S) error abort\n"},
      {{"-s", "N0CALL-10"}, "nothing to serve (-t, -w, -R, -M, -K, -T or -g) error abort\n"},
      {{"-s", "N0CALL-10", "-k", "-v", "-p", "13023"},
       "nothing to serve (-t, -w, -R, -M, -K, -T or -g) error abort\n"},
      {{"-s", "N0CALL-10", "-t", "14580", "-w", "014580"},
       "-t and -w on the same port error abort\n"},
      // Transmitting: each bad value, and a call or input that cannot transmit.
      {{"-x"}, "-x dest[,path] error abort\n"},
      {{"-x", ",WIDE1-1"}, "-x dest[,path] error abort\n"},
      {{"-x", "kiss1,"}, "-x dest,path error abort\n"},
      {{"-x", "kiss1", "-X", "kiss1"}, "one -x or -X only error abort\n"},
      {{"-L", "6"}, "-L frames/frames, 1 or more error abort\n"},
      {{"-L", "0/10"}, "-L frames/frames, 1 or more error abort\n"},
      {{"-L", "6/10x"}, "-L frames/frames, 1 or more error abort\n"},
      {{"-H", "0/2"}, "-H minutes/hops, 1 to 1440 / 0 to 8 error abort\n"},
      {{"-H", "60/9"}, "-H minutes/hops, 1 to 1440 / 0 to 8 error abort\n"},
      {{"-H", "1441/2"}, "-H minutes/hops, 1 to 1440 / 0 to 8 error abort\n"},
      {{"-S", "K1ABC", "-t", "1", "-x", "kiss1"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "kiss2"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "udp"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-S", "K1ABC", "-t", "1", "-x", "127.0.0.1:9000"},
       "-x ip:port needs the udp radio input (-R or -M) error abort\n"},
      {{"-S", "K1ABC", "-M", "127.0.0.1:0", "-x", "127.0.0.1:0"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-S", "K1ABC", "-M", "127.0.0.1:0", "-x", "host.example:9000"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-S", "K1ABC", "-M", "127.0.0.1:0", "-x", "[::1]:65536"},
       "-x names no input (kiss1 to kiss8: the -K and -T in order, or ip:port, [ipv6]:port) error "
       "abort\n"},
      {{"-B", "9"}, "-B minutes, 10 or more error abort\n"},
      {{"-B", "10m"}, "-B minutes, 10 or more error abort\n"},
      {{"-S", "K1ABC", "-t", "1", "-n", "10:b.txt", "-B", "10"}, "-B needs -x or -X error abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "kiss1", "-B", "10"},
       "-B needs the beacon file of -n error abort\n"},
      {{"-s", "N0CALL-10", "-K", "h:1", "-x", "kiss1"},
       "-x needs the station's own call as server call, not NOCALL or N0CALL error abort\n"},
      {{"-S", "nocall", "-K", "h:1", "-x", "kiss1"},
       "-x needs the station's own call as server call, not NOCALL or N0CALL error abort\n"},
      {{"-S", "K1ABCDE-1", "-K", "h:1", "-x", "kiss1"},
       "-x needs a server call valid on the air: 1 to 6 letters A-Z and digits, SSID 0-15 error "
       "abort\n"},
      {{"-S", "K1ABC-16", "-K", "h:1", "-x", "kiss1"},
       "-x needs a server call valid on the air: 1 to 6 letters A-Z and digits, SSID 0-15 error "
       "abort\n"},
      {{"-S", "k1abc", "-K", "h:1", "-x", "kiss1"},
       "-x needs a server call valid on the air: 1 to 6 letters A-Z and digits, SSID 0-15 error "
       "abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "kiss1,wide1-1"},
       "-x path: up to 8 calls or aliases like WIDE1-1, comma-separated, no * error abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "kiss1,WIDE1-1*"},
       "-x path: up to 8 calls or aliases like WIDE1-1, comma-separated, no * error abort\n"},
      {{"-S", "K1ABC", "-K", "h:1", "-x", "kiss1,A,B,C,D,E,F,G,H,I"},
       "-x path: up to 8 calls or aliases like WIDE1-1, comma-separated, no * error abort\n"},
  };
  const std::string out = dir_ + "/stdout";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The parse happens in the child and leaves the parent's server state alone, so new arguments
    // are enough between rows and no Reset is needed.
    SetArguments(c.args);
    // Descriptor 1 is redirected before the parse so that the refusal text lands in the file, and
    // O_TRUNC removes the text of the row before. If ParseCommandLine returns, the child flushes
    // the console and ends with 0 instead of 9, which fails the row. The empty pattern accepts
    // whatever is on standard error.
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          ParseCommandLine();
          ConsoleFlush();
          _exit(0);
        },
        ::testing::ExitedWithCode(9), "");
    // EXPECT_EXIT has waited for the child to end, so the file is complete when it is read here.
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    EXPECT_EQ(got.str(), c.want);
  }
}

TEST_F(CommandLineDeathTest, HelpAndVersionWriteTheirTextAndEndWithStatusZero) {
  // The help is compared byte for byte, so a change to its wording or spacing must be made here
  // too. The defaults it names, such as 60s, 20 connects, 32 MiB, 60/2 and 6/10, are checked as
  // settings in the tests above and have to move together with them.
  const std::string usage =
      " -b <ms>        hold lines up to ms milliseconds to send several at once (default 0)\n"
      " -d <s>         dupe filter time in seconds, not below 27s! (default 60s)\n"
      " -f <filters>   range filter sent to out connected server -f m/50\n"
      " -g <url> <port> connect to aprs-is gateway(s), repeat -g for round robin\n"
      "                -g rotate.aprs2.net 14580 -g 127.0.0.1 3000 -g ::1 3000\n"
      "                ipv6 if enabled by kernel\n"
      " -h             this\n"
      " -K <host>:<port> read kiss frames from a kiss tcp server -K 127.0.0.1:8001\n"
      "                up to 8 -K and -T inputs, ipv6 as [::1]:8001\n"
      " -k             make gateway connect even if no data is to send to\n"
      " -l <level>:<file> logfile -l 6:/tmp/log.txt\n"
      "                level: 1 logins, 2 +sent frames, 6 +filtered frames, 7 +dups\n"
      " -M <ip>:<port> read monitor udp frame, 0 ip read from all (-M 0.0.0.0:2000)\n"
      " -m <maxconnects> max inbound connects -m 5 (default 20)\n"
      " -n <min>:<file> netbeacon minutes:filename -n 10:netbeacon.txt\n"
      "                beacon file like: !8959.00N/17959.00E&igate mars\n"
      " -o <MiB>       memory all output queues may hold together (default 32)\n"
      " -p <password>  login password for aprs-is servers -p 80917\n"
      "                to hide password in commandline use file mode -p pass.txt\n"
      " -q <qAR|qAU>   q construct of gated radio frames (default qAR)\n"
      " -R <ip>:<port> read raw axudp frame, 0 ip read from all (-R 0.0.0.0:2000)\n"
      " -s <call>      server call of this server (required) -s MYCALL-10 (-S no callcheck)\n"
      " -T <device>:<baud> read kiss frames from a serial tnc -T /dev/ttyUSB0:9600\n"
      " -t <localport> local igate tcp port for in connects -t 14580\n"
      " -v             show frames and analytics on stdout\n"
      " -X <dest>[,<path>] the same as -x, but only show what would be sent (dry run)\n"
      " -x <dest>[,<path>] send messages from aprs-is to stations heard on a radio port\n"
      "                dest kiss1..kiss8 (-K/-T in order), path like WIDE1-1 -x kiss1,WIDE1-1\n"
      "                or axudp to ip:port, [ipv6]:port, heard by -R/-M -x 127.0.0.1:9201\n"
      " -B <min>       send the -n beacon text on the -x port every min minutes (10 or more)\n"
      " -H <min>/<hops> heard rule of -x: heard within min minutes, hops digis (default 60/2)\n"
      " -L <one>/<five> -x frames in any 1 and 5 minutes (default 6/10, at most 20/80)\n"
      " -w <port>      port of www server -w 14501\n"
      " --version      show the version\n"
      "tarvane -v -R 0.0.0.0:9200 -s N0CALL-10 -l 7:aprs.log -n 10:beacon.txt -t 14580 -g "
      "rotate.aprs2.net 14580 -p 80917\n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Options before are applied silently; what follows is never looked at.
  const Case cases[] = {
      {{"-k", "-h", "-x"}, usage},
      {{"--help", "-x"}, usage},
      {{"--version"}, "tarvane 0.1\n"},
      {{"-v", "--version", "--help"}, "tarvane 0.1\n"},
  };
  const std::string out = dir_ + "/stdout";
  for (const Case& c : cases) {
    // Labels a failure with the second argument if there is one; "--version" stands alone, where
    // index 1 would be out of range.
    SCOPED_TRACE(c.args[c.args.size() > 1 ? 1 : 0]);
    SetArguments(c.args);
    // 7 differs from the 0 of help and version and from the 9 of a refusal, so it marks a parse
    // that returned. There is no flush in this block: the parser has to write out its text itself
    // before it ends the process.
    EXPECT_EXIT(
        {
          int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 1);
          ParseCommandLine();
          _exit(7);
        },
        ::testing::ExitedWithCode(0), "");
    std::stringstream got;
    got << std::ifstream(out).rdbuf();
    EXPECT_EQ(got.str(), c.want);
  }
}

}  // namespace
