// The program rlmx as a child process on the test's data root and registry:
// its line, its folders, its outputs' connections and multidrop board, and
// its close on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "controller_fixture.h"
#include "mdp_frame_reader.h"
#include "pty_pair.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;

// A child running rlmx with its standard output on a pipe.
class Program {
 public:
  Program() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(RLMX_PROGRAM, RLMX_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  // The first line it printed, within the bound.
  std::string FirstLine(std::chrono::milliseconds bound = kBound) {
    std::string text;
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
    return text;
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
  pid_t pid_ = -1;
  int output_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

class ProgramRun : public ControllerFixture {};

TEST_F(ProgramRun, OnAFreshDataRootItPrintsItsLineMakesItsFolderAndEndsOnSigtermOrCtrlC) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Program rlmx;
    EXPECT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    // Start-up has run once the folder exists; the configuration is written
    // at close.
    ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(DataFolder()); }));
    rlmx.Signal(signal);
    EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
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

TEST_F(ProgramRun, AMultidropOutputDeclaresItsDriversAtStartAndSwitchesThemOffAtSigterm) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE), S_OK);
  constexpr unsigned kComPort = 9;
  platform::test::PtyPair pty;
  platform::test::MapComPort(kComPort, pty);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    const platform::ComPtr<IZLStream> stream = controller->Output(0)->GetStream();
    ASSERT_EQ(stream->put_Type(platform::Variant(u"ZLSCom.ZLStreamCom")), S_OK);
    platform::ComPtr<IZLStreamCom> com;
    ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
    ASSERT_EQ(com->put_Port(platform::Variant(static_cast<LONG>(kComPort))), S_OK);
    SetSetting(0, u"OutputType", platform::Variant(LONG{OUTPUT_SCORES_MDP_MLB}));
    SetSetting(0, u"HoldTime", platform::Variant(LONG{1}));
    SetSetting(0, u"NumCommands", platform::Variant(LONG{1}));
    SetSetting(0, u"OutputCmd_0", platform::Variant(u"Scores"));
  });
  DestroyController();

  Program rlmx;
  ASSERT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  // Output 0 opened the port from the files alone and declared the board's
  // drivers: their frames reach the line.
  zanmdp::test::MdpFrameReader reader;
  const zanmdp::test::MdpByteSource line = zanmdp::test::PtyMasterSource(pty);
  std::set<int> drivers;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while ((!drivers.count(1) || !drivers.count(221)) &&
         std::chrono::steady_clock::now() < deadline) {
    for (const zanmdp::test::MdpFrame& frame : reader.Read(line, 1, std::chrono::milliseconds(200)))
      drivers.insert(frame.address);
  }
  EXPECT_TRUE(drivers.count(1) && drivers.count(221));

  rlmx.Signal(SIGTERM);
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  // Whatever followed leaves every driver dark.
  for (const zanmdp::test::MdpFrame& frame :
       reader.Read(line, 1000, std::chrono::milliseconds(200))) {
    if (frame.address != 0) {
      EXPECT_EQ(frame.data.find_first_not_of('\0', 1), std::string::npos) << frame.address;
    }
  }
  EXPECT_TRUE(reader.Errors().empty());
}

}  // namespace
}  // namespace rlmx_app_test
