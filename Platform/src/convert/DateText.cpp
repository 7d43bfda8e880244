// OLE dates as text, in the fixed en-US forms, and SYSTEMTIME conversions.
#include <cmath>
#include <optional>

#include "platform/conversions.h"
#include "platform/oledate.h"
#include "platform/wstring.h"

namespace platform {
namespace {

// Lower case because MonthName folds the input before it compares.
constexpr const char16_t* kMonths[] = {u"january", u"february", u"march",     u"april",
                                       u"may",     u"june",     u"july",      u"august",
                                       u"september", u"october", u"november", u"december"};

// Pads with zeros up to width but never cuts: 7 at width 2 gives "07", 2024 at width 1 stays
// whole. The value must not be negative, since its remainders would not map to digits.
void AppendNumber(std::u16string& out, int value, int width) {
  char16_t digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char16_t>(u'0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = n; i < width; ++i) out.push_back(u'0');
  while (n) out.push_back(digits[--n]);
}

void AppendDate(std::u16string& out, const CivilTime& c) {
  AppendNumber(out, c.month, 1);
  out.push_back(u'/');
  AppendNumber(out, c.day, 1);
  out.push_back(u'/');
  AppendNumber(out, c.year, 4);
}

void AppendTime(std::u16string& out, const CivilTime& c) {
  // Hours 0 and 12 both show as 12; hour 13 shows as 1, with PM added below.
  AppendNumber(out, c.hour % 12 == 0 ? 12 : c.hour % 12, 1);
  out.push_back(u':');
  AppendNumber(out, c.minute, 2);
  out.push_back(u':');
  AppendNumber(out, c.second, 2);
  out += c.hour < 12 ? u" AM" : u" PM";
}

// A small scanner over the date grammar.
class DateScanner {
 public:
  explicit DateScanner(std::u16string_view text) : s_(text) {}

  // Accepts a date, a time, or a date followed by a time, and the whole text must be used up. The
  // position and fields are not reset, so a scanner serves one call.
  bool Parse(DATE& date) {
    SkipBlanks();
    if (AtEnd()) return false;
    const std::size_t start = pos_;
    const bool haveDate = ParseDate();
    // "10:30" is tried as a date first: the 10 is read, the colon is no date separator, and the
    // time parser has to start again from the 1.
    if (!haveDate) pos_ = start;
    SkipBlanks();
    bool haveTime = false;
    if (!AtEnd()) {
      haveTime = ParseTime();
      if (!haveTime) return false;
      SkipBlanks();
    }
    if (!AtEnd() || (!haveDate && !haveTime)) return false;
    if (!haveDate) {
      // A time alone is a fraction of a day: 6:00 gives 21600 / 86400 = 0.25.
      date = (hour_ * 3600 + minute_ * 60 + second_) / 86400.0;
      return true;
    }
    // The time fields are still 0 when no time was given, so a bare date means midnight.
    CivilTime c;
    c.year = year_;
    c.month = month_;
    c.day = day_;
    c.hour = hour_;
    c.minute = minute_;
    c.second = second_;
    return CivilToDate(c, date);
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // Returns 0 at the end, which is no digit, letter or separator, so the parsing methods need no
  // end checks of their own.
  char16_t Peek() const { return AtEnd() ? 0 : s_[pos_]; }
  void SkipBlanks() {
    while (!AtEnd() && (s_[pos_] == u' ' || s_[pos_] == u'\t')) ++pos_;
  }
  static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
  static bool IsLetter(char16_t c) { return (c | 0x20) >= u'a' && (c | 0x20) <= u'z'; }

  // Up to 4 digits; `digits` receives how many.
  std::optional<int> Number(int* digits = nullptr) {
    int value = 0;
    int n = 0;
    // Reads a fifth digit on purpose: "12345" is then refused as a whole instead of being split
    // after four. The cap also keeps value from overflowing.
    while (IsDigit(Peek()) && n < 5) {
      value = value * 10 + (Peek() - u'0');
      ++pos_;
      ++n;
    }
    if (n == 0 || n > 4) return std::nullopt;
    if (digits) *digits = n;
    return value;
  }

  std::optional<int> MonthName() {
    const std::size_t start = pos_;
    while (IsLetter(Peek())) ++pos_;
    // The whole run of letters must be a full name or its first three letters: "sep" and
    // "september" match, "sept" does not.
    const std::u16string word = AsciiToLower(s_.substr(start, pos_ - start));
    if (word.size() < 3) return std::nullopt;
    for (int m = 0; m < 12; ++m) {
      const std::u16string_view name = kMonths[m];
      if (word == name || word == name.substr(0, 3)) return m + 1;
    }
    return std::nullopt;
  }

  // The number of digits decides, not the value: "29" becomes 2029 and "30" becomes 1930, while
  // "0029" stays 29.
  static int ExpandYear(int year, int digits) {
    if (digits > 2) return year;
    return year < 30 ? 2000 + year : 1900 + year;
  }

  bool ParseDate() {
    if (IsLetter(Peek())) return ParseMonthFirst();
    int digits1 = 0;
    const auto first = Number(&digits1);
    if (!first) return false;
    const char16_t sep = Peek();
    if (sep == u' ' || sep == u'\t') return ParseDayFirst(*first);
    if (sep != u'/' && sep != u'-') return false;
    ++pos_;
    const auto second = Number();
    // Both separators must be the same, so "3/5-2024" is refused.
    if (!second || Peek() != sep) return false;
    ++pos_;
    int digits3 = 0;
    const auto third = Number(&digits3);
    if (!third) return false;
    // Four leading digits mean year, month, day; otherwise the order is month, day, year.
    // "2024-03-05" and "3/5/2024" both give March 5.
    if (digits1 == 4) return Set(*first, *second, *third);
    return Set(ExpandYear(*third, digits3), *first, *second);
  }

  // "Mon D, YYYY"
  bool ParseMonthFirst() {
    const auto month = MonthName();
    if (!month) return false;
    SkipBlanks();
    const auto day = Number();
    if (!day) return false;
    if (Peek() == u',') ++pos_;
    SkipBlanks();
    int digits = 0;
    const auto year = Number(&digits);
    return year && Set(ExpandYear(*year, digits), *month, *day);
  }

  // "D Mon YYYY"
  bool ParseDayFirst(int day) {
    SkipBlanks();
    const auto month = MonthName();
    if (!month) return false;
    SkipBlanks();
    int digits = 0;
    const auto year = Number(&digits);
    return year && Set(ExpandYear(*year, digits), *month, day);
  }

  // The fields are stored before they are checked, so they count only when this returns true. The
  // month is tested first, so DaysInMonth is asked only about a real month.
  bool Set(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
  }

  bool ParseTime() {
    const auto hour = Number();
    if (!hour || Peek() != u':') return false;
    ++pos_;
    int digits = 0;
    const auto minute = Number(&digits);
    // Minutes and seconds need exactly two digits: "9:05" passes and "9:5" fails.
    if (!minute || digits != 2) return false;
    int second = 0;
    if (Peek() == u':') {
      ++pos_;
      const auto s = Number(&digits);
      if (!s || digits != 2) return false;
      second = *s;
    }
    SkipBlanks();
    int h = *hour;
    if ((Peek() | 0x20) == u'a' || (Peek() | 0x20) == u'p') {
      const bool pm = (Peek() | 0x20) == u'p';
      ++pos_;
      if ((Peek() | 0x20) != u'm') return false;
      ++pos_;
      if (h < 1 || h > 12) return false;
      // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. With a marker the hour must be 1 to
      // 12, so "13:00 PM" was refused above.
      h = h % 12 + (pm ? 12 : 0);
    }
    if (h > 23 || *minute > 59 || second > 59) return false;
    hour_ = h;
    minute_ = *minute;
    second_ = second;
    return true;
  }

  // Only a view: the caller's text must outlive the scanner.
  std::u16string_view s_;
  std::size_t pos_ = 0;
  int year_ = 0, month_ = 0, day_ = 0, hour_ = 0, minute_ = 0, second_ = 0;
};

}  // namespace

std::u16string DateToText(DATE date, ULONG flags) {
  CivilTime c;
  if (!DateToCivil(date, c)) return {};
  const bool midnight = c.hour == 0 && c.minute == 0 && c.second == 0;
  // Day zero of OLE dates, the day a pure time value falls on. By default 0.25 therefore prints as
  // "6:00:00 AM" without a date, and 0 as "12:00:00 AM"; on other days midnight is left out.
  const bool dayZero = c.year == 1899 && c.month == 12 && c.day == 30;
  bool showDate = !dayZero;
  bool showTime = !midnight || dayZero;
  // When both flags are set, the time-only one wins.
  if (flags & VAR_TIMEVALUEONLY) {
    showDate = false;
    showTime = true;
  } else if (flags & VAR_DATEVALUEONLY) {
    showDate = true;
    showTime = false;
  }
  std::u16string out;
  if (showDate) AppendDate(out, c);
  if (showDate && showTime) out.push_back(u' ');
  if (showTime) AppendTime(out, c);
  return out;
}

bool ParseDate(std::u16string_view text, DATE& date) { return DateScanner(text).Parse(date); }

}  // namespace platform

HRESULT VarBstrFromDate(DATE date, LCID /*lcid*/, ULONG flags, BSTR* out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    const std::u16string text = platform::DateToText(date, flags);
    // DateToText returns an empty string only when the date can't be converted, since at least one
    // part is shown otherwise.
    if (text.empty()) return E_INVALIDARG;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VarDateFromStr(LPCOLESTR text, LCID /*lcid*/, ULONG /*flags*/, DATE* out) noexcept {
  if (!text || !out) return E_INVALIDARG;
  try {
    // Parsed into a local, so the caller's value changes only on success.
    DATE date = 0;
    if (!platform::ParseDate(std::u16string_view(text, wcslen(text)), date))
      return DISP_E_TYPEMISMATCH;
    *out = date;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

// The day of the week and the milliseconds in the input are ignored.
INT SystemTimeToVariantTime(LPSYSTEMTIME time, DOUBLE* date) noexcept {
  if (!time || !date) return FALSE;
  platform::CivilTime c;
  c.year = time->wYear;
  c.month = time->wMonth;
  c.day = time->wDay;
  c.hour = time->wHour;
  c.minute = time->wMinute;
  c.second = time->wSecond;
  return platform::CivilToDate(c, *date) ? TRUE : FALSE;
}

INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME time) noexcept {
  if (!time) return FALSE;
  platform::CivilTime c;
  // Tested before the first write, so a failed conversion leaves the caller's structure as it was.
  if (!platform::DateToCivil(date, c)) return FALSE;
  time->wYear = static_cast<WORD>(c.year);
  time->wMonth = static_cast<WORD>(c.month);
  time->wDayOfWeek = static_cast<WORD>(c.dayOfWeek);
  time->wDay = static_cast<WORD>(c.day);
  time->wHour = static_cast<WORD>(c.hour);
  time->wMinute = static_cast<WORD>(c.minute);
  time->wSecond = static_cast<WORD>(c.second);
  time->wMilliseconds = 0;
  return TRUE;
}
