#include "journal/journal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include "text/cp437.h"
#include "text/number_text.h"

namespace quevis {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for a byte that is no hex digit, which keeps it apart from the digit 0. Lower case is
// read too, though JournalQuoted writes upper case.
int HexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// A line's field as written: a bare word, or the bytes between a quoted
// text's quotes with its escapes still in them. Only the fields a reader
// takes are decoded.
struct Field {
  std::string_view written;
  bool escaped = false;  // holds a backslash escape
};

// The most fields a line of any kind has (a move line, an end line).
constexpr size_t kMostFields = 10;

struct LineFields {
  std::array<Field, kMostFields> field;
  size_t count = 0;
  const Field& operator[](size_t i) const { return field[i]; }
};

// What a byte may be: part of a bare word (33..126 but '"'), or a quoted
// text's byte written as itself (32..126 but '"' and '\').
constexpr uint8_t kBareByte = 1;
constexpr uint8_t kPlainQuotedByte = 2;
constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (int byte = 32; byte <= 126; ++byte) {
    if (byte == '"') continue;
    if (byte != ' ') classes[byte] |= kBareByte;
    if (byte != '\\') classes[byte] |= kPlainQuotedByte;
  }
  return classes;
}();

bool IsOf(char byte, uint8_t byte_class) {
  return (kByteClasses[static_cast<unsigned char>(byte)] & byte_class) != 0;
}

// One line's fields, bare words and quoted texts with one space between,
// as views into the line; every escape is checked, none undone. False for
// a line that is not so made, or has more fields than any line has.
bool SplitFields(std::string_view line, LineFields& fields) {
  const char* at = line.data();
  const char* const end = at + line.size();
  fields.count = 0;
  for (;;) {
    if (fields.count == kMostFields) return false;
    Field& field = fields.field[fields.count++];
    field.escaped = false;
    const char* start = at;
    if (at < end && *at == '"') {
      start = ++at;
      for (;;) {
        while (at < end && IsOf(*at, kPlainQuotedByte)) ++at;
        if (at == end) return false;
        if (*at == '"') break;
        if (*at != '\\' || end - at < 2) return false;
        if (at[1] == '"' || at[1] == '\\') {
          at += 2;
        } else if (at[1] == 'x' && end - at >= 4 && HexValue(at[2]) >= 0 &&
                   HexValue(at[3]) >= 0) {
          at += 4;
        } else {
          return false;
        }
        field.escaped = true;
      }
      field.written = std::string_view(start, static_cast<size_t>(at - start));
      ++at;  // the closing quote
    } else {
      while (at < end && IsOf(*at, kBareByte)) ++at;
      if (at == start) return false;
      field.written = std::string_view(start, static_cast<size_t>(at - start));
    }
    if (at == end) return true;
    if (*at != ' ') return false;
    ++at;
  }
}

// A field's text into out, its escapes undone (they were checked when the
// line was split); out keeps its storage from call to call.
void AssignField(const Field& field, std::string& out) {
  if (!field.escaped) {
    out.assign(field.written);
    return;
  }
  out.clear();
  const std::string_view written = field.written;
  for (size_t at = 0; at < written.size();) {
    if (written[at] != '\\') {
      out.push_back(written[at++]);
    } else if (written[at + 1] == 'x') {
      out.push_back(static_cast<char>(HexValue(written[at + 2]) * 16 +
                                      HexValue(written[at + 3])));
      at += 4;
    } else {
      out.push_back(written[at + 1]);
      at += 2;
    }
  }
}

// A field's text: as written when it holds no escape, else undone into
// scratch.
std::string_view FieldText(const Field& field, std::string& scratch) {
  if (!field.escaped) return field.written;
  AssignField(field, scratch);
  return scratch;
}

// Whether text is word, compared as one load for a word this short.
template <size_t size>
bool IsWord(std::string_view text, const char (&word)[size]) {
  return text.size() == size - 1 &&
         std::memcmp(text.data(), word, size - 1) == 0;
}

bool FieldIs(const Field& field, std::string_view text) {
  std::string scratch;
  return FieldText(field, scratch) == text;
}

// A decimal integer as the journal writes one: an optional "-" and at most
// eighteen digits, no leading zero.
std::optional<int64_t> IntegerField(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // Eighteen digits stay below 10^18, well inside int64_t, so neither the sum below nor the
  // negation can overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + (digit - '0');
  }
  return negative ? -value : value;
}

std::optional<int64_t> IntegerField(const Field& field) {
  if (!field.escaped) return IntegerField(field.written);
  std::string scratch;
  return IntegerField(FieldText(field, scratch));
}

std::optional<int> LevelField(std::string_view text) {
  const std::optional<int64_t> value = IntegerField(text);
  // The range is checked on the 64-bit value, before the cast, so that a large number cannot wrap
  // into a valid level.
  if (!value || *value < 0 || *value > 255) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<int> LevelField(const Field& field) {
  if (!field.escaped) return LevelField(field.written);
  std::string scratch;
  return LevelField(FieldText(field, scratch));
}

// The powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3, 1e4,  1e5,
                                        1e6,  1e7,  1e8,  1e9, 1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15};

// A number written plainly: an optional "-", digits with at most one point
// between two of them, no exponent, at most forty characters. from_chars
// reads any such text whole, finite and not rounded to zero.
struct PlainDecimal {
  bool negative = false;
  uint64_t digits = 0;  // modulo 2^64 past nineteen digits
  size_t count = 0;     // of digits
  size_t decimals = 0;  // of them after the point
};

std::optional<PlainDecimal> ReadPlainDecimal(std::string_view text) {
  PlainDecimal number;
  number.negative = text.starts_with('-');
  if (number.negative) text.remove_prefix(1);
  if (text.empty() || text.size() > 40) return std::nullopt;
  size_t point = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const char digit = text[i];
    if (digit == '.' && point == std::string_view::npos) {
      point = i;
    } else if (digit >= '0' && digit <= '9') {
      number.digits = number.digits * 10 + static_cast<uint64_t>(digit - '0');
      ++number.count;
    } else {
      return std::nullopt;
    }
  }
  if (point != std::string_view::npos) {
    if (point == 0 || point + 1 == text.size()) return std::nullopt;
    number.decimals = text.size() - point - 1;
  }
  return number;
}

// A plain number of at most fifteen digits, as the journal's writer gives
// most totals, read as its digits over a power of ten: both are doubles
// exactly, and the one division rounds as from_chars does. None for any
// other text.
std::optional<double> ShortDecimal(std::string_view text) {
  const std::optional<PlainDecimal> number = ReadPlainDecimal(text);
  if (!number || number->count > 15) return std::nullopt;
  const double value =
      static_cast<double>(number->digits) / kExactPowersOfTen[number->decimals];
  return number->negative ? -value : value;
}

// A total or a ratio: a finite decimal number, nothing before or after it.
std::optional<double> RealField(const Field& field) {
  std::string scratch;
  const std::string_view text = FieldText(field, scratch);
  if (const std::optional<double> value = ShortDecimal(text)) return value;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Whether a field is a total RealField reads, told without reading it
// where it is written plainly.
bool IsTotal(const Field& field) {
  return (!field.escaped && ReadPlainDecimal(field.written)) ||
         RealField(field).has_value();
}

// Whether a line belongs to entry number, from its second field.
bool ForEntry(const LineFields& fields, int64_t number) {
  return IntegerField(fields[1]) == number;
}

// The move a "move" line's fields hold for entry number, into move; with
// items kLevels its totals and reason are checked, not read.
bool MoveOfFields(const LineFields& fields, int64_t number, MoveItems items,
                  JournalMove& move) {
  if (fields.count != 10 || !ForEntry(fields, number)) return false;
  const std::optional<int64_t> record = IntegerField(fields[2]);
  const std::optional<int> before = LevelField(fields[4]);
  const std::optional<int> after = LevelField(fields[5]);
  // Record 0 is read as written: the undo says why it never sets it back.
  if (!record || *record < 0 || !before || !after) return false;
  if (items == MoveItems::kLevels) {
    if (!IsTotal(fields[6]) || !IsTotal(fields[7]) || !IsTotal(fields[8])) {
      return false;
    }
    move.record_number = *record;
    AssignField(fields[3], move.name);
    move.before = *before;
    move.after = *after;
    move.downloads = move.uploads = move.ratio = 0;
    move.reason.clear();
    return true;
  }
  const std::optional<double> downloads = RealField(fields[6]);
  const std::optional<double> uploads = RealField(fields[7]);
  const std::optional<double> ratio = RealField(fields[8]);
  if (!downloads || !uploads || !ratio) return false;
  move.record_number = *record;
  AssignField(fields[3], move.name);
  move.before = *before;
  move.after = *after;
  move.downloads = *downloads;
  move.uploads = *uploads;
  move.ratio = *ratio;
  AssignField(fields[9], move.reason);
  return true;
}

bool LeftAloneOfFields(const LineFields& fields, int64_t number,
                       JournalLeftAlone& left) {
  if (fields.count != 6 || !ForEntry(fields, number)) return false;
  const std::optional<int64_t> record = IntegerField(fields[2]);
  const std::optional<int> level = LevelField(fields[4]);
  if (!record || *record < 1 || !level) return false;
  left.record_number = *record;
  AssignField(fields[3], left.name);
  left.level = *level;
  AssignField(fields[5], left.why);
  return true;
}

bool LostOfFields(const LineFields& fields, int64_t number, JournalLost& lost) {
  if (fields.count != 7 || !ForEntry(fields, number)) return false;
  const std::optional<int64_t> record = IntegerField(fields[2]);
  const std::optional<int> before = LevelField(fields[4]);
  const std::optional<int> stored = LevelField(fields[5]);
  const std::optional<int> holds = LevelField(fields[6]);
  if (!record || *record < 1 || !before || !stored || !holds) return false;
  lost.record_number = *record;
  AssignField(fields[3], lost.name);
  lost.before = *before;
  lost.stored = *stored;
  lost.holds = *holds;
  return true;
}

bool TakeEnd(const LineFields& fields, JournalEntry& entry) {
  if (fields.count != 10 || !ForEntry(fields, entry.number)) return false;
  int64_t counts[5];
  for (int i = 0; i < 5; ++i) {
    const std::optional<int64_t> count = IntegerField(fields[5 + i]);
    if (!count || *count < 0) return false;
    counts[i] = *count;
  }
  AssignField(fields[2], entry.ended_utc);
  AssignField(fields[3], entry.ended_local);
  AssignField(fields[4], entry.outcome);
  entry.records = counts[0];
  entry.moved_down = counts[1];
  entry.moved_back = counts[2];
  entry.not_stuck = counts[3];
  entry.listed = counts[4];
  entry.complete = true;
  return true;
}

// "begin N KIND UNDOES UTC LOCAL": a new entry, numbered above the last.
std::optional<JournalEntry> BeginEntry(const LineFields& fields,
                                       int64_t last_number) {
  if (fields.count != 6 || !FieldIs(fields[0], "begin")) return std::nullopt;
  const std::optional<int64_t> number = IntegerField(fields[1]);
  const std::optional<int64_t> undoes = IntegerField(fields[3]);
  if (!number || *number <= last_number || !undoes || *undoes < 0 ||
      *undoes >= *number) {
    return std::nullopt;
  }
  JournalEntry entry;
  AssignField(fields[2], entry.kind);
  if (entry.kind != "run" && entry.kind != "undo") return std::nullopt;
  entry.number = *number;
  entry.undoes = *undoes;
  AssignField(fields[4], entry.started_utc);
  AssignField(fields[5], entry.started_local);
  return entry;
}

// "settings N USERS BULLETIN THRESHOLD RATIO LEVELS", right after begin.
bool TakeSettings(const LineFields& fields, JournalEntry& entry) {
  if (fields.count != 7 || !FieldIs(fields[0], "settings") ||
      !ForEntry(fields, entry.number)) {
    return false;
  }
  const std::optional<int64_t> threshold = IntegerField(fields[4]);
  const std::optional<int64_t> ratio = IntegerField(fields[5]);
  if (!threshold || !ratio) return false;
  AssignField(fields[2], entry.users_path);
  AssignField(fields[3], entry.bulletin_path);
  entry.threshold = *threshold;
  entry.minimum_ratio = *ratio;
  AssignField(fields[6], entry.levels);
  return true;
}

// A whole number from 1 to below 10^15 (each a double of its own, so its
// shortest form has its own digits) in fixed form where that is the
// shorter one: 52447, but 1e+05 for 100000, whose exponent form is
// shorter. False, with nothing appended, for every other value.
bool AppendWholeNumber(std::string& out, double value) {
  if (!(value >= 1 && value < 1e15) || value != std::floor(value)) {
    return false;
  }
  uint64_t whole = static_cast<uint64_t>(value);
  char digits[16];
  const char* const end =
      std::to_chars(std::begin(digits), std::end(digits), whole).ptr;
  const auto length = static_cast<int>(end - digits);
  int trailing_zeros = 0;
  for (; whole % 10 == 0; whole /= 10) ++trailing_zeros;
  // d.ddde+XX: the significant digits, the point when more than one, and
  // four for an exponent below 100.
  const int significant = length - trailing_zeros;
  const int exponent_form = significant + (significant > 1 ? 1 : 0) + 4;
  if (length > exponent_form) return false;
  out.append(digits, static_cast<size_t>(length));
  return true;
}

void AppendNumber(std::string& out, double value) {
  if (AppendWholeNumber(out, value)) return;
  // The shortest form that reads back as the same double is at most 24
  // characters ("-2.2250738585072014e-308").
  char text[32];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    // The bytes written as themselves, in one piece.
    const char* const plain = at;
    while (at < end && IsOf(*at, kPlainQuotedByte)) ++at;
    out.append(plain, at);
    if (at == end) break;
    const auto value = static_cast<unsigned char>(*at);
    if (value == '"' || value == '\\') {
      const char escaped[2] = {'\\', *at};
      out.append(escaped, 2);
    } else {
      const char escaped[4] = {'\\', 'x', kHexDigits[value >> 4],
                               kHexDigits[value & 15]};
      out.append(escaped, 4);
    }
    ++at;
  }
  out += '"';
}

// ratio to two decimals, without the zeros that end its fraction or the
// point that ends up last: 45.02, 3.1, 10.
void AppendTwoDecimals(std::string& out, double ratio) {
  const std::optional<uint64_t> hundredths =
      ratio > 0 ? QuickScaledRound(ratio, 2) : std::nullopt;
  if (!hundredths) {
    // Room for the largest double written out in full, 309 digits.
    char text[320];
    const std::to_chars_result written = std::to_chars(
        text, text + sizeof text, ratio, std::chars_format::fixed, 2);
    std::string_view shown(text, static_cast<size_t>(written.ptr - text));
    while (shown.ends_with('0')) shown.remove_suffix(1);
    if (shown.ends_with('.')) shown.remove_suffix(1);
    out += shown;
    return;
  }
  AppendDecimal(out, static_cast<int64_t>(*hundredths / 100));
  const auto fraction = static_cast<int>(*hundredths % 100);
  if (fraction == 0) return;
  out += '.';
  out += static_cast<char>('0' + fraction / 10);
  if (fraction % 10 != 0) out += static_cast<char>('0' + fraction % 10);
}

// The ratio to two decimals, or to as many as it takes for the text to
// compare with the whole minimum as the ratio itself does.
void AppendRatioText(std::string& out, double ratio, int minimum) {
  const size_t start = out.size();
  AppendTwoDecimals(out, ratio);
  // Rounded to two decimals, a ratio at or above a whole minimum stays at
  // or above it, and one more than a hundredth below it stays below: only
  // in between can the text compare otherwise, so only there is it read
  // back.
  if (ratio < minimum && ratio >= minimum - 0.01) {
    double read_back = 0;
    std::from_chars(out.data() + start, out.data() + out.size(), read_back);
    if (!(read_back < minimum)) {
      out.resize(start);
      AppendNumber(out, ratio);
    }
  }
}

}  // namespace

std::optional<LevelList> EntryWatchedLevels(const JournalEntry& entry) {
  LevelList levels;
  std::string_view text = entry.levels;
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    const std::optional<int> level = LevelField(text.substr(0, end));
    if (!level || (end < text.size() && end + 1 == text.size())) {
      return std::nullopt;
    }
    levels.push_back(static_cast<uint8_t>(*level));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return levels;
}

std::string JournalQuoted(std::string_view text) {
  std::string quoted;
  AppendQuoted(quoted, text);
  return quoted;
}

std::string NumberText(double value) {
  std::string text;
  AppendNumber(text, value);
  return text;
}

void AppendMoveReason(std::string& out, const Settings& settings,
                      double downloads, double uploads,
                      const LevelChange& change) {
  const TotalsRead read = ReadTotals(settings, downloads, uploads);
  const int minimum = settings.MinimumRatio;
  const auto append_ratio = [&] {
    out += "ratio ";
    AppendRatioText(out, read.ratio, minimum);
  };
  const auto append_downloads = [&] {
    AppendNumber(out, read.downloads);
    out += " downloads";
  };
  if (change.new_level < change.old_level) {
    append_ratio();
    out += " >= ";
    AppendDecimal(out, minimum);
    out += " and ";
    append_downloads();
    out += " >= ";
  } else if (read.outcome.threshold_reached) {
    append_ratio();
    out += " < ";
    AppendDecimal(out, minimum);
    return;
  } else {
    append_downloads();
    out += " < ";
  }
  AppendDecimal(out, settings.DownloadThreshold);
}

std::string MoveReason(const Settings& settings, double downloads,
                       double uploads, const LevelChange& change) {
  std::string reason;
  AppendMoveReason(reason, settings, downloads, uploads, change);
  return reason;
}

void AppendBeginLines(std::string& out, const JournalEntry& entry) {
  out += "begin ";
  AppendDecimal(out, entry.number);
  out += ' ';
  out += entry.kind;
  out += ' ';
  AppendDecimal(out, entry.undoes);
  out += ' ';
  out += entry.started_utc;
  out += ' ';
  out += entry.started_local;
  out += "\nsettings ";
  AppendDecimal(out, entry.number);
  out += ' ';
  AppendQuoted(out, entry.users_path);
  out += ' ';
  AppendQuoted(out, entry.bulletin_path);
  out += ' ';
  AppendDecimal(out, entry.threshold);
  out += ' ';
  AppendDecimal(out, entry.minimum_ratio);
  out += ' ';
  AppendQuoted(out, entry.levels);
  out += '\n';
}

void AppendMoveLine(std::string& out, int64_t number, const JournalMove& move) {
  AppendMoveLine(
      out, number,
      JournalMoveText{move.record_number, move.name, move.before, move.after,
                      move.downloads, move.uploads, move.ratio, move.reason});
}

void AppendMoveLine(std::string& out, int64_t number,
                    const JournalMoveText& move) {
  out += "move ";
  AppendDecimal(out, number);
  out += ' ';
  AppendDecimal(out, move.record_number);
  out += ' ';
  AppendQuoted(out, move.name);
  out += ' ';
  AppendDecimal(out, move.before);
  out += ' ';
  AppendDecimal(out, move.after);
  out += ' ';
  AppendNumber(out, move.downloads);
  out += ' ';
  AppendNumber(out, move.uploads);
  out += ' ';
  AppendNumber(out, move.ratio);
  out += ' ';
  AppendQuoted(out, move.reason);
  out += '\n';
}

void AppendLeftAloneLine(std::string& out, int64_t number,
                         const JournalLeftAlone& left) {
  out += "left ";
  AppendDecimal(out, number);
  out += ' ';
  AppendDecimal(out, left.record_number);
  out += ' ';
  AppendQuoted(out, left.name);
  out += ' ';
  AppendDecimal(out, left.level);
  out += ' ';
  AppendQuoted(out, left.why);
  out += '\n';
}

void AppendLostLine(std::string& out, int64_t number, const JournalLost& lost) {
  out += "lost ";
  AppendDecimal(out, number);
  out += ' ';
  AppendDecimal(out, lost.record_number);
  out += ' ';
  AppendQuoted(out, lost.name);
  out += ' ';
  AppendDecimal(out, lost.before);
  out += ' ';
  AppendDecimal(out, lost.stored);
  out += ' ';
  AppendDecimal(out, lost.holds);
  out += '\n';
}

void AppendEndLine(std::string& out, const JournalEntry& entry) {
  out += "end ";
  AppendDecimal(out, entry.number);
  out += ' ';
  out += entry.ended_utc;
  out += ' ';
  out += entry.ended_local;
  out += ' ';
  AppendQuoted(out, entry.outcome);
  for (const int64_t count : {entry.records, entry.moved_down, entry.moved_back,
                              entry.not_stuck, entry.listed}) {
    out += ' ';
    AppendDecimal(out, count);
  }
  out += '\n';
}

std::string BeginLines(const JournalEntry& entry) {
  std::string lines;
  AppendBeginLines(lines, entry);
  return lines;
}

std::string MoveLine(int64_t number, const JournalMove& move) {
  std::string line;
  AppendMoveLine(line, number, move);
  return line;
}

std::string LeftAloneLine(int64_t number, const JournalLeftAlone& left) {
  std::string line;
  AppendLeftAloneLine(line, number, left);
  return line;
}

std::string LostLine(int64_t number, const JournalLost& lost) {
  std::string line;
  AppendLostLine(line, number, lost);
  return line;
}

std::string EndLine(const JournalEntry& entry) {
  std::string line;
  AppendEndLine(line, entry);
  return line;
}

std::string EntryText(const JournalEntry& entry) {
  std::string text = BeginLines(entry);
  for (const JournalLost& lost : entry.lost) {
    text += LostLine(entry.number, lost);
  }
  // The moves and the records left alone in record order, as a run
  // writes them block by block.
  size_t move = 0;
  size_t left = 0;
  // A merge of two lists, each of which must already be in record order: moves of records 3 and 9
  // and a left-alone record 5 come out as 3, 5, 9. On a tie the move goes first. The test for an
  // exhausted left list comes first so that its element is not read past the end.
  while (move < entry.moves.size() || left < entry.left_alone.size()) {
    const bool move_first =
        left == entry.left_alone.size() ||
        (move < entry.moves.size() && entry.moves[move].record_number <=
                                          entry.left_alone[left].record_number);
    text += move_first ? MoveLine(entry.number, entry.moves[move++])
                       : LeftAloneLine(entry.number, entry.left_alone[left++]);
  }
  // Without an end line the entry reads back with complete false, and its summary says it did not
  // complete.
  if (entry.complete) text += EndLine(entry);
  return text;
}

MoveItems JournalSink::MoveItemsRead() const { return MoveItems::kEvery; }
void JournalSink::Moved(const JournalEntry&, const JournalMove&) {}
void JournalSink::LeftAlone(const JournalEntry&, const JournalLeftAlone&) {}
void JournalSink::Lost(const JournalEntry&, const JournalLost&) {}
void JournalSink::Ended(const JournalEntry&) {}

bool JournalParser::Take(std::string_view line, size_t offset) {
  LineFields fields;
  if (line.size() > kLongestJournalLine || !SplitFields(line, fields) ||
      fields.count < 2) {
    return false;
  }
  std::string scratch;
  const std::string_view kind = FieldText(fields[0], scratch);
  bool taken = false;
  if (IsWord(kind, "begin") && !(open_ && !settings_seen_)) {
    std::optional<JournalEntry> entry = BeginEntry(fields, last_number_);
    if (entry) {
      // A begin line ends the entry before it, complete or not.
      if (open_) sink_.Ended(entry_);
      entry_ = std::move(*entry);
      entry_.offset = offset;
      last_number_ = entry_.number;
      open_ = true;
      settings_seen_ = false;
      taken = true;
    }
  } else if (open_ && !settings_seen_) {
    taken = settings_seen_ = TakeSettings(fields, entry_);
    // With its settings line the entry is one.
    if (taken) {
      ++entries_;
      sink_.Begun(entry_);
    }
  } else if (open_) {
    if (IsWord(kind, "move")) {
      taken = MoveOfFields(fields, entry_.number, move_items_, move_);
      if (taken) sink_.Moved(entry_, move_);
    } else if (IsWord(kind, "left")) {
      taken = LeftAloneOfFields(fields, entry_.number, left_);
      if (taken) sink_.LeftAlone(entry_, left_);
    } else if (IsWord(kind, "lost")) {
      taken = LostOfFields(fields, entry_.number, lost_);
      if (taken) sink_.Lost(entry_, lost_);
    } else if (IsWord(kind, "end")) {
      taken = TakeEnd(fields, entry_);
      if (taken) {
        sink_.Ended(entry_);
        open_ = false;
      }
    }
  }
  if (taken) whole_bytes_ = offset + line.size() + 1;
  return taken;
}

size_t JournalParser::Finish() {
  if (open_ && settings_seen_) sink_.Ended(entry_);
  // An entry whose settings line never came is no entry.
  if (open_ && !settings_seen_) whole_bytes_ = entry_.offset;
  open_ = false;
  return whole_bytes_;
}

void JournalCollector::Begun(const JournalEntry& entry) {
  std::vector<JournalEntry>& entries = read_.entries;
  if (items_ == JournalItems::kLastHeaders) {
    // Only the last few: the oldest dropped once twice as many are held.
    if (entries.size() >= 2 * last_headers_) {
      entries.erase(entries.begin(),
                    entries.end() - static_cast<ptrdiff_t>(last_headers_ - 1));
    }
  }
  entries.push_back(entry);
}

MoveItems JournalCollector::MoveItemsRead() const {
  return items_ == JournalItems::kEveryEntry ? MoveItems::kEvery
                                             : MoveItems::kLevels;
}

void JournalCollector::Moved(const JournalEntry&, const JournalMove& move) {
  if (items_ == JournalItems::kEveryEntry)
    read_.entries.back().moves.push_back(move);
}

void JournalCollector::LeftAlone(const JournalEntry&,
                                 const JournalLeftAlone& left) {
  if (items_ == JournalItems::kEveryEntry) {
    read_.entries.back().left_alone.push_back(left);
  }
}

void JournalCollector::Lost(const JournalEntry&, const JournalLost& lost) {
  if (items_ == JournalItems::kEveryEntry)
    read_.entries.back().lost.push_back(lost);
}

void JournalCollector::Ended(const JournalEntry& entry) {
  JournalEntry& last = read_.entries.back();
  last.complete = entry.complete;
  last.ended_utc = entry.ended_utc;
  last.ended_local = entry.ended_local;
  last.outcome = entry.outcome;
  last.records = entry.records;
  last.moved_down = entry.moved_down;
  last.moved_back = entry.moved_back;
  last.not_stuck = entry.not_stuck;
  last.listed = entry.listed;
}

JournalRead JournalCollector::Finish(size_t whole_bytes) {
  read_.whole_bytes = whole_bytes;
  return std::move(read_);
}

JournalRead ParseJournal(std::string_view bytes, JournalItems items) {
  JournalCollector collector(items);
  JournalParser parser(collector);
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) break;  // a cut line: not whole
    if (!parser.Take(bytes.substr(at, end - at), at)) break;
    at = end + 1;
  }
  return collector.Finish(parser.Finish());
}

bool MoveOfLine(std::string_view line, int64_t number, MoveItems items,
                JournalMove& move) {
  LineFields fields;
  return line.starts_with("move ") && line.size() <= kLongestJournalLine &&
         SplitFields(line, fields) && MoveOfFields(fields, number, items, move);
}

std::optional<JournalMove> MoveOfLine(std::string_view line, int64_t number) {
  JournalMove move;
  if (!MoveOfLine(line, number, MoveItems::kEvery, move)) return std::nullopt;
  return move;
}

std::optional<JournalLeftAlone> LeftAloneOfLine(std::string_view line,
                                                int64_t number) {
  LineFields fields;
  JournalLeftAlone left;
  if (!line.starts_with("left ") || line.size() > kLongestJournalLine ||
      !SplitFields(line, fields) || !LeftAloneOfFields(fields, number, left)) {
    return std::nullopt;
  }
  return left;
}

int64_t DefaultJournalBytes(int64_t users_bytes) {
  constexpr int64_t kLeast = int64_t{4} << 20;
  return std::max(kLeast,
                  users_bytes > INT64_MAX / 4 ? INT64_MAX : 4 * users_bytes);
}

JournalBounds ChosenJournalBounds(std::optional<int64_t> runs,
                                  std::optional<int64_t> bytes,
                                  int64_t users_bytes) {
  return {runs.value_or(kDefaultJournalRuns),
          bytes.value_or(DefaultJournalBytes(users_bytes))};
}

bool JournalPastBounds(int64_t entries, size_t size,
                       const JournalBounds& bounds) {
  // In 64 unsigned bits a quarter over any bound in bytes fits.
  const uint64_t bytes =
      static_cast<uint64_t>(std::max<int64_t>(bounds.bytes, 0));
  return entries > bounds.runs + bounds.runs / 4 ||
         (bounds.bytes != INT64_MAX && size > bytes + bytes / 4);
}

ByteRange KeptForNewEntry(const std::vector<size_t>& begins_newest_first,
                          size_t whole_bytes, const JournalBounds& bounds) {
  ByteRange kept;
  const int64_t most = std::max<int64_t>(bounds.runs - 1, 0);
  for (size_t i = 0; i < begins_newest_first.size(); ++i) {
    const size_t begin = begins_newest_first[i];
    if (static_cast<int64_t>(i) >= most || begin > whole_bytes ||
        whole_bytes - begin > static_cast<uint64_t>(bounds.bytes)) {
      break;
    }
    kept = {begin, whole_bytes};
  }
  return kept;
}

ByteRange KeptForNewEntry(const JournalRead& read,
                          const JournalBounds& bounds) {
  std::vector<size_t> begins;
  for (auto entry = read.entries.rbegin(); entry != read.entries.rend();
       ++entry) {
    begins.push_back(entry->offset);
  }
  return KeptForNewEntry(begins, read.whole_bytes, bounds);
}

namespace {

std::string Counted(int64_t count, const char* what) {
  return DecimalText(count) + " " + what;
}

// "run 3" or "undo 4 of run 3" (of the backup, for an undo made from it).
std::string EntryName(const JournalEntry& entry) {
  std::string name = EntryLabel(entry);
  if (entry.kind == "undo") {
    name += entry.undoes > 0 ? " of run " + DecimalText(entry.undoes)
                             : std::string(" from the backup");
  }
  return name;
}

// The parser does not check the form of a stamp, so one of another shape is returned unchanged
// rather than cut at the wrong places.
std::string LocalTimeShown(const std::string& stamp) {
  // 2026-12-25T03:00:01+0100 shown as 2026-12-25 03:00:01 +0100.
  if (stamp.size() < 20 || stamp[10] != 'T') return stamp;
  return stamp.substr(0, 10) + " " + stamp.substr(11, 8) + " " +
         stamp.substr(19);
}

// The summary of entry, which holds moves and lost lines, and left_alone
// records left alone.
std::string EntrySummary(const JournalEntry& entry, int64_t moves, int64_t lost,
                         const std::string& left_alone) {
  std::string line =
      LocalTimeShown(entry.started_local) + "  " + EntryName(entry) + ": ";
  if (!entry.complete) {
    return line + "did not complete; " + Counted(moves, "levels stored") +
           " before it ended\n";
  }
  // A refused night says why, and that it moved nobody.
  if (Refused(entry)) {
    return line + HistoryName(entry.outcome) + "; none was moved\n";
  }
  line += HistoryName(entry.outcome) + "; " +
          Counted(entry.records, "records") + ", " +
          Counted(entry.moved_down, "moved down") + ", " +
          Counted(entry.moved_back, "moved back") + ", ";
  if (entry.not_stuck > 0) line += Counted(entry.not_stuck, "did not stick, ");
  if (!left_alone.empty()) line += left_alone + ", ";
  if (lost > 0)
    line += Counted(lost, "of the run before's levels no longer held, ");
  return line + Counted(entry.listed, "listed") + "\n";
}

// A name as stored against a query typed as the board shows names (UTF-8)
// or in the file's own bytes, without regard to case in either.
bool SameName(std::string_view stored, std::string_view query) {
  const std::string shown = LowerCaseGlyphs(HistoryName(stored));
  return shown == LowerCaseGlyphs(query) ||
         shown == LowerCaseGlyphs(HistoryName(query));
}

// "2026-12-25 03:00:01 +0100", as --history shows a time, in the journal's
// own form, "2026-12-25T03:00:01+0100"; a form already so is kept.
std::string JournalStamp(std::string_view when) {
  std::string stamp(when);
  if (stamp.size() > 10 && stamp[10] == ' ') stamp[10] = 'T';
  if (stamp.size() > 20 && stamp[19] == ' ') stamp.erase(19, 1);
  return stamp;
}

}  // namespace

bool Refused(const JournalEntry& entry) {
  return entry.complete && entry.outcome.starts_with(kRefusedOutcome);
}

std::string LeftAloneCount(int64_t left, int64_t held, int64_t changed) {
  if (left == 0) return {};
  std::string reasons;
  if (held > 0) reasons = Counted(held, kHeldByNode);
  if (changed > 0) {
    if (!reasons.empty()) reasons += ", ";
    reasons += Counted(changed, kChangedByAnotherProgram);
  }
  return Counted(left, "left alone") +
         (reasons.empty() ? "" : " (" + reasons + ")");
}

std::string EntryLabel(const JournalEntry& entry) {
  return entry.kind + " " + DecimalText(entry.number);
}

// An empty result means that the query is a name. Unlike IntegerField this accepts leading zeros,
// so "007" is record 7, and a query of up to eighteen digits is not compared with names at all.
std::optional<int64_t> RecordQuery(const std::string& query) {
  if (query.empty() || query.size() > 18) return std::nullopt;
  int64_t number = 0;
  for (const char digit : query) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  return number;
}

std::string HistoryName(std::string_view name) { return GlyphText(name, true); }

bool NamesRun(const JournalEntry& entry, std::string_view query) {
  const size_t first = query.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  query = query.substr(first, query.find_last_not_of(' ') + 1 - first);
  std::string_view number = query;
  if (number.starts_with("run ")) number.remove_prefix(4);
  if (const std::optional<int64_t> named = RecordQuery(std::string(number))) {
    return entry.number == *named;
  }
  const std::string stamp = JournalStamp(query);
  return entry.started_local.starts_with(stamp) ||
         entry.started_utc.starts_with(stamp);
}

HistoryLines::HistoryLines(const std::string* query,
                           std::function<void(std::string_view)> out)
    : query_(query), out_(std::move(out)) {
  if (query_ != nullptr) record_ = RecordQuery(*query_);
}

bool HistoryLines::Matches(int64_t record_number,
                           const std::string& name) const {
  if (query_ == nullptr) return false;
  return record_
             ? record_number == *record_
             : SameName(name, *query_) || SameName(HistoryName(name), *query_);
}

void HistoryLines::RecordLine(const JournalEntry& entry, int64_t record_number,
                              const std::string& name,
                              const std::string& rest) {
  line_ = LocalTimeShown(entry.started_local) + "  " + EntryName(entry) +
          ": record " + DecimalText(record_number) + " " + HistoryName(name) +
          ": " + rest + "\n";
  out_(line_);
  any_ = true;
}

void HistoryLines::Begun(const JournalEntry&) {
  moves_ = 0;
  lost_ = 0;
  left_ = 0;
  held_ = 0;
  changed_ = 0;
}

void HistoryLines::Moved(const JournalEntry& entry, const JournalMove& move) {
  ++moves_;
  if (!Matches(move.record_number, move.name)) return;
  RecordLine(entry, move.record_number, move.name,
             DecimalText(move.before) + " -> " + DecimalText(move.after) +
                 " (" + HistoryName(move.reason) + ")");
}

void HistoryLines::LeftAlone(const JournalEntry& entry,
                             const JournalLeftAlone& left) {
  if (left.why != kDidNotStick) {
    ++left_;
    held_ += left.why == kHeldByNode ? 1 : 0;
    changed_ += left.why == kChangedByAnotherProgram ? 1 : 0;
  }
  if (!Matches(left.record_number, left.name)) return;
  RecordLine(entry, left.record_number, left.name,
             "left alone at " + DecimalText(left.level) + ": " +
                 HistoryName(left.why));
}

void HistoryLines::Lost(const JournalEntry& entry, const JournalLost& lost) {
  ++lost_;
  if (!Matches(lost.record_number, lost.name)) return;
  RecordLine(entry, lost.record_number, lost.name,
             "the run before's " + DecimalText(lost.before) + " -> " +
                 DecimalText(lost.stored) + " no longer held (the file had " +
                 DecimalText(lost.holds) + ")");
}

void HistoryLines::Ended(const JournalEntry& entry) {
  if (query_ != nullptr) return;
  line_ = EntrySummary(entry, moves_, lost_,
                       LeftAloneCount(left_, held_, changed_));
  out_(line_);
  any_ = true;
}

}  // namespace quevis
