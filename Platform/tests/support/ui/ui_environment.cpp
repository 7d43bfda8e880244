// Creates the QApplication on the main thread before the first test and
// registers Qt's loop as the GUI thread's platform loop. The shared test main
// has already set QT_QPA_PLATFORM=offscreen unless the caller chose another.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

#include "platform/qt_loop.h"
#include "responders.h"

namespace {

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
