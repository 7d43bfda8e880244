// CPointstreakPPConfig: the Pointstreak driver's configuration page
// ("Configure"): the account, the polling interval, which of the seven
// leagues are polled, the daily schedule purge, and a league's stream
// monitor. Apply writes the driver's settings and reopens the league
// streams at once, so that an unreachable feed is reported while the page is
// still open; the page then stays dirty.
#pragma once

#include <span>

#include "CPageGridCtrl.h"
#include "DriverPageBase.h"
#include "Kiv2Pointstreak.h"
#include "platform/comptr.h"
#include "platform/object.h"

// Control ids of the page.
constexpr int IDC_POINTSTREAK_READ_INTERVAL = 205;
constexpr int IDC_POINTSTREAK_READ_SPIN = 206;
constexpr int IDC_POINTSTREAK_USER = 223;
constexpr int IDC_POINTSTREAK_PASSWORD = 224;
constexpr int IDC_POINTSTREAK_CLEAR_DAILY = 233;
constexpr int IDC_POINTSTREAK_CLEAR_TIME = 234;
constexpr int IDC_POINTSTREAK_SAVE_PASSWORD = 265;
constexpr int IDC_POINTSTREAK_LEAGUES = 1000;

class CPointstreakPPConfig : public platform::ComObjectRoot<CPointstreakPPConfig>,
                             public DriverPageBase {
 public:
  CPointstreakPPConfig();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  // The stream monitor of league slot `row` for every driver whose slot is
  // enabled; the monitor lives on after the page.
  HRESULT OnMonitorStream(int row);
  CPageGridCtrl& LeagueList() { return leagues_; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  LRESULT OnInitDialog(QWidget& page);
  HRESULT ApplyDriver(IPointstreakDriver& driver, QWidget& page);
  HRESULT ReportConnectionFailure(HRESULT hr);

  CPageGridCtrl leagues_;
  // Whether the operator typed in the password field since the page opened:
  // a password the page did not show is not overwritten with the empty one.
  bool passwordEdited_ = false;
};
