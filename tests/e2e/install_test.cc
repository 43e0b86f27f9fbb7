// Installation: cmake --install into a scratch prefix puts the binary, the manual page, the
// systemd unit and the example options where an operator's system looks for them, the unit
// passes systemd's own check when the machine has it, and refuses to start, saying what to set,
// without options. The Debian package holds the same files and marks its options file as a
// configuration file.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Runs the program to its end (at most the limit) and gives its output; status in *status.
std::string RunToEnd(const std::vector<std::string>& argv, int* status, Millis wait = Millis{30000},
                     const Program::Options& options = {}) {
  Program program;
  if (!program.Start(argv, options)) return "cannot start: " + program.error();
  ExitInfo exit;
  if (!program.WaitForExit(exit, wait)) return "still running";
  *status = exit.exited ? exit.status : -1;
  return program.Output();
}

bool IsExecutable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prefix_.ok());
    int status = -1;
    std::string output =
        RunToEnd({"cmake", "--install", TARVANE_BUILD_DIR, "--prefix", prefix_.path()}, &status);
    ASSERT_EQ(status, 0) << output;
  }
  std::string Path(const std::string& relative) const { return prefix_.path() + "/" + relative; }

  TempDir prefix_;
};

TEST_F(Install, PutsTheBinaryManualPageAndUnitInPlace) {
  ASSERT_TRUE(IsExecutable(Path("sbin/tarvane")));
  int status = -1;
  EXPECT_EQ(RunToEnd({Path("sbin/tarvane"), "--version"}, &status), "tarvane 0.1\n");
  EXPECT_EQ(status, 0);

  EXPECT_EQ(ReadFile(Path("share/man/man8/tarvane.8")).rfind(".TH TARVANE 8", 0), 0u);

  const std::string unit = ReadFile(Path("lib/systemd/system/tarvane.service"));
  for (const char* line :
       {"EnvironmentFile=-/etc/default/tarvane\n",
        "ExecStart=" CMAKE_INSTALL_FULL_SBINDIR "/tarvane $TARVANE_OPTIONS\n", "DynamicUser=yes\n",
        "LoadCredential=passcode:/etc/tarvane/passcode\n", "NoNewPrivileges=yes\n",
        "ProtectSystem=strict\n", "StateDirectory=tarvane\n", "LogsDirectory=tarvane\n",
        "Restart=on-failure\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "in\n" << unit;
  }
  // Outside /usr the options file is only an example: nothing written to /etc.
  EXPECT_NE(ReadFile(Path("share/doc/tarvane/tarvane.default")).find("\n#TARVANE_OPTIONS=\"-s "),
            std::string::npos);
  EXPECT_EQ(ReadFile(Path("etc/default/tarvane")), "");
}

// The unit's ExecStartPre command as the shell would run it: systemd turns "$$" into "$".
std::string StartCheck(const std::string& unit) {
  const std::string key = "\nExecStartPre=/bin/sh -c '";
  std::size_t from = unit.find(key);
  if (from == std::string::npos) return "";
  from += key.size();
  std::size_t end = unit.find("'\n", from);
  if (end == std::string::npos) return "";
  std::string script = unit.substr(from, end - from);
  for (std::size_t at = script.find("$$"); at != std::string::npos; at = script.find("$$", at + 1))
    script.erase(at, 1);
  return script;
}

// Without systemd: the start check runs in the environment the options file gives (read as
// EnvironmentFile=- reads it: a missing file sets nothing). Missing, empty or left as shipped,
// the service must not start and the journal must say what to set.
TEST_F(Install, TheUnitRefusesToStartWithoutOptionsAndSaysWhatToSet) {
  const std::string check = StartCheck(ReadFile(Path("lib/systemd/system/tarvane.service")));
  ASSERT_FALSE(check.empty());
  const std::string shipped = ReadFile(Path("share/doc/tarvane/tarvane.default"));
  std::string uncommented = shipped;
  uncommented.replace(uncommented.find("\n#TARVANE_OPTIONS="), 2, "\n");
  struct Case {
    const char* name;
    const char* file;  // nullptr: no options file
    std::string contents;
    bool starts;
  };
  const Case cases[] = {
      {"missing", nullptr, "", false},
      {"empty", "options", "", false},
      {"as shipped", "options", shipped, false},
      {"set to nothing", "options", "TARVANE_OPTIONS=\"\"\n", false},
      {"the example set", "options", uncommented, true},
  };
  const std::string refusal = "set TARVANE_OPTIONS in /etc/default/tarvane (see tarvane(8))\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Path(c.file != nullptr ? c.file : "none");
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteFile(file, c.contents));
    }
    int status = -1;
    const std::string output = RunToEnd(
        {"env", "-u", "TARVANE_OPTIONS", "/bin/sh", "-c",
         "set -a; if [ -f \"$1\" ]; then . \"$1\"; fi; exec /bin/sh -c \"$2\"", "sh", file, check},
        &status);
    EXPECT_EQ(status, c.starts ? 0 : 1) << output;
    EXPECT_EQ(output, c.starts ? "" : refusal);
  }
}

// systemd's check of the unit, with ExecStart pointed at the binary just installed (the check
// wants the program to exist).
TEST_F(Install, TheUnitPassesSystemdAnalyzeVerify) {
  std::string analyze = FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  std::string unit = ReadFile(Path("lib/systemd/system/tarvane.service"));
  const std::string exec = "ExecStart=" CMAKE_INSTALL_FULL_SBINDIR "/tarvane";
  std::size_t at = unit.find(exec);
  ASSERT_NE(at, std::string::npos);
  unit.replace(at, exec.size(), "ExecStart=" + Path("sbin/tarvane"));
  const std::string checked = Path("tarvane.service");
  ASSERT_TRUE(WriteFile(checked, unit));
  int status = -1;
  std::string output = RunToEnd({analyze, "verify", "--man=no", checked}, &status);
  EXPECT_EQ(status, 0) << output;
  // Unknown settings are only warned about; they must not be there either.
  EXPECT_EQ(output.find("Unknown"), std::string::npos) << output;
}

// The lines of the output.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The package target builds the server alone in a tree of its own (deb/ in the build tree), so
// it takes seconds; what it writes holds the binary, the manual page, the unit and the options
// file, the last marked as a configuration file so that an upgrade keeps the operator's
// options. Run as its own CTest test (label package), with a longer limit than the others.
TEST(Package, TheDebHoldsTheServerItsManualUnitAndOptionsFile) {
  std::string dpkgDeb;
  ASSERT_TRUE(NeedProgram("dpkg-deb", "dpkg", dpkgDeb));
  // Two jobs unless told otherwise: other tests run beside this one.
  const char* jobs = std::getenv("CMAKE_BUILD_PARALLEL_LEVEL");
  Program::Options options;
  options.env = {"CMAKE_BUILD_PARALLEL_LEVEL=" + std::string(jobs != nullptr ? jobs : "2")};
  int status = -1;
  const auto start = Clock::now();
  std::string output = RunToEnd({"cmake", "--build", TARVANE_BUILD_DIR, "--target", "package-deb"},
                                &status, Millis{480000}, options);
  const auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
  ASSERT_EQ(status, 0) << output;
  RecordProperty("package_ms", static_cast<int>(took.count()));
  EXPECT_EQ(output.find("Building CXX object tests/"), std::string::npos) << output;
  EXPECT_EQ(output.find("Building CXX object fuzz/"), std::string::npos) << output;
  const std::string said = "-- package: ";
  std::size_t at = output.find(said);
  ASSERT_NE(at, std::string::npos) << output;
  const std::string deb = output.substr(at + said.size(), output.find('\n', at) - at - said.size());

  std::vector<std::string> files;
  for (const std::string& line : Lines(RunToEnd({dpkgDeb, "--contents", deb}, &status))) {
    if (line.empty() || line.back() == '/') continue;  // folders
    files.push_back(line.substr(line.find("./")));
  }
  ASSERT_EQ(status, 0);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{
                       "./etc/default/tarvane", "./usr/lib/systemd/system/tarvane.service",
                       "./usr/sbin/tarvane", "./usr/share/man/man8/tarvane.8"}));
  EXPECT_EQ(RunToEnd({dpkgDeb, "--info", deb, "conffiles"}, &status), "/etc/default/tarvane\n");
  EXPECT_EQ(status, 0);

  auto packaged = [&](const std::string& file) {
    return RunToEnd(
        {"sh", "-c", "\"$0\" --fsys-tarfile \"$1\" | tar -xO \"$2\"", dpkgDeb, deb, file}, &status);
  };
  const std::string unit = packaged("./usr/lib/systemd/system/tarvane.service");
  EXPECT_NE(unit.find("\nExecStart=/usr/sbin/tarvane $TARVANE_OPTIONS\n"), std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\nEnvironmentFile=-/etc/default/tarvane\n"), std::string::npos) << unit;
  EXPECT_EQ(packaged("./etc/default/tarvane"),
            ReadFile(std::string(TARVANE_SOURCE_DIR) + "/dist/tarvane.default"));
}

}  // namespace
}  // namespace e2e
