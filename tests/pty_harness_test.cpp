/*
 * Checks the pseudo-terminal harness with small shell scripts whose output, exit and terminal
 * settings are known in advance. Apart from the colour mapping, which needs no child, a test
 * builds its options, starts the session, waits, and only then looks at the result. That order
 * matters because the waits are what reads the child's output, and the exit status means something
 * only after WaitForExit.
 */
#include "tests/pty_harness.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "tests/test_support.h"

namespace quevis::test {
namespace {

// The doubled backslashes in the scripts leave \033 for the shell's printf to turn into ESC.
PtyOptions Shell(std::string script) {
  PtyOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  return options;
}

TEST(PtyHarnessTest, ReadsCharactersColoursAndTheCursor) {
  PtySession session(
      Shell("printf '\\033[31;44mA\\033[0m\\033[1;92mB\\033[0m\\033[3;5HC"
            "\\342\\225\\224'; exit 7"));
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 7);

  PtyCell a = session.Cell(1, 1);
  EXPECT_EQ(a.text, "A");
  // Colour codes count from 30 and 40, so 31 and 44 give 1 and 4; the bright ones count from 90,
  // so 92 gives 8 + 2 = 10.
  EXPECT_EQ(a.foreground, 1);
  EXPECT_EQ(a.background, 4);
  EXPECT_FALSE(a.bold);
  PtyCell b = session.Cell(2, 1);
  EXPECT_EQ(b.text, "B");
  EXPECT_EQ(b.foreground, 10);
  EXPECT_EQ(b.background, PtyCell::kDefaultColor);
  EXPECT_TRUE(b.bold);
  EXPECT_EQ(session.Cell(5, 3).text, "C");
  EXPECT_EQ(session.Cell(6, 3).code_point, 0x2554u);
  EXPECT_EQ(session.Cell(6, 3).text, "\u2554");
  EXPECT_EQ(session.Cell(3, 1).text, " ");
  EXPECT_EQ(session.TrimmedRow(3), "    C\u2554");
  EXPECT_EQ(session.Row(3).size(), 80u + 2u)
      << "full width, one glyph of 3 bytes";

  // C went to column 5 and the glyph to column 6, so the cursor rests on 7.
  PtyCursor cursor = session.Cursor();
  EXPECT_EQ(cursor.column, 7);
  EXPECT_EQ(cursor.row, 3);
  EXPECT_TRUE(cursor.visible);
  EXPECT_NE(session.RawOutput().find("\x1b[31;44mA"), std::string::npos);
}

TEST(PtyHarnessTest, TextModeColoursSwapRedAndBlue) {
  // Bits 0 and 2 trade places and bit 3 stays: 3 (011) becomes 6 (110), and 9 (1001) becomes 12
  // (1100).
  const int pairs[][2] = {{0, 0}, {1, 4}, {2, 2},  {3, 6},   {4, 1},
                          {6, 3}, {7, 7}, {9, 12}, {11, 14}, {15, 15}};
  for (const auto& [ansi, text_mode] : pairs) {
    EXPECT_EQ(TextModeColor(ansi), text_mode) << ansi;
  }
  EXPECT_EQ(TextModeColor(PtyCell::kDefaultColor), PtyCell::kDefaultColor);
  EXPECT_EQ(TextModeColor(200), 200);
}

TEST(PtyHarnessTest, FollowsTheAlternateScreenAndTheCursorsVisibility) {
  // The first read holds the child on the alternate screen while the test looks; the second keeps
  // it alive after it has left.
  PtySession session(
      Shell("printf 'normal\\033[?1049h\\033[?25laltern'; read line;"
            "printf '\\033[?1049l\\033[?25h'; read line"));
  session.Start();
  ASSERT_TRUE(session.WaitForText("altern")) << session.ScreenText();
  EXPECT_TRUE(session.AlternateScreen());
  EXPECT_FALSE(session.Cursor().visible);
  EXPECT_FALSE(session.ScreenContains("normal"));

  session.Send("\r");
  ASSERT_TRUE(session.WaitFor(
      [](const PtySession& s) { return !s.AlternateScreen(); }));
  EXPECT_TRUE(session.ScreenContains("normal"));
  EXPECT_TRUE(session.Cursor().visible);
  session.Send("\r");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.ExitCode(), 0);
}

TEST(PtyHarnessTest, GivesTheChildItsEnvironmentAndWorkingDirectory) {
  PtyOptions options = Shell(
      "printf '%s|%s|%s|%s|' \"$TERM\" \"$LANG\" \"$EXTRA\" \"${HOME-unset}\";"
      " pwd");
  options.term = "vt100";
  options.environment = {"EXTRA=one", "EXTRA=two", "HOME"};
  TempFolder folder("quevis-pty");
  options.working_directory = folder.path();
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  // The fields before the path take 24 columns, so the path must fit in the other 56 to stay on
  // row 1.
  EXPECT_EQ(session.TrimmedRow(1), "vt100|C.UTF-8|two|unset|" + folder.path());
}

TEST(PtyHarnessTest, LeavesTermUnsetWhenAskedTo) {
  // Without a colon, the shell's default applies only to an unset variable; an empty TERM would
  // print [].
  PtyOptions options = Shell("printf '[%s]' \"${TERM-unset}\"");
  options.term = "";
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.TrimmedRow(1), "[unset]");
}

TEST(PtyHarnessTest, ResizesTheTerminalAndTypesKeys) {
  PtyOptions options = Shell("stty size; read line; stty size");
  options.columns = 60;
  options.rows = 20;
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForText("20 60")) << session.ScreenText();
  // Resizing before the key is sent makes sure the second stty sees the new size; stty prints rows
  // first.
  session.Resize(100, 30);
  session.Send("typed\r");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.ScreenContains("typed")) << "echoed by the terminal";
  EXPECT_TRUE(session.ScreenContains("30 100")) << session.ScreenText();
}

TEST(PtyHarnessTest, ReportsTheSignalThatEndedTheChild) {
  // With exec, sleep takes over the shell's pid, the one signalled, and its 30 seconds outlast the
  // 10 second wait.
  PtySession session(Shell("printf ready; exec sleep 30"));
  session.Start();
  ASSERT_TRUE(session.WaitForText("ready"));
  session.SendSignal(SIGTERM);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Signaled());
  EXPECT_EQ(session.TerminatingSignal(), SIGTERM);
}

TEST(PtyHarnessTest, SeesAStoppedChild) {
  PtySession session(Shell("printf ready; kill -STOP $$; printf ' went on'"));
  session.Start();
  ASSERT_TRUE(session.WaitForStop());
  EXPECT_TRUE(session.ScreenContains("ready"));
  session.SendSignal(SIGCONT);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.ScreenContains("ready went on"));
}

TEST(PtyHarnessTest, KeepsTheTermiosTheChildLeft) {
  PtySession session(Shell("stty -echo -icanon"));
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  // Both flags must be on at first, or finding them off afterwards would prove nothing.
  EXPECT_NE(session.InitialTermios().c_lflag & ECHO, 0u);
  EXPECT_NE(session.InitialTermios().c_lflag & ICANON, 0u);
  EXPECT_EQ(session.CurrentTermios().c_lflag & (ECHO | ICANON), 0u);
}

TEST(PtyHarnessTest, AProgramThatCannotRunExitsWith127) {
  TempFolder empty("quevis-pty");
  PtyOptions options;
  // The folder is new and empty, so the path names no program and the failure shows up as the
  // child's exit code.
  options.argv = {empty / "program"};
  PtySession session(options);
  session.Start();
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_TRUE(session.Exited());
  EXPECT_EQ(session.ExitCode(), 127);
}

TEST(PtyHarnessTest, AWaitGivesUpWhenTheChildEndsWithoutTheCondition) {
  PtySession session(Shell("printf done"));
  session.Start();
  EXPECT_FALSE(session.WaitForText("never shown"));
  // Tells a wait cut short by the child's end from one that ran into its timeout.
  EXPECT_TRUE(session.Ended());
}

}  // namespace
}  // namespace quevis::test
