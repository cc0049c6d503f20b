#include "driver/run_as.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

TEST(AccountLineTest, NamesTheAccountAndWhy) {
  EXPECT_EQ(AccountLine({1000, 1000, "bbs", "the owner of QUEVIS.CFG"}),
            "account: bbs (uid 1000), the owner of QUEVIS.CFG");
  EXPECT_EQ(AccountLine({4321, 50, std::nullopt, "the owner of USERS"}),
            "account: uid 4321, the owner of USERS");
  EXPECT_EQ(AccountLine({1001, 1001, "b\x1b[2Jbs", "named with --user"}),
            "account: \"b\\x1B[2Jbs\" (uid 1001), named with --user");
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
      {{test::kUnprivilegedUser, test::kUnprivilegedGroup, "nobody", ""}, true},
      {{4242, 4343, std::nullopt, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.uid);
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
      SwitchToAccount({0, 0, "root", ""});
      ADD_FAILURE() << "switched without the right to";
    } catch (const BoxedError& error) {
      EXPECT_NE(error.detail().find(
                    "the switch to root (uid 0) failed at setgroups: "),
                std::string::npos)
          << error.detail();
    }
    EXPECT_NE(geteuid(), 0u);
  });
}

// Makes a socket file at path, as a program listening there would leave it.
void MakeSocket(const std::string& path) {
  const int socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  EXPECT_EQ(
      bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  close(socket_fd);
}

// Puts bytes on standard input through an anonymous pipe, as "printf | quevis"
// does.
void PipeToStandardInput(const std::string& bytes) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(ends[1]);
  ASSERT_EQ(dup2(ends[0], STDIN_FILENO), 0);
  close(ends[0]);
}

// Started as root without --user, the account comes from what the
// configuration's name is, looked at and not opened, whatever it is; only
// an anonymous pipe on the runner's own descriptor, or a configuration of
// root's that passes the trust check, is read as root, and then the user
// file it names decides. When no owner can be found the run refuses.
TEST(TakeRunAccountTest, EachKindOfNameGivesItsOwnersAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "the account is chosen when root runs";
  using test::kUnprivilegedUser;
  test::TempFolder top("quevis-kinds");
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string etc = top / "etc";
  const std::string board = top / "board";
  ASSERT_EQ(mkdir(etc.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
  const std::string board_users = board + "/USERS";
  const std::string root_users = etc + "/USERS";
  const std::string missing_users = board + "/GONE";
  auto configuration = [](const std::string& users) {
    return test::ConfigurationText(users, "NONE", "500", "10", "20 30");
  };
  test::WriteFileBytes(board_users, std::string(800, '\0'));
  test::WriteFileBytes(root_users, std::string(800, '\0'), 0600);
  test::WriteFileBytes(board + "/QUEVIS.CFG", configuration(board_users));
  test::WriteFileBytes(etc + "/QUEVIS.CFG", configuration(board_users));
  test::WriteFileBytes(etc + "/missing.cfg", configuration(missing_users));
  ASSERT_EQ(mkfifo((board + "/fifo.cfg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((etc + "/fifo.cfg").c_str(), 0600), 0);
  ASSERT_EQ(
      symlink((etc + "/QUEVIS.CFG").c_str(), (board + "/link.cfg").c_str()), 0);
  ASSERT_EQ(
      symlink((board + "/QUEVIS.CFG").c_str(), (etc + "/link.cfg").c_str()), 0);
  ASSERT_EQ(
      mknod((board + "/device.cfg").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  MakeSocket(board + "/socket.cfg");
  ASSERT_EQ(mkdir((board + "/folder.cfg").c_str(), 0755), 0);
  test::GiveToUnprivilegedUser(board);
  // The board's account may not make a FIFO of root's, but a sysop may.
  ASSERT_EQ(mkfifo((board + "/roots-fifo.cfg").c_str(), 0600), 0);

  const std::string nobody = "account: nobody (uid 65534), ";
  const struct {
    const char* what;
    std::string name;
    std::function<void()> prepare;  // in the run's process, before the look
    std::string account;            // the account line, or empty
    const char* refusal;            // in the refusal's detail, or null
  } cases[] = {
      {"a regular file of the account's", board + "/QUEVIS.CFG", nullptr,
       nobody + "the owner of " + board + "/QUEVIS.CFG", nullptr},
      {"a FIFO of the account's", board + "/fifo.cfg", nullptr,
       nobody + "the owner of " + board + "/fifo.cfg", nullptr},
      {"the account's link to root's configuration", board + "/link.cfg",
       nullptr, nobody + "the owner of the link " + board + "/link.cfg",
       nullptr},
      {"root's own link to the account's file", etc + "/link.cfg", nullptr,
       nobody + "the owner of " + etc + "/link.cfg", nullptr},
      {"a device of the account's", board + "/device.cfg", nullptr,
       nobody + "the owner of " + board + "/device.cfg", nullptr},
      {"a socket of the account's", board + "/socket.cfg", nullptr,
       nobody + "the owner of " + board + "/socket.cfg", nullptr},
      {"a folder of the account's", board + "/folder.cfg", nullptr,
       nobody + "the owner of " + board + "/folder.cfg", nullptr},
      {"root's configuration", etc + "/QUEVIS.CFG", nullptr,
       nobody + "the owner of the user file " + board_users, nullptr},
      {"root's FIFO in a folder of root's, fed by root", etc + "/fifo.cfg",
       [&] {
         const int feeder = open((etc + "/fifo.cfg").c_str(), O_RDWR);
         ASSERT_GE(feeder, 0);
         const std::string text = configuration(board_users);
         ASSERT_EQ(write(feeder, text.data(), text.size()),
                   static_cast<ssize_t>(text.size()));
       },
       nobody + "the owner of the user file " + board_users, nullptr},
      {"root's FIFO in the account's folder", board + "/roots-fifo.cfg",
       nullptr, "", "which another account can write or replace"},
      {"/dev/stdin as an anonymous pipe", "/dev/stdin",
       [&] { PipeToStandardInput(configuration(board_users)); },
       nobody + "the owner of the user file " + board_users, nullptr},
      {"- as an anonymous pipe naming root's user file", "-",
       [&] { PipeToStandardInput(configuration(root_users)); },
       "account: root (uid 0), the owner of the configuration and of the "
       "user file " +
           root_users,
       nullptr},
      {"/dev/stdin as the account's file", "/dev/stdin",
       [&] {
         const int file = open((board + "/QUEVIS.CFG").c_str(), O_RDONLY);
         ASSERT_EQ(dup2(file, STDIN_FILENO), 0);
         close(file);
       },
       nobody + "the owner of the file on descriptor 0 (/dev/stdin)", nullptr},
      {"a missing user file named by root's configuration",
       etc + "/missing.cfg", nullptr, "", "does not go on as root"},
      {"a missing user file named through a pipe", "/dev/stdin",
       [&] { PipeToStandardInput(configuration(missing_users)); }, "",
       "does not go on as root"},
      {"a missing configuration", board + "/nothing.cfg", nullptr, "",
       "No such file or directory"},
      {"a name lstat cannot look at", board + "/" + std::string(300, 'x'),
       nullptr, "", "File name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::RunInChildProcess([&c, &nobody] {
      if (c.prepare) c.prepare();
      CommandLine command_line;
      command_line.configuration_path = c.name;
      const ConfigurationSource source = TakeRunAccount(command_line);
      EXPECT_EQ(source.account_line, c.account);
      std::string refusal;
      if (source.failure) {
        try {
          std::rethrow_exception(source.failure);
        } catch (const BoxedError& error) {
          refusal = error.detail();
        }
      }
      if (c.refusal == nullptr) {
        EXPECT_EQ(refusal, "");
      } else {
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
      }
      // The account named is the one worked as; a refusal keeps root only
      // to report it, the run ending there.
      const bool as_nobody = c.account.starts_with(nobody);
      EXPECT_EQ(geteuid(), as_nobody ? kUnprivilegedUser : 0u);
    });
  }
}

}  // namespace
}  // namespace quevis
