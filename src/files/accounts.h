// The account database, asked by id or by name, and the one way a message
// names an account.
//
// quevis runs as root beside a BBS account that may be hostile, and that
// account can choose its own name in the account database. So every
// message names an account one way, "bbs (uid 1000)", with the name shown
// as ShownPath shows a path: a name cannot put an escape on the terminal.
// The lookups are the thread-safe ones (getpwuid_r, getpwnam_r), so no
// caller keeps a pointer into a buffer the next lookup overwrites. Where an
// account's name is used as a name (its groups, a switch to it) the bare
// AccountEntry::name is the one to pass.
#ifndef QUEVIS_FILES_ACCOUNTS_H_
#define QUEVIS_FILES_ACCOUNTS_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quevis {

// An account as the account database lists it.
struct AccountEntry {
  uid_t uid = 0;
  gid_t gid = 0;  // its own group
  std::string name;
};

// The entry of uid or of name, or none when the database lists none (or
// cannot be read).
std::optional<AccountEntry> AccountById(uid_t uid);
std::optional<AccountEntry> AccountByName(const std::string& name);

// How every message names an account: "bbs (uid 1000)", "root (uid 0)", or
// "uid 1000" for an id without a name. The name is shown as ShownPath
// shows a path.
std::string AccountText(uid_t uid, std::optional<std::string_view> name);

// AccountText of uid with the name the account database gives it.
std::string AccountText(uid_t uid);

// The groups of the account name whose own group is group, as the group
// database lists them (group always among them): those a switch to the
// account takes.
std::vector<gid_t> GroupsOf(const std::string& name, gid_t group);

}  // namespace quevis

#endif  // QUEVIS_FILES_ACCOUNTS_H_
