#include "files/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/test_support.h"

namespace quevis {
namespace {

// One wording for every account, whatever its name holds: a name that
// could move the cursor or clear the screen is shown with its bytes
// visible, and an id without a name is its number alone.
TEST(AccountTextTest, NamesAnAccountOneWay) {
  const struct {
    uid_t uid;
    std::optional<std::string_view> name;
    std::string_view text;
  } cases[] = {
      {1000, "bbs", "bbs (uid 1000)"},
      {0, "root", "root (uid 0)"},
      {4242, std::nullopt, "uid 4242"},
      {1001, "evil\x1b[2J", "\"evil\\x1B[2J\" (uid 1001)"},
      {1002, "a\nb", "\"a\\x0Ab\" (uid 1002)"},
      {1003, "", "\"\" (uid 1003)"},
      {4294967294u, std::nullopt, "uid 4294967294"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccountText(c.uid, c.name), c.text) << c.text;
  }
}

// The accounts every system lists, by id and by name, and the text a
// message gives them from the database.
TEST(AccountLookupTest, FindsListedAccountsByIdAndName) {
  const struct {
    uid_t uid;
    const char* name;
  } cases[] = {{0, "root"}, {test::kUnprivilegedUser, "nobody"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<AccountEntry> by_id = AccountById(c.uid);
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->name, c.name);
    const std::optional<AccountEntry> by_name = AccountByName(c.name);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->uid, c.uid);
    EXPECT_EQ(by_name->gid, by_id->gid);
    EXPECT_EQ(AccountText(c.uid), AccountText(c.uid, c.name));
  }
  EXPECT_EQ(AccountById(0)->gid, 0u);
}

TEST(AccountLookupTest, AnUnlistedAccountIsNone) {
  EXPECT_FALSE(AccountByName("no-such-quevis-account"));
  EXPECT_FALSE(AccountByName(""));
  // The largest id short of (uid_t)-1, which no system hands out.
  const uid_t unlisted = static_cast<uid_t>(-2);
  if (AccountById(unlisted)) GTEST_SKIP() << "this system lists uid -2";
  EXPECT_EQ(AccountText(unlisted), "uid 4294967294");
}

// A switch to an account takes the groups the group database gives it,
// its own group among them.
TEST(GroupsOfTest, HoldsTheAccountsOwnGroup) {
  const std::vector<gid_t> groups = GroupsOf("root", 0);
  EXPECT_NE(std::find(groups.begin(), groups.end(), 0u), groups.end());
  const std::vector<gid_t> nobody =
      GroupsOf("nobody", test::kUnprivilegedGroup);
  EXPECT_NE(std::find(nobody.begin(), nobody.end(), test::kUnprivilegedGroup),
            nobody.end());
  EXPECT_EQ(std::find(nobody.begin(), nobody.end(), 0u), nobody.end());
}

}  // namespace
}  // namespace quevis
