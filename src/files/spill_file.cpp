#include "files/spill_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "files/io_errors.h"

namespace quevis {
namespace {

// Each record is framed by its length, so any byte may be in it.
using RecordSize = uint32_t;

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] == '/' ? folder : "/tmp";
}

// The framed records of bytes handed to each, as far as they are whole;
// returns how many bytes that took.
size_t HandWhole(std::string_view bytes,
                 const std::function<void(std::string_view)>& each) {
  size_t at = 0;
  while (bytes.size() - at >= sizeof(RecordSize)) {
    RecordSize size = 0;
    std::memcpy(&size, bytes.data() + at, sizeof size);
    if (bytes.size() - at - sizeof size < size) break;
    each(bytes.substr(at + sizeof size, size));
    at += sizeof size + size;
  }
  return at;
}

}  // namespace

void SpillFile::Append(std::string_view record) {
  const RecordSize size = static_cast<RecordSize>(record.size());
  pending_.append(reinterpret_cast<const char*>(&size), sizeof size);
  pending_.append(record);
  ++records_;
  if (pending_.size() >= kPiece && !in_memory_) in_memory_ = !WritePending();
}

bool SpillFile::WritePending() {
  if (!file_.valid()) {
    file_ = FileDescriptor(
        posix::Open(TemporaryFolder(), O_TMPFILE | O_RDWR, 0600));
    if (!file_.valid()) return false;
  }
  if (!posix::WriteFully(file_.get(), pending_.data(), pending_.size())) {
    // What a short write put there is not counted: the rest stays here.
    return false;
  }
  written_ += pending_.size();
  pending_.clear();
  return true;
}

void SpillFile::ReadBack(const std::function<void(std::string_view)>& each) {
  std::string piece;  // read, from the first record not yet handed on
  for (size_t at = 0; at < written_;) {
    const size_t had = piece.size();
    const size_t want = std::min(kPiece, written_ - at);
    piece.resize(had + want);
    const ssize_t got = posix::PreadFully(file_.get(), piece.data() + had, want,
                                          static_cast<off_t>(at));
    if (got != static_cast<ssize_t>(want)) {
      ThrowIoError(got < 0 ? errno : EIO, IoDirection::kRead, "ReadHeldLines",
                   TemporaryFolder() + " (an unnamed file)");
    }
    at += want;
    piece.erase(0, HandWhole(piece, each));
  }
  // What the file held ends on a record's end, and the rest follows.
  HandWhole(pending_, each);
  file_ = FileDescriptor();
  pending_ = std::string();
  written_ = 0;
  records_ = 0;
  in_memory_ = false;
}

}  // namespace quevis
