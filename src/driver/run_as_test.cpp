#include "driver/run_as.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

TEST(AccountLineTest, NamesTheAccountAndWhy) {
  EXPECT_EQ(AccountLine({1000, 1000, "bbs", true, "the owner of QUEVIS.CFG"}),
            "account: bbs (uid 1000), the owner of QUEVIS.CFG");
  EXPECT_EQ(AccountLine({4321, 50, "uid 4321", false, "the owner of USERS"}),
            "account: uid 4321, the owner of USERS");
}

// All three user and group ids become the account's, and the groups are
// its own (none for an account without a passwd entry): nothing of root's
// is left to take back.
TEST(SwitchToAccountTest, LeavesNothingOfRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can switch";
  const struct {
    RunAccount account;
    bool groups_expected;
  } cases[] = {
      {{test::kUnprivilegedUser, test::kUnprivilegedGroup, "nobody", true, ""},
       true},
      {{4242, 4343, "uid 4242", false, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.name);
    test::RunInChildProcess([&c] {
      SwitchToAccount(c.account);
      uid_t real, effective, saved;
      ASSERT_EQ(getresuid(&real, &effective, &saved), 0);
      EXPECT_EQ(real, c.account.uid);
      EXPECT_EQ(effective, c.account.uid);
      EXPECT_EQ(saved, c.account.uid);
      gid_t real_group, effective_group, saved_group;
      ASSERT_EQ(getresgid(&real_group, &effective_group, &saved_group), 0);
      EXPECT_EQ(real_group, c.account.gid);
      EXPECT_EQ(effective_group, c.account.gid);
      EXPECT_EQ(saved_group, c.account.gid);
      gid_t groups[64];
      const int count = getgroups(64, groups);
      ASSERT_GE(count, 0);
      for (int index = 0; index < count; ++index) {
        EXPECT_NE(groups[index], 0u) << "root's group kept";
      }
      if (!c.groups_expected) {
        EXPECT_EQ(count, 0);
      }
      EXPECT_NE(setuid(0), 0) << "root could be taken back";
    });
  }
}

// A switch that cannot be made is a box naming the step, never a run that
// goes on with the rights it had.
TEST(SwitchToAccountTest, AFailedStepIsABox) {
  test::RunAsUnprivilegedUser([] {
    try {
      SwitchToAccount({0, 0, "root", true, ""});
      ADD_FAILURE() << "switched without the right to";
    } catch (const BoxedError& error) {
      EXPECT_NE(error.detail().find("the switch to root failed at setgroups: "),
                std::string::npos)
          << error.detail();
    }
    EXPECT_NE(geteuid(), 0u);
  });
}

}  // namespace
}  // namespace quevis
