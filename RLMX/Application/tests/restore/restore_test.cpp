// Restore's file steps, killed part way: a child process replaces the main
// and the driver file with their backups and is killed before one of its
// file steps; the next start's resolution must find both files of one side
// and nothing else beside them. And the order in which the copies, the
// journal and the renames reach the disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RlmxRestoreJournal.h"
#include "platform/atomicfile.h"
#include "platform/unicode.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

int g_killAt = 0;

void KillAtStep(int step) {
  if (step == g_killAt) ::kill(::getpid(), SIGKILL);
}

// A folder when the step is reached: the main file's place is taken by a
// folder, so that its replacement cannot be renamed over it. What the file
// held waits outside (g_held) until Unblock.
fs::path g_blocked;
fs::path g_held;
int g_blockAt = 0;
// From the blocked step on, every atomic write fails, as on a full disk.
bool g_fullDiskAtBlock = false;

void BlockAtStep(int step) {
  if (step != g_blockAt) return;
  fs::rename(g_blocked, g_held);
  fs::create_directory(g_blocked);
  if (g_fullDiskAtBlock) platform::SetAtomicWriteFaultForTesting(0);
}

// Whatever kept the file from being replaced has passed.
void Unblock() {
  if (!fs::is_directory(g_blocked)) return;
  fs::remove(g_blocked);
  fs::rename(g_held, g_blocked);
}

void BlockThenKillAtStep(int step) {
  BlockAtStep(step);
  KillAtStep(step);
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

// What the two configuration files hold.
struct Side {
  std::optional<std::string> main;
  std::optional<std::string> driver;
  bool operator==(const Side&) const = default;
};

std::string Shown(const Side& side) {
  return "main: " + side.main.value_or("(none)") + "\ndriver: " + side.driver.value_or("(none)");
}

void PrintTo(const Side& side, std::ostream* out) { *out << Shown(side); }

// How a child that ran a Replace ended: killed, or its exit code (0 the
// files replaced, 1 failed, 2 failed and left for the next start).
struct ChildEnd {
  bool killed = false;
  int code = -1;
};

class RestoreJournal : public ::testing::Test {
 protected:
  void SetUp() override { g_held = held_ / "held"; }
  void TearDown() override {
    RlmxRestoreJournal::SetStepHook(nullptr);
    platform::SetSyncHookForTesting(nullptr);
    platform::SetAtomicWriteFaultForTesting(-1);
    g_blockAt = 0;
    g_fullDiskAtBlock = false;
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
  Side Found() const { return {Read(Main()), Read(Driver())}; }

  // Both files and both backups, as a run begins.
  void WriteFiles(const Side& before, const Side& backups) {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
    if (before.main) Write(Main(), *before.main);
    if (before.driver) Write(Driver(), *before.driver);
    Write(MainBackup(), *backups.main);
    Write(DriverBackup(), *backups.driver);
  }

  // A replacement in a child process whose main file cannot be replaced
  // (with every atomic write failing from then on when `fullDisk`), killed
  // before step `killAt`; afterwards what blocked it has passed.
  static constexpr int kFailingStep = 7;
  ChildEnd FailTheMainFilesReplacement(int killAt, bool fullDisk) {
    WriteFiles(kBefore, kRestored);
    g_blocked = Main();
    g_blockAt = kFailingStep;
    g_fullDiskAtBlock = fullDisk;
    g_killAt = killAt;
    const ChildEnd end = ReplaceInChild(&BlockThenKillAtStep);
    Unblock();
    return end;
  }
  // The files and their backups, and nothing beside them.
  const std::set<std::string> kFilesAlone = {"RLMXConfig.xml", "RLMXConfigBackup.xml",
                                             "RLMXSTATSConfig.xml", "RLMXSTATSConfigBackup.xml"};
  const Side kBefore{"<Streams main/>", "<Streams driver/>"};
  const Side kRestored{"<Streams restored main/>", "<Streams restored driver/>"};

  // Replaces the files in a child process with `hook` on its steps.
  ChildEnd ReplaceInChild(RlmxRestoreJournal::StepHook hook) {
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      RlmxRestoreJournal::SetStepHook(hook);
      std::u16string failure;
      RlmxRestoreJournal journal(Wide(folder_));
      const HRESULT hr = journal.Replace(Replacements(), failure);
      ::_exit(hr == S_OK ? 0 : journal.FinishesAtNextStart() ? 2 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return {};
    if (WIFSIGNALED(status)) return {WTERMSIG(status) == SIGKILL, -1};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  platform::test::TempDir dir_;
  platform::test::TempDir held_;
  const fs::path folder_ = dir_.path();
};

TEST_F(RestoreJournal, AKillBeforeAnyFileStepLeavesBothFilesOfOneSideAndNothingBeside) {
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
  // Steps: two copies beside, two set aside, the journal, then the driver
  // file replaced (6) and the main file (7).
  g_blocked = Main();
  g_blockAt = 7;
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

// A restore whose main file cannot be replaced puts the driver file back.
// Killed at each step of that undo, the next start (with the main file's
// place free again) finds both files as they were, or both restored: never
// one of each. Steps: two copies beside, two set aside, the journal (5), the
// driver file replaced (6), the main file's replacement failing (7), then
// the undo's: its journal, the driver file put back, the main file's copy
// removed and the clean-up.
TEST_F(RestoreJournal, AKillDuringTheUndoOfAFailedRestoreLeavesBothFilesOfOneSide) {
  int killed = 0;
  for (int killAt = kFailingStep + 1; killAt <= kFailingStep + 8; ++killAt) {
    SCOPED_TRACE("killed before step " + std::to_string(killAt));
    const ChildEnd end = FailTheMainFilesReplacement(killAt, false);
    ASSERT_TRUE(end.killed || end.code == 1) << end.code;
    if (end.killed) ++killed;

    const std::string line = platform::Utf16ToUtf8(RlmxRestoreJournal(Wide(folder_)).Resolve());
    const Side found = Found();
    EXPECT_TRUE(found == kBefore || found == kRestored) << Shown(found) << "\n" << line;
    EXPECT_EQ(Listing(), kFilesAlone) << line;
  }
  // Each step of the undo was reached.
  EXPECT_GE(killed, 5);
}

// When the undo of a failed restore cannot be noted in the journal (a full
// disk), nothing is put back under the journal that says "finish": the
// restore is left for the next start, which finishes it. Killed at each step
// after the failure, or not at all, the next start finds both files
// restored.
TEST_F(RestoreJournal, AnUndoTheJournalCannotNoteLeavesTheRestoreForTheNextStart) {
  int left = 0;
  for (int killAt = kFailingStep + 1; killAt <= kFailingStep + 8; ++killAt) {
    SCOPED_TRACE("killed before step " + std::to_string(killAt));
    const ChildEnd end = FailTheMainFilesReplacement(killAt, true);
    ASSERT_TRUE(end.killed || end.code == 2) << end.code;
    if (!end.killed) ++left;

    RlmxRestoreJournal start(Wide(folder_));
    const std::string line = platform::Utf16ToUtf8(start.Resolve());
    EXPECT_FALSE(start.FinishesAtNextStart());
    EXPECT_EQ(Found(), kRestored) << line;
    EXPECT_NE(line.find("was finished"), std::string::npos) << line;
    EXPECT_EQ(Listing(), kFilesAlone) << line;
  }
  EXPECT_GT(left, 0);

  // In process: the failure says why, and that files were changed.
  WriteFiles(kBefore, kRestored);
  g_blocked = Main();
  g_blockAt = kFailingStep;
  g_fullDiskAtBlock = true;
  RlmxRestoreJournal::SetStepHook(&BlockAtStep);
  RlmxRestoreJournal journal(Wide(folder_));
  std::u16string failure;
  const HRESULT hr = journal.Replace(Replacements(), failure);
  platform::SetAtomicWriteFaultForTesting(-1);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(journal.LeftChanges());
  EXPECT_TRUE(journal.FinishesAtNextStart());
  const std::string text = platform::Utf16ToUtf8(failure);
  EXPECT_NE(text.find("could not be put in place of \"" + Main().string() + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("could not be noted in the restore's journal"), std::string::npos) << text;
  EXPECT_EQ(Read(Driver()), kRestored.driver);
}

// What reached the disk, in order: each file the platform flushed (by the
// name it is written to) and each folder whose entries it flushed, with
// what the folder held at that moment.
struct Flush {
  std::string name;  // empty for the folder
  bool journal = false;
  int replaced = 0;  // how many of the two files hold their backups
};
std::vector<Flush> g_flushes;
fs::path g_folder;
std::string g_restoredMain, g_restoredDriver;

void RecordFlush(const char* path, bool folder) {
  const auto holds = [](const fs::path& file, const std::string& text) {
    return Read(file) == std::optional<std::string>(text);
  };
  Flush flush;
  if (!folder) flush.name = fs::path(path).filename().string();
  flush.journal = fs::exists(g_folder / RlmxRestoreJournal::kJournalName);
  flush.replaced = int{holds(g_folder / "RLMXConfig.xml", g_restoredMain)} +
                   int{holds(g_folder / "RLMXSTATSConfig.xml", g_restoredDriver)};
  g_flushes.push_back(flush);
}

TEST_F(RestoreJournal, TheCopiesAndTheJournalAreOnTheDiskBeforeTheJournalCounts) {
  WriteFiles(kBefore, kRestored);
  g_flushes.clear();
  g_folder = folder_;
  g_restoredMain = *kRestored.main;
  g_restoredDriver = *kRestored.driver;
  platform::SetSyncHookForTesting(&RecordFlush);
  std::u16string failure;
  ASSERT_EQ(RlmxRestoreJournal(Wide(folder_)).Replace(Replacements(), failure), S_OK)
      << platform::Utf16ToUtf8(failure);
  platform::SetSyncHookForTesting(nullptr);
  ASSERT_EQ(Found(), kRestored);

  std::string order;
  for (const Flush& flush : g_flushes)
    order += (flush.name.empty() ? "folder" : flush.name) + (flush.journal ? " (journal)" : "") +
             " " + std::to_string(flush.replaced) + "\n";
  SCOPED_TRACE(order);
  const auto journalIn = std::find_if(g_flushes.begin(), g_flushes.end(),
                                      [](const Flush& flush) { return flush.journal; });
  ASSERT_NE(journalIn, g_flushes.end());
  // Each copy and the journal's bytes flushed, then the folder, all before
  // the journal is in place.
  for (const std::string name :
       {"RLMXSTATSConfig.xml.restoring", "RLMXConfig.xml.restoring",
        "RLMXSTATSConfig.xml.pre-restore", "RLMXConfig.xml.pre-restore",
        "RLMXRestore.journal"}) {
    const auto bytes = std::find_if(g_flushes.begin(), journalIn,
                                    [&](const Flush& flush) { return flush.name == name; });
    EXPECT_NE(bytes, journalIn) << name << " not flushed before the journal";
    if (name == RlmxRestoreJournal::kJournalName || bytes == journalIn) continue;
    EXPECT_NE(std::find_if(bytes, journalIn, [](const Flush& flush) { return flush.name.empty(); }),
              journalIn)
        << name << "'s entry not flushed before the journal";
  }
  // The journal's own entry flushed before either file is replaced.
  EXPECT_TRUE(journalIn->name.empty());
  EXPECT_EQ(journalIn->replaced, 0);
  // Both replacements flushed while the journal is still there, and the
  // journal's removal flushed at the end.
  EXPECT_NE(std::find_if(journalIn, g_flushes.end(),
                         [](const Flush& flush) {
                           return flush.name.empty() && flush.journal && flush.replaced == 2;
                         }),
            g_flushes.end());
  ASSERT_FALSE(g_flushes.empty());
  EXPECT_TRUE(g_flushes.back().name.empty());
  EXPECT_FALSE(g_flushes.back().journal);
}

}  // namespace
