// CRosterListPage: the common part of the drivers' "Rosters" pages: the
// players of one team of one league in the grid, with "Get Roster" and "Get
// All Rosters" for the teams of the league that has roster addresses. The
// driver page looks the addresses up and saves the players its own way.
#pragma once

#include <QString>

#include <vector>

#include "CDriverListPage.h"

class QComboBox;
struct TrackedForm;

// The control ids of a rosters page.
struct RosterPageIds {
  int league = 0;
  int team = 0;
  int list = 0;
  int add = 0;
  int remove = 0;
  int get = 0;
  int getAll = 0;
  // The get buttons need a chosen team (else a chosen league is enough).
  bool getNeedsTeam = true;
  // "Delete All Rosters" (0: the page has none); it needs a chosen team.
  int deleteAll = 0;
  // The teams of every league have roster addresses (else only those of
  // kAddressLeague).
  bool everyLeagueHasAddresses = false;
  // A team field every team record must have, kept beside the team ids in
  // TeamClubArray (null: none).
  const char16_t* clubField = nullptr;
};

class CRosterListPage : public CDriverListPage {
 public:
  // The league whose teams have roster addresses.
  static constexpr long long kAddressLeague = 6565;
  static constexpr size_t kValueCount = 12;

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  int TeamIndex = -1;
  std::vector<QString> TeamIdArray;
  // The clubField of each team, parallel to TeamIdArray.
  std::vector<QString> TeamClubArray;

  BOOL OnInitDialog(QWidget& page) override;
  HRESULT FillLeagueCombo();
  HRESULT FillTeamCombo();
  HRESULT FillList() override;
  LRESULT OnAdd() override;
  HRESULT OnLeagueChanged();
  HRESULT OnTeamChanged();
  virtual HRESULT OnGetRoster() = 0;
  virtual HRESULT OnGetAllRosters() = 0;
  virtual HRESULT OnDeleteAllRosters() { return S_OK; }
  // Twelve values (value 0 empty) in stored form; twelve empty ones for a
  // row that does not exist.
  std::vector<QString> GetRowStrings(int row);
  // "" then PLRID, FIRSTNAME, LASTNAME, JERSEY, POSITION, DISP_NAME, BATS,
  // THROWS, DOB, HOMETOWN, YEAR; E_FAIL when one is missing.
  static HRESULT ReadRosterRecord(IXMLDOMNode* record, std::vector<QString>& values);
  // PLRID = value 1, TMID = the selected team, the fields = values 2 to 11,
  // each where the record has it.
  HRESULT WriteRosterRecord(IXMLDOMNode* record, const std::vector<QString>& values);
  // The rosters pages' grid: the ROSTERS table keyed by PLRID in the
  // player columns, Add writing "New" into the first name.
  static ListPageLayout RostersLayout(int pageKind, int listId, int addButtonId, int deleteButtonId,
                                      const QString& caption);
  // A player's record with every field WriteRosterRecord fills.
  static const char16_t* const kRosterRecord;

 protected:
  CRosterListPage(HMODULE module, platform::PropertyPageResources resources, ListPageLayout layout,
                  RosterPageIds ids);

  QWidget* CreatePageWidget(QWidget* parent) override;
  HRESULT ApplyPage(QWidget& page) override;
  // One changed or deleted stored player ("Update"/"Delete") and one new
  // player appended to `document` in the driver's form; the page sends each.
  virtual HRESULT AppendStoredPlayer(RecordSetDocument& document, const char16_t* action,
                                     const std::vector<QString>& values) = 0;
  virtual HRESULT AppendNewPlayer(RecordSetDocument& document,
                                  const std::vector<QString>& values) = 0;
  // AppendStoredPlayer and AppendNewPlayer in a tracked form: the change
  // record names the player and the team (a new one the league, the team and
  // the names, by which its PLRID is found again).
  HRESULT AppendTrackedPlayer(RecordSetDocument& document, const TrackedForm& form,
                              const char16_t* action, const std::vector<QString>& values);
  HRESULT AppendTrackedNewPlayer(RecordSetDocument& document, const TrackedForm& form,
                                 const std::vector<QString>& values);

  QString SelectedLeague() const;
  QString SelectedTeam() const;
  QComboBox* Combo(int id) const;
  void UpdateButtons();
  // The table of roster addresses in the module's XML resource `resource`;
  // a failure is shown in the "Download Failed" box and is E_FAIL.
  HRESULT LoadAddresses(UINT resource, platform::ComPtr<IXMLDOMNode>& table);
  // The team's address: S_OK, S_FALSE when the table has none, else the
  // failure to read it.
  static HRESULT FindAddress(IXMLDOMNode* table, const QString& team, QString& address);

 private:
  // The changed and deleted players, then the new ones, each sent at once.
  HRESULT SaveStoredPlayers(RecordSetDocument& document);
  HRESULT SaveNewPlayers(RecordSetDocument& document);
  RosterPageIds ids_;
};
