// Installation: cmake --install into a scratch prefix puts the binary, the manual page, the
// systemd unit and the example options where an operator's system looks for them, and the unit
// passes systemd's own check when the machine has it.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Runs the program to its end (at most the limit) and gives its output; status in *status.
std::string RunToEnd(const std::vector<std::string>& argv, int* status,
                     Millis wait = Millis{30000}) {
  Program program;
  if (!program.Start(argv)) return "cannot start: " + program.error();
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
       {"EnvironmentFile=/etc/default/tarvane\n",
        "ExecStart=" CMAKE_INSTALL_FULL_SBINDIR "/tarvane $TARVANE_OPTIONS\n", "DynamicUser=yes\n",
        "NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "StateDirectory=tarvane\n",
        "LogsDirectory=tarvane\n", "Restart=on-failure\n", "WantedBy=multi-user.target\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << "in\n" << unit;
  }
  EXPECT_NE(ReadFile(Path("share/doc/tarvane/tarvane.default")).find("\nTARVANE_OPTIONS=\"-s "),
            std::string::npos);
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

}  // namespace
}  // namespace e2e
