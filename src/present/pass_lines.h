// The plain lines a run says of the pass without a terminal: for each
// record, the levels it changed ("record 41 JOHN DOE: 20 -> 19", with
// --moves the rule that made each) and the notices of a record left alone
// (a node held it, or another program changed its level meanwhile); and a
// dry run's sections for a person to read, its moves, listed users and
// counters each under a heading.
#ifndef QUEVIS_PRESENT_PASS_LINES_H_
#define QUEVIS_PRESENT_PASS_LINES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "adjust/level_rules.h"
#include "files/spill_file.h"
#include "terminal/line_sink.h"
#include "userfile/user_record.h"

namespace quevis {

// The rule that made a change of record, as --moves says it, appended to
// out.
using MoveReasonText = std::function<void(
    std::string& out, const UserRecord& record, const LevelChange&)>;

// The lines of record n as the pass left it, into out, built in line (kept
// by the caller, so that a record allocates nothing once the pass is under
// way): a record left alone first, said always (it is news about another
// program, kept under -q); then, when changes, one line for each level
// change, each followed by " (reason)" when reason is given.
void PrintRecordMoves(LineSink& out, std::string& line, int64_t n,
                      const UserRecord& record, const Adjustment& adjustment,
                      bool changes, const MoveReasonText& reason = {});

// The heading of a dry run's moves, said before its first record line.
inline constexpr char kMovesHeading[] = "Moves:";

// The end of a dry run's sections: "Moves: none" when no move heading was
// said, then the listed users held until now under their heading (or
// "Listed users: none"), then the heading of the counters that follow.
// The rows are read back from where they waited, and are then gone.
void PrintDryRunSections(LineSink& out, bool moves_said,
                         SpillFile& listed_rows);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_PASS_LINES_H_
