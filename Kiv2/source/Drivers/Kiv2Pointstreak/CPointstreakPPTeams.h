// CPointstreakPPTeams: the Pointstreak driver's "Teams" page, the teams of the
// league chosen in the combo (every stored league, also one without a code).
// A new team takes the Team ID typed into its row (or one the database
// assigns), is refused when a team of any league has that ID, and is written
// with its change row; it carries no other team's division.
#pragma once

#include <span>

#include "CPointstreakListPage.h"
#include "CTeamListPage.h"
#include "platform/object.h"

constexpr int IDC_POINTSTREAK_TEAMS_LIST = 218;
constexpr int IDC_POINTSTREAK_TEAMS_LEAGUE = 229;
constexpr int IDC_POINTSTREAK_TEAMS_ADD = 1007;
constexpr int IDC_POINTSTREAK_TEAMS_DELETE = 1008;

class CPointstreakPPTeams : public platform::ComObjectRoot<CPointstreakPPTeams>,
                            public CPointstreakListPage<CTeamListPage> {
 public:
  CPointstreakPPTeams();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();
  static const PointstreakListForm& Form();

  BOOL OnInitDialog(QWidget& page) override;
  // "new" in the code, "New Team" in the location, "false" in Disabled.
  LRESULT OnAddTeam();
  LRESULT OnAdd() override { return OnAddTeam(); }

  // The team of that TMID in any league, straight from the database (the
  // client's lock is not taken). E_POINTER without `team` or `document`,
  // E_INVALIDARG for an id that is not a decimal integer, S_FALSE and no
  // document without a database.
  static HRESULT SelectTeamById(LPCOLESTR team, IXMLDOMDocument** document);

 protected:
  HRESULT ApplyPage(QWidget& page) override;
};
