// The one line a complete run leaves: "quevis: 3000 records, 352 moved
// down, 523 moved back, 580 listed; bulletins to BLT3 and BLT3G; 6 ms".
// Built from plain counts, so the text is the same whoever fills them; on
// a terminal it is broken into rows that fit the terminal's width.
#ifndef QUEVIS_PRESENT_SUMMARY_H_
#define QUEVIS_PRESENT_SUMMARY_H_

#include <cstdint>
#include <string>

namespace quevis {

// How a dry run's last words begin, a run's summary and the undo's line
// alike.
inline constexpr char kPreviewOnly[] = "preview only, nothing was written";

// What the summary says of a night.
struct RunSummary {
  bool preview = false;  // a dry run: "would move", "would go to"
  int64_t records = 0;
  int64_t moved_down = 0;
  int64_t moved_back = 0;
  int64_t not_stuck = 0;  // levels stored that a node wrote over
  // "21 left alone (18 held by a node, 3 changed by another program)", as
  // --history says it too; empty for none.
  std::string left_alone;
  int64_t listed = 0;
  std::string bulletin_path;  // as QUEVIS.CFG names it: empty, NONE or a path
  int64_t milliseconds = 0;   // the time the run took
};

// The summary as one line, ending in "\n", for standard output without a
// terminal.
std::string SummaryLine(const RunSummary& summary);

// The summary for a terminal of columns (40 when narrower): rows of at most
// one less, the last column left empty so that no terminal wraps a row,
// each row after the first indented. Rows break after ", " and "; "; a
// piece too long for a row of its own then breaks before " and " (a
// bulletin's path begins or ends a part), and a part still too long word
// by word; a path too long for a row is cut from the left with "...".
std::string TerminalSummary(const RunSummary& summary, int columns);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_SUMMARY_H_
