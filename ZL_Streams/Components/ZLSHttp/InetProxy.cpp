/*
 * Picks the proxy for a connection and decides whether a host skips it. Both public functions
 * split their list into entries and take the first that fits, so list order matters. They hold no
 * state and do not call each other, leaving the caller to combine the two answers.
 */
#include "InetProxy.h"

#include <vector>

#include "SplitText.h"
#include "platform/internet.h"

namespace {

// Folds only A to Z, so letters outside ASCII must match exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

bool Match(std::u16string_view pattern, std::u16string_view text) {
  // Iterative wildcard match with one back-track point for the last "*".
  size_t p = 0, t = 0, star = std::u16string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || Lower(pattern[p]) == Lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      mark = t;
    } else if (star != std::u16string_view::npos) {
      // On a mismatch the last "*" absorbs one more character and matching resumes after it:
      // "*.lan" against "a.b.lan" fails at "b", then succeeds once "*" covers "a.b".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

std::u16string ChooseProxy(DWORD accessType, std::u16string_view list,
                           std::u16string_view schemePrefix) {
  if (accessType != INTERNET_OPEN_TYPE_PROXY) return {};
  std::u16string scheme(schemePrefix.substr(0, schemePrefix.find(u':')));
  const std::u16string own = scheme + u"=";
  const std::vector<std::u16string> pieces = SplitText(list, u"; ", false);
  std::u16string chosen;
  bool found = false;
  for (const std::u16string& piece : pieces) {
    if (StartsWithNoCase(piece, own)) {
      // An entry such as "http=" still counts as found, so the empty result means no proxy and the
      // general entry is not tried.
      chosen = piece.substr(own.size());
      found = true;
      break;
    }
  }
  if (!found) {
    for (const std::u16string& piece : pieces) {
      if (piece.find(u'=') == std::u16string::npos) {
        chosen = piece;
        found = true;
        break;
      }
    }
  }
  if (!found || chosen.empty()) return {};
  if (chosen.find(u"://") == std::u16string::npos) chosen = std::u16string(schemePrefix) + chosen;
  return chosen;
}

bool BypassMatches(std::u16string_view bypass, std::u16string_view host) {
  for (const std::u16string& entry : SplitText(bypass, u"; \t", false)) {
    // The length test turns the prefix test into whole-entry equality.
    if (StartsWithNoCase(entry, u"<local>") && entry.size() == 7) {
      if (host.find(u'.') == std::u16string_view::npos) return true;
    } else if (Match(entry, host)) {
      return true;
    }
  }
  return false;
}
