// CNHLPPConfig: the NHL driver's settings page ("Configure"): the watched
// folder, the read interval, the daily schedule refresh, Restore Defaults
// and an immediate read of the schedule. Apply writes every setting into
// each driver and reconnects it; the first refusal stops with the page
// dirty.
#pragma once

#include <span>
#include <string>

#include "DriverPageBase.h"
#include "platform/object.h"

// Control ids of the page. The read interval's edit and its up-down
// arrows are one spin box, found under either id.
constexpr int IDC_NHL_PICTURE = 201;
constexpr int IDC_NHL_PATH = 202;
constexpr int IDC_NHL_BROWSE = 203;
constexpr int IDC_NHL_READ_INTERVAL = 207;
constexpr int IDC_NHL_READ_INTERVAL_SPIN = 209;
constexpr int IDC_NHL_RESTORE_DEFAULTS = 212;
constexpr int IDC_NHL_UPDATE_DAILY = 213;
constexpr int IDC_NHL_UPDATE_TIME = 217;
constexpr int IDC_NHL_GET_SCHEDULE = 1004;

class CNHLPPConfig : public platform::ComObjectRoot<CNHLPPConfig>, public DriverPageBase {
 public:
  CNHLPPConfig();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static constexpr const char16_t* kIntervalMessage =
      u"The read interval must be a number from 1 to 99 seconds.";
  static constexpr const char16_t* kScheduleCaption = u"Get Current Schedule";

  void OnBrowse();
  void OnRestoreDefaults();
  // Reads the schedule at once; a failure is shown in a message box.
  HRESULT OnGetCurrentSchedule();

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  // True when `folder` is the driver's folder already, exists, or the
  // operator keeps it after the warning.
  bool ConfirmFolder(const std::u16string& folder);
};
