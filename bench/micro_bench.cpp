// The inner loops of a run: decoding totals, the level rules, formatting a
// listed user's fields, and rendering a frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "driver/pass.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "terminal/render.h"
#include "terminal/screen.h"
#include "tools/user_file_builder.h"
#include "userfile/transfer_total.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

void BM_DecodeTransferTotal(benchmark::State& state) {
  std::array<uint8_t, 8> bytes = EncodeTransferTotal(123456.0);
  for (auto _ : state) {
    // Handing the array over by reference makes the compiler assume its bytes may have changed, so
    // the decode below can't be folded to a constant or moved out of the loop.
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(DecodeTransferTotal(bytes));
  }
}
BENCHMARK(BM_DecodeTransferTotal);

UserRecord ListedUser() {
  return BuildUserRecord(UserSpec{"ABCDEFGHIJKLMNOPQRSTUVWXY", 19, 25000, 1200},
                         1);
}

// The pass the run makes, over a file of one record that it demotes.
void BM_PassOneRecord(benchmark::State& state) {
  Settings settings;
  settings.DownloadThreshold = 500;
  settings.MinimumRatio = 10;
  settings.LevelList = {20, 30};
  UserRecord record = ListedUser();
  SetSecurityLevel(record, 20);
  // Room for two records: the first stays all zero, and the listed user is copied in at offset
  // kRecordSize.
  MemoryUserFile file(std::vector<uint8_t>(2 * kRecordSize, 0));
  std::copy(record.bytes.begin(), record.bytes.end(),
            file.image.begin() + kRecordSize);
  Pass pass(settings);
  // Touches one field only, so the timing leaves out the cost of formatting a report.
  const RecordReport report = [](const PassRecord& passed) {
    benchmark::DoNotOptimize(passed.adjustment);
  };
  for (auto _ : state) {
    // The pass changes this byte in the image, so it is put back to 20 each time; otherwise later
    // iterations would time a record already moved.
    file.image[kRecordSize + kSecurityLevelOffset] = 20;
    pass.tallies = RunTallies{};
    RunThePass(file, pass, report, [] {});
    file.numbers.clear();  // the log would grow with every iteration
    file.written.clear();
  }
}
BENCHMARK(BM_PassOneRecord);

void BM_FormatCurrentFields(benchmark::State& state) {
  UserRecord record = ListedUser();
  ReportEntry fields;
  for (auto _ : state) {
    // The ratio passed in matches the record's own figures: 25000 / 1200 = 20.8333.
    FormatCurrentFields(record, 20.8333, fields);
    benchmark::DoNotOptimize(fields);
  }
}
BENCHMARK(BM_FormatCurrentFields);

void BM_RenderFullFrame(benchmark::State& state) {
  Screen screen;
  PaintStatusScreen(screen);
  std::string out;
  for (auto _ : state) {
    out.clear();
    RenderFrame(nullptr, screen, RenderOptions{}, out);
    benchmark::DoNotOptimize(out.data());
  }
  // The string is cleared before each render, so this is the size of one frame, not a sum over
  // iterations.
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderFullFrame);

void BM_RenderCounterUpdate(benchmark::State& state) {
  Screen shown;
  PaintStatusScreen(shown);
  Screen next = shown;
  // The two screens differ in at most these five cells, and shown is never brought up to date, so
  // each iteration renders the same difference.
  next.WriteText(30, 3, "12345", Attribute(15, 1));
  std::string out;
  for (auto _ : state) {
    out.clear();
    RenderFrame(&shown, next, RenderOptions{}, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_RenderCounterUpdate);

}  // namespace
}  // namespace quevis

BENCHMARK_MAIN();
