// The wall clock and its fake, C-runtime time texts, OLE date arithmetic.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/unicode.h"
#include "platform/oledate.h"
#include "test_support.h"

namespace {

using platform::test::ScopedEnv;
using platform::test::ScopedFakeClock;

// Checks time reading, time texts and OLE dates. ScopedFakeClock replaces the clock for its scope,
// and the readers, including file status times, follow it until it ends. ScopedEnv sets the time
// zone where local time matters. UtcTm goes through UtcTime instead of filling fields by hand, so
// weekday and day of the year are right for the formatting tests. OLE dates are converted both
// ways and depend on neither clock nor zone.
std::tm UtcTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  platform::UtcTime(static_cast<std::time_t>(platform::DaysFromCivil(year, month, day) * 86400 +
                                             hour * 3600 + minute * 60 + second),
                    tm);
  return tm;
}

TEST(WallClock, FakeTimeIsWhatEveryReaderSees) {
  // Eastern time with its own rules in the string: daylight time runs from the second Sunday in
  // March to the first Sunday in November. July therefore tests daylight time.
  ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  ScopedFakeClock clock(2024, 7, 1, 12, 0, 0, 250);
  // The fake's fields are UTC: this is noon UTC on that day, which the zone turns into 8 o'clock.
  EXPECT_EQ(platform::CrtTime(), 1719835200);
  std::tm local{};
  ASSERT_TRUE(platform::LocalTime(platform::CrtTime(), local));
  EXPECT_EQ(local.tm_hour, 8);  // EDT
  _timeb tb{};
  _ftime(&tb);
  EXPECT_EQ(tb.millitm, 250);
  // The offset is in minutes west of UTC for standard time, so it stays 300 in July. The separate
  // flag reports daylight time.
  EXPECT_EQ(tb.timezone, 300);
  EXPECT_EQ(tb.dstflag, 1);
  char date[9];
  EXPECT_STREQ(_strdate(date), "07/01/24");
  char16_t time[9];
  EXPECT_EQ(std::u16string(_wstrtime(time)), u"08:00:00");

  // 180 days after 1 July is 28 December, where noon UTC is 7 o'clock local time.
  clock.Advance(std::chrono::hours(24 * 180));  // into standard time
  ASSERT_TRUE(platform::LocalTime(platform::CrtTime(), local));
  EXPECT_EQ(local.tm_hour, 7);
  // From here on every read moves the clock, so two reads in a row differ by exactly one second.
  clock.AdvanceOnEachRead(std::chrono::seconds(1));
  const auto first = platform::CrtTime();
  EXPECT_EQ(platform::CrtTime(), first + 1);
}

TEST(WallClock, RealClockIsBackAfterTheFake) {
  { ScopedFakeClock clock(2000, 1, 1); }
  // The bound lies in November 2023, far above the fake's year 2000, so a fake still in place
  // would fail.
  EXPECT_GT(platform::CrtTime(), 1700000000);
}

// A fake clock may go while other threads (a driver's timers) still read
// the time: its end waits for the reads of it that are under way, and the
// reads after it see the clock it replaced. Each clock lives on the heap, so
// a read of one already freed is caught by the sanitizer.
TEST(WallClock, AFakeClockEndsSafelyWhileOtherThreadsReadTheTime) {
  platform::test::TempDir dir;
  const std::u16string file = platform::Utf8ToUtf16((dir.path() / "f").string());
  { std::ofstream((dir.path() / "f").string()) << "x"; }
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      struct _stat status {};
      while (!stop.load()) {
        // The bound lies in 1998, below the fake's 2001, so the check holds whichever clock the
        // reader meets.
        EXPECT_GT(platform::CrtTime(), 900000000);
        // File status is read as well because its times follow the fake clock too.
        EXPECT_EQ(_wstat(file.c_str(), &status), 0);
        reads.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    // Destroyed at the end of each round, while the readers are still running.
    auto clock = std::make_unique<ScopedFakeClock>(2001, 2, 3);
    clock->AdvanceOnEachRead(std::chrono::milliseconds(1));
    // Each clock is read at least once before it goes (bounded).
    const long seen = reads.load();
    // The steady clock is independent of the fake and limits the wait to one second, so a stalled
    // reader cannot hang the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (reads.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(platform::CrtTime(), 1700000000);
}

// A file made while the fake clock runs is created on the fake day, so a
// log's weekly restart does not depend on the day the tests run.
TEST(WallClock, FilesMadeUnderTheFakeAreCreatedOnItsTimeLine) {
  platform::test::TempDir dir;
  const std::string path = (dir.path() / "made").string();
  const std::u16string wide = platform::Utf8ToUtf16(path);
  struct _stat status {};
  {
    ScopedFakeClock clock(2005, 4, 12, 12);
    std::ofstream(path) << "x";
    ASSERT_EQ(_wstat(wide.c_str(), &status), 0);
    // Compares with the fake's current time and not a fixed number. A minute of tolerance covers
    // the time between creating the file and reading it.
    EXPECT_NEAR(static_cast<double>(status.st_ctim.tv_sec),
                static_cast<double>(platform::CrtTime()), 60.0);
    // A second fake on top of the first. The file on disk is unchanged, yet its creation time now
    // appears in 2010, so the shift is applied when the status is read.
    ScopedFakeClock inner(2010, 8, 3, 6);
    ASSERT_EQ(_wstat(wide.c_str(), &status), 0);
    EXPECT_NEAR(static_cast<double>(status.st_ctim.tv_sec),
                static_cast<double>(platform::CrtTime()), 60.0);
  }
  // Both fakes have ended, the inner one first, and the file shows its real creation time again.
  ASSERT_EQ(_wstat(wide.c_str(), &status), 0);
  EXPECT_GT(status.st_ctim.tv_sec, 1700000000);
}

TEST(TimeText, WindowsRuntimeForms) {
  const std::tm jan = UtcTm(2005, 1, 5, 9, 3, 7);
  const std::string asc = platform::AscTime(jan);
  // The day has a leading zero, where the C standard's asctime pads with a space. The line break
  // at the end is part of the text.
  EXPECT_EQ(asc, "Wed Jan 05 09:03:07 2005\n");
  EXPECT_EQ(asc.substr(4, 15), "Jan 05 09:03:07");

  const std::tm dec = UtcTm(2005, 12, 31, 9, 3, 7);
  EXPECT_EQ(platform::FormatTime("%x", dec), "12/31/05");
  EXPECT_EQ(platform::FormatTime("%c", dec), "12/31/05 09:03:07");
  EXPECT_EQ(platform::FormatTime("%d-%b-%y-%H-%M-%S.log", dec), "31-Dec-05-09-03-07.log");
  EXPECT_EQ(platform::FormatTime("%Y-%m-%d %H%M%S", dec), "2005-12-31 090307");
  EXPECT_EQ(platform::FormatTime("%a, %d %b %Y %H:%M:%S GMT", dec), "Sat, 31 Dec 2005 09:03:07 GMT");
  // The # flag drops the leading zero, so 19 o'clock prints as 07 and then as 7.
  EXPECT_EQ(platform::FormatTime("%I:%M %p|%#I|%A %B|%j", UtcTm(2005, 12, 31, 19, 5, 0)),
            "07:05 PM|7|Saturday December|365");
  char16_t buffer[32];
  // Counts wide units without the terminator: five for the time and two for the quotation marks.
  EXPECT_EQ(wcsftime(buffer, 32, u"«%H:%M»", &dec), 7u);
  EXPECT_EQ(std::u16string(buffer), u"«09:03»");
  // Five units and a terminator do not fit into four, and the result is 0 instead of a shortened
  // text.
  EXPECT_EQ(wcsftime(buffer, 4, u"%H:%M", &dec), 0u);

  // With a zero offset the local texts below show the same hour as the fake's UTC fields.
  ScopedEnv zone("TZ", "UTC0");
  ScopedFakeClock clock(2005, 12, 31, 9, 3, 7);
  char date[9];
  EXPECT_STREQ(_strdate(date), "12/31/05");
  EXPECT_EQ(platform::CTime(platform::CrtTime()), "Sat Dec 31 09:03:07 2005\n");
}

TEST(OleDate, CalendarArithmetic) {
  struct Case {
    double date;
    int year, month, day, hour, minute, second, weekday;
  } const cases[] = {
      {0.0, 1899, 12, 30, 0, 0, 0, 6},
      {-1.25, 1899, 12, 29, 6, 0, 0, 5},
      {38717.5, 2005, 12, 31, 12, 0, 0, 6},
      {2.0 + 19.0 / 24 + 5.0 / 1440, 1900, 1, 1, 19, 5, 0, 1},
      {-657434.0, 100, 1, 1, 0, 0, 0, 5},
      {2958465.0 + 86399.0 / 86400, 9999, 12, 31, 23, 59, 59, 5},
  };
  // Day 0 is 30 December 1899 and weekdays count from Sunday as 0. For negative dates the fraction
  // still counts forward from midnight: -1.25 is day -1, 29 December, plus a quarter day, so 6
  // o'clock. The first and last valid days are among the cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    platform::CivilTime civil;
    ASSERT_TRUE(platform::DateToCivil(c.date, civil));
    EXPECT_EQ(civil.year, c.year);
    EXPECT_EQ(civil.month, c.month);
    EXPECT_EQ(civil.day, c.day);
    EXPECT_EQ(civil.hour, c.hour);
    EXPECT_EQ(civil.minute, c.minute);
    EXPECT_EQ(civil.second, c.second);
    EXPECT_EQ(civil.dayOfWeek, c.weekday);
    double back = 0;
    ASSERT_TRUE(platform::CivilToDate(civil, back));
    EXPECT_NEAR(back, c.date, 1e-9);
  }
  platform::CivilTime civil;
  // One day before the first valid date. The next line is one day past the last, and NaN is
  // refused too.
  EXPECT_FALSE(platform::DateToCivil(-657435.0, civil));
  EXPECT_FALSE(platform::DateToCivil(2958466.0, civil));
  EXPECT_FALSE(platform::DateToCivil(std::nan(""), civil));
  // Rounds to the nearest second, carrying into the next day.
  ASSERT_TRUE(platform::DateToCivil(1.0 - 0.4 / 86400, civil));
  // The input is 0.4 seconds before the end of 30 December, which rounds up to midnight on the
  // 31st.
  EXPECT_EQ(civil.day, 31);
  EXPECT_EQ(civil.hour, 0);
  double date = 0;
  // 2005 is not a leap year, so 29 February is refused and not moved to 1 March. Year 99 is below
  // the first valid year, 100.
  EXPECT_FALSE(platform::CivilToDate({2005, 2, 29, 0, 0, 0, 0, 0}, date));
  EXPECT_FALSE(platform::CivilToDate({99, 1, 1, 0, 0, 0, 0, 0}, date));
  EXPECT_TRUE(platform::CivilToDate({2005, 12, 31, 9, 3, 7, 999, 0}, date));
  EXPECT_DOUBLE_EQ(date, 38717.0 + (9 * 3600 + 3 * 60 + 7) / 86400.0);  // milliseconds dropped
}

}  // namespace
