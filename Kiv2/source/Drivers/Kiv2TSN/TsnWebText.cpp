/*
 * Cuts the roster table out of an HTML page and checks a few values used with web requests.
 * ReduceRosterPage runs the page through the helpers in a fixed order: tags to lower case, header
 * cells with attributes out, table tags made plain, the table cut out, bare ampersands escaped.
 * The later steps search for exact lower-case text and rely on the earlier ones. The checks at the
 * end stand alone and keep no state.
 */
#include "TsnWebText.h"

#include "DriverHelpers.h"

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHexDigit(char16_t c) {
  return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// The length of the entity that starts at `at` (an "&"), or 0 when none does.
size_t EntityLength(std::u16string_view text, size_t at) {
  // Only the form is checked, not whether the name exists. "&amp;" gives 5 and "&#x41;" gives 6,
  // while "&nbsp" without its semicolon, "&#;" and "& " give 0.
  size_t i = at + 1;
  if (i < text.size() && text[i] == u'#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == u'x' || text[i] == u'X');
    if (hex) ++i;
    const size_t first = i;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsDigit(text[i]))) ++i;
    if (i == first) return 0;
  } else {
    if (i >= text.size() || !IsAsciiLetter(text[i])) return 0;
    while (i < text.size() && (IsAsciiLetter(text[i]) || IsDigit(text[i]))) ++i;
  }
  return i < text.size() && text[i] == u';' ? i + 1 - at : 0;
}

// Each "<" through the next ">" in lower case; the rest as it stands, also
// from a "<" that no ">" follows.
std::u16string LowerCaseTags(std::u16string_view page) {
  std::u16string text;
  text.reserve(page.size());
  size_t from = 0;
  while (from < page.size()) {
    const size_t open = page.find(u'<', from);
    // When no "<" is left, close takes the same npos, so the single test below ends the loop in
    // both cases.
    const size_t close = open == std::u16string_view::npos ? open : page.find(u'>', open);
    if (close == std::u16string_view::npos) break;
    text.append(page.substr(from, open - from));
    for (size_t i = open; i <= close; ++i) text.push_back(Lower(page[i]));
    from = close + 1;
  }
  text.append(page.substr(from));
  return text;
}

// Every "<th " through the first "</th>" after it left out, in one pass.
std::u16string RemoveHeaderCellsWithAttributes(std::u16string_view text) {
  // The space at the end of kOpen matters: a plain "<th>" and a "<thead>" do not match and stay.
  constexpr std::u16string_view kOpen = u"<th ", kClose = u"</th>";
  std::u16string kept;
  kept.reserve(text.size());
  size_t from = 0;
  while (true) {
    const size_t open = text.find(kOpen, from);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::u16string_view::npos) break;
    kept.append(text.substr(from, open - from));
    from = close + kClose.size();
  }
  kept.append(text.substr(from));
  return kept;
}

// Every "<table" through its next ">" as "<table>".
std::u16string PlainTableTags(std::u16string_view text) {
  // Dropping the attributes lets ReduceRosterPage look for the exact text "<table>". Closing tags
  // do not match because of their slash.
  constexpr std::u16string_view kTable = u"<table";
  std::u16string plain;
  plain.reserve(text.size());
  size_t from = 0;
  while (true) {
    const size_t open = text.find(kTable, from);
    if (open == std::u16string_view::npos) break;
    const size_t close = text.find(u'>', open + kTable.size());
    if (close == std::u16string_view::npos) break;
    plain.append(text.substr(from, open - from)).append(u"<table>");
    from = close + 1;
  }
  plain.append(text.substr(from));
  return plain;
}

}  // namespace

HRESULT ExtractBetween(std::u16string_view text, const char16_t* start, const char16_t* end,
                       std::u16string& between) {
  // The output is emptied before the text is read, so text must not be a view into between. It
  // also means a failed call leaves it empty.
  between.clear();
  if (!start || !end) return E_POINTER;
  const std::u16string_view open(start), close(end);
  const size_t first = text.find(open);
  if (first == std::u16string_view::npos) return E_FAIL;
  // The end mark counts only after the start mark: a stray end mark before
  // it would give a range that ends before it starts.
  const size_t last = text.find(close, first + open.size());
  if (last == std::u16string_view::npos) return E_FAIL;
  // Both marks are part of the result: "a<b>c</b>" with "<b>" and "</b>" gives "<b>c</b>".
  between.assign(text.substr(first, last + close.size() - first));
  return S_OK;
}

std::u16string EscapeBareAmpersands(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    escaped.push_back(text[i]);
    // "A&B" becomes "A&amp;B", while an existing "&amp;" stays, so a second run changes nothing.
    if (text[i] == u'&' && EntityLength(text, i) == 0) escaped.append(u"amp;");
  }
  return escaped;
}

HRESULT ReduceRosterPage(std::u16string_view page, std::u16string& table) {
  table.clear();
  const std::u16string plain = PlainTableTags(RemoveHeaderCellsWithAttributes(LowerCaseTags(page)));
  std::u16string cut;
  const HRESULT hr = ExtractBetween(plain, u"<table>", u"</table>", cut);
  if (FAILED(hr)) return hr;
  // The roster sits in a table nested in the page's first one.
  constexpr std::u16string_view kTable = u"<table>";
  // The cut ends at the first "</table>", which with a nested table is the inner one's. Erasing up
  // to the inner "<table>" leaves a matching pair; the search starts at 7 to pass over the outer
  // tag. Without a nested table the cut stays whole.
  const size_t nested = cut.find(kTable, kTable.size());
  if (nested != std::u16string::npos) cut.erase(0, nested);
  table = EscapeBareAmpersands(cut);
  return S_OK;
}

HRESULT CheckWebHost(std::u16string_view host) {
  // S_FALSE passes SUCCEEDED just as S_OK does, so a caller must compare the value to tell an
  // empty host from a usable one.
  if (host.empty()) return S_FALSE;
  return IsServiceHost(std::u16string(host)) ? S_OK : E_INVALIDARG;
}

// The days are compared for being different, not later, so day 1 after day 365 counts as new.
bool IsTeamListDue(int dayOfYear, int hour, int lastDay) { return dayOfYear != lastDay && hour >= 9; }

bool IsTeamId(std::u16string_view id) {
  // Eighteen digits always fit a signed 64-bit integer, whose largest value has nineteen. Signs
  // and spaces are refused, leading zeros are not.
  if (id.empty() || id.size() > 18) return false;
  for (char16_t c : id)
    if (!IsDigit(c)) return false;
  return true;
}

bool IsHttpAddress(std::u16string_view address) {
  constexpr std::u16string_view kScheme = u"http://";
  if (address.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i)
    if (Lower(address[i]) != kScheme[i]) return false;
  const char16_t first = address[kScheme.size()];
  return first != u'/' && first != u'?' && first != u'#';
}
