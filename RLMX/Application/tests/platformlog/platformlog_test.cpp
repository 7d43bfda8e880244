// The platform's reports in the application log, and the log's reports about
// itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "CZLLogFile.h"
#include "RlmxPlatformLog.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log's file deleted while the program runs: the log reports it through
// the platform, and the report must not be written into the failing log again
// (each write would fail and report anew, without end).
TEST(PlatformLog, ALogFailureRaisedWhileWritingIsNotWrittenIntoTheLogAgain) {
  const fs::path dir = fs::temp_directory_path() / ("rlmx_platformlog_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "ApplicationLog.txt";
  CZLLogFile log;
  ASSERT_EQ(log.Open(platform::Utf8ToUtf16(file.string()).c_str(),
                     CZLLogFile::kFullPath | CZLLogFile::kDebuggerOutput | CZLLogFile::kAppend |
                         CZLLogFile::kCollapseRepeats,
                     255, 1, CZLLogFile::kSizeLimit, 4096),
            0);
  {
    RlmxPlatformLog sink(log);
    platform::PlatformLog(platform::LogLevel::Warning, "before");
    EXPECT_NE(Contents(file).find("platform warning: before"), std::string::npos);
    fs::remove(file);
    EXPECT_NE(log.WriteLine(u"after", 1), 0);
    platform::PlatformLog(platform::LogLevel::Error, "still reported");
  }
  log.Close();
  fs::remove_all(dir);
}

// Standard error into a file for the scope; Text() reads what came.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StandardErrorCapture() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  std::string Text() {
    std::fflush(stderr);
    return Contents(file_);
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// A module's log (a driver's, say) copies its lines to the platform as
// information: the program's terminal gets none of them, while the
// application log lives or after it closed (the driver's last lines at the
// program's close); a warning gets there once, with one prefix.
TEST(PlatformLog, NoModulesLogLineReachesTheTerminalBeforeDuringOrAfterTheApplicationLog) {
  const fs::path dir = fs::temp_directory_path() / ("rlmx_terminal_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const platform::PlatformLogSink before = platform::SetPlatformLogSink(nullptr);
  const auto open = [&](CZLLogFile& file, const char* name) {
    return file.Open(platform::Utf8ToUtf16((dir / name).string()).c_str(),
                     CZLLogFile::kFullPath | CZLLogFile::kDebuggerOutput | CZLLogFile::kAppend, 255, 1,
                     CZLLogFile::kSizeLimit, 4096);
  };
  CZLLogFile driverLog;
  ASSERT_EQ(open(driverLog, "driver.log"), 0);
  CZLLogFile log;
  ASSERT_EQ(open(log, "ApplicationLog.txt"), 0);
  std::string terminal;
  {
    StandardErrorCapture capture(dir / "stderr.txt");
    RlmxPlatformLog::KeepInfoOffTheTerminal();
    driverLog.WriteLine(u"CDriver(Connect): before the application log", 1);
    {
      RlmxPlatformLog sink(log);
      driverLog.WriteLine(u"CDriver(Connect): while it runs", 1);
      platform::PlatformLog(platform::LogLevel::Warning, "a port is taken");
    }
    driverLog.WriteLine(u"CDriver(Disconnect): at the close", 1);
    terminal = capture.Text();
  }
  platform::SetPlatformLogSink(before);
  EXPECT_EQ(terminal, "platform warning: a port is taken\n");
  driverLog.Close();
  log.Close();
  fs::remove_all(dir);
}

}  // namespace
