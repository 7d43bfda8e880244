// Helpers every test executable may use.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::test {

// A unique folder under $TMPDIR (unset: /dev/shm when it has room, else
// /tmp), removed with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable and restores
// the previous state on scope exit.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Everything written to file descriptor 2 while the object lives (or until
// Stop), for checking that a library wrote nothing to standard error.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores standard error and returns what was written.
  std::string Stop();

 private:
  std::FILE* file_;
  int saved_;
};

// The folder the test main created for this process's ZANOVAR_HOME.
const std::filesystem::path& TestDataRoot();

}  // namespace platform::test
