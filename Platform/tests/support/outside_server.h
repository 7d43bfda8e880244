// Launchers for real outside programs the tests talk to on 127.0.0.1:
// python3's http.server, pyftpdlib, tinyproxy and socat. Each start waits
// (bounded, 60 s) until its port accepts a connection (or, for socat, until
// what it makes exists), and the destructor stops that child only: SIGTERM,
// a bounded wait, then SIGKILL. A program that is not installed makes Start
// fail with Missing() true, and the test skips:
//
//   OutsideServer server = OutsideServer::HttpServer(folder);
//   ZL_START_OR_SKIP(server);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace platform::test {

class OutsideServer {
 public:
  // python3 -m http.server, serving `folder` on 127.0.0.1 (port from its
  // start-up line).
  static OutsideServer HttpServer(const std::filesystem::path& folder);
  // python3 -m pyftpdlib on 127.0.0.1 with write access to `root` for one
  // user (active and passive mode).
  static OutsideServer FtpServer(const std::filesystem::path& root, const std::string& user,
                                 const std::string& password);
  // tinyproxy with a configuration written into its own folder, listening on
  // 127.0.0.1 at a free port (retried when another process took it first).
  static OutsideServer Proxy();
  // socat with the given arguments; `readyPath`, when given, is a file
  // (a pty link) that exists once socat is ready, and `readyPort` a port on
  // 127.0.0.1 that accepts once it is.
  static OutsideServer Socat(std::vector<std::string> arguments,
                             std::filesystem::path readyPath = {}, std::uint16_t readyPort = 0);

  OutsideServer(OutsideServer&& other) noexcept;
  OutsideServer& operator=(OutsideServer&&) = delete;
  ~OutsideServer();

  // False with the reason when the program is absent or did not come up.
  bool Start(std::string& reason);
  bool Missing() const { return missing_; }
  std::uint16_t Port() const { return port_; }
  // What the program wrote to its standard output and error so far.
  std::string Output() const;
  void Stop();

 private:
  enum class Kind { Http, Ftp, Proxy, Socat };
  explicit OutsideServer(Kind kind);
  bool Launch(const std::vector<std::string>& argv, std::string& reason);
  bool WaitForPortLine(const std::string& marker, std::string& reason);
  bool WaitForPort(std::uint16_t port, std::string& reason);
  bool WaitForPath(const std::filesystem::path& path, std::string& reason);
  bool Exited();

  Kind kind_;
  std::unique_ptr<TempDir> dir_;
  std::filesystem::path folder_;
  std::string user_, password_;
  std::vector<std::string> arguments_;
  std::filesystem::path readyPath_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool missing_ = false;
};

// The full path of a program in PATH (or the absolute path given), empty
// when absent.
std::string FindProgram(const std::string& name);

}  // namespace platform::test

#define ZL_START_OR_SKIP(server)                          \
  do {                                                    \
    std::string zl_reason_;                               \
    if (!(server).Start(zl_reason_)) {                    \
      if ((server).Missing()) GTEST_SKIP() << zl_reason_; \
      FAIL() << zl_reason_ << "\n" << (server).Output();  \
    }                                                     \
  } while (0)
