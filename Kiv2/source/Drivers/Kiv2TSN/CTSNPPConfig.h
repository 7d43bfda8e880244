// CTSNPPConfig: the TSN driver's settings page ("Configure"): the feed
// account, the three feed servers and the port, password saving, input
// copies, tunnelling and the daily clear of the schedule, the servers'
// connection icons refreshed every ten seconds, the stream monitor on the
// feed stream and the import of a saved feed file. Apply writes every
// setting into each driver, the password only when its field was edited;
// the first refusal stops with the page dirty and nothing posted.
#pragma once

#include <QPointer>

#include <array>
#include <optional>
#include <span>

class QTimer;

#include "DriverPageBase.h"
#include "platform/object.h"

// Control ids of the page.
constexpr int IDC_TSN_USER = 223;
constexpr int IDC_TSN_PASSWORD = 224;
constexpr int IDC_TSN_PORT = 228;
constexpr int IDC_TSN_CLEAR_DAILY = 233;
constexpr int IDC_TSN_CLEAR_TIME = 234;
constexpr int IDC_TSN_LOG_INPUT = 235;
constexpr int IDC_TSN_RESTORE_DEFAULTS = 250;
constexpr int IDC_TSN_PORT_MONITOR = 251;
constexpr int IDC_TSN_IMPORT = 259;
constexpr int IDC_TSN_SAVE_PASSWORD = 265;
constexpr int IDC_TSN_SERVER1_ICON = 271;
constexpr int IDC_TSN_SERVER2_ICON = 272;
constexpr int IDC_TSN_SERVER3_ICON = 273;
constexpr int IDC_TSN_TUNNELING = 274;
constexpr int IDC_TSN_SERVER1 = 278;
constexpr int IDC_TSN_SERVER2 = 279;
constexpr int IDC_TSN_SERVER3 = 280;
constexpr UINT IDI_TSN_CONNECTED = 218;
constexpr UINT IDI_TSN_CONNECTING = 219;
constexpr UINT IDI_TSN_RECONNECTING = 220;
constexpr UINT IDI_TSN_FAILED = 221;
constexpr UINT IDI_TSN_NOT_IN_USE = 222;

// The icons of servers 1, 2 and 3 for the driver's state byte; none when it
// names no server (the icons then stay as they are). While the feed is in a
// run of failures (`failing`) the server's icon is the failed one, on
// server 1 when the byte names none.
std::optional<std::array<UINT, 3>> ChooseServerIcons(unsigned char state, bool failing = false);

class CTSNPPConfig : public platform::ComObjectRoot<CTSNPPConfig>, public DriverPageBase {
 public:
  CTSNPPConfig();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  // How often the icons follow the driver (tests shorten it before the page
  // is activated).
  int m_refreshPeriodMs = 10000;

  // The outcome of the last load: E_POINTER when the first object is no TSN
  // driver, S_FALSE without objects.
  HRESULT InitResult() const { return initResult_; }
  HRESULT UpdateServerIcons();
  HRESULT OnRestoreDefaults();
  HRESULT OnPortMonitor();
  HRESULT OnImportFile();

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  HRESULT OnInitDialog(QWidget& page);
  HRESULT LoadSettings(QWidget& page);
  void SetIcon(int control, UINT icon);
  void WarnOfMissingAccount();

  HRESULT initResult_ = S_FALSE;
  // Whether the password field was edited since the last load or Apply: a
  // password the page never showed is not written back as empty.
  bool passwordEdited_ = false;
  bool loading_ = false;
  QPointer<QTimer> statusTimer_;
};
