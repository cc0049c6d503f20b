/*
 * Turns a user record into the fields of a report line and into the "record n NAME: " lines that
 * tell what became of it. FormatCurrentFields fills a ReportEntry, and AppendReportLine later
 * joins those fields with the palette's pieces and fixed gaps. The record lines share one
 * beginning, AppendRecordLineStart, so they all name a record in the same way. The Append
 * functions add to what out already holds and never clear it; that is left to the caller.
 */
#include "present/report.h"

#include "present/report_fields.h"
#include "text/number_text.h"

namespace quevis {

namespace {

constexpr size_t kTotalWidth = 8;
constexpr size_t kRatioWidth = 3;
constexpr size_t kLevelWidth = 3;

// What comes between a report line's fields.
constexpr std::string_view kAfterName = "    ";
constexpr std::string_view kBetweenTotals = "      ";
constexpr std::string_view kAfterTotals = "     ";
constexpr std::string_view kBetweenLevels = "    ";

// One decimal in three characters: "2.3" below 10; from 10 on the cut leaves
// "12." and the point gives way to a leading space (" 12"); from 100 on the
// first three digits.
void AssignRatioText(std::string& field, double user_ratio) {
  AssignJustifiedNumberText(field, user_ratio, 1, kRatioWidth,
                            Justification::kLeft);
  // For 12.3 the field arrives as "12." and leaves as " 12". The shift runs from right to left so
  // that each character is read before it is overwritten. "2.3" has a digit in the last place and
  // is left as it is.
  if (field[2] == '.') {
    field[2] = field[1];
    field[1] = field[0];
    field[0] = ' ';
  }
}

// A level, a whole number, left-justified in three.
void AssignLevelText(std::string& field, int level) {
  field.clear();
  AppendDecimal(field, level);
  Justify(field, kLevelWidth, Justification::kLeft);
}

}  // namespace

// Overwrites each field it sets, so one ReportEntry can serve record after record.
void FormatCurrentFields(const UserRecord& record, double user_ratio,
                         ReportEntry& fields) {
  // An int, so that the level above 255 is 256 rather than 0.
  const int level = SecurityLevel(record);
  AssignJustifiedNumberText(fields.Upload, UploadTotal(record), 0, kTotalWidth,
                            Justification::kRight);
  AssignJustifiedNumberText(fields.Download, DownloadTotal(record), 0,
                            kTotalWidth, Justification::kLeft);
  // The old level is not looked up but taken as one above the present one: a record at 19 shows 20
  // as old and 19 as new. This fits a record that has just moved down by one.
  AssignLevelText(fields.Old, level + 1);
  AssignLevelText(fields.New, level);
  AssignRatioText(fields.Ratio, user_ratio);
  fields.Name.assign(UserName(record));
}

void AppendRecordLineStart(std::string& out, int64_t record_number,
                           const UserRecord& record) {
  AppendRecordLineStart(out, record_number, ShownName(record));
}

// For callers that have the name ready in its shown form; it is appended as it is.
void AppendRecordLineStart(std::string& out, int64_t record_number,
                           std::string_view shown_name) {
  out += "record ";
  AppendDecimal(out, record_number);
  out += ' ';
  out += shown_name;
  out += ": ";
}

void AppendHeldByNodeLine(std::string& out, int64_t record_number,
                          const UserRecord& record) {
  AppendRecordLineStart(out, record_number, record);
  out += "left alone, a node holds it";
}

std::string LeftAloneAtLine(int64_t record_number, const UserRecord& record,
                            uint8_t level, std::string_view why,
                            std::optional<uint8_t> backup_level) {
  std::string line;
  AppendRecordLineStart(line, record_number, record);
  line += "left alone at ";
  AppendDecimal(line, level);
  // Tests whether a level was given, not its value, so a backup level of 0 is still shown.
  if (backup_level) {
    line += " (the backup has ";
    AppendDecimal(line, *backup_level);
    line += ')';
  }
  line += ": ";
  line += why;
  return line;
}

void AppendLevelChangeLine(std::string& out, int64_t record_number,
                           const UserRecord& record, uint8_t old_level,
                           uint8_t new_level) {
  AppendRecordLineStart(out, record_number, record);
  AppendDecimal(out, old_level);
  out += " -> ";
  AppendDecimal(out, new_level);
}

// during is the last word of the line: "run" gives "during the run".
void AppendChangedMeanwhileLine(std::string& out, int64_t record_number,
                                const UserRecord& record, uint8_t found,
                                std::string_view during) {
  AppendRecordLineStart(out, record_number, record);
  out += "left alone, its level changed to ";
  AppendDecimal(out, found);
  out += " during the ";
  out += during;
}

void AppendReportLine(std::string& out, const ReportEntry& entry,
                      const ReportLinePalette& palette) {
  // Each palette piece goes in front of the field it applies to and stays in force over the gap
  // after it. The totals piece covers both upload and download.
  out += palette.name;
  out += entry.Name;
  out += kAfterName;
  out += palette.totals;
  out += entry.Upload;
  out += kBetweenTotals;
  out += entry.Download;
  out += kAfterTotals;
  out += palette.ratio;
  out += entry.Ratio;
  out += kBetweenLevels;
  out += palette.old_level;
  out += entry.Old;
  out += kBetweenLevels;
  out += palette.new_level;
  out += entry.New;
}

std::string DidNotStickLine(const RevertedLevel& reverted) {
  // The level read back from the file, which may be neither the one before nor the one stored.
  const uint8_t holds = SecurityLevel(reverted.record);
  std::string line;
  AppendLevelChangeLine(line, reverted.record_number, reverted.record,
                        reverted.before, reverted.stored);
  // If 19 was stored over 20 and the file holds 20, the line ends in "holds 20 again". If it holds
  // 22, a third value, "again" is left out.
  return line + " did not stick; the file holds " + DecimalText(int{holds}) +
         (holds == reverted.before ? " again" : "");
}

}  // namespace quevis
