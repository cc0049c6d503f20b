/*
 * Prints the plain lines of a pass to a LineSink, building record lines in a buffer that the
 * caller lends and that is cleared before each use.
 */
#include "present/pass_lines.h"

#include "present/report.h"

namespace quevis {

void PrintRecordMoves(LineSink& out, std::string& line, int64_t n,
                      const UserRecord& record, const Adjustment& adjustment,
                      bool changes, const MoveReasonText& reason) {
  // A record held by a node gets that notice alone, even if left_alone is set too.
  if (adjustment.held_by_node) {
    line.clear();
    AppendHeldByNodeLine(line, n, record);
    out.PrintLine(line);
  } else if (adjustment.left_alone) {
    line.clear();
    AppendChangedMeanwhileLine(line, n, record, adjustment.level_found, "run");
    out.PrintLine(line);
  }
  // Comes after the notices, so that they are printed even when changes are not wanted.
  if (!changes) return;
  for (const LevelChange& change : adjustment.changes) {
    line.clear();
    AppendLevelChangeLine(line, n, record, change.old_level, change.new_level);
    if (reason) {
      line += " (";
      // Appends straight into the open line, between the parentheses.
      reason(line, record, change);
      line += ')';
    }
    out.PrintLine(line);
  }
}

void PrintDryRunSections(LineSink& out, bool moves_said,
                         SpillFile& listed_rows) {
  if (!moves_said) out.PrintLine("Moves: none");
  out.PrintLine(listed_rows.empty() ? "Listed users: none" : "Listed users:");
  listed_rows.ReadBack([&out](std::string_view row) { out.PrintLine(row); });
  out.PrintLine("Counters:");
}

}  // namespace quevis
