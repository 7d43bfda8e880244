// CMLBPPCommand: the MLB driver's command page ("Command"), a small wizard on
// the framework's command wizard with the score drivers' step layout: the
// command type, then the league, the team, the competitions or the division
// the type needs; "Finish" builds the command's SQL, its change query and
// its result schema, and Apply hands the command to the host.
#pragma once

#include <span>

#include "CCommandWizardPage.h"
#include "platform/object.h"

// The step list of the MLB page.
constexpr int IDC_MLB_COMMAND_LIST = 221;

class CMLBPPCommand : public platform::ComObjectRoot<CMLBPPCommand>, public CCommandWizardPage {
 public:
  CMLBPPCommand();
  ~CMLBPPCommand() override;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;

  // A click on the step list: the selected rows become the step's choice
  // (the wizard's CollectSelection), then the buttons follow.
  void OnStepListClick() { CCommandWizardPage::OnListClick(); }
  void OnListClick() override { OnStepListClick(); }

  // "Next"; a failure on the way to a list is shown (a refused build is
  // not: the page stays at the end with "Next" disabled).
  HRESULT OnNext() override;

  HRESULT FillTeamList() override;
  HRESULT FillCompetitionList() override;
  HRESULT FillDivisionList() override;

 protected:
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  bool IsStatisticsType(LONG) const override { return false; }

 private:
  // Fills the list from the records of `answer` as (`idField`, name).
  HRESULT FillFromAnswer(const QString& nameHeader, HRESULT query, IXMLDOMDocument* answer,
                         const char16_t* idField, const char16_t* nameField);
};
