/*
 * Quotes text as an XPath string literal and tells whether a key is all digits. XPath 1.0 literals
 * have no escapes, so the delimiter is whichever quote the text lacks, or concat() joins pieces
 * when it has both.
 */
#include "platform/xpathliteral.h"

namespace platform {

std::u16string XPathStringLiteral(std::u16string_view key) {
  const bool hasApostrophe = key.find(u'\'') != std::u16string_view::npos;
  const bool hasQuote = key.find(u'"') != std::u16string_view::npos;
  if (!hasApostrophe) return u"'" + std::u16string(key) + u"'";
  if (!hasQuote) return u"\"" + std::u16string(key) + u"\"";
  // Both: every apostrophe becomes its own "'" piece.
  std::u16string result = u"concat(";
  bool first = true;
  auto piece = [&](std::u16string_view text) {
    if (!first) result += u", ";
    first = false;
    result += text;
  };
  // For a'b"c the pieces are 'a', "'" and 'b"c'. Both quote kinds are present here, so there are
  // at least the two arguments concat() requires.
  std::size_t start = 0;
  while (start < key.size()) {
    const std::size_t apostrophe = key.find(u'\'', start);
    const std::size_t end = apostrophe == std::u16string_view::npos ? key.size() : apostrophe;
    if (end > start) piece(u"'" + std::u16string(key.substr(start, end - start)) + u"'");
    if (apostrophe == std::u16string_view::npos) break;
    piece(u"\"'\"");
    start = apostrophe + 1;
  }
  result += u")";
  return result;
}

bool IsXPathNumberKey(std::u16string_view key) {
  // Without this the loop would accept an empty key.
  if (key.empty()) return false;
  for (char16_t c : key)
    if (c < u'0' || c > u'9') return false;
  return true;
}

}  // namespace platform
