// CMLBPPFantasy: the MLB driver's "Fantasy" page, a read-only view of the
// season lines (PERIOD -1) that the fantasy download stored in BA_STATS, one
// team at a time, with the players' names from the team's roster. "Delete
// All Stats" removes the season lines of the chosen league through the
// driver's own command execution.
#pragma once

#include <QString>

#include <span>
#include <vector>

#include "CPageGridCtrl.h"
#include "DriverPageBase.h"
#include "platform/object.h"

constexpr int IDC_MLB_FANTASY_LEAGUE = 1019;
constexpr int IDC_MLB_FANTASY_TEAM = 1020;
constexpr int IDC_MLB_FANTASY_LIST = 1021;
constexpr int IDC_MLB_FANTASY_REFRESH = 1022;
constexpr int IDC_MLB_FANTASY_DELETE = 1023;

class QComboBox;

// The innings of `outs` pitched as "<innings>.<outs>" (20 outs: "6.2"); an
// empty text stays empty, a text that is no count of outs is shown as it is.
QString MLBInningsText(const QString& outs);

class CMLBPPFantasy : public platform::ComObjectRoot<CMLBPPFantasy>, public DriverPageBase {
 public:
  static constexpr int kColumnCount = 26;
  static constexpr int kInningsColumn = 20;

  CMLBPPFantasy();
  ~CMLBPPFantasy() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }

  int LeagueIndex = -1;
  std::vector<QString> LeagueIdArray;
  int TeamIndex = -1;
  std::vector<QString> TeamIdArray;

  HRESULT FillLeagues();
  HRESULT FillTeams();
  // The season lines of the chosen team; E_INVALIDARG (nothing asked) for a
  // team id that is no decimal integer.
  HRESULT FillList();
  HRESULT OnLeagueChanged();
  HRESULT OnTeamChanged();
  HRESULT OnDeleteAllStats();
  CPageGridCtrl& Grid() { return grid_; }

 protected:
  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  // Nothing is edited here.
  HRESULT ApplyPage(QWidget& page) override;

 private:
  QComboBox* Combo(int id) const;
  QString SelectedLeague() const;
  QString SelectedTeam() const;

  CPageGridCtrl grid_;
};
