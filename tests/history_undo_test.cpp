// The journal beside the user file through the real binary: what nights
// leave in it, --history reading it back, --undo RUN setting back exactly
// what one night stored, and a run saying which of the last night's levels
// the file no longer holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_file.h"
#include "tests/test_support.h"
#include "text/cp437.h"
#include "tools/user_file_builder.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

using test::ReadFileBytes;
using test::RunProgram;
using test::RunResult;
using test::WriteFileBytes;

std::string Configuration(int threshold) {
  return "USERS\r\nNONE\r\n" + std::to_string(threshold) + "\r\n10\r\n20\r\n";
}

// A run's entry as the journal holds it once the run is complete, watching
// level 20, with no lines between its settings and its end.
JournalEntry CompleteRunEntry(int64_t number) {
  JournalEntry entry;
  entry.number = number;
  entry.kind = "run";
  entry.started_utc = "2026-12-25T02:00:01Z";
  entry.started_local = "2026-12-25T03:00:01+0100";
  entry.levels = "20";
  entry.complete = true;
  entry.ended_utc = "2026-12-25T02:00:09Z";
  entry.ended_local = "2026-12-25T03:00:09+0100";
  entry.outcome = "complete";
  return entry;
}

class HistoryUndoTest : public ::testing::Test {
 protected:
  test::BbsFolder bbs_{"quevis-journal"};
  const std::string folder_ = bbs_.path();

  std::string Path(const std::string& name) const { return bbs_.Path(name); }
  RunResult Quevis(const std::vector<std::string>& arguments,
                   int threshold = 500) {
    WriteFileBytes(Path("QUEVIS.CFG"), Configuration(threshold));
    return bbs_.Quevis(arguments);
  }
  void Night(int threshold) {
    const RunResult night = Quevis({}, threshold);
    ASSERT_EQ(night.exit_code, 0) << night.Describe();
  }
  int LevelOf(int record) {
    return static_cast<unsigned char>(ReadFileBytes(
        Path("USERS"))[record * kRecordSize + kSecurityLevelOffset]);
  }
  void SetLevel(int record, int level) {
    std::string users = ReadFileBytes(Path("USERS"));
    users[record * kRecordSize + kSecurityLevelOffset] =
        static_cast<char>(level);
    WriteFileBytes(Path("USERS"), users);
  }
  void PutRecord(int record, const UserSpec& user) {
    std::string users = ReadFileBytes(Path("USERS"));
    const UserRecord bytes = BuildUserRecord(user, 99);
    users.replace(record * kRecordSize, kRecordSize,
                  std::string(bytes.bytes.begin(), bytes.bytes.end()));
    WriteFileBytes(Path("USERS"), users);
  }
  JournalRead Journal() {
    return ParseJournal(ReadFileBytes(Path("USERS.quevis-journal")));
  }

  // Three nights at thresholds 500, 2000 and 900, with watched level 20 and
  // ratio 10: ALICE (1000 KB down) drops, returns and drops again; CAROL,
  // DAVE and ERIN (800, 700, 600 KB) drop and return; BOB drops and stays.
  void ThreeNights() {
    const std::vector<UserSpec> users = {{"ALICE", 20, 1000, 10},
                                         {"BOB", 20, 5000, 10},
                                         {"CAROL", 20, 800, 10},
                                         {"DAVE", 20, 700, 10},
                                         {"ERIN", 20, 600, 10}};
    const std::vector<uint8_t> image = BuildUserFileImage(users);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    ASSERT_NO_FATAL_FAILURE(Night(500));
    ASSERT_NO_FATAL_FAILURE(Night(2000));
    ASSERT_NO_FATAL_FAILURE(Night(900));
  }
};

TEST_F(HistoryUndoTest, EachNightThatMovesUsersIsAnEntryWithItsReasons) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 3u);
  const JournalEntry& first = journal.entries[0];
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.outcome, "complete");
  EXPECT_EQ(first.levels, "20");
  EXPECT_EQ(first.threshold, 500);
  EXPECT_EQ(first.moved_down, 5);
  ASSERT_EQ(first.moves.size(), 5u);
  EXPECT_EQ(first.moves[0],
            (JournalMove{1, "ALICE", 20, 19, 1000, 10, 100,
                         "ratio 100 >= 10 and 1000 downloads >= 500"}));
  const JournalEntry& second = journal.entries[1];
  ASSERT_EQ(second.moves.size(), 4u);
  EXPECT_EQ(second.moves[1].reason, "800 downloads < 2000");
  EXPECT_EQ(journal.entries[2].moves.size(), 1u) << "ALICE drops again";

  // Without an argument, one line a night; a nightly run that moves no one
  // leaves no entry.
  ASSERT_NO_FATAL_FAILURE(Night(900));
  const RunResult history = Quevis({"--history"}, 900);
  EXPECT_EQ(history.exit_code, 0) << history.Describe();
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 3)
      << history.out;
  EXPECT_NE(history.out.find("  run 2: complete; 5 records, 0 moved down, 4 "
                             "moved back, 1 listed\n"),
            std::string::npos)
      << history.out;
}

// A record the rules move twice in one night is one move in the journal,
// from its first level to its last, its reason each rule in the order
// applied; --moves says each change with its own rule. The name is
// written as the journal quotes it.
TEST_F(HistoryUndoTest, ARecordMovedTwiceInANightIsOneMoveWithBothRules) {
  const std::vector<uint8_t> image =
      BuildUserFileImage({{"O\"NEIL \x8E", 21, 1000, 40}});
  WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  WriteFileBytes(Path("QUEVIS.CFG"), "USERS\r\nNONE\r\n500\r\n10\r\n21 20\r\n");
  const RunResult night = bbs_.Quevis({"--moves"});
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  const std::string rule = "ratio 25 >= 10 and 1000 downloads >= 500";
  // The name's last byte shows as the console's glyph for it.
  for (const std::string change : {"21 -> 20", "20 -> 19"}) {
    EXPECT_NE(night.out.find(": " + change + " (" + rule + ")\n"),
              std::string::npos)
        << night.out;
  }
  const std::string journal = ReadFileBytes(Path("USERS.quevis-journal"));
  EXPECT_NE(journal.find("\nmove 1 1 \"O\\\"NEIL \\x8E\" 21 19 1000 40 25 \"" +
                         rule + "; then " + rule + "\"\n"),
            std::string::npos)
      << journal;
}

TEST_F(HistoryUndoTest, HistoryOfOneUserByNameOrRecord) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  for (const char* query : {"alice", "ALICE", "1"}) {
    const RunResult history = Quevis({"--history", query}, 900);
    EXPECT_EQ(history.exit_code, 0) << history.Describe();
    const std::string lines[] = {
        "  run 1: record 1 ALICE: 20 -> 19 (ratio 100 >= 10 and 1000 "
        "downloads >= 500)\n",
        "  run 2: record 1 ALICE: 19 -> 20 (1000 downloads < 2000)\n",
        "  run 3: record 1 ALICE: 20 -> 19 (ratio 100 >= 10 and 1000 "
        "downloads >= 900)\n"};
    size_t at = 0;
    for (const std::string& line : lines) {
      at = history.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << query << "\n" << history.out;
    }
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 3);
  }
  const RunResult nobody = Quevis({"--history", "MALLORY"}, 900);
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_EQ(nobody.out, "");
  EXPECT_NE(nobody.err.find("no run in USERS.quevis-journal moved \"MALLORY\""),
            std::string::npos)
      << nobody.err;
}

// The middle night undone the morning after the third: a level the third
// night changed again, a level set by hand since, and a slot given to a new
// user are each left alone and said; the rest is set back.
TEST_F(HistoryUndoTest, TheMiddleNightUndoneTouchesOnlyWhatItStillHolds) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(4, 19);                     // DAVE, by hand
  PutRecord(5, {"NEWBIE", 20, 0, 0});  // ERIN's slot, reused
  const std::string before_undo = ReadFileBytes(Path("USERS"));
  const std::string backup = ReadFileBytes(Path("USERS.BAK"));

  const RunResult preview = Quevis({"--undo", "-n", "--moves", "2"}, 900);
  EXPECT_EQ(preview.exit_code, 0) << preview.Describe();
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before_undo);

  const RunResult undo = Quevis({"--undo", "--moves", "2"}, 900);
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_EQ(preview.out.substr(0, preview.out.find("Undo: ")),
            undo.out.substr(0, undo.out.find("Undo: ")))
      << "the preview lists what the undo does";
  EXPECT_TRUE(undo.out.starts_with("Undo of run 2, which began ")) << undo.out;
  const char* said[] = {
      "record 1 ALICE: left alone at 19: changed again by run 3\n",
      "record 3 CAROL: 20 -> 19\n",
      "record 4 DAVE: left alone at 19: set since run 2 stored 20 (by hand "
      "or a node)\n",
      "record 5 NEWBIE: left alone at 20: the slot holds another user than "
      "ERIN, whom run 2 moved\n",
      "Undo: 1 level set back, 3 records left alone\n",
  };
  for (const char* line : said) {
    EXPECT_NE(undo.out.find(line), std::string::npos) << line << undo.out;
  }
  EXPECT_EQ(LevelOf(1), 19);
  EXPECT_EQ(LevelOf(2), 19);
  EXPECT_EQ(LevelOf(3), 19);
  EXPECT_EQ(LevelOf(4), 19);
  EXPECT_EQ(LevelOf(5), 20);
  EXPECT_EQ(ReadFileBytes(Path("USERS.BAK")), backup) << "the backup stays";

  // The undo is an entry of its own, and a second undo of the same night
  // finds nothing it still holds.
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 4u);
  EXPECT_EQ(journal.entries[3].kind, "undo");
  EXPECT_EQ(journal.entries[3].undoes, 2);
  ASSERT_EQ(journal.entries[3].moves.size(), 1u);
  EXPECT_EQ(journal.entries[3].moves[0].reason, "set back from run 2");
  ASSERT_EQ(journal.entries[3].left_alone.size(), 3u);
  EXPECT_EQ(journal.entries[3].left_alone[0],
            (JournalLeftAlone{1, "ALICE", 19, "changed again by run 3"}));
  const RunResult again = Quevis({"--undo", "2"}, 900);
  EXPECT_NE(again.out.find("Undo: 0 levels set back, 4 records left alone"),
            std::string::npos)
      << again.out;
  // The next night finds every level of the undo still held.
  const RunResult night = Quevis({}, 900);
  EXPECT_EQ(night.out.find("no longer holds"), std::string::npos) << night.out;
}

// After the undo, a line says what the next night does: QUEVIS.CFG holding
// the undone run's settings moves the same users again.
TEST_F(HistoryUndoTest, AnUndoSaysWhatTheNextNightDoes) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  const struct {
    const char* what;
    std::string configuration;
    std::string said;
  } cases[] = {
      {"the same settings", Configuration(900),
       "QUEVIS.CFG still holds the settings of run 3 (threshold 900, ratio "
       "10, watched level 20): the next run moves the same users again "
       "unless they are changed\n"},
      {"another threshold", Configuration(1200),
       "QUEVIS.CFG has other settings than run 3: threshold 1200 (run 3: "
       "900); the next run decides by these\n"},
      {"another ratio and levels",
       test::ConfigurationText("USERS", "NONE", "900", "5", "20 30"),
       "QUEVIS.CFG has other settings than run 3: ratio 5 (run 3: 10), "
       "watched levels 20 30 (run 3: watched level 20); the next run decides "
       "by these\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path("QUEVIS.CFG"), c.configuration);
    const RunResult undo = RunProgram({QUEVIS_BINARY, "--undo", "-n"}, folder_,
                                      {"TERM", "PATH=" + folder_ + "/x"});
    EXPECT_EQ(undo.exit_code, 0) << undo.Describe();
    // After the summary, before the dry run's last word.
    EXPECT_NE(undo.out.find("left alone\n" + c.said +
                            "quevis: preview only, nothing was written\n"),
              std::string::npos)
        << undo.out;
  }
}

// An undo of a run an undo has already set back, every level of it since
// changed again, is one line naming that undo; it writes nothing, and its
// status is an undo's that is done.
TEST_F(HistoryUndoTest, AnUndoOfARunUndoneIsOneLineNamingTheUndo) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  const RunResult first = Quevis({"--undo"}, 900);
  ASSERT_EQ(first.exit_code, 0) << first.Describe();
  const std::string users = ReadFileBytes(Path("USERS"));
  const std::string journal = ReadFileBytes(Path("USERS.quevis-journal"));
  const JournalEntry undo = Journal().entries.back();
  ASSERT_EQ(undo.kind, "undo");
  ASSERT_EQ(undo.undoes, 3);
  for (const std::vector<std::string>& again :
       {std::vector<std::string>{"--undo", "3"},
        std::vector<std::string>{"--undo", "-n", "--moves", "3"}}) {
    SCOPED_TRACE(again.size());
    const RunResult second = Quevis(again, 900);
    EXPECT_EQ(second.exit_code, 0) << second.Describe();
    EXPECT_EQ(second.out, "Undo: run 3 was undone by undo 4, which began " +
                              undo.started_local +
                              "; nothing set back (quevis --history lists "
                              "them)\n");
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(ReadFileBytes(Path("USERS")), users);
    EXPECT_EQ(ReadFileBytes(Path("USERS.quevis-journal")), journal);
  }
}

// Without --moves (and without a terminal) the records left alone are a
// line for each reason with its count; with --moves, a line each. The
// middle night undone: ALICE changed again by the third, CAROL and DAVE set
// by hand, ERIN's slot given to a new user.
TEST_F(HistoryUndoTest, RecordsLeftAloneAreCountedByReasonUnlessListed) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(3, 19);
  SetLevel(4, 19);
  PutRecord(5, {"NEWBIE", 20, 0, 0});
  const RunResult counted = Quevis({"--undo", "-n", "2"}, 900);
  EXPECT_EQ(counted.exit_code, 0) << counted.Describe();
  EXPECT_NE(counted.out.find(
                "from the journal\n"
                "1 record left alone: changed again by run 3\n"
                "2 records left alone: set since run 2 stored the level (by "
                "hand or a node)\n"
                "1 record left alone: the slot holds another user than the "
                "one run 2 moved\n"
                "Undo: 0 levels to set back, 4 records left alone\n"),
            std::string::npos)
      << counted.out;
  EXPECT_EQ(counted.out.find("CAROL"), std::string::npos) << counted.out;

  const RunResult listed = Quevis({"--undo", "-n", "--moves", "2"}, 900);
  EXPECT_EQ(listed.exit_code, 0) << listed.Describe();
  EXPECT_NE(listed.out.find(
                "from the journal\n"
                "record 1 ALICE: left alone at 19: changed again by run 3\n"
                "record 3 CAROL: left alone at 19: set since run 2 stored 20 "
                "(by hand or a node)\n"
                "record 4 DAVE: left alone at 19: set since run 2 stored 20 "
                "(by hand or a node)\n"
                "record 5 NEWBIE: left alone at 20: the slot holds another "
                "user than ERIN, whom run 2 moved\n"
                "Undo: 0 levels to set back, 4 records left alone\n"),
            std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find(" records left alone: "), std::string::npos);
}

// A level set by hand that a run could have made is not the run's: before
// the run [20, 20, 19]; the run moves record 1 to 19; by hand record 2
// goes to 19 and record 3 to 20; undoing the run sets back record 1 alone.
TEST_F(HistoryUndoTest, AHandSetLevelARunCouldHaveMadeIsLeftAlone) {
  const std::vector<UserSpec> users = {
      {"ONE", 20, 1000, 10}, {"TWO", 20, 0, 0}, {"THREE", 19, 600, 10}};
  const std::vector<uint8_t> image = BuildUserFileImage(users);
  WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  ASSERT_NO_FATAL_FAILURE(Night(500));
  ASSERT_EQ(LevelOf(1), 19);
  ASSERT_EQ(LevelOf(3), 19) << "THREE stays";
  SetLevel(2, 19);
  SetLevel(3, 20);
  const RunResult undo = Quevis({"--undo", "1"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_EQ(LevelOf(1), 20);
  EXPECT_EQ(LevelOf(2), 19);
  EXPECT_EQ(LevelOf(3), 20);
}

TEST_F(HistoryUndoTest, ALevelTheFileNoLongerHoldsIsSaidByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(1, 20);  // a node wrote ALICE's old record back
  // A dry run says it too, and writes no entry.
  const std::string journal_before =
      ReadFileBytes(Path("USERS.quevis-journal"));
  const RunResult preview = Quevis({"-n"}, 900);
  EXPECT_TRUE(
      preview.out.starts_with("Moves:\nrecord 1 ALICE: last run's 20 -> 19 no "
                              "longer holds (the file has "
                              "20)\n"))
      << preview.out;
  EXPECT_EQ(ReadFileBytes(Path("USERS.quevis-journal")), journal_before);
  const RunResult night = Quevis({}, 900);
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  // Said as the pass reads the record, just before it is judged again.
  EXPECT_TRUE(night.out.starts_with(
      "record 1 ALICE: last run's 20 -> 19 no longer holds (the file has "
      "20)\nrecord 1 ALICE: 20 -> 19\n"))
      << night.out;
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 4u);
  EXPECT_EQ(journal.entries[3].lost,
            (std::vector<JournalLost>{{1, "ALICE", 20, 19, 20}}));
  EXPECT_EQ(journal.entries[3].moves.size(), 1u) << "judged again, moved";
  const RunResult history = Quevis({"--history"});
  EXPECT_NE(history.out.find("  run 4: complete; 5 records, 1 moved down, 0 "
                             "moved back, 1 of the run before's levels no "
                             "longer held, "),
            std::string::npos)
      << history.out;
}

// A new user given the slot of a user the last run moved is not that
// user's lost move: the next run says nothing of it.
TEST_F(HistoryUndoTest, ASlotGivenToANewUserIsNoLostLevel) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  PutRecord(1, {"NEWBIE", 20, 0, 0});  // ALICE's, whom night 3 moved to 19
  const RunResult night = Quevis({}, 900);
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  EXPECT_EQ(night.out.find("no longer holds"), std::string::npos) << night.out;
  for (const JournalEntry& entry : Journal().entries) {
    EXPECT_TRUE(entry.lost.empty()) << "entry " << entry.number;
  }
}

// --undo DATE must name one run alone: two runs began that day, so the
// date is refused and nothing is set back, while a time names one of them.
TEST_F(HistoryUndoTest, AnUndoDateOfTwoRunsIsRefused) {
  // Two runs of 24 December, at three in the morning and in the afternoon,
  // each of which moved one user from 20 to 19.
  std::string text;
  const char* const names[] = {"ONE", "TWO"};
  const char* const hours[] = {"03", "15"};
  for (int64_t number = 1; number <= 2; ++number) {
    const std::string hour = hours[number - 1];
    JournalEntry entry;
    entry.number = number;
    entry.kind = "run";
    entry.started_utc = "2026-12-24T" + hour + ":00:01Z";
    entry.started_local = "2026-12-24T" + hour + ":00:01+0000";
    entry.users_path = "USERS";
    entry.bulletin_path = "NONE";
    entry.threshold = 500;
    entry.minimum_ratio = 10;
    entry.levels = "20";
    entry.moves.push_back(JournalMove{number, names[number - 1], 20, 19, 1000,
                                      10, 100,
                                      "ratio 100 >= 10 and 1000 downloads >= "
                                      "500"});
    entry.complete = true;
    entry.ended_utc = entry.started_utc;
    entry.ended_local = entry.started_local;
    entry.outcome = "complete";
    entry.records = 2;
    entry.moved_down = 1;
    text += EntryText(entry);
  }
  const std::vector<uint8_t> image =
      BuildUserFileImage({{"ONE", 19, 1000, 10}, {"TWO", 19, 1000, 10}});
  const struct {
    const char* run;
    int exit_code;
    int one, two;  // the levels after
  } cases[] = {
      {"2026-12-24", 1, 19, 19},
      {"2026-12-24T03", 0, 20, 19},
      {"2026-12-24T15:00", 0, 19, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    WriteFileBytes(Path("USERS.quevis-journal"), text);
    const RunResult undo = Quevis({"--undo", c.run});
    EXPECT_EQ(undo.exit_code, c.exit_code) << undo.Describe();
    EXPECT_EQ(LevelOf(1), c.one);
    EXPECT_EQ(LevelOf(2), c.two);
    if (c.exit_code != 0) {
      EXPECT_NE(undo.err.find("more than one run began on \"" +
                              std::string(c.run) + "\"; name it by its number"),
                std::string::npos)
          << undo.err;
      EXPECT_EQ(ReadFileBytes(Path("USERS.quevis-journal")), text);
    }
  }
}

TEST_F(HistoryUndoTest, TheJournalKeepsTheNewestRunsWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(2, 20);
  const RunResult night =
      Quevis({"--journal-runs", "2"}, 900);  // BOB drops again
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 2u);
  EXPECT_EQ(journal.entries[0].number, 3);
  EXPECT_EQ(journal.entries[1].number, 4);
  EXPECT_EQ(journal.whole_bytes,
            ReadFileBytes(Path("USERS.quevis-journal")).size());
}

// At a bound of one entry the trim drops the run before from the file
// before the new entry is written; the new run still compares with it and
// numbers on from it.
TEST_F(HistoryUndoTest, ABoundOfOneStillComparesWithTheRunBefore) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(1, 20);  // ALICE's move of the third night put back
  const RunResult night = Quevis({"--journal-runs", "1"}, 900);
  ASSERT_EQ(night.exit_code, 0) << night.Describe();
  EXPECT_NE(night.out.find("record 1 ALICE: last run's 20 -> 19 no longer "
                           "holds (the file has 20)\n"),
            std::string::npos)
      << night.out;
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 1u);
  EXPECT_EQ(journal.entries[0].number, 4);
  EXPECT_EQ(journal.entries[0].lost,
            (std::vector<JournalLost>{{1, "ALICE", 20, 19, 20}}));
}

// The journal file is read a piece at a time: across the pieces' edges it
// reads as the same bytes read whole, a line too long for any entry stops
// both alike, and the last entry's moves come back from the file in order.
TEST_F(HistoryUndoTest, AJournalReadInPiecesReadsAsTheSameBytesWhole) {
  std::string text;
  for (int64_t number = 1; number <= 3; ++number) {
    JournalEntry entry = CompleteRunEntry(number);
    for (int64_t n = 1; n <= 3000; ++n) {
      entry.moves.push_back(JournalMove{n, "USER \x01\xE9 " + std::to_string(n),
                                        20, 19, 1000.5, 10, 100.05,
                                        "ratio 100.05 >= 10"});
    }
    entry.left_alone.push_back(JournalLeftAlone{7, "X", 19, "did not stick"});
    entry.complete = number < 3;
    text += EntryText(entry);
  }
  ASSERT_EQ(ParseJournal(text).entries.size(), 3u);
  // A last entry longer than a run holds, read again as the pass goes.
  JournalEntry long_entry = CompleteRunEntry(4);
  for (int64_t n = 1; long_entry.moves.size() * 60 < kHeldEntryBytes; ++n) {
    long_entry.moves.push_back(JournalMove{n, "LONG " + std::to_string(n), 20,
                                           19, 1000.5, 10, 100.05,
                                           "ratio 100.05 >= 10"});
  }
  long_entry.left_alone.push_back(JournalLeftAlone{9, "Y", 19, kDidNotStick});
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a last entry longer than a run holds", text + EntryText(long_entry)},
      {"whole entries, the last incomplete", text},
      {"cut mid-line", text + "move 3 3001 \"CUT"},
      {"a line too long", text.substr(0, text.size() / 2) + "left 3 9 \"" +
                              std::string(kLongestJournalLine, 'x') +
                              "\" 20 \"why\"\n" + text.substr(text.size() / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.bytes.size(), 3u * 64 * 1024);
    WriteFileBytes(Path("USERS.quevis-journal"), c.bytes);
    const JournalRead whole = ParseJournal(c.bytes);
    const JournalScan scan = ScanJournalFile(Path("USERS"));
    EXPECT_EQ(scan.size, c.bytes.size());
    EXPECT_EQ(scan.read.whole_bytes, whole.whole_bytes);
    EXPECT_TRUE(scan.read.entries == whole.entries);
    // A run reads only the last entry, found from the end of the file:
    // what comes before it (the line too long) is not read.
    const JournalScan run_scan =
        ScanJournalFile(Path("USERS"), JournalItems::kLastHeaders);
    ASSERT_EQ(run_scan.read.entries.size(), 1u);
    EXPECT_EQ(run_scan.entries_read, 1);
    const size_t last_offset = c.bytes.rfind("\nbegin ") + 1;
    const JournalEntry last =
        ParseJournal(c.bytes.substr(last_offset)).entries.back();
    EXPECT_EQ(run_scan.read.entries.back().offset, last_offset);
    EXPECT_EQ(run_scan.read.entries.back().number, last.number);
    EXPECT_EQ(
        run_scan.read.whole_bytes,
        last_offset + ParseJournal(c.bytes.substr(last_offset)).whole_bytes);
    EntryLines lines = run_scan.LastEntryLines();
    EntryLines left_lines = lines;
    std::vector<JournalMove> read_again;
    while (std::optional<JournalMove> move = lines.NextMove()) {
      read_again.push_back(*move);
    }
    EXPECT_TRUE(read_again == last.moves)
        << read_again.size() << " moves read again of " << last.moves.size();
    std::vector<JournalLeftAlone> left_again;
    while (std::optional<JournalLeftAlone> left = left_lines.NextLeftAlone()) {
      left_again.push_back(*left);
    }
    EXPECT_EQ(left_again, last.left_alone);
    // What the scan held of the entry (it is read once) is what the pass
    // reads from the file of a longer one: the same levels and the same
    // records that did not stick, in the order written.
    EXPECT_EQ(run_scan.held_levels.has_value(),
              c.bytes.size() - last_offset <= kHeldEntryBytes);
    LastEntryReader held = run_scan.LastEntry();
    LastEntryReader streamed(run_scan.LastEntryLines());
    size_t levels = 0;
    for (;;) {
      const std::optional<StoredLevel> a = held.NextLevel();
      const std::optional<StoredLevel> b = streamed.NextLevel();
      ASSERT_EQ(a.has_value(), b.has_value()) << "level " << levels;
      if (!a) break;
      EXPECT_EQ(a->record_number, b->record_number);
      EXPECT_EQ(a->name, b->name);
      EXPECT_EQ(a->before, b->before);
      EXPECT_EQ(a->after, b->after);
      ++levels;
    }
    EXPECT_EQ(levels, last.moves.size());
    std::vector<int64_t> held_not_stuck, streamed_not_stuck, not_stuck;
    while (const std::optional<int64_t> n = held.NextNotStuck()) {
      held_not_stuck.push_back(*n);
    }
    while (const std::optional<int64_t> n = streamed.NextNotStuck()) {
      streamed_not_stuck.push_back(*n);
    }
    for (const JournalLeftAlone& left : last.left_alone) {
      if (left.why == kDidNotStick) not_stuck.push_back(left.record_number);
    }
    EXPECT_EQ(held_not_stuck, not_stuck);
    EXPECT_EQ(streamed_not_stuck, not_stuck);
  }
  // Cut since it was read, mid-way through the last entry: its moves end
  // at the cut.
  WriteFileBytes(Path("USERS.quevis-journal"), text);
  const JournalScan scan =
      ScanJournalFile(Path("USERS"), JournalItems::kLastHeaders);
  const JournalEntry& last = scan.read.entries.back();
  const size_t cut = last.offset + (text.size() - last.offset) / 2;
  ASSERT_EQ(
      truncate(Path("USERS.quevis-journal").c_str(), static_cast<off_t>(cut)),
      0);
  EntryLines lines = scan.LastEntryLines();
  std::vector<JournalMove> before_the_cut;
  while (std::optional<JournalMove> move = lines.NextMove()) {
    before_the_cut.push_back(*move);
  }
  const JournalRead whole = ParseJournal(text);
  const std::vector<JournalMove>& all = whole.entries.back().moves;
  EXPECT_GT(before_the_cut.size(), 0u);
  EXPECT_LT(before_the_cut.size(), all.size());
  EXPECT_TRUE(
      std::equal(before_the_cut.begin(), before_the_cut.end(), all.begin()));
}

// A journal written before numbers were written in their shortest form
// (fifteen significant digits) reads as it did, from the start and from
// the end, and a run goes on numbering after its last entry.
TEST_F(HistoryUndoTest, AJournalWithFifteenDigitNumbersReadsAsWritten) {
  const std::string written =
      ReadFileBytes(std::string(QUEVIS_SOURCE_DIR) +
                    "/tests/fixtures/fifteen-digit.quevis-journal");
  WriteFileBytes(Path("USERS.quevis-journal"), written);
  const JournalScan scan = ScanJournalFile(Path("USERS"));
  EXPECT_EQ(scan.read.whole_bytes, written.size());
  ASSERT_EQ(scan.read.entries.size(), 2u);
  const JournalEntry& run = scan.read.entries[0];
  EXPECT_EQ(run.kind, "run");
  ASSERT_EQ(run.moves.size(), 12u);
  EXPECT_EQ(run.moves[0].ratio, 5.01538461538462);
  EXPECT_EQ(run.moves[0].reason, "ratio 5.02 < 10");
  EXPECT_EQ(scan.read.entries[1].kind, "undo");
  EXPECT_EQ(scan.read.entries[1].undoes, 1);

  const JournalScan from_end =
      ScanJournalFile(Path("USERS"), JournalItems::kLastHeaders);
  ASSERT_EQ(from_end.read.entries.size(), 1u);
  EXPECT_EQ(from_end.read.entries[0].number, 2);
  EXPECT_EQ(from_end.read.whole_bytes, written.size());
  EntryLines lines = from_end.LastEntryLines();
  std::vector<JournalMove> moves;
  while (std::optional<JournalMove> move = lines.NextMove()) {
    moves.push_back(*move);
  }
  EXPECT_TRUE(moves == scan.read.entries[1].moves);
  // Written again, each number reads back as the same double.
  for (const JournalMove& move : run.moves) {
    EXPECT_EQ(MoveOfLine(
                  MoveLine(1, move).substr(0, MoveLine(1, move).size() - 1), 1),
              move);
  }

  const std::vector<uint8_t> image =
      BuildUserFileImage({{"ALICE", 20, 1000, 10}, {"BOB", 20, 5000, 10}});
  WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  ASSERT_NO_FATAL_FAILURE(Night(500));
  const JournalRead after = Journal();
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.entries[2].number, 3);
  EXPECT_TRUE(ReadFileBytes(Path("USERS.quevis-journal")).starts_with(written));
}

// A run reads the journal's last entry and nothing before it but the first
// line (the first entry's number, which tells how many entries it holds):
// every read of the journal, as the fault shim logs it, lies in the block
// that holds the last entry's begin line or after it, and no byte of it is
// read twice (its check at the journal's open and the pass's comparison of
// its levels share one read).
TEST_F(HistoryUndoTest, ARunReadsOnlyTheLastEntryOfItsJournal) {
  std::string text;
  for (int64_t number = 1; number <= 60; ++number) {
    JournalEntry entry = CompleteRunEntry(number);
    entry.users_path = "USERS";
    for (int64_t n = 1; n <= 400; ++n) {
      entry.moves.push_back(JournalMove{n + 2, "USER " + std::to_string(n), 20,
                                        19, 1000, 10, 100, "ratio 100 >= 10"});
    }
    entry.records = 402;
    text += EntryText(entry);
  }
  const size_t last_entry = text.rfind("\nbegin ") + 1;
  ASSERT_GT(last_entry, 16u * 64 * 1024) << "sixty entries of many blocks";
  WriteFileBytes(Path("USERS.quevis-journal"), text);
  // Every record the last entry moved is in the file, so the pass reaches
  // each of its levels.
  std::vector<UserSpec> users = {{"ALICE", 20, 1000, 10},
                                 {"BOB", 20, 5000, 10}};
  for (int n = 1; n <= 400; ++n) {
    users.push_back({"USER " + std::to_string(n), 19, 1000, 10});
  }
  const std::vector<uint8_t> image = BuildUserFileImage(users);
  WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  WriteFileBytes(Path("QUEVIS.CFG"), Configuration(500));
  const std::string log = Path("reads.log");
  const RunResult run =
      RunProgram(std::vector<std::string>{QUEVIS_BINARY}, folder_,
                 std::vector<std::string>{
                     test::ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder_,
                     "QUEVIS_FAULT_READ_LOG=" + log, "TERM",
                     "PATH=" + folder_ + "/nowhere"});
  ASSERT_EQ(run.exit_code, 0) << run.Describe();
  std::istringstream lines(ReadFileBytes(log));
  const std::string journal =
      std::filesystem::canonical(Path("USERS.quevis-journal")).string();
  std::string kind, path;
  long long offset = 0, bytes = 0;
  long long journal_bytes = 0;
  std::map<long long, long long> read_ranges;  // offset -> end, of each read
  while (lines >> kind >> path >> offset >> bytes) {
    if (path != journal) continue;
    journal_bytes += bytes;
    // The writer's look at the first line is its own open, apart from the
    // run's read of the journal.
    if (offset != 0) {
      const auto after = read_ranges.lower_bound(offset);
      EXPECT_TRUE(after == read_ranges.end() || after->first >= offset + bytes)
          << "bytes at " << offset << " read twice";
      EXPECT_TRUE(after == read_ranges.begin() ||
                  std::prev(after)->second <= offset)
          << "bytes at " << offset << " read twice";
      read_ranges[offset] = offset + bytes;
    }
    const bool first_line = offset == 0 && bytes <= 256;
    EXPECT_TRUE(first_line || offset + bytes + 64 * 1024 + 8 >=
                                  static_cast<long long>(last_entry))
        << "read " << bytes << " bytes at " << offset << "; the last entry "
        << "begins at " << last_entry;
  }
  EXPECT_GT(journal_bytes, 0);
  // The last entry read once from the end, with the rest of the block its
  // begin line is in, and the first line: never the journal.
  EXPECT_LT(journal_bytes,
            static_cast<long long>(text.size() - last_entry + 65536 + 3 * 256));
  // The night's entry goes on from the last one's number.
  EXPECT_EQ(Journal().entries.back().number, 61);
}

// An entry without its end line (a run killed part way) reads as not
// complete, is undone, without a backup, from the levels it has, and bytes
// cut mid-line after it are not trusted.
TEST_F(HistoryUndoTest, ARunThatDidNotCompleteIsUndoneFromItsLines) {
  const std::vector<UserSpec> users = {{"ONE", 19, 1000, 10},
                                       {"TWO", 19, 1000, 10}};
  const std::vector<uint8_t> image = BuildUserFileImage(users);
  WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
  WriteFileBytes(
      Path("USERS.quevis-journal"),
      "begin 1 run 0 2026-12-24T02:00:01Z 2026-12-24T03:00:01+0100\n"
      "settings 1 \"USERS\" \"NONE\" 500 10 \"20\"\n"
      "move 1 1 \"ONE\" 20 19 1000 10 100 \"ratio 100 >= 10 and 1000 "
      "downloads >= 500\"\n"
      "move 1 2 \"TWO\" 20 19 1000 10 100 \"ratio 1");
  const RunResult history = Quevis({"--history"});
  EXPECT_NE(history.out.find("2026-12-24 03:00:01 +0100  run 1: did not "
                             "complete; 1 levels stored before it ended\n"),
            std::string::npos)
      << history.out;
  EXPECT_NE(history.out.find("do not read as whole lines"), std::string::npos);
  const RunResult undo = Quevis({"--undo", "2026-12-24"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  // Without a backup, only the levels it lists.
  EXPECT_NE(undo.out.find("and was cut short, from the journal (not from the "
                          "backup: USERS.BAK: "),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.err.find("quevis: USERS.quevis-journal: 41 bytes at the end "
                          "do not read as whole lines and are not used"),
            std::string::npos)
      << undo.err;
  EXPECT_EQ(LevelOf(1), 20);
  EXPECT_EQ(LevelOf(2), 19) << "its line was cut";
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 2u) << "the cut line dropped";
  EXPECT_EQ(journal.entries[1].kind, "undo");
  const RunResult unknown = Quevis({"--undo", "7"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("no run \"7\" in the journal"), std::string::npos)
      << unknown.err;
}

// --moves: each move with its reason and the summary, no listed user and
// no counter.
// With -q as well: its output is the mail of a nightly job that asks for
// both.
TEST_F(HistoryUndoTest, MovesOutputGivesEachMoveItsReason) {
  const std::vector<UserSpec> users = {
      {"ONE", 20, 1000, 10}, {"TWO", 19, 100, 10}, {"THREE", 19, 900, 300}};
  const std::vector<uint8_t> image = BuildUserFileImage(users);
  const std::vector<std::string> options[] = {
      {"--moves"}, {"-q", "--moves"}, {"--moves", "-q"}};
  for (const std::vector<std::string>& arguments : options) {
    SCOPED_TRACE(arguments.front() + " " + arguments.back());
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    unlink(Path("USERS.quevis-journal").c_str());
    const RunResult night = Quevis(arguments);
    ASSERT_EQ(night.exit_code, 0) << night.Describe();
    EXPECT_EQ(night.out.substr(0, night.out.find("quevis: ")),
              "record 1 ONE: 20 -> 19 (ratio 100 >= 10 and 1000 downloads >= "
              "500)\n"
              "record 2 TWO: 19 -> 20 (100 downloads < 500)\n"
              "record 3 THREE: 19 -> 20 (ratio 3 < 10)\n");
    EXPECT_TRUE(night.out.substr(night.out.find("quevis: "))
                    .starts_with("quevis: 3 records, 1 moved down, 2 moved "
                                 "back, 1 listed; no bulletins"))
        << night.out;
    EXPECT_EQ(std::count(night.out.begin(), night.out.end(), '\n'), 4);
  }
}

// A run that must trim the journal, by its bound in entries or in bytes,
// stopped at each of its syncs, names and writes in turn and killed there,
// leaves the old journal or the new one whole (the newest entry, then this
// run's lines as far as they got), and the next run reads it and goes on.
TEST_F(HistoryUndoTest, ARunKilledWhileTrimmingLeavesTheOldOrNewJournal) {
  ASSERT_NO_FATAL_FAILURE(ThreeNights());
  SetLevel(2, 20);  // BOB drops again: the next run has an entry to write
  const std::string users = ReadFileBytes(Path("USERS"));
  const std::string old_journal = ReadFileBytes(Path("USERS.quevis-journal"));
  const JournalRead old_read = ParseJournal(old_journal);
  ASSERT_EQ(old_read.entries.size(), 3u);
  const std::string kept = old_journal.substr(old_read.entries[2].offset);
  WriteFileBytes(Path("QUEVIS.CFG"), Configuration(900));
  // The bound in entries, and the bound in bytes that only the last entry
  // fits (the journal has passed it by more than a quarter).
  ASSERT_GT(old_journal.size(), kept.size() + kept.size() / 4);
  for (const std::vector<std::string>& bound :
       {std::vector<std::string>{"--journal-runs", "2"},
        std::vector<std::string>{"--journal-bytes",
                                 std::to_string(kept.size())}}) {
    SCOPED_TRACE(bound[0]);
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), bound.begin(), bound.end());
    test::TempFolder notes("quevis-journal-notes");
    {
      test::Child counted(
          argv, folder_,
          {test::ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder_,
           "QUEVIS_FAULT_COUNTS=" + notes.path() + "/counts", "TERM=dumb"});
      ASSERT_EQ(counted.Wait().exit_code, 0);
    }
    std::map<std::string, long> counts;
    std::istringstream lines(ReadFileBytes(notes.path() + "/counts"));
    std::string kind;
    long count;
    while (lines >> kind >> count) counts[kind] = count;
    int old_left = 0;
    int new_left = 0;
    for (const char* call : {"write", "fsync", "link", "rename"}) {
      for (long nth = 1; nth <= counts[call]; ++nth) {
        SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
        WriteFileBytes(Path("USERS"), users);
        WriteFileBytes(Path("USERS.quevis-journal"), old_journal);
        test::Child run(argv, folder_,
                        {test::ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder_,
                         std::string("QUEVIS_FAULT_CALL=") + call,
                         "QUEVIS_FAULT_NTH=" + std::to_string(nth),
                         "QUEVIS_FAULT_ERRNO=stop", "TERM=dumb"});
        ASSERT_TRUE(
            test::WaitUntilStopped(run.pid(), std::chrono::seconds(30)));
        run.Signal(SIGKILL);
        run.Wait();
        const std::string journal = ReadFileBytes(Path("USERS.quevis-journal"));
        if (journal == old_journal) {
          ++old_left;
        } else {
          ++new_left;
          EXPECT_TRUE(journal.starts_with(kept)) << journal;
          const JournalRead read = ParseJournal(journal);
          ASSERT_GE(read.entries.size(), 1u) << journal;
          EXPECT_EQ(read.entries[0].number, 3) << journal;
        }
        const RunResult next = Quevis(bound, 900);
        EXPECT_EQ(next.exit_code, 0) << next.Describe();
        const std::string after = ReadFileBytes(Path("USERS.quevis-journal"));
        EXPECT_EQ(ParseJournal(after).whole_bytes, after.size());
        EXPECT_LE(ParseJournal(after).entries.size(), 2u);
      }
    }
    EXPECT_GT(old_left, 0);
    EXPECT_GT(new_left, 0);
  }
}

// A run killed between two blocks' stores leaves an entry without its end
// line, holding the first block's levels; --history says it did not
// complete, and --undo sets back exactly those levels, from the backup the
// night made.
TEST_F(HistoryUndoTest, ARunKilledMidPassIsMarkedIncompleteAndUndone) {
  const int64_t block = kRecordsPerBlock;
  // A clean run of the same folder: how many levels the first block stores
  // (on the write road, where a store is one pwrite of the level byte).
  size_t first_block_moves = 0;
  {
    test::TempFolder clean("quevis-journal-clean");
    test::PlaceFiles(clean.path(),
                     test::DemoBbsFolder(kRecordsPerBlock * 2, 5));
    ASSERT_EQ(RunProgram({QUEVIS_BINARY}, clean.path(), {"TERM"}).exit_code, 0);
    const JournalRead clean_journal =
        ParseJournal(ReadFileBytes(clean.path() + "/USERS.quevis-journal"));
    ASSERT_EQ(clean_journal.entries.size(), 1u);
    for (const JournalMove& move : clean_journal.entries[0].moves) {
      first_block_moves += move.record_number <= block;
    }
  }
  ASSERT_GT(first_block_moves, 0u);
  test::PlaceFiles(folder_, test::DemoBbsFolder(kRecordsPerBlock * 2, 5));
  const std::string before = ReadFileBytes(Path("USERS"));
  test::Child run({QUEVIS_BINARY}, folder_,
                  {test::ShimPreload(), "QUEVIS_FAULT_UNDER=" + folder_,
                   "QUEVIS_FAULT_CALL=pwrite",
                   "QUEVIS_FAULT_NTH=" + std::to_string(first_block_moves + 1),
                   "QUEVIS_FAULT_ERRNO=stop",
                   test::StoreRoadSetting(StoreRoad::kWrite), "TERM=dumb"});
  ASSERT_TRUE(test::WaitUntilStopped(run.pid(), std::chrono::seconds(30)));
  run.Signal(SIGKILL);
  run.Wait();
  const std::string killed = ReadFileBytes(Path("USERS"));
  const JournalRead journal = Journal();
  ASSERT_EQ(journal.entries.size(), 1u);
  const JournalEntry& entry = journal.entries[0];
  EXPECT_FALSE(entry.complete);
  ASSERT_FALSE(entry.moves.empty());
  for (const JournalMove& move : entry.moves) {
    EXPECT_LE(move.record_number, block) << "the first block";
    EXPECT_EQ(LevelOf(static_cast<int>(move.record_number)), move.after);
  }
  for (size_t at = 0; at < killed.size(); at += kRecordSize) {
    if (killed.compare(at, kRecordSize, before, at, kRecordSize) == 0) {
      continue;
    }
    const int64_t record = static_cast<int64_t>(at / kRecordSize);
    EXPECT_TRUE(std::any_of(
        entry.moves.begin(), entry.moves.end(),
        [&](const JournalMove& move) { return move.record_number == record; }))
        << "record " << record << " changed without its line";
  }
  // The demo's QUEVIS.CFG is the run's; Quevis() writes a mended one, so
  // read the history and undo with the demo's own.
  const auto as_demo = [&](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUEVIS_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, folder_, {"TERM", "PATH=" + folder_ + "/x"});
  };
  const RunResult history = as_demo({"--history"});
  EXPECT_NE(history.out.find("run 1: did not complete; " +
                             std::to_string(entry.moves.size()) +
                             " levels stored before it ended"),
            std::string::npos)
      << history.out;
  const RunResult undo = as_demo({"--undo"});
  ASSERT_EQ(undo.exit_code, 0) << undo.Describe();
  EXPECT_NE(undo.out.find("and was cut short, from USERS.BAK: every level "
                          "that differs from the backup by a move run 1 could "
                          "make is set back"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(ReadFileBytes(Path("USERS")), before);
}

// A journal entry as a hand could forge it: one move under the entry's own
// watched levels.
std::string ForgedEntry(const std::string& levels, const std::string& move) {
  return "begin 1 run 0 2026-12-24T02:00:01Z 2026-12-24T03:00:01+0100\n"
         "settings 1 \"USERS\" \"NONE\" 500 10 \"" +
         levels + "\"\n" + move +
         "\nend 1 2026-12-24T02:00:02Z 2026-12-24T03:00:02+0100 \"complete\" "
         "3 1 0 0 0\n";
}

// A move the entry's run cannot have made is never set back, whatever the
// configuration watches now: each is said, with why, and the file stays.
TEST_F(HistoryUndoTest, AForgedMoveIsNeverSetBack) {
  const struct {
    const char* what;
    std::string levels;  // the entry's settings line
    std::string move;
    std::string said;
  } cases[] = {
      {"a move from 255", "20", "move 1 1 \"ALICE\" 255 19 1000 10 100 \"r\"",
       "record 1 ALICE: not set back: 255 -> 19 is no change a run with "
       "watched level 20 makes (run 1's settings)\n"},
      {"a level outside the entry's watched pairs", "20",
       "move 1 2 \"BOB\" 30 29 1000 10 100 \"r\"",
       "record 2 BOB: not set back: 30 -> 29 is no change a run with watched "
       "level 20 makes (run 1's settings)\n"},
      {"two levels apart", "20 30", "move 1 3 \"CAROL\" 30 19 1 1 1 \"r\"",
       "record 3 CAROL: not set back: 30 -> 19 is no change a run with "
       "watched levels 20 30 makes (run 1's settings)\n"},
      {"record 0", "20", "move 1 0 \"\" 20 19 1000 10 100 \"r\"",
       "record 0 : not set back: record 0 is the system's own, which no run "
       "moves\n"},
      {"watched levels that are not levels", "20 x",
       "move 1 1 \"ALICE\" 20 19 1000 10 100 \"r\"",
       "record 1 ALICE: not set back: the watched levels of run 1, \"20 x\", "
       "are not a list of levels\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<UserSpec> users = {{"ALICE", 19, 1000, 10},
                                         {"BOB", 29, 1000, 10},
                                         {"CAROL", 19, 1000, 10}};
    std::vector<uint8_t> image = BuildUserFileImage(users);
    image[kSecurityLevelOffset] = 19;  // record 0 as the move left it
    const std::string before(image.begin(), image.end());
    WriteFileBytes(Path("USERS"), before);
    WriteFileBytes(Path("USERS.quevis-journal"), ForgedEntry(c.levels, c.move));
    // The configuration watches every level the forged lines name.
    WriteFileBytes(
        Path("QUEVIS.CFG"),
        test::ConfigurationText("USERS", "NONE", "500", "10", "20 30 255"));
    const RunResult undo =
        RunProgram({QUEVIS_BINARY, "--undo", "--moves"}, folder_,
                   {"TERM", "PATH=" + folder_ + "/x"});
    EXPECT_EQ(undo.exit_code, 0) << undo.Describe();
    EXPECT_NE(undo.out.find(c.said), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find("Undo: 0 levels set back, 1 record left alone"),
              std::string::npos)
        << undo.out;
    EXPECT_EQ(ReadFileBytes(Path("USERS")), before) << "nothing set back";
  }
}

// Empty when text is UTF-8 holding no control character but line ends;
// else where the first one is.
std::string ControlCharacterIn(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const size_t length = byte < 0x80           ? 1
                          : (byte >> 5) == 0x6  ? 2
                          : (byte >> 4) == 0xE  ? 3
                          : (byte >> 3) == 0x1E ? 4
                                                : 0;
    if (length == 0 || at + length > text.size()) {
      return "a byte that is no UTF-8 at " + std::to_string(at);
    }
    uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next >> 6) != 0x2) {
        return "a byte that is no UTF-8 at " + std::to_string(at + i);
      }
      code = code << 6 | (next & 0x3F);
    }
    if ((code < 0x20 && code != '\n') || (code >= 0x7F && code < 0xA0)) {
      return "control character " + std::to_string(code) + " at " +
             std::to_string(at);
    }
    at += length;
  }
  return {};
}

// Escape sequences in every text a journal holds (names, reasons, why a
// record was left alone, how an entry ended) reach neither --history nor
// the undo raw: each is shown as a name is, in glyphs.
TEST_F(HistoryUndoTest, NoTextFromTheJournalReachesTheOutputRaw) {
  const char* hostile_texts[] = {"\x1b[5mBLINK\x1b[0m",
                                 "\x9b"
                                 "2J\x07\x7f",
                                 "\x1b]0;title\x07"};
  for (const char* hostile : hostile_texts) {
    SCOPED_TRACE(JournalQuoted(hostile));
    const std::vector<UserSpec> users = {{"ALICE", 19, 1000, 10}};
    const std::vector<uint8_t> image = BuildUserFileImage(users);
    WriteFileBytes(Path("USERS"), std::string(image.begin(), image.end()));
    JournalEntry entry;
    entry.number = 1;
    entry.kind = "run";
    entry.started_utc = "2026-12-24T02:00:01Z";
    entry.started_local = "2026-12-24T03:00:01+0100";
    entry.users_path = hostile;
    entry.bulletin_path = hostile;
    entry.levels = "20";
    const std::string name = std::string("X") + hostile;
    entry.lost = {{1, name, 20, 19, 20}};
    entry.moves = {{1, name, 20, 19, 1000, 10, 100, hostile},
                   {9, name, 20, 19, 1000, 10, 100, hostile}};
    entry.left_alone = {{1, name, 19, hostile}};
    entry.complete = true;
    entry.ended_utc = "2026-12-24T02:00:02Z";
    entry.ended_local = "2026-12-24T03:00:02+0100";
    entry.outcome = hostile;
    JournalEntry incomplete = entry;
    incomplete.number = 2;
    incomplete.complete = false;
    WriteFileBytes(Path("USERS.quevis-journal"),
                   EntryText(entry) + EntryText(incomplete));
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--history"},
                                               {"--history", "1"},
                                               {"--history", "9"},
                                               {"--history", name},
                                               {"--undo", "-n", "--moves", "1"},
                                               {"--undo", "--moves", "1"}}) {
      SCOPED_TRACE(arguments.back());
      const RunResult shown = Quevis(arguments);
      EXPECT_EQ(shown.exit_code, 0) << shown.Describe();
      EXPECT_EQ(ControlCharacterIn(shown.out), "") << shown.out;
      EXPECT_EQ(ControlCharacterIn(shown.err), "") << shown.err;
      const bool in_glyphs =
          shown.out.find(GlyphText(hostile, true)) != std::string::npos ||
          shown.out.find(GlyphText(hostile, false)) != std::string::npos;
      EXPECT_TRUE(in_glyphs) << shown.out;
    }
  }
}

// The journal is never held: whatever the number of its entries or of the
// lines in one, --history, a dry run and a run (which trims it) stay small.
// A child's ru_maxrss also counts the copy of this process it was forked
// from, so this process must be below the bound for a peak past it to be
// the program's (it is, run alone as the suite runs it); under the
// sanitizers it is not, nor is the program's memory its own.
TEST_F(HistoryUndoTest, AnyJournalsShapeLeavesTheMemorySmall) {
#ifdef QUEVIS_ASAN_RUNTIME
  GTEST_SKIP() << "the sanitizers' own memory is what would be measured";
#endif
  constexpr long kMostKb = 32 * 1024;
  // This process's resident memory now, which each child starts as: a
  // peak past the bound is then the program's own.
  long pages = 0;
  long resident_pages = 0;
  std::istringstream(ReadFileBytes("/proc/self/statm")) >> pages >>
      resident_pages;
  const long own_kb = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
  if (own_kb >= kMostKb * 3 / 4) {
    GTEST_SKIP() << "this process holds " << own_kb
                 << " KB, which each child would count";
  }
  const struct {
    const char* what;
    std::function<void(std::FILE*)> write;
  } cases[] = {
      {"a million entries",
       [](std::FILE* journal) {
         for (int n = 1; n <= 1000000; ++n) {
           std::fprintf(journal,
                        "begin %d run 0 a b\nsettings %d \"U\" \"N\" 1 1 "
                        "\"20\"\nend %d a b \"complete\" 1 0 0 0 0\n",
                        n, n, n);
         }
       }},
      {"an entry of two million lines",
       [](std::FILE* journal) {
         std::fputs("begin 1 run 0 a b\nsettings 1 \"U\" \"N\" 1 1 \"20\"\n",
                    journal);
         for (int n = 1; n <= 2000000; ++n) {
           std::fprintf(journal, "left 1 %d \"X\" 19 \"did not stick\"\n", n);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder folder("quevis-journal-memory");
    const std::vector<UserSpec> users = {{"ALICE", 5, 1000, 10}};
    const std::vector<uint8_t> image = BuildUserFileImage(users);
    WriteFileBytes(folder / "USERS", std::string(image.begin(), image.end()));
    WriteFileBytes(folder / "QUEVIS.CFG",
                   test::ConfigurationText("USERS", "NONE", "500", "10", "20"));
    std::FILE* journal =
        std::fopen((folder / "USERS.quevis-journal").c_str(), "w");
    ASSERT_NE(journal, nullptr);
    static char buffer[1 << 20];
    std::setvbuf(journal, buffer, _IOFBF, sizeof buffer);
    c.write(journal);
    ASSERT_EQ(std::fclose(journal), 0);
    // The run last: its trim leaves the journal short.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--history"}, {"-n"}, {}}) {
      SCOPED_TRACE(arguments.empty() ? "a run" : arguments[0]);
      std::vector<std::string> argv = {QUEVIS_BINARY};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      const RunResult result = RunProgram(argv, folder.path(), {"TERM"});
      EXPECT_EQ(result.exit_code, 0) << result.Describe();
      EXPECT_GT(result.peak_resident_kb, 0);
      EXPECT_LT(result.peak_resident_kb, kMostKb);
    }
  }
}

}  // namespace
}  // namespace quevis
