// The account a run started as root works as, and the switch to it.
//
// A BBS folder belongs to the BBS's account, and whoever can write
// QUEVIS.CFG decides which files a run writes. So a run started as root
// works, as logrotate's "su" directive makes it, with the rights of the
// account its files belong to: the one named with --user, else the owner of
// whatever QUEVIS.CFG's name is (looked at, not opened: a FIFO is its
// owner's as a file is), else, when root owns QUEVIS.CFG or it is an
// anonymous pipe or terminal the runner handed over, the owner of the user
// file it names. Root's own files keep root, and so does --user root, the
// only way to keep root over other accounts' files; the configuration is
// then read with root's rights and must pass the trust check of
// config/config_file.h. When no owner can be found the run refuses rather
// than keep root. The account is fixed, and switched to, before anything the
// run acts on is read.
#ifndef QUEVIS_DRIVER_RUN_AS_H_
#define QUEVIS_DRIVER_RUN_AS_H_

#include <sys/types.h>

#include <optional>
#include <string>

#include "config/config_file.h"
#include "driver/command_line.h"

namespace quevis {

struct RunAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  // The passwd entry's, and none without one (so no supplementary groups).
  std::optional<std::string> name;
  std::string why;  // "the owner of QUEVIS.CFG", "named with --user"
};

// "account: bbs (uid 1000), the owner of QUEVIS.CFG".
std::string AccountLine(const RunAccount& account);

// Gives up root for account: the account's groups (none without a passwd
// entry), then its group, then its user, each checked and all three ids
// verified afterwards. Throws BoxedError when any step fails; the process
// may then have dropped its groups, but is otherwise still root.
void SwitchToAccount(const RunAccount& account);

// Chooses the account (above) and switches to it when the process is root;
// for any other runner, only checks that --user names the runner. Returns
// where the run's configuration comes from: the lines root read before the
// switch, if it read them, the account line, and what ended this step (a
// refused configuration, a failed switch) for the run to report where it
// would read the configuration, before anything is opened for writing.
ConfigurationSource TakeRunAccount(const CommandLine& command_line);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_RUN_AS_H_
