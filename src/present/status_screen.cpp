/*
 * Draws the status screen into the cells of a Screen and gives the same facts as plain lines.
 * PaintStatusScreen comes first, since it clears the screen and sets the log window that
 * ShowCurrentUser later writes in. For each record ListCurrentUser must run before ShowCurrentUser
 * and PrintListedUsers, which both take the entries it made. The table kCounterLines ties label,
 * row and tally together for the painting, the live update and the plain counters. WipeScreen
 * closes the picture.
 */
#include "present/status_screen.h"

#include <string>
#include <string_view>

#include "present/banner_texts.h"
#include "text/number_text.h"

namespace quevis {

namespace {

// Attribute takes the foreground, then the background. With both the same a cell is one flat
// colour, whatever its character.
constexpr uint8_t kBlankWhite = Attribute(15, 15);
constexpr uint8_t kWhiteOnBlack = Attribute(15, 0);
constexpr uint8_t kBluePanel = Attribute(1, 1);
constexpr uint8_t kRedPanel = Attribute(4, 4);
constexpr uint8_t kShadow = Attribute(8, 0);
constexpr uint8_t kLabel = Attribute(14, 1);
constexpr uint8_t kHeader = Attribute(14, 4);
constexpr uint8_t kTitleColour = Attribute(15, 1);
constexpr uint8_t kVersionColour = Attribute(3, 1);
constexpr uint8_t kCounterColour = Attribute(15, 1);
constexpr uint8_t kLogColour = Attribute(11, 4);
constexpr uint8_t kFullBlock = 219;

constexpr Rect kCounterPanel{3, 2, 78, 15};
constexpr Rect kLogPanel{3, 18, 78, 23};
// Starts a row below the panel's top, so scrolling leaves the column header on row 18 alone. Its
// 75 columns hold a 73-character log line without wrapping.
constexpr Rect kLogWindow{4, 19, 78, 23};
constexpr Rect kWholeScreen{1, 1, kScreenColumns, kScreenRows};

constexpr std::string_view kColumnHeader =
    "Name                       Upload   /   Download    Ratio   Old    New";
constexpr int kLabelColumn = 4;
// Just after the labels: 4 + 26 = 30.
constexpr int kCounterColumn = 30;

// The five counters: their row and their 26-character label.
struct CounterLine {
  int row;
  std::string_view label;
  int64_t RunTallies::*counter;
};
constexpr CounterLine kCounterLines[] = {
    {3, "       Number of Records: ", &RunTallies::RecordNumber},
    {5, "            Stable Users: ", &RunTallies::Stable},
    {7, "          Unstable Users: ", &RunTallies::Unstable},
    {9, "      Total Stable Users: ", &RunTallies::TotalStable},
    {11, "    Total Unstable Users: ", &RunTallies::TotalUnstable},
};

// Blanks in the panel's colours, border included, and a full-block shadow
// down its left side and along the row below it.
void DrawPanel(Screen& screen, const Rect& panel, uint8_t colours) {
  screen.FillCells(panel, Cell{' ', colours});
  const Cell shadow{kFullBlock, kShadow};
  // For the counter panel this is column 2, rows 3 to 16, and the next fill is row 16, columns 3
  // to 76. A panel therefore needs a free column on its left and a free row below.
  screen.FillCells(
      Rect{panel.left - 1, panel.top + 1, panel.left - 1, panel.bottom + 1},
      shadow);
  screen.FillCells(
      Rect{panel.left, panel.bottom + 1, panel.right - 2, panel.bottom + 1},
      shadow);
}

}  // namespace

void PaintStatusScreen(Screen& screen) {
  // Blanks, every one white on white.
  screen.Clear(kBlankWhite);
  // The panels stay until the wipe, so nothing under them is kept.
  DrawPanel(screen, kCounterPanel, kBluePanel);
  DrawPanel(screen, kLogPanel, kRedPanel);
  screen.WriteText(7, 18, kColumnHeader, kHeader);
  // Also puts the window's cursor at (4, 19), where the first log line goes; the WriteText calls
  // below leave it there.
  screen.SetWindow(kLogWindow);
  for (const CounterLine& line : kCounterLines) {
    screen.WriteText(kLabelColumn, line.row, line.label, kLabel);
  }
  screen.WriteText(43, 3, kTitle, kTitleColour);
  screen.WriteText(58, 4, kVersion, kVersionColour);
  screen.WriteText(56, 5, kReleaseDate, kVersionColour);
  screen.WriteText(43, 13, kScreenCopyrightNotice, kLabel);
  screen.WriteText(53, 14, std::string(kContactTelephone) + " ", kLabel);
}

// Must follow PaintStatusScreen, whose Clear would erase the mark.
void MarkPreview(Screen& screen) {
  static constexpr std::string_view kPreviewMark =
      " DRY RUN - a preview: nothing is written ";
  // The mark has 41 characters: 1 + (80 - 41) / 2 = 20, which leaves 19 blank columns before it
  // and 20 after.
  const int column =
      1 + (kScreenColumns - static_cast<int>(kPreviewMark.size())) / 2;
  screen.WriteText(column, kScreenRows, kPreviewMark, Attribute(14, 4));
}

namespace {

// The log line of entry, built in line.
std::string_view LogLineIn(std::string& line, const ReportEntry& entry) {
  // The view returned points into line, so it holds only until line is next changed.
  line.clear();
  AppendReportLine(line, entry);
  return line;
}

}  // namespace

void ListCurrentUser(const Settings& settings, const UserRecord& record,
                     double user_ratio, CurrentEntries& current) {
  current.count = static_cast<size_t>(
      TimesOneBelowAWatchedLevel(settings.LevelList, SecurityLevel(record)));
  // The list grows but is not shrunk: entries past count are stale and are reached only by going
  // round listed(). Growing may move the entries, so a span taken from listed() earlier must not
  // be used after this call.
  if (current.kept.size() < current.count) current.kept.resize(current.count);
  for (size_t i = 0; i < current.count; ++i) {
    FormatCurrentFields(record, user_ratio, current.kept[i]);
  }
}

void ShowCurrentUser(Screen& screen, const RunTallies& tallies,
                     std::span<const ReportEntry> listed, std::string& line) {
  for (const CounterLine& counter : kCounterLines) {
    // Only the digits are written, with no blanks after them, so a number covers the one before it
    // as long as it has no fewer digits.
    screen.WriteText(kCounterColumn, counter.row,
                     DecimalText(tallies.*counter.counter), kCounterColour);
  }
  for (const ReportEntry& entry : listed) {
    screen.SetTextAttribute(kLogColour);
    screen.WindowWrite(LogLineIn(line, entry));
    // The line end comes after each entry, so the cursor waits on a blank row, and the window
    // scrolls once that would pass row 23.
    screen.WindowNewLine();
  }
}

void PrintListedUsers(LineSink& plain_lines,
                      std::span<const ReportEntry> listed, std::string& line) {
  for (const ReportEntry& entry : listed) {
    plain_lines.PrintLine(LogLineIn(line, entry));
  }
}

void PrintCounters(LineSink& plain_lines, const RunTallies& tallies) {
  for (const CounterLine& line : kCounterLines) {
    std::string_view label = line.label;
    // Each label in the table has a character other than a blank, so the search always finds one;
    // an all-blank label would make this prefix too long to remove.
    label.remove_prefix(label.find_first_not_of(' '));
    plain_lines.PrintLine(std::string(label) +
                          DecimalText(tallies.*line.counter));
  }
}

void WipeScreen(Screen& screen, const std::function<void()>& after_shift) {
  // Column 1 keeps its blanks, which fill in from the left.
  for (int shift = 0; shift < kScreenColumns; ++shift) {
    // After n shifts columns 1 to n + 1 hold what column 1 held. The wipe thus relies on column 1
    // being blank, which it is because the panels' shadows start at column 2.
    screen.MoveBlock(Rect{1, 1, kScreenColumns - 1, kScreenRows}, 2, 1);
    if (after_shift) after_shift();
  }
  // Changes colours only; the characters are already blanks by now.
  screen.FillAttribute(kWholeScreen, kWhiteOnBlack);
  screen.FillAttribute(kLogWindow, kWhiteOnBlack);
}

}  // namespace quevis
