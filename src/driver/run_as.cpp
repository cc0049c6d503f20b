#include "driver/run_as.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/posix_io.h"
#include "files/safe_path.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

RunAccount Root(std::string why) {
  return RunAccount{0, 0, "root", true, std::move(why)};
}

// The account of uid: its passwd entry's name and group, or without one
// the group of the file that named it.
RunAccount AccountOf(uid_t uid, gid_t file_group, std::string why) {
  if (const struct passwd* entry = getpwuid(uid)) {
    return RunAccount{uid, entry->pw_gid, entry->pw_name, true, std::move(why)};
  }
  return RunAccount{uid, file_group, "uid " + DecimalText(uid), false,
                    std::move(why)};
}

[[noreturn]] void RefuseUser(const std::string& name, std::string why) {
  throw BoxedError(AccountRefusedBox(),
                   "--user " + ShownPath(name) + ": " + why);
}

RunAccount NamedAccount(const std::string& name) {
  if (name == "root") return Root("named with --user root");
  const struct passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) RefuseUser(name, "no such account");
  return RunAccount{entry->pw_uid, entry->pw_gid, entry->pw_name, true,
                    "named with --user"};
}

// The owner of the user file that line 1 names, found by the link rule,
// not opened; root when it cannot be looked at (the run then says why).
RunAccount UserFileAccount(const std::string& users) {
  ResolvedPath resolved = ResolvePath(users);
  struct stat status;
  if (resolved.refusal ||
      posix::FstatAt(resolved.path.folder.get(), resolved.path.name, &status,
                     AT_SYMLINK_NOFOLLOW) != 0) {
    return Root("the owner of the configuration (the user file " +
                ShownPath(users) + " could not be looked at)");
  }
  if (status.st_uid == 0) {
    return Root("the owner of the configuration and of the user file " +
                ShownPath(users));
  }
  return AccountOf(status.st_uid, status.st_gid,
                   "the owner of the user file " + ShownPath(users));
}

// Without --user: the owner of QUEVIS.CFG, as lstat and stat see it. A
// link of another account's is that account's, whatever it leads to. A
// file of root's, or a pipe named with -c (the runner's own), is read here
// with root's rights, and the user file it names decides.
RunAccount ChosenAccount(ConfigurationSource& source) {
  const std::optional<std::string> path = LocateConfiguration(source.named);
  if (!path) return Root("no QUEVIS.CFG was found");
  struct stat link_status;
  struct stat status;
  if (posix::Lstat(*path, &link_status) != 0 ||
      posix::Stat(*path, &status) != 0) {
    return Root("the configuration cannot be looked at");
  }
  const bool pipe = source.named && S_ISFIFO(status.st_mode);
  if (!pipe) {
    if (S_ISLNK(link_status.st_mode) && link_status.st_uid != 0) {
      return AccountOf(link_status.st_uid, link_status.st_gid,
                       "the owner of the link " + ShownPath(*path));
    }
    if (status.st_uid != 0) {
      return AccountOf(status.st_uid, status.st_gid,
                       "the owner of " + ShownPath(*path));
    }
  }
  source.read = ReadConfigurationFile(source.named);
  return UserFileAccount(source.read->lines.lines[0]);
}

}  // namespace

std::string AccountLine(const RunAccount& account) {
  std::string line = "account: " + account.name;
  if (account.listed) line += " (uid " + DecimalText(account.uid) + ")";
  return line + ", " + account.why;
}

void SwitchToAccount(const RunAccount& account) {
  auto fail = [&account](const char* step, int error) {
    throw BoxedError(AccountRefusedBox(), "the switch to " + account.name +
                                              " failed at " + step + ": " +
                                              strerror(error));
  };
  std::vector<gid_t> groups;
  if (account.listed) {
    int count = 32;
    groups.resize(count);
    while (getgrouplist(account.name.c_str(), account.gid, groups.data(),
                        &count) < 0) {
      groups.resize(static_cast<size_t>(count) + 32);
      count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<size_t>(count));
  }
  if (setgroups(groups.size(), groups.data()) != 0) fail("setgroups", errno);
  if (setgid(account.gid) != 0) fail("setgid", errno);
  if (setuid(account.uid) != 0) fail("setuid", errno);
  uid_t real_user, effective_user, saved_user;
  gid_t real_group, effective_group, saved_group;
  if (getresuid(&real_user, &effective_user, &saved_user) != 0 ||
      real_user != account.uid || effective_user != account.uid ||
      saved_user != account.uid) {
    fail("getresuid", EPERM);
  }
  if (getresgid(&real_group, &effective_group, &saved_group) != 0 ||
      real_group != account.gid || effective_group != account.gid ||
      saved_group != account.gid) {
    fail("getresgid", EPERM);
  }
  if (getgroups(0, nullptr) != static_cast<int>(groups.size())) {
    fail("getgroups", EPERM);
  }
}

ConfigurationSource TakeRunAccount(const CommandLine& command_line) {
  ConfigurationSource source;
  source.named = command_line.configuration_path;
  try {
    if (geteuid() != 0) {
      if (command_line.user) {
        const struct passwd* entry = getpwnam(command_line.user->c_str());
        if (entry == nullptr) RefuseUser(*command_line.user, "no such account");
        if (entry->pw_uid != geteuid()) {
          RefuseUser(*command_line.user,
                     "only a run started as root works as another account, "
                     "and this one runs as " +
                         AccountOf(geteuid(), getegid(), "").name +
                         ": leave out --user, or start quevis as root");
        }
      }
      return source;
    }
    const RunAccount account = command_line.user
                                   ? NamedAccount(*command_line.user)
                                   : ChosenAccount(source);
    source.account_line = AccountLine(account);
    if (account.uid != 0) SwitchToAccount(account);
  } catch (...) {
    source.failure = std::current_exception();
  }
  return source;
}

}  // namespace quevis
