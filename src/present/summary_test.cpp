/*
 * Checks the text of a run's summary, as one line and as rows for a terminal. Each case fills a
 * RunSummary with plain counts, usually from DemoNight, and compares the whole result, line ends
 * included. SummaryLine leaves paths whole whatever their length; TerminalSummary shortens them to
 * suit the columns and then breaks the text into rows. The expected rows therefore depend on exact
 * lengths: a changed word, count or path in the summary can move the breaks of many cases.
 */
#include "present/summary.h"

#include <gtest/gtest.h>

#include <string>

namespace quevis {
namespace {

// The counts of a 3000-record night of the demo users.
RunSummary DemoNight(std::string bulletin_path, bool preview,
                     int64_t milliseconds) {
  // A zero not_stuck and an empty left_alone leave their parts out of the text altogether, so the
  // plain cases go straight from "moved back" to "listed". Cases that need other counts overwrite
  // them in a copy.
  return {.preview = preview,
          .records = 3000,
          .moved_down = 352,
          .moved_back = 523,
          .not_stuck = 0,
          .left_alone = {},
          .listed = 580,
          .bulletin_path = std::move(bulletin_path),
          .milliseconds = milliseconds};
}

// 67 characters, and 68 with the colour bulletin's G. That is just over the 66 a path may have at
// 80 columns and well under the 118 at 132, so the same path is cut in one case and whole in the
// other. Changing its length would move those cases off the edge they test.
const std::string kDeep =
    "a-folder-with-a-name-long-enough-to-push-the-summary-past-80/b/BLT3";
// Shown quoted, for its backslash.
const std::string kQuoted =
    "quoted\\folder-with-a-name-long-enough-to-push-the-summary/BLT3";

TEST(SummaryTest, OneLineWithoutATerminal) {
  // left_alone is a finished phrase that the summary copies in as it stands, so its count and the
  // one in brackets are not worked out from the other fields.
  RunSummary held = DemoNight("BLT3", false, 54);
  held.records = 40;
  held.moved_down = 0;
  held.moved_back = 0;
  held.left_alone = "10 left alone (10 held by a node)";
  held.listed = 13;
  RunSummary big = DemoNight("BLT3", false, 482);
  big.records = 400000;
  big.moved_down = 45828;
  big.moved_back = 67964;
  big.listed = 74838;
  const struct {
    RunSummary summary;
    std::string line;
  } cases[] = {
      {DemoNight("BLT3", false, 6),
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed; "
       "bulletins to BLT3 and BLT3G; 6 ms\n"},
      // However long, a path is whole on the line.
      {DemoNight(kDeep, false, 6),
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed; "
       "bulletins to " +
           kDeep + " and " + kDeep + "G; 6 ms\n"},
      {DemoNight(kDeep, true, 0),
       "quevis: preview only, nothing was written: 3000 records, 352 would "
       "move down, 523 would move back, 580 listed; bulletins would go to " +
           kDeep + " and " + kDeep + "G; 0 ms\n"},
      {held,
       "quevis: 40 records, 0 moved down, 0 moved back, 10 left alone (10 "
       "held by a node), 13 listed; bulletins to BLT3 and BLT3G; 54 ms\n"},
      {big,
       "quevis: 400000 records, 45828 moved down, 67964 moved back, 74838 "
       "listed; bulletins to BLT3 and BLT3G; 482 ms\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryLine(c.summary), c.line);
  }
}

// A row holds at most columns - 1 characters, and a path at most that less 13: 8 for the indent, 4
// for "and " and 1 for ";". At 80 columns that is 79 and 66, at 40 it is 39 and 26. A cut colour
// path thus fills its row exactly: 8 + 4 + 66 + 1 = 79.
TEST(SummaryTest, RowsThatFitTheTerminal) {
  RunSummary held = DemoNight("BLT3", false, 381);
  held.records = 40;
  held.moved_down = 0;
  held.moved_back = 0;
  held.left_alone = "10 left alone (10 held by a node)";
  held.listed = 13;
  // The longer counts move a break: "quevis: 400000 records, 45828 moved down," has 41 characters,
  // two over the 39 of a 40-column row, while the same words with 3000 and 352 have 37 and stay
  // together.
  RunSummary big = DemoNight("BLT3", false, 859);
  big.records = 400000;
  big.moved_down = 45828;
  big.moved_back = 67964;
  big.listed = 74838;
  RunSummary bigger = DemoNight("BLT3", true, 496);
  bigger.records = 900000;
  bigger.moved_down = 102955;
  bigger.moved_back = 152136;
  bigger.listed = 168003;
  // A copy of bigger with the preview turned off, so the counts are the same but the words are
  // "moved" and "bulletins to".
  RunSummary slow = bigger;
  slow.preview = false;
  // From 1000 on the time is in seconds with one digit after the point, the rest dropped: 1500 /
  // 1000 is 1 and 1500 / 100 % 10 is 5, giving "1.5 s".
  slow.milliseconds = 1500;
  const struct {
    const char* what;
    RunSummary summary;
    // Anything below 40 is treated as 40, so the case with 30 expects the very rows of the case
    // before it.
    int columns;
    // Pieces end after "," or ";" and are split further only when too long for a row of their own.
    // " 10 left alone (10 held by a node)," has 35 characters, which with the indent is over the
    // limit at 40 columns, so it goes in word by word and "(10" still fits the row of "0 moved
    // back,". A cut path keeps its end: "..." and the last 23 characters at 40 columns, or, when
    // quoted, the opening quote, "..." and the last 22, closing quote included. The quoted path's
    // one backslash is shown doubled.
    std::string rows;
  } cases[] = {
      {"short path", DemoNight("BLT3", false, 338), 80,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed;\n"
       "        bulletins to BLT3 and BLT3G; 338 ms\n"},
      {"short path", DemoNight("BLT3", false, 333), 40,
       "quevis: 3000 records, 352 moved down,\n"
       "        523 moved back, 580 listed;\n"
       "        bulletins to BLT3 and BLT3G;\n"
       "        333 ms\n"},
      {"narrower than 40 is cut as 40", DemoNight("BLT3", false, 333), 30,
       "quevis: 3000 records, 352 moved down,\n"
       "        523 moved back, 580 listed;\n"
       "        bulletins to BLT3 and BLT3G;\n"
       "        333 ms\n"},
      {"short path", DemoNight("BLT3", false, 334), 132,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed; "
       "bulletins to BLT3 and BLT3G; 334 ms\n"},
      {"preview", DemoNight("BLT3", true, 327), 80,
       "quevis: preview only, nothing was written: 3000 records, 352 would "
       "move down,\n"
       "        523 would move back, 580 listed; bulletins would go to BLT3 "
       "and BLT3G;\n"
       "        327 ms\n"},
      {"preview", DemoNight("BLT3", true, 327), 40,
       "quevis: preview only, nothing was\n"
       "        written: 3000 records,\n"
       "        352 would move down,\n"
       "        523 would move back,\n"
       "        580 listed;\n"
       "        bulletins would go to BLT3\n"
       "        and BLT3G; 327 ms\n"},
      {"preview", DemoNight("BLT3", true, 327), 132,
       "quevis: preview only, nothing was written: 3000 records, 352 would "
       "move down, 523 would move back, 580 listed;\n"
       "        bulletins would go to BLT3 and BLT3G; 327 ms\n"},
      {"long path, cut from the left", DemoNight(kDeep, false, 334), 40,
       "quevis: 3000 records, 352 moved down,\n"
       "        523 moved back, 580 listed;\n"
       "        bulletins to\n"
       "        ...-summary-past-80/b/BLT3\n"
       "        and ...summary-past-80/b/BLT3G;\n"
       "        334 ms\n"},
      {"long path, cut from the left", DemoNight(kDeep, false, 335), 80,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed; "
       "bulletins to\n"
       "        ...lder-with-a-name-long-enough-to-push-the-summary-past-80/"
       "b/BLT3\n"
       "        and ...der-with-a-name-long-enough-to-push-the-summary-past-"
       "80/b/BLT3G;\n"
       "        335 ms\n"},
      {"long path, whole", DemoNight(kDeep, false, 334), 132,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed;\n"
       "        bulletins to " +
           kDeep + "\n        and " + kDeep + "G; 334 ms\n"},
      {"long path in a preview", DemoNight(kDeep, true, 328), 40,
       "quevis: preview only, nothing was\n"
       "        written: 3000 records,\n"
       "        352 would move down,\n"
       "        523 would move back,\n"
       "        580 listed; bulletins would go\n"
       "        to ...-summary-past-80/b/BLT3\n"
       "        and ...summary-past-80/b/BLT3G;\n"
       "        328 ms\n"},
      {"long path in a preview", DemoNight(kDeep, true, 328), 132,
       "quevis: preview only, nothing was written: 3000 records, 352 would "
       "move down, 523 would move back, 580 listed;\n"
       "        bulletins would go to " +
           kDeep + "\n        and " + kDeep + "G; 328 ms\n"},
      {"quoted path keeps its opening quote", DemoNight(kQuoted, false, 334),
       40,
       "quevis: 3000 records, 352 moved down,\n"
       "        523 moved back, 580 listed;\n"
       "        bulletins to\n"
       "        \"...push-the-summary/BLT3\"\n"
       "        and \"...ush-the-summary/BLT3G\";\n"
       "        334 ms\n"},
      {"quoted path", DemoNight(kQuoted, false, 334), 80,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed; "
       "bulletins to\n"
       "        \"quoted\\\\folder-with-a-name-long-enough-to-push-the-"
       "summary/BLT3\"\n"
       "        and \"quoted\\\\folder-with-a-name-long-enough-to-push-the-"
       "summary/BLT3G\";\n"
       "        334 ms\n"},
      {"no bulletins", DemoNight("NONE", false, 333), 40,
       "quevis: 3000 records, 352 moved down,\n"
       "        523 moved back, 580 listed;\n"
       "        no bulletins (line 2 is NONE);\n"
       "        333 ms\n"},
      {"no bulletins in a preview", DemoNight("NONE", true, 329), 80,
       "quevis: preview only, nothing was written: 3000 records, 352 would "
       "move down,\n"
       "        523 would move back, 580 listed; no bulletins (line 2 is "
       "NONE); 329 ms\n"},
      {"bulletins on standard output", DemoNight("", false, 335), 80,
       "quevis: 3000 records, 352 moved down, 523 moved back, 580 listed;\n"
       "        bulletins to standard output and G; 335 ms\n"},
      {"records left alone, broken word by word", held, 40,
       "quevis: 40 records, 0 moved down,\n"
       "        0 moved back, 10 left alone (10\n"
       "        held by a node), 13 listed;\n"
       "        bulletins to BLT3 and BLT3G;\n"
       "        381 ms\n"},
      {"large counts", big, 40,
       "quevis: 400000 records,\n"
       "        45828 moved down,\n"
       "        67964 moved back, 74838 listed;\n"
       "        bulletins to BLT3 and BLT3G;\n"
       "        859 ms\n"},
      {"large counts in a preview", bigger, 80,
       "quevis: preview only, nothing was written: 900000 records,\n"
       "        102955 would move down, 152136 would move back, 168003 "
       "listed;\n"
       "        bulletins would go to BLT3 and BLT3G; 496 ms\n"},
      {"a second and more, in tenths", slow, 132,
       "quevis: 900000 records, 102955 moved down, 152136 moved back, 168003 "
       "listed; bulletins to BLT3 and BLT3G; 1.5 s\n"},
  };
  for (const auto& c : cases) {
    // Several cases share a description and differ only in their columns, so both are needed to
    // tell which one failed.
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.columns) +
                 " columns");
    EXPECT_EQ(TerminalSummary(c.summary, c.columns), c.rows);
  }
}

}  // namespace
}  // namespace quevis
