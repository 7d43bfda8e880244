#include "registry_support.h"

#include <algorithm>

#include "platform/module.h"
#include "platform/registry.h"

namespace platform::test {

void FreshRegistry::SetUp() {
  home_ = std::make_unique<TempDir>();
  env_ = std::make_unique<ScopedEnv>("ZANOVAR_HOME", home_->path().string());
  RegistryResetForTesting();
}

void FreshRegistry::TearDown() {
  env_.reset();
  RegistryResetForTesting();
  home_.reset();
}

namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;

void Capture(LogLevel, std::string_view text) {
  std::lock_guard lock(g_mutex);
  g_lines.emplace_back(text);
}
}  // namespace

LogCapture::LogCapture() {
  {
    std::lock_guard lock(g_mutex);
    g_lines.clear();
  }
  previous_ = SetPlatformLogSink(&Capture);
}

LogCapture::~LogCapture() { SetPlatformLogSink(previous_); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(g_mutex);
  return g_lines;
}

bool LogCapture::Contains(const std::string& text) const {
  std::lock_guard lock(g_mutex);
  return std::any_of(g_lines.begin(), g_lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

HRESULT RegisterModuleForTest(const std::filesystem::path& module, bool unregister) {
  return RegisterModule(std::filesystem::absolute(module).string(), unregister);
}

}  // namespace platform::test
