// CSTATSPPConfig: the STATS driver's settings page ("Configure"): the
// account of the STATS service, the daily clear of the schedule, the copies
// of the input, two status lights refreshed every ten seconds and the import
// of a saved feed file. Apply writes every setting into each driver and
// reconnects it; the first refusal stops with the page dirty.
#pragma once

#include <span>

class QCheckBox;
class QLineEdit;
class QTimeEdit;

#include "DriverPageBase.h"
#include "platform/object.h"

// Control ids of the page.
constexpr int IDC_STATS_USER = 223;
constexpr int IDC_STATS_PASSWORD = 224;
constexpr int IDC_STATS_CLEAR_DAILY = 233;
constexpr int IDC_STATS_CLEAR_TIME = 234;
constexpr int IDC_STATS_LOG_INPUT = 235;
constexpr int IDC_STATS_IMPORT = 259;
constexpr int IDC_STATS_CONNECTION_LIGHT = 285;
constexpr int IDC_STATS_FILE_LIST_LIGHT = 286;
constexpr UINT IDI_STATS_LIGHT_ON = 218;
constexpr UINT IDI_STATS_LIGHT_OFF = 219;

class CSTATSPPConfig : public platform::ComObjectRoot<CSTATSPPConfig>, public DriverPageBase {
 public:
  CSTATSPPConfig();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  // How often the lights follow the driver (tests shorten it).
  int m_refreshPeriodMs = 10000;

  HRESULT RefreshStatusIcons();
  HRESULT SetStatusIcon(LONG state, int control);
  HRESULT OnImportFile();

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  BOOL OnInitDialog(QWidget& page);
  BOOL LoadSettings(QLineEdit* user, QLineEdit* password, QCheckBox* clearDaily, QTimeEdit* time,
                    QCheckBox* logInput);
};
