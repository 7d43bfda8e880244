// CPointstreakPPSchedule: the Pointstreak driver's "Schedule" page, the games
// of HK_COMPETITIONS of the league chosen in the combo, in 18 columns: teams
// shown by location, the teams' current ranks beside the game. The page is
// the shared league schedule page (fill, stored values, chosen teams, the
// save engine) with a league combo; a new game whose Game ID was typed is
// refused when the league has that game, and inserted otherwise.
#pragma once

#include <span>
#include <vector>

#include "CLeagueSchedulePage.h"
#include "platform/object.h"

constexpr int IDC_POINTSTREAK_SCHEDULE_REFRESH = 201;
constexpr int IDC_POINTSTREAK_SCHEDULE_LIST = 220;
constexpr int IDC_POINTSTREAK_SCHEDULE_ADD = 224;
constexpr int IDC_POINTSTREAK_SCHEDULE_DELETE = 226;
constexpr int IDC_POINTSTREAK_SCHEDULE_LEAGUE = 230;

// The page's schedule description, made before the page's bases read it;
// its league follows the combo.
struct PointstreakScheduleHolder {
  LeagueSchedule schedule;
  PointstreakScheduleHolder();
};

class CPointstreakPPSchedule : private PointstreakScheduleHolder,
                               public platform::ComObjectRoot<CPointstreakPPSchedule>,
                               public CLeagueSchedulePage {
 public:
  CPointstreakPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillList() override;
  LRESULT OnAddCompetition() { return OnAdd(); }
  HRESULT OnLeagueChanged();

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  void SelectLeague(int index);
  // The rows added with a typed Game ID: refused when the league has that
  // game (into `refused`), else inserted with their change rows.
  HRESULT AddTypedGames(std::vector<int>& refused);
};
