// The real Console under a pseudo-terminal, driven by tests/console_probe:
// what the terminal shows while it runs, and that every way out gives the
// terminal back as it was found.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/pty_harness.h"

namespace quevis::test {
namespace {

// Only argv is filled in; a test that needs another size, environment or TERM changes the options
// before it builds its session from them.
PtyOptions Probe(std::string mode) {
  PtyOptions options;
  options.argv = {QUEVIS_CONSOLE_PROBE, std::move(mode)};
  return options;
}

// The probe's picture has arrived: row 1, and the last of the three cells
// on row 3.
bool ProbeShown(const PtySession& session) {
  // Row 3 is checked as well as row 1 because a frame may be seen half received. Cells are
  // addressed column first, then row.
  return session.AlternateScreen() &&
         session.TrimmedRow(1).starts_with("PROBE") &&
         session.Cell(3, 3).code_point != ' ';
}

// The modes quevis runs the terminal in.
void ExpectTerminalTaken(const PtySession& session) {
  EXPECT_TRUE(session.AlternateScreen());
  EXPECT_FALSE(session.Cursor().visible);
  termios now = session.CurrentTermios();
  // Without ICANON and ECHO a key arrives at once and is not echoed. ISIG has to stay on, since
  // the Ctrl-C and Ctrl-Z tests count on the terminal turning those bytes into signals.
  EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(now.c_lflag & ISIG, 0u);
}

void ExpectTerminalAsFound(const PtySession& session) {
  EXPECT_EQ(session.TerminalProblems(), "");
  // Autowrap and attributes are not kept by the emulator's state we read,
  // so the bytes say it: the last thing written turns autowrap back on.
  const std::string& raw = session.RawOutput();
  size_t off = raw.rfind("\x1b[?7l");
  size_t on = raw.rfind("\x1b[?7h");
  EXPECT_NE(on, std::string::npos);
  // npos is the largest size_t, so without this guard the comparison would fail a run that never
  // turned autowrap off.
  if (off != std::string::npos) {
    EXPECT_GT(on, off);
  }
}

// The bytes left once escape sequences are taken out.
std::string WithoutEscapeSequences(std::string_view bytes) {
  std::string rest;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      rest += bytes[i];
      continue;
    }
    // After ESC [ the scan stops on the final byte, 0x40 to 0x7E, and the for loop's own ++i steps
    // over it: in ESC [ ? 7 h it passes '?' and '7' and stops on 'h'. Any other escape is taken as
    // two bytes.
    if (i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
    } else {
      ++i;
    }
  }
  return rest;
}

TEST(ConsoleTerminalTest, ShowsTheCellsOnTheAlternateScreen) {
  PtySession session(Probe("key"));
  session.Start();
  ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
  ExpectTerminalTaken(session);

  PtyCell p = session.Cell(1, 1);
  EXPECT_EQ(p.text, "P");
  EXPECT_EQ(TextModeColor(p.foreground), 14);
  EXPECT_EQ(TextModeColor(p.background), 1);
  // The byte 0x1B in a cell shows as its glyph; the text after it is text.
  EXPECT_EQ(session.Cell(7, 1).code_point, 0x2190u);
  EXPECT_EQ(session.TrimmedRow(1), "PROBE \u2190[31m END");
  EXPECT_EQ(session.TrimmedRow(3), "\u2554\u2550\u2557");
  EXPECT_EQ(TextModeColor(session.Cell(2, 3).foreground), 15);
  EXPECT_EQ(TextModeColor(session.Cell(2, 3).background), 4);

  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 0);
  // The count is what the probe found unread in its input after the key, so 0 means the key press
  // was taken whole.
  EXPECT_TRUE(session.ScreenContains("probe: key, 0 left"))
      << session.ScreenText();
  ExpectTerminalAsFound(session);
}

TEST(ConsoleTerminalTest, ASpecialKeyIsOneKey) {
  PtySession session(Probe("key"));
  session.Start();
  ASSERT_TRUE(session.WaitFor(ProbeShown));
  // Three bytes are sent for one key. Taking only the ESC from the input would leave two and
  // change the line to "2 left".
  session.Send("\x1b[A");  // cursor up
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 0);
  EXPECT_TRUE(session.ScreenContains("probe: key, 0 left"))
      << session.ScreenText();
}

TEST(ConsoleTerminalTest, NoColorAndAsciiLocaleChangeOnlyTheLook) {
  PtyOptions options = Probe("key");
  options.environment = {"NO_COLOR=1", "LANG=C"};
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
  PtyCell p = session.Cell(1, 1);
  EXPECT_EQ(p.foreground, PtyCell::kDefaultColor);
  EXPECT_EQ(p.background, PtyCell::kDefaultColor);
  for (int column = 1; column <= 80; ++column) {
    // ProbeShown has already required a non-blank third cell on row 3, so the box characters must
    // turn into visible ASCII and not into spaces.
    EXPECT_LT(session.Cell(column, 1).code_point, 0x80u) << column;
    EXPECT_LT(session.Cell(column, 3).code_point, 0x80u) << column;
  }
  // The limit of 0x80 above would let a raw 0x1B through, so that cell gets its own check.
  EXPECT_NE(session.Cell(7, 1).code_point, 0x1Bu);
  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
}

TEST(ConsoleTerminalTest, TheBellIsTheOnlyControlByteOfAFrame) {
  PtySession session(Probe("bell"));
  session.Start();
  // The probe rings after it has painted, so the picture can arrive before the bell; waiting for
  // both keeps the key from being sent too early.
  ASSERT_TRUE(session.WaitFor([](const PtySession& s) {
    return ProbeShown(s) && s.Bells() > 0;
  })) << session.ScreenText();
  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Bells(), 1);

  const std::string& raw = session.RawOutput();
  // The check ends where the alternate screen is left for the last time, because the result line
  // printed after it ends in a newline, which would count as a control byte.
  size_t restore = raw.rfind("\x1b[?1049l");
  ASSERT_NE(restore, std::string::npos);
  std::string rest = WithoutEscapeSequences(raw.substr(0, restore));
  int bells = 0;
  for (char c : rest) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte == 0x07) {
      ++bells;
    } else {
      // Carriage return and line feed fail here too, so a frame has to move the cursor by escape
      // sequences alone.
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F)
          << "control byte " << int(byte) << " reached the terminal";
    }
  }
  EXPECT_EQ(bells, 1);
}

TEST(ConsoleTerminalTest, ATooSmallTerminalAsksForMoreUntilItGrows) {
  PtyOptions options = Probe("key");
  options.columns = 60;
  options.rows = 20;
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForText(
      "quevis runs on; its screen waits for 80 x 25 (now 60 x 20)"))
      << session.ScreenText();
  EXPECT_FALSE(session.ScreenContains("PROBE"));

  // No key is sent before this, so the picture has to appear while the probe is still waiting for
  // one.
  session.Resize(100, 30);
  ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
  EXPECT_FALSE(session.ScreenContains("quevis runs on"));
  EXPECT_EQ(session.TrimmedRow(3), "\u2554\u2550\u2557");

  // 30 rows are enough but 70 columns are not: one short side brings the message back. The key
  // sent next must still be accepted while it shows.
  session.Resize(70, 30);
  ASSERT_TRUE(session.WaitForText("(now 70 x 30)")) << session.ScreenText();
  session.Send("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 0);
  ExpectTerminalAsFound(session);
}

// Every stop signal, whether the run is busy or waiting for a key.
TEST(ConsoleTerminalTest, EverySignalGivesTheTerminalBack) {
  struct Case {
    const char* mode;
    int signal_number;
    // Because 0 marks death by signal, a case cannot ask for a normal exit with code 0.
    int exit_code;  // or 0 when the signal ends the process
  };
  // "loop" notices the signal by polling between redraws, "key" by having its wait cut short. In
  // both, SIGINT becomes exit code 255 and the others end the process by the signal itself.
  const Case cases[] = {
      {"loop", SIGINT, 255}, {"loop", SIGTERM, 0}, {"loop", SIGHUP, 0},
      {"loop", SIGQUIT, 0},  {"key", SIGTERM, 0},  {"key", SIGINT, 255},
      {"key", SIGQUIT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + ", signal " +
                 std::to_string(c.signal_number));
    PtySession session(Probe(c.mode));
    session.Start();
    ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
    // The probe installs its handlers before it paints, so once the picture is seen the signal
    // cannot arrive ahead of them.
    session.SendSignal(c.signal_number);
    ASSERT_TRUE(session.WaitForExit());
    if (c.exit_code != 0) {
      EXPECT_TRUE(session.Exited());
      EXPECT_EQ(session.ExitCode(), c.exit_code);
    } else {
      ASSERT_TRUE(session.Signaled());
      EXPECT_EQ(session.TerminatingSignal(), c.signal_number);
    }
    ExpectTerminalAsFound(session);
  }
}

TEST(ConsoleTerminalTest, CtrlCAtTheKeyboardStopsTheRun) {
  PtySession session(Probe("key"));
  session.Start();
  ASSERT_TRUE(session.WaitFor(ProbeShown));
  // With ISIG on, the terminal turns this byte into SIGINT, signal 2, so the probe's wait ends as
  // stopped and not with a key.
  session.Send("\x03");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 255);
  EXPECT_TRUE(session.ScreenContains("probe: stopped by signal 2"));
  ExpectTerminalAsFound(session);
}

TEST(ConsoleTerminalTest, CtrlZGivesTheTerminalBackAndContinueTakesIt) {
  for (const char* mode : {"loop", "key"}) {
    SCOPED_TRACE(mode);
    PtySession session(Probe(mode));
    session.Start();
    ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
    session.Send("\x1a");
    ASSERT_TRUE(session.WaitForStop());
    // Checked while the process is only stopped, since the shell would be using the terminal at
    // this point.
    ExpectTerminalAsFound(session);

    session.SendSignal(SIGCONT);
    // ProbeShown asks for the alternate screen, so the continued probe has to take it again and
    // repaint without a key being sent.
    ASSERT_TRUE(session.WaitFor(ProbeShown)) << session.ScreenText();
    ExpectTerminalTaken(session);

    session.SendSignal(SIGTERM);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_TRUE(session.Signaled());
    ExpectTerminalAsFound(session);
  }
}

TEST(ConsoleTerminalTest, LeavingWithoutRestoreStillGivesTheTerminalBack) {
  PtySession session(Probe("atexit"));
  session.Start();
  // There is no wait for the picture, as the probe exits right after painting and it may be gone
  // before a look at the screen. Exit code 3 shows that the cleanup at exit keeps the status.
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 3);
  ExpectTerminalAsFound(session);
}

// No terminal shows the screen: the lines come out as text and no escape
// sequence is written at all.
TEST(ConsoleTerminalTest, WithoutAScreenOnlyPlainLinesAreWritten) {
  struct Case {
    const char* name;
    std::string term;
    bool through_a_pipe;
  };
  const Case cases[] = {
      {"TERM=dumb", "dumb", false},
      {"TERM unset", "", false},
      {"output to a pipe", "xterm-256color", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions options = Probe("plain");
    if (c.through_a_pipe) {
      // Only the probe's output becomes a pipe; its input is still the terminal. The exit code
      // seen below is then that of cat, the last command of the pipeline.
      options.argv = {"/bin/sh", "-c",
                      std::string(QUEVIS_CONSOLE_PROBE) + " plain | cat"};
    }
    options.term = c.term;
    PtySession session(options);
    session.Start();
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.ExitCode(), 0);
    // The probe's second line itself holds a 0x1B byte, so this also proves that plain output
    // replaces it with the glyph checked below.
    EXPECT_EQ(session.RawOutput().find('\x1b'), std::string::npos);
    EXPECT_EQ(session.TrimmedRow(1), "first line");
    EXPECT_EQ(session.TrimmedRow(2), "\u263A second \u2190");
    EXPECT_FALSE(session.AlternateScreen());
  }
}

}  // namespace
}  // namespace quevis::test
