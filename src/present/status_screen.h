// The status screen: a blue panel with the title and five live counters, a
// red panel whose lower part is the scrolling log of listed users, and the
// closing wipe. Everything here draws into the cell model only.
#ifndef QUEVIS_PRESENT_STATUS_SCREEN_H_
#define QUEVIS_PRESENT_STATUS_SCREEN_H_

#include <functional>

#include "adjust/run_tallies.h"
#include "config/settings.h"
#include "console/line_sink.h"
#include "console/screen.h"
#include "present/report.h"
#include "userfile/user_record.h"

namespace quevis {

void PaintStatusScreen(Screen& screen);

// A dry run says so on the bottom row, which the painted screen leaves
// blank: the counters and the log are a preview, nothing is written.
void MarkPreview(Screen& screen);

// The counters at column 30; then, for each watched level L with the user's
// level at L - 1, the report fields, a log line (on the screen and to
// plain_lines) and a report entry.
void ShowCurrentUser(Screen& screen, LineSink& plain_lines,
                     const Settings& settings, const UserRecord& record,
                     double user_ratio, const RunTallies& tallies,
                     ReportEntry& current_fields, ReportList& report_list);

// The same without a screen, for a run that no terminal shows: the log
// lines go to plain_lines and the report entries are made.
void ListCurrentUser(LineSink& plain_lines, const Settings& settings,
                     const UserRecord& record, double user_ratio,
                     ReportEntry& current_fields, ReportList& report_list);

// The five counters as plain lines, "Number of Records: 40" and so on.
void PrintCounters(LineSink& plain_lines, const RunTallies& tallies);

// Eighty one-column shifts to the right, then the attribute fills.
// after_shift runs after each shift, so the caller can show and pace it.
void WipeScreen(Screen& screen, const std::function<void()>& after_shift);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_STATUS_SCREEN_H_
