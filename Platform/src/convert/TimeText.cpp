/*
 * Renders calendar times as text with built-in English day and month names. Formatting goes
 * through AppendFormat, which copies literal characters and hands each % directive to
 * AppendConversion; composite directives such as %c call back into AppendFormat with a fixed
 * format. The UTF-16 formatter cuts its input into literals and single directives, runs each
 * directive through the narrow formatter and widens the result. The C-style functions at the end
 * copy such text into caller buffers, either from a given time or from the current local time.
 */
#include <cstring>

#include "platform/clock.h"
#include "platform/codepage.h"

namespace platform {
namespace {

constexpr const char* kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};

// An index outside the table yields "?", so a badly filled tm cannot read past the array. The
// count must match the table, whose length is lost in the pointer.
const char* Name(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "?";
}

// Digits are gathered lowest first and then written back in reverse. Width counts digits only,
// with the sign extra, so -5 at width 2 gives "-05"; dropZeros turns the padding off.
void AppendNumber(std::string& out, long value, int width, bool dropZeros) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the most negative long well defined.
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value)
                                     : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  if (negative) out.push_back('-');
  if (!dropZeros)
    for (int i = n; i < width; ++i) out.push_back('0');
  while (n) out.push_back(digits[--n]);
}

int Hour12(int hour) { return hour % 12 == 0 ? 12 : hour % 12; }

// Days before the year's first firstDay fall in week 0. If January 1 is a Wednesday and weeks
// start on Sunday, (0 + 7 - 3) / 7 is 0, and the Sunday at tm_yday 4 gives (4 + 7 - 0) / 7 = 1.
int WeekOfYear(const std::tm& tm, int firstDay) {
  const int weekday = (tm.tm_wday + 7 - firstDay) % 7;
  return (tm.tm_yday + 7 - weekday) / 7;
}

void AppendConversion(std::string& out, char c, bool alternate, const std::tm& tm);

void AppendFormat(std::string& out, std::string_view format, const std::tm& tm) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    bool alternate = false;
    if (format[++i] == '#' && i + 1 < format.size()) {
      alternate = true;
      ++i;
    }
    AppendConversion(out, format[i], alternate, tm);
  }
}

void AppendConversion(std::string& out, char c, bool alternate, const std::tm& tm) {
  switch (c) {
    case 'a': out += Name(kShortDays, 7, tm.tm_wday); break;
    case 'A': out += Name(kLongDays, 7, tm.tm_wday); break;
    case 'b': case 'h': out += Name(kShortMonths, 12, tm.tm_mon); break;
    case 'B': out += Name(kLongMonths, 12, tm.tm_mon); break;
    // The alternate flag is not passed on, so %#c gives the same text as %c.
    case 'c': AppendFormat(out, "%m/%d/%y %H:%M:%S", tm); break;
    case 'd': AppendNumber(out, tm.tm_mday, 2, alternate); break;
    case 'H': AppendNumber(out, tm.tm_hour, 2, alternate); break;
    case 'I': AppendNumber(out, Hour12(tm.tm_hour), 2, alternate); break;
    case 'j': AppendNumber(out, tm.tm_yday + 1, 3, alternate); break;
    case 'm': AppendNumber(out, tm.tm_mon + 1, 2, alternate); break;
    case 'M': AppendNumber(out, tm.tm_min, 2, alternate); break;
    case 'p': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
    case 'S': AppendNumber(out, tm.tm_sec, 2, alternate); break;
    case 'U': AppendNumber(out, WeekOfYear(tm, 0), 2, alternate); break;
    case 'w': AppendNumber(out, tm.tm_wday, 1, alternate); break;
    case 'W': AppendNumber(out, WeekOfYear(tm, 1), 2, alternate); break;
    case 'x': AppendFormat(out, "%m/%d/%y", tm); break;
    case 'X': AppendFormat(out, "%H:%M:%S", tm); break;
    // The remainder can be negative for years before 1900, so it is shifted back: tm_year -1
    // (1899) gives -1 + 100 = 99.
    case 'y': AppendNumber(out, ((tm.tm_year % 100) + 100) % 100, 2, alternate); break;
    case 'Y': AppendNumber(out, tm.tm_year + 1900L, 1, alternate); break;
    case 'z': {
      const long minutes = tm.tm_gmtoff / 60;
      out.push_back(minutes < 0 ? '-' : '+');
      const long magnitude = minutes < 0 ? -minutes : minutes;
      // Hours and minutes are packed into one four-digit number: 330 minutes becomes 5 * 100 + 30,
      // printed as 0530 after the sign.
      AppendNumber(out, magnitude / 60 * 100 + magnitude % 60, 4, false);
      break;
    }
    case 'Z': if (tm.tm_zone) out += tm.tm_zone; break;
    case '%': out.push_back('%'); break;
    default:
      // Not a conversion this runtime knows: kept as written.
      out.push_back('%');
      out.push_back(c);
      break;
  }
}

std::tm LocalNow() {
  std::tm tm{};
  LocalTime(WallClockNow().tv_sec, tm);
  return tm;
}

}  // namespace

std::string AscTime(const std::tm& tm) {
  std::string out;
  out.reserve(26);
  out += Name(kShortDays, 7, tm.tm_wday);
  out.push_back(' ');
  out += Name(kShortMonths, 12, tm.tm_mon);
  out.push_back(' ');
  AppendFormat(out, "%d %H:%M:%S ", tm);
  AppendNumber(out, tm.tm_year + 1900L, 1, false);
  out.push_back('\n');
  return out;
}

std::string CTime(std::time_t t) {
  std::tm tm{};
  return LocalTime(t, tm) ? AscTime(tm) : std::string();
}

std::string FormatTime(std::string_view format, const std::tm& tm) {
  std::string out;
  AppendFormat(out, format, tm);
  return out;
}

std::u16string FormatTime(std::u16string_view format, const std::tm& tm) {
  // Conversions are ASCII, so the text around them passes through 1252
  // unchanged; characters outside it are kept by formatting piecewise.
  std::u16string out;
  std::size_t start = 0;
  // Running to i == size lets the literal after the last directive be flushed before the loop
  // breaks.
  for (std::size_t i = 0; i <= format.size(); ++i) {
    const bool literalEnd = i == format.size() || format[i] == u'%';
    if (!literalEnd) continue;
    out.append(format.substr(start, i - start));
    if (i == format.size()) break;
    std::size_t end = i + 1;
    if (end < format.size() && format[end] == u'#') ++end;
    if (end < format.size()) ++end;
    std::string directive;
    for (std::size_t k = i; k < end; ++k)
      directive.push_back(format[k] < 0x80 ? static_cast<char>(format[k]) : '?');
    out += AnsiToWide(FormatTime(directive, tm));
    start = end;
    // The loop's increment then lands on end, so the second % of %% is not taken as a new
    // directive.
    i = end - 1;
  }
  return out;
}

}  // namespace platform

std::size_t wcsftime(char16_t* buffer, std::size_t count, const char16_t* format,
                     const std::tm* tm) noexcept {
  if (!buffer || count == 0) return 0;
  // Terminated first, so that each later failure leaves an empty string.
  buffer[0] = 0;
  if (!format || !tm) return 0;
  try {
    std::size_t length = 0;
    while (format[length]) ++length;
    const std::u16string text = platform::FormatTime(std::u16string_view(format, length), *tm);
    // Text that exactly fills count is refused too, because the terminator needs a unit of its
    // own.
    if (text.size() >= count) return 0;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return text.size();
  } catch (...) {
    return 0;
  }
}

namespace {
// Writes at most 8 characters and a terminator, so the buffer needs room for 9.
template <typename Char>
Char* WriteNow(Char* buffer, std::string_view format) {
  if (!buffer) return buffer;
  const std::string text = platform::FormatTime(format, platform::LocalNow());
  std::size_t i = 0;
  for (; i < text.size() && i < 8; ++i) buffer[i] = static_cast<Char>(text[i]);
  buffer[i] = 0;
  return buffer;
}
}  // namespace

char* _strdate(char* buffer) noexcept { return WriteNow(buffer, "%m/%d/%y"); }
char16_t* _wstrdate(char16_t* buffer) noexcept { return WriteNow(buffer, "%m/%d/%y"); }
char* _strtime(char* buffer) noexcept { return WriteNow(buffer, "%H:%M:%S"); }
char16_t* _wstrtime(char16_t* buffer) noexcept { return WriteNow(buffer, "%H:%M:%S"); }
