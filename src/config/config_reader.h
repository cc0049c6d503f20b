// Finding and reading QUEVIS.CFG.
//
// ParseConfiguration is pure: it takes the file's bytes and gives Settings
// (or throws RunTimeError 207 for a threshold outside the 32-bit range).
// FindConfiguration searches the current folder and then PATH through a
// small file-system seam; ReadConfiguration does both for the real run.
#ifndef QUEVIS_CONFIG_CONFIG_READER_H_
#define QUEVIS_CONFIG_CONFIG_READER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace quevis {

// The first five lines of the file's bytes. CR, LF and CR LF each end a
// line; Ctrl-Z or the end of the bytes ends the data and later lines read
// as empty; a line keeps at most 255 characters.
std::vector<std::string> ConfigurationLines(std::string_view bytes);

// A line that reads as something other than what a person most likely
// meant: "500 " or "1,000" as threshold 0, "1000" as level 100, levels
// run together by commas, a short file, a threshold of 0. The values are
// read as they always are; a warning only says so.
struct ConfigurationWarning {
  int line = 0;      // 1 to 5, or 0 for the file as a whole
  std::string text;  // what the line holds and how it was read
};

struct Configuration {
  std::string path;  // the file read, as found or named; empty for a text
  Settings settings;
  std::vector<ConfigurationWarning> warnings;  // in line order
};

// The settings and warnings of the file's bytes. A UTF-8 byte-order mark at
// the very start is dropped (with a warning).
Configuration ReadConfigurationText(std::string_view bytes);

// ReadConfigurationText(bytes).settings.
Settings ParseConfiguration(std::string_view bytes);

// One line for standard error, without the program's prefix:
// "warning: QUEVIS.CFG line 3: ..." (the path as ShownPath shows it).
std::string ConfigurationWarningLine(const std::string& path,
                                     const ConfigurationWarning& warning);

// True when path names something that exists and is not a folder (a link
// to a file counts).
using IsAcceptedFile = std::function<bool(const std::string& path)>;

// "QUEVIS.CFG" in the current folder, then each entry of path_value (split
// on ":", joined with "/", an empty entry meaning the current folder).
std::optional<std::string> FindConfiguration(std::string_view path_value,
                                             const IsAcceptedFile& accepted);

// What the missing-file message adds: the folders searched for path_value
// (the current one, then each PATH entry, shown as ShownPath shows a path)
// and what to do.
std::string ConfigurationSearchDetail(std::string_view path_value);

// Reads the named file, or without one finds QUEVIS.CFG along PATH, and
// parses it. Only a regular file is read, reached through the runner's or
// root's links, except that a pipe named with -c is read as it fills. Throws
// BoxedError for a missing or unopenable file, RunTimeError for a read failure
// or error 207. Paths inside the file are used as written, so relative ones
// name files from the current folder wherever the file itself lies.
Configuration ReadConfiguration(
    const std::optional<std::string>& named = std::nullopt);

}  // namespace quevis

#endif  // QUEVIS_CONFIG_CONFIG_READER_H_
