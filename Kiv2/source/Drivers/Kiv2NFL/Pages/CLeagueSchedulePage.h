// CLeagueSchedulePage: a league's "Schedule" page, its games in the page grid
// as the league's schedule description gives them. The grid shows what the
// engine filled and keeps each cell's stored value and chosen team; Apply
// hands the rows to the engine, which writes every changed, deleted and new
// game with its change row, stops at the first refusal (shown, the page
// left dirty) and is followed by a fresh fill, so new games show their ids
// and are never inserted twice.
#pragma once

#include <QString>

#include <vector>

#include "CLeagueListPage.h"
#include "CScheduleEngine.h"

class CLeagueSchedulePage : public CLeagueListPage {
 public:
  BOOL OnInitDialog(QWidget& page) override;
  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnRefresh();
  // A row's values in stored form (element 0 empty); row -1 gives empty
  // values. E_INVALIDARG (after the box) for a location of several teams.
  HRESULT GetRowValues(int row, std::vector<QString>& values);
  CScheduleEngine& Engine() { return engine_; }

 protected:
  CLeagueSchedulePage(HMODULE module, platform::PropertyPageResources resources,
                      const LeagueSchedule& schedule);

  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  static ListPageLayout LayoutOf(const LeagueSchedule& schedule);
  static LeaguePages LeagueOf(const LeagueSchedule& schedule);
  ScheduleRowState RowState(int row);

  const LeagueSchedule& schedule_;
  CScheduleEngine engine_;
};
