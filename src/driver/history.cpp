/*
 * Prints the journal's runs as text, and turns the failures it looks for into one line on standard
 * error and a refused status. The configuration gives the user file's path, the scan hands its
 * lines to a callback that writes them out at once, and the scan's result and the shared write
 * flag are judged only after it returns.
 */
#include "driver/history.h"

#include <cstdio>
#include <string>

#include "driver/exit_status.h"
#include "journal/journal.h"
#include "journal/journal_file.h"
#include "text/errors.h"
#include "userfile/user_file.h"

namespace quevis {
namespace {

int Fail(const std::string& line) {
  std::fputs(("quevis: " + line + "\n").c_str(), stderr);
  return kExitRefused;
}

}  // namespace

int ShowHistory(const CommandLine& command_line,
                const ConfigurationSource& configuration) {
  std::string journal_path;
  bool written = true;
  try {
    const Configuration read = ReadConfiguration(configuration);
    journal_path = JournalPath(read.settings.UsersPath);
    const std::string* query =
        command_line.history_query ? &*command_line.history_query : nullptr;
    // Each line written as it is read, so the journal is never held.
    HistoryLines lines(query, [&written](std::string_view line) {
      // Once one write falls short the flag stays false, and the && skips every later fwrite, so
      // no text follows a gap.
      written = written &&
                std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    });
    const JournalScan journal = ScanJournalFile(read.settings.UsersPath, lines);
    if (!written) return Fail("cannot write to standard output");
    if (journal.entries_read == 0) {
      return Fail(journal_path + " holds no run: none has changed a level " +
                  "since it was made");
    }
    if (query != nullptr && !lines.any()) {
      return Fail("no run in " + journal_path + " moved " +
                  (RecordQuery(*query) ? "record " : "") +
                  JournalQuoted(*query));
    }
    if (const std::string unread = UnreadJournalBytes(journal);
        !unread.empty()) {
      std::fputs((unread + " and are not shown\n").c_str(), stdout);
    }
  } catch (const RunTimeError& error) {
    return Fail(RunTimeErrorCause(error));
  } catch (const BoxedError& error) {
    return Fail(error.what() + (" " + error.detail()));
  }
  // Output is buffered, so a full disk may show only at this flush; ferror also catches a failed
  // fputs above, whose result is not looked at.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail("cannot write to standard output");
  }
  return kExitDone;
}

}  // namespace quevis
