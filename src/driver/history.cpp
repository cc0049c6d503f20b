/*
 * Prints the journal's history as text. The configuration gives the user file's path, the journal
 * is scanned from there, and the whole text is built before a byte goes to standard output. A
 * failure caught before then leaves standard output empty, with a line on standard error and
 * status 1.
 */
#include "driver/history.h"

#include <cstdio>
#include <string>

#include "journal/journal.h"
#include "journal/journal_file.h"
#include "text/errors.h"
#include "text/number_text.h"
#include "userfile/user_file.h"

namespace quevis {
namespace {

int Fail(const std::string& line) {
  std::fputs(("quevis: " + line + "\n").c_str(), stderr);
  return 1;
}

}  // namespace

int ShowHistory(const CommandLine& command_line,
                const ConfigurationSource& configuration) {
  std::string text;
  std::string journal_path;
  try {
    const Configuration read = ReadConfiguration(configuration);
    journal_path = JournalPath(read.settings.UsersPath);
    const JournalScan journal = ScanJournalFile(read.settings.UsersPath);
    if (journal.read.entries.empty()) {
      return Fail(journal_path + " holds no run: none has changed a level " +
                  "since it was made");
    }
    const std::string* query =
        command_line.history_query ? &*command_line.history_query : nullptr;
    text = HistoryText(journal.read, query);
    // Empty text counts as a failure only with a query, where it means nothing matched.
    if (query != nullptr && text.empty()) {
      return Fail("no run in " + journal_path + " moved " +
                  (RecordQuery(*query) ? "record " : "") +
                  JournalQuoted(*query));
    }
    // With 1000 bytes in the journal and 940 read as whole lines, the notice says 60; the status
    // stays 0.
    if (journal.read.whole_bytes < journal.size) {
      text += journal_path + ": " +
              DecimalText(static_cast<int64_t>(journal.size -
                                               journal.read.whole_bytes)) +
              " bytes at the end do not read as whole lines and are not "
              "shown\n";
    }
  } catch (const RunTimeError& error) {
    return Fail("Runtime error " + DecimalText(error.number(), 3) + " at " +
                error.location() +
                (error.detail().empty() ? "" : " (" + error.detail() + ")"));
  } catch (const BoxedError& error) {
    return Fail(error.what() + (" " + error.detail()));
  }
  // The flush forces buffered bytes out, so a full disk is noticed here, before 0 is returned.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return Fail("cannot write to standard output");
  }
  return 0;
}

}  // namespace quevis
