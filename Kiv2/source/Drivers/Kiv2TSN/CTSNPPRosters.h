// CTSNPPRosters: the TSN driver's "Rosters" page, the players of one team of
// one league. Apply writes each changed, deleted or new player in the
// tracked form (with its change record for NEWUPDATE), one document each;
// the list is read again after a save, so a new player carries its generated
// PLRID and is never inserted twice. "Get Roster" and "Get All Rosters" look
// the teams' roster pages up (league 6565 only) and have the driver download
// them from the configured web host.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CRosterListPage.h"
#include "platform/comptr.h"
#include "platform/object.h"

constexpr int IDC_TSN_ROSTERS_LEAGUE = 241;
constexpr int IDC_TSN_ROSTERS_TEAM = 242;
constexpr int IDC_TSN_ROSTERS_LIST = 243;
constexpr int IDC_TSN_ROSTERS_ADD = 246;
constexpr int IDC_TSN_ROSTERS_DELETE = 247;
constexpr int IDC_TSN_ROSTERS_GET = 259;
constexpr int IDC_TSN_ROSTERS_GET_ALL = 260;
// The roster address table (resource type "XML").
constexpr UINT IDR_ROSTER_ADDRESSES = 4;

class CTSNPPRosters : public platform::ComObjectRoot<CTSNPPRosters>, public CRosterListPage {
 public:
  CTSNPPRosters();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  HRESULT OnGetRoster() override;
  HRESULT OnGetAllRosters() override;
  // The address the driver downloads: the lookup's address with its scheme
  // and host replaced by "http://" and `webHost`. S_FALSE without a web
  // host, E_INVALIDARG for an address without scheme and host.
  static HRESULT PageAddress(const QString& lookupAddress, const QString& webHost,
                             QString& address);

 private:
  void ShowFailure(const QString& text);
  // The configured "WebHost" of the driver's settings (a host or
  // "host:port"); empty when none or malformed.
  static QString WebHost();
  // DownloadRoster on every bound driver; E_POINTER when one is no TSN
  // driver, else the first failure.
  HRESULT Download(const QString& lookupAddress, const QString& team);
  HRESULT AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                             const std::vector<QString>& values) override;
  HRESULT AppendNewPlayer(RecordSetDocument& document, const std::vector<QString>& values) override;
};
