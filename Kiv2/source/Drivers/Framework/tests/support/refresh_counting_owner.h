// A window for the driver pages' tests to activate pages into, counting the
// WM_REFRESH_ALL_DATA messages the pages post to it.
#pragma once

#include <QWidget>

#include "DriverPageBase.h"
#include "platform/qt_loop.h"

namespace driverframework_test {

class RefreshCountingOwner : public QWidget, public platform::PlatformMessageReceiver {
 public:
  LRESULT OnPlatformMessage(UINT message, WPARAM, LPARAM) override {
    if (message == WM_REFRESH_ALL_DATA) ++refreshes;
    return 0;
  }
  int refreshes = 0;
};

}  // namespace driverframework_test
