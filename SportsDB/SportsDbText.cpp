/*
 * Checks, folds and quotes names byte by byte with ASCII rules alone, independent of the locale,
 * so the bytes of a longer UTF-8 character pass through folding and quoting unchanged.
 */
#include "SportsDbText.h"

#include "platform/unicode.h"

namespace sportsdb {
namespace {

// A is 65 and a is 97, hence the 32.
char LowerChar(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool IsAlpha(char16_t c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char16_t c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerChar(c);
  return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

// _1 passes and 1st fails, as a digit may not come first.
bool IsPlainIdentifier(std::string_view name) noexcept {
  if (name.empty()) return false;
  if (!IsAlpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name) {
    if (!IsAlpha(static_cast<unsigned char>(c)) && !IsDigit(static_cast<unsigned char>(c)) &&
        c != '_')
      return false;
  }
  return true;
}

// The hyphen is allowed here but not in IsPlainIdentifier; the length counts UTF-16 units.
bool IsDatabaseName(std::u16string_view name) noexcept {
  if (name.empty() || name.size() > 64) return false;
  for (char16_t c : name) {
    if (!IsAlpha(c) && !IsDigit(c) && c != u'_' && c != u'-') return false;
  }
  return true;
}

// The name a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The text O'Neil becomes 'O''Neil'; without the doubling the literal would end after the O.
std::string QuoteLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string ToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string ToUtf16(std::string_view text) { return platform::Utf8ToUtf16(text); }

}  // namespace sportsdb
