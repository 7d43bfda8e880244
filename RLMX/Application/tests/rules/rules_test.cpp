// The controller's rules that need no object: the configuration version,
// the names new commands are stored under, and the driver file pairs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "RlmxConfigPaths.h"
#include "RlmxConfigRules.h"
#include "RlmxOpenFilesLimit.h"
#include "RlmxRuntimeFolder.h"
#include "platform/dataroot.h"
#include "platform/unicode.h"

namespace {

TEST(OpenFilesLimit, TheSoftLimitGoesToTheHardOneAndBelowFourThousandAndNinetySixItSaysSo) {
  struct Case {
    rlim_t soft, hard, target;
    bool warned;
  };
  const Case cases[] = {
      {1024, 524288, 524288, false}, {1024, 1024, 1024, true},  {1024, 4096, 4096, false},
      {4096, 4096, 4096, false},     {20000, 20000, 20000, false},
      {256, 2048, 2048, true},       {1024, RLIM_INFINITY, RLIM_INFINITY, false},
      {RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard));
    const rlim_t target = rlmx::OpenFilesTarget(rlimit{c.soft, c.hard});
    EXPECT_EQ(target, c.target);
    const std::string warning = rlmx::OpenFilesWarning(target, c.hard);
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    if (c.warned) {
      EXPECT_NE(warning.find(std::to_string(target)), std::string::npos);
    }
  }
}

// Puts XDG_RUNTIME_DIR back as the test found it.
class RuntimeVariable {
 public:
  RuntimeVariable() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
  }
  ~RuntimeVariable() {
    if (saved_)
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  std::optional<std::string> saved_;
};

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(RuntimeFolder, WithoutTheSessionsOneItIsMadeUnderTheDataRootForTheUserAlone) {
  RuntimeVariable restore;
  const std::filesystem::path folder =
      std::filesystem::path(platform::DataRoot()) / rlmx::kRuntimeFolderName;
  std::filesystem::remove_all(folder);

  // The session's own folder is left as it is, and nothing is made.
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(rlmx::EnsureRuntimeFolder(), "");
  EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/run/user/4242");
  EXPECT_FALSE(std::filesystem::exists(folder));

  // Unset or empty: made, 0700 whatever the umask, and named to Qt.
  for (const char* session : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(session ? "empty" : "unset");
    std::filesystem::remove_all(folder);
    if (session)
      ::setenv("XDG_RUNTIME_DIR", session, 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    const mode_t umask = ::umask(0);
    EXPECT_EQ(rlmx::EnsureRuntimeFolder(), "");
    ::umask(umask);
    EXPECT_EQ(ModeOf(folder), 0700u);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), folder.string());
  }

  // One left open to others by an earlier run is closed again.
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(rlmx::EnsureRuntimeFolder(), "");
  EXPECT_EQ(ModeOf(folder), 0700u);

  // A file in its place is not taken: the reason names the folder, and Qt
  // is left to its own fallback.
  ::unsetenv("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(folder);
  std::ofstream(folder) << "not a folder";
  const std::string reason = rlmx::EnsureRuntimeFolder();
  EXPECT_NE(reason.find(folder.string()), std::string::npos) << reason;
  EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
  std::filesystem::remove(folder);
}

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TEST(ConfigVersion, CurrentFromTwoZeroThirteenOnAndEverythingElseAsks) {
  struct Case {
    std::optional<std::u16string> version;
    bool current;
  };
  const std::vector<Case> cases = {
      {u"2.1.24.0", true},  {u"2.0.13", true},    {u"2.0.13.0", true}, {u"3", true},
      {u"2.1", true},       {u"2.0.14", true},    {u"2.0.12.9", false}, {u"1.9", false},
      {u"2", false},        {u"2.0.13.-1", false}, {u"", false},       {u"abc", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    const auto version =
        c.version ? std::optional<std::u16string_view>(*c.version) : std::nullopt;
    EXPECT_EQ(rlmx::IsCurrentConfigVersion(version), c.current)
        << (c.version ? U8(*c.version) : std::string("<missing>"));
  }
}

TEST(ConfigVersion, SecondQuestionListsEveryNameWithTheLastCommaRemoved) {
  const std::u16string text = rlmx::ListedCommandsText({u"A", u"B", u"C"});
  EXPECT_EQ(text,
            u"The following are the commands that are currently configured:\n\nA, B, C \n\n"
            u"Please write down these commands so you can recreate them once Relaymark 4000 "
            u"opens.\n\nClicking OK will delete your commands and Relaymark 4000 will open so "
            u"you can recreate them.\nClicking Cancel will close Relaymark 4000.");
}

TEST(RestoreQuestion, NamesTheBackupsDateAndTimeAsTheOperatorsClockReadsIt) {
  SYSTEMTIME when{};
  when.wYear = 2026;
  when.wMonth = 3;
  when.wDay = 7;
  for (auto [hour, minute, shown] : {std::tuple{0, 5, "12:05 AM"}, std::tuple{9, 30, "9:30 AM"},
                                     std::tuple{12, 0, "12:00 PM"}, std::tuple{23, 59, "11:59 PM"}}) {
    when.wHour = static_cast<WORD>(hour);
    when.wMinute = static_cast<WORD>(minute);
    EXPECT_EQ(platform::Utf16ToUtf8(rlmx::RestoreQuestionText(when)),
              std::string("Restore the configuration from the backup of 3/7/2026 at ") + shown +
                  "?\n\nThe current configuration will be replaced by the backup, and "
                  "Relaymark 4000 will close.");
  }
}

TEST(CommandNaming, CommasBecomeBlanksAndTakenNamesGetACounterOfTheNameAsTyped) {
  struct Case {
    std::vector<std::u16string> rows;
    std::u16string typed;
    std::u16string stored;
  };
  const std::vector<Case> cases = {
      {{u"Scores"}, u"Scores", u"Scores_1"},
      {{u"Scores", u"Scores_1"}, u"Scores", u"Scores_2"},
      {{u"Scores_1", u"Scores"}, u"Scores", u"Scores_2"},
      {{}, u"A,B", u"A B"},
      {{u"A B"}, u"A,B", u"A,B_1"},
      {{u"scores"}, u"Scores", u"Scores"},
      {{u"Scores"}, u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(U8(rlmx::UniqueCommandName(c.rows, c.typed)), U8(c.stored)) << U8(c.typed);
}

TEST(DriverFiles, KnownTypeNamesHaveTheirPairAndOthersNone) {
  const RlmxConfigPaths paths(u"/data/ProgramData");
  const std::u16string folder = u"/data/ProgramData\\Zanovar\\Relaymark 4000\\";
  struct Case {
    std::u16string name;
    std::u16string file;  // the name's part of the file names; empty: none
  };
  const std::vector<Case> cases = {
      {u"STATS", u"STATS"}, {u"stats", u"STATS"}, {u"MLB", u"MLB"},
      {u"NFL", u"NFL"},     {u"TSN", u"TSN"},     {u"Pointstreak", u"Pointstreak"},
      {u"NHL", u"NHL"},     {u"(None)", u""},     {u"FakeDriver", u""},
      {u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string path = u"x", backup = u"x";
    paths.DriverFiles(c.name, path, backup);
    if (c.file.empty()) {
      EXPECT_TRUE(path.empty() && backup.empty()) << U8(c.name);
    } else {
      EXPECT_EQ(U8(path), U8(folder + u"RLMX" + c.file + u"Config.xml"));
      EXPECT_EQ(U8(backup), U8(folder + u"RLMX" + c.file + u"ConfigBackup.xml"));
    }
  }
  EXPECT_EQ(U8(paths.MainFile()), U8(folder + u"RLMXConfig.xml"));
  EXPECT_EQ(U8(paths.MainBackup()), U8(folder + u"RLMXConfigBackup.xml"));

  const RlmxConfigPaths none(u"");
  std::u16string path, backup;
  none.DriverFiles(u"STATS", path, backup);
  EXPECT_TRUE(path.empty() && none.MainFile().empty() && none.DataFolder().empty());
}

TEST(OperatorTexts, AFailureNamesItsCauseInWordsAndANewStartWhereItsFilesAre) {
  EXPECT_EQ(U8(rlmx::FailureCause(E_FAIL)), "Unspecified error (0x80004005)");
  EXPECT_EQ(U8(rlmx::FailureCause(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))),
            "Access is denied (0x80070005)");
  // A code without a text still says what it is.
  EXPECT_EQ(U8(rlmx::FailureCause(static_cast<HRESULT>(0x8FFF1234))), "error 0x8FFF1234");
  EXPECT_EQ(U8(rlmx::NoDriverText(u"/srv/data")),
            "No data driver is chosen yet; the outputs stay idle until one is. The configuration "
            "folder is \"/srv/data\" (RLMXConfig.xml names the driver).");
}

}  // namespace
