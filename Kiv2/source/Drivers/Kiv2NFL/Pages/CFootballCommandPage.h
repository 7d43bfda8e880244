// CFootballCommandPage: the command wizard of the football-type drivers
// (command type, league, then the team, competitions, conference or division
// the type needs; "Finish" builds the command with the league's command set
// and Apply copies it into the edited command). A driver gives its command
// types, default name, command set, texts and resources; its COM class
// derives from this one.
#pragma once

#include <string>

#include "CCommandWizardPage.h"
#include "CNFLCommandSet.h"

// The step list of the page.
constexpr int IDC_NFL_COMMAND_LIST = 229;

// What a league's command page is made of besides the framework's parts.
struct FootballCommandPage {
  platform::PropertyPageResources resources;
  CommandWizardResources wizard;
  const CNFLCommandSet* commands;
  // The untitled box of a COM error while moving on: the error's
  // description, then its message, in place of the two "%s".
  std::u16string moveErrorFormat;
};

class CFootballCommandPage : public CCommandWizardPage {
 public:
  // The command types are loaded with the object; without them there is no
  // page.
  HRESULT FinalConstruct() noexcept;

  // The NFL's page: types 211, "NFL Command", the NFL command set.
  static FootballCommandPage NFL();
  // Steps 1 type, 2 league, 4 team, 8 competitions, 64 conference, 128
  // division, built at 256. A build that fails (a selection missing) stays
  // at 256 without a command; conference and division keep the first of
  // the selected rows.
  static const CommandWizard::StepLayout kLayout;

  // The box text of a COM error while moving on.
  std::u16string MoveErrorText(const std::u16string& description,
                               const std::u16string& message) const;

  // Next with the wait cursor; the buttons follow a move that succeeded,
  // and a build refused at the last step, whose Next is then disabled.
  HRESULT OnNext() override;

  HRESULT FillTeamList() override;
  HRESULT FillCompetitionList() override;
  HRESULT FillConferenceList() override;
  HRESULT FillDivisionList() override;

 protected:
  CFootballCommandPage(HMODULE module, FootballCommandPage page);

  // A COM error thrown while a list is filled or the command built is
  // shown and answered.
  HRESULT FillList(int step) override;
  HRESULT BuildCommand() override;
  HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) override;
  bool IsStatisticsType(LONG) const override { return false; }

 private:
  // The list from `answer`'s records as (`idField`, `nameField`); a failed
  // query leaves it empty and fails the move.
  HRESULT FillFromAnswer(const QString& nameHeader, HRESULT query, IXMLDOMDocument* answer,
                         const char16_t* idField, const char16_t* nameField);
  void ShowMoveError(HRESULT hr, const std::u16string& description);

  FootballCommandPage page_;
};
