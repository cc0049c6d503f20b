/*
 * Checks the arithmetic the level decision starts from, first as a ratio taken from a built record
 * and then as totals and limits given as plain numbers. Both tests walk a table and print the
 * inputs of a failing row.
 */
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
    // Exact equality works because each expected ratio is the same double division or the literal
    // nearest to it, as 0.2 is for 1 over 5.
    EXPECT_EQ(
        ComputeUserRatio(BuildUserRecord({"x", 1, c.download, c.upload}, 1)),
        c.ratio)
        << c.download << " / " << c.upload;
  }
}

// What the decision and a move's reason both read: a zero total counts as
// 1 for the threshold as for the ratio, and a limit met exactly is reached.
TEST(ReadTotalsTest, ReadsZeroAsOneAndAReachedLimitInclusively) {
  // The rows sit close to the limits: 499 over 0 misses the threshold by one yet has a ratio of
  // 499, and 5000 over 501 is about 9.98, just short of 10. With both limits 0, even a zero
  // download total reaches them.
  const struct {
    int32_t threshold;
    uint8_t minimum;
    double download, upload;
    double downloads_read, ratio;
    bool threshold_reached, ratio_reached;
  } cases[] = {
      {500, 10, 0, 0, 1, 1, false, false},
      {1, 1, 0, 0, 1, 1, true, true},
      {500, 10, 500, 50, 500, 10, true, true},
      {500, 10, 499, 0, 499, 499, false, true},
      {500, 10, 5000, 501, 5000, 5000 / 501.0, true, false},
      {0, 0, 0, 7, 1, 1 / 7.0, true, true},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.DownloadThreshold = c.threshold;
    settings.MinimumRatio = c.minimum;
    const TotalsRead read = ReadTotals(settings, c.download, c.upload);
    EXPECT_EQ(read.downloads, c.downloads_read) << c.download;
    EXPECT_EQ(read.ratio, c.ratio) << c.download << " / " << c.upload;
    EXPECT_EQ(read.outcome.threshold_reached, c.threshold_reached)
        << c.download << " against " << c.threshold;
    EXPECT_EQ(read.outcome.ratio_reached, c.ratio_reached)
        << c.download << " / " << c.upload << " against " << int{c.minimum};
  }
}

}  // namespace
}  // namespace quevis
