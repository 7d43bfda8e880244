// CCommandWizardPage: a driver's command wizard page. The dialog holds the
// command name, the list (a page grid), Back, Next (which reads "Finish" on
// the type's last step), Add and Remove Formula and the guide text; the step
// machine is the CommandWizard. The lists are filled from the sports database
// in the STATS form, which a driver's page may replace; the driver supplies
// its command types (an XML resource), its builder and its default name.
// Apply copies the built command into the frame's object (a new command).
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "CPageGridCtrl.h"
#include "CSportsDBClient.h"
#include "CommandWizard.h"
#include "DriverPageBase.h"
#include "Kiv2.h"
#include "platform/comptr.h"
#include "platform/xmldom.h"

// Control ids of the wizard's dialog.
constexpr int IDC_WIZARD_BACK = 254;
constexpr int IDC_WIZARD_NEXT = 255;
constexpr int IDC_WIZARD_LIST = 256;
constexpr int IDC_WIZARD_ADD_FORMULA = 259;
constexpr int IDC_WIZARD_REMOVE_FORMULA = 264;
constexpr int IDC_WIZARD_NAME = 266;
constexpr int IDC_WIZARD_GUIDE = 267;

struct CommandWizardResources {
  UINT commandTypes = 0;  // the "XML" resource of the command types
  UINT bitmap = 0;        // non-zero: the driver's pictogram beside the buttons
  std::u16string defaultName;
  // The step list's control id and the wizard's step layout.
  int listId = IDC_WIZARD_LIST;
  const CommandWizard::StepLayout* layout = &CommandWizard::kStatsLayout;
};

class CCommandWizardPage : public DriverPageBase, public CommandWizard::Hooks {
 public:
  CommandWizard& Wizard() { return wizard_; }
  CPageGridCtrl& Grid() { return *grid_; }
  IZLCACommand* BuiltCommand() const { return built_.Get(); }

  // The command types of the driver's resource; E_POINTER without one.
  HRESULT LoadCommandTypes();

  virtual BOOL OnInitDialog(QWidget& page);
  virtual HRESULT OnNext();
  HRESULT OnBack();
  // A click on the list: the selection, then the buttons.
  virtual void OnListClick();
  LRESULT OnAddFormula();
  LRESULT OnRemoveFormula();
  void OnChangeData(int row, int column);
  void UpdateWizardButtons();

  // ---- List fills (the STATS forms) ----
  HRESULT ResetList(const QString& first, const QString& second);
  virtual HRESULT FillCommandTypeList();
  virtual HRESULT FillLeagueList();
  virtual HRESULT FillTeamList();
  virtual HRESULT FillCompetitionList();
  virtual HRESULT FillFieldList();
  virtual HRESULT FillFormulaList();
  virtual HRESULT FillConferenceList();
  virtual HRESULT FillDivisionList();

 protected:
  CCommandWizardPage(HMODULE module, platform::PropertyPageResources resources,
                     CommandWizardResources wizard);
  ~CCommandWizardPage() override;

  QWidget* CreatePageWidget(QWidget* parent) override;
  void LoadPage(QWidget& page) override;
  HRESULT ApplyPage(QWidget& page) override;

  // The driver's builder for the wizard's choices; E_POINTER for a type it
  // has no builder for.
  virtual HRESULT BuildWizardCommand(LPCOLESTR name, IZLCACommand** command) = 0;
  // Statistics types need a field or a formula.
  virtual bool IsStatisticsType(LONG type) const = 0;

  // CommandWizard::Hooks
  HRESULT FillList(int step) override;
  HRESULT CheckBuild() override;
  HRESULT BuildCommand() override;
  void StepChanged(int step) override;

  int AddRow(const std::u16string& first, const std::u16string& second);
  // The "COM Error" box of a failed fill; the fill then answers S_OK.
  HRESULT ReportFillError(HRESULT hr);
  // The records of an answer ("/child::node()/Record", or ".//Record").
  static HRESULT RecordsOf(IXMLDOMNode* answer, const char16_t* xpath,
                           platform::ComPtr<IXMLDOMNodeList>& records);
  static std::u16string Text(IXMLDOMNode* record, const char16_t* field);
  // The formula rows of the list.
  std::vector<CommandWizard::Row> ListRows() const;

 private:
  // The conference or division list of the chosen league: the records of
  // `select` as `idField` and LONGNAME under the `nameHeader` column.
  HRESULT FillGroupList(const QString& nameHeader,
                        HRESULT (CSportsDBClient::*select)(LPCOLESTR, IXMLDOMDocument**, bool),
                        const char16_t* idField);

  CommandWizard wizard_;
  std::unique_ptr<CPageGridCtrl> grid_;
  CommandWizardResources resources_;
  platform::ComPtr<IXMLDOMDocument> commandTypes_;
  platform::ComPtr<IXMLDOMDocument> leagues_;
  // The name of the command the last Finish built, while the wizard stays
  // on its last step.
  std::u16string finishedName_;
  platform::ComPtr<IZLCACommand> built_;
};
