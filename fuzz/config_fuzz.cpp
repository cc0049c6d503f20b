// The configuration reader on arbitrary bytes: it never fails except with
// run-time error 207 for an out-of-range threshold and the refusal of a
// path line longer than a line keeps, and its Settings agree with the five
// lines and the conversions they go through.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_reader.h"
#include "fuzz/fuzz_check.h"
#include "text/conversions.h"
#include "text/errors.h"

namespace quevis {
namespace {

// The same lines with every line end written as one LF: a CR becomes LF
// and the LF right after a CR goes.
std::string LineFeedsOnly(std::string_view bytes) {
  std::string result;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && i > 0 && bytes[i - 1] == '\r') continue;
    result.push_back(bytes[i] == '\r' ? '\n' : bytes[i]);
  }
  return result;
}

void CheckLines(std::string_view bytes) {
  const std::vector<std::string> lines = ConfigurationLines(bytes);
  Require(lines.size() == 5, "five lines");
  for (const std::string& line : lines) {
    Require(line.size() <= 255, "a line keeps at most 255 characters");
    Require(line.find_first_of("\r\n\x1a") == std::string::npos,
            "no line end or Ctrl-Z inside a line");
  }
  // CR, LF and CR LF each end one line.
  Require(ConfigurationLines(LineFeedsOnly(bytes)) == lines,
          "every line end reads as LF");
  // Nothing after Ctrl-Z counts.
  if (size_t end = bytes.find('\x1a'); end != std::string_view::npos) {
    Require(ConfigurationLines(bytes.substr(0, end)) == lines,
            "the data ends at Ctrl-Z");
  }
}

void CheckSettings(std::string_view bytes) {
  const std::vector<std::string> lines = ConfigurationLines(bytes);
  const double threshold = RealConversion(lines[2]);
  Settings settings;
  try {
    settings = ParseConfiguration(bytes);
  } catch (const RunTimeError& error) {
    Require(error.number() == 207, "only error 207");
    Require(!(std::fabs(threshold) < 2147483648.0),
            "207 only for a threshold outside 32 bits");
    return;
  } catch (const BoxedError& error) {
    Require(error.box().text == ConfigurationPathTooLongBox().text,
            "only the refusal of a cut path");
    Require(lines[0].size() == 255 || lines[1].size() == 255,
            "refused only with a path line cut to 255 characters");
    return;
  }
  Require(std::fabs(threshold) < 2147483648.0,
          "an out-of-range threshold is error 207");
  Require(settings.UsersPath == lines[0], "line 1 exactly as read");
  Require(settings.BulletinPath == lines[1], "line 2 exactly as read");
  Require(settings.DownloadThreshold == static_cast<int32_t>(threshold),
          "line 3 truncated toward zero");
  Require(settings.MinimumRatio ==
              static_cast<uint8_t>(IntegerConversion(lines[3]) & 0xFF),
          "line 4 modulo 256");
  Require(settings.LevelList.size() == SplitWords(lines[4]).size(),
          "one level a word");
}

}  // namespace
}  // namespace quevis

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quevis::CheckLines(bytes);
  quevis::CheckSettings(bytes);
  return 0;
}
