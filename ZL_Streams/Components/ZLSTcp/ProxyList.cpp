/*
 * Splits a proxy list into host and port pairs in one pass, dropping each entry it cannot use and
 * going on with the next. For example, "ftp=a:21;http=b:8080 c" yields b with 8080 and c with the
 * default 80.
 */
#include "ProxyList.h"

namespace zls_tcp {
namespace {

// Only the letters A to Z of the text are folded, so the prefix must be given in lower case.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::vector<ProxyEntry> HttpProxyEntries(std::u16string_view list) {
  std::vector<ProxyEntry> entries;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find_first_of(u"; ", start);
    if (end == std::u16string_view::npos) end = list.size();
    std::u16string_view entry = list.substr(start, end - start);
    // Steps over the separator; two in a row, as in "; ", give an empty entry that is skipped
    // below.
    start = end + 1;
    if (entry.empty()) continue;
    const size_t equals = entry.find(u'=');
    if (equals != std::u16string_view::npos) {
      const std::u16string_view scheme = entry.substr(0, equals);
      // The length test leaves only "http" and, with the check of the fifth letter, "https"; a
      // longer scheme that merely begins with "http" is refused.
      if (scheme.size() != 4 && scheme.size() != 5) continue;
      if (!StartsWithIgnoringCase(scheme, u"http") ||
          (scheme.size() == 5 && !StartsWithIgnoringCase(scheme.substr(4), u"s")))
        continue;
      entry.remove_prefix(equals + 1);
    }
    ProxyEntry proxy;
    const size_t colon = entry.find(u':');
    proxy.host = std::u16string(entry.substr(0, colon));
    if (proxy.host.empty()) continue;
    if (colon != std::u16string_view::npos) {
      const std::u16string_view digits = entry.substr(colon + 1);
      // Five digits make at most 99999, so the sum below cannot overflow an int before the range
      // test.
      if (digits.empty() || digits.size() > 5) continue;
      int port = 0;
      bool number = true;
      for (char16_t c : digits) {
        if (c < u'0' || c > u'9') number = false;
        else port = port * 10 + (c - u'0');
      }
      if (!number || port < 1 || port > 65535) continue;
      proxy.port = port;
    }
    entries.push_back(std::move(proxy));
  }
  return entries;
}

}  // namespace zls_tcp
