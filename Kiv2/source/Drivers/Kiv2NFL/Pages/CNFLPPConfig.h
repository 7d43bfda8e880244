// CNFLPPConfig: the NFL driver's settings page ("Configure"): season part,
// week, the feed path (composed from those two and the server choice, or
// typed), the read interval and the backup server, and a stream monitor on
// either feed. Apply hands the settings to the driver, which reopens both
// feeds on the new address under its feed lock, replaces the football
// tables with the new address's first scores when the address changed, and
// keeps everything as it was when a feed does not open; the page then says
// so and stays dirty.
#pragma once

#include <ctime>
#include <span>
#include <string>

#include "DriverPageBase.h"
#include "platform/object.h"
#include "platform/types.h"

// Control ids of the page. The read interval's edit and its up-down arrows
// are one spin box, found under 207.
constexpr int IDC_NFL_SEASON = 203;
constexpr int IDC_NFL_WEEK = 204;
constexpr int IDC_NFL_PATH = 205;
constexpr int IDC_NFL_READ_INTERVAL = 207;
constexpr int IDC_NFL_READ_INTERVAL_SPIN = 209;
constexpr int IDC_NFL_MONITOR_SCORES = 212;
constexpr int IDC_NFL_MONITOR_LEADERS = 218;
constexpr int IDC_NFL_USE_BACKUP = 219;

class CNFLPPConfig : public platform::ComObjectRoot<CNFLPPConfig>, public DriverPageBase {
 public:
  CNFLPPConfig();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static constexpr const char16_t* kScoresFailed =
      u"Connection to NFL site failed.  Check your internet connection and settings.\n"
      u"A proxy or firewall may be blocking Relaymark4000.  Your changes were not applied.";
  static constexpr const char16_t* kLeadersFailed =
      u"Connection to NFL Leaderboard failed.  Check your internet connection and settings.\n"
      u"A proxy or firewall may be blocking Relaymark4000.  Your changes were not applied.";

  // The week index shown after the season changed to `season`: the one
  // shown before while the new list has it, the first when none was shown,
  // else the new list's last; -1 for a season without weeks.
  static int WeekAfterSeasonChange(int previousWeek, LONG season);
  // The week list of `season` refilled and a week selected, then the path
  // composed; the page is dirty.
  void OnSeasonChanged();
  // The scores address of the shown season, week and server into the path;
  // a season or week that names no address leaves the path as it is.
  void ComposePath();
  // A stream monitor on stream `slot` (0 scores, 1 leaders) of every
  // driver of the page; nothing opens without the monitor sheet.
  HRESULT OnMonitor(LONG slot);

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  HRESULT LoadSettings(QWidget& page);
  void FillWeeks(LONG season, int selected);
};
