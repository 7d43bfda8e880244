// CSTATSPPRosters: the STATS driver's "Rosters" page, the players of one
// team of one league. Apply writes each changed, deleted or new player
// together with its change row for NEWUPDATE, one document each; the list
// is read again after a save, so a new player carries its generated PLRID
// and is never inserted twice. "Get Roster" and "Get All Rosters" look the
// teams' roster addresses up (league 6565 only); nothing is downloaded.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CRosterListPage.h"
#include "platform/object.h"

constexpr int IDC_ROSTERS_LEAGUE = 241;
constexpr int IDC_ROSTERS_TEAM = 242;
constexpr int IDC_ROSTERS_LIST = 243;
constexpr int IDC_ROSTERS_ADD = 246;
constexpr int IDC_ROSTERS_DELETE = 247;
constexpr int IDC_ROSTERS_GET = 259;
constexpr int IDC_ROSTERS_GET_ALL = 260;
// The roster address table (resource type "XML").
constexpr UINT IDR_ROSTER_ADDRESSES = 4;

class CSTATSPPRosters : public platform::ComObjectRoot<CSTATSPPRosters>, public CRosterListPage {
 public:
  CSTATSPPRosters();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  HRESULT OnGetRoster() override;
  HRESULT OnGetAllRosters() override;

 private:
  HRESULT AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                             const std::vector<QString>& values) override;
  HRESULT AppendNewPlayer(RecordSetDocument& document, const std::vector<QString>& values) override;
};
