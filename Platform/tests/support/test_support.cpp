#include "test_support.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace platform::test {

namespace {
// Where the tests' folders go: $TMPDIR when the user set it, else the
// machine's RAM folder when it has room, else /tmp. Nearly every case makes a
// new database in its data root, and a new SQLite file is synced to disk
// several times before the first query answers; on a disk busy with someone
// else's build each sync can take tens of milliseconds, which the drivers'
// hold check rightly counts but which says nothing of the code under test.
std::string TestFolderBase() {
  if (const char* chosen = std::getenv("TMPDIR"); chosen && *chosen) return chosen;
  static const std::string base = [] {
    constexpr unsigned long long kRoom = 2ULL << 30;
    struct statvfs ram {};
    if (statvfs("/dev/shm", &ram) == 0 && access("/dev/shm", W_OK | X_OK) == 0 &&
        static_cast<unsigned long long>(ram.f_bavail) * ram.f_frsize >= kRoom)
      return std::string("/dev/shm");
    return std::string("/tmp");
  }();
  return base;
}

std::filesystem::path MakeUniqueDir(const char* prefix) {
  std::string pattern = TestFolderBase() + "/" + prefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  return pattern;
}
}  // namespace

TempDir::TempDir() : path_(MakeUniqueDir("zltest-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

StderrCapture::StderrCapture() : file_(std::tmpfile()), saved_(dup(2)) {
  std::fflush(stderr);
  dup2(fileno(file_), 2);
}

StderrCapture::~StderrCapture() {
  Stop();
  std::fclose(file_);
}

std::string StderrCapture::Stop() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string text;
  std::rewind(file_);
  for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
  return text;
}

namespace detail {
std::filesystem::path& DataRootSlot() {
  static std::filesystem::path root;
  return root;
}
std::filesystem::path CreateDataRoot() { return MakeUniqueDir("zlhome-"); }
}  // namespace detail

const std::filesystem::path& TestDataRoot() { return detail::DataRootSlot(); }

}  // namespace platform::test
