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

#include "config/settings.h"

namespace quevis {

// The first five lines of the file's bytes. CR, LF and CR LF each end a
// line; Ctrl-Z or the end of the bytes ends the data and later lines read
// as empty; a line keeps at most 255 characters.
std::vector<std::string> ConfigurationLines(std::string_view bytes);

Settings ParseConfiguration(std::string_view bytes);

// True when path names something that exists and is not a folder (a link
// to a file counts).
using IsAcceptedFile = std::function<bool(const std::string& path)>;

// "QUEVIS.CFG" in the current folder, then each entry of path_value (split
// on ":", joined with "/", an empty entry meaning the current folder).
std::optional<std::string> FindConfiguration(std::string_view path_value,
                                             const IsAcceptedFile& accepted);

// Finds the file along PATH, reads and parses it, and puts the path it read
// in *found_path when given. Throws BoxedError for a missing or unopenable
// file, RunTimeError for a read failure or error 207.
Settings ReadConfiguration(std::string* found_path = nullptr);

}  // namespace quevis

#endif  // QUEVIS_CONFIG_CONFIG_READER_H_
