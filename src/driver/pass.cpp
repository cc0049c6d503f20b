/*
 * Takes the user file through in blocks, each one decided, stored, journaled and reported in that
 * order. The steps share the block held in Pass and number its records from the tallies'
 * RecordNumber, which only the report step advances, so that step must come last. A read error
 * partway through a block is kept until the records before it have been through every step. A
 * separate count makes the same decisions but stores nothing.
 */
#include "driver/pass.h"

#include "text/errors.h"

namespace quevis {

// Fills at most kRecordsPerBlock slots, fewer at the file's end or at a read error. With
// RecordNumber at 200 the block starts at record 201; if 203 cannot be read, block_count stays 2,
// and 201 and 202 still go on to be stored.
void DecideTheBlock(UserFile& user_file, Pass& pass) {
  const int64_t first = pass.tallies.RecordNumber + 1;
  pass.block_count = 0;
  pass.unread = nullptr;
  do {
    PassRecord& in_block = pass.block[pass.block_count];
    try {
      user_file.ReadUserRecord(first + pass.block_count, in_block.record);
    } catch (const RunTimeError&) {
      pass.unread = std::current_exception();
      return;
    }
    if (pass.last_entry_levels) {
      pass.last_entry_levels->Compare(first + pass.block_count, in_block.record,
                                      in_block.no_longer_held);
    } else {
      in_block.no_longer_held.found = false;
    }
    DecideCurrentUser(pass.settings, in_block.record, in_block.adjustment);
    ++pass.block_count;
  } while (pass.block_count < kRecordsPerBlock && !user_file.UserFileAtEnd());
}

void StoreTheBlock(UserFile& user_file, Pass& pass) {
  const int64_t first = pass.tallies.RecordNumber + 1;
  pass.stores.clear();
  for (int64_t i = 0; i < pass.block_count; ++i) {
    PassRecord& in_block = pass.block[i];
    const int level = LevelToStore(in_block.adjustment, in_block.record);
    if (level < 0) continue;
    // The store points at the record inside pass.block, so the block must not be refilled before
    // the writes are done.
    pass.stores.push_back(LevelStore{
        first + i, &in_block.record, static_cast<uint8_t>(level), {}});
  }
  if (pass.stores.empty()) return;
  // An entry on disk has the night's backup in place behind it: an undo
  // of a night cut short sets the levels back from that backup.
  user_file.CommitTheBackup();
  if (pass.journal != nullptr) pass.journal->BeginBeforeTheFirstStore();
  user_file.WriteSecurityLevels(pass.stores);
  for (const LevelStore& store : pass.stores) {
    // Records with nothing to store have no entry in stores, so the slot is found from the record
    // number: 204 in a block starting at 201 is slot 3.
    PassRecord& in_block = pass.block[store.record_number - first];
    if (TakeLevelWrite(store.outcome, store.new_level, in_block.record,
                       in_block.adjustment)) {
      // The record is decided anew and stored by itself here, before the journal and the tallies
      // read its adjustment.
      DecideCurrentUser(pass.settings, in_block.record, in_block.adjustment);
      StoreDecidedLevel(pass.settings, in_block.record, store.record_number,
                        user_file, in_block.adjustment);
    }
  }
}

void JournalTheBlock(UserFile& user_file, Pass& pass) {
  if (pass.journal == nullptr) return;
  RunJournal& journal = *pass.journal;
  const int64_t first = pass.tallies.RecordNumber + 1;
  for (int64_t i = 0; i < pass.block_count; ++i) {
    const PassRecord& in_block = pass.block[i];
    const Adjustment& adjustment = in_block.adjustment;
    if (in_block.no_longer_held) journal.AddLost(in_block.no_longer_held->lost);
    if (adjustment.held_by_node) {
      journal.AddLeftAlone(first + i, in_block.record, kHeldByNode);
    } else if (adjustment.left_alone) {
      journal.AddLeftAlone(first + i, in_block.record,
                           kChangedByAnotherProgram);
    } else {
      journal.AddRunMove(first + i, in_block.record, adjustment);
    }
  }
  // An undo of a night cut short sets the levels back from the backup, so
  // no entry is on disk before it, even one that begins with a level no
  // longer held in a block that stores nothing.
  if (journal.FlushBegins()) user_file.CommitTheBackup();
  journal.Flush();
}

void ReportTheBlock(Pass& pass, const RecordReport& report) {
  for (int64_t i = 0; i < pass.block_count; ++i) {
    const PassRecord& in_block = pass.block[i];
    pass.tallies.RecordNumber += 1;
    CountStoredChanges(in_block.adjustment, pass.tallies);
    CountCurrentUser(pass.standings, in_block.record, pass.tallies);
    report(in_block);
  }
  // Thrown only now, so the tallies already count the records stored ahead of the unreadable one.
  if (pass.unread) std::rethrow_exception(pass.unread);
}

void RunThePass(UserFile& user_file, Pass& pass, const RecordReport& report,
                const std::function<void()>& stop_if_asked) {
  pass.standings = StandingsOf(pass.settings.LevelList);
  do {
    stop_if_asked();
    DecideTheBlock(user_file, pass);
    StoreTheBlock(user_file, pass);
    JournalTheBlock(user_file, pass);
    ReportTheBlock(pass, report);
  } while (!user_file.UserFileAtEnd());
  // The check in the loop comes before a block, so this one covers a stop asked for during the
  // last.
  stop_if_asked();
}

MoveCount CountLevelMoves(UserFile& user_file, const Settings& settings,
                          const std::function<void()>& stop_if_asked) {
  MoveCount count;
  UserRecord record;
  Adjustment adjustment;
  do {
    stop_if_asked();
    // Raised before the read because records are numbered from 1.
    count.records += 1;
    user_file.ReadUserRecord(count.records, record);
    DecideCurrentUser(settings, record, adjustment);
    if (LevelToStore(adjustment, record) >= 0) count.users += 1;
  } while (!user_file.UserFileAtEnd());
  return count;
}

}  // namespace quevis
