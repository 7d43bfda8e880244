// The command builder's "Command Builder" dialog: the command's type,
// language, identifier and text, the parameters of one set at a time with an
// entry row and set navigation, and the schema. Everything is edited on the
// working copy; OK completes the copy, the builder writes it back.
#pragma once

#include <QDialog>

#include "Kiv2.h"
#include "platform/comptr.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CCmdBuilderDlg : public QDialog {
 public:
  static constexpr unsigned kDialogId = 110;
  static constexpr unsigned kIconId = 210;
  static constexpr int kSchemaId = 3;
  static constexpr int kTextId = 203;
  static constexpr int kTypeId = 211;
  static constexpr int kLanguageId = 212;
  static constexpr int kParamNameId = 213;
  static constexpr int kParamValueId = 214;
  static constexpr int kParamListId = 215;
  static constexpr int kAddId = 216;
  static constexpr int kRemoveId = 217;
  static constexpr int kEditId = 218;
  static constexpr int kPreviousSetId = 219;
  static constexpr int kNextSetId = 220;
  static constexpr int kSetNumberId = 221;
  static constexpr int kSetLabelId = 222;
  static constexpr int kSetCountId = 223;
  static constexpr int kIdentifierId = 612;

  // `command` is the caller's command (OK completes the working copy only
  // when both are there); `setIndex` and `identifierType` belong to the
  // builder and outlive the dialog.
  CCmdBuilderDlg(QWidget* owner, platform::ComPtr<IZLCACommand> command,
                 platform::ComPtr<IZLCACommand> working, LONG& setIndex, VARTYPE& identifierType);
  ~CCmdBuilderDlg() override;

 private:
  void Fill();
  void FillParameters();
  void RefreshSetControls();
  QTreeWidgetItem* AppendRow(IZLCAParameter* parameter);
  void OnPreviousSet();
  void OnNextSet();
  void OnAdd();
  void OnRemove();
  void OnEdit();
  void OnSchema();
  void OnOK();

  platform::ComPtr<IZLCACommand> command_;
  platform::ComPtr<IZLCACommand> working_;
  LONG& setIndex_;
  VARTYPE& identifierType_;

  QComboBox* type_;
  QComboBox* language_;
  QLineEdit* identifier_;
  QPlainTextEdit* text_;
  QLineEdit* paramName_;
  QLineEdit* paramValue_;
  QTreeWidget* parameters_;
  QPushButton* previousSet_;
  QLabel* setNumber_;
  QLabel* setCount_;
};
