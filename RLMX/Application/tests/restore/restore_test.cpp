// Restore's file steps, killed part way: a child process replaces the main
// and the driver file with their backups and is killed before one of its
// file steps; the next start's resolution must find both files of one side
// and nothing else beside them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "RlmxRestoreJournal.h"
#include "platform/unicode.h"

namespace {

namespace fs = std::filesystem;

int g_killAt = 0;

void KillAtStep(int step) {
  if (step == g_killAt) ::kill(::getpid(), SIGKILL);
}

// A folder when the step is reached: the main file's place is taken by a
// folder, so that its replacement cannot be renamed over it.
fs::path g_blocked;
int g_blockAt = 0;

void BlockAtStep(int step) {
  if (step != g_blockAt) return;
  fs::remove(g_blocked);
  fs::create_directory(g_blocked);
}

std::optional<std::string> Read(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::u16string Wide(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

class RestoreJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rlmx_restore_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    RlmxRestoreJournal::SetStepHook(nullptr);
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  fs::path Main() const { return folder_ / "RLMXConfig.xml"; }
  fs::path Driver() const { return folder_ / "RLMXSTATSConfig.xml"; }
  fs::path MainBackup() const { return folder_ / "RLMXConfigBackup.xml"; }
  fs::path DriverBackup() const { return folder_ / "RLMXSTATSConfigBackup.xml"; }

  std::vector<RlmxRestoreJournal::Replacement> Replacements() const {
    return {{Wide(DriverBackup()), Wide(Driver())}, {Wide(MainBackup()), Wide(Main())}};
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path folder_;
};

TEST_F(RestoreJournal, AKillBeforeAnyFileStepLeavesBothFilesOfOneSideAndNothingBeside) {
  struct Side {
    std::optional<std::string> main;
    std::optional<std::string> driver;
    bool operator==(const Side&) const = default;
  };
  const Side restored{"<Streams restored main/>", "<Streams restored driver/>"};
  int killed = 0;
  int finished = 0;
  int undone = 0;
  // Half the runs restore over a driver file that does not exist yet. Each
  // run is killed before step 1, 2, ... or, past the last step, not at all.
  constexpr int kRuns = 50;
  constexpr int kStepsTried = 13;
  for (int run = 0; run < kRuns; ++run) {
    const bool driverExisted = run < kRuns / 2;
    const int killAt = 1 + run % kStepsTried;
    SCOPED_TRACE("run " + std::to_string(run) + ", killed before step " + std::to_string(killAt) +
                 (driverExisted ? "" : ", no driver file before"));
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    const Side before{
        "<Streams main " + std::to_string(run) + "/>",
        driverExisted ? std::optional<std::string>("<Streams driver/>") : std::nullopt};
    Write(Main(), *before.main);
    if (before.driver) Write(Driver(), *before.driver);
    Write(MainBackup(), *restored.main);
    Write(DriverBackup(), *restored.driver);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_killAt = killAt;
      RlmxRestoreJournal::SetStepHook(&KillAtStep);
      std::u16string failure;
      const HRESULT hr = RlmxRestoreJournal(Wide(folder_)).Replace(Replacements(), failure);
      ::_exit(hr == S_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) {
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      ++killed;
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }

    // The next start.
    const std::string line = platform::Utf16ToUtf8(RlmxRestoreJournal(Wide(folder_)).Resolve());
    const Side found{Read(Main()), Read(Driver())};
    EXPECT_TRUE(found == before || found == restored)
        << "main: " << found.main.value_or("(none)")
        << "\ndriver: " << found.driver.value_or("(none)") << "\n"
        << line;
    if (found == restored) ++finished;
    if (found == before) ++undone;
    std::set<std::string> expected = {"RLMXConfig.xml", "RLMXConfigBackup.xml",
                                      "RLMXSTATSConfigBackup.xml"};
    if (found.driver) expected.insert("RLMXSTATSConfig.xml");
    EXPECT_EQ(Listing(), expected) << line;
    // A run killed once it had begun left something, and the start says
    // what became of it; the next start finds nothing left.
    if (WIFSIGNALED(status) && killAt > 1) {
      EXPECT_FALSE(line.empty());
    }
    EXPECT_EQ(RlmxRestoreJournal(Wide(folder_)).Resolve(), u"");
  }
  // Every step was reached, and a kill fell on each side of the journal.
  EXPECT_GT(killed, kRuns / 2);
  EXPECT_GT(finished, 0);
  EXPECT_GT(undone, 0);
}

// A file that cannot be replaced once the others have been puts them back:
// nothing is changed, and the failure names the file.
TEST_F(RestoreJournal, AReplacementThatFailsAfterTheJournalPutsBackWhatWasReplaced) {
  Write(Main(), "<Streams main/>");
  Write(Driver(), "<Streams driver/>");
  Write(MainBackup(), "<Streams restored main/>");
  Write(DriverBackup(), "<Streams restored driver/>");
  // Steps: two copies beside, two set aside, the journal written and
  // renamed, then the driver file replaced (7) and the main file (8).
  g_blocked = Main();
  g_blockAt = 8;
  RlmxRestoreJournal::SetStepHook(&BlockAtStep);
  std::u16string failure;
  RlmxRestoreJournal journal(Wide(folder_));
  EXPECT_EQ(journal.Replace(Replacements(), failure), E_FAIL);
  EXPECT_FALSE(journal.LeftChanges());
  const std::string text = platform::Utf16ToUtf8(failure);
  EXPECT_NE(text.find("The backup \"" + MainBackup().string() +
                      "\" could not be put in place of \"" + Main().string() + "\": "),
            std::string::npos)
      << text;
  EXPECT_EQ(Read(Driver()), "<Streams driver/>");
  EXPECT_EQ(Listing(), (std::set<std::string>{"RLMXConfig.xml", "RLMXConfigBackup.xml",
                                              "RLMXSTATSConfig.xml", "RLMXSTATSConfigBackup.xml"}));
}

}  // namespace
