#include "CZLLogFile.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/errors.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "platform/unicode.h"

namespace {

// Lines of a log on their way to the debugger output on this thread.
// In the static TLS block: the drivers' modules, loaded at run time, link
// this class, and the leak checker trips over their dynamic TLS blocks.
thread_local int t_debuggerCopies __attribute__((tls_model("initial-exec"))) = 0;


constexpr char16_t kTimeStampFormat[] = u"%d-%b-%y-%H-%M-%S.log";

bool EndsInSeparator(std::u16string_view path) {
  return !path.empty() && (path.back() == u'\\' || path.back() == u'/');
}

void AddSeparator(std::u16string& path) {
  if (!path.empty() && !EndsInSeparator(path)) path += u'/';
}

// The Win32 code a failed status read stands for, so the message reads as the
// system's own text for it.
DWORD Win32FromStatusErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// Cuts `text` to at most `limit` code units without splitting a surrogate
// pair.
void CutText(std::u16string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t size = limit;
  if (size > 0 && text[size - 1] >= 0xD800 && text[size - 1] <= 0xDBFF &&
      text[size] >= 0xDC00 && text[size] <= 0xDFFF)
    --size;
  text.resize(size);
}

// "<text> (N times since HH:MM:SS)", the local time of `since`; the text is
// cut so the count stays on the line.
std::u16string CountLine(std::u16string_view text, long count, std::time_t since) {
  std::tm local{};
  const std::u16string time =
      platform::LocalTime(since, local) ? platform::FormatTime(u"%H:%M:%S", local) : u"?";
  const std::u16string suffix = platform::FormatWide(u" (%ld times since %s)", count, time.c_str());
  std::u16string line(text);
  CutText(line, CZLLogFile::kMaxLine / 2);
  return line + suffix;
}

double ElapsedSeconds(const _timeb& from, const _timeb& to) {
  return static_cast<double>(to.time - from.time) +
         (static_cast<int>(to.millitm) - static_cast<int>(from.millitm)) / 1000.0;
}

}  // namespace

CZLLogFile::CZLLogFile() = default;

CZLLogFile::~CZLLogFile() { Close(); }

bool CZLLogFile::WritesToFile() const { return toFile_ != 0; }

std::u16string CZLLogFile::TimeStampedName(const _timeb& now) const {
  std::tm local{};
  if (!platform::LocalTime(now.time, local)) return u"";
  char16_t name[64] = {};
  if (wcsftime(name, std::size(name), kTimeStampFormat, &local) == 0) return u"";
  return name;
}

int CZLLogFile::Open(LPCWSTR path, int openFlags, int formatBits, int level, int checkMode,
                     int maximumKilobytes) {
  std::lock_guard guard(lock_);
  if (open_) return kAlreadyOpen;

  openFlags_ = openFlags;
  formatBits_ = formatBits;
  level_ = level;
  checkMode_ = checkMode;
  maximumSize_ = static_cast<std::int64_t>(maximumKilobytes) * 1024;
  lineCount_ = 0;
  emptyAtOpen_ = 0;
  toFile_ = (openFlags & (kFullPath | kTempFolder | kTimeStampedName)) != 0;
  _ftime(&openedAt_);

  const std::u16string argument = path ? path : u"";
  std::u16string full;
  if (openFlags & kFullPath) {
    full = argument;
  } else {
    if (openFlags & kTempFolder) {
      char16_t folder[MAX_PATH + 1] = {};
      DWORD length = GetEnvironmentVariableW(u"TMP", folder, MAX_PATH + 1);
      if (length == 0 || length > MAX_PATH)
        length = GetEnvironmentVariableW(u"TEMP", folder, MAX_PATH + 1);
      if (length > 0 && length <= MAX_PATH) {
        full = folder;
        AddSeparator(full);
      }
    }
    if (openFlags & kTimeStampedName) {
      if (full.empty() && !argument.empty()) {
        full = argument;
        CreateDirectoryW(full.c_str(), nullptr);  // an existing folder is fine; open decides
      }
      AddSeparator(full);
      full += TimeStampedName(openedAt_);
    } else {
      AddSeparator(full);
      full += argument;
    }
  }

  if (toFile_) return OpenFile(full);
  if (openFlags & kDebuggerOutput) {
    open_ = 1;
    return kDone;
  }
  return kNoDestination;
}

// Opens `path` for writing (replacing it, or appending with kAppend), keeps
// it and marks the log open; the caller holds the lock.
int CZLLogFile::OpenFile(const std::u16string& path) {
  file_ = _wfsopen(path.c_str(), (openFlags_ & kAppend) ? u"a" : u"w", 0);
  if (!file_) return kOpenFailed;
  path_ = path;
  open_ = 1;
  fseek(file_, 0, SEEK_END);
  emptyAtOpen_ = ftell(file_) == 0;
  return kDone;
}

int CZLLogFile::WriteLine(LPCWSTR text, int level) {
  std::lock_guard guard(lock_);
  if (level_ < 1) return kDone;
  if (CheckFile() != kDone) return kStatusFailed;
  if (!open_ || level > level_) return kDone;
  const std::u16string_view view = text ? std::u16string_view(text) : std::u16string_view();
  if (openFlags_ & kCollapseRepeats) return WriteCollapsed(view, level);
  return WriteCheckedLine(view, level);
}

int CZLLogFile::WriteCollapsed(std::u16string_view text, int level) {
  const std::time_t now = platform::WallClockNow().tv_sec;
  WritePendingCounts(now, text, false);
  const auto known = repeats_.find(text);
  if (known == repeats_.end()) {
    if (repeats_.size() < kMaxCountedTexts)
      repeats_.emplace(std::u16string(text), Repeats{level, now, 0});
    return WriteCheckedLine(text, level);
  }
  Repeats& repeats = known->second;
  ++repeats.count;
  // A clock set back starts the minute again.
  if (now >= repeats.since && now - repeats.since < kRepeatInterval) return kDone;
  // Only this one since the last line: it reads as the text itself.
  const int result =
      repeats.count == 1
          ? WriteCheckedLine(text, level)
          : WriteCheckedLine(CountLine(text, repeats.count, repeats.since), level);
  repeats = Repeats{level, now, 0};
  return result;
}

void CZLLogFile::WritePendingCounts(std::time_t now, std::u16string_view except, bool all) {
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    const Repeats& repeats = it->second;
    const bool over = all || now < repeats.since || now - repeats.since >= kRepeatInterval;
    if (!over || (!all && it->first == except)) {
      ++it;
      continue;
    }
    if (repeats.count > 0)
      WriteCheckedLine(CountLine(it->first, repeats.count, repeats.since), repeats.level);
    it = repeats_.erase(it);
  }
}

int CZLLogFile::WriteEntry(std::u16string entry, int level) {
  CutText(entry, kMaxLine);
  return WriteLine(entry.c_str(), level);
}

// Writes one line once the file check passed and the level is within the
// threshold; the caller holds the lock.
int CZLLogFile::WriteCheckedLine(std::u16string_view text, int level) {
  ++lineCount_;
  const std::u16string line = BuildLine(text, level);
  if (WritesToFile() && file_) {
    fputws(line.c_str(), file_);
    fflush(file_);
  }
  if (openFlags_ & kDebuggerOutput) {
    ++t_debuggerCopies;
    OutputDebugStringW(line.c_str());
    --t_debuggerCopies;
  }
  return kDone;
}

bool CZLLogFile::CopyingToDebugger() noexcept { return t_debuggerCopies > 0; }

std::u16string CZLLogFile::BuildLine(std::u16string_view text, int level) const {
  std::u16string line;
  if (formatBits_ & kLineNumber) line += platform::FormatWide(u"%4ld - ", lineCount_);
  _timeb now{};
  if (formatBits_ & (kTimeOfDay | kElapsedSeconds)) _ftime(&now);
  if (formatBits_ & kTimeOfDay) {
    // Characters 4 to 18 of the runtime's time text: "Jan 05 09:03:07".
    const std::string ctimeText = platform::CTime(now.time);
    const std::string dayAndTime = ctimeText.size() >= 19 ? ctimeText.substr(4, 15) : "";
    line += platform::FormatWide(u"%.15hs.%03hu - ", dayAndTime.c_str(), now.millitm);
  }
  if (formatBits_ & kElapsedSeconds)
    line += platform::FormatWide(u"(%011.3lf) - ", ElapsedSeconds(openedAt_, now));
  if (formatBits_ & kLevel) line += platform::FormatWide(u"<%ld> - ", level);
  if (formatBits_ & kIndent) line += platform::FormatWide(u"%*s", 3 * level, u" ");
  if (!line.empty()) line += u"~  ";
  line += text;
  CutText(line, kMaxLine - 1);
  line += u'\n';
  return line;
}

int CZLLogFile::CheckFile() {
  if (checkMode_ & kNoCheck) return kDone;

  struct _stat status {};
  if (_wstat(path_.c_str(), &status) != 0) {
    std::u16string message = platform::GetSystemMessageText(Win32FromStatusErrno(errno));
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
      message.pop_back();
    platform::PlatformLog(platform::LogLevel::Error,
                          "Problem getting file status: " + platform::Utf16ToUtf8(message));
    return kStatusFailed;
  }

  std::tm created{};
  std::tm today{};
  const bool datesKnown = platform::UtcTime(status.st_ctim.tv_sec, created) &&
                          platform::UtcTime(platform::CrtTime(), today);
  if (datesKnown && (checkMode_ & kDailyRestart) && created.tm_yday != today.tm_yday) Restart();
  if (datesKnown && (checkMode_ & kWeeklyRestart) && created.tm_wday == today.tm_wday &&
      created.tm_yday != today.tm_yday)
    Restart();
  if ((checkMode_ & kSizeLimit) && status.st_size >= maximumSize_) EmptyFile();
  return kDone;
}

// Empties the open file; the following lines start at its beginning. The
// platform's stream has no truncation, so the same path is opened anew for
// replacing, which leaves the same bytes.
void CZLLogFile::EmptyFile() {
  if (!WritesToFile() || !file_) return;
  fclose(file_);
  file_ = _wfsopen(path_.c_str(), u"w", 0);
}

int CZLLogFile::Restart() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  DeleteFileW(path_.c_str());
  std::u16string path = path_;
  if (openFlags_ & kTimeStampedName) {
    const std::size_t separator = path_.find_last_of(u"\\/");
    const std::u16string folder =
        separator == std::u16string::npos ? u"" : path_.substr(0, separator + 1);
    _timeb now{};
    _ftime(&now);
    path = folder + TimeStampedName(now);
  }
  if (WritesToFile()) return OpenFile(path);
  if (openFlags_ & kDebuggerOutput) {
    open_ = 1;
    return kDone;
  }
  return kNoDestination;
}

void CZLLogFile::WriteRepeatCounts() {
  std::lock_guard guard(lock_);
  if (!open_ || !(openFlags_ & kCollapseRepeats)) return;
  WritePendingCounts(0, {}, true);
}

void CZLLogFile::EndRepeats(std::u16string_view text) {
  std::lock_guard guard(lock_);
  if (!open_ || !(openFlags_ & kCollapseRepeats)) return;
  const auto known = repeats_.find(text);
  if (known == repeats_.end()) return;
  if (known->second.count > 0)
    WriteCheckedLine(CountLine(known->first, known->second.count, known->second.since),
                     known->second.level);
  repeats_.erase(known);
}

int CZLLogFile::Close() {
  std::lock_guard guard(lock_);
  // The counts still pending are the last lines: no repeat goes unsaid.
  if (open_ && (openFlags_ & kCollapseRepeats)) WritePendingCounts(0, {}, true);
  repeats_.clear();
  if (WritesToFile() && open_) {
    if (file_) {
      fclose(file_);
      file_ = nullptr;
    }
    if ((openFlags_ & kDeleteIfUnused) && emptyAtOpen_ && lineCount_ == 0)
      DeleteFileW(path_.c_str());
  }
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  open_ = 0;
  return kDone;
}

int CZLLogFile::GetFormatFlags() {
  std::lock_guard guard(lock_);
  return formatBits_;
}

int CZLLogFile::GetFlags() {
  std::lock_guard guard(lock_);
  return openFlags_;
}
