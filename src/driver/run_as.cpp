#include "driver/run_as.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "files/accounts.h"
#include "files/posix_io.h"
#include "files/safe_path.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

RunAccount Root(std::string why) {
  return RunAccount{0, 0, "root", std::move(why)};
}

// The account of uid: its passwd entry's name and group, or without one
// the group of the file that named it.
RunAccount AccountOf(uid_t uid, gid_t file_group, std::string why) {
  if (std::optional<AccountEntry> entry = AccountById(uid)) {
    return RunAccount{uid, entry->gid, std::move(entry->name), std::move(why)};
  }
  return RunAccount{uid, file_group, std::nullopt, std::move(why)};
}

[[noreturn]] void RefuseUser(const std::string& name, std::string why) {
  throw BoxedError(AccountRefusedBox(),
                   "--user " + ShownPath(name) + ": " + why);
}

RunAccount NamedAccount(const std::string& name) {
  if (name == "root") return Root("named with --user root");
  std::optional<AccountEntry> entry = AccountByName(name);
  if (!entry) RefuseUser(name, "no such account");
  return RunAccount{entry->uid, entry->gid, std::move(entry->name),
                    "named with --user"};
}

// What a name is, looked at with lstat and never opened: a link of another
// account's is that account's, whatever it leads to, so the link itself is
// what counts; any other link is followed only as the link rule of
// files/safe_path.h allows, to what it leads to. A folder, device, FIFO or
// socket counts as a file does, by its owner.
struct LookedAt {
  struct stat status = {};
  bool foreign_link = false;
  // An anonymous pipe or terminal on the runner's own descriptor.
  bool runners_own = false;
  PathRefusal refusal;  // nothing could be looked at
};

LookedAt LookAt(const std::string& path) {
  LookedAt looked;
  if (posix::Lstat(path, &looked.status) != 0) {
    looked.refusal = RefusalFromErrno(path, errno);
    return looked;
  }
  if (S_ISLNK(looked.status.st_mode) && looked.status.st_uid != 0 &&
      looked.status.st_uid != geteuid()) {
    looked.foreign_link = true;
    return looked;
  }
  ResolvedPath resolved = ResolvePath(path);
  if (resolved.refusal) {
    looked.refusal = std::move(resolved.refusal);
  } else if (posix::FstatAt(resolved.path.folder.get(), resolved.path.name,
                            &looked.status, AT_SYMLINK_NOFOLLOW) != 0) {
    looked.refusal = RefusalFromErrno(path, errno);
  }
  return looked;
}

// The account of the owner of what was looked at; for root's, root with
// the why left for the caller to say.
RunAccount OwnerOf(const LookedAt& looked, const std::string& what) {
  const struct stat& status = looked.status;
  if (status.st_uid == 0) return Root("");
  return AccountOf(status.st_uid, status.st_gid,
                   std::string("the owner of ") +
                       (looked.foreign_link ? "the link " : "") + what);
}

// The owner of the user file that line 1 names, found by the link rule,
// not opened. When it cannot be looked at (missing, or a refused link) no
// account can be taken from it and the run ends: keeping root instead would
// let whoever makes the file before it is opened have root write it.
RunAccount UserFileAccount(const std::string& users) {
  const LookedAt looked = LookAt(users);
  if (looked.refusal) {
    const PathRefusal& refusal = looked.refusal;
    const std::string detail =
        refusal.reason +
        "; a configuration of root's gives the run the account of the user "
        "file it names, so without one the run does not go on as root: make "
        "the user file, or name the account with --user NAME";
    if (refusal.errno_value == ENOENT) {
      throw BoxedError(UsersFileMissingBox(), detail);
    }
    throw BoxedError(
        IoErrorBox(IoErrorNumber(refusal.errno_value, IoDirection::kRead)),
        detail);
  }
  RunAccount account = OwnerOf(looked, "the user file " + ShownPath(users));
  if (account.uid == 0) {
    account.why = "the owner of the configuration and of the user file " +
                  ShownPath(users);
  }
  return account;
}

// The configuration's name, as LookAt sees it, or for a name of the
// runner's own descriptor (-c -, -c /dev/stdin), what that descriptor holds.
LookedAt LookAtConfiguration(const std::string& path,
                             const std::optional<int> descriptor) {
  if (!descriptor) return LookAt(path);
  LookedAt looked;
  if (posix::Fstat(*descriptor, &looked.status) != 0) {
    looked.refusal = RefusalFromErrno(path, errno);
  } else {
    looked.runners_own = IsRunnersOwnStream(*descriptor, looked.status);
  }
  return looked;
}

// Without --user: the owner of what QUEVIS.CFG's name is, looked at and not
// read, whatever it is. Only a configuration of root's, or an anonymous pipe
// or terminal the runner handed over on its own descriptor, is read here
// with root's rights, and must then be the very file looked at and pass the
// trust check; the owner of the user file it names decides.
RunAccount ChosenAccount(ConfigurationSource& source) {
  const std::string path = ConfigurationPath(source.named);
  const std::optional<int> descriptor =
      source.named ? RunnersDescriptor(*source.named) : std::nullopt;
  const LookedAt looked = LookAtConfiguration(path, descriptor);
  if (looked.refusal) {
    if (looked.refusal.errno_value == ENOENT) {
      throw BoxedError(ConfigurationMissingBox(), looked.refusal.reason);
    }
    ThrowRefusalBox(looked.refusal, IoDirection::kRead);
  }
  if (!looked.runners_own) {
    const std::string what = descriptor ? "the file on descriptor " +
                                              DecimalText(*descriptor) + " (" +
                                              ShownPath(path) + ")"
                                        : ShownPath(path);
    const RunAccount owner = OwnerOf(looked, what);
    if (owner.uid != 0) return owner;
  }
  source.read =
      ReadConfigurationFile(source.named, source.stop_if_asked, &looked.status);
  // Read as settings first, so that a line the reader refuses (a path cut
  // at the line's length) names no file to take an account from.
  const Configuration configuration = ConfigurationFrom(source.read->lines);
  return UserFileAccount(configuration.settings.UsersPath);
}

}  // namespace

std::string AccountLine(const RunAccount& account) {
  return "account: " + AccountText(account.uid, account.name) + ", " +
         account.why;
}

void SwitchToAccount(const RunAccount& account) {
  auto fail = [&account](const char* step, int error) {
    throw BoxedError(AccountRefusedBox(),
                     "the switch to " + AccountText(account.uid, account.name) +
                         " failed at " + step + ": " + strerror(error));
  };
  const std::vector<gid_t> groups = account.name
                                        ? GroupsOf(*account.name, account.gid)
                                        : std::vector<gid_t>();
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
  source.stop_if_asked = StopIfAsked;
  try {
    if (geteuid() != 0) {
      if (command_line.user) {
        const std::optional<AccountEntry> entry =
            AccountByName(*command_line.user);
        if (!entry) RefuseUser(*command_line.user, "no such account");
        if (entry->uid != geteuid()) {
          RefuseUser(*command_line.user,
                     "only a run started as root works as another account, "
                     "and this one runs as " +
                         AccountText(geteuid()) +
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
