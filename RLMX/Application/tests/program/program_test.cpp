// The program rlmx as a child process on the test's data root and registry:
// its line, its folders, its outputs' connections and multidrop board, and
// its close on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RlmxInstanceLock.h"
#include "controller_fixture.h"
#include "loopback_sockets.h"
#include "mdp_frame_reader.h"
#include "platform/dataroot.h"
#include "pty_pair.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How the child runs: headless, with its window (offscreen, as the tests'
// environment sets it), or with its window where there is no display
// (standard error on the output's pipe), or where Qt's platform cannot start.
enum class Mode { Headless, Window, NoDisplay, BrokenPlatform };

// Variables added to a child's environment.
using Environment = std::vector<std::pair<std::string, std::string>>;

// The environment of a child with `library` preloaded (the sanitizers'
// shared runtime then is not the first library loaded).
Environment Preloading(const char* library, Environment more = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  more.emplace_back("LD_PRELOAD", library);
  more.emplace_back("ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : std::string()) +
                                        "verify_asan_link_order=0");
  return more;
}

// A child running rlmx with its standard output and its standard error on
// pipes; with `softFiles`, under that soft limit of open descriptors (the
// hard limit as it is), as a desktop session starts programs; without
// `sessionRuntime`, without the session's runtime folder, as a shell reached
// through su has none; with `environment` added to its own. A third pipe's
// descriptor is in ZL_WINDOW_PROBE_FD, for the window probe.
class Program {
 public:
  explicit Program(std::optional<rlim_t> softFiles = std::nullopt, Mode mode = Mode::Headless,
                   bool sessionRuntime = true, const Environment& environment = {}) {
    int out[2];
    int err[2];
    int probe[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    if (::pipe2(probe, O_CLOEXEC) != 0) {
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
      ::fcntl(probe[1], F_SETFD, 0);
      ::setenv("ZL_WINDOW_PROBE_FD", std::to_string(probe[1]).c_str(), 1);
      if (!sessionRuntime) ::unsetenv("XDG_RUNTIME_DIR");
      if (mode == Mode::NoDisplay || mode == Mode::BrokenPlatform) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        if (mode == Mode::BrokenPlatform) ::setenv("QT_QPA_PLATFORM", "no-such-platform", 1);
        ::dup2(out[1], STDERR_FILENO);
      }
      if (softFiles) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = *softFiles;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      ::dup2(out[1], STDOUT_FILENO);
      if (mode != Mode::NoDisplay && mode != Mode::BrokenPlatform) ::dup2(err[1], STDERR_FILENO);
      if (mode == Mode::Headless)
        ::execl(RLMX_PROGRAM, RLMX_PROGRAM, "--headless", static_cast<char*>(nullptr));
      else
        ::execl(RLMX_PROGRAM, RLMX_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(probe[1]);
    output_ = out[0];
    errors_ = err[0];
    probe_ = probe[0];
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {output_, errors_, probe_, pidfd_})
      if (fd >= 0) ::close(fd);
  }

  // What is left of its standard output or standard error once it ended.
  std::string RestOfOutput() { return std::exchange(pending_, {}) + ReadToEnd(output_); }
  std::string Errors() { return std::exchange(pendingErrors_, {}) + ReadToEnd(errors_); }

  // The next line it printed (the first one first), within the bound.
  std::string FirstLine(std::chrono::milliseconds bound = kBound) {
    return NextLine(output_, pending_, bound);
  }
  // The same of its standard error.
  std::string FirstErrorLine(std::chrono::milliseconds bound = kBound) {
    return NextLine(errors_, pendingErrors_, bound);
  }
  // Whether the window probe said, within the bound, that a modal window
  // titled `title` shows.
  bool WaitForModal(const std::string& title, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const std::string line = NextLine(probe_, pendingProbe_, left);
      if (line == "modal " + title + "\n") return true;
      if (line.empty() || line.back() != '\n') return false;
    }
  }
  pid_t Pid() const { return pid_; }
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
  static std::string NextLine(int fd, std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
      char buffer[256];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = text.find('\n');
    const std::string line = end == std::string::npos ? text : text.substr(0, end + 1);
    text.erase(0, line.size());
    return line;
  }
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
  std::string pendingErrors_;
  std::string pendingProbe_;
  int probe_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
};

// A port of 127.0.0.1 that refuses connections: bound, never listening,
// so that no other socket takes it meanwhile.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      port_ = platform::test::LocalPort(fd_);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port of 127.0.0.1 that never answers a connect, as a display switched
// off: a listener with no room in its queue, which one connection never
// accepted fills, so that the kernel drops every later connection request.
class SilentPort {
 public:
  SilentPort() {
    listener_ = platform::test::ListenLoopback(port_, 0);
    if (listener_ >= 0) filler_ = platform::test::ConnectLoopback(port_);
  }
  ~SilentPort() {
    if (filler_ >= 0) ::close(filler_);
    if (listener_ >= 0) ::close(listener_);
  }
  uint16_t Port() const { return filler_ >= 0 ? port_ : 0; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// The connects under way from this machine to 127.0.0.1:`port`, by their
// local ports, from the kernel's table (state 02: the first packet sent,
// no answer yet).
std::set<unsigned> ConnectsUnderWay(uint16_t port) {
  std::set<unsigned> found;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    const size_t colon = local.find(':');
    if (remote != wanted || state != "02" || colon == std::string::npos) continue;
    found.insert(static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
  return found;
}

// Watches the program's first connect to a display that never answers:
// the attempt the program made first, by its local port, and whether it is
// still waiting for an answer (its own bound is 10 s; a start or a stop
// that waited it out would find it ended, and a later attempt under way).
class FirstConnectWatch {
 public:
  explicit FirstConnectWatch(uint16_t port)
      : port_(port), thread_([this] {
          while (!stop_.load()) {
            const std::set<unsigned> now = ConnectsUnderWay(port_);
            if (!now.empty()) {
              first_ = *now.begin();
              return;
            }
            // The sampling pace: an attempt lasts seconds.
            std::this_thread::sleep_for(milliseconds(2));
          }
        }) {}
  ~FirstConnectWatch() {
    stop_ = true;
    thread_.join();
  }
  // Whether the first attempt was seen and still waits, once one has been
  // made (within the bound).
  bool FirstStillWaits(milliseconds bound = kBound) {
    const auto end = steady_clock::now() + bound;
    while (first_.load() == 0 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(2));
    const unsigned first = first_.load();
    return first != 0 && ConnectsUnderWay(port_).count(first) == 1;
  }

 private:
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> first_{0};
  std::thread thread_;
};

class ProgramRun : public ControllerFixture {
 protected:
  // The output `index`'s line in the rewritten driver file.
  static std::string PortIndexText(int index) {
    return "name=\"PortIndex\" vt=\"3\">" + std::to_string(index) + "<";
  }
  // The damaged documents of the table, the even rows headless and the odd
  // ones with the window (each row costs a whole start and close; the
  // controller's own test runs every row on both files), each as the main
  // file or the driver file of a configuration whose backups are whole: the
  // program starts from the backup (its output connects), says which file
  // and why in the log (and, headless, on standard error), keeps the
  // damaged bytes in a copy, and ends on SIGTERM with 0.
  void StartEachDamagedDocument(Mode mode) {
    Listener listener;
    ASSERT_NE(listener.Port(), 0);
    WriteStatsConfiguration([&](IKiv2Object*) {
      AddCommandCopying(ScoresCommand().Get());
      MakeTcpOutput(0, listener.Port());
    });
    DestroyController();
    CopyToBackups(MainFile(), MainBackup());
    CopyToBackups(StatsFile(), StatsBackup());
    const std::string main = ReadFile(MainFile());
    const std::string stats = ReadFile(StatsFile());
    const std::vector<DamagedDocument>& documents = DamagedDocuments();
    for (size_t row = mode == Mode::Headless ? 0 : 1; row < documents.size(); row += 2) {
      const DamagedDocument& document = documents[row];
      const fs::path file = row / 2 % 2 == 0 ? MainFile() : StatsFile();
      const fs::path backup = file == MainFile() ? MainBackup() : StatsBackup();
      SCOPED_TRACE(file.filename().string() + ": " + document.name);
      WriteFile(MainFile(), main);
      WriteFile(StatsFile(), stats);
      WriteFile(file, document.bytes);
      const std::string log = LogText();

      Program rlmx(std::nullopt, mode);
      const int connection = listener.Accept();
      ASSERT_GE(connection, 0);
      rlmx.Signal(SIGTERM);
      EXPECT_TRUE(Listener::WaitClosed(connection, std::chrono::seconds(10) + kBound));
      EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);

      const std::vector<fs::path> copies = DamagedCopies(file);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(ReadFile(copies[0]), document.bytes);
      fs::remove(copies[0]);
      const std::string line = "The configuration file \"" + file.string() +
                               "\" could not be loaded: it is not a well-formed XML document";
      const std::string then = "; a copy of it is kept as \"" + copies[0].string() +
                               "\". Relaymark 4000 starts from its backup \"" + backup.string() +
                               "\".";
      const std::string run = LogText().substr(log.size());
      EXPECT_EQ(Count(run, line), 1u) << run;
      EXPECT_EQ(Count(run, then), 1u) << run;
      if (mode == Mode::Headless) {
        const std::string errors = rlmx.Errors();
        EXPECT_EQ(Count(errors, "rlmx: " + line), 1u) << errors;
      }
      // Written at the close from what the backup held.
      EXPECT_NE(ReadFile(file), document.bytes);
    }
  }

  // Signals `rlmx` and answers its exit code, -1 when it did not end
  // within a bound far past any close. From the signal to its end it may
  // take `bound`, a fixed bound several times what a stop takes (0.4 to
  // 0.7 s on a loaded machine): a program that waits out a time-out of its
  // own or is left in a loop fails it, however idle or loaded the machine.
  static int StopWithin(Program& rlmx, int signal, milliseconds bound) {
    const auto signalled = steady_clock::now();
    rlmx.Signal(signal);
    const int code = rlmx.Wait(std::chrono::seconds(10) + kBound);
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - signalled);
    if (code != -1) {
      EXPECT_LE(took.count(), bound.count()) << "from the signal to the end, in ms";
    }
    return code;
  }
  // What a stop on a signal may take in these tests.
  static constexpr milliseconds kStopBound{5000};

  // Whether no process holds the data root's lock, as a flock or as a
  // record lock.
  static bool LockIsFree() {
    const fs::path path = fs::path(platform::DataRoot()) / RlmxInstanceLock::kFileName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      ::fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type == F_UNLCK;
    ::close(fd);
    return free;
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }
};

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

TEST_F(ProgramRun, WithItsWindowOnAFreshDataRootItMakesItsFolderAndEndsOnSigterm) {
  Program rlmx(std::nullopt, Mode::Window);
  ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(DataFolder()); }));
  rlmx.Signal(SIGTERM);
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  // The close sequence saved what there is: the main file, no driver file.
  ASSERT_TRUE(fs::exists(MainFile()));
  EXPECT_NE(ReadFile(MainFile()).find("<Streams"), std::string::npos) << ReadFile(MainFile());
  EXPECT_FALSE(fs::exists(StatsFile()));
}

TEST_F(ProgramRun, WithoutASessionRuntimeFolderItMakesItsOwnAndQtHasNothingToSay) {
  Program rlmx(std::nullopt, Mode::Window, /*sessionRuntime=*/false);
  ASSERT_TRUE(PumpUntil([&] { return fs::is_directory(DataFolder()); }));
  rlmx.Signal(SIGTERM);
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  // (The offscreen platform has lines of its own that a display has not.)
  const std::string errors = rlmx.Errors();
  EXPECT_EQ(errors.find("QStandardPaths"), std::string::npos) << errors;
  const fs::path runtime = fs::path(platform::DataRoot()) / "runtime";
  EXPECT_TRUE(fs::is_directory(runtime));
  EXPECT_EQ(fs::status(runtime).permissions(), fs::perms::owner_all);
}

TEST_F(ProgramRun, WithItsWindowSigtermRunsTheCloseSequenceWithoutAQuestion) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener.Port());
  });
  DestroyController();
  const std::string stats = ReadFile(StatsFile()) + "\r\n";
  WriteFile(StatsFile(), stats);

  Program rlmx(std::nullopt, Mode::Window);
  // Output 0 opened from the files: the start-up is under way.
  const int connection = listener.Accept();
  ASSERT_GE(connection, 0);
  rlmx.Signal(SIGTERM);
  EXPECT_TRUE(Listener::WaitClosed(connection, std::chrono::seconds(10) + kBound));
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  // Rewritten by the close sequence: no question held it up.
  const std::string rewritten = ReadFile(StatsFile());
  EXPECT_NE(rewritten, stats);
  EXPECT_NE(rewritten.find("Name=\"Scores\""), std::string::npos);
}

// A problem of an output's port is one line of the application log, naming
// the output, the port and the system's cause once; the platform's warning
// of the same problem (which names no output) is not written beside it. The
// terminal holds no line of the driver's or of any module's log, at start,
// while it runs or at its close.
TEST_F(ProgramRun, APortProblemIsOneNumberedLineAndNoDriverLineReachesTheTerminal) {
  // The listener holds 127.0.0.1 on the port the output's listening half
  // (on, as the window sets an output up) wants on every address: the
  // listen fails, the stream warns, and the output still connects out.
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener.Port());
    platform::ComPtr<IZLStreamTcp> tcp;
    ASSERT_EQ(controller->Output(0)->GetStream()->QueryInterface(
                  IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(tcp->put_EnableRx(VARIANT_TRUE), S_OK);
  });
  DestroyController();
  const std::string listen = "TCP Listen 0.0.0.0:" + std::to_string(listener.Port()) + " : 0x80072740 : ";
  size_t runs = 0;
  for (const Mode mode : {Mode::Headless, Mode::Window}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ++runs;
    Program rlmx(std::nullopt, mode);
    const int connection = listener.Accept();
    ASSERT_GE(connection, 0);
    rlmx.Signal(SIGTERM);
    EXPECT_TRUE(Listener::WaitClosed(connection, std::chrono::seconds(10) + kBound));
    EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
    // An operator at the window reads the log, not a terminal: one line a
    // run, numbered, the cause in it once.
    const std::string log = LogText();
    EXPECT_EQ(LogLines("Output 1 is open, but its stream reported:"), runs) << log;
    EXPECT_EQ(LogLines(listen), runs) << log;
    const size_t at = log.find(listen);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const std::string cause = line.substr(listen.size());
    ASSERT_FALSE(cause.empty());
    EXPECT_EQ(Count(line, cause), 1u) << line;
    EXPECT_EQ(LogLines("platform warning"), 0u) << log;
    // The driver's own lines stay in its log: the application log takes
    // the platform's warnings and errors only.
    EXPECT_EQ(LogLines("platform info:"), 0u) << log;
    EXPECT_EQ(LogLines("Loading database schema"), 0u) << log;
    // Nothing went wrong that the output did not report itself: the
    // terminal holds no line (the offscreen platform has lines of its own
    // that a display has not).
    const std::string errors = rlmx.Errors();
    if (mode == Mode::Headless) {
      EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(errors.find("platform "), std::string::npos) << errors;
  }
}

TEST_F(ProgramRun, WithoutADisplayItSaysHowToRunItAndEndsWithTwo) {
  for (const Mode mode : {Mode::NoDisplay, Mode::BrokenPlatform}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Program rlmx(std::nullopt, mode);
    EXPECT_EQ(rlmx.FirstLine(),
              "rlmx: no display available; run with --headless, or set "
              "QT_QPA_PLATFORM=offscreen\n");
    EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 2);
  }
  EXPECT_FALSE(fs::exists(DataFolder()));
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
  // drivers: frames of its digit drivers (1-16) and of its matrix drivers
  // (221-236) reach the line. With no scores the drivers go out in the
  // port's refresh round, which takes half a second a step and about ten
  // seconds to come round to every driver, so any driver of each kind will
  // do.
  zanmdp::test::MdpFrameReader reader;
  const zanmdp::test::MdpByteSource line = zanmdp::test::PtyMasterSource(pty);
  std::set<int> drivers;
  const auto seen = [&drivers](int first, int last) {
    return drivers.lower_bound(first) != drivers.upper_bound(last);
  };
  // The whole program starts before the port opens: on two busy cores under
  // the sanitizer that took over 20 s once.
  const auto deadline = std::chrono::steady_clock::now() + 3 * kBound;
  while ((!seen(1, 16) || !seen(221, 236)) && std::chrono::steady_clock::now() < deadline) {
    for (const zanmdp::test::MdpFrame& frame : reader.Read(line, 1, std::chrono::milliseconds(200)))
      drivers.insert(frame.address);
  }
  EXPECT_TRUE(seen(1, 16) && seen(221, 236));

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

// Eight outputs whose displays refuse and one whose display never answers
// hold up neither the start (the last output, on a live display, connects
// at once) nor the stop, whether it comes during the start-up or after it;
// every output is saved at the close.
TEST_F(ProgramRun, OutputsWithDisplaysSwitchedOffHoldUpNeitherTheStartNorTheStop) {
  constexpr int kRefusing = 8;
  // A start that waited for a display switched off would wait out its
  // connect bound (10 s); the start itself takes seconds in a sanitizer
  // build among many tests. Whether the start waited is told by the silent
  // display's first attempt (still waiting, or not), not by this bound.
  constexpr milliseconds kStartBound{9000};
  // A stop that waited for the silent display's connect would take what
  // is left of its 10 s, begun just before the live display connected; the
  // stop itself (the files saved, the sanitizer's leak check at the exit)
  // took over 5 s on two busy cores.
  constexpr milliseconds kStopBound{8000};
  std::vector<std::unique_ptr<RefusingPort>> refusing;
  for (int i = 0; i < kRefusing; ++i) {
    refusing.push_back(std::make_unique<RefusingPort>());
    ASSERT_NE(refusing.back()->Port(), 0);
  }
  SilentPort silent;
  ASSERT_NE(silent.Port(), 0);
  Listener live;
  ASSERT_NE(live.Port(), 0);
  constexpr int kLive = kRefusing + 1;
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    for (int i = 0; i < kRefusing; ++i) MakeTcpOutput(i, refusing[static_cast<size_t>(i)]->Port());
    MakeTcpOutput(kRefusing, silent.Port());
    MakeTcpOutput(kLive, live.Port());
  });
  DestroyController();
  const std::string stats = ReadFile(StatsFile());
  // As the operator's setting (off) is written.
  const size_t async = stats.find("AsyncConnect=");
  ASSERT_NE(async, std::string::npos);
  const std::string asyncSetting = stats.substr(async, stats.find('"', async + 14) + 1 - async);
  ASSERT_EQ(Count(stats, asyncSetting), static_cast<size_t>(kLive + 1)) << asyncSetting;

  // Once started first: a run stopped during the start-up may leave its
  // connection to the live display in the listener's queue.
  for (const bool duringStartUp : {false, true}) {
    SCOPED_TRACE(duringStartUp ? "stop during the start-up" : "stop once started");
    // Marked, so that the close's rewrite shows.
    WriteFile(StatsFile(), stats + "\r\n");
    FirstConnectWatch silentConnect(silent.Port());
    Program rlmx;
    ASSERT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    if (!duringStartUp) {
      // Printed just before the start-up: the outputs open in order, so the
      // live one connects only once those before it did not hold it up;
      // it does while the silent display's first attempt still waits.
      ASSERT_GE(live.Accept(kStartBound + kBound), 0);
      EXPECT_TRUE(silentConnect.FirstStillWaits()) << "the start waited for the silent display";
    }
    // A signal during the start-up waits for its end, which is bounded
    // as above.
    const milliseconds bound = duringStartUp ? kStartBound + kStopBound : kStopBound;
    const auto stopped = steady_clock::now();
    rlmx.Signal(SIGTERM);
    EXPECT_EQ(rlmx.Wait(bound), 0);
    EXPECT_LT(steady_clock::now() - stopped, bound);
    const std::string saved = ReadFile(StatsFile());
    EXPECT_NE(saved, stats + "\r\n");
    for (int i = 0; i <= kLive; ++i) EXPECT_NE(saved.find(PortIndexText(i)), std::string::npos) << i;
    // The setting as the operator left it on every output: connecting in
    // the background is the open's own business.
    EXPECT_EQ(Count(saved, asyncSetting), static_cast<size_t>(kLive + 1)) << asyncSetting;
  }
}

TEST_F(ProgramRun, ADamagedFileStartsTheProgramFromItsBackupHeadless) {
  StartEachDamagedDocument(Mode::Headless);
}

TEST_F(ProgramRun, ADamagedFileStartsTheProgramFromItsBackupWithItsWindow) {
  StartEachDamagedDocument(Mode::Window);
}

// Through the program: a part of a file it cannot use is named in the log
// and the close on SIGTERM leaves the file as it was; so does a driver file
// that neither it nor its backup loads. Mended, the file has all three
// outputs again.
TEST_F(ProgramRun, PartsItCannotUseAreNamedAndTheirFilesKeptAtClose) {
  WriteThreeOutputConfiguration();
  DestroyController();
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  const auto run = [&](const fs::path& file, const std::string& damaged) {
    const std::string log = LogText();
    Program rlmx;
    EXPECT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    // Handled once the start-up ended.
    rlmx.Signal(SIGTERM);
    EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
    EXPECT_EQ(ReadFile(file), damaged);
    const std::string said = LogText().substr(log.size());
    EXPECT_EQ(Count(said, "could not be saved"), 0u) << said;
    return said;
  };
  for (const UnreadPart& part : UnreadParts()) {
    SCOPED_TRACE(part.name);
    const fs::path file = part.mainFile ? MainFile() : StatsFile();
    WriteFile(MainFile(), main);
    WriteFile(StatsFile(), stats);
    const std::string damaged =
        ReplaceOnce(part.mainFile ? main : stats, part.pattern, part.replacement);
    ASSERT_FALSE(damaged.empty());
    WriteFile(file, damaged);
    const std::string said = run(file, damaged);
    EXPECT_EQ(Count(said, "In the configuration file \"" + file.string() + "\", " + part.logged),
              1u)
        << said;

    const std::string mended = ReplaceOnce(ReadFile(file), part.undo, part.undone);
    if (mended.empty()) {
      ADD_FAILURE() << "the part is not in the file to mend";
      continue;
    }
    WriteFile(file, mended);
    NewController();
    ASSERT_EQ(Start(), S_OK);
    for (LONG index : kThreeOutputs) {
      EXPECT_TRUE(controller->Output(index)->IsPortOpen()) << index;
    }
    DestroyController();
  }

  SCOPED_TRACE("the driver file and its backup do not load");
  const std::string damaged = DamagedDocuments()[0].bytes;
  WriteFile(MainFile(), main);
  WriteFile(StatsFile(), damaged);
  WriteFile(StatsBackup(), damaged);
  const std::string said = run(StatsFile(), damaged);
  EXPECT_EQ(Count(said, "starts with the STATS driver but without its commands and outputs, and \"" +
                            StatsFile().string() + "\" is kept as it is until they are changed."), 1u)
      << said;
  EXPECT_EQ(ReadFile(StatsBackup()), damaged);
}

// A second start on the data root a program runs on, headless or with its
// window, refuses with a line naming the running program and touches
// nothing of it: no output opened, no line in its log, no file written.
TEST_F(ProgramRun, ASecondStartOnTheSameDataRootRefusesAndChangesNothing) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener.Port());
  });
  DestroyController();
  // Marked, so that a close's rewrite would show.
  const std::string main = ReadFile(MainFile()) + "\r\n";
  const std::string stats = ReadFile(StatsFile()) + "\r\n";
  WriteFile(MainFile(), main);
  WriteFile(StatsFile(), stats);

  Program first;
  ASSERT_EQ(first.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  // Its output is open: the start-up has run.
  ASSERT_GE(listener.Accept(), 0);
  const std::string log = LogText();
  const size_t runs = Count(log, "starting; data root");
  const std::string refusal = "rlmx: Relaymark 4000 is already running on the data root \"" +
                              platform::DataRoot() + "\" (process " + std::to_string(first.Pid()) +
                              "); this start ends without changing anything.\n";
  for (const Mode mode : {Mode::Headless, Mode::Window}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Program second(std::nullopt, mode);
    EXPECT_EQ(second.FirstErrorLine(), refusal);
    if (mode == Mode::Headless) {
      EXPECT_EQ(second.Wait(kBound), RlmxInstanceLock::kRefusedExitCode);
      EXPECT_EQ(second.RestOfOutput(), "");
    } else {
      // The same in a box, which waits for an operator the test does not
      // play.
      second.Signal(SIGKILL);
      second.Wait(kBound);
    }
    // Ended: a connection it had made would be queued by now.
    EXPECT_LT(listener.Accept(milliseconds(0)), 0);
    EXPECT_EQ(ReadFile(MainFile()), main);
    EXPECT_EQ(ReadFile(StatsFile()), stats);
    const std::string now = LogText();
    EXPECT_EQ(now.substr(0, log.size()), log);
    EXPECT_EQ(Count(now, "starting; data root"), runs) << now;
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(std::chrono::seconds(10) + kBound), 0);
}

// The lock goes with the program that held it, however it ended.
TEST_F(ProgramRun, AStartAfterTheFirstWasKilledRuns) {
  {
    Program first;
    ASSERT_EQ(first.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    ASSERT_NE(first.FirstLine().find("No data driver is chosen yet"), std::string::npos);
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(kBound), -1);
  }
  // Left behind with the killed program's number.
  ASSERT_TRUE(fs::exists(fs::path(platform::DataRoot()) / RlmxInstanceLock::kFileName));
  Program next;
  EXPECT_EQ(next.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  EXPECT_NE(next.FirstLine().find("No data driver is chosen yet"), std::string::npos);
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(std::chrono::seconds(10) + kBound), 0);
  EXPECT_EQ(next.Errors(), "");
}

// A signal while a modal window is open (the driver's property sheet from
// Driver Configurations, Edit Port, Restore's question): the window ends as
// its Cancel would, so nothing it holds is applied (the backup, which names
// another display, is not restored), then the close sequence runs as it
// does without a window open: the output's connection ends, the driver
// file is written, the run's closing line is logged, and the program ends
// with 0 within 2 s of the signal, its lock released. Each start of the
// table, and a last one, runs on the data root the one before held.
TEST_F(ProgramRun, WithAWindowOpenSigtermEndsItAsCancelThenCloses) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  RefusingPort elsewhere;
  ASSERT_NE(elsewhere.Port(), 0);
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    MakeTcpOutput(0, listener.Port());
  });
  DestroyController();
  const std::string stats = ReadFile(StatsFile());
  const std::string display = "<Tcp Port=\"" + std::to_string(listener.Port()) + "\"";
  const std::string other = "<Tcp Port=\"" + std::to_string(elsewhere.Port()) + "\"";
  ASSERT_EQ(Count(stats, display), 1u) << stats;
  CopyToBackups(MainFile(), MainBackup());
  std::string backup = stats;
  backup.replace(backup.find(display), display.size(), other);
  WriteFile(StatsBackup(), backup);

  struct OpenWindow {
    const char* action;
    std::string title;
  };
  // The driver's sheet is named after the driver's own name.
  const OpenWindow windows[] = {{"driver-configurations", "STATS_0 Properties"},
                                {"edit-port", "Edit Port"},
                                {"restore", "Relaymark 4000"}};
  for (const OpenWindow& window : windows) {
    SCOPED_TRACE(window.action);
    // Marked, so that the close's rewrite shows.
    WriteFile(StatsFile(), stats + "\r\n");
    const std::string log = LogText();
    Program rlmx(std::nullopt, Mode::Window, true,
                 Preloading(WINDOW_PROBE, {{"ZL_WINDOW_PROBE_DO", window.action}}));
    const int connection = listener.Accept(3 * kBound);
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(rlmx.WaitForModal(window.title, 3 * kBound));
    EXPECT_EQ(StopWithin(rlmx, SIGTERM, kStopBound), 0);
    // Ended with the program: the outputs were stopped.
    EXPECT_TRUE(Listener::WaitClosed(connection));
    EXPECT_TRUE(LockIsFree());
    const std::string run = LogText().substr(log.size());
    EXPECT_EQ(Count(run, "closing; data root"), 1u) << run;
    const std::string saved = ReadFile(StatsFile());
    EXPECT_NE(saved, stats + "\r\n");
    EXPECT_EQ(Count(saved, display), 1u) << saved;
    EXPECT_NE(saved.find("Name=\"Scores\""), std::string::npos) << saved;
  }
  Program next;
  EXPECT_EQ(next.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  EXPECT_GE(listener.Accept(3 * kBound), 0);
  EXPECT_EQ(StopWithin(next, SIGTERM, kStopBound), 0);
}

// The box of a start refused because a program runs on the data root ends
// on SIGTERM too, with the refusal's exit code, within 2 s; the running
// program is untouched, and once it has closed a new start runs.
TEST_F(ProgramRun, SigtermEndsTheBoxOfARefusedStart) {
  Program first;
  ASSERT_EQ(first.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  ASSERT_NE(first.FirstLine().find("No data driver is chosen yet"), std::string::npos);
  const std::string main = ReadFile(MainFile());
  {
    Program second(std::nullopt, Mode::Window, true, Preloading(WINDOW_PROBE));
    EXPECT_NE(second.FirstErrorLine().find("is already running on the data root"),
              std::string::npos);
    ASSERT_TRUE(second.WaitForModal("Relaymark 4000", 3 * kBound));
    EXPECT_EQ(StopWithin(second, SIGTERM, kStopBound),
              RlmxInstanceLock::kRefusedExitCode);
  }
  EXPECT_FALSE(LockIsFree());
  EXPECT_EQ(ReadFile(MainFile()), main);
  EXPECT_EQ(StopWithin(first, SIGTERM, kStopBound), 0);
  EXPECT_TRUE(LockIsFree());
  Program next;
  EXPECT_EQ(next.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  EXPECT_NE(next.FirstLine().find("No data driver is chosen yet"), std::string::npos);
  EXPECT_EQ(StopWithin(next, SIGTERM, kStopBound), 0);
}

// A signal during a question of the start-up (the driver file's commands
// are no longer up to date) ends the question as its Cancel, which ends the
// start-up and the program without writing anything, within 2 s.
TEST_F(ProgramRun, SigtermEndsAQuestionOfTheStartUpAsCancel) {
  WriteStatsConfiguration([&](IKiv2Object*) { AddCommandCopying(ScoresCommand().Get()); });
  DestroyController();
  std::string stats = ReadFile(StatsFile());
  const size_t at = stats.find("2.1.24.0");
  ASSERT_NE(at, std::string::npos);
  stats.replace(at, 8, "1.9");
  WriteFile(StatsFile(), stats);
  const std::string main = ReadFile(MainFile());

  Program rlmx(std::nullopt, Mode::Window, true, Preloading(WINDOW_PROBE));
  ASSERT_TRUE(rlmx.WaitForModal("Relaymark 4000", 3 * kBound));
  EXPECT_EQ(StopWithin(rlmx, SIGTERM, kStopBound), 0);
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(ReadFile(StatsFile()), stats);
  EXPECT_EQ(ReadFile(MainFile()), main);
}

// On a data root whose file system cannot flock (some network shares
// answer ENOLCK or EOPNOTSUPP) the program holds a record lock of the lock
// file instead, and a second start is refused as on any other data root.
// Where records cannot be locked either, it starts and says once, on the
// terminal and in the log, that a second program cannot be detected.
TEST_F(ProgramRun, WhereTheDataRootCannotFlockARecordLockKeepsItToOneProgram) {
  const std::string root = platform::DataRoot();
  const std::string refusal =
      "rlmx: Relaymark 4000 is already running on the data root \"" + root + "\" (process ";
  for (const int cause : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(cause);
    const Environment noFlock = Preloading(
        NO_LOCKS, {{"ZL_NO_LOCKS_UNDER", root}, {"ZL_NO_LOCKS_ERRNO", std::to_string(cause)}});
    Program first(std::nullopt, Mode::Headless, true, noFlock);
    ASSERT_EQ(first.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
    ASSERT_NE(first.FirstLine().find("No data driver is chosen yet"), std::string::npos);
    EXPECT_FALSE(LockIsFree());
    {
      Program second(std::nullopt, Mode::Headless, true, noFlock);
      EXPECT_EQ(second.FirstErrorLine(), refusal + std::to_string(first.Pid()) +
                                             "); this start ends without changing anything.\n");
      EXPECT_EQ(second.Wait(kBound), RlmxInstanceLock::kRefusedExitCode);
    }
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(std::chrono::seconds(10) + kBound), 0);
    EXPECT_EQ(first.Errors(), "");
  }

  const std::string noLocks = "The data root \"" + root +
                              "\" cannot be locked (No locks available): a second program on "
                              "this data root cannot be detected.";
  const std::string log = LogText();
  Program alone(std::nullopt, Mode::Headless, true,
                Preloading(NO_LOCKS, {{"ZL_NO_LOCKS_UNDER", root}, {"ZL_NO_LOCKS_RECORDS", "1"}}));
  EXPECT_EQ(alone.FirstErrorLine(), "rlmx: " + noLocks + "\n");
  ASSERT_EQ(alone.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  ASSERT_NE(alone.FirstLine().find("No data driver is chosen yet"), std::string::npos);
  alone.Signal(SIGTERM);
  EXPECT_EQ(alone.Wait(std::chrono::seconds(10) + kBound), 0);
  EXPECT_EQ(alone.Errors(), "");
  const std::string run = LogText().substr(log.size());
  EXPECT_EQ(Count(run, noLocks), 1u) << run;
}

// Thirty-two outputs open under the soft limit of open descriptors a
// desktop session gives (1,024): the program raises it to the hard limit.
TEST_F(ProgramRun, AllThirtyTwoOutputsOpenUnderADesktopsDescriptorLimit) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raising cannot help below what 32 outputs need.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048)
    GTEST_SKIP() << "the hard limit of open descriptors is " << limit.rlim_max;
  Listener display;
  ASSERT_NE(display.Port(), 0);
  constexpr int kOutputs = 32;
  WriteStatsConfiguration([&](IKiv2Object*) {
    AddCommandCopying(ScoresCommand().Get());
    for (int i = 0; i < kOutputs; ++i) MakeTcpOutput(i, display.Port());
  });
  DestroyController();

  Program rlmx(rlim_t{1024});
  ASSERT_EQ(rlmx.FirstLine(), "rlmx: running without a window; stop with Ctrl-C\n");
  int connected = 0;
  while (connected < kOutputs && display.Accept() >= 0) ++connected;
  EXPECT_EQ(connected, kOutputs);
  rlmx.Signal(SIGTERM);
  EXPECT_EQ(rlmx.Wait(std::chrono::seconds(10) + kBound), 0);
  EXPECT_EQ(LogLines("Failed to open"), 0u) << LogText();
}

}  // namespace
}  // namespace rlmx_app_test
