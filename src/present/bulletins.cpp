#include "present/bulletins.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "console/conversions.h"
#include "console/posix_io.h"
#include "console/errors.h"
#include "present/banner_texts.h"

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
constexpr std::string_view kReset = "\x1b[0m";

constexpr std::string_view kHeaderInterior =
    "    Name                       Upload   /   Download    Ratio   Old    "
    "New ";
static_assert(kHeaderInterior.size() == kInterior);

std::string Spaces(size_t count) { return std::string(count, ' '); }

std::string NoticeInterior() {
  return Spaces(18) + std::string(kBulletinCopyrightNotice) + Spaces(19);
}

std::string TelephoneInterior() {
  return Spaces(30) + std::string(kContactTelephone) + Spaces(31);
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

// inside in a colour, back to white before the frame.
std::string Coloured(std::string_view colour, std::string_view inside) {
  return std::string(colour) + std::string(inside) + std::string(kBrightWhite);
}

// Where writing path lands: the file itself, or for a symbolic link (or a
// chain of them) the file it points to, so that the link stays a link. A
// relative link text counts from the link's folder; a dangling link ends
// where the new file is to go.
std::string ResolveLinks(std::string path, const std::string& location) {
  // As many links as the kernel follows in one path.
  constexpr int kMostLinks = 40;
  for (int links = 0;; ++links) {
    struct stat status;
    if (posix::Lstat(path, &status) != 0) {
      if (errno == ENOENT) return path;
      ThrowIoError(errno, IoDirection::kOther, location, path);
    }
    if (!S_ISLNK(status.st_mode)) return path;
    if (links == kMostLinks) {
      ThrowIoError(ELOOP, IoDirection::kOther, location, path);
    }
    std::string text;
    if (posix::ReadLink(path, &text) != 0) {
      ThrowIoError(errno, IoDirection::kOther, location, path);
    }
    if (text.empty()) ThrowIoError(ENOENT, IoDirection::kOther, location, path);
    if (text.front() == '/') {
      path = std::move(text);
    } else {
      std::string folder = posix::ParentFolder(path);
      path = (folder == "/" ? folder : folder + "/") + text;
    }
  }
}

// Replaces the file at path whole or not at all: the bytes go to a new file
// beside it, which is synced and renamed over it, and the folder is synced.
// On a failure the old file stays and the new one is removed. A symbolic
// link at path is followed, and the file it points to is replaced.
class AtomicReplacement {
 public:
  AtomicReplacement(const std::string& path, std::string location)
      : location_(std::move(location)), path_(ResolveLinks(path, location_)) {}

  void Write(std::string_view bytes) {
    RefuseReadOnly();
    FileDescriptor file = CreateTemporary();
    if (!file.valid()) {
      RewriteInPlace(bytes);
      return;
    }
    if (struct stat old;
        posix::Stat(path_, &old) == 0 && S_ISREG(old.st_mode)) {
      posix::MatchOwnerAndMode(file.get(), old);
    }
    if (!posix::WriteFully(file.get(), bytes.data(), bytes.size())) {
      Fail(errno, IoDirection::kWrite);
    }
    if (posix::Fsync(file.get()) != 0) Fail(errno, IoDirection::kWrite);
    if (int error = file.Close(); error != 0) Fail(error, IoDirection::kWrite);
    if (posix::Rename(temporary_, path_) != 0) {
      Fail(errno, IoDirection::kWrite);
    }
    temporary_.clear();
    if (posix::SyncParentFolder(path_) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
  }

 private:
  // The rename would replace a read-only bulletin, so it is refused here, as
  // opening it for writing would be: when none of its write permission bits
  // is set (root included, whom the kernel lets write anything), or when this
  // process may not open it for writing.
  void RefuseReadOnly() const {
    struct stat status;
    if (posix::Stat(path_, &status) != 0) {
      if (errno == ENOENT) return;
      ThrowIoError(errno, IoDirection::kOther, location_, path_);
    }
    if (!S_ISREG(status.st_mode)) return;  // the rename reports what it is
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      ThrowIoError(EACCES, IoDirection::kWrite, location_, path_);
    }
    FileDescriptor probe(posix::Open(path_, O_WRONLY | O_NOCTTY));
    if (!probe.valid())
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
  }

  // Created exclusively, so no other file is ever overwritten through it; a
  // name left by an earlier run is skipped. Not valid when this process may
  // not create files in the folder (EACCES, EPERM) but the bulletin is
  // there to be rewritten in place.
  FileDescriptor CreateTemporary() {
    const std::string stem = path_ + ".tmp" + std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
      std::string name = stem + std::to_string(attempt);
      int fd = posix::Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
      if (fd >= 0) {
        temporary_ = std::move(name);
        return FileDescriptor(fd);
      }
      const int error = errno;
      if ((error == EACCES || error == EPERM) && RegularFileExists()) {
        return FileDescriptor();
      }
      if (error != EEXIST || attempt == 99) {
        ThrowIoError(error, IoDirection::kWrite, location_, path_);
      }
    }
  }

  bool RegularFileExists() const {
    struct stat status;
    return posix::Stat(path_, &status) == 0 && S_ISREG(status.st_mode);
  }

  // A sysop who lets the runner write the bulletins but not their folder
  // gets them rewritten in place, as before they were replaced whole: a
  // failure part way then leaves a partial bulletin.
  void RewriteInPlace(std::string_view bytes) {
    FileDescriptor file(posix::Open(path_, O_WRONLY | O_TRUNC | O_NOCTTY));
    if (!file.valid()) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
    if (!posix::WriteFully(file.get(), bytes.data(), bytes.size()) ||
        posix::Fsync(file.get()) != 0) {
      ThrowIoError(errno, IoDirection::kWrite, location_, path_);
    }
    if (int error = file.Close(); error != 0) {
      ThrowIoError(error, IoDirection::kWrite, location_, path_);
    }
  }

  [[noreturn]] void Fail(int error, IoDirection direction) {
    posix::Unlink(temporary_);
    temporary_.clear();
    ThrowIoError(error, direction, location_, path_);
  }

  std::string location_;
  std::string path_;  // the file replaced, past any links
  std::string temporary_;
};

// "WriteBulletins BLT3" for /bbs/BLT3 (the name as ShownPath shows it).
std::string Location(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return "WriteBulletins " +
         ShownPath(slash == std::string::npos ? path : path.substr(slash + 1));
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
  AtomicReplacement(path, Location(path)).Write(bytes);
}

}  // namespace

std::string PlainBulletin(const ReportList& list) {
  std::string out;
  out.reserve(8 * 80 + list.size() * 80);
  out += ' ';
  out += EdgeLine(kTopLeft, kTopRight);
  out += kLineEnd;
  AppendFramedLine(out, Spaces(17) + std::string(kTitle) + Spaces(3) +
                            std::string(kVersion) + Spaces(18));
  AppendFramedLine(out, NoticeInterior());
  AppendFramedLine(out, TelephoneInterior());
  AppendFramedLine(out, Spaces(kInterior));
  AppendFramedLine(out, kHeaderInterior);
  out += ' ';
  out += EdgeLine(kBottomLeft, kBottomRight);
  out += kLineEnd;
  for (const ReportEntry& entry : list) {
    out += "   ";
    out += LogLineText(entry);
    out += kLineEnd;
  }
  return out;
}

std::string ColourBulletin(const ReportList& list) {
  std::string out;
  out.reserve(8 * 100 + list.size() * 120);
  out += ' ';
  out += kBrightWhite;
  out += EdgeLine(kTopLeft, kTopRight);
  out += kLineEnd;
  AppendFramedLine(
      out, Spaces(18) +
               Coloured(kBrightCyan, std::string(kTitle) + Spaces(2) +
                                         std::string(kVersion) + Spaces(18)));
  AppendFramedLine(out, Coloured(kBrightYellow, NoticeInterior()));
  AppendFramedLine(out, Coloured(kBrightYellow, TelephoneInterior()));
  AppendFramedLine(out, Spaces(kInterior));
  AppendFramedLine(out, Coloured(kBrightBlue, kHeaderInterior));
  out += ' ';
  out += EdgeLine(kBottomLeft, kBottomRight);
  out += kLineEnd;
  for (const ReportEntry& entry : list) {
    out += "   ";
    out += kBrightYellow;
    out += entry.Name;
    out += "    ";
    out += kBrightWhite;
    out += entry.Upload;
    out += "      ";
    out += entry.Download;
    out += "     ";
    out += kBrightMagenta;
    out += entry.Ratio;
    out += "    ";
    out += kBrightGreen;
    out += entry.Old;
    out += "    ";
    out += kBrightRed;
    out += entry.New;
    out += kLineEnd;
  }
  out += kReset;
  out += kLineEnd;
  return out;
}

bool BulletinsSuppressed(std::string_view bulletin_path) {
  return UpperCaseAscii(bulletin_path) == "NONE";
}

void WriteBulletins(const std::string& bulletin_path, const ReportList& list,
                    const StandardOutputWriter& standard_output) {
  if (BulletinsSuppressed(bulletin_path)) return;
  if (bulletin_path.empty()) {
    // The plain bulletin goes to standard output and the colour one to "G".
    standard_output(PlainBulletin(list));
  } else {
    ReplaceFile(bulletin_path, PlainBulletin(list));
  }
  ReplaceFile(bulletin_path + "G", ColourBulletin(list));
}

}  // namespace quevis
