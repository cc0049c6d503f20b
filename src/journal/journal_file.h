// The journal on disk: read a piece at a time, kept to its bound, and
// appended to as a run stores its levels.
//
// The journal sits beside the user file and is opened through the same
// path rule (safe_path.h), relative to the folder it resolved to. A run
// opens it only while it holds the user file's lock, so no two writers
// meet. Before its entry the run puts in place, whole through a
// ReplacementFile, a new journal holding the entries to keep when the old
// one has passed a bound by a quarter or ends in bytes that do not read as
// whole lines: a run killed part way leaves the old journal or the new
// one, never a mix, and an entry is only ever appended after whole lines.
// The journal is never held whole in memory: it is read through
// JournalParser; a run finds its last entry from the end of the file. An
// entry of at most kHeldEntryBytes is read and parsed once, and what the
// pass compares of it held (HeldLevels); a longer one's moves are read
// again from the file as the pass goes, so memory stays bounded.
//
// The journal is one of the run's files (files/run_files.h), kept by their
// rule; besides, a file there is written to only when it reads as a journal
// (its first line a journal's), has no other name (appending would write
// through a hard link) and may be read and written. A journal the run makes
// takes the user file's owner and group, as the backup does.
#ifndef QUEVIS_JOURNAL_JOURNAL_FILE_H_
#define QUEVIS_JOURNAL_JOURNAL_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/run_files.h"
#include "files/safe_path.h"
#include "journal/journal.h"

namespace quevis {

// The journal's path: the user file's with ".quevis-journal" added, a name
// no DOS program can make.
std::string JournalPath(const std::string& users_path);

// The lines of one entry, read again from the journal in the order
// written, a piece at a time. The descriptor is the journal as it was
// opened, so the lines are there even after a trim has put a new journal
// in its place.
class EntryLines {
 public:
  EntryLines() = default;
  // The lines of entry number, between begin and end of file, which
  // messages name shown_path.
  EntryLines(int file, std::string shown_path, size_t begin, size_t end,
             int64_t number)
      : file_(file),
        shown_path_(std::move(shown_path)),
        next_read_(begin),
        end_(end),
        number_(number) {}
  // The next move, or the next record left alone; none after the last, or
  // after where the journal was cut (or a line grew past the longest the
  // journal reads) since it was read. A failed read is a RunTimeError.
  std::optional<JournalMove> NextMove();
  std::optional<JournalLeftAlone> NextLeftAlone();
  // The next move into move, the storage of its strings kept from move to
  // move (with items kLevels its totals and reason checked, not read);
  // false after the last.
  bool NextMove(JournalMove& move, MoveItems items);

 private:
  // The next line, without its "\n", valid until the next call.
  std::optional<std::string_view> NextLine();
  int file_ = -1;
  std::string shown_path_;
  size_t next_read_ = 0;  // where the next piece is read from
  size_t end_ = 0;
  int64_t number_ = 0;
  std::string pending_;  // read, not yet taken
  size_t taken_ = 0;     // of pending_
};

// A level the journal's last entry stored, as a run's pass compares it
// with the record; name is valid until the next level is read.
struct StoredLevel {
  int64_t record_number = 0;
  std::string_view name;
  int before = 0;
  int after = 0;
};

// The most text of a last entry that a run holds while it reads it, and
// whose levels it keeps (a heavy night's entry at tens of thousands of
// users); a longer entry is read again from the file as the pass goes.
inline constexpr size_t kHeldEntryBytes = 2 * 1024 * 1024;

// What a run's pass needs of a last entry it held: each level stored, in
// the order written, the names in one buffer, and the records the entry
// found did not stick, in the order written.
struct HeldLevels {
  struct Level {
    int64_t record_number = 0;
    uint32_t name_at = 0;
    uint16_t name_size = 0;
    uint8_t before = 0;
    uint8_t after = 0;
  };
  std::vector<Level> levels;
  std::string names;
  std::vector<int64_t> not_stuck;
};

// The last entry's stored levels and the records it found did not stick,
// each in the order written: from what the scan held, or else read from
// the file a piece at a time (two cursors over its lines).
class LastEntryReader {
 public:
  LastEntryReader() = default;
  explicit LastEntryReader(const HeldLevels* held) : held_(held) {}
  explicit LastEntryReader(const EntryLines& lines)
      : moves_(lines), left_alone_(lines) {}
  std::optional<StoredLevel> NextLevel();
  std::optional<int64_t> NextNotStuck();

 private:
  const HeldLevels* held_ = nullptr;
  size_t next_level_ = 0;
  size_t next_not_stuck_ = 0;
  EntryLines moves_;
  EntryLines left_alone_;
  JournalMove move_;  // the last read from moves_
};

// The journal beside users_path as read, and the descriptor it was read
// through; none when there is no journal. For kLastHeaders only its last
// entry is read, found from the end of the file. A refused path or a failed
// read is a RunTimeError. The lines are handed to sink as they are read (see
// JournalCollector for one that keeps them); read.whole_bytes is how far
// they read whole, and read.entries what the collector given kept.
struct JournalScan {
  JournalRead read;
  FileDescriptor file;
  std::string shown_path;
  size_t size = 0;           // the bytes the file held
  int64_t entries_read = 0;  // handed to the sink, held or not
  // The file's first bytes, read once, where its first line is looked at:
  // the first entry's number, and whether it reads as a journal.
  std::string start;
  // What the pass needs of the last entry, when it was held (read once).
  std::optional<HeldLevels> held_levels;
  // The lines of the last entry read; none when there is none.
  EntryLines LastEntryLines() const;
  // Its stored levels, held or read from the file.
  LastEntryReader LastEntry() const;
};
JournalScan ScanJournalFile(const std::string& users_path,
                            JournalItems items = JournalItems::kEveryEntry);
JournalScan ScanJournalFile(const std::string& users_path, JournalSink& sink);

// What a run keeps of the journal scan read (kLastHeaders) so that its
// own entry leaves it within bounds, as JournalWriter::Open decides it:
// the bytes kept, how many entries the journal holds (from the numbers of
// its first and last; none when they cannot be told) and how many of them
// stay. A dry run says it; only a run trims.
struct JournalTrim {
  ByteRange kept;
  std::optional<int64_t> held;
  int64_t kept_entries = 0;
};
JournalTrim RunsJournalTrim(const JournalScan& scan,
                            const JournalBounds& bounds);

// "USERS.quevis-journal: 12 bytes at the end do not read as whole lines",
// or empty when every byte read so; what a reader says of a journal cut
// or damaged (the next run drops those bytes).
std::string UnreadJournalBytes(const JournalScan& scan);

// True when bytes, the start of a file, begin as a journal does: empty, a
// first line JournalParser takes, or the start of one cut short.
bool StartsAsAJournal(std::string_view bytes);

// The check mode of the journal's step: what would stop a run from keeping
// the journal at names' journal path, looked at without changing anything:
// the rule of the run's files, a file there the run could not read and
// write, one with more than one name, or one whose first line is not a
// journal's. None when there is no journal yet: the run makes it in the
// user file's folder, as it makes the backup. JournalWriter::Open asks it
// too before it writes.
PathRefusal JournalRefusal(const RunFileNames& names);
// JournalRefusal past the rule of the run's files, for a caller that has
// asked the rule already (RunFileRefusals).
PathRefusal JournalOwnRefusal(const RunFileNames& names);

class JournalWriter {
 public:
  // Reads the journal and, once it has passed bounds by a quarter (or ends
  // in bytes that do not read as whole lines), replaces it by the entries
  // to keep so that one more leaves it within bounds; it is opened for
  // appending, or made, at the first Append. items says which entries
  // held() keeps whole; for kLastHeaders (a run) only the last entry's
  // header is read, from the end of the file, and nothing before it is
  // parsed. What JournalRefusal finds, and a journal that changed from one
  // look to the next, refuse it before anything is written. Failures are
  // RunTimeErrors.
  static std::unique_ptr<JournalWriter> Open(const RunFileNames& names,
                                             const JournalBounds& bounds,
                                             JournalItems items);
  ~JournalWriter();

  // What the journal held when opened, before its trimming: its last entry
  // is the one before this one even when the bound drops it from the file,
  // and numbers go on from it.
  const JournalRead& held() const { return held_.read; }
  // The scan held() came from.
  const JournalScan& scan() const { return held_; }
  LastEntryReader LastEntry() const { return held_.LastEntry(); }
  // The number the next entry gets.
  int64_t NextNumber() const;
  // Lines appended in one write; a failed write is a RunTimeError.
  void Append(std::string_view lines);
  // What was appended, on disk. A failed sync is final: every Append and
  // Sync after it fails with the same error.
  void Sync();

 private:
  JournalWriter() = default;
  void OpenForAppending();
  [[noreturn]] void ThrowSyncFailed() const;
  // The rule of the run's files asked of what was opened.
  void RefuseOpened(const struct stat& opened) const;
  RunFileNames names_;
  PathInFolder path_;
  JournalScan held_;
  FileDescriptor file_;
  bool name_on_disk_ = false;  // the journal's folder holds its name
  int sync_failed_ = 0;        // the errno of a failed sync, which is final
};

}  // namespace quevis

#endif  // QUEVIS_JOURNAL_JOURNAL_FILE_H_
