// The status screen: a blue panel with the title and five live counters, a
// red panel whose lower part is the scrolling log of listed users, and the
// closing wipe. Everything here draws into the cell model only.
#ifndef QUEVIS_PRESENT_STATUS_SCREEN_H_
#define QUEVIS_PRESENT_STATUS_SCREEN_H_

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "adjust/run_tallies.h"
#include "config/settings.h"
#include "present/report.h"
#include "terminal/line_sink.h"
#include "terminal/screen.h"
#include "userfile/user_record.h"

namespace quevis {

void PaintStatusScreen(Screen& screen);

// A dry run says so on the bottom row, which the painted screen leaves
// blank: the counters and the log are a preview, nothing is written.
void MarkPreview(Screen& screen);

// The entries of the record in hand as the pass keeps them: made in storage
// kept from one record to the next, so that listing a user allocates
// nothing once the pass is under way.
struct CurrentEntries {
  ReportList kept;   // the record's entries first, then spare storage
  size_t count = 0;  // how many of kept are the record's

  std::span<const ReportEntry> listed() const {
    return std::span<const ReportEntry>(kept).first(count);
  }
};

// The report entries of the user just handled, as current's listed ones
// (the entries of the record before are replaced): one for each watched
// level L, in level order, with the user's level at L - 1, each the fields
// FormatCurrentFields makes.
void ListCurrentUser(const Settings& settings, const UserRecord& record,
                     double user_ratio, CurrentEntries& current);

// The per-record update of the screen: the counters at column 30, then a
// log line for each entry of listed (the entries ListCurrentUser just made).
// line is storage the caller keeps for the log line.
void ShowCurrentUser(Screen& screen, const RunTallies& tallies,
                     std::span<const ReportEntry> listed, std::string& line);

// The same log lines, as plain lines.
void PrintListedUsers(LineSink& plain_lines,
                      std::span<const ReportEntry> listed, std::string& line);

// The five counters as plain lines, "Number of Records: 40" and so on.
void PrintCounters(LineSink& plain_lines, const RunTallies& tallies);

// Eighty one-column shifts to the right, then the attribute fills.
// after_shift runs after each shift, so the caller can show and pace it.
void WipeScreen(Screen& screen, const std::function<void()>& after_shift);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_STATUS_SCREEN_H_
