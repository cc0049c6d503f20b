#include "files/io_errors.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <utility>

namespace quevis {
namespace {

// The path in the detail is shown as every message shows a path.
TEST(ErrnoDetailTest, ShowsThePathAsMessagesDo) {
  EXPECT_EQ(ErrnoDetail("USERS ", ENOENT),
            "\"USERS \": No such file or directory");
}

// A refused access whose file and folder cannot be looked at names the
// account quevis runs as, and never asks it to run as an account it may
// already be.
TEST(ErrnoAdviceTest, ARefusalWithNothingToLookAtNamesTheRunner) {
  for (const auto& [error, path] :
       {std::pair{EACCES, ""},
        std::pair{EPERM, "/no-such-quevis-folder/x/USERS"}}) {
    const std::string advice = ErrnoAdvice(error, path);
    EXPECT_TRUE(advice.starts_with("; quevis runs as ")) << advice;
    EXPECT_TRUE(
        advice.ends_with(": give that account access to the file and "
                         "to each folder on its way"))
        << advice;
  }
}

TEST(ModeTextTest, FourOctalDigitsOfThePermissionBits) {
  const struct {
    mode_t mode;
    std::string_view text;
  } cases[] = {{0644, "0644"},
               {S_IFREG | 0600, "0600"},
               {S_IFDIR | 01777, "1777"},
               {04755, "4755"},
               {0, "0000"}};
  for (const auto& c : cases) EXPECT_EQ(ModeText(c.mode), c.text) << c.text;
}

}  // namespace
}  // namespace quevis
