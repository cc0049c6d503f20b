#include "adjust/level_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/user_file_builder.h"

namespace quevis {
namespace {

TEST(ComputeUserRatioTest, DividesDownloadsByUploadsReadingZeroAsOne) {
  const struct {
    double download, upload, ratio;
  } cases[] = {
      {0, 0, 1}, {0, 5, 0.2}, {7, 0, 7}, {250, 20, 12.5}, {1, 3, 1.0 / 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(
        ComputeUserRatio(BuildUserRecord({"x", 1, c.download, c.upload}, 1)),
        c.ratio)
        << c.download << " / " << c.upload;
  }
}

}  // namespace
}  // namespace quevis
