/*
 * These tests drive the pure decisions of the terminal layer with strings, sizes, invented times
 * and a termios built in memory, so they need no real terminal. Most walk a table of cases through
 * one assertion, which is why the failure messages print the inputs: the line number alone would
 * not tell which row failed.
 */
#include "terminal/terminal_posix.h"

#include <gtest/gtest.h>

namespace quevis {
namespace {

TEST(ScreenWantedTest, OnlyATerminalWithAUsefulTermShowsTheScreen) {
  struct Case {
    bool output_is_terminal;
    const char* term;
    bool shown;
  };
  // "dumbterm" shows that the whole name is compared and not a prefix. The rows without a terminal
  // fail whatever TERM says.
  const Case cases[] = {
      {true, "xterm-256color", true},
      {true, "linux", true},
      {true, "dumbterm", true},
      {true, "dumb", false},
      {true, "", false},
      {true, nullptr, false},
      {false, "xterm-256color", false},
      {false, "dumb", false},
      {false, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenWanted(c.output_is_terminal, c.term), c.shown)
        << "terminal " << c.output_is_terminal << ", TERM "
        << (c.term ? c.term : "(unset)");
  }
}

TEST(LocaleIsUtf8Test, TheFirstSetVariableDecides) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  // "C" in LC_ALL hides a UTF-8 LANG, while an empty LC_ALL is passed over and LANG decides. The
  // mixed-case "Utf-8" row covers the comparison without case.
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.Utf-8", true},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "en_US.UTF-8", false},
      {"", nullptr, "en_US.UTF-8", true},
      {nullptr, "C.utf8", "C", true},
      {"", "", "C", false},
      {"fr_FR.UTF-8", "C", "C", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " / "
        << (c.lc_ctype ? c.lc_ctype : "-") << " / " << (c.lang ? c.lang : "-");
  }
}

TEST(ColorWantedTest, AnyNonEmptyNoColorTurnsColoursOff) {
  EXPECT_TRUE(ColorWanted(nullptr));
  EXPECT_TRUE(ColorWanted(""));
  EXPECT_FALSE(ColorWanted("1"));
  // The value is not read as a boolean, so "0" turns colours off just as "1" does.
  EXPECT_FALSE(ColorWanted("0"));
}

TEST(FrameThrottleTest, AFrameIsDueThirtyThreeMillisecondsAfterTheLast) {
  constexpr int64_t kMillisecond = 1'000'000;
  FrameThrottle throttle;
  EXPECT_TRUE(throttle.Due(0));
  EXPECT_TRUE(throttle.Due(5 * kMillisecond))
      << "the first frame waits for nothing";
  // With the last frame at 100 ms, 132 gives a gap of 32 and is too early; 133 gives exactly 33,
  // and the bound is inclusive.
  throttle.Shown(100 * kMillisecond);
  EXPECT_FALSE(throttle.Due(100 * kMillisecond));
  EXPECT_FALSE(throttle.Due(132 * kMillisecond));
  EXPECT_TRUE(throttle.Due(133 * kMillisecond));
  // The next frame is now due at 140 + 33 = 173 ms. Were the frame at 100 still the reference, 150
  // would already be due.
  throttle.Shown(140 * kMillisecond);
  EXPECT_FALSE(throttle.Due(150 * kMillisecond))
      << "measured from the latest frame";
  EXPECT_TRUE(throttle.Due(173 * kMillisecond));
}

TEST(FrameThrottleTest, AnIntervalOfZeroDrawsEveryChange) {
  FrameThrottle throttle(0);
  throttle.Shown(100);
  // The gap is 0 and the interval is 0, so a second frame is due even at the same instant.
  EXPECT_TRUE(throttle.Due(100));
}

TEST(FrameIntervalTest, WholeMillisecondsUpToASecondElseTheUsualInterval) {
  // The twenty nines would overflow 64 bits if they were summed up, but the parser gives up at the
  // fourth digit. A sign, a unit or a leading space rejects the whole text instead of being
  // skipped.
  const struct {
    const char* text;
    int64_t nanoseconds;
  } cases[] = {
      {nullptr, FrameThrottle::kFrameInterval},
      {"", FrameThrottle::kFrameInterval},
      {"0", 0},
      {"5", 5'000'000},
      {"1000", 1'000'000'000},
      {"1001", FrameThrottle::kFrameInterval},
      {"99999999999999999999", FrameThrottle::kFrameInterval},
      {"-1", FrameThrottle::kFrameInterval},
      {"5ms", FrameThrottle::kFrameInterval},
      {" 5", FrameThrottle::kFrameInterval},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FrameInterval(c.text), c.nanoseconds)
        << (c.text ? c.text : "(unset)");
  }
}

TEST(TerminalSizeTest, EightyByTwentyFiveIsTheSmallestThatShowsTheScreen) {
  EXPECT_TRUE(LargeEnough({80, 25}));
  EXPECT_TRUE(LargeEnough({200, 60}));
  // This row and the next each fall short in one dimension by one cell, so both limits are tested
  // apart.
  EXPECT_FALSE(LargeEnough({79, 25}));
  EXPECT_FALSE(LargeEnough({80, 24}));
  EXPECT_FALSE(LargeEnough({60, 20}));
}

TEST(TooSmallTextTest, NamesBothSizesAndWhatAWaitIsForCutToTheWidth) {
  struct Case {
    int columns;
    int rows;
    bool utf8;
    std::string_view prompt;
    std::string_view line;
  };
  // The 20-column row ends in a blank because the cut falls just after "its ". With seven box
  // bytes in 6 columns, six glyphs remain, which are 18 bytes of UTF-8; a cut made after the
  // conversion would keep only two. In the 18-column ASCII row, the 5 prompt bytes and the 13 of "
  // Press a key." fit exactly.
  const Case cases[] = {
      {60, 20, true, "",
       "quevis runs on; its screen waits for 80 x 25 (now 60 x 20)"},
      {79, 40, true, "",
       "quevis runs on; its screen waits for 80 x 25 (now 79 x 40)"},
      {20, 10, true, "", "quevis runs on; its "},
      {80, 24, true, "QUEVIS.CFG file missing!",
       "QUEVIS.CFG file missing! Press a key. "
       "(quevis needs 80 x 25; this is 80 x 24)"},
      {200, 3, true, "USERS file not found!",
       "USERS file not found! Press a key. "
       "(quevis needs 80 x 25; this is 200 x 3)"},
      {30, 24, true, "Unknown I/O Error: 5", "Unknown I/O Error: 5 Press a k"},
      // Bytes of the prompt as their glyphs, cut in cells and not in the
      // UTF-8 bytes they become.
      {30, 24, true, "\x1b[2J \xC9\xCD\xBB \x01\x07 \xE1",
       "\u2190[2J \u2554\u2550\u2557 \u263A\u2022 \u00DF Press a key. (qu"},
      {6, 24, true, "\xC9\xCD\xCD\xCD\xCD\xCD\xBB",
       "\u2554\u2550\u2550\u2550\u2550\u2550"},
      {18, 24, false, "\x1b[31m", "<[31m Press a key."},
      {1, 24, true, "A", "A"},
  };
  for (const Case& c : cases) {
    std::string line = TooSmallText({c.columns, c.rows}, c.prompt, c.utf8);
    EXPECT_EQ(line, c.line) << c.columns << " x " << c.rows << ", " << c.prompt;
    // A raw escape or bell byte from a prompt would act on the terminal instead of being shown.
    // Searching bytes is exact, since multi-byte UTF-8 sequences hold no values below 0x80.
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find('\x07'), std::string::npos);
  }
}

TEST(WithoutTrailingBlanksTest, DropsSpacesAndNulsAtTheEndOnly) {
  struct Case {
    std::string_view bytes;
    std::string_view kept;
  };
  // The row with NULs gives its length, 7, because a view made from the bare literal would end at
  // the first NUL. Blanks inside or in front stay, and a tab does not count as a blank.
  const Case cases[] = {
      {"ABC", "ABC"},
      {"ABC   ", "ABC"},
      {std::string_view("A B \0 \0", 7), "A B"},
      {"   ", ""},
      {"", ""},
      {"  lead", "  lead"},
      {"tab\t", "tab\t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithoutTrailingBlanks(c.bytes), c.kept);
  }
}

TEST(RawModeTest, NoEchoNoLinesButSignalsStay) {
  termios found{};
  found.c_lflag = ICANON | ECHO | ECHOE | IEXTEN;  // ISIG off in the original
  found.c_iflag = ICRNL | IXON;
  found.c_oflag = OPOST | ONLCR;
  // VMIN and VTIME start at values other than the expected 1 and 0, so the checks below show that
  // RawMode sets them.
  found.c_cc[VMIN] = 0;
  found.c_cc[VTIME] = 5;
  found.c_cc[VINTR] = 3;
  termios raw = RawMode(found);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C must still send SIGINT";
  // IEXTEN, the input and output flags and VINTR must come through unchanged: RawMode edits a copy
  // of what it found and touches only what it needs.
  EXPECT_NE(raw.c_lflag & IEXTEN, 0u);
  EXPECT_EQ(raw.c_iflag, found.c_iflag);
  EXPECT_EQ(raw.c_oflag, found.c_oflag);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_cc[VINTR], 3);
}

}  // namespace
}  // namespace quevis
