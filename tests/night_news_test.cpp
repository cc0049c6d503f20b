// What a night that did not go as planned tells the sysop, in the mail a
// nightly job sends (standard output and standard error together), in its
// status and in --history: a node that held every record due to move, a
// full disk at the bulletins after the levels were stored, and a night
// --max-moves refused.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "files/posix_io.h"
#include "tests/test_support.h"

namespace quevis::test {
namespace {

constexpr size_t kUsers = 300;

RunResult RunQuevis(const std::string& folder, std::vector<std::string> args,
                    std::vector<std::string> env = {}) {
  args.insert(args.begin(), QUEVIS_BINARY);
  env.push_back("TERM=dumb");
  return RunProgram(args, folder, env);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The folder every case starts from, with the bulletins in a folder of
// their own so that a fault can be aimed at them alone.
FolderImage NewsFolder() {
  FolderImage folder = DemoBbsFolder(kUsers, 5);
  folder["QUEVIS.CFG"] =
      ConfigurationText("USERS", "news/BLT3", "500", "10", "20 30");
  folder.erase("BLT3");
  folder.erase("BLT3G");
  return folder;
}

void PlaceNewsFolder(const TempFolder& bbs) {
  PlaceFiles(bbs.path(), NewsFolder());
  std::filesystem::create_directory(bbs / "news");
  WriteFileBytes(bbs / "news/BLT3", "last night's plain bulletin\r\n");
  WriteFileBytes(bbs / "news/BLT3G", "last night's colour bulletin\r\n");
}

// How many users a clean night moves down and back, from its summary.
struct Moves {
  std::string down;
  std::string back;
  int64_t due() const { return std::stoll(down) + std::stoll(back); }
};

Moves CleanNightMoves() {
  TempFolder bbs("quevis-news-clean");
  PlaceNewsFolder(bbs);
  const RunResult run = RunQuevis(bbs.path(), {"-q"});
  EXPECT_EQ(run.exit_status(), kExitDone) << run.Describe();
  const size_t records = run.out.find(" records, ");
  const size_t down = run.out.find(" moved down, ");
  const size_t back = run.out.find(" moved back, ");
  if (records == std::string::npos || down == std::string::npos ||
      back == std::string::npos) {
    ADD_FAILURE() << run.out;
    return {"0", "0"};
  }
  const size_t down_start = records + 10;
  const size_t back_start = down + 13;
  return {run.out.substr(down_start, down - down_start),
          run.out.substr(back_start, back - back_start)};
}

enum class Trouble { kNone, kNodeHoldsTheFile, kDiskFullAtTheBulletins };

TEST(NightNewsTest, WhatTheSysopReadsAfterANightThatDidNotGoAsPlanned) {
  const Moves clean = CleanNightMoves();
  const std::string due = std::to_string(clean.due());
  const struct {
    const char* what;
    Trouble trouble;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;  // in the mail
    std::string history;            // in --history's line for the night
    bool backup_kept;               // USERS.BAK is last night's, unchanged
    bool bulletins_kept;            // so are both bulletins
  } cases[] = {
      {"the disk fills at the bulletins, after the levels are kept",
       Trouble::kDiskFullAtTheBulletins,
       {"--moves"},
       101,
       {"\nRuntime error 101 at WriteBulletins BLT3.\r\n",
        "\nquevis: levels changed and kept: " + clean.down + " down, " +
            clean.back +
            " back; the bulletins are last night's; ended by error 101 at "
            "WriteBulletins BLT3 (news/BLT3 (its new copy): No space left on "
            "device)\n"},
       "run 1: Runtime error 101 at WriteBulletins BLT3; levels changed "
       "and kept: " +
           clean.down + " down, " + clean.back +
           " back; the bulletins are last night's; ",
       false,
       true},
      {"a node holds the file all night",
       Trouble::kNodeHoldsTheFile,
       {"--moves"},
       kExitNodesHeld,
       {"left alone, a node holds it\n", "0 moved down, 0 moved back, " + due +
                                             " left alone (" + due +
                                             " held by a node), "},
       "complete; " + std::to_string(kUsers) +
           " records, 0 moved down, 0 moved back, " + due + " left alone (" +
           due + " held by a node), ",
       false,
       false},
      {"--max-moves refuses the night",
       Trouble::kNone,
       {"--max-moves", "10"},
       kExitRefused,
       {"quevis: Too many users would move! (" + due +
        " users would move, more than --max-moves 10 allows, at most 10 of "
        "the 300 records; none was moved and the backup is last night's; "},
       "run 1: refused: " + due +
           " users would move, more than --max-moves 10 allows, at most 10 "
           "of the 300 records; none was moved\n",
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder bbs("quevis-news");
    PlaceNewsFolder(bbs);
    std::vector<std::string> env;
    FileDescriptor node;
    if (c.trouble == Trouble::kNodeHoldsTheFile) {
      node = FileDescriptor(posix::Open(bbs / "USERS", O_RDWR));
      ASSERT_TRUE(node.valid());
      ASSERT_EQ(flock(node.get(), LOCK_EX), 0);
    }
    if (c.trouble == Trouble::kDiskFullAtTheBulletins) {
      env = {ShimPreload(), "QUEVIS_FAULT_UNDER=" + bbs / "news",
             "QUEVIS_FAULT_CALL=write", "QUEVIS_FAULT_NTH=1",
             "QUEVIS_FAULT_ERRNO=ENOSPC"};
    }
    const RunResult run = RunQuevis(bbs.path(), c.args, env);
    node = FileDescriptor();
    const std::string mail = run.out + run.err;
    EXPECT_EQ(run.exit_status(), c.status) << run.Describe();
    for (const std::string& words : c.said) {
      EXPECT_NE(mail.find(words), std::string::npos) << words << "\n" << mail;
    }
    // One failure reads as one: its run-time error line is not repeated.
    EXPECT_LE(Occurrences(mail, "Runtime error"), 1u) << mail;
    EXPECT_EQ(
        ReadFileBytes(bbs / "news/BLT3") == "last night's plain bulletin\r\n",
        c.bulletins_kept);
    EXPECT_EQ(ReadFileBytes(bbs / "USERS.BAK") == NewsFolder().at("USERS.BAK"),
              c.backup_kept);
    const RunResult history = RunQuevis(bbs.path(), {"--history"});
    EXPECT_EQ(history.exit_status(), kExitDone) << history.Describe();
    EXPECT_EQ(Occurrences(history.out, "\n"), 1u) << history.out;
    EXPECT_NE(history.out.find(c.history), std::string::npos)
        << c.history << "\n"
        << history.out;
  }
}

}  // namespace
}  // namespace quevis::test
