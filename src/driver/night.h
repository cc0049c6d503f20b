// One night: what a run and an undo share from their start to their end.
// Both read the settings, lock the user file, keep an entry in the journal
// (its begin on disk before the first level is stored), open the bulletins
// once the lock is held (sweeping what a killed night left of their new
// files), list each user for the bulletins, close the user file (a level
// stored that a node wrote over before the sync is said, taken off the
// counts and kept in the entry, and the bulletins are made again from the
// file as it then is), put the bulletins in place, end the entry and say
// what happened. A dry run of either looks for what the real one would
// fail on through the same list of files.
// The run and the undo each keep only their own decisions, as a NightJob
// that calls these steps in that order, and every night ends in one place
// (LiveTheNight): whichever way it ends, the terminal is given back, the
// held lines said, then its message, and its exit status chosen.
//
// Lines said while the status screen shows would be lost under it, so they
// are held, in the order said, and written once the terminal is given back
// (SayHeldOutput), on every way the night ends.
#ifndef QUEVIS_DRIVER_NIGHT_H_
#define QUEVIS_DRIVER_NIGHT_H_

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "adjust/run_tallies.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "driver/run_journal.h"
#include "files/run_files.h"
#include "present/bulletins.h"
#include "present/night_lines.h"
#include "present/status_screen.h"
#include "terminal/console.h"
#include "userfile/user_file.h"

namespace quevis {

// A line the night said while the screen showed, for after it.
struct HeldLine {
  bool error = false;  // standard error; else standard output, as glyphs
  std::string text;
};

struct Night {
  Night(Console& console, bool dry_run) : console(console), dry_run(dry_run) {}
  Console& console;
  const bool dry_run;  // a preview or a dry undo: nothing is written
  Settings settings;
  std::string configuration_path;  // the QUEVIS.CFG the settings came from
  RunFileNames files;              // the files the night writes, by one rule
  // The night's entry in the journal; none in a dry run.
  std::unique_ptr<RunJournal> journal;
  // Both bulletins, made under the lock before the first change; none in a
  // dry run or for "NONE".
  std::unique_ptr<Bulletins> bulletins;
  // The counts the summary and the journal's end line both use: records,
  // levels moved down (Unstable) and back (Stable), and then these.
  RunTallies tallies;
  int64_t not_stuck = 0;  // levels stored that a node wrote over
  // Records due to move that the night left alone: a node held them, or
  // another program changed their level meanwhile.
  int64_t held_by_node = 0;
  int64_t changed_meanwhile = 0;
  int64_t listed = 0;          // report entries made for the bulletins
  std::vector<HeldLine> held;  // said while the screen showed
  // The report entries of the record in hand, until they reach the
  // bulletins; their storage is kept from one record to the next.
  CurrentEntries entries;
  // What a dry run found that would stop the real night, one line each.
  std::vector<std::string> problems;
};

// QUEVIS.CFG read from source: the settings and the files they name. Each
// warning keep passes (all when keep is empty) goes to standard error, held
// while the screen shows, after the lines given first; returns how many
// warnings there were, said or not.
size_t ReadTheSettings(
    Night& night, const ConfigurationSource& source,
    std::vector<std::string> first_lines,
    const std::function<bool(const ConfigurationWarning&)>& keep = {});

// A line on standard output (PrintLine, or held as glyphs under the screen),
// and one on standard error.
void Say(Night& night, const std::string& line);
void Warn(Night& night, const std::string& line);

// The bulletins' new files made (not in a dry run), before anything
// changes, so that a bulletin the night could not write ends it first.
void OpenTheBulletins(Night& night);
// Once the user file's lock is held: what a killed night left of the
// bulletins' new files, removed.
void RemoveLeftBulletinFiles(Night& night);

// The user of record as the record in hand, listed by the night's settings
// (ListCurrentUser); returns its entries.
std::span<const ReportEntry> ListTheUser(Night& night, const UserRecord& record,
                                         double user_ratio);
// The record in hand's entries into the bulletins, when the night writes
// them, and counted as listed; then none is in hand.
void PassToTheBulletins(Night& night);
// Both at once, for a record the night only lists for the bulletins.
void ListForTheBulletins(Night& night, const UserRecord& record);

// The user file synced and closed, still the file its path names, and the
// journal synced. A level stored that a node wrote over since is said,
// taken off the counts, counted as not stuck and kept in the entry; then
// the bulletins are made again from the file as it is now, records 1 to
// tallies.RecordNumber, so that they list what it holds.
void CloseTheUserFile(Night& night, UserFile& users);

// After the close: the plain bulletin into place, or for an empty path to
// standard output (held under the screen), and the colour one.
void PutTheBulletinsInPlace(Night& night);

// The entry's end line, with the night's counts and how it ended, then what
// a failure after the stores left standing when given; nothing for a night
// with no entry or one that has not begun.
void EndTheJournalEntry(Night& night, std::exception_ptr ended,
                        const std::string& what_stands = {});

// A dry run looks, without changing anything, for what the real night of
// kind would fail on, through the check mode of the steps it takes
// (setup_check.h): each file it writes (the user file, the journal, the
// bulletins) and, for a run, the backup it makes; an undo only reads the
// backup. Each goes into the night's problems.
void LookForProblems(Night& night, NightKind kind);
// After a dry run: each problem on standard error; kExitRefused when there
// is one, as the real night would not complete, else kExitDone.
int ReportTheProblems(const Night& night, NightKind kind);

// Once the terminal is given back: what was held, in the order said.
void SayHeldOutput(Night& night);

// What is a night's own, between its start and its one end: the run's
// pass, or the undo's setting back.
class NightJob {
 public:
  virtual ~NightJob() = default;
  // The night up to its complete end; whatever ends it otherwise is thrown.
  virtual void Go() = 0;
  // Once the terminal is given back after a complete night: its closing
  // lines on standard output.
  virtual void SayTheEnd() {}
  // Once those lines reached standard output: the complete night's status.
  virtual int CompleteStatus() = 0;
  // What a failure once levels are kept leaves standing, in one line;
  // empty before then.
  virtual std::string WhatStands() const { return {}; }
};

// The night of kind (a run or an undo; a dry one when night.dry_run) from
// its job's start to its one end. Every way it ends (complete, refused by
// an error box, a run-time error, the user file replaced, a stop, an
// internal error) takes the same steps: the screen as the night left it,
// the terminal given back, what the night held, then what the ending has
// to say. Returns the exit status (exit_status.h); a stop by any signal
// but SIGINT ends the process by that signal instead.
int LiveTheNight(Night& night, NightKind kind, NightJob& job);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_NIGHT_H_
