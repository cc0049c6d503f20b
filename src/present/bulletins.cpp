#include "present/bulletins.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "console/posix_io.h"
#include "driver/errors.h"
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

// Replaces the file at path whole or not at all: the bytes go to a new file
// beside it, which is synced and renamed over it, and the folder is synced.
// On a failure the old file stays and the new one is removed.
class AtomicReplacement {
 public:
  AtomicReplacement(std::string path, std::string location)
      : path_(std::move(path)), location_(std::move(location)) {}

  void Write(std::string_view bytes) {
    RefuseReadOnly();
    FileDescriptor file = CreateTemporary();
    if (struct stat old; posix::Stat(path_, &old) == 0 && S_ISREG(old.st_mode)) {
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
  // name left by an earlier run is skipped.
  FileDescriptor CreateTemporary() {
    const std::string stem = path_ + ".tmp" + std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
      std::string name = stem + std::to_string(attempt);
      int fd = posix::Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
      if (fd >= 0) {
        temporary_ = std::move(name);
        return FileDescriptor(fd);
      }
      if (errno != EEXIST || attempt == 99) {
        ThrowIoError(errno, IoDirection::kWrite, location_, path_);
      }
    }
  }

  [[noreturn]] void Fail(int error, IoDirection direction) {
    posix::Unlink(temporary_);
    temporary_.clear();
    ThrowIoError(error, direction, location_, path_);
  }

  std::string path_;
  std::string location_;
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
  constexpr std::string_view kNone = "NONE";
  if (bulletin_path.size() != kNone.size()) return false;
  for (size_t i = 0; i < kNone.size(); ++i) {
    char c = bulletin_path[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kNone[i]) return false;
  }
  return true;
}

void WriteBulletins(const std::string& bulletin_path, const ReportList& list) {
  if (BulletinsSuppressed(bulletin_path)) return;
  if (bulletin_path.empty()) {
    // The plain bulletin goes to standard output and the colour one to "G".
    const std::string plain = PlainBulletin(list);
    if (!posix::WriteFully(STDOUT_FILENO, plain.data(), plain.size())) {
      ThrowIoError(errno, IoDirection::kWrite, "WriteBulletins stdout",
                   "standard output");
    }
  } else {
    ReplaceFile(bulletin_path, PlainBulletin(list));
  }
  ReplaceFile(bulletin_path + "G", ColourBulletin(list));
}

}  // namespace quevis
