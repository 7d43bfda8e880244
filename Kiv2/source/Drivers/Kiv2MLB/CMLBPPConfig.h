// CMLBPPConfig: the MLB driver's settings page ("Configure"): which of the
// eight feed levels are polled and how often, the daily refresh, the text of
// a double-header's undecided game, the fantasy statistics download, the
// day's refetch, a level's stream monitor and the two "Last Updated" labels
// that the driver's worker keeps fresh through window messages. Apply
// re-opens the level streams; when one will not open, everything that Apply
// changed is put back, so that "Your changes were not applied" is true.
#pragma once

#include <QPointer>

#include <memory>
#include <span>

#include "CPageGridCtrl.h"
#include "DriverPageBase.h"
#include "Kiv2MLB.h"
#include "platform/comptr.h"
#include "platform/object.h"

// Control ids of the page.
constexpr int IDC_MLB_FEED_LIST = 1000;
constexpr int IDC_MLB_GET_TODAYS_DATA = 1004;
constexpr int IDC_MLB_TBD_TEXT = 1011;
constexpr int IDC_MLB_DOWNLOAD_FANTASY = 1012;
constexpr int IDC_MLB_FANTASY_LABEL = 1013;
constexpr int IDC_MLB_FANTASY_UNITS = 1014;
constexpr int IDC_MLB_SCORES_UPDATED = 1026;
constexpr int IDC_MLB_STATS_UPDATED = 1027;
constexpr int IDC_MLB_READ_INTERVAL = 209;
constexpr int IDC_MLB_FANTASY_INTERVAL = 210;
constexpr int IDC_MLB_READ_SPIN = 211;
constexpr int IDC_MLB_RESTORE_DEFAULTS = 212;
constexpr int IDC_MLB_UPDATE_DAILY = 213;
constexpr int IDC_MLB_FANTASY_SPIN = 214;
constexpr int IDC_MLB_UPDATE_TIME = 217;
constexpr int IDC_MLB_LOG_INPUT = 231;

class CMLBPPConfig : public platform::ComObjectRoot<CMLBPPConfig>, public DriverPageBase {
 public:
  static constexpr int kLevelCount = 8;

  CMLBPPConfig();
  ~CMLBPPConfig() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  // The stream monitor of level `row` for every driver whose level is
  // enabled; the monitor lives on after the page.
  HRESULT OnMonitorStream(int row);
  HRESULT OnGetTodaysData();
  HRESULT OnRestoreDefaults();
  CPageGridCtrl& FeedList() { return feedList_; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  class ConfigWidget;
  HRESULT OnInitDialog(QWidget& page);
  LRESULT OnPageMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void EnableFantasyControls(bool enable);
  HRESULT ApplyLevels(IMLBDriver& driver, QWidget& page);
  HRESULT ApplySettings(IMLBDriver& driver, QWidget& page);

  CPageGridCtrl feedList_;
  QPointer<ConfigWidget> widget_;
};
