// The journal: what each run and each undo stored, kept as plain text
// beside the user file (USERS.quevis-journal for USERS), one line an item,
// so that a sysop can answer "why was I moved?" with less or grep, and an
// undo knows exactly which levels a night set.
//
// An entry is a "begin" line, a "settings" line, then one line for each
// level stored ("move"), each record left alone ("left") and each level of
// the run before that the file no longer held ("lost"), and an "end" line
// with how it ended and the summary's counts. Every line starts with its
// kind and the entry's number; the fields follow in a fixed order, texts
// between double quotes with '"', '\' and every byte outside 32..126
// written as \" \\ and \xNN, so a line is ASCII whatever the names hold.
// An entry without its end line did not complete.
//
// The journal is input as well: ParseJournal reads as far as the bytes
// are whole lines of well-formed entries and stops at the first that is
// not, so nothing past a cut or a damaged line is trusted. Everything here
// works on bytes; journal_file.h reads and writes the file.
#ifndef QUEVIS_JOURNAL_JOURNAL_H_
#define QUEVIS_JOURNAL_JOURNAL_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/level_rules.h"
#include "config/settings.h"

namespace quevis {

// How many entries a journal keeps unless --journal-runs says otherwise.
inline constexpr int64_t kDefaultJournalRuns = 60;

// What a journal keeps: its last runs entries, within bytes. A journal is
// cut back to both only once it passes one of them by a quarter, so that a
// night at the bound copies nothing and the copy comes once in many nights.
struct JournalBounds {
  int64_t runs = kDefaultJournalRuns;
  int64_t bytes = INT64_MAX;
};

// The bytes a journal keeps unless --journal-bytes says otherwise: four
// times the user file of users_bytes, and never less than 4 MiB, so the
// disk it takes grows with the board, not with the nights.
int64_t DefaultJournalBytes(int64_t users_bytes);

// The bounds as given (either may be left out), for a user file of
// users_bytes.
JournalBounds ChosenJournalBounds(std::optional<int64_t> runs,
                                  std::optional<int64_t> bytes,
                                  int64_t users_bytes);

// Whether a journal of size bytes holding entries entries (counting the
// one to come) has passed bounds by a quarter and is to be cut back.
bool JournalPastBounds(int64_t entries, size_t size,
                       const JournalBounds& bounds);

// A level stored: the record, its name as stored, the level before and
// after, both totals and the ratio they were decided on, and the rule.
struct JournalMove {
  int64_t record_number = 0;
  std::string name;  // the 25 bytes without trailing blanks
  int before = 0;
  int after = 0;
  double downloads = 0;
  double uploads = 0;
  double ratio = 0;
  std::string reason;  // "ratio 8 < 10"

  bool operator==(const JournalMove&) const = default;
};

// The same move as its line is written, its name and rule as views, so
// that a run writes each move from the record in hand.
struct JournalMoveText {
  int64_t record_number = 0;
  std::string_view name;
  int before = 0;
  int after = 0;
  double downloads = 0;
  double uploads = 0;
  double ratio = 0;
  std::string_view reason;
};

// A record the entry did not change, and why: "changed by another
// program", "held by a node", "did not stick", or for an undo why it was
// not set back.
inline constexpr char kChangedByAnotherProgram[] = "changed by another program";
inline constexpr char kHeldByNode[] = "held by a node";
inline constexpr char kDidNotStick[] = "did not stick";
struct JournalLeftAlone {
  int64_t record_number = 0;
  std::string name;
  int level = 0;  // the level the file holds
  std::string why;

  bool operator==(const JournalLeftAlone&) const = default;
};

// A level the entry before stored that the file no longer held when this
// one began.
struct JournalLost {
  int64_t record_number = 0;
  std::string name;
  int before = 0;
  int stored = 0;
  int holds = 0;

  bool operator==(const JournalLost&) const = default;
};

struct JournalEntry {
  int64_t number = 0;
  std::string kind;         // "run" or "undo"
  int64_t undoes = 0;       // for an undo, the entry set back; 0 for the backup
  std::string started_utc;  // 2026-12-25T02:00:01Z
  std::string started_local;  // 2026-12-25T03:00:01+0100
  // The five settings as read.
  std::string users_path;
  std::string bulletin_path;
  int64_t threshold = 0;
  int64_t minimum_ratio = 0;
  std::string levels;  // "20 30"
  std::vector<JournalMove> moves;
  std::vector<JournalLeftAlone> left_alone;
  std::vector<JournalLost> lost;
  // From the end line; complete is false when there is none.
  bool complete = false;
  std::string ended_utc;
  std::string ended_local;
  std::string outcome;  // "complete", "stopped by SIGTERM", ...
  int64_t records = 0;
  int64_t moved_down = 0;
  int64_t moved_back = 0;
  int64_t not_stuck = 0;
  int64_t listed = 0;
  // Where the entry's begin line starts in the bytes read.
  size_t offset = 0;

  bool operator==(const JournalEntry&) const = default;
};

// The outcome of a night refused before its first store (--max-moves), as
// its end line begins: "refused: " and why. Such an entry stored nothing
// and made no backup, so it is no run to set back.
inline constexpr std::string_view kRefusedOutcome = "refused: ";
bool Refused(const JournalEntry& entry);

struct JournalRead {
  std::vector<JournalEntry> entries;  // in the order written
  size_t whole_bytes = 0;  // the bytes read as whole lines of entries
};

// What of a move line a sink is handed: every field, or only the record,
// the name and the levels (what a run's pass compares), the totals and the
// reason checked as closely but not read (0 and empty).
enum class MoveItems { kEvery, kLevels };

// What the journal hands on as it is read, line by line, so that a reader
// keeps only what it needs: an entry once its settings line has come (its
// header fields and offset), each of its lines, and its end (with the end
// fields, or complete false when no end line came). Every line handed on
// is whole and well formed; nothing after the first line that is not is
// handed on.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  // Asked once, as a parser is made with the sink.
  virtual MoveItems MoveItemsRead() const;
  virtual void Begun(const JournalEntry& entry) = 0;
  virtual void Moved(const JournalEntry& entry, const JournalMove& move);
  virtual void LeftAlone(const JournalEntry& entry,
                         const JournalLeftAlone& left);
  virtual void Lost(const JournalEntry& entry, const JournalLost& lost);
  virtual void Ended(const JournalEntry& entry);
};

// The journal read a line at a time, for a journal read from a file in
// pieces: each line is checked and handed on to sink. Only the entry in
// hand's header is kept, so its memory is one line's whatever the journal.
class JournalParser {
 public:
  explicit JournalParser(JournalSink& sink)
      : sink_(sink), move_items_(sink.MoveItemsRead()) {}
  // The line that starts at offset, without its "\n". False when it is not
  // taken: nothing from it on may be read.
  bool Take(std::string_view line, size_t offset);
  // The bytes read as whole lines of entries; an entry whose settings
  // line never came is none.
  size_t Finish();
  // Entries handed on so far.
  int64_t entries() const { return entries_; }

 private:
  JournalSink& sink_;
  MoveItems move_items_;
  JournalEntry entry_;       // the header of the entry in hand
  int64_t last_number_ = 0;  // of the last entry begun
  int64_t entries_ = 0;
  size_t whole_bytes_ = 0;
  bool open_ = false;           // an entry has begun
  bool settings_seen_ = false;  // and its settings line has come
  // The last line's item, kept so that its texts keep their storage from
  // line to line.
  JournalMove move_;
  JournalLeftAlone left_;
  JournalLost lost_;
};

// Which entries a JournalCollector keeps: every entry whole (an undo, the
// tests), or only the headers and end fields of the last few entries and
// none of their lines (a run: the last entry's number and place, read
// from the end of the file by journal_file.h). A run reads the last
// entry's lines from the file as its pass goes (EntryLines in
// journal_file.h), so a journal of any length or shape costs it no more
// memory than a line and that header.
enum class JournalItems { kEveryEntry, kLastHeaders };

// The entries handed on, into a JournalRead: for kLastHeaders the headers
// of the last last_headers entries (at least one).
class JournalCollector : public JournalSink {
 public:
  explicit JournalCollector(JournalItems items, size_t last_headers = 1)
      : items_(items), last_headers_(std::max<size_t>(last_headers, 1)) {}
  // kLevels for kLastHeaders, which keeps no move.
  MoveItems MoveItemsRead() const override;
  void Begun(const JournalEntry& entry) override;
  void Moved(const JournalEntry& entry, const JournalMove& move) override;
  void LeftAlone(const JournalEntry& entry,
                 const JournalLeftAlone& left) override;
  void Lost(const JournalEntry& entry, const JournalLost& lost) override;
  void Ended(const JournalEntry& entry) override;
  JournalRead Finish(size_t whole_bytes);

 private:
  JournalItems items_;
  size_t last_headers_;
  JournalRead read_;
};

// The longest line the journal reads; a longer one is not whole.
inline constexpr size_t kLongestJournalLine = 64 * 1024;

JournalRead ParseJournal(std::string_view bytes,
                         JournalItems items = JournalItems::kEveryEntry);

// The move a "move" line of entry number holds; none for any other line.
std::optional<JournalMove> MoveOfLine(std::string_view line, int64_t number);
// The same into move, its strings' storage kept from line to line; with
// items kLevels the totals and reason are checked, not read. False for any
// other line.
bool MoveOfLine(std::string_view line, int64_t number, MoveItems items,
                JournalMove& move);
// The same for a "left" line.
std::optional<JournalLeftAlone> LeftAloneOfLine(std::string_view line,
                                                int64_t number);

// The watched levels of an entry's settings line ("20 30"), as the run
// that wrote it had them; none when the text is not levels 0 to 255 with
// one space between.
std::optional<LevelList> EntryWatchedLevels(const JournalEntry& entry);

// The lines of an entry, each ending in "\n". The begin and settings lines
// come from the entry's header fields, the end line from its end fields.
std::string BeginLines(const JournalEntry& entry);
std::string MoveLine(int64_t number, const JournalMove& move);
std::string LeftAloneLine(int64_t number, const JournalLeftAlone& left);
std::string LostLine(int64_t number, const JournalLost& lost);
std::string EndLine(const JournalEntry& entry);
// The same lines appended to out, which keeps its storage from block to
// block, so that writing a line allocates nothing.
void AppendBeginLines(std::string& out, const JournalEntry& entry);
void AppendMoveLine(std::string& out, int64_t number, const JournalMove& move);
void AppendMoveLine(std::string& out, int64_t number,
                    const JournalMoveText& move);
void AppendLeftAloneLine(std::string& out, int64_t number,
                         const JournalLeftAlone& left);
void AppendLostLine(std::string& out, int64_t number, const JournalLost& lost);
void AppendEndLine(std::string& out, const JournalEntry& entry);
// A whole entry, as the lines above in the order ParseJournal reads them.
std::string EntryText(const JournalEntry& entry);

// text between double quotes, escaped as the journal writes it.
std::string JournalQuoted(std::string_view text);

// "run 3", "undo 4": an entry as messages name it.
std::string EntryLabel(const JournalEntry& entry);

// The rule that made change, in words, from the totals the record was
// decided on: "ratio 45 >= 10 and 52447 downloads >= 500", "ratio 8 < 10",
// "61 downloads < 500", from the totals as the rules read them
// (ReadTotals, adjust/level_rules.h).
std::string MoveReason(const Settings& settings, double downloads,
                       double uploads, const LevelChange& change);
// The same appended to out.
void AppendMoveReason(std::string& out, const Settings& settings,
                      double downloads, double uploads,
                      const LevelChange& change);

// A total or a ratio as the journal and its readers show it: the shortest
// text that reads back as the same double ("1000.5", "1e+20"). Journals
// written with at most fifteen significant digits read the same.
std::string NumberText(double value);

// "21 left alone (18 held by a node, 3 changed by another program)", as
// the summary line and --history count the records a night left alone,
// held and changed among them; empty for none.
std::string LeftAloneCount(int64_t left, int64_t held, int64_t changed);

// The bytes to keep, [begin, end) of those read, so that one more entry
// leaves at most bounds.runs: the last bounds.runs - 1 entries whole that
// together take at most bounds.bytes, nothing after the last whole line.
struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
};
ByteRange KeptForNewEntry(const JournalRead& read, const JournalBounds& bounds);
// The same from the offsets of the entries' begin lines, newest first,
// and where the last whole line ends.
ByteRange KeptForNewEntry(const std::vector<size_t>& begins_newest_first,
                          size_t whole_bytes, const JournalBounds& bounds);

// What --history prints, a line at a time as the journal is read, each
// line ending in "\n" and handed to out. Without a query, one line for
// each entry: its number, when it began (local time), what it was, how it
// ended and its counts. With a query, a record number (digits only) or a
// name (matched as HistoryName says), every line about that
// record in the order written: moved, left alone, or a level no longer
// held, each with its entry's date. Every text from the journal is shown
// as HistoryName shows a name.
class HistoryLines : public JournalSink {
 public:
  HistoryLines(const std::string* query,
               std::function<void(std::string_view)> out);
  void Begun(const JournalEntry& entry) override;
  void Moved(const JournalEntry& entry, const JournalMove& move) override;
  void LeftAlone(const JournalEntry& entry,
                 const JournalLeftAlone& left) override;
  void Lost(const JournalEntry& entry, const JournalLost& lost) override;
  void Ended(const JournalEntry& entry) override;
  // Whether a line was handed to out.
  bool any() const { return any_; }

 private:
  bool Matches(int64_t record_number, const std::string& name) const;
  void RecordLine(const JournalEntry& entry, int64_t record_number,
                  const std::string& name, const std::string& rest);
  const std::string* query_;
  std::optional<int64_t> record_;
  std::function<void(std::string_view)> out_;
  // Of the entry in hand, for its summary: its moves, the levels of the
  // run before no longer held, and the records left alone (those that did
  // not stick are counted apart), held by a node or changed meanwhile.
  int64_t moves_ = 0;
  int64_t lost_ = 0;
  int64_t left_ = 0;
  int64_t held_ = 0;
  int64_t changed_ = 0;
  bool any_ = false;
  std::string line_;  // reused from line to line
};

// A --history query of digits only: the record number it names.
std::optional<int64_t> RecordQuery(const std::string& query);

// A name, or any other text from the journal (a reason, why a record was
// left alone, how an entry ended), as --history shows it: its code page 437
// glyphs in UTF-8, so a control byte is a glyph too and never reaches the
// terminal raw. A query matches a name in those glyphs or in its bytes as
// stored, without regard to case for every letter of the code page
// ("JÜRGEN FALK" finds "Jürgen Falk").
std::string HistoryName(std::string_view name);

// Whether query, as --undo RUN takes it, names entry: its number ("12" or
// "run 12"), or the start of the time it began, local or UTC, in any form
// --history or the journal shows: "2026-12-25 03:00:01 +0100",
// "2026-12-25 03:00:01", "2026-12-25T03:00:01+0100", "2026-12-25T02:00:01Z",
// down to the date alone. Blanks around it are not part of it.
bool NamesRun(const JournalEntry& entry, std::string_view query);

}  // namespace quevis

#endif  // QUEVIS_JOURNAL_JOURNAL_H_
