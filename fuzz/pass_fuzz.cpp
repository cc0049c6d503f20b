// The pass over an arbitrary user-file image, held in memory: the level
// rules, the tallies, the status screen and the report list as the driver
// runs them, then both bulletins. The first bytes give the Settings.
//
// What must hold whatever the bytes: only level bytes of user records
// change, each by steps of one, and a changed record is written once; the
// tallies add up; every report field has its width and every log line is the
// fields' line; the terminal frame holds no byte of a record raw; the
// bulletins have their documented line lengths.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/run_tallies.h"
#include "config/settings.h"
#include "driver/pass.h"
#include "fuzz/fuzz_check.h"
#include "present/bulletins.h"
#include "present/report.h"
#include "present/status_screen.h"
#include "terminal/line_sink.h"
#include "terminal/render.h"
#include "terminal/screen.h"
#include "text/errors.h"
#include "tools/user_file_builder.h"
#include "userfile/user_file.h"
#include "userfile/user_record.h"

namespace quevis {
namespace {

constexpr size_t kMostRecords = 200;

// Settings from the first bytes: threshold, minimum ratio, then a count of
// levels (0 to 4) and the levels.
size_t SettingsFrom(const uint8_t* data, size_t size, Settings& settings) {
  if (size < 4) return size;
  settings.DownloadThreshold = static_cast<int16_t>(data[0] | data[1] << 8) * 4;
  settings.MinimumRatio = data[2];
  size_t used = 4;
  for (size_t i = 0; i < data[3] % 5u && used < size; ++i) {
    settings.LevelList.push_back(data[used++]);
  }
  settings.BulletinPath = "BLT";
  return used;
}

// The report line of entry without a palette: the log line.
std::string LogLine(const ReportEntry& entry) {
  std::string line;
  AppendReportLine(line, entry);
  return line;
}

void CheckEntry(const ReportEntry& entry, const UserRecord& record) {
  Require(entry.Name.size() == 25 && entry.Upload.size() == 8 &&
              entry.Download.size() == 8 && entry.Ratio.size() == 3 &&
              entry.Old.size() == 3 && entry.New.size() == 3,
          "every report field has its width");
  Require(entry.Name == UserName(record), "the name as stored");
  const int level = SecurityLevel(record);
  Require(std::stoi(entry.New) == level && std::stoi(entry.Old) == level + 1,
          "New is the level and Old the one above");
  Require(LogLine(entry).size() == 73, "a log line is 73 characters");
}

// Only the renderer's own sequences and UTF-8 glyphs reach the terminal.
void CheckFrame(const Screen& screen) {
  std::string out;
  RenderFrame(nullptr, screen, RenderOptions{}, out);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<uint8_t>(out[i]);
    if (byte == 0x1B) {
      Require(i + 1 < out.size() && out[i + 1] == '[',
              "every ESC starts a CSI sequence");
      continue;
    }
    Require(byte >= 0x20 && byte != 0x7F, "no control byte in a frame");
    if (byte < 0x80) continue;
    // A whole UTF-8 sequence of 2 to 4 bytes.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    Require(byte >= 0xC2 && byte <= 0xF4, "a UTF-8 lead byte");
    for (size_t k = 1; k < length; ++k) {
      Require(i + k < out.size() &&
                  (static_cast<uint8_t>(out[i + k]) & 0xC0) == 0x80,
              "UTF-8 continuation bytes");
    }
    i += length - 1;
  }
}

void CheckBulletins(const ReportList& list) {
  const std::string plain = PlainBulletin(list);
  Require(plain.size() == 7 * 80 + list.size() * 78,
          "seven 78-character banner lines and 76-character user lines");
  for (size_t line = 0; line < 7; ++line) {
    Require(plain.compare(line * 80 + 78, 2, "\r\n") == 0,
            "banner lines end in CR LF");
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const size_t start = 7 * 80 + i * 78;
    Require(plain.compare(start, 28, "   " + BulletinName(list[i].Name)) == 0,
            "a user line starts with the name at column 4");
    Require(plain.compare(start + 76, 2, "\r\n") == 0,
            "a user line ends in CR LF");
  }
  const std::string colour = ColourBulletin(list);
  const std::string closing = "\x1b[0m\r\n";
  Require(colour.size() >= closing.size() &&
              colour.compare(colour.size() - closing.size(), closing.size(),
                             closing) == 0,
          "the colour bulletin ends by resetting the colours");
}

void CheckPass(const Settings& settings, const std::vector<uint8_t>& original) {
  MemoryUserFile file(original);
  const std::vector<uint8_t>& image = file.image;
  Pass pass(settings);
  const RunTallies& tallies = pass.tallies;
  Screen screen;
  PaintStatusScreen(screen);
  RecordingLineSink plain_lines;
  CurrentEntries current;
  ReportList list;  // every record's entries, for the bulletins
  std::string line;
  std::vector<uint8_t> final_levels(image.size() / kRecordSize + 1);
  const RecordReport report = [&](const PassRecord& passed) {
    const UserRecord& record = passed.record;
    const size_t n = static_cast<size_t>(tallies.RecordNumber);
    uint8_t level = original[n * kRecordSize + kSecurityLevelOffset];
    for (const LevelChange& change : passed.adjustment.changes) {
      Require(change.old_level == level, "changes follow one another");
      Require(static_cast<uint8_t>(change.new_level + 1) == level ||
                  static_cast<uint8_t>(level + 1) == change.new_level,
              "a change is one level down or up");
      level = change.new_level;
    }
    Require(level == SecurityLevel(record), "the record keeps the change");
    final_levels[n] = level;
    ListCurrentUser(settings, record, passed.adjustment.UserRatio, current);
    ShowCurrentUser(screen, tallies, current.listed(), line);
    PrintListedUsers(plain_lines, current.listed(), line);
    for (const ReportEntry& entry : current.listed()) {
      CheckEntry(entry, record);
      list.push_back(entry);
    }
  };
  try {
    RunThePass(file, pass, report, [] {});
  } catch (const RunTimeError& error) {
    Require(error.number() == 100 &&
                static_cast<size_t>(tallies.RecordNumber + 2) * kRecordSize >
                    image.size(),
            "only the read past the last whole record fails");
  }
  for (size_t i = 0; i < file.numbers.size(); ++i) {
    const int64_t n = file.numbers[i];
    Require(
        n >= 1 && static_cast<size_t>(n + 1) * kRecordSize <= original.size(),
        "only records that were read are written");
    Require(i == 0 || file.numbers[i - 1] < n, "a record is written once");
  }
  Require(image.size() == original.size(), "the image keeps its size");
  Require(tallies.TotalStable == tallies.AtLevel + tallies.Stable &&
              tallies.TotalUnstable == tallies.BelowLevel + tallies.Unstable,
          "the totals add up");
  Require(plain_lines.lines.size() == list.size(), "a log line per entry");
  for (size_t i = 0; i < list.size(); ++i) {
    Require(plain_lines.lines[i] == LogLine(list[i]),
            "the log line shows the entry");
  }
  for (size_t at = 0; at < image.size(); ++at) {
    const size_t n = at / kRecordSize;
    const bool level_byte = n >= 1 &&
                            at % kRecordSize == kSecurityLevelOffset &&
                            static_cast<int64_t>(n) <= tallies.RecordNumber;
    if (level_byte) {
      Require(image[at] == final_levels[n], "each change is written back");
    } else {
      Require(image[at] == original[at], "only level bytes change");
    }
  }
  CheckFrame(screen);
  CheckBulletins(list);
}

}  // namespace
}  // namespace quevis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quevis::Settings settings;
  const size_t used = quevis::SettingsFrom(data, size, settings);
  const size_t image_size =
      std::min(size - used, quevis::kMostRecords * quevis::kRecordSize);
  std::vector<uint8_t> image(data + used, data + used + image_size);
  quevis::CheckPass(settings, image);
  return 0;
}
