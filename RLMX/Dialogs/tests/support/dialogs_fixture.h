// The dialogs' test fixture: the controller of the application's tests on
// the test's thread, a harness dialog holding the main dialog's output and
// game-note controls with their ids, the two pages on it, an observer that
// hands the controller's echoes, notes and changes to the pages as the main
// dialog does, and a user interface that runs the real output setup dialog.
// A recording sheet class stands in for the stream library's configuration
// sheet and monitor where a test registers it under their ProgIDs.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "CRLMXGameNotesPage.h"
#include "CRLMXOutputsPage.h"
#include "controller_fixture.h"
#include "dialog_script.h"
#include "platform/object.h"
#include "platform/variant.h"

class CRLMXGridListCtrl;
class CShadedButton;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace rlmx_dialogs_test {

// The operator in the program's own dialogs, as the main dialog's cases and
// the end-to-end case drive them.
//
// In the driver wizard: the driver whose item reads `part` (any case)
// chosen, then OK.
std::vector<platform::test::DialogAction> ChooseDriverInWizard(const QString& part);
// In the "Query" frame of Add Command, on the drivers' command wizard page:
// the name typed, the Score by League query, the league whose id reads
// `league`, OK.
std::vector<platform::test::DialogAction> ScoresCommandInFrame(const QString& name,
                                                               const QString& league);

// In any dialog: the item of combo box `id` whose text is `part` (any case),
// else the first whose text holds it, chosen; what a choice posts (a
// transport picked in the configuration wizard rebuilds its pages through
// the queue) served.
platform::test::DialogAction ChooseInCombo(int id, const QString& part);
// In the configuration wizard: a click on the step whose title holds `part`.
platform::test::DialogAction ClickWizardStep(const QString& part);

// The configuration wizard's controls: the General page's stream types,
// the list of steps, Finish.
inline constexpr int kWizardTypes = 206;
inline constexpr int kWizardSteps = 208;
inline constexpr int kWizardFinish = 201;

// The main dialog's controls of the outputs and game notes, by id.
class HarnessDialog : public QDialog {
 public:
  HarnessDialog();

  CRLMXGridListCtrl* list = nullptr;
  QComboBox* combo = nullptr;
  CShadedButton* monitor = nullptr;
  QPlainTextEdit* pane = nullptr;
  QPlainTextEdit* note = nullptr;
  QLineEdit* counter = nullptr;
  QRadioButton* autoDisplay = nullptr;
  QRadioButton* preview = nullptr;
};

class HarnessObserver : public RlmxControllerObserver {
 public:
  void OutputText(UINT message, LONG index, const std::u16string& text) override;
  void NewGameNote(const GameNoteMessage& note) override;
  void OutputsChanged() override;
  void ShowLoadedState() override;

  CRLMXOutputsPage* outputs = nullptr;
  CRLMXGameNotesPage* notes = nullptr;
  int outputTexts = 0;
};

// The setup dialog behind Edit Port, as the main dialog's interface gives it.
class DialogsUi : public rlmx_app_test::TestUi {
 public:
  int RunOutputSetupDialog(IZLStream* stream, const std::u16string& driverName,
                           CommandMap* commands) override;
  int setupDialogs = 0;
};

// What the recording sheets were asked; one record per test.
struct SheetRecord {
  std::vector<std::string> calls;
  platform::Variant showValidPorts;
  LONG objectCount = 0;
  platform::ComPtr<IUnknown> object;
  HWND parent = nullptr;
  LONG x = 0;
  LONG y = 0;
  VARIANT_BOOL modal = VARIANT_FALSE;
  HRESULT setObjectsResult = S_OK;
  HRESULT openResult = S_FALSE;
  // Runs inside Open (the operator in the sheet).
  std::function<void()> onOpen;
  int live = 0;
};
SheetRecord& Sheet();

// Registers the recording sheet under a ProgID while it lives.
class ScopedRecordingSheet {
 public:
  explicit ScopedRecordingSheet(const char16_t* progId);
  ~ScopedRecordingSheet();

 private:
  std::u16string progId_;
  platform::ProcessClassRegistration registration_;
};

class DialogsFixture : public rlmx_app_test::ControllerFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the controller with the outputs list as the port-state window.
  HRESULT StartWithList();
  // The fake driver installed with one command in the map; its executions.
  void InstallFakeDriver();
  LONG Executions();

  DialogsUi& Ui() { return static_cast<DialogsUi&>(*ui); }

  std::unique_ptr<HarnessDialog> harness;
  CRLMXOutputsPage* outputsPage = nullptr;
  CRLMXGameNotesPage* notesPage = nullptr;
  HarnessObserver harnessObserver;
  platform::ComPtr<IFakeDriver> fake;
  platform::ComPtr<IFakeDriverControl> fakeControl;
};

}  // namespace rlmx_dialogs_test
