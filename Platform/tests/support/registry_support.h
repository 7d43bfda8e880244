// Test helpers around the registry and the platform log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/types.h"
#include "test_support.h"

namespace platform::test {

// Gives every test of the fixture a fresh, empty ZANOVAR_HOME (and so a fresh
// registry) and drops whatever the platform cached over the previous one.
class FreshRegistry : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& Home() const { return home_->path(); }

 private:
  std::unique_ptr<TempDir> home_;
  std::unique_ptr<ScopedEnv> env_;
};

// Collects the platform's log lines while it lives (one capture at a time).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const;
  // True when some line contains `text`.
  bool Contains(const std::string& text) const;

 private:
  PlatformLogSink previous_;
};

// Registers (or unregisters) a module in process, with the code regsvr runs.
HRESULT RegisterModuleForTest(const std::filesystem::path& module, bool unregister = false);

}  // namespace platform::test
