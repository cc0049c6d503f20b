/*
 * Turns raw configuration bytes into settings plus a list of warnings. LineGatherer first cuts the
 * bytes into five lines, padding with empty ones and recording each line's uncut length.
 * ConfigurationFrom then works in three steps: it refuses cut paths, converts the lines to
 * Settings, and compares the same lines with the converted values to word the warnings. The
 * warning step repeats the splitting and cutting rules of the conversion step, so a change to one
 * has to be made in the other. Only a cut path or an out-of-range threshold is thrown by the code
 * here; other odd input is read somehow and reported.
 */
#include "config/config_reader.h"

#include <algorithm>
#include <cmath>

#include "text/conversions.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {

namespace {

constexpr size_t kLineCount = 5;
constexpr size_t kLongestLine = 255;
constexpr char kEndOfData = 26;                   // Ctrl-Z
constexpr double kThresholdLimit = 2147483648.0;  // 2^31

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The cast drops the fraction toward zero, so 0.9 becomes 0 and 2147483647.9 still passes and
// becomes 2147483647. The comparison is written negated so that a NaN, which compares false with
// everything, would throw as well.
int32_t DownloadThresholdFrom(std::string_view line) {
  double value = RealConversion(line);
  // Checked as a double, before truncation, so that no out-of-range value
  // ever reaches the conversion to 32 bits.
  if (!(std::fabs(value) < kThresholdLimit)) {
    throw RunTimeError(207, "ReadConfiguration line 3",
                       "the download threshold on line 3 is outside "
                       "-2147483647 to 2147483647");
  }
  return static_cast<int32_t>(value);
}

// Keeps the value modulo 256: 300 becomes 44 and -1 becomes 255.
uint8_t LowByte(int16_t value) { return static_cast<uint8_t>(value & 0xFF); }

// The words of line 5, trailing spaces dropped first.
std::vector<std::string_view> LevelWords(std::string_view line) {
  // A line that is empty or all spaces gives npos and ends up as an empty view. The words are
  // views into the caller's line, so that string has to outlive them.
  size_t kept = line.find_last_not_of(' ');
  line = kept == std::string_view::npos ? std::string_view()
                                        : line.substr(0, kept + 1);
  return SplitWords(line);
}

LevelList LevelListFrom(std::string_view line) {
  LevelList levels;
  for (std::string_view word : LevelWords(line)) {
    // Only the first three characters count, and the result is then taken modulo 256: "1000" is
    // read as 100, and "999" as 231. Each word adds exactly one level, duplicates included, which
    // lets WarningsFor pair words and levels by index.
    levels.push_back(LowByte(IntegerConversion(word.substr(0, 3))));
  }
  return levels;
}

// Takes its own copy of the lines because it moves the two paths out of them, while the caller
// still needs the originals for the warnings. All five elements must exist.
Settings SettingsFrom(std::vector<std::string> lines) {
  Settings settings;
  settings.UsersPath = std::move(lines[0]);
  settings.BulletinPath = std::move(lines[1]);
  settings.DownloadThreshold = DownloadThresholdFrom(lines[2]);
  settings.MinimumRatio = LowByte(IntegerConversion(lines[3]));
  settings.LevelList = LevelListFrom(lines[4]);
  return settings;
}

// Why a text that was meant as a number is not one, in a few words.
std::string WhyNotANumber(std::string_view text) {
  if (text.find('\t') != std::string_view::npos) return " (it holds a tab)";
  if (text.back() == ' ') return " (it ends in a blank)";
  if (text.find(',') != std::string_view::npos) return " (it holds a comma)";
  for (char character : text) {
    if (static_cast<unsigned char>(character) >= 0x80) {
      return " (it holds a byte outside ASCII, such as a no-break space)";
    }
  }
  for (char character : text) {
    if ((character >= 'a' && character <= 'z') ||
        (character >= 'A' && character <= 'Z')) {
      return " (it holds letters)";
    }
  }
  return "";
}

// What a line longer than a line keeps holds, and the end of what is kept.
std::string CutLineText(size_t length, std::string_view kept) {
  constexpr size_t kEndShown = 20;
  return "holds " + DecimalText(static_cast<int64_t>(length)) +
         " characters, more than the " +
         DecimalText(static_cast<int64_t>(kLongestLine)) +
         " a line keeps; its first " +
         DecimalText(static_cast<int64_t>(kept.size())) + " end in " +
         QuotedText(kept.substr(kept.size() - kEndShown));
}

// A path on line 1 or 2 cut to the characters a line keeps names another
// file than the line does, which a run would change or replace: no job
// goes on with such a configuration.
void RefuseCutPaths(const GatheredLines& gathered) {
  for (int number : {1, 2}) {
    const size_t length = gathered.lengths[number - 1];
    // Exactly 255 characters is still a whole path; 256 is the first length refused.
    if (length <= kLongestLine) continue;
    throw BoxedError(
        ConfigurationPathTooLongBox(),
        "line " + DecimalText(number) + " " +
            CutLineText(length, gathered.lines[number - 1]) +
            " and would name a file other than the line does; nothing was "
            "written: shorten the path (relative to the folder quevis runs "
            "in, say)");
  }
}

// The warnings for the lines as read into settings: each names what the
// line holds and how it was read. The settings are never changed here.
std::vector<ConfigurationWarning> WarningsFor(const GatheredLines& gathered,
                                              const Settings& settings) {
  std::vector<ConfigurationWarning> warnings;
  auto warn = [&warnings](int line, std::string text) {
    warnings.push_back({line, std::move(text)});
  };
  const std::vector<std::string>& lines = gathered.lines;

  if (gathered.byte_order_mark) {
    warn(0,
         "starts with a UTF-8 byte-order mark (bytes EF BB BF); it was "
         "dropped, and line 1 reads from the byte after it");
  }
  if (gathered.present < kLineCount) {
    std::string missing =
        gathered.present + 1 == kLineCount
            ? "line 5 reads"
            : "lines " + DecimalText(gathered.present + 1) + " to 5 read";
    warn(0, "has only " + DecimalText(gathered.present) + " of its 5 lines; " +
                missing + " as empty");
  }
  for (int number : {1, 2}) {
    const std::string& path = lines[number - 1];
    // An empty path is skipped, which also keeps front() and back() below valid.
    if (path.empty()) continue;
    std::string why = path.find('\t') != std::string::npos ? " holds a tab"
                      : path.front() == ' ' ? " begins with a blank"
                      : path.back() == ' '  ? " ends in a blank"
                                            : "";
    if (!why.empty()) {
      warn(number,
           QuotedText(path) + why +
               "; the path is used exactly as written, blanks included");
    }
  }

  // Lines 1 and 2 are refused whole when cut (RefuseCutPaths).
  for (int number : {3, 4, 5}) {
    const size_t length = gathered.lengths[number - 1];
    if (length > kLongestLine) {
      warn(number,
           CutLineText(length, lines[number - 1]) + ", and only they are read");
    }
  }

  const std::string& threshold = lines[2];
  // The text is checked before the value, so a malformed threshold gets its own message instead of
  // the one for zero. The zero test uses the truncated setting: "0.5" is a number but lands there,
  // and so does "-0.5", which never reaches the negative case.
  if (!threshold.empty() && !IsRealNumberText(threshold)) {
    warn(3, QuotedText(threshold) + " is not a number" +
                WhyNotANumber(threshold) + "; read as threshold 0");
  } else if (settings.DownloadThreshold == 0) {
    warn(3,
         "reads as a download threshold of 0, so every user at a watched "
         "level whose ratio reaches the minimum moves down");
  } else if (settings.DownloadThreshold < 0) {
    warn(3, QuotedText(threshold) +
                " is negative: no download total is below it, so it acts "
                "as a threshold of 0 and every user at a watched level "
                "whose ratio reaches the minimum moves down");
  }

  const std::string& ratio = lines[3];
  if (!ratio.empty() && !IsIntegerText(ratio)) {
    warn(4, QuotedText(ratio) + " is not a whole number" +
                WhyNotANumber(ratio) + "; read as minimum ratio 0");
  } else if (const int64_t value = IntegerValue(ratio).value_or(0); value < 0) {
    warn(4, QuotedText(ratio) +
                " is negative; a ratio counts modulo 256, so it reads as "
                "minimum ratio " +
                DecimalText(settings.MinimumRatio));
  } else if (value > 255) {
    warn(4, QuotedText(ratio) + " counts modulo 256; read as minimum ratio " +
                DecimalText(settings.MinimumRatio));
  }

  const std::vector<std::string_view> words = LevelWords(lines[4]);
  for (size_t index = 0; index < words.size(); ++index) {
    std::string_view word = words[index];
    std::string_view cut = word.substr(0, 3);
    std::string level = DecimalText(settings.LevelList[index]);
    std::string shown = "word " + QuotedText(word);
    size_t separator = word.find_first_of(",;\t");
    // Applies only when something follows the separator, as in "10,20". A trailing one, as in
    // "10,", falls through to the later checks. The branches exclude each other, so a word gets at
    // most one warning.
    if (separator != std::string_view::npos && separator + 1 < word.size()) {
      warn(5, shown +
                  " runs levels together; only spaces separate them, "
                  "and it reads as the one level " +
                  level);
    } else if (!IsIntegerText(cut)) {
      warn(5, shown + " is not a whole number" + WhyNotANumber(cut) +
                  "; read as level 0");
    } else if (word.size() > cut.size()) {
      warn(5, shown + " is longer than three characters; its first three, " +
                  QuotedText(cut) + ", read as level " + level);
    } else if (int16_t value = IntegerConversion(cut);
               value < 0 || value > 255) {
      warn(5, shown + " counts modulo 256; read as level " + level);
    }
  }
  const LevelList& levels = settings.LevelList;
  if (levels.empty()) {
    warn(5,
         "no level is watched: no user moves, and the bulletins are "
         "rewritten listing no one");
  }
  // L and L + 1 both watched: a user at L whom L's rules leave alone stands
  // one below L + 1, and its rules raise the user.
  for (int level = 0; level < 255; ++level) {
    auto watched = [&levels](int wanted) {
      return std::find(levels.begin(), levels.end(), wanted) != levels.end();
    };
    if (watched(level) && watched(level + 1)) {
      const std::string lower = DecimalText(level);
      const std::string upper = DecimalText(level + 1);
      warn(5, "levels " + lower + " and " + upper +
                  " are both watched, so users move between them: a user at " +
                  lower + " whom " + lower +
                  "'s rules leave alone is raised (" + lower + " -> " + upper +
                  ")");
    }
  }
  return warnings;
}

}  // namespace

Configuration ConfigurationFrom(GatheredLines gathered) {
  RefuseCutPaths(gathered);
  Configuration configuration;
  // The lines are copied here, not moved, because WarningsFor reads them next.
  configuration.settings = SettingsFrom(gathered.lines);
  configuration.warnings = WarningsFor(gathered, configuration.settings);
  return configuration;
}

// Holds back bytes in start_ while they still match the beginning of the mark, since a piece may
// end inside it. After EF BB at the end of one piece, nothing is decided until the next piece
// brings BF or something else.
void LineGatherer::Take(std::string_view bytes) {
  if (!start_decided_) {
    while (!bytes.empty() && start_.size() < kByteOrderMark.size() &&
           kByteOrderMark.starts_with(start_ + bytes.front())) {
      start_ += bytes.front();
      bytes.remove_prefix(1);
    }
    // The piece ran out with the mark still possible, so the decision waits for the next call or
    // for Finish.
    if (start_.size() < kByteOrderMark.size() && bytes.empty()) return;
    DecideStart();
  }
  TakeLineBytes(bytes);
}

bool LineGatherer::Done() const {
  return start_decided_ && (ended_ || lines_.size() == kLineCount);
}

// Moves the gathered lines out, so the object is used up afterwards.
GatheredLines LineGatherer::Finish() && {
  if (!start_decided_) DecideStart();
  GatheredLines gathered;
  // Counted before the unfinished line is pushed and the list is padded. An unended last line
  // counts only if it holds a byte: "a\nb" gives 2, "a\n" gives 1.
  gathered.present =
      std::min(kLineCount, lines_.size() + (current_started_ ? 1 : 0));
  gathered.byte_order_mark = byte_order_mark_;
  if (lines_.size() < kLineCount) {
    lines_.push_back(std::move(current_));
    lengths_.push_back(current_length_);
  }
  lines_.resize(kLineCount);
  lengths_.resize(kLineCount);
  gathered.lines = std::move(lines_);
  gathered.lengths = std::move(lengths_);
  return gathered;
}

// The first bytes are the mark or ordinary bytes of line 1.
void LineGatherer::DecideStart() {
  start_decided_ = true;
  byte_order_mark_ = start_ == kByteOrderMark;
  if (!byte_order_mark_) TakeLineBytes(start_);
}

void LineGatherer::TakeLineBytes(std::string_view bytes) {
  for (char byte : bytes) {
    if (Done()) return;
    // CR has already ended the line, so an LF straight after it is swallowed. The flag is a
    // member, so the pair is recognised even when split between two pieces.
    if (after_carriage_return_) {
      after_carriage_return_ = false;
      if (byte == '\n') continue;
    }
    // The unfinished line stays in current_, and Finish adds it with what came before the Ctrl-Z.
    if (byte == kEndOfData) {
      ended_ = true;
      return;
    }
    if (byte == '\r' || byte == '\n') {
      lines_.push_back(std::move(current_));
      lengths_.push_back(current_length_);
      // A moved-from string has unspecified contents, so it is cleared before the next line
      // starts.
      current_.clear();
      current_length_ = 0;
      current_started_ = false;
      after_carriage_return_ = byte == '\r';
      continue;
    }
    current_started_ = true;
    // Counts bytes past the limit too, which is how a cut line is recognised later.
    ++current_length_;
    if (current_.size() < kLongestLine) current_.push_back(byte);
  }
}

// Skips ConfigurationFrom, so an overlong path comes back cut to 255 characters instead of
// throwing.
std::vector<std::string> ConfigurationLines(std::string_view bytes) {
  LineGatherer gatherer;
  gatherer.Take(bytes);
  return std::move(gatherer).Finish().lines;
}

Configuration ReadConfigurationText(std::string_view bytes) {
  LineGatherer gatherer;
  gatherer.Take(bytes);
  return ConfigurationFrom(std::move(gatherer).Finish());
}

Settings ParseConfiguration(std::string_view bytes) {
  return ReadConfigurationText(bytes).settings;
}

std::string ConfigurationWarningLine(const std::string& path,
                                     const ConfigurationWarning& warning) {
  std::string text = "warning: " + ShownPath(path);
  if (warning.line > 0) text += " line " + DecimalText(warning.line);
  return text + ": " + warning.text;
}

}  // namespace quevis
