/*
 * Checks the plain and the colour bulletin made from one report list, first as text, then as
 * files, then as output of the real binary. The helpers at the top spell out banners and entries
 * in full, so PlainBulletin and ColourBulletin are compared with independent text. The later tests
 * then use those two functions as their expected bytes. The file tests call WriteBulletins in a
 * fixture folder and look at bytes, names, modes, inodes and links, and at the number and location
 * of a thrown RunTimeError. Root passes over permission bits, so checks that rest on them need an
 * unprivileged process.
 */
#include "present/bulletins.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "present/banner_texts.h"
#include "tests/pty_harness.h"
#include "tests/test_support.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;

std::string Spaces(size_t count) { return std::string(count, ' '); }

const std::string kEsc = "\x1b";

// The banner lines, each built from the layout: a space, the frame and 75
// interior characters.
std::vector<std::string> PlainBanner() {
  const std::string bar(75, '\xCD');
  return {
      " \xD5" + bar + "\xB8",
      " \xB3" + Spaces(17) + "Z U D O Z A Z U   V E D O V U Z E" + Spaces(3) +
          "v1.0" + Spaces(18) + "\xB3",
      " \xB3" + Spaces(18) + std::string(kBulletinCopyrightNotice) +
          Spaces(19) + "\xB3",
      " \xB3" + Spaces(30) + std::string(kContactTelephone) + Spaces(31) +
          "\xB3",
      " \xB3" + Spaces(75) + "\xB3",
      " \xB3    Name                       Upload   /   Download    Ratio   "
      "Old    New \xB3",
      " \xD4" + bar + "\xBE",
  };
}

// The same rows with colour changes. White is set once on the first row and stays on across line
// ends, so each row that changes colour must go back to white before its right frame. The blank
// row and the last one carry no escape and rely on that. The title has 18 spaces before it and 2
// after it, against 17 and 3 in the plain banner, so the interior is still 75 wide.
std::vector<std::string> ColourBanner() {
  const std::string bar(75, '\xCD');
  const std::string white = kEsc + "[37;1m";
  const std::string yellow = kEsc + "[33;1m";
  return {
      " " + white + "\xD5" + bar + "\xB8",
      " \xB3" + Spaces(18) + kEsc + "[36;1m" +
          "Z U D O Z A Z U   V E D O V U Z E" + Spaces(2) + "v1.0" +
          Spaces(18) + white + "\xB3",
      " \xB3" + yellow + Spaces(18) + std::string(kBulletinCopyrightNotice) +
          Spaces(19) + white + "\xB3",
      " \xB3" + yellow + Spaces(30) + std::string(kContactTelephone) +
          Spaces(31) + white + "\xB3",
      " \xB3" + Spaces(75) + "\xB3",
      " \xB3" + kEsc + "[34;1m" +
          "    Name                       Upload   /   Download    Ratio   "
          "Old    New " +
          white + "\xB3",
      " \xD4" + bar + "\xBE",
  };
}

// Every line gets CR LF, the last one too, which is the form SplitLines asks for.
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The lines of text, which must end with a line end.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "text after the last line end";
      // Leaving the loop matters here: npos + 2 wraps round to 1, so going on would start again
      // near the front of the text.
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Drops each colour change from its ESC up to the next "m". In ESC "[37;1mX" the index jumps to
// the "m" at 6 and the loop's own step moves it on to the "X". Each ESC must therefore have an "m"
// after it.
std::string WithoutEscapes(const std::string& line) {
  std::string visible;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      i = line.find('m', i);
      continue;
    }
    visible += line[i];
  }
  return visible;
}

// The arguments follow the field order of ReportEntry: Upload comes before Download and Old before
// New. All six are strings, so the compiler would not notice a swap.
ReportEntry Entry(std::string name, std::string upload, std::string download,
                  std::string ratio, std::string old_level,
                  std::string new_level) {
  return ReportEntry{std::move(name),      std::move(upload),
                     std::move(download),  std::move(ratio),
                     std::move(old_level), std::move(new_level)};
}

// Fields arrive already padded to their column widths: 25 for the name, 8 for Upload and Download,
// 3 for the others. The first entry is mostly padding, while the numbers of the second fill their
// columns completely. Its name holds seven bytes, four of them control bytes, and 18 spaces.
const ReportList kTwoEntries = {
    Entry("JOHN DOE" + Spaces(17), "     123", "456     ", "2.3", "20 ", "19 "),
    Entry("A\x07Z\x08\x0A\x0D\xDB" + Spaces(18), "12345678", "87654321", " 12",
          "256", "255"),
};

// kTwoEntries' names as the bulletins show them.
const std::string kTwoNamesShown[] = {"JOHN DOE" + Spaces(17),
                                      "A?Z???\xDB" + Spaces(18)};

// NUL as a space, every other control byte as "?", the rest as stored.
TEST(BulletinNameTest, ControlBytesBecomeHarmless) {
  // The NUL case gives its length because a string made from a bare literal would stop at the
  // first NUL. "\x07" stands apart from "BEL" because B and E are hex digits and would be read as
  // part of the escape. 0x7F counts as a control byte, while 0x20 stays a space.
  const struct {
    std::string stored;
    std::string shown;
  } cases[] = {
      {"PLAIN NAME", "PLAIN NAME"},
      {std::string("ANN\0\0\0", 6), "ANN   "},
      {"\x1b[2J\x07"
       "BEL",
       "?[2J?BEL"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {"\x01\x1f\x7f\x20", "??? "},
      {"\x80\x9b\xdb\xff", "\x80\x9b\xdb\xff"},  // code page 437 glyphs
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BulletinName(c.stored), c.shown) << c.stored;
  }
}

TEST(PlainBulletinTest, EmptyListIsTheSevenBannerLines) {
  const std::string bulletin = PlainBulletin({});
  EXPECT_EQ(bulletin, Joined(PlainBanner()));
  const auto lines = SplitLines(bulletin);
  ASSERT_EQ(lines.size(), 7u);
  // A space, two frame characters and 75 between them make 78. The two texts taken from
  // banner_texts.h have to fit this: with the padding around them, the notice must be 38
  // characters and the telephone 14.
  for (const std::string& line : lines) EXPECT_EQ(line.size(), 78u) << line;
}

TEST(PlainBulletinTest, EntriesFollowInOrderUnderTheHeaderColumns) {
  std::vector<std::string> expected = PlainBanner();
  // The gaps put the fields at fixed offsets: 3 + 25 + 4 = 32 for Upload, 32 + 8 + 6 = 46 for
  // Download, 46 + 8 + 5 = 59 for Ratio, then 66 for Old and 73 for New.
  expected.push_back("   JOHN DOE" + Spaces(17) + "    " + "     123" +
                     "      " + "456     " + "     " + "2.3" + "    " + "20 " +
                     "    " + "19 ");
  // The second name's control bytes reach the callers as "?".
  expected.push_back("   A?Z???\xDB" + Spaces(18) + "    " + "12345678" +
                     "      " + "87654321" + "     " + " 12" + "    " + "256" +
                     "    " + "255");
  const std::string bulletin = PlainBulletin(kTwoEntries);
  EXPECT_EQ(bulletin, Joined(expected));

  const auto lines = SplitLines(bulletin);
  // Seven banner lines and two entries. The check is fatal because the lines below are picked by
  // index.
  ASSERT_EQ(lines.size(), 9u);
  // The header words begin at the same offsets, 66 and 73, as the Old and New fields checked in
  // the loop.
  EXPECT_EQ(lines[5].substr(66, 3), "Old");
  EXPECT_EQ(lines[5].substr(73, 3), "New");
  for (size_t i = 0; i < kTwoEntries.size(); ++i) {
    const std::string& line = lines[7 + i];
    const ReportEntry& entry = kTwoEntries[i];
    // The last field starts at 73 and is 3 wide, so an entry line ends at 76, two short of the
    // banner's 78. Fatal, since substr throws when its start lies beyond the end.
    ASSERT_EQ(line.size(), 76u);
    // Columns are 1-based: Name 4-28, Upload 33-40, Download 47-54,
    // Ratio 60-62, Old 67-69, New 74-76.
    EXPECT_EQ(line.substr(3, 25), kTwoNamesShown[i]);
    EXPECT_EQ(line.substr(32, 8), entry.Upload);
    EXPECT_EQ(line.substr(46, 8), entry.Download);
    EXPECT_EQ(line.substr(59, 3), entry.Ratio);
    EXPECT_EQ(line.substr(66, 3), entry.Old);
    EXPECT_EQ(line.substr(73, 3), entry.New);
  }
}

TEST(ColourBulletinTest, EmptyListIsTheBannerAndTheReset) {
  std::vector<std::string> expected = ColourBanner();
  // The reset is a line of its own with its own line end, which makes eight lines instead of
  // seven.
  expected.push_back(kEsc + "[0m");
  const std::string bulletin = ColourBulletin({});
  EXPECT_EQ(bulletin, Joined(expected));
  EXPECT_EQ(SplitLines(bulletin).size(), 8u);
}

TEST(ColourBulletinTest, EntriesAreColouredFieldByField) {
  std::vector<std::string> expected = ColourBanner();
  const std::string white = kEsc + "[37;1m";
  // Name, Ratio, Old and New each set their own colour, while Upload and Download share one white.
  // Nothing returns to white at the end of an entry: the red of New lasts until the yellow of the
  // next name or the final reset.
  for (size_t i = 0; i < kTwoEntries.size(); ++i) {
    const ReportEntry& e = kTwoEntries[i];
    expected.push_back("   " + kEsc + "[33;1m" + kTwoNamesShown[i] + "    " +
                       white + e.Upload + "      " + e.Download + "     " +
                       kEsc + "[35;1m" + e.Ratio + "    " + kEsc + "[32;1m" +
                       e.Old + "    " + kEsc + "[31;1m" + e.New);
  }
  expected.push_back(kEsc + "[0m");
  EXPECT_EQ(ColourBulletin(kTwoEntries), Joined(expected));
}

// Without its colour changes the colour bulletin shows the plain one, but for
// the title, which sits one column further right.
TEST(ColourBulletinTest, ShowsThePlainLayoutUnderItsColours) {
  const auto plain = SplitLines(PlainBulletin(kTwoEntries));
  const auto colour = SplitLines(ColourBulletin(kTwoEntries));
  // The extra line is the closing reset. The loop runs over the plain lines only and so never
  // reaches it.
  ASSERT_EQ(colour.size(), plain.size() + 1);
  for (size_t i = 0; i < plain.size(); ++i) {
    const std::string visible = WithoutEscapes(colour[i]);
    // The title row differs in its spacing, so only its width and the shift by one column are
    // compared.
    if (i == 1) {
      EXPECT_EQ(visible.size(), 78u);
      EXPECT_EQ(visible.find("Z U D O"), plain[i].find("Z U D O") + 1);
    } else {
      EXPECT_EQ(visible, plain[i]) << "line " << i + 1;
    }
  }
}

TEST(BulletinsSuppressedTest, NoneInAnyCaseOfLettersOnly) {
  // The whole path has to be the word, so added spaces, letters or folders make it an ordinary
  // path. "N0NE" has a zero in it. 0xCE is "N" (0x4E) with the top bit set, which a case folding
  // that masks off high bits would wrongly accept.
  const struct {
    const char* path;
    bool suppressed;
  } cases[] = {
      {"NONE", true},
      {"none", true},
      {"NoNe", true},
      {"nONE", true},
      {"", false},
      {"NON", false},
      {"NONE ", false},
      {" NONE", false},
      {"N0NE", false},
      {"/bbs/NONE", false},
      {"NONEG", false},
      {"\xCE"
       "ONE",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BulletinsSuppressed(c.path), c.suppressed)
        << '"' << c.path << '"';
  }
}

// For a bulletin path that is not empty: nothing goes to standard output.
void WriteBoth(const std::string& path, const ReportList& list) {
  WriteBulletins(path, list, [](std::string_view bytes) {
    // ADD_FAILURE records the failure and goes on. FAIL would not compile here, as it returns no
    // value and the lambda must return an int.
    ADD_FAILURE() << "standard output written: " << bytes.size() << " bytes";
    return 0;
  });
}

// GoogleTest makes a new fixture object for each test, so no test sees the files of another. Tests
// that loop over cases share one folder and have to reset it themselves.
class WriteBulletinsTest : public ::testing::Test {
 protected:
  // Runs after a fatal failure too, and before the members are destroyed, so the process has left
  // the folder by the time temporary_ goes. An empty previous_folder_ means EnterFolder was not
  // called.
  void TearDown() override {
    if (!previous_folder_.empty()) fs::current_path(previous_folder_);
  }

  // For tests whose bulletin path is relative or empty, because those files land in the current
  // folder. Call it once per test: a second call would remember folder_ itself as the place to
  // return to.
  void EnterFolder() {
    previous_folder_ = fs::current_path();
    fs::current_path(folder_);
  }

  // Lists one level and takes in every kind of entry without following links, so a leftover
  // temporary file shows up and a link loop does no harm. The set makes the comparison independent
  // of directory order.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder_)) {
      names.insert(item.path().filename().string());
    }
    return names;
  }

  // Members are initialised in the order they are declared: folder_ needs temporary_, and both
  // bulletin paths need folder_. Keep that order.
  test::TempFolder temporary_{"quevis-bulletins"};
  const fs::path folder_ = temporary_.path();
  const fs::path plain_ = folder_ / "BLT3";
  // The colour bulletin's name is the plain one's with "G" added.
  const fs::path colour_ = folder_ / "BLT3G";
  fs::path previous_folder_;
};

TEST_F(WriteBulletinsTest, WritesThePlainAndTheColourFile) {
  WriteBoth(plain_.string(), kTwoEntries);
  EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin(kTwoEntries));
  EXPECT_EQ(test::ReadFileBytes(colour_), ColourBulletin(kTwoEntries));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
}

TEST_F(WriteBulletinsTest, ReplacesLongerOldBulletinsWhole) {
  // A plain banner alone is 560 bytes, seven lines of 78 and their CR LF. If the old 5000 bytes
  // were overwritten without being cut off, a tail of "p" would remain.
  test::WriteFileBytes(plain_, std::string(5000, 'p'));
  test::WriteFileBytes(colour_, std::string(5000, 'c'));
  WriteBoth(plain_.string(), {});
  EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin({}));
  EXPECT_EQ(test::ReadFileBytes(colour_), ColourBulletin({}));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
}

TEST_F(WriteBulletinsTest, ReplacedBulletinKeepsItsPermissionsAndOwner) {
  test::WriteFileBytes(plain_, "old");
  ASSERT_EQ(chmod(plain_.c_str(), 0640), 0);
  // Only root may give a file to another owner, so ownership is checked in a root run only. The
  // mode is checked in every run.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(plain_.c_str(), 65534, 65534), 0);
  }
  WriteBoth(plain_.string(), kTwoEntries);
  struct stat status;
  ASSERT_EQ(stat(plain_.c_str(), &status), 0);
  // st_mode also holds the file type; the mask keeps just the permission and special bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
  }
  EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin(kTwoEntries));
}

// Root may write any file, so read-only means no write permission bits.
// Both are looked at before either is written, so a read-only colour
// bulletin leaves the plain one as it was too.
TEST_F(WriteBulletinsTest, ReadOnlyBulletinEndsTheRunWithError5) {
  const struct {
    const char* read_only;
    bool plain_replaced;
  } cases[] = {{"BLT3", false}, {"BLT3G", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.read_only);
    test::WriteFileBytes(plain_, "old plain\r\n");
    test::WriteFileBytes(colour_, "old colour\r\n");
    const fs::path locked = folder_ / c.read_only;
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    try {
      WriteBoth(plain_.string(), kTwoEntries);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), 5);
      // The location names the file by its last component, without the folder, and so tells which
      // of the two bulletins was refused.
      EXPECT_EQ(error.location(), std::string("WriteBulletins ") + c.read_only);
    }
    EXPECT_EQ(test::ReadFileBytes(plain_),
              c.plain_replaced ? PlainBulletin(kTwoEntries) : "old plain\r\n");
    EXPECT_EQ(test::ReadFileBytes(colour_), "old colour\r\n");
    EXPECT_EQ(FolderNames(), (std::set<std::string>{"BLT3", "BLT3G"}));
    // Makes the file writable again, as the next case writes both old files anew and a runner
    // other than root could not open this one.
    ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
  }
}

// A file size limit makes the write of the new bulletin fail part way; the
// run then ends with the write error, and the old bulletin is still whole.
TEST_F(WriteBulletinsTest, FailedWriteKeepsTheOldBulletinAndNoTemporary) {
  test::WriteFileBytes(plain_, "old plain\r\n");
  // The limit and the ignored signal apply to a whole process, and a lowered hard limit cannot be
  // raised again without privilege. In a child they leave the other tests alone.
  test::RunInChildProcess([&] {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write return an error
    // that can become a RunTimeError. The bulletin is 560 + 2 * 78 = 716 bytes, well beyond the
    // limit of 100.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    try {
      WriteBoth(plain_.string(), kTwoEntries);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.location(), "WriteBulletins BLT3");
      EXPECT_EQ(error.number(), 101);
    }
  });
  EXPECT_EQ(test::ReadFileBytes(plain_), "old plain\r\n");
  // No colour bulletin either: the failure of the plain one ends the run before BLT3G appears.
  EXPECT_EQ(FolderNames(), std::set<std::string>{"BLT3"});
}

TEST_F(WriteBulletinsTest, MissingFolderIsError2) {
  try {
    // The location still names the bulletin, not the folder that is absent, and the listing at the
    // end shows that the folder was not created.
    WriteBoth((folder_ / "absent" / "BLT3").string(), {});
    FAIL() << "no error";
  } catch (const RunTimeError& error) {
    EXPECT_EQ(error.number(), 2);
    EXPECT_EQ(error.location(), "WriteBulletins BLT3");
  }
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(WriteBulletinsTest, SuppressedPathWritesNothing) {
  // "NONE" is a relative path, so if it were taken as a file name the bulletins would turn up in
  // the current folder, where FolderNames sees them.
  EnterFolder();
  for (const char* path : {"NONE", "none", "NoNe"}) {
    WriteBoth(path, kTwoEntries);
  }
  EXPECT_TRUE(FolderNames().empty());
}

TEST_F(WriteBulletinsTest, EmptyPathGivesThePlainOneToStandardOutput) {
  EnterFolder();
  std::vector<std::string> given;
  WriteBulletins("", kTwoEntries, [&given](std::string_view bytes) {
    // Copies the bytes, as the view is only relied on during the call. Comparing with a list of
    // one also proves that the bulletin came in a single call.
    given.emplace_back(bytes);
    return 0;
  });
  EXPECT_EQ(given, std::vector<std::string>{PlainBulletin(kTwoEntries)});
  // The colour name is built in the usual way: an empty path with "G" added is "G" in the current
  // folder.
  EXPECT_EQ(test::ReadFileBytes(folder_ / "G"), ColourBulletin(kTwoEntries));
  EXPECT_EQ(FolderNames(), std::set<std::string>{"G"});
}

// Every name under folder, files and links alike, relative to it.
std::set<std::string> NamesUnder(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // is_directory follows links, so a link to a file or to nothing counts as a name. Directories
    // are entered but not listed.
    if (!item.is_directory()) {
      names.insert(item.path().lexically_relative(folder).string());
    }
  }
  return names;
}

// A bulletin that is a symbolic link is written where the link points, and
// the link stays. "@" in a link text stands for the test folder, which holds
// the board folder (the configured path is board/BLT3) and a display folder.
TEST_F(WriteBulletinsTest, LinkedBulletinsAreWrittenWhereTheLinksPoint) {
  // 150 times "./" and the 15 characters after it make a text of 315 characters that leads to the
  // same file as the short link.
  const std::string long_way = [] {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "./";
    return text + "../display/BLT3";  // longer than a first readlink buffer
  }();
  // Names are relative to the test folder, but a link text without "@" is resolved from the folder
  // the link is in. The colour path comes from the configured path, not from the plain link's
  // target: with only board/BLT3 linked into display, the colour bulletin still lands at
  // board/BLT3G.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;
    std::vector<std::string> old_files;
    std::string plain_lands;
    std::string colour_lands;
  } cases[] = {
      {"a relative link into another folder",
       {{"board/BLT3", "../display/BLT3"}},
       {"display/BLT3"},
       "display/BLT3",
       "board/BLT3G"},
      {"an absolute link for the colour one",
       {{"board/BLT3G", "@/display/colour"}},
       {"display/colour"},
       "board/BLT3",
       "display/colour"},
      {"a link to a link",
       {{"board/BLT3", "next"}, {"board/next", "../display/BLT3"}},
       {"display/BLT3"},
       "display/BLT3",
       "board/BLT3G"},
      {"a dangling link",
       {{"board/BLT3", "../display/fresh"}, {"board/BLT3G", "@/display/G"}},
       {},
       "display/fresh",
       "display/G"},
      {"a long link text",
       {{"board/BLT3", long_way}},
       {"display/BLT3"},
       "display/BLT3",
       "board/BLT3G"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears out the links and files of the case before, the folder itself included, so that the
    // final list of names is exact.
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "board");
    fs::create_directories(folder_ / "display");
    std::set<std::string> expected_names = {c.plain_lands, c.colour_lands};
    for (const std::string& old : c.old_files) {
      test::WriteFileBytes(folder_ / old, "old\r\n");
      // An unusual mode on the target, looked for again after the run: writing through a link must
      // keep the permissions of the file it points to.
      ASSERT_EQ(chmod((folder_ / old).c_str(), 0640), 0);
      expected_names.insert(old);
    }
    std::vector<std::pair<fs::path, std::string>> links;
    for (const auto& [link, text] : c.links) {
      std::string target = text;
      // Turns "@/display/G" into the test folder's path followed by "/display/G", an absolute link
      // text.
      if (target.front() == '@') target = folder_.string() + target.substr(1);
      fs::create_symlink(target, folder_ / link);
      links.emplace_back(folder_ / link, target);
      expected_names.insert(link);
    }

    WriteBoth((folder_ / "board/BLT3").string(), kTwoEntries);

    for (const auto& [link, target] : links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      // The text must be unchanged too, as a link that was removed and made again with another
      // target would still pass as a link.
      EXPECT_EQ(fs::read_symlink(link).string(), target) << link;
    }
    EXPECT_EQ(test::ReadFileBytes(folder_ / c.plain_lands),
              PlainBulletin(kTwoEntries));
    EXPECT_EQ(test::ReadFileBytes(folder_ / c.colour_lands),
              ColourBulletin(kTwoEntries));
    for (const std::string& old : c.old_files) {
      EXPECT_EQ(fs::status(folder_ / old).permissions(),
                fs::perms::owner_read | fs::perms::owner_write |
                    fs::perms::group_read)
          << old;
    }
    // Looks in both folders at once, so it catches a temporary file left beside the link or beside
    // its target.
    EXPECT_EQ(NamesUnder(folder_), expected_names);
  }
}

TEST_F(WriteBulletinsTest, LinkToAReadOnlyBulletinIs5AndALoopIs3) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;
    int number;
    const char* location;
    bool plain_written;
  } cases[] = {
      {"a link to a read-only file",
       {{"BLT3", "locked"}},
       5,
       "WriteBulletins BLT3",
       false},
      {"a colour link to a read-only file (found before the plain one is "
       "written)",
       {{"BLT3G", "locked"}},
       5,
       "WriteBulletins BLT3G",
       false},
      {"a link loop",
       {{"BLT3", "loop"}, {"loop", "BLT3"}},
       3,
       "WriteBulletins BLT3",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the read-only file of the last case works because deletion needs write permission
    // on the folder, not on the file.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    test::WriteFileBytes(folder_ / "locked", "old\r\n");
    ASSERT_EQ(chmod((folder_ / "locked").c_str(), 0444), 0);
    std::set<std::string> names = {"locked"};
    for (const auto& [link, text] : c.links) {
      fs::create_symlink(text, folder_ / link);
      names.insert(link);
    }
    try {
      WriteBoth(plain_.string(), kTwoEntries);
      ADD_FAILURE() << "no error";
    } catch (const RunTimeError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_EQ(error.location(), c.location);
    }
    for (const auto& [link, text] : c.links) {
      // is_symlink looks at the link itself, so it also answers for the two links that point at
      // each other.
      EXPECT_TRUE(fs::is_symlink(folder_ / link)) << link;
    }
    EXPECT_EQ(test::ReadFileBytes(folder_ / "locked"), "old\r\n");
    if (c.plain_written) {
      EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin(kTwoEntries));
      names.insert("BLT3");
    }
    EXPECT_EQ(FolderNames(), names);
  }
}

// The runner may write the bulletins but not create files in their folder
// (root's folder at 0755, the bulletins at 0666, the run as nobody; a
// runner that is not root has a folder of its own at 0555). The unprivileged
// WriteBulletins ends with the expected error number, or with none for 0.
void ExpectUnprivilegedWrite(const fs::path& folder, const fs::path& plain,
                             int expected) {
  // A runner that is not root owns the folder and takes its own write permission away here. The
  // caller must set 0755 again before it changes files in it.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  }
  test::RunAsUnprivilegedUser([&] {
    try {
      WriteBulletins(plain.string(), kTwoEntries,
                     [](std::string_view) { return 0; });
      EXPECT_EQ(expected, 0) << "no error";
    } catch (const RunTimeError& error) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test
      // that accepts BLT3 and BLT3G alike.
      EXPECT_EQ(error.location().rfind("WriteBulletins BLT3", 0), 0u)
          << error.location();
      EXPECT_EQ(error.number(), expected);
    }
  });
}

TEST_F(WriteBulletinsTest, UnwritableFolderRewritesWritableBulletinsInPlace) {
  const struct {
    const char* what;
    int plain_mode;  // 0: no plain bulletin
    int expected;
  } cases[] = {
      {"both writable", 0666, 0},
      {"no plain bulletin to rewrite", 0, 5},
      {"a read-only plain bulletin", 0444, 5},
  };
  // With 0755 other users can enter the folder and reach the bulletins but cannot create a name in
  // it.
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing a file that is not there is no error, so this also holds for the first case.
    fs::remove(plain_);
    test::WriteFileBytes(colour_, std::string(5000, 'c'));
    // Set with chmod because the mode given to a new file is cut down by the umask.
    ASSERT_EQ(chmod(colour_.c_str(), 0666), 0);
    std::set<std::string> names = {"BLT3G"};
    if (c.plain_mode != 0) {
      test::WriteFileBytes(plain_, std::string(5000, 'p'));
      ASSERT_EQ(chmod(plain_.c_str(), c.plain_mode), 0);
      names.insert("BLT3");
    }
    struct stat before;
    ASSERT_EQ(stat(colour_.c_str(), &before), 0);

    ExpectUnprivilegedWrite(folder_, plain_, c.expected);
    // Gives a runner that is not root its write permission back, which the next case needs to
    // remove and create files.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);

    EXPECT_EQ(FolderNames(), names);
    struct stat after;
    ASSERT_EQ(stat(colour_.c_str(), &after), 0);
    if (c.expected == 0) {
      EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin(kTwoEntries));
      EXPECT_EQ(test::ReadFileBytes(colour_), ColourBulletin(kTwoEntries));
      // The same inode shows that the file was opened and rewritten, not swapped for a new one.
      EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    } else {
      // The colour bulletin could be written in each of these cases, yet it must keep its old
      // bytes because the plain one is refused first.
      EXPECT_EQ(test::ReadFileBytes(colour_), std::string(5000, 'c'));
      if (c.plain_mode != 0) {
        EXPECT_EQ(test::ReadFileBytes(plain_), std::string(5000, 'p'));
      }
    }
  }
}

// A bulletin with a second hard link (a menu folder naming the same file):
// replaced whole, its name gets a new file and the other name keeps the
// old one as it was; where its folder takes no new file it is refused,
// never rewritten in place through both names.
TEST_F(WriteBulletinsTest, AHardLinkedBulletinLeavesItsOtherNameAsItWas) {
  const fs::path other = folder_ / "MENU3";
  const std::string old_bytes = "an older plain bulletin\r\n";
  const struct {
    const char* what;
    bool folder_takes_files;
    int expected;
  } cases[] = {
      {"replaced whole", true, 0},
      {"a folder that takes no new file", false, 5},
  };
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All three names have to go, since link fails when its new name exists, and MENU3 is left
    // over from the case before.
    for (const fs::path& path : {plain_, colour_, other}) fs::remove(path);
    test::WriteFileBytes(plain_, old_bytes);
    test::WriteFileBytes(colour_, std::string(5000, 'c'));
    ASSERT_EQ(chmod(plain_.c_str(), 0666), 0);
    ASSERT_EQ(chmod(colour_.c_str(), 0666), 0);
    ASSERT_EQ(link(plain_.c_str(), other.c_str()), 0);
    struct stat before;
    // Taken after the link is made: both names share this inode, and the checks below compare
    // against it.
    ASSERT_EQ(stat(plain_.c_str(), &before), 0);

    if (c.folder_takes_files) {
      WriteBoth(plain_.string(), kTwoEntries);
    } else {
      ExpectUnprivilegedWrite(folder_, plain_, c.expected);
      ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    }

    EXPECT_EQ(test::ReadFileBytes(other), old_bytes);
    struct stat kept;
    ASSERT_EQ(stat(other.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    if (c.expected == 0) {
      EXPECT_EQ(test::ReadFileBytes(plain_), PlainBulletin(kTwoEntries));
      struct stat after;
      ASSERT_EQ(stat(plain_.c_str(), &after), 0);
      // The old inode is still held by the other name, so its number cannot have been reused and a
      // different one proves a new file.
      EXPECT_NE(after.st_ino, before.st_ino) << "a new file for the name";
      EXPECT_EQ(kept.st_nlink, 1u);
    } else {
      EXPECT_EQ(test::ReadFileBytes(plain_), old_bytes);
      // Both names still belong to the one old file, so the refused write did not separate them.
      EXPECT_EQ(kept.st_nlink, 2u);
    }
  }
}

// The real binary with an empty bulletin path and no terminal: the plain
// bulletin's bytes, exactly, in standard output after the lines printed
// during the pass.
TEST(EmptyBulletinPathRunTest, PlainBulletinFollowsThePassLinesUnchanged) {
  test::TempFolder temporary("quevis-bulletins");
  const std::string folder = temporary.path();
  // The second line is empty: that is the bulletin path.
  test::WriteFileBytes(folder + "/QUEVIS.CFG",
                       "USERS\r\n\r\n100\r\n10\r\n20 30\r\n");
  // Here the download figure comes before the upload figure, the reverse of Entry. ALICE's 250
  // over 20 is 12.5 and is listed as " 12"; ERIN's 1000 over 50 gives " 20".
  std::vector<uint8_t> image =
      BuildUserFileImage({{"ALICE", 20, 250, 20}, {"ERIN", 19, 1000, 50}});
  test::WriteFileBytes(folder + "/USERS",
                       std::string(image.begin(), image.end()));

  // PATH names a folder that is never created, so the binary can find no other program through it.
  test::RunResult result = test::RunProgram(
      {QUEVIS_BINARY}, folder, {"TERM", "PATH=" + folder + "/nowhere"});
  ASSERT_EQ(result.exit_status(), 0) << result.out << result.err;

  // ALICE drops from 20 to 19; ERIN stays at 19; both are listed.
  const ReportList listed = {
      Entry("ALICE" + Spaces(20), "      20", "250     ", " 12", "20 ", "19 "),
      Entry("ERIN" + Spaces(21), "      50", "1000    ", " 20", "20 ", "19 "),
  };
  const std::string& out = result.out;
  const size_t bulletin = out.find(PlainBulletin(listed));
  ASSERT_NE(bulletin, std::string::npos) << out;
  for (const char* line :
       {"record 1 ALICE: 20 -> 19\n", "ALICE ", "ERIN ", "Number of Records"}) {
    // Finds the first occurrence. The names are also in the bulletin, so being earlier proves that
    // the pass printed them as well. "ALICE " with its space does not match "ALICE:" in the record
    // line.
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << line << " in:\n" << out;
    // Compared as a string_view because == on two char pointers would compare addresses.
    if (std::string_view(line) == "Number of Records") {
      EXPECT_GT(at, bulletin) << "the counters close the run";
    } else {
      EXPECT_LT(at, bulletin) << line << " comes before the bulletin";
    }
  }
  EXPECT_EQ(out[bulletin - 1], '\n');
  EXPECT_EQ(test::ReadFileBytes(folder + "/G"), ColourBulletin(listed));
}

// With a terminal, no raw code page 437 byte reaches it: the plain bulletin
// is shown as glyphs on the normal screen once the status screen is gone.
TEST(EmptyBulletinPathRunTest, UnderATerminalTheBulletinFollowsAsGlyphs) {
  test::TempFolder temporary("quevis-bulletins");
  const std::string folder = temporary.path();
  test::WriteFileBytes(folder + "/QUEVIS.CFG",
                       "USERS\r\n\r\n100\r\n10\r\n20 30\r\n");
  std::vector<uint8_t> image = BuildUserFileImage({{"ALICE", 20, 250, 20}});
  test::WriteFileBytes(folder + "/USERS",
                       std::string(image.begin(), image.end()));

  test::PtyOptions options;
  options.argv = {QUEVIS_BINARY};
  options.working_directory = folder;
  options.environment = {"PATH=" + folder + "/nowhere"};
  options.rows = 40;
  test::PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  ASSERT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 0);

  const std::string first_line = " \xD5" + std::string(75, '\xCD') + "\xB8";
  // Looks for a space, 0xD5 and two 0xCD. UTF-8 never has 0xCD straight after 0xD5, so the glyphs
  // sent in their place cannot match by accident.
  EXPECT_EQ(session.RawOutput().find(first_line.substr(0, 4)),
            std::string::npos);
  std::string glyphs = " ╒";
  for (int i = 0; i < 75; ++i) glyphs += "═";
  glyphs += "╕";
  // The program must have left the alternate screen, and the last contents of that screen must not
  // show the bulletin, which leaves the normal screen as the place where it was printed.
  EXPECT_FALSE(session.AlternateScreen());
  EXPECT_FALSE(session.LastAlternateScreen().ScreenContains("╒═"));
  EXPECT_TRUE(session.ScreenContains(glyphs)) << session.ScreenText();
  EXPECT_TRUE(session.ScreenContains("   ALICE")) << session.ScreenText();
  const ReportList listed = {
      Entry("ALICE" + Spaces(20), "      20", "250     ", " 12", "20 ", "19 ")};
  // The terminal changes only what is shown: the colour file still holds the raw code page bytes.
  EXPECT_EQ(test::ReadFileBytes(folder + "/G"), ColourBulletin(listed));
}

}  // namespace
}  // namespace quevis
