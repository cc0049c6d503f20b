/*
 * Checks how the bytes of a configuration become five lines, then settings, then warnings, and
 * pins the wording that a user sees. The tests climb in that order: splitting into lines first,
 * then the number and level rules through ParseConfiguration, then ReadConfigurationText, which
 * gives settings together with their warnings or refuses a path that was cut. Tables of cases are
 * walked by one loop, with the case's name or its line attached to a failure. The input is built
 * in memory by small helpers, so a case states just the line it is about.
 */
#include "config/config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/posix_io.h"
#include "tests/test_support.h"
#include "text/errors.h"

namespace quevis {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

// The result has five entries whatever the input holds: short input is padded with empty strings,
// and text after the fifth line is dropped. In "a\rb\nc\r\nd\n\re" the LF ends "d" and the CR
// after it ends an empty fifth line, so "e" would be a sixth and is lost. Ctrl-Z, byte 1A, ends
// the data even inside the part of a long line that is being skipped.
TEST(ConfigurationLinesTest, LineEndsDataEndAndLength) {
  // The longest line that is kept whole. The cases put a line end or further characters after it,
  // to stand on both sides of the limit.
  const std::string x255(255, 'x');
  const struct {
    const char* name;
    // A std::string, because one case holds NUL bytes: with the s suffix its literal keeps the
    // full length, while a plain literal would be cut at the first NUL.
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"nothing", "", {"", "", "", "", ""}},
      {"CR, LF and CR LF each end a line; LF CR is two",
       "a\rb\nc\r\nd\n\re",
       {"a", "b", "c", "d", ""}},
      {"CR LF then LF", "a\r\n\nb", {"a", "", "b", "", ""}},
      {"a CR at the very end", "a\r", {"a", "", "", "", ""}},
      {"no line end at the end", "a\rb", {"a", "b", "", "", ""}},
      {"fewer than five lines", "one\ntwo\n", {"one", "two", "", "", ""}},
      {"only the first five lines",
       "1\r2\r3\r4\r5\r6\r7",
       {"1", "2", "3", "4", "5"}},
      {"Ctrl-Z ends the data mid-line",
       "a\rb\x1a"
       "c\rd\re",
       {"a", "b", "", "", ""}},
      {"Ctrl-Z at a line start", "a\r\x1a\rb", {"a", "", "", "", ""}},
      {"Ctrl-Z right after a CR, before its LF",
       "a\r\x1a\nb",
       {"a", "", "", "", ""}},
      {"exactly 255 characters", x255 + "\rb", {x255, "b", "", "", ""}},
      {"a longer line keeps 255 and skips the rest",
       x255 + "yyyy\r\nb",
       {x255, "b", "", "", ""}},
      {"Ctrl-Z in the skipped rest still ends the data",
       x255 + "yy\x1ayy\rb",
       {x255, "", "", "", ""}},
      {"NUL bytes are ordinary characters",
       "a\0b\r\0\r\r\r\0"s,
       {"a\0b"s, "\0"s, "", "", "\0"s}},
      {"other control bytes too",
       "\t \x1b\x7f\xff\r",
       {"\t \x1b\x7f\xff", "", "", "", ""}},
  };
  // EXPECT_EQ does not stop the test, so one run reports each case that differs, by its name.
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigurationLines(c.bytes), c.lines) << c.name;
  }
}

// The sixth line, "extra", must change nothing. Blanks around a path belong to it, while the
// numbers and the levels are converted from their lines.
TEST(ParseConfigurationTest, ATypicalFile) {
  Settings settings = ParseConfiguration(
      "/bbs/data/USERS\r\n  none \t\r\n100\r\n10\r\n20 30\r\nextra\r\n");
  EXPECT_EQ(settings.UsersPath, "/bbs/data/USERS");
  EXPECT_EQ(settings.BulletinPath, "  none \t");  // exactly as read
  EXPECT_EQ(settings.DownloadThreshold, 100);
  EXPECT_EQ(settings.MinimumRatio, 10);
  // The extra parentheses are needed: without them the preprocessor would split the macro's
  // arguments at the comma between the braces.
  EXPECT_EQ(settings.LevelList, (LevelList{20, 30}));
}

// Data may stop early, even without a line end. Lines that are not there read as empty text, which
// gives 0 for both numbers and an empty list, not a list holding level 0.
TEST(ParseConfigurationTest, MissingLinesReadAsEmpty) {
  Settings settings = ParseConfiguration("USERS");
  EXPECT_EQ(settings.UsersPath, "USERS");
  EXPECT_EQ(settings.BulletinPath, "");
  EXPECT_EQ(settings.DownloadThreshold, 0);
  EXPECT_EQ(settings.MinimumRatio, 0);
  EXPECT_TRUE(settings.LevelList.empty());

  EXPECT_EQ(ParseConfiguration("").UsersPath, "");
}

// Puts number - 1 empty lines before the given one, so WithLine(4, "10") is "\r\r\r10\r". The
// number must be at least 1, since 0 would turn the count into a huge unsigned length. As the
// other lines are empty, a result or an error can come from the line under test alone.
std::string WithLine(int number, const std::string& line) {
  return std::string(number - 1, '\r') + line + "\r";
}

// The line is read as a 32-bit whole number, of which the low 8 bits are kept: 300 is 256 + 44 and
// gives 44, and -$FF is -255 and gives 1. Text that is no such number gives 0 and no error, and so
// does 2147483648, which is one past the range. A leading blank is accepted, a trailing one is
// not.
TEST(ParseConfigurationTest, MinimumRatioLine) {
  const struct {
    std::string line;
    uint8_t ratio;
  } cases[] = {
      {"10", 10},  {"3.5", 0},          {"300", 44},       {"-1", 255},
      {" 12", 12}, {"$14", 20},         {"12 ", 0},        {"", 0},
      {"-$FF", 1}, {"2147483647", 255}, {"2147483648", 0},
  };
  for (const auto& c : cases) {
    // The quotes in the message make a leading or trailing blank visible, which is the whole point
    // of cases such as "12 ".
    EXPECT_EQ(ParseConfiguration(WithLine(4, c.line)).MinimumRatio, c.ratio)
        << '"' << c.line << '"';
  }
}

// Unlike the ratio, the threshold is read as a real number and then truncated toward zero, so
// "-2.9" gives -2 and "1e2" gives 100. The range is judged after truncation, which is why
// 2147483647.9 still passes. Text that is not a number gives 0 silently, and so does a value too
// small to represent, such as 1e-400.
TEST(ParseConfigurationTest, DownloadThresholdLine) {
  const struct {
    std::string line;
    int32_t threshold;
  } cases[] = {
      {"1e2", 100},
      {"2.9", 2},
      {"-2.9", -2},
      {"-.5", 0},
      {".5", 0},
      {"12.", 12},
      {"abc", 0},
      {"100 ", 0},
      {"", 0},
      {"1e-400", 0},
      {"2147483647", 2147483647},
      {"2147483647.9", 2147483647},
      {"-2147483647.9", -2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConfiguration(WithLine(3, c.line)).DownloadThreshold,
              c.threshold)
        << '"' << c.line << '"';
  }
}

// A well-formed number that is too large is an error, while malformed text is merely 0. The
// accepted range is symmetric, from -2147483647 to 2147483647: -2147483648 is refused although
// int32_t could hold it.
TEST(ParseConfigurationTest, ThresholdOutsideThirtyTwoBitsIsError207) {
  // The last three entries overflow a double, and the last also has an exponent too long for a
  // 64-bit integer. They must end in the same error as a value just past the limit.
  for (const std::string line :
       {"3e9", "2147483648", "-2147483648", "-2147483648.5", "1e400", "-1e400",
        "1e99999999999999999999"}) {
    try {
      ParseConfiguration(WithLine(3, line));
      // Reached when no exception was thrown. ADD_FAILURE records that and lets the loop go on to
      // the next line.
      ADD_FAILURE() << '"' << line << "\" gave no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 207) << line;
      // The location is compared as text, so the routine's name and the line number in it are part
      // of what callers may rely on.
      EXPECT_EQ(error.location(), "ReadConfiguration line 3") << line;
    }
  }
}

// Trailing spaces go first, then the line is split at spaces, each word is cut to three
// characters, and the rest is read like the ratio. So "$FF0" becomes "$FF", level 255, and
// "20,30,40" becomes "20,", which is no number and gives the single level 0. A bad word still
// takes its place in the list as 0, and the order of the words is kept.
TEST(ParseConfigurationTest, LevelListLine) {
  const struct {
    std::string line;
    LevelList levels;
  } cases[] = {
      {"  20 30   40", {20, 30, 40}},
      {"1000 25x 7", {100, 0, 7}},  // each word cut to three characters
      {"20,30,40", {0}},
      {"40 ", {40}},  // trailing spaces are dropped first
      {"40   ", {40}},
      {"40\t", {0}},  // only spaces are dropped
      {"", {}},
      {"     ", {}},
      {"$14 -1 300 $FF0", {20, 255, 44, 255}},
      {"-12345", {244}},  // the cut "-12" is -12, 244 in 8 bits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConfiguration(WithLine(5, c.line)).LevelList, c.levels)
        << '"' << c.line << '"';
  }
}

// Warnings say what a line holds and how it was read; the values are read
// exactly as they are without them (only the byte-order mark is mended).
struct Expected {
  // These defaults match what Text() returns without arguments, so a case names just the fields
  // that differ, and {} means an untouched result. Change the two together. The cases use
  // designated initializers, which C++20 accepts in declaration order only, so moving a field here
  // breaks them.
  std::string users = "USERS";
  std::string bulletin = "BLT3";
  int32_t threshold = 100;
  uint8_t ratio = 10;
  LevelList levels = {20, 30};
};

std::string Text(const std::string& threshold = "100",
                 const std::string& ratio = "10",
                 const std::string& levels = "20 30") {
  return "USERS\r\nBLT3\r\n" + threshold + "\r\n" + ratio + "\r\n" + levels +
         "\r\n";
}

// Line and text, in a form gtest can print.
std::vector<std::pair<int, std::string>> Shown(
    const std::vector<ConfigurationWarning>& warnings) {
  // Both the expected and the actual warnings pass through here, so they are compared in order and
  // in number, not as a set.
  std::vector<std::pair<int, std::string>> shown;
  for (const ConfigurationWarning& warning : warnings) {
    shown.emplace_back(warning.line, warning.text);
  }
  return shown;
}

// Most long-line cases turn on where the cut falls. "20", 252 spaces and "30" make 256 characters;
// the first 255 end in "3", so the levels are 20 and 3. In the same way 254 spaces and "12" leave
// a ratio of 1, and 255 zeros before "500" leave a threshold of 0. With 251 spaces the level line
// is exactly 255 long and draws no warning.
TEST(ReadConfigurationTextTest, WarningsAndTheValuesRead) {
  // Expected when the line is empty or holds a number that truncates to 0, such as "0.5" or
  // "-0.5". A line that is not a number, such as "500 ", gets its own warning in place of this
  // one.
  const std::string kZero =
      "reads as a download threshold of 0, so every user at a watched level "
      "whose ratio reaches the minimum moves down";
  // Belongs to an empty level list. A list holding just level 0 is not empty and does not draw it.
  const std::string kNoLevel =
      "no level is watched: no user moves, and the bulletins are rewritten "
      "listing no one";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<ConfigurationWarning> warnings;
    Expected values;
  } cases[] = {
      {"a clean file", Text(), {}, {}},
      {"a threshold with a trailing blank",
       Text("500 "),
       {{3,
         "\"500 \" is not a number (it ends in a blank); read as "
         "threshold 0"}},
       {.threshold = 0}},
      {"a threshold with a comma",
       Text("1,000"),
       {{3,
         "\"1,000\" is not a number (it holds a comma); read as "
         "threshold 0"}},
       {.threshold = 0}},
      {"a threshold with a tab",
       Text("100\t"),
       {{3,
         "\"100\\t\" is not a number (it holds a tab); read as "
         "threshold 0"}},
       {.threshold = 0}},
      {"a threshold with letters",
       Text("1OO"),
       {{3,
         "\"1OO\" is not a number (it holds letters); read as "
         "threshold 0"}},
       {.threshold = 0}},
      {"a threshold with a control byte, shown as \\xNN",
       Text("1\x1b"
            "00"),
       {{3, "\"1\\x1B00\" is not a number; read as threshold 0"}},
       {.threshold = 0}},
      {"an exponent is a number", Text("1e2"), {}, {}},
      {"a written 0", Text("0"), {{3, kZero}}, {.threshold = 0}},
      {"0.5 truncates to 0", Text("0.5"), {{3, kZero}}, {.threshold = 0}},
      {"an empty threshold line", Text(""), {{3, kZero}}, {.threshold = 0}},
      {"a ratio with a trailing blank",
       Text("100", "10 "),
       {{4,
         "\"10 \" is not a whole number (it ends in a blank); read as "
         "minimum ratio 0"}},
       {.ratio = 0}},
      {"a ratio with a fraction",
       Text("100", "3.5"),
       {{4, "\"3.5\" is not a whole number; read as minimum ratio 0"}},
       {.ratio = 0}},
      {"a ratio above 255",
       Text("100", "300"),
       {{4, "\"300\" counts modulo 256; read as minimum ratio 44"}},
       {.ratio = 44}},
      {"a ratio in hexadecimal", Text("100", "$14"), {}, {.ratio = 20}},
      {"a negative threshold acts as 0",
       Text("-500"),
       {{3,
         "\"-500\" is negative: no download total is below it, so it "
         "acts as a threshold of 0 and every user at a watched level "
         "whose ratio reaches the minimum moves down"}},
       {.threshold = -500}},
      {"a negative threshold with an exponent",
       Text("-1e3"),
       {{3,
         "\"-1e3\" is negative: no download total is below it, so it "
         "acts as a threshold of 0 and every user at a watched level "
         "whose ratio reaches the minimum moves down"}},
       {.threshold = -1000}},
      {"a negative fraction truncates to 0",
       Text("-0.5"),
       {{3, kZero}},
       {.threshold = 0}},
      {"a negative ratio",
       Text("100", "-5"),
       {{4,
         "\"-5\" is negative; a ratio counts modulo 256, so it reads as "
         "minimum ratio 251"}},
       {.ratio = 251}},
      {"a negative ratio whose low bits are 0",
       Text("100", "-65536"),
       {{4,
         "\"-65536\" is negative; a ratio counts modulo 256, so it reads "
         "as minimum ratio 0"}},
       {.ratio = 0}},
      {"a ratio whose low 16 bits are 0",
       Text("100", "65536"),
       {{4, "\"65536\" counts modulo 256; read as minimum ratio 0"}},
       {.ratio = 0}},
      {"a written -0 is 0", Text("100", "-0"), {}, {.ratio = 0}},
      {"a threshold line of 258 characters",
       Text(std::string(255, '0') + "500"),
       {{3,
         "holds 258 characters, more than the 255 a line keeps; its "
         "first 255 end in \"" +
             std::string(20, '0') + "\", and only they are read"},
        {3, kZero}},
       {.threshold = 0}},
      {"a ratio line of 256 characters",
       Text("100", std::string(254, ' ') + "12"),
       {{4,
         "holds 256 characters, more than the 255 a line keeps; its "
         "first 255 end in \"" +
             std::string(19, ' ') + "1\", and only they are read"}},
       {.ratio = 1}},
      {"a level line of 256 characters",
       Text("100", "10", "20" + std::string(252, ' ') + "30"),
       {{5,
         "holds 256 characters, more than the 255 a line keeps; its "
         "first 255 end in \"" +
             std::string(19, ' ') + "3\", and only they are read"}},
       {.levels = {20, 3}}},
      {"a level line of 100000 characters",
       Text("100", "10", "20 30" + std::string(99995, ' ')),
       {{5,
         "holds 100000 characters, more than the 255 a line keeps; its "
         "first 255 end in \"" +
             std::string(20, ' ') + "\", and only they are read"}},
       {}},
      {"a level line of exactly 255 characters",
       Text("100", "10", "20" + std::string(251, ' ') + "30"),
       {},
       {}},
      {"a level word longer than three characters and one with letters",
       Text("100", "10", "1000 25x 7"),
       {{5,
         "word \"1000\" is longer than three characters; its first three, "
         "\"100\", read as level 100"},
        {5,
         "word \"25x\" is not a whole number (it holds letters); read as "
         "level 0"}},
       {.levels = {100, 0, 7}}},
      {"levels run together by commas",
       Text("100", "10", "20,30,40"),
       {{5,
         "word \"20,30,40\" runs levels together; only spaces separate "
         "them, and it reads as the one level 0"}},
       {.levels = {0}}},
      {"levels run together by a tab",
       Text("100", "10", "20\t30 40"),
       {{5,
         "word \"20\\t30\" runs levels together; only spaces separate "
         "them, and it reads as the one level 0"}},
       {.levels = {0, 40}}},
      {"a level with a trailing tab",
       Text("100", "10", "20 40\t"),
       {{5,
         "word \"40\\t\" is not a whole number (it holds a tab); read as "
         "level 0"}},
       {.levels = {20, 0}}},
      {"a level of -1",
       Text("100", "10", "-1"),
       {{5, "word \"-1\" counts modulo 256; read as level 255"}},
       {.levels = {255}}},
      {"trailing spaces on line 5 are dropped, so say nothing",
       Text("100", "10", "  20   30  "),
       {},
       {}},
      {"two lines",
       "USERS\r\nBLT3\r\n",
       {{0, "has only 2 of its 5 lines; lines 3 to 5 read as empty"},
        {3, kZero},
        {5, kNoLevel}},
       {.threshold = 0, .ratio = 0, .levels = {}}},
      {"four lines",
       "USERS\r\nBLT3\r\n100\r\n10\r\n",
       {{0, "has only 4 of its 5 lines; line 5 reads as empty"}, {5, kNoLevel}},
       {.levels = {}}},
      {"an empty line 5 is a line",
       Text("100", "10", ""),
       {{5, kNoLevel}},
       {.levels = {}}},
      {"a level next to another watched level",
       Text("100", "10", "20 31 30"),
       {{5,
         "levels 30 and 31 are both watched, so users move between them: a "
         "user at 30 whom 30's rules leave alone is raised (30 -> 31)"}},
       {.levels = {20, 31, 30}}},
      {"a level 255 has no level above it",
       Text("100", "10", "255 0"),
       {},
       {.levels = {255, 0}}},
      {"a threshold with a no-break space, every byte shown",
       Text("500\xC2\xA0"),
       {{3,
         "\"500\\xC2\\xA0\" is not a number (it holds a byte outside "
         "ASCII, such as a no-break space); read as threshold 0"}},
       {.threshold = 0}},
      {"an empty file",
       "",
       {{0, "has only 0 of its 5 lines; lines 1 to 5 read as empty"},
        {3, kZero},
        {5, kNoLevel}},
       {.users = "", .bulletin = "", .threshold = 0, .ratio = 0, .levels = {}}},
      {"paths with blanks at their ends or a tab",
       " USERS\r\nNONE \r\n100\r\n10\r\n20 30\r\n",
       {{1,
         "\" USERS\" begins with a blank; the path is used exactly as "
         "written, blanks included"},
        {2,
         "\"NONE \" ends in a blank; the path is used exactly as "
         "written, blanks included"}},
       {.users = " USERS", .bulletin = "NONE "}},
      {"a tab in a path",
       "USERS\r\nB\tLT3\r\n100\r\n10\r\n20 30\r\n",
       {{2,
         "\"B\\tLT3\" holds a tab; the path is used exactly as written, "
         "blanks included"}},
       {.bulletin = "B\tLT3"}},
      // The mend: the mark is dropped (before, line 1 began with it).
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF" + Text(),
       {{0,
         "starts with a UTF-8 byte-order mark (bytes EF BB BF); it was "
         "dropped, and line 1 reads from the byte after it"}},
       {}},
      {"a byte-order mark alone",
       "\xEF\xBB\xBF",
       {{0,
         "starts with a UTF-8 byte-order mark (bytes EF BB BF); it was "
         "dropped, and line 1 reads from the byte after it"},
        {0, "has only 0 of its 5 lines; lines 1 to 5 read as empty"},
        {3, kZero},
        {5, kNoLevel}},
       {.users = "", .bulletin = "", .threshold = 0, .ratio = 0, .levels = {}}},
      {"the mark's bytes anywhere else are ordinary",
       "USERS\xEF\xBB\xBF\r\nBLT3\r\n100\r\n10\r\n20 30\r\n",
       {},
       {.users = "USERS\xEF\xBB\xBF"}},
      {"a part of the mark is ordinary",
       "\xEF\xBBUSERS\r\nBLT3\r\n100\r\n10\r\n20 30\r\n",
       {},
       {.users = "\xEF\xBBUSERS"}},
  };
  for (const auto& c : cases) {
    // Adds the case's name to each failure until the end of this round, so the checks below need
    // no message of their own.
    SCOPED_TRACE(c.name);
    const Configuration configuration = ReadConfigurationText(c.bytes);
    // Comparing the complete lists also proves the silent cases: an empty list on the right fails
    // if any warning turns up.
    EXPECT_EQ(Shown(configuration.warnings), Shown(c.warnings));
    const Settings& settings = configuration.settings;
    EXPECT_EQ(settings.UsersPath, c.values.users);
    EXPECT_EQ(settings.BulletinPath, c.values.bulletin);
    EXPECT_EQ(settings.DownloadThreshold, c.values.threshold);
    EXPECT_EQ(settings.MinimumRatio, c.values.ratio);
    EXPECT_EQ(settings.LevelList, c.values.levels);
    // The settings without warnings are the same settings.
    EXPECT_EQ(ParseConfiguration(c.bytes).LevelList, settings.LevelList);
  }
}

// A path on line 1 or 2 cut to 255 characters would name another file:
// every job refuses such a configuration, before any file is looked at.
TEST(ReadConfigurationTextTest, APathLongerThanALineKeepsIsRefused) {
  // 9 + 242 + 1 = 252 characters. "BUL" after it makes exactly 255, which is kept, and
  // "BULLETIN.TXT" makes 264, which is refused because its first 255 characters end in "/BUL" and
  // would name another file.
  const std::string folder = "/srv/bbs/" + std::string(242, 'd') + "/";
  const struct {
    const char* name;
    std::string bytes;
    std::string detail_start;  // empty: read, not refused
  } cases[] = {
      {"line 1 of 256 characters",
       std::string(256, 'u') + "\r\nBLT3\r\n100\r\n10\r\n20 30\r\n",
       "line 1 holds 256 characters, more than the 255 a line keeps; its "
       "first 255 end in \"uuuuuuuuuuuuuuuuuuuu\" and would name a file "
       "other than the line does; nothing was written"},
      {"line 2 of 264 characters",
       "USERS\r\n" + folder + "BULLETIN.TXT\r\n100\r\n10\r\n20 30\r\n",
       "line 2 holds 264 characters, more than the 255 a line keeps; its "
       "first 255 end in \"dddddddddddddddd/BUL\" and would name a file "
       "other than the line does; nothing was written"},
      {"NONE followed by blanks past the cut",
       "USERS\r\nNONE" + std::string(300, ' ') + "\r\n100\r\n10\r\n20 30\r\n",
       "line 2 holds 304 characters"},
      {"a line 1 without a line end, 4 MB long", std::string(4 << 20, 'x'),
       "line 1 holds 4194304 characters"},
      {"line 2 of exactly 255 characters",
       "USERS\r\n" + folder + "BUL\r\n100\r\n10\r\n20 30\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The accepted case needs just the length: 255 shows that nothing was cut from the path. The
    // jump to the next case matters, as the code below expects an exception.
    if (c.detail_start.empty()) {
      EXPECT_EQ(ReadConfigurationText(c.bytes).settings.BulletinPath.size(),
                255u);
      continue;
    }
    try {
      ReadConfigurationText(c.bytes);
      // Without this, a case that is read instead of refused would pass unnoticed.
      ADD_FAILURE() << "read, not refused";
    } catch (const BoxedError& error) {
      // The box carries the general message, the same for both lines. Which line was too long, and
      // by how much, is in the detail checked next.
      EXPECT_EQ(error.box().text, ConfigurationPathTooLongBox().text);
      // A prefix is enough, so a case can stop after the count: "NONE" and 300 blanks give 304,
      // and 4 << 20 gives 4194304.
      EXPECT_TRUE(error.detail().starts_with(c.detail_start)) << error.detail();
    }
  }
}

TEST(ConfigurationWarningLineTest, NamesTheFileAndTheLine) {
  EXPECT_EQ(ConfigurationWarningLine("/srv/bbs/QUEVIS.CFG", {3, "text"}),
            "warning: /srv/bbs/QUEVIS.CFG line 3: text");
  EXPECT_EQ(ConfigurationWarningLine("QUEVIS.CFG", {0, "text"}),
            "warning: QUEVIS.CFG: text");
  EXPECT_EQ(ConfigurationWarningLine("odd.cfg ", {1, "text"}),
            "warning: \"odd.cfg \" line 1: text");
}

// Any bytes at all give settings, error 207 or the refusal of a cut path,
// and nothing ever exceeds what a 255-character line can hold.
TEST(ParseConfigurationTest, ArbitraryBytesGiveSettingsOr207) {
  // The characters that steer the parser: digits and number signs, the blank, the line ends,
  // Ctrl-Z, NUL and tab. The s suffix is needed, or the string would stop before the NUL and lose
  // the tab as well.
  const std::string alphabet = "0123456789.eE+-$ aF\r\n\x1a\0\t"s;
  // The fixed seed makes each run test the same 3000 inputs, so a failure can be repeated.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 699, so both empty input and lines longer than 255 characters can come
    // up.
    std::string bytes(random() % 700, '\0');
    for (char& byte : bytes) {
      // About one byte in four is drawn from the full range and the others from the alphabet.
      // Purely random bytes would seldom form numbers or levels and would hardly get past the
      // first rules.
      byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                               : alphabet[random() % alphabet.size()];
    }
    try {
      Settings settings = ParseConfiguration(bytes);
      EXPECT_LE(settings.UsersPath.size(), 255u);
      EXPECT_LE(settings.BulletinPath.size(), 255u);
      // 128 one-character words need 127 spaces between them, which together fill the 255
      // characters of a line.
      EXPECT_LE(settings.LevelList.size(), 128u);
    } catch (const RunTimeError& error) {
      // An error with another number fails here, and an exception of another type leaves the test
      // body, which gtest reports as a failure too.
      EXPECT_EQ(error.number(), 207);
    } catch (const BoxedError& error) {
      EXPECT_EQ(error.box().text, ConfigurationPathTooLongBox().text);
    }
  }
}

}  // namespace
}  // namespace quevis
