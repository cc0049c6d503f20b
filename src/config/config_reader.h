// Reading QUEVIS.CFG's bytes as settings.
//
// Everything here is pure: it takes the file's bytes and gives Settings
// (or throws RunTimeError 207 for a threshold outside the 32-bit range, and
// the BoxedError " QUEVIS.CFG path too long! " for a path on line 1 or 2
// longer than a line keeps).
// Finding and opening the file is config/config_file.h's.
#ifndef QUEVIS_CONFIG_CONFIG_READER_H_
#define QUEVIS_CONFIG_CONFIG_READER_H_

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
// run together by commas, a short file, a threshold of 0 or below, a
// negative ratio, a line cut to the characters a line keeps. The values are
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

// The lines as gathered, before they are read as settings.
struct GatheredLines {
  std::vector<std::string> lines;  // always five
  // Each line's length in the file, before it was cut to 255: always five.
  std::vector<size_t> lengths;
  size_t present = 0;            // how many the file really holds
  bool byte_order_mark = false;  // a UTF-8 mark at the start was dropped
};

// Gathers the five lines from bytes that arrive in any number of pieces, so
// the file can be read block by block and a text given whole goes the same
// way. Only 255 characters of a line are kept, however long it is. A UTF-8
// byte-order mark at the very start is dropped: no path starts with those
// bytes, and an editor that saves one would otherwise put it in line 1.
class LineGatherer {
 public:
  void Take(std::string_view bytes);
  // True once later bytes can no longer change the lines.
  bool Done() const;
  // The five lines, the end of the bytes having been reached.
  GatheredLines Finish() &&;

 private:
  void DecideStart();
  void TakeLineBytes(std::string_view bytes);

  std::string start_;  // the first bytes, while they may be the mark
  bool start_decided_ = false;
  bool byte_order_mark_ = false;
  std::vector<std::string> lines_;  // the lines already ended
  std::vector<size_t> lengths_;     // and their lengths before the cut
  std::string current_;
  size_t current_length_ = 0;
  bool current_started_ = false;  // the current line holds a byte
  bool after_carriage_return_ = false;
  bool ended_ = false;
};

// The settings and warnings of gathered lines (RunTimeError 207 and the
// refusal of a cut path as above); the path is left empty.
Configuration ConfigurationFrom(GatheredLines gathered);

}  // namespace quevis

#endif  // QUEVIS_CONFIG_CONFIG_READER_H_
