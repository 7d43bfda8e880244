// The platform's reports in the application log, and the log's reports about
// itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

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

}  // namespace
