/*
 * Plugs hockey into the framework's command wizard: it loads the command types, sets the grid's
 * editors and, when a command is built, copies the wizard's choices into one record for
 * CNHLCommandSet.
 */
#include "CNHLPPCommand.h"

#include "CNHLCommandSet.h"
#include "NHLPageEditors.h"
#include "platform/module.h"

namespace {

constexpr platform::PropertyPageResources kResources{116, 117, 118, 119};
constexpr UINT kCommandTypes = 213;

}  // namespace

CNHLPPCommand::CNHLPPCommand()
    : CCommandWizardPage(ThisModule(), kResources,
                         CommandWizardResources{kCommandTypes, 0, CNHLCommandSet::kDefaultName}) {}

HRESULT CNHLPPCommand::FinalConstruct() noexcept {
  try {
    // An exception leaving a noexcept function would end the process, so whatever is thrown here
    // is returned as a failure code.
    return LoadCommandTypes();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

BOOL CNHLPPCommand::OnInitDialog(QWidget& page) {
  Grid().SetEditorTable(NHLPageEditors());
  return CCommandWizardPage::OnInitDialog(page);
}

HRESULT CNHLPPCommand::BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) {
  CommandWizard& wizard = Wizard();
  NHLCommandSelections selections;
  selections.league = wizard.league;
  selections.team = wizard.team;
  selections.conference = wizard.conference;
  selections.division = wizard.division;
  // Points at the wizard's own competitions instead of copying them; null stands for none chosen.
  selections.competitions = wizard.competitions ? &*wizard.competitions : nullptr;
  switch (wizard.CommandType()) {
    case CNHLCommandSet::kScoreByLeague:
    case CNHLCommandSet::kScoreByCompetition:
    case CNHLCommandSet::kScoreByTeam:
    case CNHLCommandSet::kScoreByRank:
    case CNHLCommandSet::kStatsLeaders:
    case CNHLCommandSet::kScoreByConference:
    case CNHLCommandSet::kScoreByDivision:
      return CNHLCommandSet::BuildCommand(wizard.CommandType(), name, selections, command, true);
    default:
      // A type outside the list builds nothing, and `command` is not written.
      return E_POINTER;
  }
}
