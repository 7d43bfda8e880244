// CNHLPPSchedule: the NHL driver's "Schedule" page, the games of
// HK_COMPETITIONS for league "1". Cells show team locations and derived
// texts (a game of a disabled team shows "true", a priority of "0" shows
// empty) but keep the stored value they were filled from: a cell the
// operator did not change is written back exactly as stored, and only an
// edited team cell is mapped back to an id (a location of two teams is
// refused). Apply writes each changed, deleted or new game with its change
// row for NEWUPDATE, one document each, stops at the first refusal with
// the page dirty, and reads the list again so new games show their ids.
#pragma once

#include <QString>

#include <map>
#include <span>
#include <vector>

#include "CNHLListPage.h"
#include "platform/object.h"

constexpr int IDC_NHL_SCHEDULE_LIST = 228;
constexpr int IDC_NHL_SCHEDULE_ADD = 230;
constexpr int IDC_NHL_SCHEDULE_DELETE = 231;
constexpr int IDC_NHL_SCHEDULE_REFRESH = 213;

class CNHLPPSchedule : public platform::ComObjectRoot<CNHLPPSchedule>, public CNHLListPage {
 public:
  CNHLPPSchedule();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT SetupColumns() override;
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnRefresh();
  // A row's values in stored form (element 0 empty); row -1 gives empty
  // values. E_INVALIDARG (after the box) for a location of several teams.
  HRESULT GetRowValues(int row, std::vector<QString>& values);

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  // What a stored game's row showed and held when it was filled.
  struct FilledRow {
    std::vector<QString> shown;
    std::vector<QString> stored;
  };

  HRESULT AddScheduleRow(IXMLDOMNode* record, IXMLDOMDocument* teams);
  HRESULT MapTeam(IXMLDOMDocument* teams, const QString& location, QString& id);
  HRESULT SaveStoredGames(RecordSetDocument& document,
                          const std::vector<std::vector<QString>>& rows);
  HRESULT SaveNewGames(RecordSetDocument& document, const std::vector<std::vector<QString>>& rows);

  std::map<LPARAM, FilledRow> filled_;
};
