// CPointstreakPPCommand: the Pointstreak driver's command page ("Command"),
// the framework's command wizard with the Pointstreak command types, the
// MLB page's step-list click and the Pointstreak grid rules. "Finish" builds
// a command whose text is a query on the league's competitions table of
// "PointstreakSports", whose "UpdateSql" is the change query the host
// watches, and whose schema is that table's.
//
// Every value reaches the SQL checked: the command's name (also the group
// id the score queries take) is quoted with its quotes doubled; league,
// team, conference, division and competition ids must be decimal integers
// (an optional "-"); the table name comes only from the league's table
// prefix. A value that breaks a rule leaves the query text empty, which
// the builder answers with E_INVALIDARG.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CCommandWizardPage.h"
#include "Kiv2.h"
#include "platform/object.h"

// The step list of the page.
constexpr int IDC_POINTSTREAK_COMMAND_LIST = 221;

// The choices a command is made from.
struct PointstreakCommandChoices {
  std::u16string name{};  // empty: the default name
  std::u16string league{};
  std::u16string team{};
  std::u16string conference{};
  std::u16string division{};
  // The chosen games of "Score by Competition"; none chosen when empty.
  std::optional<std::vector<std::u16string>> competitions{};
};

class CPointstreakPPCommand : public platform::ComObjectRoot<CPointstreakPPCommand>,
                              public CCommandWizardPage {
 public:
  static constexpr const char16_t* kDefaultName = u"Pointstreak Command";

  // The command types the page offers.
  enum Type : LONG {
    kScoreByLeague = 1027,
    kScoreByCompetition = 1291,
    kScoreByTeam = 4103,
    kScoreByRank = 2307,
    kScoreByConference = 16451,
    kScoreByDivision = 20611,
  };

  CPointstreakPPCommand();

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;
  BOOL OnInitDialog(QWidget& page) override;

  // The MLB page's click: the selected rows become the step's choice, then
  // the buttons follow.
  void OnStepListClick() { CCommandWizardPage::OnListClick(); }
  void OnListClick() override { OnStepListClick(); }

  // The query text of the type; empty for another type, a league without a
  // table prefix or a refused value.
  static std::u16string BuildQuerySql(LONG type, const PointstreakCommandChoices& choices);
  // The change query; empty where the type has none (1291 without chosen
  // games) and as above.
  static std::u16string BuildChangeSql(LONG type, const PointstreakCommandChoices& choices);
  // "(COMPID = a or COMPID = b) " for the chosen games; empty without games
  // and when an id is not a decimal integer.
  static std::u16string BuildCompetitionFilter(const std::vector<std::u16string>& ids);
  // A text command naming the type's result table (the league's
  // competitions table): E_FAIL without a table prefix, E_POINTER for
  // another type, else the prefix lookup's failure.
  static HRESULT GetResultTableCommand(LONG type, LPCOLESTR league, IZLCACommand** command);
  // The command of the type: E_POINTER for another type, E_INVALIDARG for a
  // missing choice or a refused value, else the failure of a step; the
  // half-made command is released on every failure.
  static HRESULT BuildPointstreakCommand(LONG type, const PointstreakCommandChoices& choices,
                                         IZLCACommand** command);

 protected:
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  // No Pointstreak type asks for statistics fields or formulas.
  bool IsStatisticsType(LONG) const override { return false; }
};
