// scripts/check-layers on small source trees: an include that goes up a layer fails and is
// named; includes of the same layer, of lower ones and of headers outside the layers pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(CheckLayers, FailsOnEveryIncludeThatGoesUpAndNamesIt) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path under src, content
  struct Case {
    const char* name;
    Files files;
    int want;                        // exit status
    std::vector<std::string> named;  // lines the output must hold
  };
  const std::string down =
      "#include \"core/state.h\"\n#include \"support/text.h\"\n#include <vector>\n";
  // The files under support/deep show that the first directory below src decides the layer,
  // however deep the file lies. The spaces around the # in fanout.cc check that an indented
  // directive is still found.
  const Case cases[] = {
      {"down and same layer",
       {{"frames/a.cc", down + "#include \"frames/b.h\"\n"},
        {"server/main.cc", "#include \"services/x.h\"\n"},
        {"core/c.h", "#include \"helpers/any.h\"\n"}},
       0,
       {}},
      {"up from core and from frames",
       {{"core/state.h", "#pragma once\n#include \"frames/kiss.h\"\n"},
        {"frames/fanout.cc", down + "  #  include \"services/traffic_series.h\"\n"},
        {"support/text.h", "#include \"support/escape.h\"\n"}},
       1,
       {"src/core/state.h:2: includes frames/kiss.h (frames is above core)",
        "src/frames/fanout.cc:4: includes services/traffic_series.h (services is above frames)"}},
      {"the top layer from the bottom",
       {{"support/deep/x.cc", "#include \"server/uplink.h\"\n"}},
       1,
       {"src/support/deep/x.cc:1: includes server/uplink.h (server is above support)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own tree, so files of an earlier case cannot add to its output.
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const auto& [path, content] : c.files) {
      const std::filesystem::path file = dir.path() + "/src/" + path;
      std::filesystem::create_directories(file.parent_path());
      ASSERT_TRUE(WriteFile(file.string(), content));
    }
    Program check;
    ASSERT_TRUE(check.Start(
        {"/usr/bin/python3", SourceDir() + "/scripts/check-layers", dir.path() + "/src"}))
        << check.error();
    ExitInfo exit;
    ASSERT_TRUE(check.WaitForExit(exit, Millis{20000}));
    const std::string output = check.Output();
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.status, c.want) << output;
    // The added newline makes the match run to the end of the output line, and the count of one
    // also fails an include reported twice.
    for (const std::string& line : c.named) EXPECT_EQ(CountOf(output, line + "\n"), 1u) << output;
    // Both sides are booleans: a case that names no lines must print no "is above" at all, and one
    // that names some must print it.
    EXPECT_EQ(output.find("is above") == std::string::npos, c.named.empty()) << output;
  }
}

}  // namespace
}  // namespace e2e
