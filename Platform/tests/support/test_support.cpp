#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace platform::test {

namespace {
std::filesystem::path MakeUniqueDir(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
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
