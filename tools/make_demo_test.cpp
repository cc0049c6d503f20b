// The demo generator's command line: --help answers with the usage, and no
// word that looks like an option is ever taken for the folder to make.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;
using test::RunProgram;
using test::RunResult;

TEST(MakeDemoUsersTest, HelpAndOptionLikeWordsMakeNoFolder) {
  test::TempFolder temporary("quevis-make-demo");
  const std::string& folder = temporary.path();
  const struct {
    std::vector<std::string> arguments;
    int status;
    bool usage_on_output;  // else on standard error
  } cases[] = {
      {{"--help"}, 0, true},   {{"-h"}, 0, true},
      {{"--bogus"}, 2, false}, {{"-x", "10"}, 2, false},
      {{}, 2, false},          {{"a", "1", "2", "3"}, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QUEVIS_DEMO_GENERATOR};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(nothing)");
    RunResult result = RunProgram(argv, folder);
    EXPECT_EQ(result.exit_status(), c.status);
    const std::string& usage = c.usage_on_output ? result.out : result.err;
    EXPECT_EQ(usage.rfind("usage: make_demo_users DIR [COUNT] [SEED]\n", 0), 0u)
        << result.out << result.err;
    EXPECT_TRUE(fs::is_empty(folder)) << "a folder or file was made";
  }
  RunResult made = RunProgram({QUEVIS_DEMO_GENERATOR, "demo", "3"}, folder);
  EXPECT_EQ(made.exit_status(), 0) << made.err;
  EXPECT_TRUE(fs::exists(folder + "/demo/USERS"));
  EXPECT_TRUE(fs::exists(folder + "/demo/QUEVIS.CFG"));
}

}  // namespace
}  // namespace quevis
