/*
 * Looks accounts up by id or by name through one shared template that owns the buffer and the
 * retry, so the two lookups differ only in the lambda they pass. The text for messages and the
 * group list are built separately, and neither throws away an id that has no name.
 */
#include "files/accounts.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

// One lookup by look_up, a getpwuid_r or getpwnam_r on the given entry and
// buffer, with the buffer grown for as long as the entry does not fit.
template <typename LookUp>
std::optional<AccountEntry> LookUpAccount(LookUp look_up) {
  // sysconf may return -1 for no fixed limit, and the size is only a starting point in any case.
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384,
                     '\0');
  passwd entry;
  passwd* found = nullptr;
  int error;
  // data() and size() are read again on each pass, since resize can move the buffer.
  while ((error = look_up(&entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // An unlisted account is no error to these calls: they return 0 and leave found null.
  if (error != 0 || found == nullptr) return std::nullopt;
  // pw_name points into buffer, so it is copied into the entry's string before buffer is
  // destroyed.
  return AccountEntry{entry.pw_uid, entry.pw_gid, entry.pw_name};
}

}  // namespace

std::optional<AccountEntry> AccountById(uid_t uid) {
  return LookUpAccount(
      [uid](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwuid_r(uid, entry, buffer, size, found);
      });
}

std::optional<AccountEntry> AccountByName(const std::string& name) {
  return LookUpAccount(
      [&name](passwd* entry, char* buffer, size_t size, passwd** found) {
        return getpwnam_r(name.c_str(), entry, buffer, size, found);
      });
}

std::string AccountText(uid_t uid, std::optional<std::string_view> name) {
  const std::string number = "uid " + DecimalText(static_cast<int64_t>(uid));
  if (!name) return number;
  return ShownPath(*name) + " (" + number + ")";
}

std::string AccountText(uid_t uid) {
  const std::optional<AccountEntry> entry = AccountById(uid);
  if (!entry) return AccountText(uid, std::nullopt);
  return AccountText(uid, entry->name);
}

std::vector<gid_t> GroupsOf(const std::string& name, gid_t group) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // On failure count holds the number needed: with 40 groups, the vector grows to 72, count is set
  // to that capacity, and the next call sets it to 40.
  while (getgrouplist(name.c_str(), group, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count) + 32);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(count));
  return groups;
}

}  // namespace quevis
