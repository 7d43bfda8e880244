// The output setup dialog (dialog 147): every setting of one output, read
// from its stream's named properties when it opens and written back on OK,
// under the rules of OutputSetupRules; Port... opens the stream library's
// configuration sheet on a copy of the stream, which OK copies into the
// stream, so Cancel leaves the output's stream as the dialog found it.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "OutputSetupModel.h"
#include "OutputSetupRules.h"
#include "Zls.h"
#include "platform/comptr.h"

class CommandMap;
class CRLMXGridListCtrl;
class CSpinnerIPE;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

class CRLMXOutputSetupDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 147;

  CRLMXOutputSetupDlg(IZLStream* stream, std::u16string driverName, QWidget* parent = nullptr);
  ~CRLMXOutputSetupDlg() override;

  // The main dialog's command map, walked for the command list.
  void SetCommandMap(CommandMap* commands) { commands_ = commands; }

  const OutputSetupModel& Members() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void InitDialog();
  // Dialog data exchange: the members into the controls and back.
  void PutMembers();
  void TakeMembers();
  OutputSetupControls Capture() const;
  void Apply(const OutputSetupControls& c);
  void RunTypeRules();
  void BuildSignList();
  int CheckedCommands() const;
  void FillCommandList();

  void OnPort();
  // The port the last finished sheet set up into the output's stream,
  // closed for the copy when open and left closed: the output opens it
  // again. False, after saying why, when the copy failed (the earlier port
  // is opened again then).
  bool CommitPort();
  void OnOk();
  void OnGamesChanged();
  void Warn(const std::u16string& text);

  platform::ComPtr<IZLStream> stream_;
  // The port the last finished Port... set up; empty while none was
  // finished (or once it was committed).
  platform::ComPtr<IZLStream> port_;
  std::u16string driver_;
  CommandMap* commands_ = nullptr;
  OutputSetupModel model_;
  bool initialized_ = false;
  // While the dialog fills its lists, their changes run no rules.
  bool filling_ = false;

  std::map<int, QWidget*> controls_;
  QLineEdit* name_ = nullptr;
  QComboBox* type_ = nullptr;
  QLabel* gamesLabel_ = nullptr;
  QSlider* brightness_ = nullptr;
  CRLMXGridListCtrl* commandList_ = nullptr;
  CRLMXGridListCtrl* signList_ = nullptr;
  CSpinnerIPE* gamesSpin_ = nullptr;
  std::map<int, QButtonGroup*> radioGroups_;
};

// Runs the dialog modally on the stream; IDOK when the settings were
// written, IDCANCEL otherwise.
int RunOutputSetupDialogModal(QWidget* owner, IZLStream* stream, const std::u16string& driverName,
                              CommandMap* commands);
