/*
 * Checks the fixed-width texts made for one listed user and the one-line messages about one
 * record, comparing whole strings so that a single misplaced blank fails. The inputs become a
 * UserRecord through BuildUserRecord; FormatCurrentFields turns it into a ReportEntry, and
 * AppendReportLine joins that into a line. The message tests hand their record straight to the
 * functions that build the messages. Functions that append are also given a string that already
 * holds text, which must still be there afterwards.
 */
#include "present/report.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/user_file_builder.h"

namespace quevis {
namespace {

const std::string kName = "JOHN DOE                 ";  // 25 as stored

// The ratio is handed on as given, not worked out from the two totals, so a case may pair totals
// of 1 and 1 with a ratio of 1234.5.
ReportEntry Fields(double upload, double download, uint8_t level, double ratio,
                   const std::string& name = kName) {
  // UserSpec takes download before upload, the reverse of this helper's parameters. Both are
  // doubles, so a swap would compile and show only where the two totals differ.
  const UserRecord record =
      BuildUserRecord(UserSpec{name, level, download, upload}, 7);
  ReportEntry fields;
  FormatCurrentFields(record, ratio, fields);
  return fields;
}

// The report line of entry without a palette: the log line.
std::string LogLine(const ReportEntry& entry) {
  std::string line;
  AppendReportLine(line, entry);
  return line;
}

// The cut does not round: 123456789 gives 12345678, not 12345679. The twelve digits of
// 549755813887 become 549755813890 at eleven significant digits, and the first eight are 54975581
// either way.
TEST(FormatCurrentFieldsTest, TotalsRightAndLeftInEightCutToTheFirstDigits) {
  const struct {
    double upload;
    double download;
    const char* upload_text;
    const char* download_text;
  } cases[] = {
      {123, 456, "     123", "456     "},
      {0, 0, "       0", "0       "},
      {12345678, 87654321, "12345678", "87654321"},
      {123456789, 987654321, "12345678", "98765432"},
      {549755813887, 1, "54975581", "1       "},  // 2^39 - 1
  };
  for (const auto& c : cases) {
    const ReportEntry fields = Fields(c.upload, c.download, 19, 1);
    EXPECT_EQ(fields.Upload, c.upload_text) << c.upload;
    EXPECT_EQ(fields.Download, c.download_text) << c.download;
  }
}

// The expected texts follow from one decimal and then three characters: 9.96 becomes 10.0, is cut
// to "10." and ends as " 10", the point given up for a blank in front. 99.96 becomes 100.0 and its
// cut, "100", has no point to move. 2.25 is an exact half and goes up to 2.3.
TEST(FormatCurrentFieldsTest, RatioInThreeWithTheTrailingPointMovedFront) {
  const struct {
    double ratio;
    const char* text;
  } cases[] = {
      {2.25, "2.3"},   {2.5, "2.5"},   {0.3, "0.3"},   {0.04, "0.0"},
      {1, "1.0"},      {9.94, "9.9"},  {9.96, " 10"},  {12.34, " 12"},
      {12.5, " 12"},   {99.94, " 99"}, {99.96, "100"}, {123.4, "123"},
      {1234.5, "123"}, {1e12, "100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fields(1, 1, 19, c.ratio).Ratio, c.text) << c.ratio;
  }
}

// Level 255 must give 256 above it, so the sum has to be made in a type wider than uint8_t, where
// it would wrap to 0.
TEST(FormatCurrentFieldsTest, OldIsTheLevelAboveNewTheUsersLevel) {
  const struct {
    uint8_t level;
    const char* old_text;
    const char* new_text;
  } cases[] = {
      {19, "20 ", "19 "}, {0, "1  ", "0  "},   {9, "10 ", "9  "},
      {99, "100", "99 "}, {255, "256", "255"},
  };
  for (const auto& c : cases) {
    const ReportEntry fields = Fields(1, 1, c.level, 1);
    // As a uint8_t the level would be printed as a character in the failure message.
    EXPECT_EQ(fields.Old, c.old_text) << int{c.level};
    EXPECT_EQ(fields.New, c.new_text) << int{c.level};
  }
}

TEST(FormatCurrentFieldsTest, NameIsTheTwentyFiveStoredBytes) {
  // The length 8 is given because the text ends in a zero byte, which a string made from the bare
  // literal would drop; 17 blanks then fill the 25.
  const std::string with_controls =
      std::string("A\x07Z\x08\x0A\x0D\xDB\x00", 8) + std::string(17, ' ');
  for (const std::string& name :
       {kName, std::string(25, ' '), std::string("X") + std::string(24, ' '),
        with_controls}) {
    // A name of another length would make the comparison below meaningless, so the test stops
    // here.
    ASSERT_EQ(name.size(), 25u);
    EXPECT_EQ(Fields(1, 1, 19, 1, name).Name, name);
  }
}

// The fields of one listed user are formatted over those of the one before:
// nothing of a longer earlier text may stay behind.
TEST(FormatCurrentFieldsTest, FormattedOverAnEarlierUserLeavesNothingOfIt) {
  const struct {
    double upload, download, ratio;
    uint8_t level;
    std::string name;
  } users[] = {
      {123456789, 987654321, 1234.5, 255, std::string(25, 'W')},
      {0, 0, 0.04, 0, kName},
      {5, 7, 12.34, 9, std::string("X") + std::string(24, ' ')},
      {549755813887, 1, 2.25, 99, kName},
  };
  // Never cleared between the pairs: each user is formatted over each, itself included, and must
  // match an entry that began empty.
  ReportEntry reused;
  for (const auto& before : users) {
    for (const auto& after : users) {
      const UserRecord first = BuildUserRecord(
          UserSpec{before.name, before.level, before.download, before.upload},
          1);
      const UserRecord second = BuildUserRecord(
          UserSpec{after.name, after.level, after.download, after.upload}, 2);
      FormatCurrentFields(first, before.ratio, reused);
      FormatCurrentFields(second, after.ratio, reused);
      ReportEntry fresh;
      FormatCurrentFields(second, after.ratio, fresh);
      EXPECT_EQ(LogLine(reused), LogLine(fresh))
          << before.upload << " then " << after.upload;
    }
  }
}

TEST(AppendReportLineTest, FieldsWithTheScreenSeparators) {
  const ReportEntry fields = Fields(123, 456, 19, 2.25);
  const std::string line = LogLine(fields);
  EXPECT_EQ(line, kName + "    " + "     123" + "      " + "456     " +
                      "     " + "2.3" + "    " + "20 " + "    " + "19 ");
  // 25 + 8 + 8 + 3 + 3 + 3 for the fields and 4 + 6 + 5 + 4 + 4 for the separators.
  EXPECT_EQ(line.size(), 73u);
  std::string appended = "before|";
  AppendReportLine(appended, fields);
  EXPECT_EQ(appended, "before|" + line);
}

// The lines about one record: the record's number at every length, names of
// every shown length (none, some, all 25 bytes, blanks inside, bytes of every
// kind), levels of one to three digits.
TEST(RecordLinesTest, NumberNameAndLevels) {
  using namespace std::string_literals;
  const struct {
    int64_t number;
    std::string name;  // as stored, padded to 25
    uint8_t old_level, new_level;
    std::string change;
  } cases[] = {
      {41, kName, 20, 19, "record 41 JOHN DOE: 20 -> 19"},
      {1, std::string(25, ' '), 0, 1, "record 1 : 0 -> 1"},
      {9223372036854775807, std::string(25, 'W'), 255, 254,
       "record 9223372036854775807 WWWWWWWWWWWWWWWWWWWWWWWWW: 255 -> 254"},
      {32767, " LEAD  AND  GAPS", 9, 10,
       "record 32767  LEAD  AND  GAPS: 9 -> 10"},
      {100, "A\0\x1b\xff B"s, 99, 100, "record 100 A\0\x1b\xff B: 99 -> 100"s},
  };
  for (const auto& c : cases) {
    const UserRecord record =
        BuildUserRecord(UserSpec{c.name, c.new_level, 1, 1}, 2);
    // Everything up to and including the last ": ", which is the one before the levels: "record 41
    // JOHN DOE: ". The blank name leaves "record 1 : ".
    const std::string start = c.change.substr(0, c.change.rfind(": ") + 2);
    std::string line = "x";
    AppendRecordLineStart(line, c.number, record);
    EXPECT_EQ(line, "x" + start);
    line = "x";
    AppendLevelChangeLine(line, c.number, record, c.old_level, c.new_level);
    EXPECT_EQ(line, "x" + c.change);
    line = "x";
    // The 25 is the level found, passed in by the caller; the record itself holds new_level.
    AppendChangedMeanwhileLine(line, c.number, record, 25, "run");
    EXPECT_EQ(line, "x" + start +
                        "left alone, its level changed to 25 during the run");
    line = "x";
    AppendHeldByNodeLine(line, c.number, record);
    EXPECT_EQ(line, "x" + start + "left alone, a node holds it");
    EXPECT_EQ(
        LeftAloneAtLine(c.number, record, c.old_level, "added"),
        start + "left alone at " + std::to_string(c.old_level) + ": added");
    // With a backup level the line gains the bracketed part; the call above leaves it out and gets
    // none.
    EXPECT_EQ(LeftAloneAtLine(c.number, record, c.old_level, "no run", 7),
              start + "left alone at " + std::to_string(c.old_level) +
                  " (the backup has 7): no run");
    // A journal line names the record by the name it shows.
    line = "x";
    AppendRecordLineStart(line, c.number, ShownName(record));
    EXPECT_EQ(line, "x" + start);
  }
}

}  // namespace
}  // namespace quevis
