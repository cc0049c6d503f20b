/*
 * Answers an undo's questions by walking the entries of a JournalRead, tying an undo to its run by
 * comparing undoes with the run's number. A refused night is passed over wherever a run is chosen.
 * A complete undo takes its run out of LastRunNotUndone, while one cut short leaves it in and is
 * also overlooked by ChangedAgain for that same run. The entry pointers returned point into the
 * journal passed in, so they hold only while its entries stay in place.
 */
#include "journal/journal_entries.h"

#include <ctime>

#include "text/number_text.h"

namespace quevis {

namespace {

// A run that may have stored levels: not a night refused before its first
// store.
bool IsRun(const JournalEntry& entry) {
  return entry.kind == "run" && !Refused(entry);
}

}  // namespace

bool HoldsARun(const JournalRead& journal) {
  for (const JournalEntry& entry : journal.entries) {
    if (IsRun(entry)) return true;
  }
  return false;
}

const JournalEntry* NamedRun(const JournalRead& journal, const std::string& run,
                             std::string* problem) {
  const JournalEntry* found = nullptr;
  const JournalEntry* refused = nullptr;
  // The loop goes on past the first match because a second one makes the name ambiguous; found is
  // returned only when exactly one matched.
  int matches = 0;
  for (const JournalEntry& entry : journal.entries) {
    if (entry.kind != "run" || !NamesRun(entry, run)) continue;
    // Kept aside and not counted, so a date shared by a refused night and one other run still
    // names that run.
    if (Refused(entry)) {
      refused = &entry;
      continue;
    }
    found = &entry;
    ++matches;
  }
  if (matches == 1) return found;
  if (matches == 0 && refused != nullptr) {
    *problem = "run " + DecimalText(refused->number) +
               " was refused and moved nobody, so there is nothing to set "
               "back (quevis --history lists the runs)";
    return nullptr;
  }
  *problem = matches == 0
                 ? "no run " + JournalQuoted(run) +
                       " in the journal (quevis --history lists the runs)"
                 : "more than one run began on " + JournalQuoted(run) +
                       "; name it by its number (quevis --history lists them)";
  return nullptr;
}

const JournalEntry* LastRunNotUndone(const JournalRead& journal) {
  // Newest first: with run 2 undone completely, the search falls back to run 1.
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend();
       ++entry) {
    if (IsRun(*entry) && CompleteUndoOf(journal, *entry) == nullptr) {
      return &*entry;
    }
  }
  return nullptr;
}

const JournalEntry* CompleteUndoOf(const JournalRead& journal,
                                   const JournalEntry& target) {
  for (const JournalEntry& later : journal.entries) {
    if (later.kind == "undo" && later.complete &&
        later.undoes == target.number) {
      return &later;
    }
  }
  return nullptr;
}

namespace {

bool IsCutShortUndoOf(const JournalEntry& entry, const JournalEntry& target) {
  return entry.kind == "undo" && !entry.complete &&
         entry.undoes == target.number && entry.number > target.number;
}

}  // namespace

const JournalEntry* ChangedAgain(const JournalRead& journal,
                                 const JournalEntry& target, int64_t n) {
  for (const JournalEntry& later : journal.entries) {
    if (later.number <= target.number) continue;
    if (IsCutShortUndoOf(later, target)) continue;
    for (const JournalMove& move : later.moves) {
      // A move that kept its level, say 20 to 20, changed nothing and does not count.
      if (move.record_number == n && move.before != move.after) return &later;
    }
  }
  return nullptr;
}

bool EveryLevelChangedAgain(const JournalRead& journal,
                            const JournalEntry& target) {
  // A target with no move that changed a level gives true: nothing is left to set back.
  for (const JournalMove& move : target.moves) {
    if (move.before != move.after &&
        ChangedAgain(journal, target, move.record_number) == nullptr) {
      return false;
    }
  }
  return true;
}

const JournalEntry* CutShortUndoOf(const JournalRead& journal,
                                   const JournalEntry& target) {
  for (const JournalEntry& later : journal.entries) {
    if (IsCutShortUndoOf(later, target)) return &later;
  }
  return nullptr;
}

bool IsLastRun(const JournalRead& journal, const JournalEntry& target) {
  for (const JournalEntry& later : journal.entries) {
    if (later.number > target.number && IsRun(later)) return false;
  }
  return true;
}

std::optional<int64_t> BeganAt(const JournalEntry& entry) {
  // Zeroed first, as strptime fills in only the fields its format names.
  std::tm parts = {};
  const char* end =
      strptime(entry.started_utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  // strptime stops where the format ends, so text after the Z must be turned down here.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
  return static_cast<int64_t>(timegm(&parts));
}

}  // namespace quevis
