#include "present/report.h"

#include <cstring>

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

// The N bytes at from, to at; returns the position after them. N is known,
// so the copy is a move or two and no call.
template <size_t N>
char* Put(char* at, const char* from) {
  std::memcpy(at, from, N);
  return at + N;
}

template <size_t N>
char* Put(char* at, const char (&text)[N]) {
  return Put<N - 1>(at, &text[0]);  // without the closing NUL
}

constexpr size_t kRecordLineStartRoom =
    7 + kDecimalRoom + 1 + kUserNameSize + 2;

// "record 41 JOHN DOE: " at at, which has kRecordLineStartRoom bytes of
// room.
char* PutRecordLineStart(char* at, int64_t record_number,
                         const UserRecord& record) {
  at = Put(at, "record ");
  at = WriteDecimal(at, record_number);
  *at++ = ' ';
  // The whole stored name is copied, and what follows goes after its shown
  // part.
  Put<kUserNameSize>(at, UserName(record).data());
  at += ShownName(record).size();
  return Put(at, ": ");
}

// One decimal in three characters: "2.3" below 10; from 10 on the cut leaves
// "12." and the point gives way to a leading space (" 12"); from 100 on the
// first three digits.
void AssignRatioText(std::string& field, double user_ratio) {
  AssignJustifiedNumberText(field, user_ratio, 1, kRatioWidth,
                            Justification::kLeft);
  if (field[2] == '.') {
    field[2] = field[1];
    field[1] = field[0];
    field[0] = ' ';
  }
}

}  // namespace

ReportEntry FormatCurrentFields(const UserRecord& record, double user_ratio) {
  ReportEntry fields;
  FormatCurrentFieldsInto(record, user_ratio, fields);
  return fields;
}

void FormatCurrentFieldsInto(const UserRecord& record, double user_ratio,
                             ReportEntry& fields) {
  // An int, so that the level above 255 is 256 rather than 0.
  const int level = SecurityLevel(record);
  AssignJustifiedNumberText(fields.Upload, UploadTotal(record), 0, kTotalWidth,
                            Justification::kRight);
  AssignJustifiedNumberText(fields.Download, DownloadTotal(record), 0,
                            kTotalWidth, Justification::kLeft);
  AssignJustifiedNumberText(fields.Old, level + 1, 0, kLevelWidth,
                            Justification::kLeft);
  AssignJustifiedNumberText(fields.New, level, 0, kLevelWidth,
                            Justification::kLeft);
  AssignRatioText(fields.Ratio, user_ratio);
  if (fields.Name.size() == kUserNameSize) {
    Put<kUserNameSize>(fields.Name.data(), UserName(record).data());
  } else {
    fields.Name.assign(UserName(record));
  }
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
  std::string line;
  AppendRecordLineStart(line, record_number, record);
  return line;
}

std::string LevelChangeLine(int64_t record_number, const UserRecord& record,
                            uint8_t old_level, uint8_t new_level) {
  std::string line;
  AppendLevelChangeLine(line, record_number, record, old_level, new_level);
  return line;
}

std::string ChangedMeanwhileLine(int64_t record_number,
                                 const UserRecord& record, uint8_t found,
                                 std::string_view during) {
  std::string line;
  AppendChangedMeanwhileLine(line, record_number, record, found, during);
  return line;
}

void AppendRecordLineStart(std::string& out, int64_t record_number,
                           const UserRecord& record) {
  char line[kRecordLineStartRoom];
  out.append(line, PutRecordLineStart(line, record_number, record));
}

void AppendLevelChangeLine(std::string& out, int64_t record_number,
                           const UserRecord& record, uint8_t old_level,
                           uint8_t new_level) {
  char line[kRecordLineStartRoom + 2 * kDecimalRoom + 4];
  char* at = PutRecordLineStart(line, record_number, record);
  at = WriteDecimal(at, old_level);
  at = Put(at, " -> ");
  at = WriteDecimal(at, new_level);
  out.append(line, at);
}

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
  const bool plain = palette.name.empty() && palette.totals.empty() &&
                     palette.ratio.empty() && palette.old_level.empty() &&
                     palette.new_level.empty();
  // The line the fields FormatCurrentFields makes give, without a palette,
  // is put together on the stack with moves of known sizes.
  if (plain && entry.Name.size() == kUserNameSize &&
      entry.Upload.size() == kTotalWidth &&
      entry.Download.size() == kTotalWidth &&
      entry.Ratio.size() == kRatioWidth && entry.Old.size() == kLevelWidth &&
      entry.New.size() == kLevelWidth) {
    char line[kUserNameSize + 2 * kTotalWidth + kRatioWidth + 2 * kLevelWidth +
              kAfterName.size() + kBetweenTotals.size() + kAfterTotals.size() +
              2 * kBetweenLevels.size()];
    char* at = Put<kUserNameSize>(line, entry.Name.data());
    at = Put<kAfterName.size()>(at, kAfterName.data());
    at = Put<kTotalWidth>(at, entry.Upload.data());
    at = Put<kBetweenTotals.size()>(at, kBetweenTotals.data());
    at = Put<kTotalWidth>(at, entry.Download.data());
    at = Put<kAfterTotals.size()>(at, kAfterTotals.data());
    at = Put<kRatioWidth>(at, entry.Ratio.data());
    at = Put<kBetweenLevels.size()>(at, kBetweenLevels.data());
    at = Put<kLevelWidth>(at, entry.Old.data());
    at = Put<kBetweenLevels.size()>(at, kBetweenLevels.data());
    Put<kLevelWidth>(at, entry.New.data());
    out.append(line, sizeof line);
    return;
  }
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

std::string LogLineText(const ReportEntry& entry) {
  std::string line;
  line.reserve(73);
  AppendReportLine(line, entry);
  return line;
}

}  // namespace quevis
