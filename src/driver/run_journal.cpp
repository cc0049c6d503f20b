/*
 * Builds one journal entry, and compares a stored entry with the user file. The Add methods only
 * collect text in lines_; Flush appends it, with the begin lines in front if they are not out yet.
 * begun_ is shared by Flush, BeginBeforeTheFirstStore and Refuse, so the begin lines go out once
 * whichever comes first, and End closes the entry. LastEntryLevels walks two ordered lists in step
 * with the records its caller reads.
 */
#include "driver/run_journal.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "present/report.h"
#include "terminal/signals.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {

std::string JournalTime(bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm parts = {};
  if (utc) {
    gmtime_r(&now, &parts);
  } else {
    localtime_r(&now, &parts);
  }
  // The longer form, with its offset, takes 24 characters and a terminator, so it fits; strftime
  // leaves the buffer's contents unspecified when a result does not.
  char text[64];
  std::strftime(text, sizeof text,
                utc ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S%z", &parts);
  return text;
}

RunJournal::RunJournal(std::unique_ptr<JournalWriter> writer,
                       const Settings& settings, std::string kind,
                       int64_t undoes)
    : writer_(std::move(writer)), settings_(settings) {
  entry_.number = writer_->NextNumber();
  entry_.kind = std::move(kind);
  entry_.undoes = undoes;
  entry_.started_utc = JournalTime(true);
  entry_.started_local = JournalTime(false);
  entry_.users_path = settings.UsersPath;
  entry_.bulletin_path = settings.BulletinPath;
  entry_.threshold = settings.DownloadThreshold;
  entry_.minimum_ratio = settings.MinimumRatio;
  entry_.levels = DecimalListText(settings.LevelList);
}

void RunJournal::AddRunMove(int64_t n, const UserRecord& record,
                            const Adjustment& adjustment) {
  if (adjustment.changes.empty()) return;
  JournalMoveText move;
  move.record_number = n;
  move.name = ShownName(record);
  // Only the net move is journaled: changes 30 -> 20 and 20 -> 25 become 30 -> 25, and a chain
  // that returns to its first level gets no line.
  move.before = adjustment.changes.front().old_level;
  move.after = adjustment.changes.back().new_level;
  if (move.before == move.after) return;
  move.downloads = DownloadTotal(record);
  move.uploads = UploadTotal(record);
  move.ratio = adjustment.UserRatio;
  reason_.clear();
  for (const LevelChange& change : adjustment.changes) {
    if (!reason_.empty()) reason_ += "; then ";
    AppendMoveReason(reason_, settings_, move.downloads, move.uploads, change);
  }
  move.reason = reason_;
  AppendMoveLine(lines_, entry_.number, move);
}

void RunJournal::AddMove(JournalMove move) {
  AppendMoveLine(lines_, entry_.number, move);
}

void RunJournal::AddLeftAlone(int64_t n, const UserRecord& record,
                              std::string why) {
  AppendLeftAloneLine(lines_, entry_.number,
                      JournalLeftAlone{n, std::string(ShownName(record)),
                                       SecurityLevel(record), std::move(why)});
}

void RunJournal::AddLost(const JournalLost& lost) {
  AppendLostLine(lines_, entry_.number, lost);
}

void RunJournal::BeginBeforeTheFirstStore() {
  // begun_ alone would not do here: a Flush may have appended the begin lines without syncing
  // them, and then only the sync is still owed.
  if (begin_synced_) return;
  // Lines held before the first store (a record left alone) follow it.
  if (!begun_) writer_->Append(BeginLines(entry_));
  begun_ = true;
  writer_->Sync();
  begin_synced_ = true;
}

void RunJournal::Flush() {
  if (lines_.empty()) return;
  if (!begun_) {
    lines_.insert(0, BeginLines(entry_));
    begun_ = true;
  }
  writer_->Append(lines_);
  lines_.clear();
}

void RunJournal::Sync() {
  Flush();
  if (begun_) writer_->Sync();
}

void RunJournal::End(const std::string& outcome, const JournalCounts& counts) {
  // Held lines must go out before the end line, and this flush may itself begin the entry, which
  // the test of begun_ below depends on.
  Flush();
  // An undo of a run leaves its entry even when it set nothing back (a
  // night cut short before its first store), so the run counts as undone.
  if (entry_.kind == "undo" && entry_.undoes != 0) BeginBeforeTheFirstStore();
  if (!begun_) return;
  entry_.ended_utc = JournalTime(true);
  entry_.ended_local = JournalTime(false);
  entry_.outcome = outcome;
  entry_.records = counts.records;
  entry_.moved_down = counts.moved_down;
  entry_.moved_back = counts.moved_back;
  entry_.not_stuck = counts.not_stuck;
  entry_.listed = counts.listed;
  writer_->Append(EndLine(entry_));
  writer_->Sync();
}

void RunJournal::Refuse(const std::string& why, const JournalCounts& counts) {
  // Nothing was stored, so the begin lines need no sync of their own.
  if (!begun_) {
    // End writes nothing for an entry that has not begun, so the begin lines go first to get the
    // outcome recorded.
    writer_->Append(BeginLines(entry_));
    begun_ = true;
  }
  End(std::string(kRefusedOutcome) + why, counts);
}

LastEntryLevels::LastEntryLevels(LastEntryReader entry)
    : entry_(std::move(entry)) {
  next_ = entry_.NextLevel();
}

void LastEntryLevels::Compare(int64_t n, const UserRecord& record,
                              NoLongerHeld& out) {
  // Only the flag is reset; level keeps the texts of an earlier record, so it means something only
  // when found is true.
  out.found = false;
  while (next_ && next_->record_number < n) next_ = entry_.NextLevel();
  if (!next_ || next_->record_number != n) return;
  // The records that did not stick, as far as n.
  while (!next_not_stuck_ || *next_not_stuck_ < n) {
    // INT64_MAX marks the end of the list and stops further reads. With 5 and 9 listed and n at 7,
    // 5 is passed and 9 is kept for a later record, so 7 counts as stuck.
    next_not_stuck_ = entry_.NextNotStuck().value_or(INT64_MAX);
  }
  const bool not_stuck = *next_not_stuck_ == n;
  const uint8_t holds = SecurityLevel(record);
  const std::string_view name = ShownName(record);
  // Every level for n is consumed even after a find, so next_ stands past n on return. The first
  // level that qualifies is the one reported, and its texts are taken before NextLevel moves on.
  for (; next_ && next_->record_number == n; next_ = entry_.NextLevel()) {
    const StoredLevel& level = *next_;
    if (out.found || name != level.name || holds == level.after || not_stuck) {
      continue;
    }
    out.found = true;
    JournalLost& lost = out.level.lost;
    lost.record_number = n;
    lost.name.assign(level.name);
    lost.before = level.before;
    lost.stored = level.after;
    lost.holds = holds;
    std::string& line = out.level.line;
    line.clear();
    AppendRecordLineStart(line, n, name);
    line += "last run's ";
    AppendDecimal(line, level.before);
    line += " -> ";
    AppendDecimal(line, level.after);
    line += " no longer holds (the file has ";
    AppendDecimal(line, holds);
    line += ')';
  }
}

std::string JournalOutcome(std::exception_ptr ended) {
  // Rethrowing a null pointer is undefined, so a normal end is answered first.
  if (!ended) return "complete";
  try {
    std::rethrow_exception(ended);
  } catch (const StopRequest& stop) {
    return "stopped by signal " + DecimalText(stop.signal_number);
  } catch (const RunTimeError& error) {
    return RunTimeErrorLine(error);
  } catch (const BoxedError& error) {
    return "ended: " + error.detail();
  } catch (const std::exception& error) {
    return std::string("ended: ") + error.what();
  } catch (...) {
  }
  return "ended";
}

}  // namespace quevis
