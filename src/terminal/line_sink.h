// Where plain output lines go: the log lines, change lines and closing
// counters that a run without a terminal prints instead of drawing them.
#ifndef QUEVIS_TERMINAL_LINE_SINK_H_
#define QUEVIS_TERMINAL_LINE_SINK_H_

#include <string>
#include <string_view>
#include <vector>

namespace quevis {

class LineSink {
 public:
  virtual ~LineSink() = default;
  // bytes may hold any byte of a user record; the sink shows them as glyphs.
  virtual void PrintLine(std::string_view bytes) = 0;
};

// Drops every line: where plain lines go when they are not wanted (-q).
class DiscardedLines : public LineSink {
 public:
  void PrintLine(std::string_view) override {}
};

// Keeps the lines as given, in order: lines held to be said later, or
// what a test reads back.
class RecordingLineSink : public LineSink {
 public:
  void PrintLine(std::string_view bytes) override { lines.emplace_back(bytes); }
  std::vector<std::string> lines;
};

}  // namespace quevis

#endif  // QUEVIS_TERMINAL_LINE_SINK_H_
