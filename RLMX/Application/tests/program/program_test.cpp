// The program rlmx as a child process on the test's data root and registry:
// its line, its folders, its outputs' connections, and its close on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "controller_fixture.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;

// A child running rlmx with its standard output and its standard error on
// pipes.
class Program {
 public:
  Program() {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execl(RLMX_PROGRAM, RLMX_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    output_ = out[0];
    errors_ = err[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {output_, errors_, pidfd_})
      if (fd >= 0) ::close(fd);
  }

  // What is left of its standard output or standard error once it ended.
  std::string RestOfOutput() { return std::exchange(pending_, {}) + ReadToEnd(output_); }
  std::string Errors() { return ReadToEnd(errors_); }

  // The next line it printed (the first one first), within the bound.
  std::string FirstLine(std::chrono::milliseconds bound = kBound) {
    std::string& text = pending_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      char buffer[256];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = text.find('\n');
    const std::string line = end == std::string::npos ? text : text.substr(0, end + 1);
    text.erase(0, line.size());
    return line;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit code, or -1 when it did not end within the bound.
  int Wait(std::chrono::milliseconds bound) {
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(bound.count())) != 1) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  static std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kBound.count())) != 1) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  int errors_ = -1;
  // Read but not yet returned as a line.
  std::string pending_;
  int pidfd_ = -1;
  bool reaped_ = false;
};

class ProgramRun : public ControllerFixture {};

TEST_F(ProgramRun, OnAFreshDataRootItSaysThatNoDriverIsChosenLogsItAndKeepsTheMainFile) {
  const std::string noDriver =
      "rlmx: No data driver is chosen yet; the outputs stay idle until one is. The "
      "configuration folder is \"" +
      DataFolder().string() + "\" (RLMXConfig.xml names the driver).\n";
  std::string firstMain;
  int run = 0;
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ++run;
    Program rlmx;
    EXPECT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    // The second line comes once start-up has run: a signal now closes it.
    EXPECT_EQ(rlmx.FirstLine(), noDriver);
    rlmx.Signal(signal);
    EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
    EXPECT_EQ(rlmx.RestOfOutput(), "");
    // Nothing went wrong, so nothing is on standard error: no warning, no
    // failed save.
    EXPECT_EQ(rlmx.Errors(), "");

    // The log exists from the first start and holds the notice once a run.
    const std::string log = LogText();
    EXPECT_EQ(LogLines("No data driver is chosen yet; the outputs stay idle until one is. The "
                       "configuration folder is \"" +
                       DataFolder().string() + "\""),
              static_cast<size_t>(run))
        << log;
    EXPECT_EQ(log.find("could not"), std::string::npos) << log;
    // What there is, the main file, is saved and read again without a
    // complaint; no driver file is written.
    ASSERT_TRUE(fs::exists(MainFile()));
    EXPECT_NE(ReadFile(MainFile()).find("<Streams"), std::string::npos) << ReadFile(MainFile());
    if (firstMain.empty()) firstMain = ReadFile(MainFile());
    EXPECT_EQ(ReadFile(MainFile()), firstMain);
    EXPECT_FALSE(fs::exists(StatsFile()));
  }
}

TEST_F(ProgramRun, OnAConfigurationItRunsItAndRewritesBothFilesAtClose) {
  // Outlives the program, so that its connection's end shows here.
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener.Port());
  });
  DestroyController();
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  WriteFile(MainFile(), main + "\r\n");
  WriteFile(StatsFile(), stats + "\r\n");

  Program rlmx;
  ASSERT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  // Output 0 opened from the files alone.
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  rlmx.Signal(SIGTERM);
  // The connection ends with the close.
  EXPECT_TRUE(Listener::WaitClosed(connection, std::chrono::seconds(10) + kBound));
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  EXPECT_EQ(ReadFile(MainFile()), main);
  // Rewritten: the opened output's stream now holds its protocol too.
  const std::string rewritten = ReadFile(StatsFile());
  EXPECT_NE(rewritten, stats + "\r\n");
  EXPECT_NE(rewritten.find("name=\"PortIndex\" vt=\"3\">0<"), std::string::npos);
  EXPECT_NE(rewritten.find("Name=\"Scores\""), std::string::npos);
  // Still a client of the same listener.
  EXPECT_NE(rewritten.find("<Tcp Port=\"" + std::to_string(listener.Port()) + "\""),
            std::string::npos);
}

}  // namespace
}  // namespace rlmx_app_test
