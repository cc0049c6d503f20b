#include "config/config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "console/console.h"
#include "console/conversions.h"
#include "console/posix_io.h"
#include "console/errors.h"
#include "console/safe_path.h"

namespace quevis {

namespace {

constexpr char kConfigurationName[] = "QUEVIS.CFG";
constexpr size_t kLineCount = 5;
constexpr size_t kLongestLine = 255;
constexpr char kEndOfData = 26;                   // Ctrl-Z
constexpr double kThresholdLimit = 2147483648.0;  // 2^31

// Gathers the five lines from bytes that arrive in any number of pieces, so
// the file can be read block by block and a text given whole goes the same
// way. Only 255 characters of a line are kept, however long it is.
class LineGatherer {
 public:
  void Take(std::string_view bytes) {
    for (char byte : bytes) {
      if (Done()) return;
      if (after_carriage_return_) {
        after_carriage_return_ = false;
        if (byte == '\n') continue;
      }
      if (byte == kEndOfData) {
        ended_ = true;
        return;
      }
      if (byte == '\r' || byte == '\n') {
        lines_.push_back(std::move(current_));
        current_.clear();
        after_carriage_return_ = byte == '\r';
        continue;
      }
      if (current_.size() < kLongestLine) current_.push_back(byte);
    }
  }

  // True once later bytes can no longer change the lines.
  bool Done() const { return ended_ || lines_.size() == kLineCount; }

  // The five lines, the end of the bytes having been reached.
  std::vector<std::string> Finish() && {
    if (lines_.size() < kLineCount) lines_.push_back(std::move(current_));
    lines_.resize(kLineCount);
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;  // the lines already ended
  std::string current_;
  bool after_carriage_return_ = false;
  bool ended_ = false;
};

int32_t DownloadThresholdFrom(std::string_view line) {
  double value = RealConversion(line);
  // Checked as a double, before truncation, so that no out-of-range value
  // ever reaches the conversion to 32 bits.
  if (!(std::fabs(value) < kThresholdLimit)) {
    throw RunTimeError(207, "ReadConfiguration line 3",
                       "the download threshold on line 3 is outside "
                       "-2147483647 to 2147483647");
  }
  return static_cast<int32_t>(value);
}

uint8_t LowByte(int16_t value) { return static_cast<uint8_t>(value & 0xFF); }

LevelList LevelListFrom(std::string_view line) {
  size_t kept = line.find_last_not_of(' ');
  line = kept == std::string_view::npos ? std::string_view()
                                        : line.substr(0, kept + 1);
  LevelList levels;
  for (std::string_view word : SplitWords(line)) {
    levels.push_back(LowByte(IntegerConversion(word.substr(0, 3))));
  }
  return levels;
}

Settings SettingsFrom(std::vector<std::string> lines) {
  Settings settings;
  settings.UsersPath = std::move(lines[0]);
  settings.BulletinPath = std::move(lines[1]);
  settings.DownloadThreshold = DownloadThresholdFrom(lines[2]);
  settings.MinimumRatio = LowByte(IntegerConversion(lines[3]));
  settings.LevelList = LevelListFrom(lines[4]);
  return settings;
}

bool ExistsAndIsNoFolder(const std::string& path) {
  struct stat status;
  return posix::Stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

}  // namespace

std::vector<std::string> ConfigurationLines(std::string_view bytes) {
  LineGatherer gatherer;
  gatherer.Take(bytes);
  return std::move(gatherer).Finish();
}

Settings ParseConfiguration(std::string_view bytes) {
  return SettingsFrom(ConfigurationLines(bytes));
}

std::optional<std::string> FindConfiguration(std::string_view path_value,
                                             const IsAcceptedFile& accepted) {
  std::string candidate = kConfigurationName;
  if (accepted(candidate)) return candidate;
  // An empty PATH is an empty list, like a missing one.
  if (path_value.empty()) return std::nullopt;
  size_t start = 0;
  while (true) {
    size_t end = path_value.find(':', start);
    std::string_view entry = path_value.substr(
        start, end == std::string_view::npos ? end : end - start);
    if (entry.empty()) {
      // Spelled "./" so that the candidate shows it came from PATH.
      candidate = std::string("./") + kConfigurationName;
    } else {
      candidate = entry;
      if (candidate.back() != '/') candidate += '/';
      candidate += kConfigurationName;
    }
    if (accepted(candidate)) return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

Settings ReadConfiguration(std::string* found_path) {
  const char* path_value = std::getenv("PATH");
  std::optional<std::string> path =
      FindConfiguration(path_value ? path_value : "", ExistsAndIsNoFolder);
  if (!path) throw BoxedError(ConfigurationMissingBox());

  // Only a regular file, reached through the runner's or root's links: a
  // device such as /dev/zero would never end, and a FIFO would block.
  ResolvedPath resolved = ResolvePath(*path);
  if (resolved.refusal) ThrowRefusalBox(resolved.refusal, IoDirection::kRead);
  OpenedFile opened = OpenRegularFile(resolved.path, O_RDONLY);
  if (opened.refusal) ThrowRefusalBox(opened.refusal, IoDirection::kRead);
  FileDescriptor& file = opened.file;

  // A long file without line ends is read to its end, and a stop signal is
  // acted on between blocks.
  LineGatherer gatherer;
  std::vector<char> block(64 * 1024);
  while (!gatherer.Done()) {
    StopIfAsked();
    ssize_t got = posix::ReadFully(file.get(), block.data(), block.size());
    if (got < 0) {
      ThrowIoError(errno, IoDirection::kRead, "ReadConfiguration", *path);
    }
    gatherer.Take(std::string_view(block.data(), static_cast<size_t>(got)));
    if (static_cast<size_t>(got) < block.size()) break;  // end of the file
  }
  if (int error = file.Close()) {
    ThrowIoError(error, IoDirection::kRead, "CloseConfiguration", *path);
  }
  if (found_path != nullptr) *found_path = *path;
  return SettingsFrom(std::move(gatherer).Finish());
}

}  // namespace quevis
