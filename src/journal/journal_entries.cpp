#include "journal/journal_entries.h"

#include <ctime>

namespace quevis {

const JournalEntry* LastRunNotUndone(const JournalRead& journal) {
  for (auto entry = journal.entries.rbegin(); entry != journal.entries.rend();
       ++entry) {
    if (entry->kind != "run") continue;
    bool undone = false;
    for (const JournalEntry& later : journal.entries) {
      undone = undone || (later.kind == "undo" && later.complete &&
                          later.undoes == entry->number);
    }
    if (!undone) return &*entry;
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
      if (move.record_number == n && move.before != move.after) return &later;
    }
  }
  return nullptr;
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
    if (later.number > target.number && later.kind == "run") return false;
  }
  return true;
}

std::optional<int64_t> BeganAt(const JournalEntry& entry) {
  std::tm parts = {};
  const char* end =
      strptime(entry.started_utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(timegm(&parts));
}

}  // namespace quevis
