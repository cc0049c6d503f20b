#include "present/report.h"

#include "console/number_text.h"

namespace quevis {

namespace {

constexpr size_t kTotalWidth = 8;
constexpr size_t kRatioWidth = 3;
constexpr size_t kLevelWidth = 3;

// One decimal in three characters: "2.3" below 10; from 10 on the cut leaves
// "12." and the point gives way to a leading space (" 12"); from 100 on the
// first three digits.
std::string RatioText(double user_ratio) {
  std::string ratio = LeftJustify(NumberText(user_ratio, 1), kRatioWidth);
  if (ratio[2] == '.') ratio = " " + ratio.substr(0, 2);
  return ratio;
}

}  // namespace

ReportEntry FormatCurrentFields(const UserRecord& record, double user_ratio) {
  // An int, so that the level above 255 is 256 rather than 0.
  const int level = SecurityLevel(record);
  ReportEntry fields;
  fields.Upload = RightJustify(NumberText(UploadTotal(record), 0), kTotalWidth);
  fields.Download =
      LeftJustify(NumberText(DownloadTotal(record), 0), kTotalWidth);
  fields.Old = LeftJustify(NumberText(level + 1, 0), kLevelWidth);
  fields.New = LeftJustify(NumberText(level, 0), kLevelWidth);
  fields.Ratio = RatioText(user_ratio);
  fields.Name = std::string(UserName(record));
  return fields;
}

void AppendReportEntry(const ReportEntry& current, ReportList& list) {
  list.push_back(current);
}

void ClearReportList(ReportList& list) { list.clear(); }

std::string_view ShownName(const UserRecord& record) {
  std::string_view name = UserName(record);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return name;
}

std::string RecordLineStart(int64_t record_number, const UserRecord& record) {
  std::string line = "record " + DecimalText(record_number) + " ";
  line += ShownName(record);
  line += ": ";
  return line;
}

void AppendReportLine(std::string& out, const ReportEntry& entry,
                      const ReportLinePalette& palette) {
  out += palette.name;
  out += entry.Name;
  out += "    ";
  out += palette.totals;
  out += entry.Upload;
  out += "      ";
  out += entry.Download;
  out += "     ";
  out += palette.ratio;
  out += entry.Ratio;
  out += "    ";
  out += palette.old_level;
  out += entry.Old;
  out += "    ";
  out += palette.new_level;
  out += entry.New;
}

std::string LogLineText(const ReportEntry& entry) {
  std::string line;
  line.reserve(73);
  AppendReportLine(line, entry);
  return line;
}

}  // namespace quevis
