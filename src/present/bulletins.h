// The two bulletins: a plain one at BulletinPath and an ANSI colour one at
// BulletinPath + "G", both code page 437 with CR LF line ends.
#ifndef QUEVIS_PRESENT_BULLETINS_H_
#define QUEVIS_PRESENT_BULLETINS_H_

#include <string>
#include <string_view>

#include "present/report.h"

namespace quevis {

// The files' contents, built as bytes.
std::string PlainBulletin(const ReportList& list);
std::string ColourBulletin(const ReportList& list);

// True when path is "NONE" in any case of a-z.
bool BulletinsSuppressed(std::string_view bulletin_path);

// Writes both: each to a temporary file in its folder, synced and renamed
// over the old one, so a reader sees the old bulletin or the whole new one.
// An empty path writes the plain bulletin to standard output and the colour
// one to "G". A suppressed path writes nothing. Failures throw RunTimeError
// with the I/O error number; a read-only bulletin is refused with 5.
void WriteBulletins(const std::string& bulletin_path, const ReportList& list);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_BULLETINS_H_
