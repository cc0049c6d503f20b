#include "journal/journal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quevis {
namespace {

// The name goes into each kind of record, so one call exercises its quoting in lost, move and left
// lines alike. The totals at the end are free-standing: they need not match the few records listed
// here.
JournalEntry SampleEntry(int64_t number, const std::string& name) {
  JournalEntry entry;
  entry.number = number;
  entry.kind = "run";
  entry.started_utc = "2026-12-25T02:00:01Z";
  entry.started_local = "2026-12-25T03:00:01+0100";
  entry.users_path = "/srv/bbs/USERS";
  entry.bulletin_path = "/srv/bbs/BLT3";
  entry.threshold = 500;
  entry.minimum_ratio = 10;
  entry.levels = "20 30";
  entry.lost.push_back(JournalLost{602, name, 20, 19, 20});
  entry.moves.push_back(JournalMove{41, name, 20, 19, 52447, 1165.5, 45.0,
                                    "ratio 45 >= 10 and 52447 downloads >= "
                                    "500"});
  entry.left_alone.push_back(
      JournalLeftAlone{42, name, 25, "changed by another program"});
  entry.moves.push_back(
      JournalMove{43, name, 29, 30, 61, 0, 61, "61 downloads < 500"});
  entry.complete = true;
  entry.ended_utc = "2026-12-25T02:00:02Z";
  entry.ended_local = "2026-12-25T03:00:02+0100";
  entry.outcome = "complete";
  entry.records = 3000;
  entry.moved_down = 352;
  entry.moved_back = 523;
  entry.not_stuck = 1;
  entry.listed = 875;
  return entry;
}

TEST(JournalTest, EveryFieldIsParsedBackWhateverTheNameHolds) {
  // Each name strains the quoting in its own way. The NUL case passes its length, 9, because a
  // plain literal would end at the NUL; the literal \x41 must come back as four characters, not as
  // "A"; the last looks like a journal line itself.
  const std::string names[] = {
      "JOHN DOE",
      "",
      "\"QUOTED\" NAME",
      "BACK\\SLASH\\",
      std::string("NUL\0IN IT", 9),
      "TAB\tCR\rLF\nESC\x1b[2J",
      "\x80\x81\xE9\xFF HIGH",
      "\\x41 NOT AN ESCAPE",
      "TRAILING   ",
      "move 1 2 \"x\" 3 4",
  };
  for (const std::string& name : names) {
    JournalEntry entry = SampleEntry(7, name);
    entry.users_path = name;
    entry.bulletin_path = "\"" + name;
    entry.outcome = "error 101 " + name;
    const std::string text = EntryText(entry);
    // Readable as text: one line an item, nothing outside printable ASCII.
    for (const char byte : text) {
      // The cast to unsigned char makes a failure report a high byte as 233, not as a negative
      // number where char is signed.
      EXPECT_TRUE(byte == '\n' || (byte >= 32 && byte <= 126))
          << "byte " << int{static_cast<unsigned char>(byte)};
    }
    // Begin, settings, one lost, two moves, one left alone and end make 7 lines. A line feed in
    // the name must therefore be written escaped, or the count would rise.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    const JournalRead read = ParseJournal(text);
    ASSERT_EQ(read.entries.size(), 1u) << text;
    EXPECT_EQ(read.entries[0], entry) << text;
    EXPECT_EQ(read.whole_bytes, text.size());
  }
}

TEST(JournalTest, TheLinesReadAsTheyAreDocumented) {
  JournalEntry entry = SampleEntry(3, "JOHN DOE");
  entry.lost.clear();
  entry.left_alone.clear();
  // Only the move of record 41 stays, which leaves four lines to spell out. Its ratio of 45.0 is
  // written as 45, while 1165.5 keeps its fraction.
  entry.moves.resize(1);
  EXPECT_EQ(EntryText(entry),
            "begin 3 run 0 2026-12-25T02:00:01Z 2026-12-25T03:00:01+0100\n"
            "settings 3 \"/srv/bbs/USERS\" \"/srv/bbs/BLT3\" 500 10 \"20 30\"\n"
            "move 3 41 \"JOHN DOE\" 20 19 52447 1165.5 45 \"ratio 45 >= 10 "
            "and 52447 downloads >= 500\"\n"
            "end 3 2026-12-25T02:00:02Z 2026-12-25T03:00:02+0100 "
            "\"complete\" 3000 352 523 1 875\n");
}

// Cut anywhere, the journal reads as the whole lines before the cut: every
// entry read is what was written up to there, and an entry whose end line
// is cut off reads as incomplete.
TEST(JournalTest, ACutJournalIsReadAsFarAsItIsWhole) {
  const JournalEntry first = SampleEntry(1, "FIRST \"ONE\"");
  const JournalEntry second = SampleEntry(2, "SECOND\xB0");
  const std::string text = EntryText(first) + EntryText(second);
  // The bound is inclusive, so the last round reads the uncut text.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    // The view is taken before substr, so it points into text; a view of the string's own substr
    // would outlive its temporary.
    const std::string_view bytes = std::string_view(text).substr(0, cut);
    const JournalRead read = ParseJournal(bytes);
    // This has to stop the test on failure, since the next check uses whole_bytes as an index into
    // text.
    ASSERT_LE(read.whole_bytes, cut);
    EXPECT_TRUE(read.whole_bytes == 0 || text[read.whole_bytes - 1] == '\n');
    // Whole lines after the last taken are never dropped, but for a begin
    // whose settings line is cut.
    const size_t next_line = text.find('\n', read.whole_bytes);
    // The search runs over the uncut text, so a line counts as whole only if its newline lies
    // before the cut; at next_line == cut the newline itself is gone.
    EXPECT_TRUE(next_line == std::string::npos || next_line >= cut ||
                text.compare(read.whole_bytes, 6, "begin ") == 0)
        << cut;
    std::string again;
    for (const JournalEntry& entry : read.entries) again += EntryText(entry);
    EXPECT_EQ(again, text.substr(0, read.whole_bytes)) << cut;
    // Only an entry read up to its end line is complete.
    if (cut < text.size() && !read.entries.empty()) {
      // With the text cut short, the second entry can't have its end line. The last entry read is
      // complete only while it is still the first one, with exactly its bytes taken; once the
      // second's begin and settings are accepted, whole_bytes has moved on.
      EXPECT_EQ(read.entries.back().complete,
                read.whole_bytes == EntryText(first).size())
          << cut;
    }
  }
  EXPECT_EQ(ParseJournal(text).entries.size(), 2u);
  EXPECT_TRUE(ParseJournal(text).entries.back().complete);
}

TEST(JournalTest, NothingPastADamagedLineIsTrusted) {
  const std::string first = EntryText(SampleEntry(1, "A"));
  const std::string second = EntryText(SampleEntry(2, "B"));
  const struct {
    const char* what;
    std::string damage;
  } cases[] = {
      {"a raw high byte", "move 1 5 \"X\xE9\" 20 19 1 1 1 \"r\"\n"},
      {"a raw delete byte",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "move 2 5 \"X\x7F\" 20 19 1 1 1 \"r\"\n"},
      {"a control byte in a text",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "move 2 5 \"X\x1F\" 20 19 1 1 1 \"r\"\n"},
      {"a high byte in a word",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a\xE9 b \"complete\" 1 0 0 0 0\n"},
      {"a control byte in a word",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a\x01 b \"complete\" 1 0 0 0 0\n"},
      {"a delete byte in a word",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a\x7F b \"complete\" 1 0 0 0 0\n"},
      {"a quote in a word",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a\"b b \"complete\" 1 0 0 0 0\n"},
      {"a tab between fields",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a\tb \"complete\" 1 0 0 0 0\n"},
      {"a space at the end",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 2 a b \"complete\" 1 0 0 0 0 \n"},
      {"a text not closed",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "move 2 5 \"X 20 19 1 1 1 \"r\n"},
      {"an unknown escape", "left 2 5 \"\\q\" 20 \"r\"\n"},
      {"a level past 255",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "move 2 5 \"X\" 256 19 1 1 1 \"r\"\n"},
      {"an entry numbered below the last", "begin 1 run 0 a b\n"},
      {"a line of another entry", "move 9 5 \"X\" 20 19 1 1 1 \"r\"\n"},
      {"two spaces", "begin 2  run 0 a b\n"},
      {"a leading zero", "begin 02 run 0 a b\n"},
      {"an unknown kind", "note 2 \"x\"\n"},
      {"an infinite total",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 "
       "\"\"\nmove 2 5 \"X\" 20 19 1e999 1 1 \"r\"\n"},
      // Inside an open entry, a line numbered for another one is not its.
      {"a move of another entry inside this one",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "move 9 5 \"X\" 20 19 1 1 1 \"r\"\n"},
      {"a record left alone of another entry inside this one",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "left 9 5 \"X\" 20 \"r\"\n"},
      {"a lost level of another entry inside this one",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "lost 9 5 \"X\" 20 19 20\n"},
      {"an end of another entry inside this one",
       "begin 2 run 0 a b\nsettings 2 \"\" \"\" 1 1 \"\"\n"
       "end 9 a b \"complete\" 1 0 0 0 0\n"},
      {"settings of another entry",
       "begin 2 run 0 a b\nsettings 9 \"\" \"\" 1 1 \"\"\n"},
  };
  for (const auto& c : cases) {
    const std::string text = first + c.damage + second;
    const JournalRead read = ParseJournal(text);
    // A run's read, which keeps no line, checks every line as closely.
    const JournalRead run_read = ParseJournal(text, JournalItems::kLastHeaders);
    EXPECT_EQ(run_read.whole_bytes, read.whole_bytes) << c.what;
    ASSERT_FALSE(run_read.entries.empty()) << c.what;
    EXPECT_EQ(run_read.entries.back().number, read.entries.back().number)
        << c.what;
    ASSERT_GE(read.entries.size(), 1u) << c.what;
    EXPECT_EQ(read.entries[0].number, 1) << c.what;
    // The entry written after the damage is never read whole.
    for (const JournalEntry& entry : read.entries) {
      EXPECT_FALSE(entry.number == 2 && entry.complete) << c.what;
    }
    EXPECT_LT(read.whole_bytes, first.size() + c.damage.size()) << c.what;
  }
}

// Every byte value at every place of a long text and of a long word: a
// line is taken exactly when each byte is one its field may hold as
// itself (a text: 32..126 but a quote and a backslash; a word: 33..126 but
// a quote), wherever it falls among the bytes the reader looks at
// together.
TEST(JournalTest, EveryByteOfALongFieldIsCheckedWherever) {
  JournalEntry entry = SampleEntry(1, "ABCDEFGHIJKLMNOPQRSTUVWABCDEFG");
  entry.ended_utc = "2026-12-25T02:00:02Z-abcdefghi";
  const std::string text = EntryText(entry);
  const struct {
    const char* what;
    std::string_view field;
    bool (*may_hold)(int byte);
  } fields[] = {
      {"a quoted name", entry.lost[0].name,
       [](int byte) {
         return byte >= 32 && byte <= 126 && byte != '"' && byte != '\\';
       }},
      {"a bare word", entry.ended_utc,
       [](int byte) { return byte >= 33 && byte <= 126 && byte != '"'; }},
  };
  for (const auto& field : fields) {
    // Its first place in the text is the one a damage is put in.
    const size_t start = text.find(field.field);
    ASSERT_NE(start, std::string::npos) << field.what;
    for (size_t place = 0; place < field.field.size(); ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string damaged = text;
        damaged[start + place] = static_cast<char>(byte);
        const bool expected = field.may_hold(byte);
        for (const JournalItems items :
             {JournalItems::kEveryEntry, JournalItems::kLastHeaders}) {
          const JournalRead read = ParseJournal(damaged, items);
          EXPECT_EQ(read.whole_bytes == damaged.size(), expected)
              << field.what << " byte " << byte << " at " << place;
        }
      }
    }
  }
}

// A run keeps the headers of the last entries only, as many as it is
// asked for, and none of their lines; the last entry's lines are read
// again one at a time.
TEST(JournalTest, ARunsReadKeepsOnlyTheLastHeaders) {
  std::string text;
  for (int64_t number = 1; number <= 7; ++number) {
    text += EntryText(SampleEntry(number, "U"));
  }
  text += "begin 8 run 0 2026";  // a run killed here
  const JournalRead all = ParseJournal(text);
  for (const size_t held : {1u, 2u, 3u, 7u, 60u}) {
    JournalCollector collector(JournalItems::kLastHeaders, held);
    JournalParser parser(collector);
    for (size_t at = 0, end; (end = text.find('\n', at)) != text.npos;
         at = end + 1) {
      ASSERT_TRUE(parser.Take(std::string_view(text).substr(at, end - at), at));
    }
    EXPECT_EQ(parser.entries(), 7);
    const JournalRead last = collector.Finish(parser.Finish());
    EXPECT_EQ(last.whole_bytes, all.whole_bytes);
    ASSERT_GE(last.entries.size(), std::min<size_t>(held, 7)) << held;
    ASSERT_LE(last.entries.size(), 2 * held) << held;
    const size_t first = 7 - last.entries.size();
    for (size_t i = 0; i < last.entries.size(); ++i) {
      JournalEntry header = all.entries[first + i];
      header.moves.clear();
      header.lost.clear();
      header.left_alone.clear();
      EXPECT_EQ(last.entries[i], header) << held << " " << i;
    }
    // The trim's bound reads the same from the headers held.
    if (held < 60) {
      const JournalBounds bounds{static_cast<int64_t>(held) + 1};
      EXPECT_EQ(KeptForNewEntry(last, bounds).begin,
                KeptForNewEntry(all, bounds).begin)
          << held;
    }
  }

  const std::string_view entry =
      std::string_view(text).substr(all.entries[6].offset);
  std::vector<JournalMove> moves;
  for (size_t at = 0, end; (end = entry.find('\n', at)) != entry.npos;
       at = end + 1) {
    if (std::optional<JournalMove> move =
            MoveOfLine(entry.substr(at, end - at), 7)) {
      moves.push_back(*move);
    }
  }
  EXPECT_EQ(moves, all.entries[6].moves);
  // A line of entry 7, without its "\n" as the reader hands it over: read
  // as entry 7's, and never as entry 8's.
  const std::string line = MoveLine(7, all.entries[6].moves[0]);
  const std::string_view without_end =
      std::string_view(line).substr(0, line.size() - 1);
  EXPECT_EQ(MoveOfLine(without_end, 7), all.entries[6].moves[0]);
  EXPECT_EQ(MoveOfLine(without_end, 8), std::nullopt)
      << "a line of another entry";
}

// The watched levels of an entry's settings line, as a run writes them,
// and nothing else: an undo decides by them.
TEST(JournalTest, AnEntrysWatchedLevelsAreReadAsTheRunWroteThem) {
  const struct {
    const char* text;
    std::optional<LevelList> levels;
  } cases[] = {
      {"20", LevelList{20}},   {"20 30 255", LevelList{20, 30, 255}},
      {"0", LevelList{0}},     {"", LevelList{}},
      {"256", std::nullopt},   {"020", std::nullopt},
      {"-1", std::nullopt},    {"20  30", std::nullopt},
      {"20 ", std::nullopt},   {" 20", std::nullopt},
      {"20,30", std::nullopt},
  };
  for (const auto& c : cases) {
    JournalEntry entry;
    entry.levels = c.text;
    EXPECT_EQ(EntryWatchedLevels(entry), c.levels) << '"' << c.text << '"';
  }
}

TEST(JournalTest, TheReasonNamesTheRuleThatMoved) {
  Settings settings;
  settings.DownloadThreshold = 500;
  settings.MinimumRatio = 10;
  const struct {
    double downloads;
    double uploads;
    LevelChange change;
    const char* reason;
  } cases[] = {
      {52447, 1165, {20, 19}, "ratio 45.02 >= 10 and 52447 downloads >= 500"},
      {9999.99, 1000, {19, 20}, "ratio 9.99999 < 10"},
      {800, 100, {19, 20}, "ratio 8 < 10"},
      {61, 0, {19, 20}, "61 downloads < 500"},
      {0, 0, {19, 20}, "1 downloads < 500"},
      {1000, 300, {19, 20}, "ratio 3.33 < 10"},
      {4500, 450, {20, 19}, "ratio 10 >= 10 and 4500 downloads >= 500"},
      // Exactly at the threshold the downloads are enough: the ratio moved.
      {500, 100, {19, 20}, "ratio 5 < 10"},
      {499, 100, {19, 20}, "499 downloads < 500"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MoveReason(settings, c.downloads, c.uploads, c.change), c.reason);
  }
}

// The quoted text byte for byte: printable bytes as themselves, a quote
// and a backslash after a backslash, every other byte as \xHH in capitals,
// wherever it falls in a run of plain bytes.
TEST(JournalTest, AQuotedTextIsWrittenByteForByte) {
  const struct {
    std::string text;
    const char* written;
  } cases[] = {
      {"", R"("")"},
      {"JOHN DOE", R"("JOHN DOE")"},
      {"\"", R"("\"")"},
      {"A\"B\\C", R"("A\"B\\C")"},
      {"\\x41", R"("\\x41")"},
      {std::string("N\0L", 3), R"("N\x00L")"},
      {"\x1f\x7f\x80", R"("\x1F\x7F\x80")"},
      {"J\x9ARGEN \xFF", R"("J\x9ARGEN \xFF")"},
      {" ~", R"(" ~")"},
      {"TAB\tEND\n", R"("TAB\x09END\x0A")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JournalQuoted(c.text), c.written) << c.written;
  }
}

// The reason's ratio to two decimals where that text compares with the
// minimum as the ratio does, else in full, the same as reading each text
// back would choose: ratios on both sides of the minimum, through the
// hundredth below it where rounding can carry a ratio up to it.
TEST(JournalTest, TheReasonsRatioComparesWithTheMinimumAsTheRatioDoes) {
  const auto two_decimals = [](double ratio) {
    char text[320];
    const auto written = std::to_chars(text, text + sizeof text, ratio,
                                       std::chars_format::fixed, 2);
    std::string shown(text, written.ptr);
    while (shown.ends_with('0')) shown.pop_back();
    if (shown.ends_with('.')) shown.pop_back();
    return shown;
  };
  for (const int minimum : {1, 10, 255}) {
    Settings settings;
    settings.MinimumRatio = static_cast<uint8_t>(minimum);
    // Far from the minimum too: stored just off a half (2.675, 0.005),
    // exact halves (0.125), the largest ratios a quick road could take
    // and the first it could not.
    std::vector<double> ratios = {
        0.001,           0.005,          0.125,
        0.375,           2.675,          45.02,
        0.1 + 0.2,       1.0 / 3,        1234567.895,
        999999999.99,    999999999.995,  1e9,
        1e9 + 0.125,     1e20,           5.78960446186581e76,
        minimum - 0.02,  minimum - 0.01, minimum - 0.005,
        minimum + 0.004, minimum + 0.005};
    for (int thousandths = 1; thousandths <= 3000; thousandths += 7) {
      ratios.push_back(thousandths / 1000.0);
    }
    for (int step = -120; step <= 20; ++step) {
      ratios.push_back(minimum + step * 1e-4);
    }
    // Both sides of the edges: where the text starts to round up to the
    // minimum, and the hundredth below it.
    for (const double edge : {minimum - 0.005, minimum - 0.01, 1.0 * minimum}) {
      double below = edge;
      double above = edge;
      for (int i = 0; i < 4; ++i) {
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, 1e9);
        ratios.push_back(below);
        ratios.push_back(above);
      }
    }
    for (const double ratio : ratios) {
      const std::string reason =
          MoveReason(settings, ratio, 1, LevelChange{19, 20});
      ASSERT_TRUE(reason.starts_with("ratio ")) << reason;
      const std::string text = reason.substr(6, reason.find(' ', 6) - 6);
      double read = -1;
      std::from_chars(text.data(), text.data() + text.size(), read);
      EXPECT_EQ(read < minimum, ratio < minimum) << reason;
      const std::string shown = two_decimals(ratio);
      double shown_read = -1;
      std::from_chars(shown.data(), shown.data() + shown.size(), shown_read);
      const std::string expected = (shown_read < minimum) == (ratio < minimum)
                                       ? shown
                                       : NumberText(ratio);
      EXPECT_EQ(text, expected) << reason;
    }
  }
}

// A whole total is written in the very form of the shortest text in
// general: its digits, or the exponent form where that is shorter
// (100000 is 1e+05), on both sides of where a quick road for whole numbers
// ends.
TEST(JournalTest, WholeNumbersTakeTheShortestFormOfAnyDouble) {
  std::vector<double> values = {0.0,      -0.0,   1,        9,
                                10,       100000, 120000,   52447,
                                1e15 - 1, 1e15,   1e15 + 2, 9007199254740993.0,
                                0.5,      -3,     1e300};
  for (double power = 1; power < 1e16; power *= 10) {
    for (const double digits : {1.0, 2.0, 12.0, 123.0, 1234.0}) {
      values.push_back(digits * power);
      values.push_back(digits * power + 1);
    }
  }
  for (const double value : values) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    EXPECT_EQ(NumberText(value), std::string(text, written.ptr)) << text;
  }
}

// Every number is written in full, in the shortest text that reads back as
// the same double: a ratio of 10^61 or more too, in the reason as well as
// in its own field.
TEST(JournalTest, NumbersAreWrittenWholeAndReadBackTheSame) {
  for (const double value :
       {0.0, 1.0, 1000.5, 0.1, 1.0 / 3, 100.05, 1e15, 123456789012345678.0,
        5.78960446186581e76, 1.7976931348623157e308, 5e-324}) {
    const std::string text = NumberText(value);
    double read = -1;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), read);
    EXPECT_TRUE(error == std::errc() && end == text.data() + text.size())
        << text;
    EXPECT_EQ(read, value) << text;
  }
  Settings settings;
  settings.MinimumRatio = 10;
  settings.DownloadThreshold = 500;
  const double huge = 5.78960446186581e76;
  const std::string reason = MoveReason(settings, huge, 1, LevelChange{20, 19});
  ASSERT_TRUE(reason.starts_with("ratio ")) << reason;
  const std::string ratio = reason.substr(6, reason.find(' ', 6) - 6);
  EXPECT_EQ(ratio.size(), 77u) << reason;
  EXPECT_EQ(std::strtod(ratio.c_str(), nullptr), huge) << reason;
  const JournalMove move{3, "BIG", 20, 19, huge, 1, huge, reason};
  const std::string line = MoveLine(1, move);
  EXPECT_EQ(MoveOfLine(std::string_view(line).substr(0, line.size() - 1), 1),
            move);
}

// A total reads as the very double from_chars makes of its text, in the
// writer's short forms and in any other a hand-made line holds; a text
// from_chars does not take whole is no total, for a run's read too, which
// checks the totals without reading them.
TEST(JournalTest, ATotalReadsAsTheSameDoubleInAnyForm) {
  const char* const texts[] = {"0",
                               "-0",
                               "7",
                               "0.1",
                               "1000.5",
                               "100.05",
                               "-2.5",
                               "007",
                               "0.000",
                               "123456789012345",
                               "12345678901234.5",
                               "0.12345678901234",
                               "9007199254740993",
                               "1234567890123456",
                               "0.30000000000000004",
                               "1.0000000000000002",
                               "5.",
                               ".5",
                               "-.5",
                               "1e5",
                               "1E+20",
                               "5e-324",
                               "1e999",
                               "inf",
                               "nan",
                               "",
                               "-",
                               ".",
                               "1.2.3",
                               "1-2",
                               "+1",
                               "0x10",
                               "1,5"};
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  // Plain digits past a double's range, and below its least.
  all.push_back(std::string(400, '9'));
  all.push_back("0." + std::string(400, '0') + "1");
  for (const std::string& text : all) {
    SCOPED_TRACE(text);
    double expected = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), expected);
    const bool valid = error == std::errc() &&
                       end == text.data() + text.size() &&
                       std::isfinite(expected);
    const std::string line = "move 1 5 \"X\" 20 19 " + text + " 1 1 \"why\"";
    const std::optional<JournalMove> move = MoveOfLine(line, 1);
    ASSERT_EQ(move.has_value(), valid);
    if (valid) {
      EXPECT_EQ(std::bit_cast<uint64_t>(move->downloads),
                std::bit_cast<uint64_t>(expected));
    }
    const std::string entry = BeginLines(SampleEntry(1, "A")) + line + "\n";
    const size_t whole = valid ? entry.size() : entry.size() - line.size() - 1;
    for (const JournalItems items :
         {JournalItems::kEveryEntry, JournalItems::kLastHeaders}) {
      EXPECT_EQ(ParseJournal(entry, items).whole_bytes, whole);
    }
  }
}

TEST(JournalTest, ANewEntryKeepsTheNewestWholeEntriesWithinTheBound) {
  std::string text;
  for (int64_t number = 1; number <= 4; ++number) {
    text += EntryText(SampleEntry(number, "U"));
  }
  const std::string cut_tail = "begin 5 run 0 2026";  // a run killed here
  const std::string bytes = text + cut_tail;
  const JournalRead read = ParseJournal(bytes);
  ASSERT_EQ(read.entries.size(), 4u);
  const auto kept_text = [&](int64_t keep_runs, int64_t keep_bytes) {
    const ByteRange kept =
        KeptForNewEntry(read, JournalBounds{keep_runs, keep_bytes});
    return bytes.substr(kept.begin, kept.end - kept.begin);
  };
  EXPECT_EQ(kept_text(60, INT64_MAX), text);
  const std::string kept = kept_text(3, INT64_MAX);
  const JournalRead kept_read = ParseJournal(kept);
  ASSERT_EQ(kept_read.entries.size(), 2u);
  EXPECT_EQ(kept_read.entries[0].number, 3);
  EXPECT_EQ(kept_read.whole_bytes, kept.size());
  EXPECT_EQ(kept_text(1, INT64_MAX), "");
  // Within a bound in bytes: the newest entries that fit it together, and
  // none when the last alone does not.
  const int64_t last_entry =
      static_cast<int64_t>(read.whole_bytes - read.entries.back().offset);
  EXPECT_EQ(kept_text(60, 2 * last_entry + 1),
            text.substr(read.entries[2].offset));
  EXPECT_EQ(kept_text(60, last_entry), text.substr(read.entries[3].offset));
  EXPECT_EQ(kept_text(60, last_entry - 1), "");
}

// A journal is cut back only once it has passed a bound by a quarter, so
// that a night at the bound copies nothing.
TEST(JournalTest, TheTrimWaitsUntilABoundIsPassedByAQuarter) {
  const struct {
    int64_t entries;
    size_t size;
    JournalBounds bounds;
    bool past;
  } cases[] = {
      {60, 1000, {60, 4000}, false}, {61, 1000, {60, 4000}, false},
      {75, 1000, {60, 4000}, false}, {76, 1000, {60, 4000}, true},
      {2, 1000, {1, 4000}, true},    {3, 1000, {3, 4000}, false},
      {4, 1000, {3, 4000}, true},    {10, 5000, {60, 4000}, false},
      {10, 5001, {60, 4000}, true},  {10, ~size_t{0}, {60, INT64_MAX}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JournalPastBounds(c.entries, c.size, c.bounds), c.past)
        << c.entries << " entries, " << c.size << " bytes";
  }
  EXPECT_EQ(DefaultJournalBytes(13107200), 4 * 13107200);
  EXPECT_EQ(DefaultJournalBytes(4000), 4 << 20);
}

// --undo RUN takes the run's number and every form of its start that
// --history and the journal show; a time names a run only when it begins
// that run's start, local or UTC.
TEST(NamesRunTest, TheNumberAndEveryShownFormOfTheStart) {
  const JournalEntry entry = SampleEntry(12, "JOHN DOE");
  const struct {
    std::string_view query;
    bool named;
  } cases[] = {
      {"12", true},
      {"run 12", true},
      {" 12 ", true},
      {"13", false},
      {"2026-12-25 03:00:01 +0100", true},  // as --history shows it
      {"2026-12-25 03:00:01", true},
      {"2026-12-25 03:00", true},
      {"2026-12-25", true},
      {"2026-12-25T03:00:01+0100", true},  // as the journal holds it
      {"2026-12-25T03:00:01", true},
      {"2026-12-25T02:00:01Z", true},  // UTC
      {"2026-12-25 02:00:01 Z", true},
      {"2026-12-25 03:00:01 +0200", false},
      {"2026-12-25 03:00:02", false},
      {"2026-12-26", false},
      {"", false},
      {"  ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesRun(entry, c.query), c.named) << "'" << c.query << "'";
  }
}

// A name is found in any case of the code page's letters, typed as the
// board shows it or in the file's own bytes.
TEST(HistoryTextTest, ANameIsFoundInAnyCaseOfTheCodePage) {
  const std::string journal = EntryText(SampleEntry(3, "J\x81rgen Falk")) +
                              EntryText(SampleEntry(4, "JOHN DOE"));
  const struct {
    std::string query;
    const char* entry;  // whose lines are shown, or none
  } cases[] = {
      {"J\u00DCRGEN FALK", "run 3"}, {"j\u00FCrgen falk", "run 3"},
      {"J\x9ARGEN FALK", "run 3"},  // code page 437 bytes, capital \x9A
      {"Jurgen Falk", nullptr},      {"john doe", "run 4"},
      {"JOHN DO", nullptr},
  };
  for (const auto& c : cases) {
    std::string text;
    HistoryLines history(&c.query,
                         [&text](std::string_view line) { text += line; });
    JournalParser parser(history);
    for (size_t at = 0, end; (end = journal.find('\n', at)) != journal.npos;
         at = end + 1) {
      ASSERT_TRUE(
          parser.Take(std::string_view(journal).substr(at, end - at), at));
    }
    parser.Finish();
    if (c.entry == nullptr) {
      EXPECT_EQ(text, "") << c.query;
      continue;
    }
    EXPECT_NE(text.find(std::string(c.entry) + ": record 41 "),
              std::string::npos)
        << c.query << "\n"
        << text;
    EXPECT_EQ(text.find(std::string(c.entry) == "run 3" ? "run 4" : "run 3"),
              std::string::npos)
        << c.query << ": another user's lines\n"
        << text;
  }
}

}  // namespace
}  // namespace quevis
