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

#include "CDriverListPage.h"
#include "platform/comptr.h"
#include "platform/object.h"

class QComboBox;

constexpr int IDC_TSN_ROSTERS_LEAGUE = 241;
constexpr int IDC_TSN_ROSTERS_TEAM = 242;
constexpr int IDC_TSN_ROSTERS_LIST = 243;
constexpr int IDC_TSN_ROSTERS_ADD = 246;
constexpr int IDC_TSN_ROSTERS_DELETE = 247;
constexpr int IDC_TSN_ROSTERS_GET = 259;
constexpr int IDC_TSN_ROSTERS_GET_ALL = 260;
// The roster address table (resource type "XML").
constexpr UINT IDR_ROSTER_ADDRESSES = 4;

class CTSNPPRosters : public platform::ComObjectRoot<CTSNPPRosters>, public CDriverListPage {
 public:
  // The league whose teams have roster addresses.
  static constexpr long long kAddressLeague = 6565;

  CTSNPPRosters();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  static ListPageLayout Layout();

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  int TeamIndex = -1;
  std::vector<QString> TeamIdArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT FillTeamCombo();
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  HRESULT OnTeamChanged();
  HRESULT OnGetRoster();
  HRESULT OnGetAllRosters();
  // The address the driver downloads: the lookup's address with its scheme
  // and host replaced by "http://" and `webHost`. S_FALSE without a web
  // host, E_INVALIDARG for an address without scheme and host.
  static HRESULT PageAddress(const QString& lookupAddress, const QString& webHost,
                             QString& address);
  // Twelve values (value 0 empty) in stored form; twelve empty ones for a
  // row that does not exist.
  std::vector<QString> GetRowStrings(int row);
  // "" then PLRID, FIRSTNAME, LASTNAME, JERSEY, POSITION, DISP_NAME, BATS,
  // THROWS, DOB, HOMETOWN, YEAR; E_FAIL when one is missing.
  static HRESULT ReadRosterRecord(IXMLDOMNode* record, std::vector<QString>& values);
  // PLRID = value 1, TMID = the selected team, the fields = values 2 to 11,
  // each where the record has it.
  HRESULT WriteRosterRecord(IXMLDOMNode* record, const std::vector<QString>& values);

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;

 private:
  QString SelectedLeague() const;
  QString SelectedTeam() const;
  QComboBox* Combo(int id) const;
  void UpdateButtons();
  // The team's address: S_OK, S_FALSE when the table has none, else the
  // failure to read it.
  static HRESULT FindAddress(IXMLDOMNode* table, const QString& team, QString& address);
  HRESULT LoadAddresses(platform::ComPtr<IXMLDOMNode>& table);
  void ShowFailure(const QString& text);
  // The configured "WebHost" of the driver's settings; empty when none.
  static QString WebHost();
  // DownloadRoster on every bound driver; E_POINTER when one is no TSN
  // driver, else the first failure.
  HRESULT Download(const QString& lookupAddress, const QString& team);
  HRESULT SaveStoredPlayers(RecordSetDocument& document);
  HRESULT SaveNewPlayers(RecordSetDocument& document);
};
