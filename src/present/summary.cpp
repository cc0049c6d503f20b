#include "present/summary.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "present/bulletins.h"
#include "text/errors.h"
#include "text/number_text.h"

namespace quevis {
namespace {

// A path as the summary shows it, at most width characters: cut from the
// left, where the folders are, so that the file's own name stays.
std::string ShortenedPath(const std::string& path, size_t width) {
  const std::string shown = ShownPath(path);
  if (shown.size() <= width || width < 4) return shown;
  const bool quoted = shown.front() == '"';
  const std::string start = quoted ? "\"..." : "...";
  return start + shown.substr(shown.size() - (width - start.size()));
}

// Where the bulletins went (or would have gone), each path at most
// path_width characters.
std::string BulletinsWhere(const RunSummary& summary, size_t path_width) {
  const std::string& path = summary.bulletin_path;
  if (BulletinsSuppressed(path)) return "no bulletins (line 2 is NONE)";
  const std::string where =
      path.empty() ? "standard output and G"
                   : ShortenedPath(path, path_width) + " and " +
                         ShortenedPath(ColourBulletinPath(path), path_width);
  return (summary.preview ? "bulletins would go to " : "bulletins to ") + where;
}

// The summary line with each bulletin path at most path_width characters.
std::string SummaryText(const RunSummary& summary, size_t path_width) {
  // Whole milliseconds below a second, then seconds to a tenth.
  const int64_t milliseconds = summary.milliseconds;
  const std::string time_taken =
      milliseconds < 1000 ? DecimalText(milliseconds) + " ms"
                          : DecimalText(milliseconds / 1000) + "." +
                                DecimalText(milliseconds / 100 % 10) + " s";
  const char* moved = summary.preview ? " would move " : " moved ";
  std::string line = "quevis: ";
  if (summary.preview) line += std::string(kPreviewOnly) + ": ";
  AppendDecimal(line, summary.records);
  line += " records, ";
  AppendDecimal(line, summary.moved_down);
  line += moved;
  line += "down, ";
  AppendDecimal(line, summary.moved_back);
  line += moved;
  line += "back, ";
  if (summary.not_stuck > 0) {
    AppendDecimal(line, summary.not_stuck);
    line += " did not stick, ";
  }
  if (!summary.left_alone.empty()) line += summary.left_alone + ", ";
  AppendDecimal(line, summary.listed);
  line += " listed; " + BulletinsWhere(summary, path_width) + "; " +
          time_taken + "\n";
  return line;
}

constexpr char kContinuation[] = "        ";  // under the text after "quevis: "
// Narrower terminals wrap the rows the summary is given at this width.
constexpr int kNarrowestSummary = 40;

// Where a row of the summary may break: at a blank text[at] for which
// breaks holds. Every piece after the first begins with its blank.
using SummaryBreak = bool (*)(std::string_view text, size_t at);
std::vector<std::string_view> CutAtBlanks(std::string_view text,
                                          SummaryBreak breaks) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t at = 1; at < text.size(); ++at) {
    if (text[at] == ' ' && breaks(text, at)) {
      pieces.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

std::string SummaryLine(const RunSummary& summary) {
  return SummaryText(summary, std::string::npos);
}

std::string TerminalSummary(const RunSummary& summary, int columns) {
  const size_t width =
      static_cast<size_t>(std::max(columns, kNarrowestSummary)) - 1;
  const size_t indent = sizeof kContinuation - 1;
  // The colour bulletin's path, after "and " and before ";", fits a row.
  const std::string line = SummaryText(summary, width - indent - 5);
  std::string text;
  std::string row;
  auto add = [&](std::string_view piece) {
    if (!row.empty() && row.size() + piece.size() > width) {
      text += row + "\n";
      row = kContinuation;
      if (piece.starts_with(' ')) piece.remove_prefix(1);
    }
    row += piece;
  };
  // A piece fits a row of its own once its blank gives way to the indent.
  auto fits = [&](std::string_view piece) {
    return indent + piece.size() <= width + 1;
  };
  const SummaryBreak after_a_mark = [](std::string_view text, size_t at) {
    return text[at - 1] == ',' || text[at - 1] == ';';
  };
  const SummaryBreak before_and = [](std::string_view text, size_t at) {
    return text.substr(at).starts_with(" and ");
  };
  const SummaryBreak any_blank = [](std::string_view, size_t) { return true; };
  const std::string_view whole(line.data(), line.size() - 1);  // no "\n"
  for (std::string_view piece : CutAtBlanks(whole, after_a_mark)) {
    if (fits(piece)) {
      add(piece);
      continue;
    }
    for (std::string_view part : CutAtBlanks(piece, before_and)) {
      if (fits(part)) {
        add(part);
        continue;
      }
      for (std::string_view word : CutAtBlanks(part, any_blank)) add(word);
    }
  }
  return text + row + "\n";
}

}  // namespace quevis
