// Creates the QApplication on the main thread before the first test and
// registers Qt's loop as the GUI thread's platform loop. The shared test main
// has already set QT_QPA_PLATFORM=offscreen unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/qt_loop.h"
#include "responders.h"

namespace {

// Qt's pooled threads (the raster engine fills with them) are joined by
// ~QApplication, but each drops its thread data only as its thread ends,
// after the join; the leak check at the exit would find the data of one
// still ending.
bool AnyQtPooledThread() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "Thread (pooled)") return true;
  }
  return false;
}

void WaitForQtPooledThreadsToEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (AnyQtPooledThread() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class UiEnvironment final : public testing::Environment {
 public:
  void SetUp() override {
    application_ = std::make_unique<QApplication>(argc_, argv_);
    ASSERT_TRUE(platform::RegisterGuiThreadLoop());
    // No test may show a real box or dialog that it did not script.
    platform::test::InstallDefaultResponders();
  }
  void TearDown() override {
    platform::test::RemoveDefaultResponders();
    platform::UnregisterGuiThreadLoop();
    application_.reset();
    WaitForQtPooledThreadsToEnd();
  }

 private:
  int argc_ = 1;
  char name_[8] = "uitest";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// gtest owns the environment.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
