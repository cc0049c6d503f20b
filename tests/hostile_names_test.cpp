// User names that hold escape sequences, control bytes and bytes from 0x80
// up reach the terminal and the plain output only as code-page-437 glyphs:
// the run's bytes hold no raw byte of a name.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <vector>

#include "console/cp437.h"
#include "tests/safety_support.h"
#include "tools/user_file_builder.h"

namespace quevis::safety {
namespace {

// Each 25 bytes, so the stored name is exactly these bytes. Every one is
// at level 19 with the demo's watched level 20, a ratio far above the
// minimum and downloads above the threshold, so it stays there and is
// listed.
const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      std::string("\x1b[6n\x1b]0;owned\x07\x1b[5i\x1b" "c  Q!!", 25),
      std::string("\x07\x07ring\x1b[?1049l\x1b[?25l tail", 25),
      std::string("\x9b" "6n\x9d" "0;x\x9c\xff\xfe\x80\x85\x8d\x90 C1 bytes  ", 25),
      std::string("\r\n\x08\x7f\x00\x0e\x0f\x1b(0\x1bP+q\x1b\\ ctl ends", 25),
      std::string("Plain Ordinary User      ", 25),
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
                         << GlyphText(name, true) << "\n" << result.out;
    }
  }
}

// The run under a pseudo-terminal of 80 x 25, every byte it sends kept.
struct TerminalRun {
  int status = -1;
  std::string bytes;
};

TerminalRun RunInTerminal(const std::string& folder) {
  TerminalRun run;
  winsize size = {25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(QUEVIS_BINARY, QUEVIS_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return run;
  char buffer[65536];
  for (;;) {
    pollfd polled = {master, POLLIN, 0};
    if (poll(&polled, 1, 30000) <= 0) break;  // a hang ends the read
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.bytes.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &run.status, 0);
  close(master);
  return run;
}

TEST(HostileNamesTest, TerminalGetsOnlyGlyphsAndTheRendererSequences) {
  TempFolder bbs("quevis-hostile");
  PlaceFiles(bbs.path(), HostileFolder());
  TerminalRun run = RunInTerminal(bbs.path());
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status;
  ASSERT_FALSE(run.bytes.empty());
  // The log window's bell is the one control byte that may reach the
  // terminal: at most once for each code 7 in the listed names.
  EXPECT_EQ(RawByteProblems(run.bytes, true, BellsInNames()), "");
  // Sequences that are well formed but could only come from a name.
  for (const char* sequence : {"\x1b[6n", "\x1b[5i"}) {
    EXPECT_EQ(run.bytes.find(sequence), std::string::npos)
        << "a name's sequence reached the terminal";
  }
}

}  // namespace
}  // namespace quevis::safety
