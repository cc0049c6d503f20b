#include "text/errors.h"

#include <gtest/gtest.h>

namespace quevis {
namespace {

TEST(IoErrorMessageTest, TableAndUnknownCodes) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File Not Found"},
      {100, "Disk Read Error"},
      {101, "Disk Write Error"},
      {102, "File Not Assigned"},
      {103, "File Not Open"},
      {150, "Disk is Write-Protected"},
      {151, "Unknown Unit"},
      {152, "Drive Not Ready"},
      {153, "Unknown Command"},
      {154, "CRC Error in Data"},
      {155, "Bad Drive Request Structure Length"},
      {156, "Disk Seek Error"},
      {157, "Unknown Media Type"},
      {158, "Sector Not Found"},
      {5, "File Access Denied"},
      {4, "Unknown I/O Error: 4"},
      {-3, "Unknown I/O Error: -3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorMessage(c.code), c.message) << "code " << c.code;
  }
}

// One spelling of a run-time error for every output: the number in three
// digits, the operation, and the cause only where it is asked for.
TEST(RunTimeErrorLineTest, NumberInThreeDigitsThenTheOperation) {
  const struct {
    RunTimeError error;
    const char* line;
    const char* cause;
  } cases[] = {
      {RunTimeError(2, "OpenBulletin"), "Runtime error 002 at OpenBulletin",
       "Runtime error 002 at OpenBulletin"},
      {RunTimeError(207, "ReadConfiguration 3", "1e10"),
       "Runtime error 207 at ReadConfiguration 3",
       "Runtime error 207 at ReadConfiguration 3 (1e10)"},
      {RunTimeError(1234, "WriteOutput", "full"),
       "Runtime error 1234 at WriteOutput",
       "Runtime error 1234 at WriteOutput (full)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunTimeErrorLine(c.error), c.line);
    EXPECT_EQ(RunTimeErrorCause(c.error), c.cause);
  }
}

TEST(IoErrorBoxTest, WhiteOnRedAtTheCornerWithTheMessage) {
  const ErrorBox box = IoErrorBox(2);
  EXPECT_EQ(box.x, 1);
  EXPECT_EQ(box.y, 1);
  EXPECT_EQ(box.foreground, 15);
  EXPECT_EQ(box.background, 4);
  // The literal is split because a hexadecimal escape takes every hex digit after it: joined, the
  // F of "File" would become part of the escape.
  EXPECT_EQ(box.text,
            "\x07"
            "File Not Found");
}

// A path is shown as it is unless it could be misread: then quoted, with
// every byte visible in plain ASCII.
TEST(ShownPathTest, QuotesOnlyWhatCouldBeMisread) {
  using namespace std::string_literals;
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/srv/bbs/USERS", "/srv/bbs/USERS"},
      {"USERS.BAK", "USERS.BAK"},
      {"my bbs/USERS", "my bbs/USERS"},  // a blank inside is no doubt
      {"/srv/bbs/USERS ", "\"/srv/bbs/USERS \""},
      {" USERS", "\" USERS\""},
      {"", "\"\""},
      {"US\tERS", "\"US\\tERS\""},
      {"\x1b[2JUSERS", "\"\\x1B[2JUSERS\""},
      {"a\0b"s, "\"a\\x00b\""},
      {"del\x7f", "\"del\\x7F\""},
      {"say \"hi\" ", "\"say \\\"hi\\\" \""},
      {"back\\slash", "\"back\\\\slash\""},
      // The same bytes in every locale: no glyph a terminal might show
      // otherwise.
      {"caf\xe9", "\"caf\\xE9\""},
      {"no\xc2\xa0"
       "break",
       "\"no\\xC2\\xA0break\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownPath(c.path), c.shown) << c.path;
  }
  EXPECT_EQ(QuotedText("500 "), "\"500 \"");
  EXPECT_EQ(QuotedText("it's \"x\"", '\''), "'it\\'s \"x\"'");
}

}  // namespace
}  // namespace quevis
