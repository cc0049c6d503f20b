// The journal as a run and an undo keep it, written ahead of the stores:
// the entry's begin and settings lines are on disk before its first level
// store, and a run's never before the night's backup is in place (a run
// that stores nothing and has no line to write leaves no entry, but for a
// night refused before its first store, whose entry says why), so whatever
// a power loss leaves, an entry names the night that may have changed
// levels. The
// lines of each block go to the journal after its stores and are synced
// with the user file before the bulletins; the end line, written once the
// user file is synced, says how it ended. An entry without one was cut
// short.
#ifndef QUEVIS_DRIVER_RUN_JOURNAL_H_
#define QUEVIS_DRIVER_RUN_JOURNAL_H_

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "config/settings.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {

// 2026-12-25T02:00:01Z, or with utc false the local time with its offset,
// 2026-12-25T03:00:01+0100.
std::string JournalTime(bool utc);

// The summary's counts, for the end line.
struct JournalCounts {
  int64_t records = 0;
  int64_t moved_down = 0;
  int64_t moved_back = 0;
  int64_t not_stuck = 0;
  int64_t listed = 0;
};

class RunJournal {
 public:
  // kind is "run" or "undo"; undoes the entry an undo sets back (0 for the
  // backup).
  RunJournal(std::unique_ptr<JournalWriter> writer, const Settings& settings,
             std::string kind, int64_t undoes = 0);

  // What the journal held before this entry.
  const JournalRead& held() const { return writer_->held(); }
  // The levels its last entry stored.
  LastEntryReader LastEntry() const { return writer_->LastEntry(); }

  // The level a run stored for record n, from its decided changes.
  void AddRunMove(int64_t n, const UserRecord& record,
                  const Adjustment& adjustment);
  void AddMove(JournalMove move);
  void AddLeftAlone(int64_t n, const UserRecord& record, std::string why);
  void AddLost(const JournalLost& lost);
  // The begin and settings lines appended, unless a flush already did, and
  // synced, once, before the entry's first store: one sync a night.
  void BeginBeforeTheFirstStore();
  // Whether the next flush begins the entry on disk.
  bool FlushBegins() const { return !begun_ && !lines_.empty(); }
  // The lines held, appended in one write.
  void Flush();
  // Flush, then the journal on disk.
  void Sync();
  // The end line, appended and synced, when the entry has begun (an undo
  // of a run always has).
  void End(const std::string& outcome, const JournalCounts& counts);
  // The whole entry of a night refused before its first store: its begin,
  // settings and end lines, the end's outcome kRefusedOutcome and why.
  void Refuse(const std::string& why, const JournalCounts& counts);

 private:
  std::unique_ptr<JournalWriter> writer_;
  const Settings& settings_;
  JournalEntry entry_;  // the header and end fields
  bool begun_ = false;
  bool begin_synced_ = false;
  std::string lines_;   // held until Flush
  std::string reason_;  // a move's rule, built where it was the last time
};

// A level the last entry of the journal stored that the file no longer
// holds for the same name: the line the run prints, and what goes to the
// journal.
struct LevelNoLongerHeld {
  JournalLost lost;
  std::string line;  // "record 602 JOHN DOE: last run's 20 -> 19 no
                     // longer holds (the file has 20)"
};

// What the pass found of one record against the last entry: a level no
// longer held, or none. Kept from record to record, so that its texts keep
// their storage and a long run of them allocates nothing.
struct NoLongerHeld {
  bool found = false;
  LevelNoLongerHeld level;  // when found
  explicit operator bool() const { return found; }
  const LevelNoLongerHeld* operator->() const { return &level; }
};

// The levels the journal's last entry stored, in the order written
// (record order), each compared with its record as the pass reads it,
// before the record is judged again; not those the entry itself found had
// not stuck, which it said. A move out of record order (only a hand-made
// journal holds one) is passed over. The records that did not stick come
// alongside, in the order the entry wrote them (record order). Both come
// from what the journal's scan held of the entry, or from its lines read a
// piece at a time, so nothing of a long entry is held whatever its size.
class LastEntryLevels {
 public:
  explicit LastEntryLevels(LastEntryReader entry);
  // next_ may name a level in entry_, so it stays where it was made.
  LastEntryLevels(const LastEntryLevels&) = delete;
  LastEntryLevels& operator=(const LastEntryLevels&) = delete;
  // Record n as read; records come in ascending order. Into out: a level
  // the last entry stored in it that it no longer holds, for the same name.
  void Compare(int64_t n, const UserRecord& record, NoLongerHeld& out);

 private:
  LastEntryReader entry_;
  std::optional<StoredLevel> next_;  // the first level not yet passed
  // The first record said not to have stuck that is not yet passed.
  std::optional<int64_t> next_not_stuck_;
};

// How the run ended, for the end line, from what ended it.
std::string JournalOutcome(std::exception_ptr ended);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_RUN_JOURNAL_H_
