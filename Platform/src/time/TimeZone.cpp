/*
 * Reads time zone rules in POSIX form, turns them into TIME_ZONE_INFORMATION and uses that to
 * convert UTC to local time. A rule comes from TZ itself or from the last line of a zone file;
 * RuleParser takes it apart, and ICU supplies the matching Windows names. The conversions count
 * milliseconds since 1970, with the calendar helpers translating to and from SYSTEMTIME. A bias is
 * in minutes and is subtracted from UTC to get local time, so zones west of Greenwich have a
 * positive one. Change dates with year 0 recur every year, and all parts here depend on that form.
 */
#include "platform/timezone.h"

#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <unistd.h>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace {

constexpr std::int64_t kMsPerMinute = 60'000;
constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day falls at its end.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted first to land in the right
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March; the 153 / 5 term yields the run of 31 and 30 day months starting there.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days. For 1970-01-01 the year is 1969, era 4, doy 306 and doe 135080: 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and years from March. The last line gives
// January and February back to the following calendar year.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365, so the last day of a leap year
  // does not spill into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it is used as an index; callers check it first.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// 0 = Sunday.
unsigned WeekdayOf(std::int64_t days) noexcept {
  // Day 0 was a Thursday, hence the 4. The second branch keeps the remainder from going wrong for
  // negative days: -5 gives 0 + 6, a Saturday.
  return static_cast<unsigned>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

// wDayOfWeek is not checked, since the date alone determines it. A second of 60 is refused.
bool ValidSystemTime(const SYSTEMTIME& t) noexcept {
  return t.wYear >= 1601 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 60 && t.wMilliseconds < 1000;
}

std::int64_t ToMs(const SYSTEMTIME& t) noexcept {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * kMsPerDay + t.wHour * 3'600'000LL +
         t.wMinute * kMsPerMinute + t.wSecond * 1000LL + t.wMilliseconds;
}

bool FromMs(std::int64_t ms, SYSTEMTIME& out) noexcept {
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  // Makes the time of day positive for moments before 1970: -1 ms becomes day -1 with 86,399,999
  // ms, which is 1969-12-31 23:59:59.999.
  if (rest < 0) {
    rest += kMsPerDay;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  // Outside the years a SYSTEMTIME may hold the call fails and leaves out untouched.
  if (y < 1601 || y > 30827) return false;
  out.wYear = static_cast<WORD>(y);
  out.wMonth = static_cast<WORD>(m);
  out.wDay = static_cast<WORD>(d);
  out.wDayOfWeek = static_cast<WORD>(WeekdayOf(days));
  out.wHour = static_cast<WORD>(rest / 3'600'000);
  out.wMinute = static_cast<WORD>(rest / kMsPerMinute % 60);
  out.wSecond = static_cast<WORD>(rest / 1000 % 60);
  out.wMilliseconds = static_cast<WORD>(rest % 1000);
  return true;
}

// The moment a change happens in `year`, in the local clock the date is
// written in; nothing when the date is no date.
std::optional<std::int64_t> ChangeMoment(const SYSTEMTIME& rule, std::int64_t year) noexcept {
  if (rule.wMonth < 1 || rule.wMonth > 12) return std::nullopt;
  const unsigned dim = DaysInMonth(year, rule.wMonth);
  unsigned day = 0;
  // With a year the rule is one fixed date. Without one, wDay is the week, 1 to 5, and wDayOfWeek
  // the weekday.
  if (rule.wYear != 0) {
    if (rule.wDay < 1 || rule.wDay > dim) return std::nullopt;
    day = rule.wDay;
  } else {
    if (rule.wDay < 1 || rule.wDay > 5 || rule.wDayOfWeek > 6) return std::nullopt;
    const unsigned first = WeekdayOf(DaysFromCivil(year, rule.wMonth, 1));
    // Finds the first such weekday and adds whole weeks. For the second Sunday of March 2024,
    // whose first day is a Friday: 1 + 2 + 7 = 10. Week 5 means the last one: in October 2024 it
    // gives 34, which the next line brings back to 27.
    day = 1 + (rule.wDayOfWeek + 7 - first) % 7 + (rule.wDay - 1u) * 7;
    while (day > dim) day -= 7;
  }
  // The hour is read as signed because RuleParser::Date may store a negative one, or one beyond
  // 23; either simply moves the moment to another day.
  const auto hours = static_cast<std::int16_t>(rule.wHour);
  return DaysFromCivil(year, rule.wMonth, day) * kMsPerDay + hours * 3'600'000LL +
         rule.wMinute * kMsPerMinute + rule.wSecond * 1000LL + rule.wMilliseconds;
}

bool InDaylightTime(const TIME_ZONE_INFORMATION& zone, std::int64_t utcMs) noexcept {
  // Month 0 marks a zone without daylight time.
  if (zone.DaylightDate.wMonth == 0) return false;
  // Everything is compared on the standard clock, which has no gap or repeated hour. The year of
  // the rule is taken from that clock too, not from UTC.
  const std::int64_t standardLocal = utcMs - (zone.Bias + zone.StandardBias) * kMsPerMinute;
  SYSTEMTIME local{};
  if (!FromMs(standardLocal, local)) return false;
  const std::int64_t year = local.wYear;
  // A rule bound to one year says nothing about others, so those count as standard time.
  if (zone.DaylightDate.wYear != 0 && zone.DaylightDate.wYear != year) return false;
  if (zone.StandardDate.wYear != 0 && zone.StandardDate.wYear != year) return false;
  const auto start = ChangeMoment(zone.DaylightDate, year);
  const auto endDaylight = ChangeMoment(zone.StandardDate, year);
  if (!start || !endDaylight) return false;
  // The end is written in daylight time; compare in standard time.
  const std::int64_t end =
      *endDaylight + (zone.DaylightBias - zone.StandardBias) * kMsPerMinute;
  // The start belongs to daylight time and the end does not. An end at 2:00 with a DaylightBias of
  // -60 is 1:00 on the standard clock.
  if (*start < end) return standardLocal >= *start && standardLocal < end;
  // Southern hemisphere: daylight time spans the turn of the year.
  return standardLocal >= *start || standardLocal < end;
}

void CopyName(std::u16string_view name, WCHAR (&field)[32]) noexcept {
  // Longer names are cut to 31 units so that the terminator fits the field.
  const std::size_t n = std::min<std::size_t>(name.size(), 31);
  for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<WCHAR>(name[i]);
  field[n] = 0;
}

// ---- POSIX rules ----------------------------------------------------------------------
class RuleParser {
 public:
  // Only a view is kept, so the text must outlive the parser. The methods move pos_ forward as
  // they read and do not go back after a failure.
  explicit RuleParser(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }
  // Moves on only when the character matches, so it serves both for optional signs and for
  // required separators.
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  std::optional<std::string> Name() {
    // The bracketed form allows digits and signs: "<+03>-3" has the name "+03". Both forms need at
    // least three characters.
    if (Take('<')) {
      const std::size_t close = text_.find('>', pos_);
      if (close == std::string_view::npos) return std::nullopt;
      std::string name(text_.substr(pos_, close - pos_));
      pos_ = close + 1;
      if (name.size() < 3) return std::nullopt;
      return name;
    }
    const std::size_t begin = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ - begin < 3) return std::nullopt;
    return std::string(text_.substr(begin, pos_ - begin));
  }

  // [+-]hh[:mm[:ss]] in seconds.
  std::optional<long> Time(int maxHours) {
    bool negative = false;
    if (Take('-')) negative = true;
    else Take('+');
    auto hours = Number(maxHours);
    if (!hours) return std::nullopt;
    long seconds = *hours * 3600;
    if (Take(':')) {
      auto minutes = Number(59);
      if (!minutes) return std::nullopt;
      seconds += *minutes * 60;
      if (Take(':')) {
        auto secs = Number(59);
        if (!secs) return std::nullopt;
        seconds += *secs;
      }
    }
    // The sign covers the whole time: "-5:30" is -(18000 + 1800) = -19800 seconds.
    return negative ? -seconds : seconds;
  }

  // Reads at most three digits, enough for 167 hours and too few to overflow. A fourth digit stays
  // in the text, where it makes the next step fail.
  std::optional<long> Number(long max) {
    const std::size_t begin = pos_;
    long value = 0;
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) &&
           pos_ - begin < 3) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (pos_ == begin || value > max) return std::nullopt;
    return value;
  }

  // Mm.w.d[/time]
  bool Date(SYSTEMTIME& out) {
    // Only the month, week and weekday form is accepted; rules that give the day of the year fail
    // here.
    if (!Take('M')) return false;
    auto month = Number(12);
    if (!month || *month < 1 || !Take('.')) return false;
    auto week = Number(5);
    if (!week || *week < 1 || !Take('.')) return false;
    auto weekday = Number(6);
    if (!weekday) return false;
    // Without a time the change happens at 2:00.
    long seconds = 2 * 3600;
    if (Take('/')) {
      auto time = Time(167);
      if (!time) return false;
      seconds = *time;
    }
    // Clearing leaves wYear at 0, which tells ChangeMoment that the date recurs.
    out = {};
    out.wMonth = static_cast<WORD>(*month);
    out.wDay = static_cast<WORD>(*week);
    out.wDayOfWeek = static_cast<WORD>(*weekday);
    // Whole hours towards minus infinity, so that minutes and seconds stay
    // positive.
    long hours = seconds / 3600;
    // "-1:30" is -5400 seconds: hour -1 with a rest of -1800, which becomes hour -2 with 30
    // minutes.
    long rest = seconds % 3600;
    if (rest < 0) {
      rest += 3600;
      --hours;
    }
    // A negative hour is stored as its 16-bit pattern, -2 as 65534, and ChangeMoment casts it
    // back.
    out.wHour = static_cast<WORD>(static_cast<std::int16_t>(hours));
    out.wMinute = static_cast<WORD>(rest / 60);
    out.wSecond = static_cast<WORD>(rest % 60);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::u16string Widen(std::string_view text) { return platform::Utf8ToUtf16(std::string(text)); }

std::u16string FromIcu(const icu::UnicodeString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.getBuffer()),
                        static_cast<std::size_t>(text.length()));
}

// Empty when ICU knows no Windows name for the zone; callers then keep the names they have.
std::u16string WindowsNameOf(const std::string& zoneId) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString windowsId;
  icu::TimeZone::getWindowsID(icu::UnicodeString::fromUTF8(zoneId), windowsId, status);
  if (U_FAILURE(status) || windowsId.isEmpty()) return {};
  return FromIcu(windowsId);
}

void SetWindowsNames(std::u16string_view windowsName, TIME_ZONE_INFORMATION& zone) noexcept {
  CopyName(windowsName, zone.StandardName);
  std::u16string daylight(windowsName);
  // "Pacific Standard Time" becomes "Pacific Daylight Time". A name without "Standard" is used for
  // both fields.
  const std::size_t at = daylight.find(u"Standard");
  if (at != std::u16string::npos) daylight.replace(at, 8, u"Daylight");
  CopyName(daylight, zone.DaylightName);
}

std::string ReadFirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The zone name the machine is set to, or empty.
std::string MachineZoneName(const char* tz) {
  // A non-empty TZ wins over the machine's files; the leading colon that marks a zone name is
  // dropped.
  if (tz && *tz) return tz[0] == ':' ? std::string(tz + 1) : std::string(tz);
  std::string name = ReadFirstLine("/etc/timezone");
  if (!name.empty()) return name;
  char target[4096];
  // readlink adds no terminator, so the string is built from the returned length. If the path is
  // no link the call fails and the name stays empty.
  const ssize_t n = readlink("/etc/localtime", target, sizeof target - 1);
  if (n <= 0) return {};
  std::string link(target, static_cast<std::size_t>(n));
  // Keeps what follows "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
  const std::size_t at = link.find("zoneinfo/");
  return at == std::string::npos ? std::string() : link.substr(at + 9);
}

}  // namespace

namespace platform {

// The result is put together in a local and copied out only once the whole rule has been read, so
// a failure leaves zone untouched.
bool TimeZoneFromPosixRule(std::string_view rule, TIME_ZONE_INFORMATION* zone) noexcept {
  if (!zone) return false;
  try {
    RuleParser parser(rule);
    const auto standardName = parser.Name();
    if (!standardName) return false;
    const auto standardOffset = parser.Time(24);
    if (!standardOffset) return false;
    TIME_ZONE_INFORMATION result{};
    // POSIX offsets, like Bias, are positive to the west, so no sign changes: "EST5EDT" gives
    // 18000 / 60 = 300.
    result.Bias = static_cast<LONG>(*standardOffset / 60);
    CopyName(Widen(*standardName), result.StandardName);
    if (!parser.AtEnd()) {
      const auto daylightName = parser.Name();
      if (!daylightName) return false;
      // Daylight time is one hour ahead by default, which is an hour less here: 18000 - 3600 =
      // 14400. An offset before the comma replaces it.
      long daylightOffset = *standardOffset - 3600;
      if (!parser.AtEnd() && parser.Peek() != ',') {
        const auto offset = parser.Time(24);
        if (!offset) return false;
        daylightOffset = *offset;
      }
      CopyName(Widen(*daylightName), result.DaylightName);
      SYSTEMTIME start{}, end{};
      if (parser.AtEnd()) {
        // No rule given: the C runtime's default, the United States' rule.
        RuleParser defaults("M3.2.0,M11.1.0");
        defaults.Date(start);
        defaults.Take(',');
        defaults.Date(end);
      } else {
        if (!parser.Take(',') || !parser.Date(start) || !parser.Take(',') || !parser.Date(end))
          return false;
      }
      // Relative to standard time: (14400 - 18000) / 60 = -60. StandardBias stays 0.
      result.DaylightBias = static_cast<LONG>((daylightOffset - *standardOffset) / 60);
      result.DaylightDate = start;
      result.StandardDate = end;
    }
    // Text left over after a complete rule makes the rule invalid.
    if (!parser.AtEnd()) return false;
    *zone = result;
    return true;
  } catch (...) {
    return false;
  }
}

std::string TimeZoneDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? std::string(dir) : std::string("/usr/share/zoneinfo");
}

std::string PosixRuleOfZoneFile(const std::string& path) {
  constexpr std::streamoff kMaxSize = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A TZif header alone takes 44 bytes, so anything shorter cannot be a zone file.
  if (size < 44 || size > kMaxSize) return {};
  in.seekg(0);
  std::string data(static_cast<std::size_t>(size), '\0');
  if (!in.read(data.data(), size)) return {};
  // The rule stands in a footer that exists from version 2 on; version 1 has a zero byte in this
  // place.
  if (data.compare(0, 4, "TZif") != 0 || data[4] < '2') return {};
  if (data.back() != '\n') return {};
  // The search starts before the final newline and so finds the one that opens the footer. For a
  // file ending in newline, "UTC0", newline, the four characters between are returned; an empty
  // footer gives an empty rule.
  const std::size_t begin = data.rfind('\n', data.size() - 2);
  if (begin == std::string::npos) return {};
  return data.substr(begin + 1, data.size() - begin - 2);
}

std::vector<SystemTimeZone> SystemTimeZones() {
  // Many zones share one Windows name; the set keeps each name once and in sorted order.
  std::set<std::u16string> names;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createTimeZoneIDEnumeration(
      UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, status));
  if (U_FAILURE(status) || !ids) {
    PlatformLog(LogLevel::Warning, "time zones: the zone list of ICU is not available");
    return {};
  }
  while (const icu::UnicodeString* id = ids->snext(status)) {
    if (U_FAILURE(status)) break;
    // A status of its own, so that one zone without a mapping does not end the enumeration.
    UErrorCode mapStatus = U_ZERO_ERROR;
    icu::UnicodeString windowsId;
    icu::TimeZone::getWindowsID(*id, windowsId, mapStatus);
    if (U_SUCCESS(mapStatus) && !windowsId.isEmpty()) names.insert(FromIcu(windowsId));
  }
  const std::string directory = TimeZoneDirectory();
  std::vector<SystemTimeZone> zones;
  for (const auto& name : names) {
    UErrorCode mapStatus = U_ZERO_ERROR;
    icu::UnicodeString golden;
    // "001" is the region code for the world and asks for the zone that stands for the Windows
    // name as a whole.
    icu::TimeZone::getIDForWindowsID(
        icu::UnicodeString(reinterpret_cast<const UChar*>(name.data()),
                           static_cast<int32_t>(name.size())),
        "001", golden, mapStatus);
    std::string zoneId;
    if (U_SUCCESS(mapStatus)) golden.toUTF8String(zoneId);
    SystemTimeZone zone;
    const std::string rule =
        zoneId.empty() ? std::string() : PosixRuleOfZoneFile(directory + "/" + zoneId);
    if (rule.empty() || !TimeZoneFromPosixRule(rule, &zone.information)) {
      PlatformLog(LogLevel::Warning, "time zones: no usable rule for \"" + Utf16ToUtf8(name) +
                                         "\" (" + zoneId + "); left out");
      continue;
    }
    zone.windowsName = name;
    zone.zoneId = zoneId;
    // Replaces the abbreviations from the rule, so this has to come after the parsing.
    SetWindowsNames(name, zone.information);
    // The display shows time ahead of UTC, the opposite sign of Bias: 300 appears as "-05:00" and
    // -330 as "+05:30". Zero is shown as plain "(UTC)".
    const LONG offset = -zone.information.Bias;
    std::u16string display = u"(UTC";
    if (offset != 0) {
      const LONG magnitude = offset < 0 ? -offset : offset;
      char text[16];
      std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                    static_cast<long>(magnitude / 60), static_cast<long>(magnitude % 60));
      display += Widen(text);
    }
    display += u") " + std::u16string(name) + u" (" + Widen(zoneId) + u")";
    zone.display = std::move(display);
    zones.push_back(std::move(zone));
  }
  return zones;
}

}  // namespace platform

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     LPSYSTEMTIME local) noexcept {
  if (!utc || !local || !ValidSystemTime(*utc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::int64_t utcMs = ToMs(*utc);
  // Without a zone the machine's own local time is used.
  if (!zone) {
    // Rounds down before 1970 as well: -1 ms belongs to second -1, not 0. That way the
    // milliseconds of the input can be carried over unchanged below.
    const std::int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    std::tm tm{};
    if (!platform::LocalTime(static_cast<std::time_t>(seconds), tm)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    SYSTEMTIME out{};
    out.wYear = static_cast<WORD>(tm.tm_year + 1900);
    out.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out.wDay = static_cast<WORD>(tm.tm_mday);
    out.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out.wHour = static_cast<WORD>(tm.tm_hour);
    out.wMinute = static_cast<WORD>(tm.tm_min);
    out.wSecond = static_cast<WORD>(tm.tm_sec);
    out.wMilliseconds = utc->wMilliseconds;
    *local = out;
    return TRUE;
  }
  // In a United States eastern summer this is 300 - 60 = 240 minutes.
  const LONG bias =
      zone->Bias + (InDaylightTime(*zone, utcMs) ? zone->DaylightBias : zone->StandardBias);
  // Built apart from local, so utc and local may be the same object and a failure changes nothing.
  SYSTEMTIME out{};
  if (!FromMs(utcMs - bias * kMsPerMinute, out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = out;
  return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) noexcept {
  if (!zone) return TIME_ZONE_ID_INVALID;
  try {
    TIME_ZONE_INFORMATION result{};
    bool found = false;
    const char* tz = std::getenv("TZ");
    // TZ may hold a rule or a zone name. "Europe/Berlin" fails as a rule, since no offset follows
    // "Europe", and is then looked up as a name.
    if (tz && *tz && tz[0] != ':') found = platform::TimeZoneFromPosixRule(tz, &result);
    if (!found) {
      const std::string name = MachineZoneName(tz);
      // The name becomes part of a path below the zone directory, so one containing ".." is not
      // looked up.
      if (!name.empty() && name.find("..") == std::string::npos) {
        const std::string rule =
            platform::PosixRuleOfZoneFile(platform::TimeZoneDirectory() + "/" + name);
        if (!rule.empty() && platform::TimeZoneFromPosixRule(rule, &result)) {
          found = true;
          const std::u16string windowsName = WindowsNameOf(name);
          // Without a Windows name the abbreviations of the rule remain.
          if (!windowsName.empty()) SetWindowsNames(windowsName, result);
        }
      }
    }
    *zone = result;
    // When nothing was found the caller has already received a zeroed zone, which amounts to UTC.
    if (!found || result.DaylightDate.wMonth == 0) return TIME_ZONE_ID_UNKNOWN;
    const std::timespec now = platform::WallClockNow();
    const std::int64_t nowMs = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    // Needs the current moment, since the answer tells which half of the year applies now.
    return InDaylightTime(result, nowMs) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
  } catch (...) {
    *zone = {};
    return TIME_ZONE_ID_UNKNOWN;
  }
}
