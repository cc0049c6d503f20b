/*
 * Draws a framed error box into a Screen and gives the same text as one plain line. The rectangle,
 * the cells and the plain line all take their text from BoxText, so the cut to 80 holds for each
 * of them.
 */
#include "present/error_box.h"

#include <algorithm>
#include <string_view>

namespace quevis {
namespace {

constexpr size_t kMaximumBoxText = 80;

std::string_view BoxText(const ErrorBox& box) {
  return std::string_view(box.text).substr(0, kMaximumBoxText);
}

}  // namespace

Rect ErrorBoxRect(const ErrorBox& box) {
  int width = static_cast<int>(BoxText(box).size());
  return Rect{box.x, box.y, box.x + width + 1, box.y + 2};
}

SavedRegion DrawErrorBox(Screen& screen, const ErrorBox& box) {
  Rect rect = ErrorBoxRect(box);
  // Must come before the fill, which overwrites these cells.
  SavedRegion saved = screen.Save(rect);
  uint8_t attribute = Attribute(box.foreground, box.background);
  screen.FillCells(rect, Cell{' ', attribute});
  screen.DrawFrame(rect, attribute);
  screen.WriteText(box.x + 1, box.y + 1, BoxText(box), attribute);
  const int inside = rect.right - rect.left - 1;
  const int prompt = static_cast<int>(kErrorBoxKeyPrompt.size());
  // With 15 characters inside, the prompt's 13 start (15 - 13) / 2 = 1 column further in.
  if (inside >= prompt) {
    screen.WriteText(box.x + 1 + (inside - prompt) / 2, box.y + 2,
                     kErrorBoxKeyPrompt, attribute);
  }
  return saved;
}

std::string ErrorBoxLine(const ErrorBox& box, const std::string& detail) {
  std::string text(BoxText(box));
  // Bells go first, so that spaces beside them are trimmed as padding.
  text.erase(std::remove(text.begin(), text.end(), '\x07'), text.end());
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace quevis
