#include "outside_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "loopback_sockets.h"

extern char** environ;

namespace platform::test {
namespace {

// Only ends a case whose server never starts: a Python server took over 10 s
// to print its start-up line on a machine at load 50.
constexpr auto kStartBound = std::chrono::seconds(60);
constexpr auto kStopBound = std::chrono::seconds(5);
// How often a start-up is looked at again: the outside program tells nobody
// when it is ready.
constexpr int kRecheckMs = 20;

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// The distribution's python, whose modules the packages install, before any
// other python3 in PATH.
std::string Python() {
  if (Executable("/usr/bin/python3")) return "/usr/bin/python3";
  return FindProgram("python3");
}

bool PythonHasModule(const std::string& python, const std::string& module) {
  const std::string command = python + " -c 'import " + module + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return Executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  for (const char* folder2 : {"/usr/sbin", "/sbin", "/usr/bin"}) {
    const std::string candidate = std::string(folder2) + "/" + name;
    if (Executable(candidate)) return candidate;
  }
  return {};
}

OutsideServer::OutsideServer(Kind kind) : kind_(kind), dir_(std::make_unique<TempDir>()) {}

OutsideServer::OutsideServer(OutsideServer&& other) noexcept
    : kind_(other.kind_),
      dir_(std::move(other.dir_)),
      folder_(std::move(other.folder_)),
      user_(std::move(other.user_)),
      password_(std::move(other.password_)),
      arguments_(std::move(other.arguments_)),
      readyPath_(std::move(other.readyPath_)),
      port_(other.port_),
      pid_(other.pid_),
      missing_(other.missing_) {
  other.pid_ = -1;
}

OutsideServer::~OutsideServer() { Stop(); }

OutsideServer OutsideServer::HttpServer(const std::filesystem::path& folder) {
  OutsideServer server(Kind::Http);
  server.folder_ = folder;
  return server;
}

OutsideServer OutsideServer::FtpServer(const std::filesystem::path& root, const std::string& user,
                                       const std::string& password) {
  OutsideServer server(Kind::Ftp);
  server.folder_ = root;
  server.user_ = user;
  server.password_ = password;
  return server;
}

OutsideServer OutsideServer::Proxy() { return OutsideServer(Kind::Proxy); }

OutsideServer OutsideServer::Socat(std::vector<std::string> arguments,
                                   std::filesystem::path readyPath, std::uint16_t readyPort) {
  OutsideServer server(Kind::Socat);
  server.arguments_ = std::move(arguments);
  server.readyPath_ = std::move(readyPath);
  server.port_ = readyPort;
  return server;
}

std::string OutsideServer::Output() const {
  if (!dir_) return {};
  std::ifstream in(dir_->path() / "output.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool OutsideServer::Launch(const std::vector<std::string>& argv, std::string& reason) {
  const std::string log = (dir_->path() / "output.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    reason = "cannot start " + argv[0] + ": " + std::strerror(error);
    return false;
  }
  return true;
}

bool OutsideServer::Exited() {
  if (pid_ < 0) return true;
  int status = 0;
  return waitpid(pid_, &status, WNOHANG) == pid_ ? (pid_ = -1, true) : false;
}

bool OutsideServer::WaitForPortLine(const std::string& pattern, std::string& reason) {
  const std::regex expression(pattern);
  const auto end = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < end) {
    std::smatch match;
    const std::string output = Output();
    if (std::regex_search(output, match, expression)) {
      port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
      return WaitForPort(port_, reason);
    }
    if (Exited()) break;
    poll(nullptr, 0, kRecheckMs);
  }
  reason = "no start-up line within the bound";
  return false;
}

bool OutsideServer::WaitForPort(std::uint16_t port, std::string& reason) {
  const auto end = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (Exited()) {
      reason = "the program ended before its port accepted";
      return false;
    }
    poll(nullptr, 0, kRecheckMs);
  }
  reason = "port " + std::to_string(port) + " did not accept within the bound";
  return false;
}

bool OutsideServer::WaitForPath(const std::filesystem::path& path, std::string& reason) {
  const auto end = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return true;
    if (Exited()) {
      reason = "the program ended before " + path.string() + " existed";
      return false;
    }
    poll(nullptr, 0, kRecheckMs);
  }
  reason = path.string() + " did not appear within the bound";
  return false;
}

bool OutsideServer::Start(std::string& reason) {
  switch (kind_) {
    case Kind::Http: {
      const std::string python = Python();
      if (python.empty()) {
        missing_ = true;
        reason = "python3 is not installed";
        return false;
      }
      return Launch({python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                     folder_.string()},
                    reason) &&
             WaitForPortLine(R"(Serving HTTP on 127\.0\.0\.1 port (\d+))", reason);
    }
    case Kind::Ftp: {
      const std::string python = Python();
      if (python.empty() || !PythonHasModule(python, "pyftpdlib")) {
        missing_ = true;
        reason = "pyftpdlib is not installed (Debian package python3-pyftpdlib)";
        return false;
      }
      return Launch({python, "-u", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "0", "-w", "-d",
                     folder_.string(), "-u", user_, "-P", password_},
                    reason) &&
             WaitForPortLine(R"(starting FTP server on 127\.0\.0\.1:(\d+))", reason);
    }
    case Kind::Proxy: {
      const std::string program = FindProgram("tinyproxy");
      if (program.empty()) {
        missing_ = true;
        reason = "tinyproxy is not installed (Debian package tinyproxy)";
        return false;
      }
      // A free port found just before; another process may take it first,
      // so a start that fails to bind is tried again.
      for (int attempt = 0; attempt < 5; ++attempt) {
        std::uint16_t port = 0;
        const int probe = ListenLoopback(port);
        if (probe < 0) break;
        close(probe);
        const auto config = dir_->path() / "tinyproxy.conf";
        std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                              << "MaxClients 16\nAllow 127.0.0.1\nLogLevel Info\n"
                              << (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : "");
        if (!Launch({program, "-d", "-c", config.string()}, reason)) return false;
        port_ = port;
        if (WaitForPort(port, reason)) return true;
        Stop();
      }
      return false;
    }
    case Kind::Socat: {
      const std::string program = FindProgram("socat");
      if (program.empty()) {
        missing_ = true;
        reason = "socat is not installed (Debian package socat)";
        return false;
      }
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), arguments_.begin(), arguments_.end());
      if (!Launch(argv, reason)) return false;
      if (!readyPath_.empty() && !WaitForPath(readyPath_, reason)) return false;
      if (port_ != 0 && !WaitForPort(port_, reason)) return false;
      return true;
    }
  }
  return false;
}

void OutsideServer::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kStopBound;
  while (std::chrono::steady_clock::now() < end) {
    if (Exited()) return;
    poll(nullptr, 0, kRecheckMs);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace platform::test
