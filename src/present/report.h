// The report fields of a listed user (one level below a watched level) and
// the list of them that the bulletins print.
#ifndef QUEVIS_PRESENT_REPORT_H_
#define QUEVIS_PRESENT_REPORT_H_

#include <string>
#include <vector>

#include "userfile/user_record.h"

namespace quevis {

// Six fixed-width texts.
struct ReportEntry {
  std::string Name;      // 25: the stored bytes of UserName
  std::string Upload;    // 8, right-justified
  std::string Download;  // 8, left-justified
  std::string Ratio;     // 3
  std::string Old;       // 3, left-justified: the level above
  std::string New;       // 3, left-justified: the user's level
};

// Every listed user, in the order listed; it has no cap.
using ReportList = std::vector<ReportEntry>;

ReportEntry FormatCurrentFields(const UserRecord& record, double user_ratio);
// The same, into fields, reusing the storage its texts already have.
void FormatCurrentFieldsInto(const UserRecord& record, double user_ratio,
                             ReportEntry& fields);
void AppendReportEntry(const ReportEntry& current, ReportList& list);
void ClearReportList(ReportList& list);

// The 73-character log line: the fields with the screen's separators.
std::string LogLineText(const ReportEntry& entry);
void AppendLogLineText(const ReportEntry& entry, std::string& out);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_REPORT_H_
