// CNFLPPFantasy: the NFL driver's "Fantasy" page, a view of the leaders
// stored in FB_STATS, one category at a time (kicking, passing, receiving,
// rushing): the players whose key statistic is above 0, best first. It
// edits nothing: no cell opens an editor, and the page is never dirty.
#pragma once

#include <map>
#include <span>
#include <vector>

#include <QString>

#include "CPageGridCtrl.h"
#include "DriverPageBase.h"
#include "platform/object.h"
#include "platform/xmldom.h"

constexpr int IDC_NFL_FANTASY_CATEGORY = 223;
constexpr int IDC_NFL_FANTASY_LIST = 225;

class QComboBox;

class CNFLPPFantasy : public platform::ComObjectRoot<CNFLPPFantasy>, public DriverPageBase {
 public:
  enum Category { kKicking = 0, kPassing = 1, kReceiving = 2, kRushing = 3 };

  CNFLPPFantasy();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  // "SELECT * FROM FB_STATS WHERE " with the category's condition and order.
  static std::u16string CategorySql(int category);

  // One leader as the list shows it: the cells from column 0 on, and the
  // row's key (the integer value of PLRID).
  struct Leader {
    long long key = 0;
    std::vector<QString> cells;
  };
  // The leaders of `category` read from the database, without widgets: one
  // query, the teams of league "1" once. The database's failure, S_FALSE
  // without a database; what was read stays in `leaders`.
  static HRESULT ReadLeaders(int category, std::vector<Leader>& leaders);
  // One leader of `record`; a record without PLRID gives none. `teams`:
  // the teams of league "1", null when they could not be read.
  static HRESULT ReadStatsRecord(int category, IXMLDOMNode* record, IXMLDOMNode* teams,
                                 std::vector<Leader>& leaders);
  // The same, with the team locations already looked up in this fill.
  static HRESULT ReadStatsRecord(int category, IXMLDOMNode* record, IXMLDOMNode* teams,
                                 std::map<QString, QString>& locations,
                                 std::vector<Leader>& leaders);

  HRESULT SetupColumns();
  // The category's leaders; the list stays empty without a database or
  // when the query fails.
  HRESULT FillList();
  HRESULT OnCategoryChanged();
  CPageGridCtrl& Grid() { return grid_; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  // Nothing is edited here.
  HRESULT ApplyPage(QWidget& page) override;

 private:
  int Selection() const;

  CPageGridCtrl grid_;
};
