// Failing every file-system call of a small real run in turn, through the
// fault shim (tests/fault_shim.c), and checking that nothing is lost.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/safety_support.h"

namespace quevis::safety {
namespace {

// The shim under the sanitizer build goes after the sanitizer's runtime,
// which must come first among the preloaded libraries.
std::string ShimPreload() {
  std::string preload;
#ifdef QUEVIS_ASAN_RUNTIME
  preload = std::string(QUEVIS_ASAN_RUNTIME) + ":";
#endif
  return "LD_PRELOAD=" + preload + QUEVIS_FAULT_SHIM;
}

std::map<std::string, long> ReadCounts(const std::string& path) {
  std::map<std::string, long> counts;
  std::istringstream lines(ReadBytes(path));
  std::string kind;
  long count;
  while (lines >> kind >> count) counts[kind] = count;
  return counts;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

// The shim itself, on programs whose calls are known: dd copies 1000 bytes
// in ten blocks of 100 (ten writes, ten reads and the one that finds the
// end); cat writes to a pipe, which never counts.
TEST(FaultShimTest, CountsOnlyCallsOnFilesBelowTheFolder) {
  TempFolder folder;
  WriteBytes(folder / "in", Bytes(1000, 1));
  RunResult dd = RunProgram({"/bin/dd", "if=in", "of=out", "bs=100", "conv=fsync"},
                     folder.path(),
                     {ShimPreload(), "QUEVIS_FAULT_COUNTS=" + folder / "counts",
                      "QUEVIS_FAULT_UNDER=" + folder.path()});
  ASSERT_EQ(dd.exit_code, 0) << dd.Describe();
  auto counts = ReadCounts(folder / "counts");
  EXPECT_EQ(counts["open"], 2);
  EXPECT_EQ(counts["read"], 11);
  EXPECT_EQ(counts["write"], 10);
  EXPECT_EQ(counts["fsync"], 1);

  RunResult cat = RunProgram({"/bin/cat", "in"}, folder.path(),
                      {ShimPreload(), "QUEVIS_FAULT_COUNTS=" + folder / "counts",
                       "QUEVIS_FAULT_CALL=write", "QUEVIS_FAULT_NTH=1",
                       "QUEVIS_FAULT_ERRNO=ENOSPC"});
  ASSERT_EQ(cat.exit_code, 0) << cat.Describe();
  EXPECT_EQ(cat.out, ReadBytes(folder / "in"));
  counts = ReadCounts(folder / "counts");
  EXPECT_EQ(counts["write"], 0);
  EXPECT_GE(counts["read"], 1);
}

TEST(FaultShimTest, FailsTheChosenCallAndReportsIt) {
  TempFolder folder;
  const std::string input = Bytes(1000, 2);
  WriteBytes(folder / "in", input);
  const struct {
    const char* call;
    const char* how;
    size_t out_size;  // bytes of the copy when dd stops, or all of them
    bool fails;
    const char* hit_path;
  } cases[] = {
      {"write", "ENOSPC", 200, true, "out"},
      {"read", "EIO", 200, true, "in"},
      {"open", "EACCES", 0, true, "in"},
      {"write", "short", 1000, false, "out"},
      {"read", "short", 1000, false, "in"},
      {"write", "EINTR", 1000, false, "out"},  // dd retries it,
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.how);
    std::filesystem::remove(folder / "out");
    std::filesystem::remove(folder / "hit");
    RunResult dd = RunProgram(
        {"/bin/dd", "if=in", "of=out", "bs=100"}, folder.path(),
        {ShimPreload(), std::string("QUEVIS_FAULT_CALL=") + c.call,
         std::string("QUEVIS_FAULT_NTH=") + (c.call[0] == 'o' ? "1" : "3"),
         std::string("QUEVIS_FAULT_ERRNO=") + c.how,
         "QUEVIS_FAULT_HIT=" + folder / "hit"});
    EXPECT_EQ(dd.exit_code != 0, c.fails) << dd.Describe();
    std::string out = ReadBytes(folder / "out");
    EXPECT_EQ(out.size(), c.out_size);
    EXPECT_EQ(out, input.substr(0, out.size()));
    EXPECT_EQ(ReadBytes(folder / "hit"),
              std::string(c.call) + (c.call[0] == 'o' ? " 1 " : " 3 ") +
                  (folder / c.hit_path) + "\n");
  }
}

}  // namespace
}  // namespace quevis::safety
