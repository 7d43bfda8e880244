// The log file against real files, a fixed wall clock and a file-status
// source that presents any creation date.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CZLLogFile.h"
#include "fake_clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::LogCapture;
using platform::test::ScopedEnv;
using platform::test::ScopedFakeClock;
using platform::test::TempDir;

// Open takes a UTF-16 path. The string returned here is a temporary, so the pointer from
// Wide(...).c_str() lives just to the end of the Open call it is written in and must not be kept.
std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

// Binary mode keeps CR and LF as they are on disk, since the tests compare bytes. A file that
// cannot be opened reads as an empty string, so an empty result does not prove that the file
// exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the bytes
// are in the file before a log opens it. Earlier content is replaced.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Splits at CR LF and leaves the pair out. For "a\r\nb\r\n" start moves 0, 3, 6 and ends at the
// size, 6; text after the last CR LF would leave it short and fail the expectation. Empty input
// gives no lines.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "a line without its CR LF";
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice counts once. The local copy makes
// begin and end belong to one container.
std::size_t CountContaining(const LogCapture& capture, const std::string& text) {
  const auto lines = capture.Lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find(text) != std::string::npos;
  }));
}

// 2005-01-05 14:03:07.250 UTC is 09:03:07.250 in the zone below.
class LogFileTest : public ::testing::Test {
 protected:
  // Builds a path in the test's own folder and creates nothing, so the tests can check whether the
  // log made the file.
  fs::path File(const char* name = "log.txt") const { return dir_ / name; }

  // January is outside the daylight saving period of this rule, so local time is UTC minus five
  // hours in these tests. Tests that reach 6 January stay in the same offset.
  ScopedEnv zone_{"TZ", "EST5EDT,M3.2.0,M11.1.0"};
  ScopedFakeClock clock_{2005, 1, 5, 14, 3, 7, 250};
  // Declared last and so destroyed first. Logs are locals of the test bodies, which end before the
  // fixture, so the files are closed by then.
  TempDir dir_;
};

// ---- Lines ---------------------------------------------------------------------------

struct LineCase {
  int formatBits;
  // An entry whose level is above this number is dropped, so the cases keep entryLevel at or below
  // it.
  int threshold;
  int entryLevel;
  // The whole content of the file after one entry, line end included.
  const char* expected;
};

TEST_F(LogFileTest, LinePrefixesAreByteExact) {
  // Bit 0x10 gives the line number, 0x02 the local date and time, 0x04 the seconds since the
  // opening and 0x08 the level. 0x18 therefore gives number and level, and 255 gives the four
  // together in a fixed order. 0x100 indents by entry level instead, which is why level 2 starts
  // further right than level 0.
  const LineCase cases[] = {
      {0, 1, 1, "text\r\n"},
      {0x18, 1, 1, "   1 - <1> - ~  text\r\n"},
      {0x02, 1, 1, "Jan 05 09:03:07.373 - ~  text\r\n"},
      {0x04, 1, 1, "(0000000.123) - ~  text\r\n"},
      {255, 1, 1, "   1 - Jan 05 09:03:07.373 - (0000000.123) - <1> - ~  text\r\n"},
      {0x100, 1, 0, " ~  text\r\n"},
      {0x100, 2, 2, "      ~  text\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "format bits 0x" << std::hex << c.formatBits
                                    << ", entry level " << c.entryLevel);
    // Each pass moves the clock by 123 ms, so it is set back here. Without this the third case,
    // the first with a date, would be written at 07.619 instead of 07.373.
    clock_.SetUtc(2005, 1, 5, 14, 3, 7, 250);
    CZLLogFile log;
    // The same path serves each case: flag 1 without 0x20 replaces the content, so the file holds
    // the line of the current case alone.
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, c.formatBits, c.threshold, 1, 0), 0);
    // Separates opening from writing: 07.250 plus 0.123 gives the stamp 07.373, while the elapsed
    // field shows 0.123. A mix-up of the two times would show.
    clock_.Advance(123ms);
    EXPECT_EQ(log.WriteLine(u"text", c.entryLevel), 0);
    log.Close();
    EXPECT_EQ(ReadBytes(File()), c.expected);
  }
}

TEST_F(LogFileTest, TextIsUtf8WithCrLfAndLogFormatsWide) {
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0, 1, 1, 0), 0);
  // The bare LF inside the text becomes CR LF, and a further CR LF ends the entry, so one call
  // yields two lines in the file.
  EXPECT_EQ(log.WriteLine(u"\u00E9\nx", 1), 0);
  EXPECT_EQ(log.Log(1, u"%s=%d", u"a", 5), 0);
  // Half of a surrogate pair has no UTF-8 form; the expected bytes EF BF BD are U+FFFD, the
  // replacement character. The space after D800 also ends the hex escape in the literal.
  EXPECT_EQ(log.Log(1, u"%s", u"\xD800 alone"), 0);
  log.Close();
  EXPECT_EQ(ReadBytes(File()), "\xC3\xA9\r\nx\r\na=5\r\n\xEF\xBF\xBD alone\r\n");
}

TEST_F(LogFileTest, LongEntriesAreCutToOneLineWithItsLineEnd) {
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0x18, 1, 1, 0), 0);
  // Far longer than a line may be, and sent through both Log and WriteLine, since both must cut at
  // the same length.
  const std::u16string longText(3000, u'x');
  EXPECT_EQ(log.Log(1, u"%s", longText.c_str()), 0);
  EXPECT_EQ(log.WriteLine(longText.c_str(), 1), 0);
  // A pair that would straddle the cut is dropped whole.
  const std::u16string prefix = u"   3 - <1> - ~  ";
  // The prefix has 16 characters, so 1005 letters fill the line to 1021 units, and the two units
  // of the emoji then lie across the cut. Changing the format bits or the entry's number of digits
  // changes this sum.
  std::u16string straddling(1021 - prefix.size(), u'y');
  straddling += u"\U0001F600tail";
  EXPECT_EQ(log.WriteLine(straddling.c_str(), 1), 0);
  log.Close();

  const auto lines = Lines(ReadBytes(File()));
  ASSERT_EQ(lines.size(), 3u);
  // Lines has removed the CR LF, so a full line is one short of kMaxLine here. That Lines finds
  // three complete lines also shows that cutting keeps the line end.
  EXPECT_EQ(lines[0].size() + 1, CZLLogFile::kMaxLine);
  EXPECT_EQ(lines[1].size() + 1, CZLLogFile::kMaxLine);
  EXPECT_EQ(lines[0].substr(0, 16), "   1 - <1> - ~  ");
  // Neither half of the pair remains, and the "tail" behind it does not move up into the free
  // place.
  EXPECT_EQ(lines[2], "   3 - <1> - ~  " + std::string(1021 - prefix.size(), 'y'));
}

// ---- Opening and closing -----------------------------------------------------------------

TEST_F(LogFileTest, NeverOpenedLogDropsEverything) {
  // A log that was not opened accepts calls and reports 0, so callers need no check of their own
  // before writing or closing.
  CZLLogFile log;
  EXPECT_EQ(log.WriteLine(u"dropped", 1), 0);
  EXPECT_EQ(log.Log(0, u"%d", 1), 0);
  EXPECT_EQ(log.Close(), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(LogFileTest, SecondOpenKeepsTheFirstSettings) {
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File("first.txt")).c_str(), 1, 0x10, 1, 1, 0), 0);
  // Result 4 means already open. This call differs from the first in path, flags, format and
  // threshold, so a setting taken over from it would show below.
  EXPECT_EQ(log.Open(Wide(File("second.txt")).c_str(), 0x21, 0x08, 2, 1, 0), 4);
  EXPECT_EQ(log.GetFlags(), 1);
  EXPECT_EQ(log.GetFormatFlags(), 0x10);
  log.WriteLine(u"one", 1);
  // Dropped under the first call's threshold of 1; the threshold of 2 from the refused call would
  // have let it through.
  log.WriteLine(u"two", 2);
  log.Close();
  EXPECT_EQ(ReadBytes(File("first.txt")), "   1 - ~  one\r\n");
  EXPECT_FALSE(fs::exists(File("second.txt")));
}

TEST_F(LogFileTest, OpenWithoutDestinationFails) {
  CZLLogFile log;
  EXPECT_EQ(log.Open(Wide(File()).c_str(), 0, 0, 1, 1, 0), 5);
  // 0x30 joins 0x10, delete if unused, and 0x20, append. Both say how to treat a file but name no
  // destination, so the result is 5, as with no flags at all.
  EXPECT_EQ(log.Open(Wide(File()).c_str(), 0x30, 0, 1, 1, 0), 5);
  EXPECT_EQ(log.WriteLine(u"nowhere", 1), 0);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(LogFileTest, DebuggerOnlyLogReachesTheLogHookOnly) {
  LogCapture capture;
  CZLLogFile log;
  // Flag 8 alone sends lines to the debugger. The path is passed but must have no effect, which
  // the empty folder shows at the end.
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 8, 0x08, 1, 1, 0), 0);
  EXPECT_EQ(log.WriteLine(u"for the debugger", 1), 0);
  log.Close();
  EXPECT_EQ(CountContaining(capture, "<1> - ~  for the debugger"), 1u);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// A sink that writes the platform's lines into a log (as the desktop
// program's does) knows the log's own copies and leaves them out; nothing
// else is marked.
TEST_F(LogFileTest, TheDebuggerCopyIsKnownToTheSinkItReaches) {
  // Static so that the lambda can reach it without a capture. It outlives the test, so it is
  // cleared for a repeated run in the same process.
  static std::vector<std::pair<std::string, bool>> seen;
  seen.clear();
  const platform::PlatformLogSink previous =
      platform::SetPlatformLogSink([](platform::LogLevel, std::string_view text) {
        // The mark must be read inside the sink, while the line is being delivered; after the
        // write it is false again, as the last expectation checks.
        seen.emplace_back(std::string(text), CZLLogFile::CopyingToDebugger());
      });
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 8, 0x08, 1, 1, 0), 0);
  EXPECT_EQ(log.WriteLine(u"copied", 1), 0);
  platform::PlatformLog(platform::LogLevel::Info, "from the platform");
  log.Close();
  // Put back before the first assertion: a failed ASSERT leaves the test at once and would keep
  // this sink installed for the tests that follow.
  platform::SetPlatformLogSink(previous);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].first.find("copied"), std::string::npos);
  EXPECT_TRUE(seen[0].second);
  EXPECT_EQ(seen[1], std::make_pair(std::string("from the platform"), false));
  EXPECT_FALSE(CZLLogFile::CopyingToDebugger());
}

TEST_F(LogFileTest, LevelThreshold) {
  // With threshold 1, entries of level 0 and 1 are written and those of level 2 are dropped,
  // through WriteLine and Log alike.
  CZLLogFile levelOne;
  ASSERT_EQ(levelOne.Open(Wide(File("one.txt")).c_str(), 1, 0, 1, 1, 0), 0);
  levelOne.WriteLine(u"zero", 0);
  levelOne.WriteLine(u"one", 1);
  levelOne.WriteLine(u"two", 2);
  levelOne.Log(2, u"%s", u"two again");
  levelOne.Close();
  EXPECT_EQ(ReadBytes(File("one.txt")), "zero\r\none\r\n");

  CZLLogFile levelZero;
  // Threshold 0 switches writing off altogether: even level 0 entries, which "not above the
  // threshold" would admit, leave the file empty.
  ASSERT_EQ(levelZero.Open(Wide(File("zero.txt")).c_str(), 1, 0, 0, 1, 0), 0);
  levelZero.WriteLine(u"zero", 0);
  levelZero.Log(0, u"%s", u"zero again");
  levelZero.Close();
  EXPECT_EQ(ReadBytes(File("zero.txt")), "");
}

TEST_F(LogFileTest, FolderAndNameFromTheFlags) {
  const fs::path temp = dir_ / "T";
  fs::create_directory(temp);
  ScopedEnv tmp("TMP", temp.string());
  {
    // The logs in these blocks have no Close call; the destructor closes them at the end of the
    // block, before the file is read.
    CZLLogFile log;
    // Flag 2 chooses the TMP folder and flag 4 a name made from the local opening time, day first.
    // Together they leave nothing of the given path in use.
    ASSERT_EQ(log.Open(Wide(dir_ / "ignored.log").c_str(), 2 | 4, 0, 1, 1, 0), 0);
    log.WriteLine(u"stamped", 1);
  }
  EXPECT_EQ(ReadBytes(temp / "05-Jan-05-09-03-07.log"), "stamped\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "ignored.log"));
  {
    CZLLogFile log;
    // With flag 2 alone the first argument is a plain name, placed in the TMP folder.
    ASSERT_EQ(log.Open(u"a.log", 2, 0, 1, 1, 0), 0);
    log.WriteLine(u"in TMP", 1);
  }
  EXPECT_EQ(ReadBytes(temp / "a.log"), "in TMP\r\n");
  {
    // An empty TMP counts as not set, and TEMP is used instead. Its value ends in a slash here, so
    // both forms of a folder must work. The earlier TMP value returns at the end of the block.
    ScopedEnv emptyTmp("TMP", "");
    ScopedEnv tempVar("TEMP", (dir_ / "T").string() + "/");
    CZLLogFile log;
    ASSERT_EQ(log.Open(u"b.log", 2, 0, 1, 1, 0), 0);
  }
  EXPECT_TRUE(fs::exists(temp / "b.log"));
  {
    CZLLogFile log;
    // With flag 4 alone the first argument is the folder. The test does not create F, so the log
    // must do it.
    ASSERT_EQ(log.Open(Wide(dir_ / "F").c_str(), 4, 0, 1, 1, 0), 0);
    log.WriteLine(u"in F", 1);
  }
  EXPECT_EQ(ReadBytes(dir_ / "F" / "05-Jan-05-09-03-07.log"), "in F\r\n");
}

TEST_F(LogFileTest, ReplaceOrAppend) {
  WriteBytes(File(), "old\r\n");
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0, 1, 1, 0), 0);
    log.WriteLine(u"new", 1);
  }
  EXPECT_EQ(ReadBytes(File()), "new\r\n");
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1 | 0x20, 0x10, 1, 1, 0), 0);
    log.WriteLine(u"more", 1);
  }
  // Appending keeps the earlier content, but numbering belongs to the log object and not to the
  // file: the added line is number 1 although a line stands before it.
  EXPECT_EQ(ReadBytes(File()), "new\r\n   1 - ~  more\r\n");
}

TEST_F(LogFileTest, UnusedNewFileIsDeletedOnClose) {
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File("unused.txt")).c_str(), 1 | 0x10, 0, 1, 1, 0), 0);
    // The file is made by Open, not by the first line; without this check the test would pass for
    // a log that creates it late.
    EXPECT_TRUE(fs::exists(File("unused.txt")));
    // An entry dropped by its level does not count as use, so the file is still deleted on
    // closing.
    log.WriteLine(u"dropped by level", 2);
    log.Close();
  }
  EXPECT_FALSE(fs::exists(File("unused.txt")));
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File("used.txt")).c_str(), 1 | 0x10, 0, 1, 1, 0), 0);
    log.WriteLine(u"kept", 1);
  }
  EXPECT_EQ(ReadBytes(File("used.txt")), "kept\r\n");
  // A file that had content when it was opened is not the log's to delete.
  WriteBytes(File("earlier.txt"), "earlier\r\n");
  {
    CZLLogFile log;
    // 0x20 keeps the earlier content and 0x10 asks for deletion if unused. Nothing is written, and
    // the file must still survive.
    ASSERT_EQ(log.Open(Wide(File("earlier.txt")).c_str(), 1 | 0x10 | 0x20, 0, 1, 1, 0), 0);
  }
  EXPECT_EQ(ReadBytes(File("earlier.txt")), "earlier\r\n");
}

TEST_F(LogFileTest, PathNamingAFolderLeavesTheLogClosed) {
  CZLLogFile log;
  EXPECT_EQ(log.Open(Wide(dir_.path()).c_str(), 1, 0, 1, 1, 0), 1);
  EXPECT_EQ(log.WriteLine(u"dropped", 1), 0);
  // Success here shows that the failed call left no state behind; a log that thought itself open
  // would return 4.
  EXPECT_EQ(log.Open(Wide(File()).c_str(), 1, 0, 1, 1, 0), 0);
}

// ---- Checks before each line -------------------------------------------------------------

// Presents a chosen creation time for every file while one is set.
class CreationTimes final : public platform::FileStatusSource {
 public:
  // The current source is taken before this object is installed. In the other order inner_ would
  // refer to this object, and Query would call itself without end.
  CreationTimes() : inner_(platform::CurrentFileStatusSource()) {
    previous_ = platform::SetFileStatusSource(this);
  }
  // Restores the source found at construction, so objects of this class must end in reverse order
  // of their creation.
  ~CreationTimes() override { platform::SetFileStatusSource(previous_); }

  // An empty value stops the replacement, and files show their real creation time again.
  void Present(std::optional<std::time_t> born) {
    std::lock_guard guard(mutex_);
    born_ = born;
  }

  int Query(int dirFd, const char* path, bool emptyPath,
            platform::FileStatus& status) noexcept override {
    // The real query comes first and outside the lock, so size and errors stay genuine; just the
    // creation time of a successful answer is replaced.
    const int error = inner_.Query(dirFd, path, emptyPath, status);
    std::lock_guard guard(mutex_);
    if (error == 0 && born_) status.born = timespec{*born_, 0};
    return error;
  }

 private:
  platform::FileStatusSource& inner_;
  platform::FileStatusSource* previous_ = nullptr;
  std::mutex mutex_;
  std::optional<std::time_t> born_;
};

constexpr std::time_t kNow = 1104933787;  // 2005-01-05 14:03:07 UTC, a Wednesday
constexpr std::time_t kDay = 86400;

TEST_F(LogFileTest, SizeLimitEmptiesTheFileAndNumbersGoOn) {
  CZLLogFile log;
  // Check mode 8 is the size limit, and the last argument is in units of 1024 bytes.
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0x10, 1, 8, 1), 0);
  int written = 0;
  // A line is 10 characters of prefix, 31 of text and CR LF, 43 bytes. After 23 lines the file has
  // 989 bytes and the loop goes on; after 24 it has 1032 and stops. This needs each line to be on
  // disk when WriteLine returns.
  while (fs::file_size(File()) < 1024) {
    ASSERT_EQ(log.WriteLine(u"a line of the log that fills it", 1), 0);
    ++written;
  }
  // The size is checked before a line is written, so the full file stays until this call. It is
  // then emptied, and the line gets number 25.
  ASSERT_EQ(log.WriteLine(u"after the limit", 1), 0);
  log.Close();
  EXPECT_EQ(ReadBytes(File()),
            platform::Utf16ToUtf8(platform::FormatWide(u"%4d - ~  after the limit\r\n", written + 1)));
}

struct RestartCase {
  // Bits: 2 weekly, 4 daily, 8 size limit; 10 is weekly with size limit.
  int checkMode;
  std::time_t born;
  bool restarts;
  const char* what;
};

TEST_F(LogFileTest, RestartsByCreationDate) {
  // Dates are compared in UTC. Twelve hours before kNow is 02:03:07 UTC on the same day, though
  // 21:03:07 on 4 January in local time, and must not restart the log. A creation date of the day
  // before, a Tuesday, still lies in the same week.
  const RestartCase cases[] = {
      {4, kNow - kDay, true, "daily, created yesterday"},
      {4, kNow - 12 * 3600, false, "daily, created earlier today (UTC; yesterday local)"},
      {2, kNow - 7 * kDay, true, "weekly, created a week ago"},
      {2, kNow - kDay, false, "weekly, created yesterday"},
      {10, kNow - 14 * kDay, true, "weekly and size limit, created two weeks ago"},
  };
  CreationTimes times;
  for (const RestartCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The opening and the first two lines must see a file born today; an old date already set here
    // would restart the log too early.
    times.Present(kNow);
    CZLLogFile log;
    // The limit of 1024 units is far above what three lines fill, so in the case with mode 10 the
    // date alone causes the restart.
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0x10, 1, c.checkMode, 1024), 0);
    ASSERT_EQ(log.WriteLine(u"first", 1), 0);
    ASSERT_EQ(log.WriteLine(u"second", 1), 0);
    // From here the file looks old, so the check before "third" is the one that decides.
    times.Present(c.born);
    ASSERT_EQ(log.WriteLine(u"third", 1), 0);
    times.Present(kNow);
    log.Close();
    // After a restart the earlier lines are gone, but the number goes on at 3.
    EXPECT_EQ(ReadBytes(File()), c.restarts ? "   3 - ~  third\r\n"
                                            : "   1 - ~  first\r\n   2 - ~  second\r\n   3 - ~  third\r\n");
  }
}

TEST_F(LogFileTest, RestartOfATimeStampedLogTakesANewName) {
  CreationTimes times;
  times.Present(kNow);
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(dir_ / "F").c_str(), 4, 0x10, 1, 4, 0), 0);
  ASSERT_EQ(log.WriteLine(u"first", 1), 0);
  // Here the clock moves and the presented creation time stays, so the file becomes yesterday's.
  // The new name is built from the new time, and the old file is removed.
  clock_.Advance(24h);
  ASSERT_EQ(log.WriteLine(u"next day", 1), 0);
  log.Close();
  EXPECT_FALSE(fs::exists(dir_ / "F" / "05-Jan-05-09-03-07.log"));
  EXPECT_EQ(ReadBytes(dir_ / "F" / "06-Jan-05-09-03-07.log"), "   2 - ~  next day\r\n");
}

TEST_F(LogFileTest, MissingFileDropsLinesWhenChecked) {
  // The system text for the error differs between platforms and may end in a line break, so the
  // expected line is built from it and trimmed: for "x\r\n" the last other character is at 0, and
  // one character is kept.
  const std::string message = "Problem getting file status: " +
      platform::Utf16ToUtf8(platform::GetSystemMessageText(DWORD{ERROR_FILE_NOT_FOUND}));
  const std::string expected = message.substr(0, message.find_last_not_of("\r\n") + 1);
  {
    LogCapture capture;
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0, 1, 8, 1024), 0);
    fs::remove(File());
    // The size check needs the file's status. When that fails, the line is dropped with result 6,
    // and the failure itself goes to the log hook once per line, hence the count of 2.
    EXPECT_EQ(log.WriteLine(u"lost", 1), 6);
    EXPECT_EQ(log.Log(1, u"%s", u"lost too"), 6);
    const auto lines = capture.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 2);
    EXPECT_EQ(CountContaining(capture, "lost"), 0u);
  }
  {
    LogCapture capture;
    CZLLogFile log;
    // Check mode 1 asks for no status before a line, so the missing file goes unnoticed and the
    // write reports success.
    ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0, 1, 1, 1024), 0);
    fs::remove(File());
    EXPECT_EQ(log.WriteLine(u"unchecked", 1), 0);
    EXPECT_EQ(CountContaining(capture, "Problem getting file status"), 0u);
  }
}

// ---- Threads and the application log ---------------------------------------------------

TEST_F(LogFileTest, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(), 1, 0x10, 1, 1, 0), 0);
  {
    // The threads join when this vector ends, at the close of the block, so no writer is left when
    // Close runs.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        // Odd entries arrive formatted through WriteLine, even ones through Log, so both paths
        // compete for the same numbers and the same file.
        for (int i = 0; i < kLines; ++i)
          if (i % 2) log.WriteLine(platform::FormatWide(u"thread %d line %d", t, i).c_str(), 1);
          else log.Log(1, u"thread %d line %d", t, i);
      });
  }
  log.Close();

  const auto lines = Lines(ReadBytes(File()));
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLines});
  std::set<int> numbers;
  std::set<std::pair<int, int>> entries;
  for (const auto& line : lines) {
    int number = 0, thread = -1, index = -1;
    char tail = 0;
    // Three fields must match. The trailing %c would match a fourth only if something followed the
    // index, such as the start of another line. The largest number, 8000, fits the four digits
    // read.
    ASSERT_EQ(std::sscanf(line.c_str(), "%4d - ~  thread %d line %d%c", &number, &thread, &index,
                          &tail), 3)
        << line;
    numbers.insert(number);
    entries.emplace(thread, index);
  }
  // 8000 different numbers with least 1 and greatest 8000 leave no gap and no repeat. The set of
  // thread and index pairs shows the same for the entries.
  EXPECT_EQ(numbers.size(), std::size_t{kThreads * kLines});
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), kThreads * kLines);
  EXPECT_EQ(entries.size(), std::size_t{kThreads * kLines});
}

TEST_F(LogFileTest, ApplicationLogSettings) {
  LogCapture capture;
  CZLLogFile log;
  // 41 is 1 + 8 + 0x20: file, debugger copy and append. Format 255 turns the four prefix fields
  // on.
  ASSERT_EQ(log.Open(Wide(File("ApplicationLog.txt")).c_str(), 41, 255, 1, 8, 4096), 0);
  clock_.Advance(1500ms);
  EXPECT_EQ(log.Log(1, u"output %d opened", 3), 0);
  log.Close();
  const std::string line = "   1 - Jan 05 09:03:08.750 - (0000001.500) - <1> - ~  output 3 opened";
  EXPECT_EQ(ReadBytes(File("ApplicationLog.txt")), line + "\r\n");
  // The copy for the debugger carries the full prefix but is compared without the line end.
  EXPECT_TRUE(capture.Contains(line));
}

// ---- Repeated reports ------------------------------------------------------------------

// A report made at every tick: the first line, then one count a minute; a
// changed text at once; what is still counted at the close is written then.
TEST_F(LogFileTest, RepeatedTextsAreCountedAndWrittenOnceAMinute) {
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(),
                     CZLLogFile::kFullPath | CZLLogFile::kCollapseRepeats, 0, 1, 1, 0),
            0);
  // The first report is written and 99 are counted. The steps of 20 ms add up to 2 s, so the loop
  // ends at 09:03:09.250, inside the first minute.
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
    clock_.Advance(20ms);
  }
  EXPECT_EQ(Lines(ReadBytes(File())), std::vector<std::string>{"The port is not open for output 0."});

  // Another text is written at once, and does not end the first one's minute.
  ASSERT_EQ(log.Log(1, u"No games were found to write to output %d.", 0), 0);
  clock_.Advance(58s);  // 09:04:07.250: a minute after the first line
  // This report ends the minute and is part of the count: 99 + 1 = 100. It also opens the next
  // minute at 09:04:07, in which the repeat below is the first one counted.
  ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
  ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
  EXPECT_EQ(Lines(ReadBytes(File())),
            (std::vector<std::string>{"The port is not open for output 0.",
                                      "No games were found to write to output 0.",
                                      "The port is not open for output 0. (100 times since 09:03:07)"}));

  // The second text came once only: its minute ends without a count; a
  // third text comes after it and is written at once.
  clock_.Advance(61s);
  // The time is now 09:05:08. This text's own minute began at 09:03:09 and is over with nothing
  // counted, so it is written as new. The other text's overdue count of 1 goes into the file
  // before it.
  ASSERT_EQ(log.WriteLine(u"No games were found to write to output 0.", 1), 0);
  log.Close();
  EXPECT_EQ(Lines(ReadBytes(File())),
            (std::vector<std::string>{"The port is not open for output 0.",
                                      "No games were found to write to output 0.",
                                      "The port is not open for output 0. (100 times since 09:03:07)",
                                      "The port is not open for output 0. (1 times since 09:04:07)",
                                      "No games were found to write to output 0."}));
}

// Levels above the threshold count for nothing, and a log without the flag
// writes every repeat as before.
TEST_F(LogFileTest, RepeatsAreCollapsedOnlyWhenAskedAndOnlyForWrittenLines) {
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File("every.txt")).c_str(), CZLLogFile::kFullPath, 0, 1, 1, 0), 0);
    for (int i = 0; i < 3; ++i) log.WriteLine(u"same", 1);
  }
  EXPECT_EQ(Lines(ReadBytes(File("every.txt"))), (std::vector<std::string>{"same", "same", "same"}));
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File("collapsed.txt")).c_str(),
                       CZLLogFile::kFullPath | CZLLogFile::kCollapseRepeats, 0, 1, 1, 0),
              0);
    // Dropped by level, so it must not open a minute; otherwise the level 1 entry after it would
    // be counted instead of written.
    log.WriteLine(u"detail", 2);
    log.WriteLine(u"detail", 1);
    // Must not be counted either, or closing would add a line with "(1 times".
    log.WriteLine(u"detail", 2);
  }
  EXPECT_EQ(Lines(ReadBytes(File("collapsed.txt"))), std::vector<std::string>{"detail"});
}

// The minute is counted in whole seconds from the line that opened it: a
// repeat one second short of it is only counted, one on its second is
// written with the count. What is still counted when the log closes (by
// Close or by its end) is written then, not lost.
TEST_F(LogFileTest, TheMinuteEndsOnItsSecondAndTheCloseWritesWhatIsStillCounted) {
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File()).c_str(),
                       CZLLogFile::kFullPath | CZLLogFile::kCollapseRepeats, 0, 1, 1, 0),
              0);
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);  // 09:03:07.250
    clock_.Advance(59s + 700ms);                                              // 09:04:06.950
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
    EXPECT_EQ(Lines(ReadBytes(File())), std::vector<std::string>{"The port is not open for output 0."});
    clock_.Advance(50ms);  // 09:04:07.000
    // Just 59.75 s have passed, but from second 07 to second 07 of the next minute is 60 in whole
    // seconds, so the count is written: the report at 09:04:06 and this one make 2.
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
    EXPECT_EQ(Lines(ReadBytes(File())),
              (std::vector<std::string>{"The port is not open for output 0.",
                                        "The port is not open for output 0. (2 times since 09:03:07)"}));
    // Two more within the new minute, then the log is closed.
    clock_.Advance(10s);
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
    ASSERT_EQ(log.WriteLine(u"The port is not open for output 0.", 1), 0);
    // Both repeats at 09:04:17 are still held back; Close writes them with the start of their
    // minute, 09:04:07.
    log.Close();
    EXPECT_EQ(Lines(ReadBytes(File())),
              (std::vector<std::string>{"The port is not open for output 0.",
                                        "The port is not open for output 0. (2 times since 09:03:07)",
                                        "The port is not open for output 0. (2 times since 09:04:07)"}));
  }
  {
    CZLLogFile log;
    ASSERT_EQ(log.Open(Wide(File("ended.txt")).c_str(),
                       CZLLogFile::kFullPath | CZLLogFile::kCollapseRepeats, 0, 1, 1, 0),
              0);
    // This log ends without Close, so its count of 1 must come from the destructor. The clock
    // still stands at 09:04:17.
    log.WriteLine(u"No games were found to write to output 1.", 1);
    log.WriteLine(u"No games were found to write to output 1.", 1);
  }
  EXPECT_EQ(Lines(ReadBytes(File("ended.txt"))),
            (std::vector<std::string>{"No games were found to write to output 1.",
                                      "No games were found to write to output 1. (1 times since 09:04:17)"}));
}

// A run of one failure that is over: its count is written at its end, the
// other texts keep counting, and the same failure later opens a new run
// with a line of its own at once.
TEST_F(LogFileTest, AnEndedRunWritesItsCountAndItsNextReportAtOnce) {
  CZLLogFile log;
  ASSERT_EQ(log.Open(Wide(File()).c_str(),
                     CZLLogFile::kFullPath | CZLLogFile::kCollapseRepeats, 0, 1, 1, 0),
            0);
  // Three rounds write each text once and count it twice. The clock does not move in this test, so
  // the counts come from EndRepeats and Close and not from a minute ending.
  for (int i = 0; i < 3; ++i) {
    log.WriteLine(u"Server a refused.", 1);
    log.WriteLine(u"Output 1 is down.", 1);
  }
  log.EndRepeats(u"Server a refused.");
  // A text without a run is ignored: no line and no error.
  log.EndRepeats(u"never written");
  EXPECT_EQ(Lines(ReadBytes(File())),
            (std::vector<std::string>{"Server a refused.", "Output 1 is down.",
                                      "Server a refused. (2 times since 09:03:07)"}));
  log.WriteLine(u"Server a refused.", 1);
  // Nothing was counted since the new run opened, so ending it adds no line. The other text's
  // count of 2 waits for Close.
  log.EndRepeats(u"Server a refused.");
  log.Close();
  EXPECT_EQ(Lines(ReadBytes(File())),
            (std::vector<std::string>{"Server a refused.", "Output 1 is down.",
                                      "Server a refused. (2 times since 09:03:07)",
                                      "Server a refused.",
                                      "Output 1 is down. (2 times since 09:03:07)"}));
}

}  // namespace
