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
  AppendFramedLine(out, Spaces(style.title_lead) +
                            Coloured(style, style.title,
                                     std::string(kTitle) +
                                         Spaces(style.title_gap) +
                                         std::string(kVersion) + Spaces(18)));
  AppendFramedLine(
      out, Coloured(style, style.notice,
                    Spaces(18) + std::string(kBulletinCopyrightNotice) +
                        Spaces(19)));
  AppendFramedLine(out, Coloured(style, style.notice,
                                 Spaces(30) + std::string(kContactTelephone) +
                                     Spaces(31)));
  AppendFramedLine(out, Spaces(kInterior));
  AppendFramedLine(out, Coloured(style, style.header, kHeaderInterior));
  out += ' ';
  out += EdgeLine(kBottomLeft, kBottomRight);
  out += kLineEnd;
  return out;
}

// An entry's line: three spaces, the report line with the callers' name,
// the line end.
void AppendEntryLine(std::string& out, const ReportEntry& entry,
                     const BulletinStyle& style) {
  ReportEntry shown = entry;
  shown.Name = BulletinName(entry.Name);
  out += "   ";
  AppendReportLine(out, shown, style.line);
  out += kLineEnd;
}

std::string WholeBulletin(const ReportList& list, const BulletinStyle& style) {
  std::string out = Banner(style);
  for (const ReportEntry& entry : list) AppendEntryLine(out, entry, style);
  out += style.closing;
  return out;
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

// "WriteBulletins BLT3" for /bbs/BLT3.
std::string Location(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return "WriteBulletins " +
         (slash == std::string::npos ? path : path.substr(slash + 1));
}

void ReplaceFile(const std::string& path, std::string_view bytes) {
  AtomicReplacement(path, Location(path)).Write(bytes);
}

}  // namespace

std::string PlainBulletin(const ReportList& list) {
  return WholeBulletin(list, kPlainStyle);
}

std::string ColourBulletin(const ReportList& list) {
  return WholeBulletin(list, kColourStyle);
}

std::string BulletinName(std::string_view name) {
  std::string shown(name);
  for (char& byte : shown) {
    const auto code = static_cast<unsigned char>(byte);
    if (code == 0) {
      byte = ' ';
    } else if (code < 32 || code == 127) {
      byte = '?';
    }
  }
  return shown;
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
