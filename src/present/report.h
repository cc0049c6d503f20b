// The report fields of a listed user (one level below a watched level) and
// the list of them that the bulletins print.
#ifndef QUEVIS_PRESENT_REPORT_H_
#define QUEVIS_PRESENT_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "userfile/user_file.h"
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

// The six fields of record and its ratio, into fields, reusing the storage
// its texts already have: listing a user allocates nothing once the pass is
// under way.
void FormatCurrentFields(const UserRecord& record, double user_ratio,
                         ReportEntry& fields);

// The lines about one record, each appended to out: the pass and the undo
// build them in storage they keep.
//
// "record 41 JOHN DOE: ", how a plain line about one record begins: the
// record's number and its ShownName.
void AppendRecordLineStart(std::string& out, int64_t record_number,
                           const UserRecord& record);
// The same for a record known by the name a journal line gives it.
void AppendRecordLineStart(std::string& out, int64_t record_number,
                           std::string_view shown_name);
// "record 41 JOHN DOE: 20 -> 19", a level a run or an undo changed.
void AppendLevelChangeLine(std::string& out, int64_t record_number,
                           const UserRecord& record, uint8_t old_level,
                           uint8_t new_level);
// "record 41 JOHN DOE: left alone, its level changed to 25 during the
// run": another program set the level between the read and the store.
// during names what was under way ("run", "undo").
void AppendChangedMeanwhileLine(std::string& out, int64_t record_number,
                                const UserRecord& record, uint8_t found,
                                std::string_view during);

// "record 41 JOHN DOE: left alone, a node holds it": a node kept the
// record locked when its level was to be stored.
void AppendHeldByNodeLine(std::string& out, int64_t record_number,
                          const UserRecord& record);
// "record 41 JOHN DOE: left alone at 20: why", a record an undo did not
// set back, at the level it holds; "left alone at 20 (the backup has 19):
// why" when the backup's level is what the reason is about.
std::string LeftAloneAtLine(int64_t record_number, const UserRecord& record,
                            uint8_t level, std::string_view why,
                            std::optional<uint8_t> backup_level = {});

// "record 41 JOHN DOE: 20 -> 19 did not stick; the file holds 20 again", for
// a level a run or an undo stored that a node wrote over before the sync.
std::string DidNotStickLine(const RevertedLevel& reverted);

// The colours of a report line's fields, as sequences written before each
// coloured part: the colour bulletin's, or none at all (the log window and
// the plain bulletin).
struct ReportLinePalette {
  std::string_view name;
  std::string_view totals;
  std::string_view ratio;
  std::string_view old_level;
  std::string_view new_level;
};

// The one layout of a report line, for the log window, the plain lines and
// both bulletins: the six fields with their separators, each coloured part
// after its palette sequence. 73 characters without a palette.
void AppendReportLine(std::string& out, const ReportEntry& entry,
                      const ReportLinePalette& palette = {});

}  // namespace quevis

#endif  // QUEVIS_PRESENT_REPORT_H_
