// Message boxes, window helpers and the dialog runtime, offscreen.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QAbstractItemView>
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_script.h"
#include "platform/commdlg.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/dialogunits.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/stream.h"
#include "platform/winuser.h"
#include "registry_support.h"
#include "responders.h"

namespace platform::test {
namespace {

// ---- Message boxes -------------------------------------------------------------------

TEST(MessageBoxTest, ScriptedAnswerIsReturnedAndTheRequestRecorded) {
  ScopedMessageBoxAnswers answers({{"Confirm", IDNO}});
  EXPECT_EQ(MessageBoxW(nullptr, u"Delete the output?", u"Confirm", MB_YESNO | MB_ICONQUESTION),
            IDNO);
  const auto requests = answers.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].caption, u"Confirm");
  EXPECT_EQ(requests[0].text, u"Delete the output?");
  EXPECT_EQ(requests[0].type, MB_YESNO | MB_ICONQUESTION);
}

// Off the GUI thread without a responder nothing is shown: the box is logged
// and gets the answer that changes nothing.
TEST(MessageBoxTest, WorkerThreadGetsTheDefaultAnswerAndALogLine) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {{MB_OK, IDOK},
                        {MB_OKCANCEL, IDCANCEL},
                        {MB_YESNOCANCEL | MB_ICONEXCLAMATION, IDCANCEL},
                        {MB_YESNO, IDNO},
                        {MB_RETRYCANCEL | MB_ICONERROR, IDCANCEL}};
  const MessageBoxResponder previous = SetMessageBoxResponder(nullptr);
  for (const Case& c : cases) {
    LogCapture log;
    int answer = 0;
    std::thread worker(
        [&] { answer = MessageBoxW(nullptr, u"Failed to initialize Output 3.", u"Output", c.type); });
    worker.join();
    EXPECT_EQ(answer, c.answer) << "type " << c.type;
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0], "Output: Failed to initialize Output 3.");
  }
  {
    LogCapture log;
    std::thread worker([] { MessageBoxW(nullptr, u"one\r\ntwo\nthree", u"Lines", MB_OK); });
    worker.join();
    EXPECT_TRUE(log.Contains("Lines: one / two / three"));
  }
  SetMessageBoxResponder(previous);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(MessageBoxTest, UnexpectedBoxFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(MessageBoxW(nullptr, u"Surprise", u"Unscripted", MB_OK), "Unscripted");
  EXPECT_NONFATAL_FAILURE(
      {
        ScopedMessageBoxAnswers answers({{"Expected", IDOK}});
        MessageBoxW(nullptr, u"Other", u"Not scripted", MB_OK);
      },
      "Not scripted");
}

TEST(MessageBoxTest, RealBoxOnTheGuiThreadAnswersWithTheButtonPressed) {
  const MessageBoxResponder previous = SetMessageBoxResponder(nullptr);
  const int answer = RunWithDialog(
      [] { return MessageBoxW(nullptr, u"Save changes?", u"Settings", MB_YESNOCANCEL); },
      {Do([](QDialog& box) {
        EXPECT_EQ(box.windowTitle(), "Settings");
        for (auto* button : box.findChildren<QPushButton*>()) {
          if (button->text().remove('&') == "No") button->click();
        }
      })});
  SetMessageBoxResponder(previous);
  EXPECT_EQ(answer, IDNO);
}

// ---- Beeps ---------------------------------------------------------------------------------

TEST(BeepTest, EveryBeepReachesTheCounter) {
  BeepCounter beeps;
  MessageBeep(MB_OK);
  std::thread worker([] { MessageBeep(MB_ICONEXCLAMATION); });
  worker.join();
  EXPECT_EQ(beeps.Count(), 2);
}

// ---- Window helpers --------------------------------------------------------------------------

TEST(WindowHelpersTest, OwnerOrActiveReplacesADeadWindow) {
  auto active = std::make_unique<QWidget>();
  active->show();
  active->activateWindow();
  QApplication::setActiveWindow(active.get());
  HWND dead = nullptr;
  {
    QWidget gone;
    dead = HwndFromWidget(&gone);
  }
  EXPECT_EQ(OwnerOrActive(dead), HwndFromWidget(active.get()));
  EXPECT_EQ(OwnerOrActive(HwndFromWidget(active.get())), HwndFromWidget(active.get()));
  EXPECT_EQ(GetActiveWindow(), HwndFromWidget(active.get()));
}

TEST(WindowHelpersTest, DeadHandlesAnswerInvalidHandle) {
  HWND dead = nullptr;
  {
    QWidget gone;
    dead = HwndFromWidget(&gone);
  }
  RECT rect{};
  SetLastError(0);
  EXPECT_EQ(ShowWindow(dead, SW_SHOW), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetWindowRect(dead, &rect), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetDlgItem(dead, 201), nullptr);
}

TEST(WindowHelpersTest, HelpersOffTheGuiThreadFailAndLog) {
  QWidget widget;
  const HWND window = HwndFromWidget(&widget);
  LogCapture log;
  BOOL shown = TRUE;
  DWORD error = 0;
  std::thread worker([&] {
    shown = ShowWindow(window, SW_SHOW);
    error = GetLastError();
  });
  worker.join();
  EXPECT_EQ(shown, FALSE);
  EXPECT_EQ(error, ERROR_INVALID_THREAD_ID);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_FALSE(widget.isVisible());
}

TEST(WindowHelpersTest, ControlsByIdTextsAndGeometry) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel("Name:", &dialog);
  auto* edit = new QLineEdit(&dialog);
  SetControlId(label, 200);
  SetControlId(edit, 201);
  layout->addWidget(label);
  layout->addWidget(edit);
  dialog.show();

  const HWND item = GetDlgItem(HwndFromWidget(&dialog), 201);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(WidgetFromHwnd(item), edit);
  EXPECT_EQ(GetDlgCtrlID(item), 201);
  EXPECT_EQ(GetDlgItem(HwndFromWidget(&dialog), 999), nullptr);
  EXPECT_EQ(FindControl<QLabel>(&dialog, 200), label);
  EXPECT_EQ(FindControl<QLabel>(&dialog, 201), nullptr);

  EXPECT_EQ(SetWindowTextW(item, u"Scoreboard"), TRUE);
  EXPECT_EQ(edit->text(), "Scoreboard");
  WCHAR buffer[6];
  EXPECT_EQ(GetWindowTextW(item, buffer, 6), 5);
  EXPECT_EQ(std::u16string(buffer), u"Score");
  EXPECT_EQ(SetWindowTextW(HwndFromWidget(&dialog), u"Title"), TRUE);
  EXPECT_EQ(dialog.windowTitle(), "Title");

  EXPECT_EQ(EnableWindow(item, FALSE), FALSE);
  EXPECT_EQ(IsWindowEnabled(item), FALSE);
  EXPECT_EQ(EnableWindow(item, TRUE), TRUE);
  EXPECT_EQ(ShowWindow(item, SW_HIDE), TRUE);
  EXPECT_EQ(IsWindowVisible(item), FALSE);
  EXPECT_EQ(ShowWindow(item, 3), FALSE) << "any other value shows";
  EXPECT_EQ(IsWindowVisible(item), TRUE);

  EXPECT_EQ(SetWindowPos(item, nullptr, 5, 6, 120, 30, SWP_NOZORDER), TRUE);
  RECT client{};
  ASSERT_EQ(GetClientRect(item, &client), TRUE);
  EXPECT_EQ(client.right, 120);
  EXPECT_EQ(client.bottom, 30);
  EXPECT_EQ(SetWindowPos(item, nullptr, 0, 0, 1, 1, SWP_NOSIZE | SWP_NOMOVE), TRUE);
  EXPECT_EQ(edit->geometry(), QRect(5, 6, 120, 30));
  RECT screen{};
  ASSERT_EQ(GetWindowRect(item, &screen), TRUE);
  const QPoint origin = edit->mapToGlobal(QPoint(0, 0));
  EXPECT_EQ(screen.left, origin.x());
  EXPECT_EQ(screen.bottom - screen.top, 30);
  EXPECT_EQ(SetRedraw(item, false), TRUE);
  EXPECT_FALSE(edit->updatesEnabled());
  EXPECT_EQ(SetRedraw(item, true), TRUE);
}

TEST(WindowHelpersTest, EndDialogResultComesBackFromRunModal) {
  struct Case {
    std::function<void(QDialog&)> end;
    int result;
  };
  const Case cases[] = {
      {[](QDialog& d) { EndDialog(HwndFromWidget(&d), IDRETRY); }, IDRETRY},
      {[](QDialog& d) { EndDialog(HwndFromWidget(&d), 1234); }, 1234},
      {[](QDialog& d) { EndDialog(HwndFromWidget(&d), 0); }, 0},
      {[](QDialog& d) { d.accept(); }, IDOK},
      {[](QDialog& d) { d.reject(); }, IDCANCEL},
      {[](QDialog& d) { d.close(); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    QDialog dialog;
    EXPECT_EQ(RunWithDialog([&] { return RunModal(dialog); }, {Do(c.end)}), c.result);
  }
}

TEST(WindowHelpersTest, CenterOverKeepsALargeDialogOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QDialog dialog;
  dialog.resize(area.width() * 3 / 4, area.height() * 3 / 4);
  CenterOver(&dialog, nullptr);
  EXPECT_TRUE(area.contains(QRect(dialog.pos(), dialog.size()))) << "outside the screen";

  QWidget owner;
  owner.setGeometry(area.right() - 50, area.bottom() - 50, 40, 40);
  owner.show();
  CenterOver(&dialog, &owner);
  EXPECT_TRUE(area.contains(QRect(dialog.pos(), dialog.size()))) << "pushed off by the owner";

  QDialog small;
  small.resize(100, 80);
  CenterOver(&small, nullptr);
  EXPECT_LE((QRect(small.pos(), small.size()).center() - area.center()).manhattanLength(), 2);
}

TEST(WindowHelpersTest, SystemColoursFollowThePalette) {
  const QPalette palette = QGuiApplication::palette();
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), ToColorRef(palette.color(QPalette::Button)));
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), ToColorRef(palette.color(QPalette::Base)));
  EXPECT_EQ(GetSysColor(COLOR_GRAYTEXT),
            ToColorRef(palette.color(QPalette::Disabled, QPalette::Text)));
  EXPECT_EQ(GetSysColor(99), ToColorRef(palette.color(QPalette::Window)));
}

TEST(WindowHelpersTest, WaitCursorsStack) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  {
    WaitCursor outer;
    {
      WaitCursor inner;
      ASSERT_NE(QApplication::overrideCursor(), nullptr);
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(WindowHelpersTest, KeepAliveWhileOpenReleasesWithTheWindow) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), S_OK);
  auto window = std::make_unique<QWidget>();
  ASSERT_TRUE(KeepAliveWhileOpen(window.get(), stream.Get()));
  stream->AddRef();
  EXPECT_EQ(stream->Release(), 2u);
  window.reset();
  stream->AddRef();
  EXPECT_EQ(stream->Release(), 1u);
}

TEST(WindowHelpersTest, FontsMapToQtFonts) {
  const QFont dialog = MapFont("MS Shell Dlg", 8);
  EXPECT_EQ(dialog.family(), QApplication::font().family());
  EXPECT_EQ(dialog.pointSize(), 8);
  const QFont fixed = MapFont("Courier New", 10, FW_BOLD, true, true);
  EXPECT_EQ(fixed.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_TRUE(fixed.bold());
  EXPECT_TRUE(fixed.italic());
  EXPECT_TRUE(fixed.underline());
  EXPECT_EQ(MapFont("Times New Roman", 12).styleHint(), QFont::Serif);
}

// ---- Dialog units ----------------------------------------------------------------------------

// The dialog manager's figures: half the width of 26 letters, rounded, and
// the font's height; a wider or taller font gives larger units.
TEST(DialogUnitsTest, BaseUnitsComeFromTheFontsLettersAndHeight) {
  for (const int pixels : {11, 13, 20}) {
    QFont font = MapFont("MS Shell Dlg", 8);
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    const QSize units = DialogBaseUnits(font);
    EXPECT_EQ(units.width(), (letters / 26 + 1) / 2) << pixels;
    EXPECT_EQ(units.height(), metrics.height()) << pixels;
  }
  QFont small = QApplication::font();
  small.setPixelSize(10);
  QFont large = small;
  large.setPixelSize(24);
  EXPECT_LT(DialogBaseUnits(small).width(), DialogBaseUnits(large).width());
  EXPECT_LT(DialogBaseUnits(small).height(), DialogBaseUnits(large).height());
}

TEST(DialogUnitsTest, ConversionFollowsTheInnermostScopeThenTheDialogFont) {
  const QSize dialogFont = DialogBaseUnits(MapFont("MS Shell Dlg", 8));
  EXPECT_EQ(DialogUnitsToPixelsX(200), MulDiv(200, dialogFont.width(), 4));
  EXPECT_EQ(DialogUnitsToPixelsY(120), MulDiv(120, dialogFont.height(), 8));
  {
    const DialogUnitScope outer(QSize(6, 13));
    EXPECT_EQ(DialogUnitsToPixelsX(200), 300);
    EXPECT_EQ(DialogUnitsToPixelsY(120), 195);
    {
      QFont wide = QApplication::font();
      wide.setPixelSize(26);
      const DialogUnitScope inner(wide);
      EXPECT_EQ(DialogUnitsToPixelsX(4), DialogBaseUnits(wide).width());
      EXPECT_EQ(DialogUnitsToPixelsY(8), DialogBaseUnits(wide).height());
    }
    EXPECT_EQ(DialogUnitsToPixelsX(200), 300);
  }
  EXPECT_EQ(DialogUnitsToPixelsX(200), MulDiv(200, dialogFont.width(), 4));
}

// A drop-down's template height is its field and its open list: the field
// takes its own height and the list the rest; a combo box a layout places
// and one already as low as its field stay as they are.
TEST(DialogUnitsTest, DropDownTakesTheFieldHeightAndTheListTheRest) {
  QWidget page;
  auto* dropDown = new QComboBox(&page);
  dropDown->setEditable(true);
  for (int i = 0; i < 30; ++i) dropDown->addItem(QString::number(1000 + i));
  dropDown->setGeometry(10, 20, 120, 160);
  auto* low = new QComboBox(&page);
  low->setGeometry(10, 200, 120, 12);
  // A field's rectangle a few pixels taller than the field: no one-row list.
  auto* fieldOnly = new QComboBox(&page);
  for (int i = 0; i < 30; ++i) fieldOnly->addItem(QString::number(2000 + i));
  const int fieldOnlyItems = fieldOnly->maxVisibleItems();
  fieldOnly->setGeometry(10, 240, 120, fieldOnly->sizeHint().height() + 4);
  QWidget laidOut(&page);
  auto* layout = new QVBoxLayout(&laidOut);
  auto* managed = new QComboBox(&laidOut);
  layout->addWidget(managed);
  managed->setGeometry(0, 0, 100, 150);

  FitDropDownsToFields(&page);

  const int field = dropDown->sizeHint().height();
  EXPECT_EQ(dropDown->geometry(), QRect(10, 20, 120, field));
  EXPECT_GE(dropDown->maxVisibleItems(), 1);
  EXPECT_LE(dropDown->maxVisibleItems() * (dropDown->fontMetrics().height() + 2), 160 - field);
  EXPECT_EQ(low->geometry(), QRect(10, 200, 120, 12));
  EXPECT_EQ(fieldOnly->geometry(), QRect(10, 240, 120, fieldOnly->sizeHint().height()));
  EXPECT_EQ(fieldOnly->maxVisibleItems(), fieldOnlyItems);
  EXPECT_EQ(managed->height(), 150);
}

// A combo box's popup list is a window of its own: chaining the page's focus
// leaves it out, without Qt's warning about controls in two windows.
std::vector<QString> warnings;
void RecordWarning(QtMsgType, const QMessageLogContext&, const QString& text) { warnings.push_back(text); }

TEST(WindowHelpersTest, FocusChainLeavesOutAComboBoxsPopupList) {
  QDialog dialog;
  auto* first = new QLineEdit(&dialog);
  auto* combo = new QComboBox(&dialog);
  combo->setEditable(true);
  combo->addItem(QStringLiteral("8000"));
  ASSERT_NE(combo->view(), nullptr);  // the popup exists now
  auto* last = new QLineEdit(&dialog);
  warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
  ChainFocusInCreationOrder(&dialog);
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
  EXPECT_EQ(first->nextInFocusChain(), combo);
  QWidget* afterCombo = combo->nextInFocusChain();
  while (afterCombo && afterCombo->parentWidget() == combo) afterCombo = afterCombo->nextInFocusChain();
  EXPECT_EQ(afterCombo, last);
}

// ---- The dialog driver's finders and item selection -------------------------------------

QDialog* g_listDialog = nullptr;

TEST(DialogScriptTest, SelectItemAndFindersById) {
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  auto* combo = new QComboBox(&dialog);
  combo->addItems({"RTD", "Enhanced RTD", "Multidrop"});
  auto* list = new QListWidget(&dialog);
  list->addItems({"COM1", "COM2", "COM3"});
  SetControlId(combo, 300);
  SetControlId(list, 301);
  layout->addWidget(combo);
  layout->addWidget(list);
  const auto result = ExecDialog(dialog, {SelectItem(ById<QComboBox>(300), 2),
                                          SelectItem(ById<QListWidget>(301), 1), Accept()});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, QDialog::Accepted);
  EXPECT_EQ(combo->currentText(), "Multidrop");
  EXPECT_EQ(list->currentRow(), 1);

  g_listDialog = &dialog;
  EXPECT_NONFATAL_FAILURE(Control<QLineEdit>(g_listDialog, 300), "not the type asked for");
  EXPECT_NONFATAL_FAILURE(Control<QComboBox>(g_listDialog, 999), "no control 999");
  g_listDialog = nullptr;
}

// ---- The program's end ----------------------------------------------------------------

// A dialog that counts how often it showed and how it ended.
class CountingDialog : public QDialog {
 public:
  int shown = 0;
  int rejected = 0;

 protected:
  void showEvent(QShowEvent* event) override {
    ++shown;
    QDialog::showEvent(event);
  }
  void reject() override {
    ++rejected;
    QDialog::reject();
  }
};

// Loops ended from inside the innermost of three (a dialog under RunModal, a
// real message box over it, a popup menu's own loop over that) each return
// as their Cancel, the innermost first. While they stay ended nothing new
// shows: RunModal rejects its dialog and answers IDCANCEL, a message box
// answers the harmless answer and is logged, a file dialog answers as
// cancelled, and a dialog whose exec() bypasses RunModal ends as it shows.
// Once they may run again, a dialog runs as before.
TEST(ModalLoopsTest, EndedLoopsReturnAsCancelInnermostFirstAndNoNewOneRuns) {
  const ScopedMessageBoxResponder realBoxes(nullptr);
  const ScopedFileDialogResponder realFileDialogs(nullptr);
  std::vector<std::string> returned;
  std::optional<ModalLoopsEnded> ended;
  int boxAnswer = 0;
  QAction* chosen = nullptr;
  // Ends what a failed end would leave open, so that the test fails
  // instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    ADD_FAILURE() << "a modal loop was still running";
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  });
  guard.start(std::chrono::seconds(10));

  CountingDialog outer;
  QTimer::singleShot(0, &outer, [&] {
    QTimer::singleShot(0, [&] {
      QMenu menu;
      menu.addAction(QStringLiteral("Clear"));
      QTimer::singleShot(0, &menu, [&] { ended.emplace(); });
      chosen = menu.exec(QPoint(10, 10));
      returned.push_back("menu");
    });
    boxAnswer = MessageBoxW(HwndFromWidget(&outer), u"Save changes?", u"Settings", MB_YESNOCANCEL);
    returned.push_back("box");
  });
  EXPECT_EQ(RunModal(outer), IDCANCEL);
  returned.push_back("dialog");
  EXPECT_EQ(returned, (std::vector<std::string>{"menu", "box", "dialog"}));
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(boxAnswer, IDCANCEL);
  EXPECT_EQ(outer.rejected, 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  CountingDialog later;
  EXPECT_EQ(RunModal(later), IDCANCEL);
  EXPECT_EQ(later.shown, 0);
  EXPECT_EQ(later.rejected, 1);
  {
    LogCapture log;
    EXPECT_EQ(MessageBoxW(nullptr, u"Delete the output?", u"Confirm", MB_YESNO), IDNO);
    EXPECT_TRUE(log.Contains("Confirm: Delete the output?"));
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  WCHAR file[kMaxPath] = {};
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.lpstrFile = file;
  request.nMaxFile = kMaxPath;
  EXPECT_EQ(::GetOpenFileNameW(&request), FALSE);
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  CountingDialog direct;
  EXPECT_EQ(direct.exec(), QDialog::Rejected);
  EXPECT_EQ(direct.rejected, 1);
  EXPECT_TRUE(guard.isActive());

  ended.reset();
  CountingDialog again;
  EXPECT_EQ(RunWithDialog([&] { return RunModal(again); }, {Accept()}), IDOK);
  EXPECT_EQ(again.shown, 1);
}

TEST(WindowHelpersTest, SecretEditMasks) {
  QLineEdit edit;
  MakeSecretEdit(&edit);
  EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace platform::test
