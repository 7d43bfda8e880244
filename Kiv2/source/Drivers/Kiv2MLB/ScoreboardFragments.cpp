#include "ScoreboardFragments.h"

#include <algorithm>

ScoreboardFragments CutScoreboardFragments(std::u16string_view text) {
  static constexpr std::u16string_view kOpen = u"<games ";
  static constexpr std::u16string_view kClose = u"</games>";
  ScoreboardFragments cut;
  size_t position = 0;
  for (;;) {
    const size_t open = text.find(kOpen, position);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(kClose, open);
    if (close == std::u16string_view::npos) {
      cut.rest = std::u16string(text.substr(open));
      break;
    }
    const size_t start = text.rfind(kOpen, close);
    const size_t end = std::min(text.size(), close + kClose.size() + 2);
    cut.fragments.emplace_back(text.substr(start, end - start));
    position = close + kClose.size();
  }
  return cut;
}
