#include "driver/run_as.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_support.h"

namespace quevis {
namespace {

TEST(AccountLineTest, NamesTheAccountAndWhy) {
  EXPECT_EQ(AccountLine({1000, 1000, "bbs", true, "the owner of QUEVIS.CFG"}),
            "account: bbs (uid 1000), the owner of QUEVIS.CFG");
  EXPECT_EQ(AccountLine({4321, 50, "uid 4321", false, "the owner of USERS"}),
            "account: uid 4321, the owner of USERS");
}

}  // namespace
}  // namespace quevis
