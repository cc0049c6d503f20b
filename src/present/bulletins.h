// The two bulletins: a plain one at BulletinPath and an ANSI colour one at
// BulletinPath + "G", both code page 437 with CR LF line ends.
#ifndef QUEVIS_PRESENT_BULLETINS_H_
#define QUEVIS_PRESENT_BULLETINS_H_

#include <functional>
#include <string>
#include <string_view>

#include "present/report.h"

namespace quevis {

// The files' contents, built as bytes.
std::string PlainBulletin(const ReportList& list);
std::string ColourBulletin(const ReportList& list);

// A name as the bulletins show it to the board's callers: NUL bytes as
// spaces and every other control byte (1-31, 127) as "?", so that no name can
// move a caller's cursor, clear the screen or ring a bell; bytes from 128 up
// stay (code page 437 glyphs). The length does not change.
std::string BulletinName(std::string_view name);

// True when path is "NONE" in any case of a-z.
bool BulletinsSuppressed(std::string_view bulletin_path);

// Where an empty bulletin path sends the plain bulletin: standard output, as
// the driver's console writes it (after the lines it holds back).
using StandardOutputWriter = std::function<void(std::string_view bytes)>;

// Writes both: each to a temporary file in the folder of the file it
// replaces (past any symbolic links, which stay links), synced and renamed
// over the old one, so a reader sees the old bulletin or the whole new one.
// When the runner may write the bulletin but not create files in its folder,
// the bulletin is rewritten in place instead. An empty path gives the plain
// bulletin to standard_output and writes the colour one to "G". A suppressed
// path writes nothing. Failures throw RunTimeError with the I/O error
// number; a read-only bulletin is refused with 5.
void WriteBulletins(const std::string& bulletin_path, const ReportList& list,
                    const StandardOutputWriter& standard_output);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_BULLETINS_H_
