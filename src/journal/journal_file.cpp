#include "journal/journal_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "files/io_errors.h"
#include "files/posix_io.h"
#include "files/replacement_file.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

PathInFolder ResolveJournal(const std::string& journal_path,
                            IoDirection direction) {
  ResolvedPath resolved = ResolvePath(journal_path);
  if (resolved.refusal) {
    ThrowIoError(resolved.refusal.errno_value, direction, "OpenJournal",
                 journal_path);
  }
  return std::move(resolved.path);
}

[[noreturn]] void ThrowJournalRefusal(const PathRefusal& refusal) {
  throw RunTimeError(IoErrorNumber(refusal.errno_value, IoDirection::kWrite),
                     "OpenJournal", refusal.reason);
}

constexpr size_t kPiece = 64 * 1024;
// What is read of the journal's start to look at its first line, a begin
// line, which is short.
constexpr size_t kFirstLineLook = 256;

// What stops a run from writing to the journal that is there (status, and
// whether it reads as one), beyond the rule of the run's files.
PathRefusal KeptJournalRefusal(const std::string& path,
                               const struct stat& status,
                               bool reads_as_journal) {
  PathRefusal refusal;
  refusal.errno_value = EACCES;
  refusal.reason_says_all = true;
  if (status.st_nlink > 1) {
    refusal.reason = ShownPath(path) + ": has " +
                     DecimalText(static_cast<int64_t>(status.st_nlink)) +
                     " names (hard links); a journal is written only "
                     "under a name of its own";
  } else if (!reads_as_journal) {
    refusal.reason = ShownPath(path) +
                     ": its first line is not a journal line, so it is not "
                     "replaced or written to; move it aside";
  } else {
    return {};
  }
  return refusal;
}

// The file's first bytes, where its first line is looked at: a begin line
// is short, so a run that reads only the journal's last entry reads no more
// of its start than this. None, with errno set, when it cannot be read.
std::optional<std::string> ReadStart(int file) {
  std::string start(kFirstLineLook, '\0');
  const ssize_t got = posix::PreadFully(file, start.data(), start.size(), 0);
  if (got < 0) return std::nullopt;
  start.resize(static_cast<size_t>(got));
  return start;
}

// Opens the journal at path for reading into scan; false when it is not
// there. *status is its status.
bool OpenForScan(const PathInFolder& path, JournalScan& scan,
                 struct stat* status) {
  OpenedFile opened = OpenRegularFile(path, O_RDONLY);
  if (opened.refusal) {
    if (opened.refusal.errno_value == ENOENT) return false;
    ThrowIoError(opened.refusal.errno_value, IoDirection::kRead, "ReadJournal",
                 path.shown_path);
  }
  if (status != nullptr) *status = opened.status;
  std::optional<std::string> start = ReadStart(opened.file.get());
  if (!start) {
    ThrowIoError(errno, IoDirection::kRead, "ReadJournal", path.shown_path);
  }
  scan.file = std::move(opened.file);
  scan.shown_path = path.shown_path;
  scan.start = std::move(*start);
  return true;
}

// The bytes from `from` to the end of the file read a piece at a time and
// their lines handed to parser, as far as it takes them. Returns where the
// file ended, or with to_the_end false where reading stopped: at the end
// or soon after the first line not taken.
size_t ParseFrom(const JournalScan& scan, size_t from, JournalParser& parser,
                 bool to_the_end) {
  std::string pending;       // read, from the first line not yet taken
  size_t pending_at = from;  // where pending starts in the file
  bool taking = true;        // no line refused yet
  size_t at_end = from;
  char piece[kPiece];
  for (;;) {
    const ssize_t got = posix::PreadFully(scan.file.get(), piece, sizeof piece,
                                          static_cast<off_t>(at_end));
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, "ReadJournal", scan.shown_path);
    }
    at_end += static_cast<size_t>(got);
    if (taking) {
      pending.append(piece, static_cast<size_t>(got));
      size_t at = 0;
      for (size_t end; (end = pending.find('\n', at)) != std::string::npos;
           at = end + 1) {
        if (!parser.Take(std::string_view(pending).substr(at, end - at),
                         pending_at + at)) {
          taking = false;
          break;
        }
      }
      pending.erase(0, at);
      pending_at += at;
      // A line longer than any the journal reads is not whole.
      if (pending.size() > kLongestJournalLine) taking = false;
      if (!taking) pending = std::string();
    }
    if (static_cast<size_t>(got) < sizeof piece || (!taking && !to_the_end)) {
      break;
    }
  }
  return at_end;
}

// The journal at path read through a parser into sink, a piece at a time;
// none when it is not there. *status is its status.
JournalScan Scan(const PathInFolder& path, JournalSink& sink,
                 struct stat* status) {
  JournalScan scan;
  if (!OpenForScan(path, scan, status)) return scan;
  JournalParser parser(sink);
  scan.size = ParseFrom(scan, 0, parser, true);
  scan.read.whole_bytes = parser.Finish();
  scan.entries_read = parser.entries();
  return scan;
}

// Scan into a collector of items, keeping last_headers headers.
JournalScan Collect(const PathInFolder& path, JournalItems items,
                    size_t last_headers, struct stat* status) {
  JournalCollector collector(items, last_headers);
  JournalScan scan = Scan(path, collector, status);
  scan.read = collector.Finish(scan.read.whole_bytes);
  return scan;
}

constexpr std::string_view kBeginWord = "begin ";

// The start of every line before end that begins with "begin ", newest
// first, handed to visit until it returns false; the file is read
// backwards a piece at a time, and nothing of it is parsed.
void BeginLinesBackward(const JournalScan& scan, size_t end,
                        const std::function<bool(size_t)>& visit) {
  char piece[kPiece + kBeginWord.size()];
  for (size_t high = end; high > 0;) {
    const size_t low = high > kPiece ? high - kPiece : 0;
    // The piece and the first bytes of the one after it, for a line that
    // starts where this piece ends.
    const size_t want = std::min(high + kBeginWord.size(), end) - low;
    const ssize_t got = posix::PreadFully(scan.file.get(), piece, want,
                                          static_cast<off_t>(low));
    if (got != static_cast<ssize_t>(want)) {
      ThrowIoError(got < 0 ? errno : EIO, IoDirection::kRead, "ReadJournal",
                   scan.shown_path);
    }
    const auto begins_at = [&](size_t start) {
      return start + kBeginWord.size() <= low + want &&
             std::string_view(piece + (start - low), kBeginWord.size()) ==
                 kBeginWord;
    };
    for (size_t newline = high - low; newline > 0;) {
      const void* found = memrchr(piece, '\n', newline);
      if (found == nullptr) break;
      newline = static_cast<size_t>(static_cast<const char*>(found) - piece);
      const size_t start = low + newline + 1;
      if (begins_at(start) && !visit(start)) return;
    }
    if (low == 0 && begins_at(0) && !visit(0)) return;
    high = low;
  }
}

// The header of the last entry parsed, and what a run's pass compares of
// it.
class HeldEntrySink : public JournalSink {
 public:
  MoveItems MoveItemsRead() const override { return MoveItems::kLevels; }
  void Begun(const JournalEntry& entry) override {
    held.levels.clear();
    held.names.clear();
    held.not_stuck.clear();
    headers.Begun(entry);
  }
  void Moved(const JournalEntry&, const JournalMove& move) override {
    held.levels.push_back(HeldLevels::Level{
        move.record_number, static_cast<uint32_t>(held.names.size()),
        static_cast<uint16_t>(move.name.size()),
        static_cast<uint8_t>(move.before), static_cast<uint8_t>(move.after)});
    held.names += move.name;
  }
  void LeftAlone(const JournalEntry&, const JournalLeftAlone& left) override {
    if (left.why == kDidNotStick) held.not_stuck.push_back(left.record_number);
  }
  void Ended(const JournalEntry& entry) override { headers.Ended(entry); }
  JournalCollector headers{JournalItems::kLastHeaders};
  HeldLevels held;
};

// The lines of text, which starts at offset in the file, handed to parser
// as far as it takes them.
void ParseText(std::string_view text, size_t offset, JournalParser& parser) {
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
       at = end + 1) {
    if (!parser.Take(text.substr(at, end - at), offset + at)) return;
  }
}

struct FreeWindow {
  void operator()(char* bytes) const { std::free(bytes); }
};

// Memory for the last window bytes of a journal. A whole window is asked
// as one huge page where the kernel gives them (a hint, refused or not):
// a heavy night's entry fills hundreds of small pages, each a fault.
std::unique_ptr<char[], FreeWindow> WindowBytes(size_t window) {
  if (window == kHeldEntryBytes) {
    if (void* bytes = std::aligned_alloc(kHeldEntryBytes, kHeldEntryBytes)) {
      madvise(bytes, kHeldEntryBytes, MADV_HUGEPAGE);
      return std::unique_ptr<char[], FreeWindow>(static_cast<char*>(bytes));
    }
  }
  void* bytes = std::malloc(std::max<size_t>(window, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  return std::unique_ptr<char[], FreeWindow>(static_cast<char*>(bytes));
}

// The fewest bytes a move line takes: `move 1 1 "" 0 0 0 0 0 ""` and its
// end of line.
constexpr size_t kShortestMoveLine = 25;

// The last entry read from the end of the file into memory and parsed
// once, when it lies within the last kHeldEntryBytes; false, with nothing
// taken, when it does not.
bool HoldLastEntry(JournalScan& scan) {
  const size_t window = std::min(scan.size, kHeldEntryBytes);
  const size_t base = scan.size - window;
  // The file's bytes from base on, filled from the end: left unwritten
  // below what was read, so only that takes memory.
  const std::unique_ptr<char[], FreeWindow> bytes = WindowBytes(window);
  const std::string_view text(bytes.get(), window);
  const auto begins_at = [&](size_t start) {
    return text.substr(start - base).starts_with(kBeginWord);
  };
  // The entry beginning at start, parsed; false when none reads from there.
  const auto parsed_from = [&](size_t start) {
    HeldEntrySink sink;
    // Room for as many levels as the text could hold, so that they are
    // never copied as they grow; a page is memory only once written.
    const std::string_view entry = text.substr(start - base);
    sink.held.levels.reserve(entry.size() / kShortestMoveLine);
    sink.held.names.reserve(entry.size());
    JournalParser parser(sink);
    ParseText(entry, start, parser);
    const size_t whole = parser.Finish();
    if (parser.entries() == 0) return false;
    scan.read = sink.headers.Finish(whole);
    scan.entries_read = parser.entries();
    scan.held_levels = std::move(sink.held);
    return true;
  };
  for (size_t high = scan.size; high > base;) {
    const size_t low = std::max(high > kPiece ? high - kPiece : 0, base);
    const ssize_t got =
        posix::PreadFully(scan.file.get(), bytes.get() + (low - base),
                          high - low, static_cast<off_t>(low));
    if (got != static_cast<ssize_t>(high - low)) {
      ThrowIoError(got < 0 ? errno : EIO, IoDirection::kRead, "ReadJournal",
                   scan.shown_path);
    }
    for (size_t newline = high - low; newline > 0;) {
      const char* piece = bytes.get() + (low - base);
      const void* found = memrchr(piece, '\n', newline);
      if (found == nullptr) break;
      newline = static_cast<size_t>(static_cast<const char*>(found) - piece);
      const size_t start = low + newline + 1;
      if (start < scan.size && begins_at(start) && parsed_from(start)) {
        return true;
      }
    }
    if (low == 0) return begins_at(0) && parsed_from(0);
    high = low;
  }
  return false;
}

// The journal at path with only its last entry read: found from the end of
// the file (the last "begin" line whose entry reads whole), so that what
// comes before it costs nothing. read.entries holds that entry's header and
// end fields; read.whole_bytes is where its last whole line ends. An entry
// within kHeldEntryBytes of the end is read once and what the pass needs of
// it held; a longer one is found from the end and parsed again forward.
JournalScan ScanLastEntry(const PathInFolder& path, struct stat* status) {
  JournalScan scan;
  if (!OpenForScan(path, scan, status)) return scan;
  struct stat opened = {};
  if (posix::Fstat(scan.file.get(), &opened) != 0) {
    ThrowIoError(errno, IoDirection::kRead, "ReadJournal", path.shown_path);
  }
  scan.size = static_cast<size_t>(opened.st_size);
  if (HoldLastEntry(scan)) return scan;
  BeginLinesBackward(scan, scan.size, [&scan](size_t begin) {
    JournalCollector collector(JournalItems::kLastHeaders);
    JournalParser parser(collector);
    ParseFrom(scan, begin, parser, false);
    const size_t whole = parser.Finish();
    if (parser.entries() == 0) return true;
    scan.read = collector.Finish(whole);
    scan.entries_read = parser.entries();
    return false;
  });
  return scan;
}

// The number of the journal's first entry, from its first line; none when
// that line is not a begin line.
std::optional<int64_t> FirstEntryNumber(const JournalScan& scan) {
  std::string_view text = scan.start;
  if (!text.starts_with(kBeginWord)) return std::nullopt;
  text.remove_prefix(kBeginWord.size());
  int64_t number = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data() + text.size() || *end != ' ') {
    return std::nullopt;
  }
  return number;
}

// The offsets of the begin lines of the entries before the last one's
// end, newest first, as many as bounds could keep.
std::vector<size_t> BeginsToKeep(const JournalScan& scan,
                                 const JournalBounds& bounds) {
  std::vector<size_t> begins;
  const size_t most =
      static_cast<size_t>(std::max<int64_t>(bounds.runs - 1, 0));
  const size_t whole = scan.read.whole_bytes;
  BeginLinesBackward(scan, whole, [&](size_t begin) {
    if (begins.size() >= most ||
        whole - begin > static_cast<uint64_t>(bounds.bytes)) {
      return false;
    }
    begins.push_back(begin);
    return true;
  });
  return begins;
}

// The journal replaced by the bytes [range.begin, range.end) of the file
// read, copied a piece at a time.
void ReplaceWithRange(const PathInFolder& path, const struct stat* like,
                      int from, ByteRange range) {
  // An empty range skips the loop and commits an empty journal. A failed read throws before Commit
  // is reached, and a failed write ends the loop and skips it.
  ReplacementFile replacement(path, like);
  ReplaceFailure failure = replacement.Create();
  char piece[kPiece];
  for (size_t at = range.begin; !failure && at < range.end;) {
    const size_t want = std::min(sizeof piece, range.end - at);
    const ssize_t got =
        posix::PreadFully(from, piece, want, static_cast<off_t>(at));
    if (got != static_cast<ssize_t>(want)) {
      ThrowIoError(got < 0 ? errno : EIO, IoDirection::kRead, "TrimJournal",
                   path.shown_path);
    }
    if (!posix::WriteFully(replacement.fd(), piece, want)) {
      failure =
          ReplaceFailure{errno == 0 ? EIO : errno, replacement.shown_path()};
    }
    at += want;
  }
  if (!failure) failure = replacement.Commit();
  if (failure) {
    ThrowIoError(failure.errno_value, IoDirection::kWrite, "TrimJournal",
                 failure.path);
  }
}

}  // namespace

std::string JournalPath(const std::string& users_path) {
  return users_path + ".quevis-journal";
}

std::optional<std::string_view> EntryLines::NextLine() {
  for (;;) {
    const size_t end = pending_.find('\n', taken_);
    if (end != std::string::npos) {
      const std::string_view line =
          std::string_view(pending_).substr(taken_, end - taken_);
      taken_ = end + 1;
      return line;
    }
    // A line longer than any the journal reads: written since the scan,
    // so nothing from it on is taken.
    if (pending_.size() - taken_ > kLongestJournalLine) end_ = next_read_;
    if (next_read_ >= end_) return std::nullopt;
    pending_.erase(0, taken_);
    taken_ = 0;
    const size_t want = std::min(kPiece, end_ - next_read_);
    const size_t had = pending_.size();
    pending_.resize(had + want);
    const ssize_t got = posix::PreadFully(file_, pending_.data() + had, want,
                                          static_cast<off_t>(next_read_));
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, "ReadJournal", shown_path_);
    }
    // Cut short since it was read: nothing past the cut is taken.
    if (got != static_cast<ssize_t>(want)) {
      end_ = next_read_ + static_cast<size_t>(got);
      pending_.resize(had + static_cast<size_t>(got));
    }
    next_read_ += static_cast<size_t>(got);
  }
}

std::optional<JournalMove> EntryLines::NextMove() {
  JournalMove move;
  if (!NextMove(move, MoveItems::kEvery)) return std::nullopt;
  return move;
}

bool EntryLines::NextMove(JournalMove& move, MoveItems items) {
  while (const std::optional<std::string_view> line = NextLine()) {
    if (MoveOfLine(*line, number_, items, move)) return true;
  }
  return false;
}

std::optional<JournalLeftAlone> EntryLines::NextLeftAlone() {
  while (const std::optional<std::string_view> line = NextLine()) {
    if (std::optional<JournalLeftAlone> left =
            LeftAloneOfLine(*line, number_)) {
      return left;
    }
  }
  return std::nullopt;
}

JournalTrim RunsJournalTrim(const JournalScan& scan,
                            const JournalBounds& bounds) {
  JournalTrim trim;
  trim.kept = {0, scan.size};
  const std::optional<int64_t> first =
      scan.file.valid() ? FirstEntryNumber(scan) : std::nullopt;
  if (!scan.read.entries.empty() && first &&
      *first <= scan.read.entries.back().number) {
    trim.held = scan.read.entries.back().number - *first + 1;
  }
  trim.kept_entries = trim.held.value_or(0);
  // Counting the one to come; no more are held than the numbers say.
  const int64_t entries = trim.held ? *trim.held + 1 : INT64_MAX;
  if (scan.size > 0 && (scan.read.whole_bytes != scan.size ||
                        JournalPastBounds(entries, scan.size, bounds))) {
    const std::vector<size_t> begins = BeginsToKeep(scan, bounds);
    trim.kept = KeptForNewEntry(begins, scan.read.whole_bytes, bounds);
    trim.kept_entries = 0;
    for (const size_t begin : begins) {
      trim.kept_entries += trim.kept.end > 0 && begin >= trim.kept.begin;
    }
  }
  return trim;
}

std::optional<StoredLevel> LastEntryReader::NextLevel() {
  if (held_ != nullptr) {
    if (next_level_ >= held_->levels.size()) return std::nullopt;
    const HeldLevels::Level& level = held_->levels[next_level_++];
    return StoredLevel{
        level.record_number,
        std::string_view(held_->names).substr(level.name_at, level.name_size),
        level.before, level.after};
  }
  if (!moves_.NextMove(move_, MoveItems::kLevels)) return std::nullopt;
  return StoredLevel{move_.record_number, move_.name, move_.before,
                     move_.after};
}

std::optional<int64_t> LastEntryReader::NextNotStuck() {
  if (held_ != nullptr) {
    if (next_not_stuck_ >= held_->not_stuck.size()) return std::nullopt;
    return held_->not_stuck[next_not_stuck_++];
  }
  while (const std::optional<JournalLeftAlone> left =
             left_alone_.NextLeftAlone()) {
    if (left->why == kDidNotStick) return left->record_number;
  }
  return std::nullopt;
}

LastEntryReader JournalScan::LastEntry() const {
  if (held_levels) return LastEntryReader(&*held_levels);
  return LastEntryReader(LastEntryLines());
}

EntryLines JournalScan::LastEntryLines() const {
  if (read.entries.empty()) return {};
  const JournalEntry& last = read.entries.back();
  return EntryLines(file.get(), shown_path, last.offset, read.whole_bytes,
                    last.number);
}

std::string UnreadJournalBytes(const JournalScan& scan) {
  if (scan.read.whole_bytes >= scan.size) return {};
  return scan.shown_path + ": " +
         DecimalText(static_cast<int64_t>(scan.size - scan.read.whole_bytes)) +
         " bytes at the end do not read as whole lines";
}

JournalScan ScanJournalFile(const std::string& users_path, JournalItems items) {
  const PathInFolder path =
      ResolveJournal(JournalPath(users_path), IoDirection::kRead);
  if (items == JournalItems::kLastHeaders) return ScanLastEntry(path, nullptr);
  return Collect(path, items, 1, nullptr);
}

JournalScan ScanJournalFile(const std::string& users_path, JournalSink& sink) {
  return Scan(ResolveJournal(JournalPath(users_path), IoDirection::kRead), sink,
              nullptr);
}

bool StartsAsAJournal(std::string_view bytes) {
  if (bytes.empty()) return true;
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) {
    // A first write cut short: what there is begins a begin line.
    constexpr std::string_view kBegin = "begin ";
    const size_t compared = std::min(bytes.size(), kBegin.size());
    return bytes.size() <= kLongestJournalLine &&
           bytes.substr(0, compared) == kBegin.substr(0, compared);
  }
  JournalCollector headers(JournalItems::kLastHeaders, 1);
  JournalParser parser(headers);
  return parser.Take(bytes.substr(0, end), 0);
}

PathRefusal JournalRefusal(const RunFileNames& names) {
  if (PathRefusal refusal = RunFileRefusal(names, RunFile::kJournal)) {
    return refusal;
  }
  return JournalOwnRefusal(names);
}

PathRefusal JournalOwnRefusal(const RunFileNames& names) {
  const std::string& path = names.path(RunFile::kJournal);
  if (path.empty()) return {};
  ResolvedPath resolved = ResolvePath(path);
  if (resolved.refusal) return resolved.refusal;
  OpenedFile opened = OpenRegularFile(resolved.path, O_RDWR);
  if (opened.refusal.errno_value == ENOENT) return {};
  if (opened.refusal) return opened.refusal;
  const std::optional<std::string> start = ReadStart(opened.file.get());
  if (!start) return RefusalFromErrno(path, errno);
  return KeptJournalRefusal(path, opened.status, StartsAsAJournal(*start));
}

std::unique_ptr<JournalWriter> JournalWriter::Open(const RunFileNames& names,
                                                   const JournalBounds& bounds,
                                                   JournalItems items) {
  if (PathRefusal refusal = JournalRefusal(names)) ThrowJournalRefusal(refusal);
  std::unique_ptr<JournalWriter> writer(new JournalWriter());
  writer->names_ = names;
  writer->path_ =
      ResolveJournal(names.path(RunFile::kJournal), IoDirection::kWrite);
  const PathInFolder& path = writer->path_;
  // Under the run's lock: what a run killed while trimming left behind.
  RemoveLeftNewFiles(path);
  struct stat status = {};
  JournalScan& held = writer->held_;
  ByteRange kept;
  if (items == JournalItems::kLastHeaders) {
    // A run: the last entry alone, and the count of entries from the
    // numbers of the first and the last (they only go up, so no more are
    // held than that).
    held = ScanLastEntry(path, &status);
    kept = RunsJournalTrim(held, bounds).kept;
  } else {
    held = Collect(path, items, 1, &status);
    kept = {0, held.size};
    if (held.read.whole_bytes != held.size ||
        JournalPastBounds(static_cast<int64_t>(held.read.entries.size()) + 1,
                          held.size, bounds)) {
      kept = KeptForNewEntry(held.read, bounds);
    }
  }
  // What was read is what its name holds, none of the run's other files,
  // and still a journal of its own: only then may it be replaced.
  if (held.file.valid()) {
    struct stat named;
    if (posix::FstatAt(path.folder.get(), path.name, &named,
                       AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != status.st_dev || named.st_ino != status.st_ino) {
      ThrowJournalRefusal(PathRefusal{
          EACCES, ShownPath(path.shown_path) +
                      ": changed while it was read, so it is not replaced"});
    }
    writer->RefuseOpened(status);
    if (PathRefusal refusal = KeptJournalRefusal(
            path.shown_path, status, StartsAsAJournal(held.start))) {
      ThrowJournalRefusal(refusal);
    }
  }
  if (kept.begin != 0 || kept.end != held.size) {
    ReplaceWithRange(path, &status, held.file.get(), kept);
  }
  // An old journal's name is on disk, and so is a trimmed one's.
  writer->name_on_disk_ = status.st_ino != 0;
  if (writer->name_on_disk_) writer->OpenForAppending();
  return writer;
}

JournalWriter::~JournalWriter() = default;

void JournalWriter::RefuseOpened(const struct stat& opened) const {
  if (PathRefusal refusal =
          OpenedRunFileRefusal(names_, RunFile::kJournal, opened)) {
    ThrowJournalRefusal(refusal);
  }
}

// A journal this run makes is made here, exclusively (a name that appeared
// since the journal was read is not written through), and takes the user
// file's owner and group.
void JournalWriter::OpenForAppending() {
  const bool make = !name_on_disk_;
  const int file = posix::OpenAt(path_.folder.get(), path_.name,
                                 O_WRONLY | O_APPEND | O_NOFOLLOW | O_NOCTTY |
                                     O_NONBLOCK | (make ? O_CREAT | O_EXCL : 0),
                                 0666);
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
  // A file made here is new; one opened by name is asked again.
  if (!make) RefuseOpened(opened);
  if (make) {
    if (const std::optional<struct stat> owner =
            NewFileOwner(names_, path_.folder.get())) {
      posix::MatchOwner(file, *owner);
    }
  }
}

int64_t JournalWriter::NextNumber() const {
  const JournalRead& read = held_.read;
  // Append does not update held_, so the number stays the same for the writer's whole life.
  return read.entries.empty() ? 1 : read.entries.back().number + 1;
}

void JournalWriter::Append(std::string_view lines) {
  if (lines.empty()) return;
  if (sync_failed_ != 0) ThrowSyncFailed();
  // A run that writes no line makes no journal.
  if (!file_.valid()) OpenForAppending();
  if (!posix::WriteFully(file_.get(), lines.data(), lines.size())) {
    ThrowIoError(errno, IoDirection::kWrite, "WriteJournal", path_.shown_path);
  }
}

// What the kernel could not write it may have dropped, so after a failed
// sync nothing more is written or synced: a later sync that succeeded would
// pass for one that covered the lost lines.
void JournalWriter::ThrowSyncFailed() const {
  throw RunTimeError(
      IoErrorNumber(sync_failed_, IoDirection::kWrite), "SyncJournal",
      ErrnoDetail(path_.shown_path, sync_failed_) +
          "; its sync failed, so this run's lines in it may not all be on "
          "disk, and nothing more was written to it");
}

void JournalWriter::Sync() {
  if (!file_.valid()) return;
  if (sync_failed_ != 0) ThrowSyncFailed();
  if (posix::Fsync(file_.get()) != 0) {
    sync_failed_ = errno;
    ThrowSyncFailed();
  }
  // A journal made by this run has its name on disk once its folder is.
  if (!name_on_disk_ && posix::SyncFolder(path_.folder.get()) != 0) {
    ThrowIoError(errno, IoDirection::kWrite, "SyncJournal", path_.shown_path);
  }
  name_on_disk_ = true;
}

}  // namespace quevis
