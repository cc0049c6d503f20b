/*
 * Pins the exact wording of the lines a night ends or is refused with. Most tests are tables that
 * pair the facts with the full expected sentence, so a change of wording in the code has to be
 * made here as well. The facts are written by hand and no journal, user file or real signal is
 * involved; the tests therefore show how facts are worded, not how they are found.
 */
#include "present/night_lines.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

namespace quevis {
namespace {

// The refusals of --strict and --max-moves, as the run and a dry run end
// with them.
TEST(NightLinesTest, RefusalsSayWhatRefusedAndHowToGoOn) {
  // One warning is the special case: it is named without a number, while three are counted.
  EXPECT_EQ(StrictRefusalDetail(1),
            "--strict: the warning above; nothing was written; mend the line "
            "named, then try it with quevis --check");
  EXPECT_EQ(StrictRefusalDetail(3),
            "--strict: the 3 warnings above; nothing was written; mend the "
            "line named, then try it with quevis --check");
  // The 5 allowed is handed in beside "59%" and not worked out from it, so the test ties down the
  // wording and not the arithmetic of the limit.
  const std::string why = TooManyMovesWhy(6, 5, 40, "59%");
  EXPECT_EQ(why,
            "6 users would move, more than --max-moves 59% allows, at most 5 "
            "of the 40 records");
  // A limit of 0 is worded like the others, and a single user takes the singular.
  EXPECT_EQ(TooManyMovesWhy(1, 0, 1, "0"),
            "1 user would move, more than --max-moves 0 allows, at most 0 of "
            "the 1 records");
  // why comes first and unchanged in both details; only the ending depends on whether this is a
  // dry run.
  EXPECT_EQ(TooManyMovesDetail(why, true), why + "; the run would move none");
  EXPECT_EQ(TooManyMovesDetail(why, false),
            why +
                "; none was moved and the backup is last night's; if so many "
                "moves are meant, run once with a higher --max-moves or "
                "without it");
}

// A dry run's problem names the night it would stop: the run or the undo.
TEST(NightLinesTest, WouldFailNamesTheNight) {
  // kind is the real night that the dry run speaks for, which is why kDryRun is not among the
  // cases.
  const struct {
    NightKind kind;
    std::string line;
  } cases[] = {
      {NightKind::kRun, "quevis: a run would fail: USERS: not writable"},
      {NightKind::kUndo, "quevis: an undo would fail: USERS: not writable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WouldFailLine(c.kind, "USERS: not writable"), c.line);
  }
}

// The journal's trim as a dry run read it; none for a bound not given.
JournalTrimFacts Trim(std::optional<int64_t> runs, std::optional<int64_t> bytes,
                      bool trims, std::optional<int64_t> held,
                      int64_t kept_entries,
                      std::string path = "USERS.quevis-journal") {
  // The braces fill JournalTrimFacts in the order its fields are declared, which is not the order
  // of these parameters: path comes last here so that it can have a default. Runs and bytes share
  // a type, so swapping them would still compile.
  return {runs, bytes, std::move(path), trims, held, kept_entries};
}

TEST(NightLinesTest, JournalTrimSaysWhatADryRunWouldDrop) {
  const std::optional<int64_t> none;
  // The first row holds 7 entries and keeps 1, so 7 - 1 = 6 are dropped. The bound of 2 runs and
  // the 1 kept agree because the run's own entry comes on top; the bound of 4 with 3 kept works
  // the same way. JournalTrimLine takes the kept count as given and does not derive it from the
  // bound.
  const struct {
    JournalTrimFacts trim;
    std::string line;
  } cases[] = {
      {Trim(2, none, true, 7, 1),
       "quevis: the run would cut USERS.quevis-journal back to its last 1 "
       "entry before its own, dropping 6 of 7 for good (--journal-runs 2)"},
      {Trim(4, none, true, 7, 3),
       "quevis: the run would cut USERS.quevis-journal back to its last 3 "
       "entries before its own, dropping 4 of 7 for good (--journal-runs 4)"},
      // Without a bound given, a cut by the usual bounds is still said; how
      // many it holds is said only when known.
      {Trim(none, none, true, none, 30),
       "quevis: the run would cut USERS.quevis-journal back to its last 30 "
       "entries before its own (the journal's usual bounds)"},
      {Trim(8, none, false, 7, 7),
       "quevis: --journal-runs 8: USERS.quevis-journal holds 7 entries; the "
       "run would drop none"},
      {Trim(8, 4096, false, 1, 1),
       "quevis: --journal-runs 8 and --journal-bytes 4096: "
       "USERS.quevis-journal holds 1 entry; the run would drop none"},
      // Nothing to say: no bound given and nothing dropped.
      {Trim(none, none, false, 7, 7), ""},
      // A path with a control byte is quoted, never written raw.
      {Trim(none, 100, true, 2, 1, "a\x1b[2Jb"),
       "quevis: the run would cut \"a\\x1B[2Jb\" back to its last 1 entry "
       "before its own, dropping 1 of 2 for good (--journal-bytes 100)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JournalTrimLine(c.trim), c.line) << c.line;
  }
}

TEST(NightLinesTest, WhatStandsAfterTheStores) {
  // The facts in braces are the levels moved down, the levels moved back, whether the night has
  // bulletins, and whether they are in place. The last row shows that a count of 0 is still said.
  const struct {
    StandingFacts standing;
    std::string line;
  } cases[] = {
      {{36, 48, true, false},
       "levels changed and kept: 36 down, 48 back; the bulletins are last "
       "night's"},
      {{36, 48, true, true},
       "levels changed and kept: 36 down, 48 back; the bulletins are "
       "tonight's"},
      // NONE: no bulletins to speak of.
      {{0, 1, false, false}, "levels changed and kept: 0 down, 1 back"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WhatStands(c.standing), c.line);
  }
}

TEST(NightLinesTest, StopSaysTheSignalAndWhatTheFilesHold) {
  // SIGUSR1 has no name of its own in these lines and stands for any other signal. Its number
  // differs between platforms, so the expected text is built from the constant. The three night
  // kinds each appear at least once, as each leaves the files in a different state.
  const struct {
    int signal_number;
    NightKind kind;
    std::string line;
  } cases[] = {
      {SIGTERM, NightKind::kRun,
       "quevis: stopped by SIGTERM; records already written stay written, "
       "and quevis --undo sets them back"},
      {SIGINT, NightKind::kUndo,
       "quevis: stopped by SIGINT; records already set back stay set back; "
       "quevis --undo again sets back the rest"},
      {SIGHUP, NightKind::kDryRun,
       "quevis: stopped by SIGHUP; a dry run, so nothing was written"},
      {SIGUSR1, NightKind::kRun,
       "quevis: stopped by signal " + std::to_string(SIGUSR1) +
           "; records already written stay written, and quevis --undo sets "
           "them back"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StopLine(c.signal_number, c.kind), c.line);
  }
}

// Standard output has the error's line; standard error the same error with
// its cause, or after the stores what stands first.
TEST(NightLinesTest, RunTimeErrorOnBothOutputs) {
  // One error without a detail and one with, so that both forms of the cause are covered.
  const RunTimeError bare(101, "WriteOutput");
  const RunTimeError caused(207, "ReadConfiguration line 3",
                            "the download threshold on line 3 is outside "
                            "-2147483647 to 2147483647");
  // Standard output has just the number and the location, closed by a period.
  EXPECT_EQ(RunTimeErrorText(bare), "Runtime error 101 at WriteOutput.");
  // The rows cross both errors with an empty and a filled what_stands. When it is empty, the
  // standard output sentence is repeated with its period, and the cause follows that period. When
  // it is filled, the levels kept come first and the error is told in other words, without the
  // period.
  const struct {
    // A reference, so bare and caused must outlive the table.
    const RunTimeError& error;
    std::string what_stands;
    std::string reason;
  } cases[] = {
      {bare, "",
       "quevis: Runtime error 101 at WriteOutput.; the same error as the line "
       "on standard output"},
      {caused, "",
       "quevis: Runtime error 207 at ReadConfiguration line 3. (the download "
       "threshold on line 3 is outside -2147483647 to 2147483647); the same "
       "error as the line on standard output"},
      {bare, "levels changed and kept: 1 down, 0 back",
       "quevis: levels changed and kept: 1 down, 0 back; ended by error 101 "
       "at WriteOutput"},
      {caused, "levels changed and kept: 1 down, 0 back",
       "quevis: levels changed and kept: 1 down, 0 back; ended by error 207 "
       "at ReadConfiguration line 3 (the download threshold on line 3 is "
       "outside -2147483647 to 2147483647)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTimeErrorReason(c.error, c.what_stands), c.reason);
  }
}

}  // namespace
}  // namespace quevis
