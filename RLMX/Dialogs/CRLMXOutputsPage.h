// The outputs on the main dialog: the outputs list (32 rows with the port
// state, name, port settings and output type) with its context menu, and
// the Diagnostics controls (the port combo, Monitor Port and the monitor
// pane that shows what the selected output last sent). The page finds its
// controls on the dialog by their ids.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <string>
#include <vector>

#include "platform/types.h"

class CRLMXGridListCtrl;
class CShadedButton;
class QComboBox;
class QPlainTextEdit;
class QWidget;
class RlmxController;

class CRLMXOutputsPage : public QObject {
  Q_OBJECT

 public:
  static constexpr int kOutputsListId = 1014;
  static constexpr int kPortComboId = 1037;
  static constexpr int kMonitorPortId = 1046;
  static constexpr int kMonitorPaneId = 1052;
  // The items of the outputs' context menu (menu 149).
  static constexpr int kClearCommand = 32771;
  static constexpr int kEditPortCommand = 32772;
  static constexpr int kOpenPortCommand = 32774;
  static constexpr int kShowDiagnosticsCommand = 32776;
  static constexpr int kClosePortCommand = 32777;

  CRLMXOutputsPage(QWidget* dialog, RlmxController& controller);

  // The port-state images in the order the port-state values index them:
  // no port type, writing, open, not open, and one never shown.
  static std::vector<QIcon> LoadPortStateImages();

  void BuildOutputList();
  void RefreshOutputList(bool rebuild);
  void ClearOutputRow(int index);

  // The context menu for the list's selected row, popped up at `at`
  // (global); no menu without a valid selection.
  void ShowContextMenu(const QPoint& at);
  // The menu shown last, while it is open.
  QMenu* ContextMenu() const { return menu_; }
  void OnOutputCommand(int id);
  // A double click on a cell of the list.
  void OnDoubleClick(int row, int column);
  void OnPortSelectionChanged();
  void OnMonitorPort();
  // An output's echo (the controller's observer hands it on).
  void OnOutputText(UINT message, LONG index, const std::u16string& text);

  // What the monitor pane shows, with its CR LF line ends.
  const std::u16string& MonitorText() const { return monitorText_; }

 private:
  // The port combo's lines anew with the list's rows, `selection` chosen
  // (none when it is -1 or out of range); no signal is sent.
  void FillPortCombo(int selection);
  int SelectedOutput() const;
  void SetRowImage(int row, int image);
  void SetMonitorText(std::u16string text);

  RlmxController& controller_;
  CRLMXGridListCtrl* list_ = nullptr;
  QComboBox* combo_ = nullptr;
  CShadedButton* monitorButton_ = nullptr;
  QPlainTextEdit* pane_ = nullptr;
  QPointer<QMenu> menu_;
  std::u16string monitorText_;
};
