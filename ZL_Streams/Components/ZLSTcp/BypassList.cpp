#include "BypassList.h"

#include <vector>

namespace zls_tcp {
namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::vector<std::u16string_view> Split(std::u16string_view text, std::u16string_view separators) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const size_t stop = end == std::u16string_view::npos ? text.size() : end;
    parts.push_back(text.substr(start, stop - start));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

bool MatchesWildcardEntry(std::u16string_view address, std::u16string_view entry) {
  const std::vector<std::u16string_view> entryLabels = Split(entry, u".");
  const std::vector<std::u16string_view> addressLabels = Split(address, u".");
  size_t i = 0;
  bool lastHadStar = false;
  for (; i < entryLabels.size() && i < addressLabels.size(); ++i) {
    lastHadStar = entryLabels[i] == u"*" || addressLabels[i] == u"*";
    if (!lastHadStar && !EqualIgnoringCase(entryLabels[i], addressLabels[i])) return false;
  }
  const bool bothRanOut = i == entryLabels.size() && i == addressLabels.size();
  return bothRanOut || lastHadStar;
}

}  // namespace

bool MatchesBypassList(std::u16string_view address, std::u16string_view list) {
  for (std::u16string_view entry : Split(list, u" ;")) {
    if (entry.empty()) continue;
    const bool matched = entry.find(u'*') == std::u16string_view::npos ? EqualIgnoringCase(entry, address)
                                                                      : MatchesWildcardEntry(address, entry);
    if (matched) return true;
  }
  return false;
}

}  // namespace zls_tcp
