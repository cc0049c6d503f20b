// The two bulletins: a plain one at BulletinPath and an ANSI colour one at
// BulletinPath + "G", both code page 437 with CR LF line ends.
//
// A run writes them as it goes: both new files are made before the first
// record changes (so a missing folder, a refused link or a read-only
// bulletin ends the run before anything is touched), each listed user's
// line is added as it is made, and after the pass each new file takes the
// old one's place whole. Memory does not grow with the list.
#ifndef QUEVIS_PRESENT_BULLETINS_H_
#define QUEVIS_PRESENT_BULLETINS_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "files/run_files.h"
#include "files/safe_path.h"
#include "present/report.h"

namespace quevis {

// Where the bytes of one bulletin go, in order.
using BulletinWrite = std::function<void(std::string_view bytes)>;

// The layout of both bulletins, made as a run makes them: the banners when
// it is made, a line in each for every entry as it comes, and the closings
// at the end. Memory does not grow with the list.
class BulletinLayout {
 public:
  BulletinLayout(BulletinWrite plain, BulletinWrite colour);

  // One listed user's line in both.
  void AddEntry(const ReportEntry& entry);
  // After the last entry.
  void Close();

 private:
  BulletinWrite plain_;
  BulletinWrite colour_;
  // Storage kept from one entry to the next: an entry whose name had to be
  // made safe, and the line being built.
  ReportEntry shown_;
  std::string line_;
};

// The files' contents for a whole list, built as bytes by BulletinLayout.
std::string PlainBulletin(const ReportList& list);
std::string ColourBulletin(const ReportList& list);

// A name as the bulletins show it to the board's callers: NUL bytes as
// spaces and every other control byte (1-31, 127) as "?", so that no name can
// move a caller's cursor, clear the screen or ring a bell; bytes from 128 up
// stay (code page 437 glyphs). The length does not change.
std::string BulletinName(std::string_view name);

// True when path is "NONE" in any case of a-z.
bool BulletinsSuppressed(std::string_view bulletin_path);

// The colour bulletin's path: the plain one's with "G" added (an empty plain
// path, standard output, gives "G").
std::string ColourBulletinPath(const std::string& bulletin_path);

// Where an empty bulletin path sends the plain bulletin: standard output, as
// the driver's console writes it (after the lines it holds back). Given
// whole lines; returns 0 or the errno of a failed write.
using StandardOutputWriter = std::function<int(std::string_view bytes)>;

class BulletinFile;

// Both bulletins of one run, from before the pass to after it.
//
// Each is a new file in the folder of the file it replaces, reached by a
// path whose symbolic links are followed only when they belong to the
// runner or root; the existing bulletin must be a regular file, with a
// write permission bit set (root included) and writable by the runner. A
// bulletin the rule of the run's files refuses (files/run_files.h: another
// of the run's files or QUEVIS.CFG, by name or as the same file) is
// refused. When the runner may write the bulletin but not create files in
// its folder, it is rewritten in place after the pass instead (its new
// bytes wait in an unnamed scratch file meanwhile); a bulletin with a second
// hard link is not, as that would write through to the other name. An
// empty path sends the plain bulletin to standard output after the pass and
// writes the colour one to "G". Failures throw RunTimeError with the I/O
// error number at "WriteBulletins NAME".
class Bulletins {
 public:
  // Makes both new files, at names' two bulletin paths, and writes their
  // banners. Not for a suppressed path.
  explicit Bulletins(const RunFileNames& names);
  ~Bulletins();  // new files not put in place are removed
  Bulletins(const Bulletins&) = delete;
  Bulletins& operator=(const Bulletins&) = delete;

  // One listed user's line in both.
  void AddEntry(const ReportEntry& entry);
  // Removes what a killed run left of both bulletins' new files (named ones,
  // on a file system without unnamed files or after a crash between link
  // and rename), keeping this run's; only while the user file's single-run
  // lock is held.
  void RemoveLeftNewFiles();

  // After the pass: the plain bulletin into place, or for an empty path to
  // standard_output now, or held for SendHeldPlain when standard_output is
  // null; then the colour one.
  void Finish(const StandardOutputWriter* standard_output);

  // The plain bulletin Finish held, to standard_output; nothing when none
  // is held.
  void SendHeldPlain(const StandardOutputWriter& standard_output);

 private:
  std::unique_ptr<BulletinFile> plain_;
  std::unique_ptr<BulletinFile> colour_;
  std::unique_ptr<BulletinLayout> layout_;
  bool plain_held_ = false;
};

// Both bulletins' paths among the run's files: none for "NONE", an empty
// plain one (standard output) and "G" for an empty path.
void AddBulletinNames(const std::string& bulletin_path, RunFileNames& names);

// The bulletins of a run or an undo for settings, made before anything
// changes (so a bulletin that could not be written stops it first), at
// names' bulletin paths and by the rule of the run's files; none for "NONE".
std::unique_ptr<Bulletins> OpenBulletins(const Settings& settings,
                                         const RunFileNames& names);

// The check mode of a bulletin's step: what would stop a run from writing
// bulletin (kPlainBulletin or kColourBulletin) of names, found without
// making or changing anything; a bulletin not written by name (standard
// output, "NONE") is always usable.
PathRefusal BulletinRefusal(const RunFileNames& names, RunFile bulletin);

// The whole run's bulletins at once, for a list already made.
void WriteBulletins(const std::string& bulletin_path, const ReportList& list,
                    const StandardOutputWriter& standard_output);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_BULLETINS_H_
