// The pass a run makes over the user file, record 1 to the end, a block at a
// time: the block's records read and decided, their levels stored together
// (so the nodes' guard is taken once a block, and never while a line is
// written), the block's lines given to the journal in one write, then each
// record counted and handed to the caller's report. This is the one pass:
// the run, the tests, the fuzz target and the benchmarks all drive it
// through a UserFile.
#ifndef QUEVIS_DRIVER_PASS_H_
#define QUEVIS_DRIVER_PASS_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "adjust/level_rules.h"
#include "adjust/run_tallies.h"
#include "config/settings.h"
#include "driver/run_journal.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {

// A record of the block in hand and what was decided for it.
struct PassRecord {
  UserRecord record;
  Adjustment adjustment;
  // A level the last run stored that the record no longer holds.
  NoLongerHeld no_longer_held;
};

// What the pass keeps from its first record to its last.
struct Pass {
  // The settings, and the tallies when given, are the caller's, kept for
  // the whole pass.
  Pass(const Settings& settings, RunTallies& tallies)
      : settings(settings), tallies(tallies) {}
  explicit Pass(const Settings& settings) : Pass(settings, own_tallies_) {}
  Pass(const Settings&& settings) = delete;
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  const Settings& settings;
  // Of the settings' watched levels, found as the pass starts: the
  // settings may be read after the Pass is made.
  LevelStandings standings;
  // RecordNumber is the last record handled; Stable and Unstable count the
  // levels stored, AtLevel and BelowLevel where the users stand.
  RunTallies& tallies;
  // The night's entry in the journal, none in a preview; and the levels its
  // last entry stored, compared with each record as it is read.
  RunJournal* journal = nullptr;
  std::optional<LastEntryLevels> last_entry_levels;
  // The block in hand: its records, how many, and the levels to store.
  std::vector<PassRecord> block = std::vector<PassRecord>(kRecordsPerBlock);
  int64_t block_count = 0;
  std::vector<LevelStore> stores;
  std::exception_ptr unread;  // what ended the block early, if anything

 private:
  RunTallies own_tallies_;
};

// What the caller does with each record once its level is stored and it is
// counted: its lines, the screen, the bulletins.
using RecordReport = std::function<void(const PassRecord&)>;

// Reads the block's records, from the one after the last handled to the
// block's last or the file's, and decides each; nothing is written. A
// record that could not be read (a partial one at the end) ends the block
// before it, and its error is kept, so the records before it are still
// stored and reported before it ends the pass.
void DecideTheBlock(UserFile& user_file, Pass& pass);

// The block's decided levels, stored together; a record whose bytes had
// changed is decided again from the bytes found and stored alone. The
// backup is in place, then the journal's entry has begun on disk, before
// the night's first store.
void StoreTheBlock(UserFile& user_file, Pass& pass);

// The block's levels stored and records left alone, to the journal in one
// write, before any of them is reported. Lines that begin the night's entry
// have the night's backup in place behind them, as a store does.
void JournalTheBlock(UserFile& user_file, Pass& pass);

// Each record of the block counted (its number, the levels stored, where it
// stands), then reported; then the error that ended the block, if any.
void ReportTheBlock(Pass& pass, const RecordReport& report);

// Record 1 (or the one after the last handled) to the end. The end test is
// asked after each record, never before the first; stop_if_asked runs
// before each block and after the last, and may throw.
void RunThePass(UserFile& user_file, Pass& pass, const RecordReport& report,
                const std::function<void()>& stop_if_asked);

// The users the pass would move and the records it would read, decided as
// the pass decides them, through the same user file, storing nothing.
struct MoveCount {
  int64_t users = 0;
  int64_t records = 0;
};
MoveCount CountLevelMoves(UserFile& user_file, const Settings& settings,
                          const std::function<void()>& stop_if_asked);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_PASS_H_
