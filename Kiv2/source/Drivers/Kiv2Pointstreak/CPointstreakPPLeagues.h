// CPointstreakPPLeagues: the Pointstreak driver's "Leagues" page, the LEAGUES
// table in the page grid. A new league takes the ID typed into its row (or
// one the database assigns), is refused when that ID is stored already, and
// is written as a hockey league with its change row. The league's SPORT is
// not shown, so it is neither compared nor rewritten.
#pragma once

#include <span>

#include "CDriverListPage.h"
#include "CPointstreakListPage.h"
#include "platform/object.h"

constexpr int IDC_POINTSTREAK_LEAGUES_LIST = 228;
constexpr int IDC_POINTSTREAK_LEAGUES_ADD = 1005;
constexpr int IDC_POINTSTREAK_LEAGUES_DELETE = 1006;

class CPointstreakPPLeagues : public platform::ComObjectRoot<CPointstreakPPLeagues>,
                              public CPointstreakListPage<CDriverListPage> {
 public:
  CPointstreakPPLeagues();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static const PointstreakListForm& Form();

  // "NEW" in the code and "New League" in the name.
  LRESULT OnAddLeague();
  LRESULT OnAdd() override { return OnAddLeague(); }

 protected:
  HRESULT QueryStoredSet(IXMLDOMDocument** document) override;
  HRESULT ApplyPage(QWidget& page) override;
};
