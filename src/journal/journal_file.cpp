#include "journal/journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "files/posix_io.h"
#include "files/replacement_file.h"
#include "text/errors.h"
#include "userfile/user_file.h"

namespace quevis {
namespace {

PathInFolder ResolveJournal(const std::string& users_path,
                            IoDirection direction) {
  ResolvedPath resolved = ResolvePath(JournalPath(users_path));
  if (resolved.refusal) {
    ThrowIoError(resolved.refusal.errno_value, direction, "OpenJournal",
                 JournalPath(users_path));
  }
  return std::move(resolved.path);
}

// The journal's bytes, or none when it is not there; *status its status.
std::string ReadAll(const PathInFolder& path, struct stat* status) {
  OpenedFile opened = OpenRegularFile(path, O_RDONLY);
  if (opened.refusal) {
    if (opened.refusal.errno_value == ENOENT) return {};
    ThrowIoError(opened.refusal.errno_value, IoDirection::kRead, "ReadJournal",
                 path.shown_path);
  }
  if (status != nullptr) *status = opened.status;
  std::string bytes;
  // Room for what it held when opened, so a long journal is not copied as
  // it grows.
  bytes.reserve(static_cast<size_t>(std::max<off_t>(opened.status.st_size, 0)));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got =
        posix::ReadFully(opened.file.get(), buffer, sizeof buffer);
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, "ReadJournal", path.shown_path);
    }
    bytes.append(buffer, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof buffer) return bytes;
  }
}

}  // namespace

JournalBytes ReadJournalFile(const std::string& users_path) {
  const PathInFolder path = ResolveJournal(users_path, IoDirection::kRead);
  JournalBytes journal;
  journal.bytes = ReadAll(path, nullptr);
  journal.read = ParseJournal(journal.bytes);
  return journal;
}

PathRefusal JournalRefusal(const std::string& users_path) {
  ResolvedPath resolved = ResolvePath(JournalPath(users_path));
  if (resolved.refusal) return resolved.refusal;
  struct stat status = {};
  bool exists = false;
  if (PathRefusal refusal = CheckReplaceable(resolved.path, &status, &exists)) {
    return refusal;
  }
  if (!exists) return {};
  return OpenRegularFile(resolved.path, O_RDWR).refusal;
}

std::unique_ptr<JournalWriter> JournalWriter::Open(
    const std::string& users_path, int64_t keep_runs, JournalItems items) {
  std::unique_ptr<JournalWriter> writer(new JournalWriter());
  writer->path_ = ResolveJournal(users_path, IoDirection::kWrite);
  const PathInFolder& path = writer->path_;
  // Under the run's lock: what a run killed while trimming left behind.
  RemoveLeftNewFiles(path);
  struct stat status = {};
  std::string bytes = ReadAll(path, &status);
  JournalRead read = ParseJournal(bytes, items);
  const std::string_view kept = KeptForNewEntry(bytes, read, keep_runs);
  if (kept.size() != bytes.size()) {
    if (ReplaceFailure failure = ReplaceFileWith(path, &status, kept)) {
      ThrowIoError(failure.errno_value, IoDirection::kWrite, "TrimJournal",
                   failure.path);
    }
  }
  // An old journal's name is on disk, and so is a trimmed one's.
  writer->name_on_disk_ = status.st_ino != 0;
  writer->held_ = std::move(read);
  if (writer->name_on_disk_) writer->OpenForAppending();
  return writer;
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::OpenForAppending() {
  const int file = posix::OpenAt(
      path_.folder.get(), path_.name,
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0666);
  if (file < 0) {
    ThrowIoError(errno, IoDirection::kWrite, "OpenJournal", path_.shown_path);
  }
  file_ = FileDescriptor(file);
  struct stat opened = {};
  if (posix::Fstat(file, &opened) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, "OpenJournal", path_.shown_path);
  }
  if (!S_ISREG(opened.st_mode)) {
    ThrowIoError(EISDIR, IoDirection::kWrite, "OpenJournal", path_.shown_path);
  }
}

int64_t JournalWriter::NextNumber() const {
  const JournalRead& read = held_;
  return read.entries.empty() ? 1 : read.entries.back().number + 1;
}

void JournalWriter::Append(std::string_view lines) {
  if (lines.empty()) return;
  // A run that writes no line makes no journal.
  if (!file_.valid()) OpenForAppending();
  if (!posix::WriteFully(file_.get(), lines.data(), lines.size())) {
    ThrowIoError(errno, IoDirection::kWrite, "WriteJournal", path_.shown_path);
  }
}

void JournalWriter::Sync() {
  if (!file_.valid()) return;
  if (posix::Fsync(file_.get()) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, "SyncJournal", path_.shown_path);
  }
  // A journal made by this run has its name on disk once its folder is.
  if (!name_on_disk_ && posix::SyncFolder(path_.folder.get()) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, "SyncJournal", path_.shown_path);
  }
  name_on_disk_ = true;
}

}  // namespace quevis
