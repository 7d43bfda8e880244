#include "ScoreboardFragments.h"

#include <algorithm>

// One pass over the tags of each element finds both its close and any later
// opening tag before it, so a text is read about once.
ScoreboardFragments CutScoreboardFragments(std::u16string_view text) {
  static constexpr std::u16string_view kOpen = u"<games ";
  static constexpr std::u16string_view kClose = u"</games>";
  ScoreboardFragments cut;
  size_t position = 0;
  for (;;) {
    size_t start = text.find(kOpen, position);
    if (start == std::u16string_view::npos) break;
    size_t close = std::u16string_view::npos;
    for (size_t tag = text.find(u'<', start + kOpen.size()); tag != std::u16string_view::npos;
         tag = text.find(u'<', tag + 1)) {
      const std::u16string_view tail = text.substr(tag);
      if (tail.starts_with(kClose)) {
        close = tag;
        break;
      }
      if (tail.starts_with(kOpen)) start = tag;
    }
    if (close == std::u16string_view::npos) {
      cut.rest = std::u16string(text.substr(start));
      break;
    }
    const size_t end = std::min(text.size(), close + kClose.size() + 2);
    cut.fragments.emplace_back(text.substr(start, end - start));
    position = close + kClose.size();
  }
  return cut;
}
