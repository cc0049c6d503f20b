/*
 * Checks which lines a record gives in the pass and how a dry run's sections close. A
 * RecordingLineSink stands in for the output and collects the lines, which are then compared whole
 * and in order. The small helpers build an Adjustment with one thing set and the rest at its
 * defaults, so each case shows the effect of a single outcome.
 */
#include "present/pass_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/user_file_builder.h"

namespace quevis {
namespace {

using Lines = std::vector<std::string>;

Adjustment Changed(std::vector<LevelChange> changes) {
  Adjustment adjustment;
  adjustment.changes = std::move(changes);
  return adjustment;
}

Adjustment HeldByNode() {
  Adjustment adjustment;
  adjustment.held_by_node = true;
  return adjustment;
}

// found is the level the other program left; it reaches the notice and is not treated as a change
// of the run.
Adjustment ChangedMeanwhile(uint8_t found) {
  Adjustment adjustment;
  adjustment.left_alone = true;
  adjustment.level_found = found;
  return adjustment;
}

// The record's lines by how much the run says: every change (a real run, a
// dry run), only the records left alone (-q), each change with its rule
// (--moves); the line storage the pass keeps never shows through.
TEST(PassLinesTest, RecordMovesByWhatTheRunSays) {
  const UserRecord record = BuildUserRecord({"JOHN DOE", 19, 30, 1}, 7);
  // Uses both the record and the change it is handed, so the --moves case would fail if either
  // were the wrong one.
  const MoveReasonText reason = [](std::string& out, const UserRecord& of,
                                   const LevelChange& change) {
    out += std::string(ShownName(of)) + " went " +
           std::to_string(change.old_level) + " to " +
           std::to_string(change.new_level);
  };
  // The record itself stays at 19 in every case; the levels printed come from the Adjustment. The
  // -q cases pass changes as false, which silences a change but not a notice.
  const struct {
    const char* what;
    Adjustment adjustment;
    bool changes;
    bool with_reason;
    Lines lines;
  } cases[] = {
      {"one change",
       Changed({{20, 19}}),
       true,
       false,
       {"record 41 JOHN DOE: 20 -> 19"}},
      {"two changes in the order made",
       Changed({{30, 29}, {20, 19}}),
       true,
       false,
       {"record 41 JOHN DOE: 30 -> 29", "record 41 JOHN DOE: 20 -> 19"}},
      {"--moves",
       Changed({{19, 20}}),
       true,
       true,
       {"record 41 JOHN DOE: 19 -> 20 (JOHN DOE went 19 to 20)"}},
      {"-q says no change", Changed({{20, 19}}), false, false, {}},
      {"no change", Changed({}), true, true, {}},
      {"a node held it",
       HeldByNode(),
       true,
       false,
       {"record 41 JOHN DOE: left alone, a node holds it"}},
      {"-q still says a node held it",
       HeldByNode(),
       false,
       false,
       {"record 41 JOHN DOE: left alone, a node holds it"}},
      {"changed meanwhile, under -q",
       ChangedMeanwhile(25),
       false,
       false,
       {"record 41 JOHN DOE: left alone, its level changed to 25 during the "
        "run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingLineSink out;
    // Starts the buffer dirty: a missing clear would put these words in front of the first line.
    std::string line = "stale bytes of the record before";
    // An empty MoveReasonText tests false, which leaves out the parentheses as well as the reason.
    PrintRecordMoves(out, line, 41, record, c.adjustment, c.changes,
                     c.with_reason ? reason : MoveReasonText{});
    EXPECT_EQ(out.lines, c.lines);
  }
}

TEST(PassLinesTest, DryRunSectionsCloseWithTheCountersHeading) {
  const Lines rows = {"ROW ONE", "ROW TWO"};
  // The two conditions are independent, so all four combinations are listed. The counters heading
  // closes each of them, even when there are no moves and no rows.
  const struct {
    bool moves_said;
    Lines rows;
    Lines lines;
  } cases[] = {
      {true, rows, {"Listed users:", "ROW ONE", "ROW TWO", "Counters:"}},
      {false,
       rows,
       {"Moves: none", "Listed users:", "ROW ONE", "ROW TWO", "Counters:"}},
      {false, {}, {"Moves: none", "Listed users: none", "Counters:"}},
      {true, {}, {"Listed users: none", "Counters:"}},
  };
  for (const auto& c : cases) {
    // A fresh spill file for each case, since printing the sections uses up its rows.
    SpillFile rows;
    for (const std::string& row : c.rows) rows.Append(row);
    RecordingLineSink out;
    PrintDryRunSections(out, c.moves_said, rows);
    EXPECT_EQ(out.lines, c.lines);
  }
}

}  // namespace
}  // namespace quevis
