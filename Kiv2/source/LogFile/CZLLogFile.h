// The text log every driver and the desktop program keep: one line per entry
// with optional prefixes (line number, time of day, elapsed seconds, level),
// filtered by level, optionally copied to the debugger output, and kept in
// bounds by daily or weekly restarts and a size limit.
//
// With kCollapseRepeats a text that comes again is written once: its
// repeats are counted and written at most once a minute as
// "<text> (N times since HH:MM:SS)", so a report made at every tick of a
// timer costs a line a minute, not one a tick. Another text is written at
// once.
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/types.h"

class CZLLogFile {
 public:
  // Results of the operations.
  enum Result : int {
    kDone = 0,
    kOpenFailed = 1,
    kAlreadyOpen = 4,
    kNoDestination = 5,
    kStatusFailed = 6,
  };

  // Open flags.
  enum OpenFlag : int {
    kFullPath = 0x01,
    kTempFolder = 0x02,
    kTimeStampedName = 0x04,
    kDebuggerOutput = 0x08,
    kDeleteIfUnused = 0x10,
    kAppend = 0x20,
    kCollapseRepeats = 0x40,
  };

  // Format bits, in the order their prefixes appear in a line.
  enum FormatBit : int {
    kLineNumber = 0x10,
    kTimeOfDay = 0x02,
    kElapsedSeconds = 0x04,
    kLevel = 0x08,
    kIndent = 0x100,
  };

  // Check modes, run before each line.
  enum CheckMode : int {
    kNoCheck = 0x01,
    kWeeklyRestart = 0x02,
    kDailyRestart = 0x04,
    kSizeLimit = 0x08,
  };

  // The longest entry and the longest line, line end included.
  static constexpr std::size_t kMaxLine = 1023;
  // How often a repeated text's count is written, at most (seconds).
  static constexpr std::time_t kRepeatInterval = 60;
  // The most texts whose repeats are counted at once; texts beyond it are
  // written every time.
  static constexpr std::size_t kMaxCountedTexts = 256;

  CZLLogFile();
  virtual ~CZLLogFile();
  CZLLogFile(const CZLLogFile&) = delete;
  CZLLogFile& operator=(const CZLLogFile&) = delete;

  int Open(LPCWSTR path, int openFlags, int formatBits, int level, int checkMode,
           int maximumKilobytes);

  // Formats the entry with the platform's wide formatter and writes it as one
  // line; the arguments of a literal format are checked at compile time.
  template <typename... Args>
  int Log(int level, platform::WideFormat<Args...> format, const Args&... args) {
    std::lock_guard guard(lock_);
    if (!open_ || level > level_) return kDone;
    return WriteEntry(platform::FormatWide<Args...>(format, args...), level);
  }
  template <typename... Args>
  int Log(int level, platform::RuntimeFormat<char16_t> format, const Args&... args) {
    std::lock_guard guard(lock_);
    if (!open_ || level > level_) return kDone;
    return WriteEntry(platform::FormatWide(format, args...), level);
  }

  int WriteLine(LPCWSTR text, int level);
  // With kCollapseRepeats: the counts of the repeats not yet written, now,
  // so that a line written next comes after them.
  void WriteRepeatCounts();
  // With kCollapseRepeats: ends the repeats of `text` (a run of one failure
  // that is over): the count not yet written, now, and the text forgotten,
  // so that its next report is written at once.
  void EndRepeats(std::u16string_view text);
  int Close();

  // Whether this thread is inside a log's copy of a line to the debugger
  // output: a platform log sink that writes into a log skips those, since
  // the line is in that log already.
  static bool CopyingToDebugger() noexcept;

  int GetFormatFlags();
  int GetFlags();

 private:
  // Cuts a formatted entry to its buffer and writes it with WriteLine.
  int WriteEntry(std::u16string entry, int level);
  int WriteCheckedLine(std::u16string_view text, int level);
  // The repeat rule of kCollapseRepeats around WriteCheckedLine; the caller
  // holds the lock.
  int WriteCollapsed(std::u16string_view text, int level);
  // Writes the counts of the texts (other than `except`) whose minute is
  // over and forgets them; with `all`, every pending count.
  void WritePendingCounts(std::time_t now, std::u16string_view except, bool all);
  int CheckFile();
  int Restart();
  int OpenFile(const std::u16string& path);
  void EmptyFile();
  std::u16string BuildLine(std::u16string_view text, int level) const;
  std::u16string TimeStampedName(const _timeb& now) const;
  bool WritesToFile() const;

  std::recursive_mutex lock_;
  platform::TextFile* file_ = nullptr;
  _timeb openedAt_{};
  int formatBits_ = 0;
  int level_ = 1;
  int open_ = 0;
  int openFlags_ = 0;
  int lineCount_ = 0;
  std::u16string path_;
  int emptyAtOpen_ = 0;
  int toFile_ = 0;
  int checkMode_ = kNoCheck;
  std::int64_t maximumSize_ = 0;

  struct Repeats {
    int level = 1;
    std::time_t since = 0;  // when the text was last written
    long count = 0;         // repeats not written since then
  };
  std::map<std::u16string, Repeats, std::less<>> repeats_;
};
