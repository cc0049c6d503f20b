/*
 * Checks the undo questions on small journals built in memory, without parsing any journal text.
 * Entry fills in the fields most questions read, and the tests that need a start time or an
 * outcome set it afterwards. Where a result is compared as a number, 0 stands for a null pointer,
 * which works because the entries here are numbered from 1.
 */
#include "journal/journal_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quevis {
namespace {

// Each record in moved gets one move from level 20 to 19, for an undo as well as a run. The
// direction does not matter to ChangedAgain, which only asks that the two levels differ.
JournalEntry Entry(int64_t number, const std::string& kind, int64_t undoes,
                   bool complete, std::vector<int64_t> moved = {}) {
  JournalEntry entry;
  entry.number = number;
  entry.kind = kind;
  entry.undoes = undoes;
  entry.complete = complete;
  for (const int64_t n : moved) {
    // The values fill JournalMove by position: record, name, level before, level after, both
    // totals, ratio and reason. A field put between them would shift the rest.
    entry.moves.push_back(JournalMove{n, "ANN", 20, 19, 0, 0, 0, ""});
  }
  return entry;
}

// Which run an undo without a run named sets back, and which later entry
// changed a record again: an undo cut short has undone nothing.
TEST(JournalEntriesTest, AnUndoCutShortHasNotUndoneItsRun) {
  // In "a complete undo", entry 3 sets back run 2, so the last run not undone is run 1. With the
  // same entry cut short the answer is run 2 again. Run 2 has no moves in either case, so record 7
  // counts as not changed again.
  const struct {
    const char* what;
    std::vector<JournalEntry> entries;
    int64_t last_not_undone;  // 0 for none
    int64_t changed_again;    // of record 7 after run 1; 0 for none
  } cases[] = {
      {"one run", {Entry(1, "run", 0, true, {7})}, 1, 0},
      {"a run cut short is a run",
       {Entry(1, "run", 0, true, {7}), Entry(2, "run", 0, false, {7})},
       2,
       2},
      {"a complete undo",
       {Entry(1, "run", 0, true, {7}), Entry(2, "run", 0, true),
        Entry(3, "undo", 2, true)},
       1,
       0},
      {"an undo cut short",
       {Entry(1, "run", 0, true, {7}), Entry(2, "run", 0, true),
        Entry(3, "undo", 2, false)},
       2,
       0},
      {"an undo of run 1 cut short does not change it again",
       {Entry(1, "run", 0, true, {7}), Entry(2, "undo", 1, false, {7})},
       1,
       0},
      {"a complete undo of run 1 does",
       {Entry(1, "run", 0, true, {7}), Entry(2, "undo", 1, true, {7})},
       0,
       2},
      {"an undo of another run cut short does",
       {Entry(1, "run", 0, true, {7}), Entry(2, "run", 0, true),
        Entry(3, "undo", 2, false, {7})},
       2,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JournalRead journal;
    journal.entries = c.entries;
    const JournalEntry* last = LastRunNotUndone(journal);
    EXPECT_EQ(last ? last->number : 0, c.last_not_undone);
    // The target is always the first entry, run 1. In the last case entry 3 is cut short too, but
    // it undoes run 2, so its move of record 7 still counts against run 1.
    const JournalEntry* again = ChangedAgain(journal, journal.entries[0], 7);
    EXPECT_EQ(again ? again->number : 0, c.changed_again);
  }
}

// --undo RUN names one run alone: an undo's number names none, and a
// start two runs share is refused, with why.
TEST(JournalEntriesTest, NamedRunIsOneRunOrSaysWhyNot) {
  JournalRead journal;
  journal.entries = {Entry(1, "run", 0, true), Entry(2, "run", 0, true),
                     Entry(3, "undo", 2, true), Entry(4, "run", 0, true)};
  // Matched to the entries by index. The undo, entry 3, begins in the same hour as run 2, so
  // "2026-12-25T02" names one run only because undos are skipped. Runs 2 and 4 share a date, which
  // makes the date alone ambiguous.
  const char* began[] = {"2026-12-24T02:00:01Z", "2026-12-25T02:00:01Z",
                         "2026-12-25T02:30:00Z", "2026-12-25T03:00:01Z"};
  for (size_t i = 0; i < journal.entries.size(); ++i) {
    journal.entries[i].started_utc = began[i];
  }
  const struct {
    const char* query;
    int64_t named;          // 0 for none
    const char* why_start;  // how the problem begins when none is named
  } cases[] = {
      {"2", 2, ""},
      {"run 4", 4, ""},
      {"2026-12-24", 1, ""},
      {"2026-12-25T02", 2, ""},
      {"3", 0, "no run \"3\" in the journal"},
      {"2026-12-26", 0, "no run \"2026-12-26\" in the journal"},
      {"2026-12-25", 0, "more than one run began on \"2026-12-25\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string problem;
    const JournalEntry* named = NamedRun(journal, c.query, &problem);
    EXPECT_EQ(named ? named->number : 0, c.named);
    EXPECT_TRUE(problem.starts_with(c.why_start)) << problem;
    // The rows that name a run have an empty why_start, which any text starts with, so this is the
    // check that no problem was written for them.
    EXPECT_EQ(problem.empty(), c.named != 0) << problem;
  }
  EXPECT_TRUE(HoldsARun(journal));
  // An undo alone is not a run, even though it refers to run 2.
  journal.entries = {Entry(3, "undo", 2, true)};
  EXPECT_FALSE(HoldsARun(journal));
}

TEST(JournalEntriesTest, OnlyAnUndoOfTheRunCutShortIsFound) {
  JournalRead journal;
  // Run 1 has only a complete undo, so nothing is found for it; run 2 has the one cut short, entry
  // 4.
  journal.entries = {Entry(1, "run", 0, true), Entry(2, "run", 0, true),
                     Entry(3, "undo", 1, true), Entry(4, "undo", 2, false)};
  EXPECT_EQ(CutShortUndoOf(journal, journal.entries[0]), nullptr);
  const JournalEntry* found = CutShortUndoOf(journal, journal.entries[1]);
  EXPECT_EQ(found ? found->number : 0, 4);
}

TEST(JournalEntriesTest, TheLastRunIsTheOneNoRunFollows) {
  JournalRead journal;
  // Both runs lack their end line and still count as runs. Entry 4 comes after run 3 but is an
  // undo, so run 3 stays the last run.
  journal.entries = {Entry(1, "run", 0, false), Entry(2, "undo", 1, true),
                     Entry(3, "run", 0, false), Entry(4, "undo", 3, false)};
  EXPECT_FALSE(IsLastRun(journal, journal.entries[0]));
  EXPECT_TRUE(IsLastRun(journal, journal.entries[2]));
}

// A night --max-moves refused stored nothing and made no backup: no run
// to set back, to name, or to take as the night of USERS.BAK.
TEST(JournalEntriesTest, ARefusedNightIsNoRun) {
  // Built as complete, since the refusal is the outcome an end line gives.
  JournalEntry refused = Entry(2, "run", 0, true);
  refused.outcome = std::string(kRefusedOutcome) + "9 users would move";
  JournalRead journal;
  journal.entries = {Entry(1, "run", 0, true), refused};
  const JournalEntry* last = LastRunNotUndone(journal);
  EXPECT_EQ(last ? last->number : 0, 1);
  EXPECT_TRUE(IsLastRun(journal, journal.entries[0]));
  std::string problem;
  // The number does match entry 2, so the problem speaks of the refusal and not of a run that is
  // absent.
  EXPECT_EQ(NamedRun(journal, "2", &problem), nullptr);
  EXPECT_TRUE(problem.starts_with("run 2 was refused and moved nobody"))
      << problem;
  journal.entries = {refused};
  EXPECT_FALSE(HoldsARun(journal));
  EXPECT_EQ(LastRunNotUndone(journal), nullptr);
  // Not complete, it is a run cut short, whatever its text.
  journal.entries[0].complete = false;
  EXPECT_TRUE(HoldsARun(journal));
}

// The second time is 20812 days after 1970-01-01 plus 7201 seconds: 20812 * 86400 + 7201 =
// 1798164001. The third is the same instant in local form, yet gives none because the format
// demands a Z straight after the seconds.
TEST(JournalEntriesTest, BeganAtReadsTheUtcTimeOnly) {
  JournalEntry entry;
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-25T02:00:01Z", 1798164001},
      {"2026-12-25T03:00:01+0100", std::nullopt},
      {"2026-12-25T02:00:01Z and more", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    entry.started_utc = c.text;
    EXPECT_EQ(BeganAt(entry), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace quevis
