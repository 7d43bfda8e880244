// The zone conversion on literal zone records, POSIX rules, and the tz
// database's zones against the C runtime's own conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "platform/timezone.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace {

// A change date in the form the zone records use. With year 0 it recurs yearly: day is then the
// week of the month, 1 to 5 with 5 the last, and dayOfWeek counts from Sunday as 0. With a year
// set, day is a day of the month. An all-zero date means no change.
struct Date {
  WORD year, month, dayOfWeek, day, hour, minute;
};

SYSTEMTIME Rule(Date d) {
  SYSTEMTIME t{};
  t.wYear = d.year;
  t.wMonth = d.month;
  t.wDayOfWeek = d.dayOfWeek;
  t.wDay = d.day;
  t.wHour = d.hour;
  t.wMinute = d.minute;
  return t;
}

// Bias is in minutes and is added to local time to get UTC, so zones east of Greenwich are
// negative. StandardBias stays 0.
TIME_ZONE_INFORMATION Zone(LONG bias, LONG daylightBias, Date standard, Date daylight) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = bias;
  zone.DaylightBias = daylightBias;
  zone.StandardDate = Rule(standard);
  zone.DaylightDate = Rule(daylight);
  return zone;
}

// The weekday is left 0, so a correct one in a converted time must have been worked out from the
// date.
SYSTEMTIME Utc(int y, int mo, int d, int h, int mi) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  return t;
}

std::string Text(const SYSTEMTIME& t) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute);
  return text;
}

// A refused conversion gives "failed", which no formatted time equals, so it shows up as a
// mismatch in the caller.
std::string Local(const TIME_ZONE_INFORMATION& zone, SYSTEMTIME utc) {
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return "failed";
  return Text(local);
}

// Hour -1 as it looks in the unsigned field: the change falls at 23:00 on the day before the named
// one.
constexpr WORD kNegativeOne = static_cast<WORD>(-1);

// Most cases come in pairs, the last minute before a change and the change itself. A change time
// is read on the clock in force before it: Eastern's 02:00 in March is 07:00 UTC (bias 300), its
// 02:00 in November 06:00 UTC (300 - 60).
TEST(TimeZoneConversion, RecordsConvertByTheirRules) {
  const auto eastern = Zone(300, -60, {0, 11, 0, 1, 2, 0}, {0, 3, 0, 2, 2, 0});
  // Daylight time starts in October and ends in April, so it spans the turn of the year and
  // January is inside it.
  const auto sydney = Zone(-600, -60, {0, 4, 0, 1, 3, 0}, {0, 10, 0, 1, 2, 0});
  const auto berlin = Zone(-60, -60, {0, 10, 0, 5, 3, 0}, {0, 3, 0, 5, 2, 0});
  const auto tokyo = Zone(-540, 0, {}, {});
  // Dates with a year apply to that year alone: July 2024 is in daylight time, July 2025 is not.
  const auto eastern2024 = Zone(300, -60, {2024, 11, 0, 3, 2, 0}, {2024, 3, 0, 10, 2, 0});
  // Hour 26 runs into the next day: the fourth Thursday of March 2030 is the 28th, so the change
  // comes on Friday the 29th at 02:00 local, 00:00 UTC.
  const auto jerusalem = Zone(-120, -60, {0, 10, 0, 5, 2, 0}, {0, 3, 4, 4, 26, 0});
  // The last Sunday of March 2030 is the 31st, and hour -1 puts the change at 23:00 on the 30th,
  // 01:00 UTC on the 31st.
  const auto nuuk = Zone(120, -60, {0, 10, 0, 5, 0, 0}, {0, 3, 0, 5, kNegativeOne, 0});
  const struct {
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {&eastern, Utc(2024, 1, 15, 12, 0), "2024-01-15 07:00"},
      {&eastern, Utc(2024, 7, 1, 12, 0), "2024-07-01 08:00"},
      {&eastern, Utc(2024, 3, 10, 6, 59), "2024-03-10 01:59"},
      {&eastern, Utc(2024, 3, 10, 7, 0), "2024-03-10 03:00"},
      {&eastern, Utc(2024, 11, 3, 5, 59), "2024-11-03 01:59"},
      {&eastern, Utc(2024, 11, 3, 6, 0), "2024-11-03 01:00"},
      {&sydney, Utc(2024, 1, 15, 0, 0), "2024-01-15 11:00"},
      {&sydney, Utc(2024, 4, 6, 15, 59), "2024-04-07 02:59"},
      {&sydney, Utc(2024, 4, 6, 16, 0), "2024-04-07 02:00"},
      {&sydney, Utc(2024, 10, 5, 15, 59), "2024-10-06 01:59"},
      {&sydney, Utc(2024, 10, 5, 16, 0), "2024-10-06 03:00"},
      {&berlin, Utc(2024, 3, 31, 0, 59), "2024-03-31 01:59"},
      {&berlin, Utc(2024, 3, 31, 1, 0), "2024-03-31 03:00"},
      {&berlin, Utc(2024, 10, 27, 0, 59), "2024-10-27 02:59"},
      {&berlin, Utc(2024, 10, 27, 1, 0), "2024-10-27 02:00"},
      {&berlin, Utc(2025, 3, 30, 1, 0), "2025-03-30 03:00"},
      {&tokyo, Utc(2024, 7, 1, 0, 0), "2024-07-01 09:00"},
      {&eastern2024, Utc(2024, 7, 1, 12, 0), "2024-07-01 08:00"},
      {&eastern2024, Utc(2025, 7, 1, 12, 0), "2025-07-01 07:00"},
      {&jerusalem, Utc(2030, 3, 28, 23, 59), "2030-03-29 01:59"},
      {&jerusalem, Utc(2030, 3, 29, 0, 0), "2030-03-29 03:00"},
      {&nuuk, Utc(2030, 3, 31, 0, 59), "2030-03-30 22:59"},
      {&nuuk, Utc(2030, 3, 31, 1, 0), "2030-03-31 00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Local(*c.zone, c.utc), c.local) << Text(c.utc) << " bias " << c.zone->Bias;
}

TEST(TimeZoneConversion, RejectsMissingOrInvalidInput) {
  const auto tokyo = Zone(-540, 0, {}, {});
  SYSTEMTIME utc = Utc(2024, 2, 30, 0, 0), local{};
  // Clearing the last error makes sure the code read below was set by this call.
  SetLastError(0);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&tokyo, &utc, &local));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A valid leap day, so that the next two refusals can come only from the null pointers; the
  // final call takes the same values and succeeds.
  utc = Utc(2024, 2, 29, 0, 0);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&tokyo, nullptr, &local));
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&tokyo, &utc, nullptr));
  EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(&tokyo, &utc, &local));
  EXPECT_EQ(local.wDayOfWeek, 4);  // 2024-02-29 is a Thursday
}

TEST(TimeZoneConversion, NullZoneIsTheMachineZone) {
  platform::test::ScopedEnv tz("TZ", ":Asia/Tokyo");
  // The C runtime keeps the zone it has read, so tzset is needed after each change of TZ.
  tzset();
  SYSTEMTIME utc = Utc(2024, 7, 1, 12, 0), local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  EXPECT_EQ(Text(local), "2024-07-01 21:00");
}

TEST(PosixRules, ConvertOrAreRefused) {
  TIME_ZONE_INFORMATION zone{};
  ASSERT_TRUE(platform::TimeZoneFromPosixRule("EST5EDT,M3.2.0,M11.1.0", &zone));
  // POSIX offsets count hours west of Greenwich, the same sign as Bias: 5 becomes 300.
  EXPECT_EQ(zone.Bias, 300);
  EXPECT_EQ(zone.StandardBias, 0);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_EQ(std::u16string(zone.StandardName), u"EST");
  EXPECT_EQ(std::u16string(zone.DaylightName), u"EDT");
  // The fields follow the order of "Mmonth.week.weekday"; hour 2 is the POSIX default when the
  // rule gives no time. The dates are references into zone, so the loop has to run before zone is
  // filled again.
  const struct {
    const SYSTEMTIME& date;
    WORD month, week, weekday, hour;
  } dates[] = {{zone.DaylightDate, 3, 2, 0, 2}, {zone.StandardDate, 11, 1, 0, 2}};
  for (const auto& d : dates) {
    EXPECT_EQ(d.date.wYear, 0);
    EXPECT_EQ(d.date.wMonth, d.month);
    EXPECT_EQ(d.date.wDay, d.week);
    EXPECT_EQ(d.date.wDayOfWeek, d.weekday);
    EXPECT_EQ(d.date.wHour, d.hour);
  }

  ASSERT_TRUE(
      platform::TimeZoneFromPosixRule("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45", &zone));
  // 12 h 45 min east is -(12 * 60 + 45) = -765. The daylight name carries no offset, so it is one
  // hour ahead.
  EXPECT_EQ(zone.Bias, -765);
  EXPECT_EQ(zone.DaylightBias, -60);
  EXPECT_EQ(zone.DaylightDate.wHour, 2);
  EXPECT_EQ(zone.DaylightDate.wMinute, 45);
  EXPECT_EQ(zone.StandardDate.wHour, 3);
  EXPECT_EQ(zone.StandardDate.wMinute, 45);
  EXPECT_EQ(std::u16string(zone.StandardName), u"+1245");

  ASSERT_TRUE(platform::TimeZoneFromPosixRule("JST-9", &zone));
  EXPECT_EQ(zone.Bias, -540);
  // The case before left month 9 here, so the 0 shows that a rule without daylight time clears the
  // old dates.
  EXPECT_EQ(zone.DaylightDate.wMonth, 0);

  ASSERT_TRUE(platform::TimeZoneFromPosixRule("IST-2IDT,M3.4.4/26,M10.5.0", &zone));
  // The field is unsigned; the cast reads it back as the signed hour, which matters for the -1
  // below.
  EXPECT_EQ(static_cast<std::int16_t>(zone.DaylightDate.wHour), 26);
  ASSERT_TRUE(platform::TimeZoneFromPosixRule("<-02>2<-01>,M3.5.0/-1,M10.5.0/0", &zone));
  EXPECT_EQ(static_cast<std::int16_t>(zone.DaylightDate.wHour), -1);
  // An explicit 0 must not be taken for a missing time, which would give 2.
  EXPECT_EQ(zone.StandardDate.wHour, 0);

  TIME_ZONE_INFORMATION untouched{};
  // A marker value: a refused rule must leave the caller's record as it was.
  untouched.Bias = 12345;
  for (const char* bad : {"A1B,J60,J300", "", "EST", "EST5x", "EST5EDT,M3.2.0", "EST5EDT,60,300"}) {
    EXPECT_FALSE(platform::TimeZoneFromPosixRule(bad, &untouched)) << bad;
    EXPECT_EQ(untouched.Bias, 12345) << bad;
  }
}

std::map<std::u16string, platform::SystemTimeZone> ZonesByName() {
  std::map<std::u16string, platform::SystemTimeZone> zones;
  // emplace keeps the first record of a name, so a repeated name would make the map smaller than
  // the list, which OneRecordPerWindowsName checks.
  for (auto& zone : platform::SystemTimeZones()) zones.emplace(zone.windowsName, zone);
  return zones;
}

TEST(SystemTimeZones, OneRecordPerWindowsName) {
  const auto list = platform::SystemTimeZones();
  EXPECT_GE(list.size(), 100u);
  const auto zones = ZonesByName();
  EXPECT_EQ(zones.size(), list.size());
  // The name array holds 32 characters, the last for the terminating null.
  for (const auto& zone : list) EXPECT_LE(std::u16string(zone.information.StandardName).size(), 31u);
  ASSERT_TRUE(zones.contains(u"Eastern Standard Time"));
  const auto& eastern = zones.at(u"Eastern Standard Time");
  EXPECT_EQ(eastern.zoneId, "America/New_York");
  EXPECT_EQ(eastern.display, u"(UTC-05:00) Eastern Standard Time (America/New_York)");
  EXPECT_EQ(std::u16string(eastern.information.StandardName), u"Eastern Standard Time");
  EXPECT_EQ(std::u16string(eastern.information.DaylightName), u"Eastern Daylight Time");
  EXPECT_EQ(eastern.information.Bias, 300);
}

// Our conversion of each zone's record against glibc under the zone's own
// file: every hour of 2030 and every minute of the two hours around each
// change.
TEST(SystemTimeZones, AgreeWithTheCRuntime) {
  const auto zones = ZonesByName();
  for (const char16_t* name :
       {u"Eastern Standard Time", u"W. Europe Standard Time", u"AUS Eastern Standard Time",
        u"Tokyo Standard Time", u"E. South America Standard Time", u"Israel Standard Time",
        u"Greenland Standard Time", u"Egypt Standard Time", u"Pacific SA Standard Time"}) {
    ASSERT_TRUE(zones.contains(name)) << platform::Utf16ToUtf8(name);
    const auto& zone = zones.at(name);
    platform::test::ScopedEnv tz("TZ", ":" + zone.zoneId);
    tzset();
    // gmtime_r gives the UTC fields whatever TZ says, and localtime_r the expected local time
    // under the zone's file. Both sides are compared as text, down to the minute.
    const auto compare = [&](std::time_t t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      std::tm utcTm{};
      gmtime_r(&t, &utcTm);
      SYSTEMTIME utc = Utc(utcTm.tm_year + 1900, utcTm.tm_mon + 1, utcTm.tm_mday, utcTm.tm_hour,
                           utcTm.tm_min);
      char expected[40];
      std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
      return Local(zone.information, utc) == expected;
    };
    const std::time_t start = 1893456000;  // 2030-01-01 00:00 UTC
    long previousOffset = 0;
    int failures = 0;
    for (std::time_t t = start; t < start + 365 * 86400; t += 3600) {
      // The count goes up on each mismatch, but just the first two are reported, so a wrong zone
      // does not flood the log.
      if (!compare(t) && ++failures < 3) ADD_FAILURE() << zone.zoneId << " at " << t;
      std::tm tm{};
      localtime_r(&t, &tm);
      // previousOffset holds nothing useful at the first hour, hence the test against start. A new
      // offset at t means the change came after t - 3600 and no later than t, so the minutes from
      // t - 7200 up to t + 3600 cover at least an hour on either side.
      if (t != start && tm.tm_gmtoff != previousOffset) {
        for (std::time_t m = t - 7200; m < t + 3600; m += 60)
          if (!compare(m) && ++failures < 3) ADD_FAILURE() << zone.zoneId << " at " << m;
      }
      previousOffset = tm.tm_gmtoff;
    }
    EXPECT_EQ(failures, 0) << zone.zoneId;
  }
  // The loop's ScopedEnv objects are gone by now; this makes the C runtime read TZ again as it
  // stands.
  tzset();
}

TEST(GetTimeZoneInformation, ReadsTheMachineZone) {
  TIME_ZONE_INFORMATION zone{};
  {
    platform::test::ScopedEnv tz("TZ", ":Europe/Berlin");
    tzset();
    const DWORD id = GetTimeZoneInformation(&zone);
    // Which of the two it is depends on the date the test runs.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(std::u16string(zone.StandardName), u"W. Europe Standard Time");
    EXPECT_EQ(zone.Bias, -60);
  }
  {
    platform::test::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    tzset();
    GetTimeZoneInformation(&zone);
    // With a rule in TZ the names come from the rule itself, not from the Windows list.
    EXPECT_EQ(std::u16string(zone.StandardName), u"EST");
    EXPECT_EQ(zone.Bias, 300);
  }
  {
    platform::test::ScopedEnv tz("TZ", "Asia/Tokyo");
    tzset();
    // The answer for a zone without daylight time.
    EXPECT_EQ(GetTimeZoneInformation(&zone), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(std::u16string(zone.StandardName), u"Tokyo Standard Time");
  }
  tzset();
  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

}  // namespace
