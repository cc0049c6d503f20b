/*
 * Drives the plain-line console through the Console interface and compares the bytes it leaves in
 * two temporary files that stand in for standard output and error. The fixture owns both
 * descriptors and hands them to each console it opens. Printed lines may be held back, so a test
 * reads the output only after Restore, after a line of another kind, or after the console is
 * destroyed.
 */
#include "terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "terminal/terminal_posix.h"
#include "tests/test_support.h"

namespace quevis {
namespace {

// A plain console writing its standard output and error into two
// temporary files, read back as bytes.
class PlainConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    output_fd_ = MakeTemporary();
    error_fd_ = MakeTemporary();
  }
  // Each test's console is a local of the test body, so it is destroyed before the descriptors it
  // writes to are closed here.
  void TearDown() override {
    close(output_fd_);
    close(error_fd_);
  }

  std::unique_ptr<Console> Open(bool utf8 = true) {
    return OpenPlainConsole(output_fd_, error_fd_, utf8);
  }
  std::string Output() const { return Contents(output_fd_); }
  std::string Errors() const { return Contents(error_fd_); }

 private:
  // mkstemp fills in the X's in place, hence the writable name.data(). Unlinking at once leaves
  // the file reachable only through its descriptor, so closing that also frees it.
  int MakeTemporary() {
    std::string name = temporary_ / "output-XXXXXX";
    int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0) << name;
    unlink(name.c_str());
    return fd;
  }
  static std::string Contents(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t got;
    // pread takes its own offset and leaves the descriptor's position alone, so a test can read
    // midway and the console's next write still lands at the end.
    while ((got = pread(fd, buffer, sizeof buffer, offset)) > 0) {
      text.append(buffer, static_cast<size_t>(got));
      offset += got;
    }
    return text;
  }

  test::TempFolder temporary_{"quevis-console"};
  int output_fd_ = -1;
  int error_fd_ = -1;
};

TEST_F(PlainConsoleTest, ShowsNothingAndNeverWaits) {
  auto console = Open();
  EXPECT_FALSE(console->shown());
  console->screen().WriteText(1, 1, "painted", Attribute(15, 1));
  console->Refresh();
  console->Flush();
  console->Pause(10'000);
  EXPECT_EQ(console->WaitForKey(), KeyWait::kNoWait);
  console->Restore();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(Errors(), "");
}

TEST_F(PlainConsoleTest, PrintLineWritesGlyphsWithoutTrailingBlanks) {
  auto console = Open();
  console->PrintLine("JOHN DOE            ");
  console->PrintLine("\x01 smile \x1b[31m");
  // The explicit length keeps the zero byte in the view: seven bytes up to the corner glyph, then
  // blank, zero, blank, blank. The zero counts as a trailing blank too.
  console->PrintLine(std::string_view("box \xC9\xCD\xBB \0  ", 11));
  console->PrintLine("    ");
  console->Restore();
  EXPECT_EQ(Output(),
            "JOHN DOE\n"
            "\u263A smile \u2190[31m\n"
            "box \u2554\u2550\u2557\n"
            "\n");
}

TEST_F(PlainConsoleTest, WithoutUtf8EveryByteBecomesPrintableAscii) {
  auto console = Open(false);
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  every_byte += 'x';  // so no byte is a trailing blank
  console->PrintLine(every_byte);
  console->Restore();
  std::string output = Output();
  ASSERT_EQ(output.size(), every_byte.size() + 1);
  EXPECT_EQ(output.back(), '\n');
  for (size_t i = 0; i + 1 < output.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(output[i]);
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << i << " became " << int(c);
  }
}

TEST_F(PlainConsoleTest, OtherOutputWritesThePrintedLinesFirst) {
  auto console = Open();
  console->PrintLine("record 1 A: 20 -> 19");
  console->ErrorLine("quevis: something");
  // No Restore precedes this read, so ErrorLine itself must have pushed out the waiting line.
  EXPECT_EQ(Output(), "record 1 A: 20 -> 19\n")
      << "the line printed before the error line is out before it";
  console->PrintLine("record 2 B: 19 -> 20");
  console->OutputLine("Runtime error 100 at ReadUserRecord 3.\r\n");
  EXPECT_EQ(Output(),
            "record 1 A: 20 -> 19\n"
            "record 2 B: 19 -> 20\n"
            "Runtime error 100 at ReadUserRecord 3.\r\n");
  EXPECT_EQ(Errors(), "quevis: something\n");
}

TEST_F(PlainConsoleTest, ErrorLineShowsControlBytesAsGlyphs) {
  auto console = Open();
  // The literal is split because F is a hex digit and would otherwise be taken into the \x07
  // escape.
  console->ErrorLine(
      "quevis: \x07"
      "File Not Found");
  EXPECT_EQ(Errors(), "quevis: \u2022File Not Found\n");
}

TEST_F(PlainConsoleTest, ManyLinesAllArriveInOrderByTheEnd) {
  std::string expected;
  {
    auto console = Open();
    for (int i = 0; i < 5000; ++i) {
      std::string line = "record " + std::to_string(i) + " NAME: 20 -> 19";
      console->PrintLine(line);
      expected += line + "\n";
    }
  }  // closing the console writes what is left
  EXPECT_EQ(Output(), expected);
}

}  // namespace
}  // namespace quevis
