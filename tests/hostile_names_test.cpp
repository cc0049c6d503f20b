// User names that hold escape sequences, control bytes and bytes from 0x80
// up reach the terminal and the plain output only as code-page-437 glyphs:
// the run's bytes hold no raw byte of a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/pty_harness.h"
#include "tests/test_support.h"
#include "text/cp437.h"
#include "tools/user_file_builder.h"

namespace quevis::test {
namespace {

// Each 25 bytes, so the stored name is exactly these bytes. Every one is
// at level 19 with the demo's watched level 20, a ratio far above the
// minimum and downloads above the threshold, so it stays there and is
// listed.
const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      std::string("\x1b[6n\x1b]0;owned\x07\x1b[5i\x1b"
                  "c  Q!!",
                  25),
      std::string("\x07\x07ring\x1b[?1049l\x1b[?25l tail", 25),
      std::string("\x9b"
                  "6n\x9d"
                  "0;x\x9c\xff\xfe\x80\x85\x8d\x90 C1 bytes  ",
                  25),
      std::string("\r\n\x08\x7f\x00\x0e\x0f\x1b(0\x1bP+q\x1b\\ ctl ends", 25),
      std::string("Plain Ordinary User      ", 25),
      std::string("\x1b[2J\x1b[H\x07wipe\x1b]2;title\x07    ", 25),
      std::string("NULL PADDED\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 25),
  };
  return names;
}

int BellsInNames() {
  int bells = 0;
  for (const auto& name : HostileNames())
    bells += static_cast<int>(std::count(name.begin(), name.end(), '\x07'));
  return bells;
}

FolderImage HostileFolder() {
  std::vector<UserSpec> users;
  for (const auto& name : HostileNames())
    users.push_back(UserSpec{name, 19, 2000, 20});
  auto image = BuildUserFileImage(users);
  return {{"QUEVIS.CFG", DemoConfigurationText()},
          {"USERS", std::string(image.begin(), image.end())}};
}

// Where the bytes break the rule: empty when they are only whole UTF-8
// glyphs, the renderer's CSI sequences (when csi_allowed), line ends, and
// at most max_bells BEL bytes.
std::string RawByteProblems(const std::string& bytes, bool csi_allowed,
                            int max_bells) {
  int bells = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    const std::string where = " at byte " + std::to_string(i);
    if (byte == 0x1B) {
      if (!csi_allowed) return "ESC" + where;
      // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte.
      size_t k = i + 1;
      if (k >= bytes.size() || bytes[k] != '[') return "ESC not CSI" + where;
      ++k;
      while (k < bytes.size() && bytes[k] >= 0x30 && bytes[k] <= 0x3F) ++k;
      while (k < bytes.size() && bytes[k] >= 0x20 && bytes[k] <= 0x2F) ++k;
      if (k >= bytes.size() || bytes[k] < 0x40 || bytes[k] > 0x7E)
        return "an unfinished CSI" + where;
      i = k;
      continue;
    }
    if (byte == 0x07) {
      if (++bells > max_bells) return "a BEL no name asked for" + where;
      continue;
    }
    if (byte == '\n' || byte == '\r') continue;
    if (byte < 0x20 || byte == 0x7F)
      return "control byte " + std::to_string(byte) + where;
    if (byte < 0x80) continue;
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    if (byte < 0xC2 || byte > 0xF4) return "a raw byte from 0x80 up" + where;
    for (size_t k = 1; k < length; ++k) {
      if (i + k >= bytes.size() ||
          (static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80)
        return "a broken UTF-8 glyph" + where;
    }
    i += length - 1;
  }
  return {};
}

TEST(HostileNamesTest, PlainOutputShowsOnlyGlyphs) {
  TempFolder bbs("quevis-hostile");
  PlaceFiles(bbs.path(), HostileFolder());
  for (const char* lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(),
                                  {"TERM=dumb", std::string("LANG=") + lang,
                                   "LC_ALL=" + std::string(lang)});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    // Plain output holds no control byte at all, only line ends.
    EXPECT_EQ(RawByteProblems(result.out, false, 0), "");
    EXPECT_EQ(RawByteProblems(result.err, false, 0), "");
    for (const auto& name : HostileNames()) {
      const bool shown =
          result.out.find(GlyphText(name, true)) != std::string::npos ||
          result.out.find(GlyphText(name, false)) != std::string::npos;
      EXPECT_TRUE(shown) << "the name's glyphs are not in the log lines: "
                         << GlyphText(name, true) << "\n"
                         << result.out;
    }
  }
}

// Where a bulletin breaks the rule: empty when its bytes are printable,
// code page 437 from 128 up, CR LF line ends and, in the colour one, the
// colour sequences the bulletin itself uses.
std::string BulletinByteProblems(const std::string& bytes, bool colour) {
  static const std::vector<std::string> kColours = {
      "\x1b[37;1m", "\x1b[36;1m", "\x1b[33;1m", "\x1b[34;1m",
      "\x1b[35;1m", "\x1b[32;1m", "\x1b[31;1m", "\x1b[0m"};
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    const std::string where = " at byte " + std::to_string(i);
    if (byte == '\r') {
      if (bytes.compare(i, 2, "\r\n") != 0) return "a CR alone" + where;
      ++i;
      continue;
    }
    if (byte == 0x1B && colour) {
      bool known = false;
      for (const std::string& sequence : kColours) {
        if (bytes.compare(i, sequence.size(), sequence) == 0) {
          i += sequence.size() - 1;
          known = true;
          break;
        }
      }
      if (known) continue;
      return "an escape sequence of a name" + where;
    }
    if (byte < 0x20 || byte == 0x7F)
      return "control byte " + std::to_string(byte) + where;
  }
  return {};
}

// Both bulletins, and the plain one on standard output, carry the names as
// stored but for their control bytes: "?" for each, a space for each NUL.
TEST(HostileNamesTest, BulletinsCarryNoControlByteOfAName) {
  for (const char* bulletin_path : {"BLT3", ""}) {
    SCOPED_TRACE(std::string("bulletin path \"") + bulletin_path + "\"");
    TempFolder bbs("quevis-hostile");
    FolderImage folder = HostileFolder();
    folder["QUEVIS.CFG"] =
        ConfigurationText("USERS", bulletin_path, "500", "10", "20 30");
    PlaceFiles(bbs.path(), folder);
    RunResult result = RunProgram({QUEVIS_BINARY}, bbs.path(), {"TERM=dumb"});
    ASSERT_TRUE(result.exited && result.exit_code == 0) << result.Describe();
    // On standard output the bulletin comes after the pass's lines and
    // before the closing counters.
    const size_t start = result.out.find(" \xD5");
    const std::string plain =
        *bulletin_path == '\0'
            ? result.out.substr(
                  start, result.out.find("Number of Records", start) - start)
            : ReadFileBytes(bbs / "BLT3");
    const std::string colour =
        ReadFileBytes(bbs / (bulletin_path + std::string("G")));
    EXPECT_EQ(BulletinByteProblems(plain, false), "");
    EXPECT_EQ(BulletinByteProblems(colour, true), "");
    for (const std::string* bytes : {&plain, &colour}) {
      // Every listed name, each at its place in the layout.
      for (const char* shown : {
               "?[6n?]0;owned??[5i?c  Q!!",
               "??ring?[?1049l?[?25l tail",
               "\x9b"
               "6n\x9d"
               "0;x\x9c\xff\xfe\x80\x85\x8d\x90 C1 bytes  ",
               "???? ??"
               "?(0?P+q?\\ ctl ends",
               "?[2J?[H?wipe?]2;title?    ",
               "NULL PADDED              ",
           }) {
        EXPECT_NE(bytes->find(std::string(shown, 25)), std::string::npos)
            << shown;
      }
    }
  }
}

TEST(HostileNamesTest, TerminalGetsOnlyGlyphsAndTheRendererSequences) {
  TempFolder bbs("quevis-hostile");
  PlaceFiles(bbs.path(), HostileFolder());
  test::PtyOptions options;
  options.argv = {QUEVIS_BINARY};
  options.working_directory = bbs.path();
  test::PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  ASSERT_TRUE(session.Exited() && session.ExitCode() == 0)
      << session.ScreenText();
  const std::string& bytes = session.RawOutput();
  ASSERT_FALSE(bytes.empty());
  // The log window's bell is the one control byte that may reach the
  // terminal: at most once for each code 7 in the listed names.
  EXPECT_EQ(RawByteProblems(bytes, true, BellsInNames()), "");
  // Sequences that are well formed but could only come from a name.
  for (const char* sequence : {"\x1b[6n", "\x1b[5i"}) {
    EXPECT_EQ(bytes.find(sequence), std::string::npos)
        << "a name's sequence reached the terminal";
  }
}

}  // namespace
}  // namespace quevis::test
