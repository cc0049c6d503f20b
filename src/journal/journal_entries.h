// Questions an undo asks of the entries a journal holds: which run --undo
// RUN names, which run is the last one not yet undone, whether a later
// entry changed a record again, and whether an entry is the night a given
// backup was made for.
//
// An entry without its end line was cut short (killed, or the power went):
// its levels may have been stored, and some of them may have reached the
// disk, without their move lines. A run cut short is still a run to undo;
// an undo cut short has not undone its run, so the next undo finishes it.
// A night refused before its first store (Refused) stored nothing and
// made no backup: it is no run here. Everything here works on entries
// already read.
#ifndef QUEVIS_JOURNAL_JOURNAL_ENTRIES_H_
#define QUEVIS_JOURNAL_JOURNAL_ENTRIES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "journal/journal.h"

namespace quevis {

// Whether the journal holds a run (an undo without a run named then sets
// back one; else it sets back what differs from the backup).
bool HoldsARun(const JournalRead& journal);

// The run --undo RUN names (NamesRun), which must be one run alone. Null,
// with *problem saying why, when none does or more than one does.
const JournalEntry* NamedRun(const JournalRead& journal, const std::string& run,
                             std::string* problem);

// The last run the journal holds that no complete undo has set back, or
// null.
const JournalEntry* LastRunNotUndone(const JournalRead& journal);

// The first complete undo that set back target, or null.
const JournalEntry* CompleteUndoOf(const JournalRead& journal,
                                   const JournalEntry& target);

// Whether every level target stored was changed again by a later entry
// (ChangedAgain), so that an undo of target has none left to set back.
bool EveryLevelChangedAgain(const JournalRead& journal,
                            const JournalEntry& target);

// The entry after target that changed record n again, or null. An undo of
// target itself that was cut short is not one: the undo that finishes it
// judges the record afresh.
const JournalEntry* ChangedAgain(const JournalRead& journal,
                                 const JournalEntry& target, int64_t n);

// An undo of target that was cut short, or null: the levels it set back
// may be on disk without their lines.
const JournalEntry* CutShortUndoOf(const JournalRead& journal,
                                   const JournalEntry& target);

// Whether target is the last run the journal holds: the night USERS.BAK
// was last made for, unless a run that stored nothing (and so left no
// entry) made it since.
bool IsLastRun(const JournalRead& journal, const JournalEntry& target);

// When the entry began, in seconds since 1970, from its UTC time
// ("2026-12-25T02:00:01Z"); none when the text is not such a time.
std::optional<int64_t> BeganAt(const JournalEntry& entry);

}  // namespace quevis

#endif  // QUEVIS_JOURNAL_JOURNAL_ENTRIES_H_
