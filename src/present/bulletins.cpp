#include "present/bulletins.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "files/posix_io.h"
#include "files/replacement_file.h"
#include "files/safe_path.h"
#include "present/banner_texts.h"
#include "text/conversions.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {

namespace {

constexpr char kTopLeft = '\xD5';      // 213
constexpr char kHorizontal = '\xCD';   // 205
constexpr char kTopRight = '\xB8';     // 184
constexpr char kVertical = '\xB3';     // 179
constexpr char kBottomLeft = '\xD4';   // 212
constexpr char kBottomRight = '\xBE';  // 190
constexpr size_t kInterior = 75;
constexpr std::string_view kLineEnd = "\r\n";

// The colours of the colour bulletin, as ANSI sequences.
constexpr std::string_view kBrightWhite = "\x1b[37;1m";
constexpr std::string_view kBrightCyan = "\x1b[36;1m";
constexpr std::string_view kBrightYellow = "\x1b[33;1m";
constexpr std::string_view kBrightBlue = "\x1b[34;1m";
constexpr std::string_view kBrightMagenta = "\x1b[35;1m";
constexpr std::string_view kBrightGreen = "\x1b[32;1m";
constexpr std::string_view kBrightRed = "\x1b[31;1m";

constexpr std::string_view kHeaderInterior =
    "    Name                       Upload   /   Download    Ratio   Old    "
    "New ";
static_assert(kHeaderInterior.size() == kInterior);

// How one bulletin dresses the shared layout: the plain one has no colours
// and its title one column further left.
struct BulletinStyle {
  std::string_view frame;  // the frame's colour, back after each coloured part
  std::string_view title;
  std::string_view notice;  // the notice and telephone lines
  std::string_view header;
  size_t title_lead;  // spaces before the title
  size_t title_gap;   // spaces between the title and the version
  ReportLinePalette line;
  std::string_view closing;  // after the last line
};

constexpr BulletinStyle kPlainStyle{{}, {}, {}, {}, 17, 3, {}, {}};
constexpr BulletinStyle kColourStyle{
    kBrightWhite,
    kBrightCyan,
    kBrightYellow,
    kBrightBlue,
    18,
    2,
    {kBrightYellow, kBrightWhite, kBrightMagenta, kBrightGreen, kBrightRed},
    "\x1b[0m\r\n"};  // the colours reset, on a line of its own

std::string Spaces(size_t count) { return std::string(count, ' '); }

// NUL bytes as spaces, every other control byte as "?".
void MakeNameSafe(std::string& name) {
  for (char& byte : name) {
    const auto code = static_cast<unsigned char>(byte);
    if (code == 0) {
      byte = ' ';
    } else if (code < 32 || code == 127) {
      byte = '?';
    }
  }
}

std::string EdgeLine(char left, char right) {
  return std::string(1, left) + std::string(kInterior, kHorizontal) + right;
}

// A space, then the text between two vertical frame lines, then the line end.
void AppendFramedLine(std::string& out, std::string_view inside) {
  out += ' ';
  out += kVertical;
  out += inside;
  out += kVertical;
  out += kLineEnd;
}

// inside in a colour, back to the frame's colour before the frame; inside
// alone without a colour.
std::string Coloured(const BulletinStyle& style, std::string_view colour,
                     std::string_view inside) {
  if (colour.empty()) return std::string(inside);
  return std::string(colour) + std::string(inside) + std::string(style.frame);
}

// The seven banner lines, the same for both bulletins but for the style.
std::string Banner(const BulletinStyle& style) {
  std::string out;
  out += ' ';
  out += style.frame;
  out += EdgeLine(kTopLeft, kTopRight);
  out += kLineEnd;
  AppendFramedLine(out,
                   Spaces(style.title_lead) +
                       Coloured(style, style.title,
                                std::string(kTitle) + Spaces(style.title_gap) +
                                    std::string(kVersion) + Spaces(18)));
  AppendFramedLine(out,
                   Coloured(style, style.notice,
                            Spaces(18) + std::string(kBulletinCopyrightNotice) +
                                Spaces(19)));
  AppendFramedLine(
      out, Coloured(style, style.notice,
                    Spaces(30) + std::string(kContactTelephone) + Spaces(31)));
  AppendFramedLine(out, Spaces(kInterior));
  AppendFramedLine(out, Coloured(style, style.header, kHeaderInterior));
  out += ' ';
  out += EdgeLine(kBottomLeft, kBottomRight);
  out += kLineEnd;
  return out;
}

// The entry as the bulletins' callers see it, its name made safe, into
// shown (whose storage is reused).
void AssignForCallers(ReportEntry& shown, const ReportEntry& entry) {
  shown = entry;
  MakeNameSafe(shown.Name);
}

// An entry's line: three spaces, the report line, the line end. shown is
// the entry AssignForCallers made.
void AppendEntryLine(std::string& out, const ReportEntry& shown,
                     const BulletinStyle& style) {
  out += "   ";
  AppendReportLine(out, shown, style.line);
  out += kLineEnd;
}

std::string WholeBulletin(const ReportList& list, const BulletinStyle& style) {
  std::string out = Banner(style);
  ReportEntry shown;
  for (const ReportEntry& entry : list) {
    AssignForCallers(shown, entry);
    AppendEntryLine(out, shown, style);
  }
  out += style.closing;
  return out;
}

// Lines go out in blocks of this size.
constexpr size_t kBlockSize = 64 * 1024;

// "WriteBulletins BLT3" for /bbs/BLT3 (the name as ShownPath shows it).
std::string Location(const std::string& path) {
  if (path.empty()) return "WriteBulletins (standard output)";
  size_t slash = path.find_last_of('/');
  return "WriteBulletins " +
         ShownPath(slash == std::string::npos ? path : path.substr(slash + 1));
}

[[noreturn]] void ThrowRefusal(const PathRefusal& refusal,
                               const std::string& location) {
  throw RunTimeError(IoErrorNumber(refusal.errno_value, IoDirection::kWrite),
                     location, refusal.reason);
}

// Where a file is, as the kernel knows it: the folder and the name in it,
// and the file itself where it exists.
struct FileIdentity {
  std::string shown_path;
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string name;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

bool IdentityOf(const PathInFolder& path, FileIdentity& identity) {
  struct stat status;
  if (posix::Fstat(path.folder.get(), &status) != 0) return false;
  identity.shown_path = path.shown_path;
  identity.folder_device = status.st_dev;
  identity.folder_inode = status.st_ino;
  identity.name = path.name;
  identity.exists = posix::FstatAt(path.folder.get(), path.name, &status,
                                   AT_SYMLINK_NOFOLLOW) == 0;
  if (identity.exists) {
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
  }
  return true;
}

// The files a bulletin must never replace. A path that cannot be looked up
// is left out: its own step refuses it.
std::vector<FileIdentity> ProtectedIdentities(
    const std::vector<std::string>& paths) {
  std::vector<FileIdentity> identities;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    ResolvedPath resolved = ResolvePath(path);
    FileIdentity identity;
    if (!resolved.refusal && IdentityOf(resolved.path, identity)) {
      identities.push_back(std::move(identity));
    }
  }
  return identities;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.folder_device == b.folder_device && a.folder_inode == b.folder_inode &&
      a.name == b.name) {
    return true;
  }
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Where the new bytes of a bulletin wait when they cannot go straight to a
// new file beside it: an unnamed file in TMPDIR (or /tmp), read back after
// the pass.
std::string ScratchFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

FileDescriptor OpenScratchFile() {
  const std::string folder = ScratchFolder();
  FileDescriptor file(posix::Open(folder, O_TMPFILE | O_RDWR, 0600));
  if (file.valid() ||
      (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return file;
  }
  // A file system without unnamed files: a private name, removed at once.
  std::string name = folder + "/quevis-scratch-XXXXXX";
  file = FileDescriptor(mkostemp(name.data(), O_CLOEXEC));
  if (file.valid()) posix::Unlink(name);
  return file;
}

}  // namespace

// One bulletin from before the pass to after it: where it goes, its new
// bytes on their way, and the step that puts them in place.
class BulletinFile {
 public:
  // An empty path is standard output.
  explicit BulletinFile(std::string path)
      : path_(std::move(path)), location_(Location(path_)) {}

  bool is_standard_output() const { return path_.empty(); }

  // Looks the bulletin up and checks it as the run will write it; with
  // make, also makes the file its bytes go to.
  PathRefusal Prepare(const std::vector<FileIdentity>& protected_files,
                      bool make) {
    if (path_.empty()) return make ? MakeScratch() : PathRefusal{};
    ResolvedPath resolved = ResolvePath(path_);
    if (resolved.refusal) return resolved.refusal;
    target_ = std::move(resolved.path);
    if (PathRefusal refusal = OpenExisting()) return refusal;
    if (PathRefusal refusal = Clash(protected_files)) return refusal;
    return make ? MakeNewFile() : CheckFolder();
  }

  // What a killed run left of this bulletin's new files, but for this
  // run's own; under the user file's lock.
  void RemoveLeftNewFiles() {
    if (path_.empty() || !target_.folder.valid()) return;
    quevis::RemoveLeftNewFiles(
        target_, replacement_ ? replacement_->temporary_name() : "");
  }

  // Buffered; written out a block at a time.
  void Write(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kBlockSize) WriteOut();
  }

  // After the pass, for a file: the new bytes take the old ones' place.
  void Commit() {
    WriteOut();
    if (replacement_) {
      if (ReplaceFailure failure = replacement_->Commit()) {
        throw RunTimeError(
            IoErrorNumber(failure.errno_value, IoDirection::kWrite), location_,
            ErrnoDetail(failure.path, failure.errno_value));
      }
      return;
    }
    RewriteInPlace();
  }

  // After the pass, for standard output: the bytes in whole lines.
  void SendTo(const StandardOutputWriter& standard_output) {
    WriteOut();
    ReadScratch([&](std::string_view lines) {
      if (int error = standard_output(lines)) {
        throw RunTimeError(IoErrorNumber(error, IoDirection::kWrite), location_,
                           ErrnoDetail("standard output", error));
      }
    });
  }

 private:
  // The bulletin that is there: a regular file the runner may write, and
  // that has a write permission bit set (root may write any file, so for
  // root a bulletin with none counts as read-only all the same).
  PathRefusal OpenExisting() {
    struct stat status;
    if (posix::FstatAt(target_.folder.get(), target_.name, &status,
                       AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? PathRefusal{} : RefusalFromErrno(path_, errno);
    }
    if (S_ISREG(status.st_mode) &&
        (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return RefusalFromErrno(path_, EACCES);
    }
    OpenedFile opened = OpenRegularFile(target_, O_WRONLY);
    if (opened.refusal) return opened.refusal;
    existing_ = std::move(opened.file);
    existing_status_ = opened.status;
    return {};
  }

  PathRefusal Clash(const std::vector<FileIdentity>& protected_files) const {
    FileIdentity identity;
    if (!IdentityOf(target_, identity)) return RefusalFromErrno(path_, errno);
    for (const FileIdentity& other : protected_files) {
      if (SameFile(identity, other)) {
        return PathRefusal{EACCES, ShownPath(path_) + ": the same file as " +
                                       ShownPath(other.shown_path) +
                                       ", which a bulletin never replaces"};
      }
    }
    return {};
  }

  bool MayRewriteInPlace(int errno_value) const {
    return (errno_value == EACCES || errno_value == EPERM) && existing_.valid();
  }

  // A bulletin rewritten in place writes through every name it has.
  PathRefusal InPlaceRefusal() const {
    if (existing_status_.st_nlink <= 1) return {};
    return PathRefusal{EACCES,
                       ShownPath(path_) +
                           ": its folder is not writable and the file has " +
                           DecimalText(existing_status_.st_nlink) +
                           " hard links, so it is not rewritten in place"};
  }

  // A new file cannot be made in the folder, and there is no bulletin to
  // rewrite in place.
  PathRefusal FolderRefusal(int errno_value) const {
    return PathRefusal{errno_value, ShownPath(path_) +
                                        ": no new file can be made in " +
                                        ShownPath(posix::ParentFolder(path_)) +
                                        " (" + strerror(errno_value) + ")" +
                                        ErrnoAdvice(errno_value)};
  }

  // The dry run's question: can the new file be made, or else the old one
  // be rewritten in place?
  PathRefusal CheckFolder() const {
    if (faccessat(target_.folder.get(), ".", W_OK, AT_EACCESS) == 0) return {};
    const int error = errno;
    if (MayRewriteInPlace(error)) return InPlaceRefusal();
    return FolderRefusal(error);
  }

  PathRefusal MakeNewFile() {
    replacement_ = std::make_unique<ReplacementFile>(
        target_, existing_.valid() ? &existing_status_ : nullptr);
    ReplaceFailure failure = replacement_->Create();
    if (!failure) return {};
    replacement_.reset();
    if (!MayRewriteInPlace(failure.errno_value)) {
      return FolderRefusal(failure.errno_value);
    }
    if (PathRefusal refusal = InPlaceRefusal()) return refusal;
    return MakeScratch();
  }

  PathRefusal MakeScratch() {
    scratch_ = OpenScratchFile();
    if (scratch_.valid()) return {};
    return RefusalFromErrno("a scratch file in " + ScratchFolder(), errno);
  }

  int OutputFd() const {
    return replacement_ ? replacement_->fd() : scratch_.get();
  }

  std::string OutputName() const {
    return replacement_ ? replacement_->shown_path()
                        : "the scratch file in " + ScratchFolder();
  }

  void WriteOut() {
    if (buffer_.empty()) return;
    if (!posix::WriteFully(OutputFd(), buffer_.data(), buffer_.size())) {
      ThrowIoError(errno, IoDirection::kWrite, location_, OutputName());
    }
    buffer_.clear();
  }

  // The scratch file from its start, in whole lines (the last piece as it
  // is).
  template <typename TakeLines>
  void ReadScratch(TakeLines take_lines) {
    std::string block;
    off_t offset = 0;
    for (;;) {
      const size_t kept = block.size();
      block.resize(kept + kBlockSize);
      ssize_t got = posix::PreadFully(scratch_.get(), block.data() + kept,
                                      kBlockSize, offset);
      if (got < 0) {
        ThrowIoError(errno, IoDirection::kRead, location_, OutputName());
      }
      block.resize(kept + static_cast<size_t>(got));
      offset += got;
      if (got == 0) break;
      const size_t line_end = block.rfind(kLineEnd);
      if (line_end == std::string::npos) continue;
      take_lines(std::string_view(block).substr(0, line_end + 2));
      block.erase(0, line_end + 2);
    }
    if (!block.empty()) take_lines(block);
  }

  // The old file's descriptor, opened before the pass, gets the new bytes;
  // a failure part way leaves a partial bulletin.
  void RewriteInPlace() {
    if (ftruncate(existing_.get(), 0) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
    off_t written = 0;
    ReadScratch([&](std::string_view lines) {
      if (!posix::PwriteFully(existing_.get(), lines.data(), lines.size(),
                              written)) {
        ThrowIoError(errno, IoDirection::kWrite, location_, path_);
      }
      written += static_cast<off_t>(lines.size());
    });
    if (posix::Fsync(existing_.get()) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
    if (int error = existing_.Close(); error != 0) {
      ThrowIoError(error, IoDirection::kWrite, location_, path_);
    }
  }

  std::string path_;
  std::string location_;
  PathInFolder target_;      // the folder opened once, and the name in it
  FileDescriptor existing_;  // the bulletin there now, open for writing
  struct stat existing_status_ = {};
  std::unique_ptr<ReplacementFile> replacement_;  // refers to target_
  FileDescriptor scratch_;
  std::string buffer_;
};

namespace {}  // namespace

std::string PlainBulletin(const ReportList& list) {
  return WholeBulletin(list, kPlainStyle);
}

std::string ColourBulletin(const ReportList& list) {
  return WholeBulletin(list, kColourStyle);
}

std::string BulletinName(std::string_view name) {
  std::string shown(name);
  MakeNameSafe(shown);
  return shown;
}

bool BulletinsSuppressed(std::string_view bulletin_path) {
  return UpperCaseAscii(bulletin_path) == "NONE";
}

Bulletins::Bulletins(const std::string& bulletin_path,
                     const std::vector<std::string>& protected_paths) {
  const std::vector<FileIdentity> protected_files =
      ProtectedIdentities(protected_paths);
  plain_ = std::make_unique<BulletinFile>(bulletin_path);
  if (PathRefusal refusal = plain_->Prepare(protected_files, true)) {
    ThrowRefusal(refusal, Location(bulletin_path));
  }
  colour_ = std::make_unique<BulletinFile>(bulletin_path + "G");
  if (PathRefusal refusal = colour_->Prepare(protected_files, true)) {
    ThrowRefusal(refusal, Location(bulletin_path + "G"));
  }
  plain_->Write(Banner(kPlainStyle));
  colour_->Write(Banner(kColourStyle));
}

Bulletins::~Bulletins() = default;

void Bulletins::AddEntry(const ReportEntry& entry) {
  AssignForCallers(shown_, entry);
  line_.clear();
  AppendEntryLine(line_, shown_, kPlainStyle);
  plain_->Write(line_);
  line_.clear();
  AppendEntryLine(line_, shown_, kColourStyle);
  colour_->Write(line_);
}

void Bulletins::RemoveLeftNewFiles() {
  plain_->RemoveLeftNewFiles();
  colour_->RemoveLeftNewFiles();
}

void Bulletins::Finish(const StandardOutputWriter* standard_output) {
  plain_->Write(kPlainStyle.closing);
  if (!plain_->is_standard_output()) {
    plain_->Commit();
  } else if (standard_output != nullptr) {
    plain_->SendTo(*standard_output);
  } else {
    plain_held_ = true;
  }
  colour_->Write(kColourStyle.closing);
  colour_->Commit();
}

void Bulletins::SendHeldPlain(const StandardOutputWriter& standard_output) {
  if (!plain_held_) return;
  plain_held_ = false;
  plain_->SendTo(standard_output);
}

std::vector<std::string> FilesNoBulletinMayBe(
    const std::string& users_path, const std::string& configuration_path) {
  return {users_path, users_path + ".BAK", configuration_path};
}

std::unique_ptr<Bulletins> OpenBulletins(
    const Settings& settings, const std::string& configuration_path) {
  if (BulletinsSuppressed(settings.BulletinPath)) return nullptr;
  return std::make_unique<Bulletins>(
      settings.BulletinPath,
      FilesNoBulletinMayBe(settings.UsersPath, configuration_path));
}

std::vector<std::string> BulletinFileProblems(
    const std::string& path, const std::vector<std::string>& protected_paths) {
  BulletinFile file(path);
  if (PathRefusal refusal =
          file.Prepare(ProtectedIdentities(protected_paths), false)) {
    return {refusal.reason};
  }
  return {};
}

std::vector<std::string> BulletinProblems(
    const std::string& bulletin_path,
    const std::vector<std::string>& protected_paths) {
  std::vector<std::string> problems;
  if (BulletinsSuppressed(bulletin_path)) return problems;
  for (const std::string& path : {bulletin_path, bulletin_path + "G"}) {
    for (std::string& problem : BulletinFileProblems(path, protected_paths)) {
      problems.push_back(std::move(problem));
    }
  }
  return problems;
}

void WriteBulletins(const std::string& bulletin_path, const ReportList& list,
                    const StandardOutputWriter& standard_output,
                    const std::vector<std::string>& protected_paths) {
  if (BulletinsSuppressed(bulletin_path)) return;
  Bulletins bulletins(bulletin_path, protected_paths);
  for (const ReportEntry& entry : list) bulletins.AddEntry(entry);
  bulletins.Finish(&standard_output);
}

}  // namespace quevis
