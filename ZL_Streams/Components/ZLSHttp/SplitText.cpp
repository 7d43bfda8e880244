#include "SplitText.h"

std::vector<std::u16string> SplitText(std::u16string_view text, std::u16string_view separators,
                                      bool keepEmpty) {
  std::vector<std::u16string> pieces;
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find_first_of(separators, begin);
    const std::u16string_view piece =
        text.substr(begin, end == std::u16string_view::npos ? std::u16string_view::npos : end - begin);
    if (keepEmpty || !piece.empty()) pieces.emplace_back(piece);
    if (end == std::u16string_view::npos) break;
    begin = end + 1;
  }
  return pieces;
}
