// The main dialog (dialog 102): the Driver, Game Notes and Outputs pages
// under the upper tab window, the Diagnostics page under the lower one, the
// header, the window menu, the resize rules, the colours and the keyboard
// filter. Its window is the controller's main window: the drivers' pages
// find it as their top-level window, the outputs post their texts to it and
// the driver posts its events to it. It is the controller's observer.
#pragma once

#include <QDialog>
#include <QPointer>

#include <map>
#include <optional>

#include "MainDialogLayout.h"
#include "RlmxControllerObserver.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"

class CRLMXGameNotesPage;
class CRLMXGridListCtrl;
class CRLMXOutputsPage;
class CZLPageWnd;
class QMenu;
class QToolButton;
class RlmxController;

class CRLMXDlg : public QDialog,
                 public platform::PlatformMessageReceiver,
                 public RlmxControllerObserver {
  Q_OBJECT

 public:
  static constexpr unsigned kDialogId = 102;
  // The window menu's commands.
  static constexpr UINT kAboutCommand = 16;
  static constexpr UINT kBackupCommand = 1109;
  static constexpr UINT kRestoreCommand = 1110;
  // The program's own message: a signal asks the program to end.
  static constexpr UINT WM_RLMX_SIGNAL_CLOSE = WM_APP + 1;

  explicit CRLMXDlg(RlmxController& controller);
  ~CRLMXDlg() override;

  // The dialog's start-up: its palette, window menu, fonts, icon, caption,
  // tab windows and lists, then the controller's start with this window,
  // then the buttons' faces. The controller's result (S_FALSE without a
  // driver manager, the dialog shown all the same).
  HRESULT Initialise();

  // Whether the dialog has ended (the program leaves its loop).
  bool IsEnded() const { return ended_; }
  // What a signal asks: the close sequence without a question, whatever
  // window is open. Every modal loop ends as its Cancel would, and no new
  // one runs; the close runs at once where only the program's loop is on
  // the stack, else it is left pending (closePending) until that loop runs
  // it (RunPendingClose).
  void OnSignal();
  bool ClosePending() const { return closePending_; }
  void RunPendingClose();
  HWND Handle();
  int CurrentPage() const { return page_; }
  // The window menu's command `id`.
  void OnSysCommand(UINT id);
  QMenu* WindowMenu() const { return windowMenu_; }
  QToolButton* WindowMenuButton() const { return menuButton_; }

  CRLMXOutputsPage* OutputsPage() const { return outputsPage_; }
  CRLMXGameNotesPage* NotesPage() const { return notesPage_; }
  CZLPageWnd* UpperTabs() const { return upperTabs_; }
  CZLPageWnd* LowerTabs() const { return lowerTabs_; }

  // Never ends the dialog: only the close sequence does.
  void reject() override {}

  LRESULT OnPlatformMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

  // ---- RlmxControllerObserver ----
  void DriverDisplayChanged() override;
  void CommandsChanged() override;
  void OutputsChanged() override;
  void ShowLoadedState() override;
  void OutputText(UINT message, LONG index, const std::u16string& text) override;
  void NewGameNote(const GameNoteMessage& note) override;

 Q_SIGNALS:
  // The dialog has ended; the program's loop ends with it.
  void ended();
  // A signal's close waits for the program's loop.
  void closePending();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  void ApplyPalettes();
  void BuildWindowMenu();
  void SetUpFonts();
  void SetUpTabs();
  void SetUpLists();
  void ShadeButtons();
  void ApplyLayout();
  void UpdateMinimumSize();
  QMargins FrameMargins() const;
  void ShowPageControls();
  void OnPageChanged();
  void OnCloseRequest();
  void EndProgram();

  RlmxController& controller_;
  std::map<int, QWidget*> controls_;
  MainDialogRects templateRects_;
  CZLPageWnd* upperTabs_ = nullptr;
  CZLPageWnd* lowerTabs_ = nullptr;
  CRLMXGridListCtrl* commandsList_ = nullptr;
  CRLMXOutputsPage* outputsPage_ = nullptr;
  CRLMXGameNotesPage* notesPage_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  QToolButton* menuButton_ = nullptr;
  int page_ = 0;
  bool laidOut_ = false;
  bool ended_ = false;
  // Until the start-up (Initialise) has run.
  bool starting_ = true;
  bool closePending_ = false;
  std::optional<platform::ModalLoopsEnded> modalLoopsEnded_;
};
