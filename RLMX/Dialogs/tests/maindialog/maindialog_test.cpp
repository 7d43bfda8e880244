// The main dialog over the real controller, offscreen: the program's
// start-up in this process on a fresh data root and registry, the pages and
// their tab windows, the keyboard filter, the resize rules, the colours, the
// window menu and the close.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ApplicationConstants.h"
#include "CRLMXApp.h"
#include "CRLMXDlg.h"
#include "CRLMXGridListCtrl.h"
#include "CRLMXProgressDlg.h"
#include "CZLPageWnd.h"
#include "FakeDriver.h"
#include "MainDialogLayout.h"
#include "RlmxQtUi.h"
#include "controller_fixture.h"
#include "dialog_script.h"
#include "dialogs_fixture.h"
#include "platform/bstr.h"
#include "platform/qt_columns.h"
#include "platform/qt_dialogs.h"
#include "registry_support.h"
#include "text_fit.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using namespace main_dialog;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Do;
using platform::test::RunWithDialog;

// The program's user interface with what the start-up showed recorded.
class RecordingQtUi : public RlmxQtUi {
 public:
  void BeginProgress() override {
    RlmxQtUi::BeginProgress();
    progressCaption = Progress()->windowTitle().toStdString();
    progressShown = Progress()->isVisible();
  }
  void StepProgress() override {
    RlmxQtUi::StepProgress();
    ++steps;
  }
  void EndProgress() override {
    if (Progress()) lastPosition = Progress()->Position();
    RlmxQtUi::EndProgress();
  }
  HRESULT CreateDriverWizard(IKiv2Wizard** wizard) override {
    ++wizards;
    return RlmxQtUi::CreateDriverWizard(wizard);
  }

  std::string progressCaption;
  bool progressShown = false;
  int steps = 0;
  int lastPosition = -1;
  int wizards = 0;
};

class MainDialog : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    if (freshDataRoot_) {
      DestroyController();
      return;
    }
    // The STATS driver saved as the program's driver, with no outputs set.
    WriteStatsConfiguration(
        [this](IKiv2Object*) { driverName = U8(controller->GetDriverName()); });
    DestroyController();
  }

  void TearDown() override {
    if (app && !Dialog()->IsEnded() && App().Controller()->DriverManager() &&
        !App().Controller()->Closing)
      static_cast<void>(App().Controller()->DriverManager()->Disconnect());
    app.reset();
    PumpPending();
    ControllerFixture::TearDown();
  }

  void StartApp() {
    auto recording = std::make_unique<RecordingQtUi>();
    ui_ = recording.get();
    app = std::make_unique<CRLMXApp>(argc_, argv_, std::move(recording), RlmxConfigPaths());
    ASSERT_TRUE(app->Initialise());
  }

  CRLMXApp& App() { return *app; }
  CRLMXDlg* Dialog() { return app->Dialog(); }
  template <class T = QWidget>
  T* Control(int id) {
    return platform::FindControl<T>(Dialog(), id);
  }
  std::string LabelText(int id) { return Control<QLabel>(id)->text().toStdString(); }

  // The close box, as the operator presses it.
  void PressCloseBox() { Dialog()->close(); }

  std::unique_ptr<CRLMXApp> app;
  bool freshDataRoot_ = false;
  RecordingQtUi* ui_ = nullptr;
  std::string driverName;
  int argc_ = 1;
  char arg0_[5] = "rlmx";
  char* argv_[2] = {arg0_, nullptr};
};

TEST_F(MainDialog, StartShowsCaptionTabsRowsDriverAndTheProgressToItsEnd) {
  StartApp();
  ASSERT_FALSE(Dialog()->IsEnded());
  EXPECT_TRUE(Dialog()->isVisible());
  EXPECT_EQ(Dialog()->windowTitle().toStdString(), "Relaymark 4000 by Zanovar -- Ver. 2.1.24.0");
  CZLPageWnd* upper = Dialog()->UpperTabs();
  CZLPageWnd* lower = Dialog()->LowerTabs();
  ASSERT_TRUE(upper && lower);
  ASSERT_EQ(upper->GetItemCount(), 3);
  EXPECT_EQ(upper->GetItem(0)->text.toStdString(), "Driver");
  EXPECT_EQ(upper->GetItem(1)->text.toStdString(), "Game Notes");
  EXPECT_EQ(upper->GetItem(2)->text.toStdString(), "Outputs");
  ASSERT_EQ(lower->GetItemCount(), 1);
  EXPECT_EQ(lower->GetItem(0)->text.toStdString(), "Diagnostics");
  EXPECT_EQ(platform::ControlId(upper), kUpperTabs);
  EXPECT_EQ(Control<CRLMXGridListCtrl>(kOutputsList)->GetItemCount(), 32);
  EXPECT_EQ(LabelText(kDriverName), driverName);
  EXPECT_NE(driverName, "(None)");
  EXPECT_TRUE(Control(kDriverConfigurations)->isEnabled());
  EXPECT_EQ(ui_->progressCaption, "Opening Relaymark 4000");
  EXPECT_TRUE(ui_->progressShown);
  EXPECT_EQ(ui_->steps, 10);
  EXPECT_EQ(ui_->lastPosition, 100);
  EXPECT_EQ(ui_->Progress(), nullptr);
  EXPECT_EQ(boxes.Count(), 0u);
  // The window's handle is the controller's main window.
  EXPECT_EQ(platform::WidgetFromHwnd(Dialog()->Handle()), Dialog());
}

TEST_F(MainDialog, WithoutTheDriverManagerTheDialogShowsNoneAndNoRows) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2_MODULE, true), S_OK);
  StartApp();
  EXPECT_FALSE(Dialog()->IsEnded());
  EXPECT_TRUE(Dialog()->isVisible());
  EXPECT_EQ(LabelText(kDriverName), "(None)");
  EXPECT_EQ(Control<CRLMXGridListCtrl>(kOutputsList)->GetItemCount(), 0);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(MainDialog, EachTabShowsOnlyItsPageAndTheDiagnosticsAlways) {
  StartApp();
  // The port combo is filled with no port chosen, so Monitor Port waits for
  // the operator's choice on every page.
  auto* combo = Control<QComboBox>(kPortCombo);
  EXPECT_EQ(combo->count(), 32);
  EXPECT_EQ(combo->currentIndex(), -1);
  for (int page : {2, 1, 0}) {
    Dialog()->UpperTabs()->OnItemClicked(page, true);
    PumpPending();
    EXPECT_EQ(Dialog()->CurrentPage(), page);
    for (const MainDialogControl& c : MainDialogControls()) {
      QWidget* control = Control(c.id);
      ASSERT_TRUE(control) << c.id;
      const int own = static_cast<int>(c.page);
      const bool expected = own > static_cast<int>(MainDialogPage::Outputs) || own == page;
      EXPECT_EQ(control->isVisible(), expected) << "control " << c.id << " on page " << page;
    }
    EXPECT_FALSE(Control(kMonitorPort)->isEnabled()) << page;
    platform::test::SaveWidgetImage(Dialog(), "maindialog_page" + std::to_string(page));
  }
  combo->setCurrentIndex(0);
  EXPECT_TRUE(Control(kMonitorPort)->isEnabled());
}

// Every text of the window fits and no two controls lie on each other, on
// each page; each page is also drawn into the build's gallery.
TEST_F(MainDialog, EveryTextFitsAndNoControlsOverlapOnEachPage) {
  StartApp();
  for (int page : {0, 1, 2}) {
    Dialog()->UpperTabs()->OnItemClicked(page, true);
    PumpPending();
    const QString name = QStringLiteral("Main window, page %1").arg(page);
    std::string report;
    // The tab windows frame the controls of their pages.
    for (const std::string& fault :
         platform::test::TextFitFaults(*Dialog(), name, {kUpperTabs, kLowerTabs}))
      report += fault + "\n";
    EXPECT_EQ(report, "");
    // Named after the page it shows, as the gallery's index shows it.
    const CZLTabItem* tab = Dialog()->UpperTabs()->GetItem(page);
    ASSERT_NE(tab, nullptr);
    const QString title = QStringLiteral("Main window, %1 page").arg(tab->text);
    std::filesystem::create_directories(ZL_GALLERY_DIR);
    const auto file = std::filesystem::path(ZL_GALLERY_DIR) /
                      (QString(title).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")),
                                              QStringLiteral("-")).toStdString() +
                       ".png");
    QImage picture = Dialog()->grab().toImage();
    picture.setText(QStringLiteral("Title"), title);
    EXPECT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG")) << file;
  }
}

// The port list opens with at most its own rows, wholly on the screen,
// below or above the field, and its lines end where their text does (the
// padding's blanks never make a column of "...").
TEST_F(MainDialog, ThePortListOpensOnTheScreenBesideTheFieldWithItsLinesWhole) {
  StartApp();
  auto* combo = Control<QComboBox>(kPortCombo);
  ASSERT_GT(combo->count(), 0);
  combo->showPopup();
  QApplication::processEvents();
  QAbstractItemView* list = combo->view();
  const QRect popup = list->window()->geometry();
  const QRect field(combo->mapToGlobal(QPoint(0, 0)), combo->size());
  EXPECT_TRUE(combo->screen()->availableGeometry().contains(popup));
  EXPECT_TRUE(popup.top() >= field.bottom() || popup.bottom() <= field.top())
      << popup.top() << ".." << popup.bottom() << " field " << field.top() << ".." << field.bottom();
  EXPECT_LE(combo->maxVisibleItems(), combo->count());
  for (int row : {0, combo->count() - 1})
    EXPECT_LE(list->sizeHintForIndex(list->model()->index(row, 0)).width(),
              list->viewport()->width())
        << row;
  combo->hidePopup();
}

TEST_F(MainDialog, EnterAndEscapeNeverCloseTheDialog) {
  StartApp();
  QWidget* button = Control(kChangeDriver);
  for (QWidget* target : {static_cast<QWidget*>(Dialog()), button}) {
    target->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(target, key);
  }
  PumpPending();
  EXPECT_FALSE(Dialog()->IsEnded());
  EXPECT_TRUE(Dialog()->isVisible());
  EXPECT_EQ(ui_->wizards, 0);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(MainDialog, DriverMnemonicsAreKeptOffOtherPagesButTypedIntoTheNote) {
  StartApp();
  Dialog()->UpperTabs()->OnItemClicked(1, true);
  auto* addNew = Control<QAbstractButton>(kAddNew);
  QTest::mouseClick(addNew, Qt::LeftButton);
  addNew->setFocus();
  QTest::keyClick(addNew, Qt::Key_C);
  QTest::keyClick(addNew, Qt::Key_C, Qt::AltModifier);
  PumpPending();
  EXPECT_EQ(ui_->wizards, 0);
  EXPECT_FALSE(Dialog()->IsEnded());

  auto* note = Control<QPlainTextEdit>(kNoteEdit);
  ASSERT_TRUE(note->isEnabled());
  note->setFocus();
  QTest::keyClicks(note, "C");
  EXPECT_EQ(note->toPlainText().toStdString(), "C");
  EXPECT_EQ(ui_->wizards, 0);
}

// A wider window gives its width to the outputs list's columns that cut
// their texts, and the last column takes what is left.
TEST_F(MainDialog, AWiderWindowShowsTheOutputsColumnsThatWereCut) {
  StartApp();
  Dialog()->UpperTabs()->OnItemClicked(2, true);
  PumpPending();
  auto* list = Control<CRLMXGridListCtrl>(kOutputsList);
  ASSERT_GT(list->GetItemCount(), 0);
  constexpr int kSettings = 3;
  list->SetItemText(0, kSettings,
                    QStringLiteral("COM Port -- /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0"));
  const QModelIndex cell = list->model()->index(0, kSettings);
  EXPECT_GT(platform::CellTextWidth(list, cell), list->columnWidth(kSettings));
  Dialog()->resize(1500, 800);
  PumpPending();
  EXPECT_LE(platform::CellTextWidth(list, cell), list->columnWidth(kSettings));
  int total = 0;
  for (int c = 0; c < list->GetColumnCount(); ++c) total += list->columnWidth(c);
  EXPECT_EQ(total, list->viewport()->width());
}

TEST_F(MainDialog, ShrinkingStopsAtTheMinimumAndTheListsFollowTheWindow) {
  StartApp();
  // The minimum is the whole window's, frame included.
  Dialog()->resize(600, 300);
  PumpPending();
  EXPECT_EQ(Dialog()->frameGeometry().size(), QSize(710, 410));
  const int narrowList = Control(kOutputsList)->width();
  Dialog()->resize(1000, 700);
  PumpPending();
  const QRect outer = Dialog()->frameGeometry();
  const QRect client = Dialog()->geometry();
  const QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                       outer.right() - client.right(), outer.bottom() - client.bottom());
  const MainDialogRects expected =
      LayoutMainDialog(frame, QSize(1000, 700), MainDialogTemplateRects());
  EXPECT_EQ(Control(kOutputsList)->geometry(), expected.at(kOutputsList));
  EXPECT_EQ(Control(kOutputsList)->width(), narrowList + 1000 - 710 + frame.left() + frame.right());
  // The pane starts below the port field where the field's font makes it
  // higher than the template leaves.
  QRect pane = expected.at(kMonitorPane);
  pane.setTop(std::max(pane.top(), Control(kPortCombo)->geometry().bottom() + 2));
  EXPECT_EQ(Control(kMonitorPane)->geometry(), pane);
  EXPECT_EQ(Dialog()->LowerTabs()->geometry(), expected.at(kLowerTabs));
  platform::test::SaveWidgetImage(Dialog(), "maindialog_resized");
}

TEST_F(MainDialog, ColoursAreWhiteOnBlackAndDarkGrey) {
  StartApp();
  const QColor black(0, 0, 0), white(255, 255, 255), grey(0x32, 0x32, 0x32);
  EXPECT_EQ(Dialog()->palette().color(QPalette::Window), black);
  EXPECT_EQ(Dialog()->palette().color(QPalette::WindowText), white);
  EXPECT_EQ(Dialog()->palette().color(QPalette::Base), white);
  for (int id : {kDriverName, kDriverNameLabel, kNotesLabel, kPortStatic, kAutoDisplay, kPreview}) {
    EXPECT_EQ(Control(id)->palette().color(QPalette::Window), grey) << id;
    EXPECT_EQ(Control(id)->palette().color(QPalette::WindowText), white) << id;
  }
  for (int id : {kMonitorPane, kDescription}) {
    EXPECT_EQ(Control(id)->palette().color(QPalette::Base), black) << id;
    EXPECT_EQ(Control(id)->palette().color(QPalette::Text), white) << id;
  }
  EXPECT_EQ(Control(kCounter)->palette().color(QPalette::Base), grey);
}

TEST_F(MainDialog, WindowMenuOpensTheAboutBoxByItsMaskedId) {
  StartApp();
  QStringList items;
  for (QAction* action : Dialog()->WindowMenu()->actions())
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(items.join(QLatin1Char('|')).toStdString(),
            "-|&About RLMX...|Backup Relaymark 4000 Configuration|"
            "Restore Relaymark 4000 Configuration");
  for (UINT id : {16u, 16u + 3u}) {
    QString caption;
    RunWithDialog([&] { Dialog()->OnSysCommand(id); },
                  {Do([&](QDialog& about) { caption = about.windowTitle(); }),
                   Do([](QDialog& about) { about.accept(); })});
    EXPECT_EQ(caption.toStdString(), "About Relaymark 4000 by Zanovar") << id;
  }
  EXPECT_FALSE(Dialog()->IsEnded());
}

TEST_F(MainDialog, BackupThenRestoreAsksThenEndsTheProgramWithoutTheCloseQuestion) {
  StartApp();
  Dialog()->OnSysCommand(CRLMXDlg::kBackupCommand);
  EXPECT_TRUE(fs::exists(MainBackup()));
  // Restore asks first; No keeps the program running.
  boxes.Answer(u"Restore the configuration", IDNO);
  Dialog()->OnSysCommand(CRLMXDlg::kRestoreCommand);
  PumpPending();
  EXPECT_FALSE(Dialog()->IsEnded());
  boxes.Answer(u"Restore the configuration", IDYES);
  Dialog()->OnSysCommand(CRLMXDlg::kRestoreCommand);
  PumpPending();
  EXPECT_TRUE(Dialog()->IsEnded());
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(U8(shown[0].text).find("backup successful"), std::string::npos) << U8(shown[0].text);
  EXPECT_NE(U8(shown[1].text).find("Restore the configuration"), std::string::npos)
      << U8(shown[1].text);
  EXPECT_NE(U8(shown[3].text).find("Restoration"), std::string::npos) << U8(shown[3].text);
}

TEST_F(MainDialog, TheCloseBoxAsksAndOnYesSavesAndEnds) {
  StartApp();
  fs::remove(MainFile());
  boxes.Answer(u"Are you sure", IDNO);
  PressCloseBox();
  PumpPending();
  EXPECT_FALSE(Dialog()->IsEnded());
  EXPECT_FALSE(fs::exists(MainFile()));
  EXPECT_EQ(boxes.Count(), 1u);

  boxes.Answer(u"Are you sure", IDYES);
  QEventLoop loop;
  bool ended = false;
  QObject::connect(Dialog(), &CRLMXDlg::ended, [&] { ended = true; });
  PressCloseBox();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(Dialog()->IsEnded());
  EXPECT_FALSE(Dialog()->isVisible());
  EXPECT_EQ(boxes.Count(), 2u);
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_EQ(App().Run(), 0);  // the loop ends at once
}

TEST_F(MainDialog, TheSignalMessageClosesWithoutAQuestion) {
  StartApp();
  fs::remove(MainFile());
  PostMessageW(Dialog()->Handle(), CRLMXDlg::WM_RLMX_SIGNAL_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return Dialog()->IsEnded(); }));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(fs::exists(MainFile()));
}

// The signal with the driver's property sheet open (from Driver
// Configurations): the sheet ends as its Cancel, the code after it (the
// refresh of the outputs) runs on the driver as it was, and only then, from
// the program's loop, does the close let the driver go and save.
TEST_F(MainDialog, TheSignalMessageEndsAnOpenSheetAsCancelBeforeTheClose) {
  StartApp();
  fs::remove(MainFile());
  RunWithDialog([&] { Control<QAbstractButton>(kDriverConfigurations)->click(); },
                {Do([&](QDialog&) {
                  PostMessageW(Dialog()->Handle(), CRLMXDlg::WM_RLMX_SIGNAL_CLOSE, 0, 0);
                })});
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_FALSE(App().Controller()->Closing);
  EXPECT_FALSE(Dialog()->IsEnded());
  EXPECT_FALSE(fs::exists(MainFile()));
  EXPECT_EQ(App().Run(), 0);
  EXPECT_TRUE(Dialog()->IsEnded());
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(MainDialog, AnOldConfigurationRefusedEndsTheProgramWithoutTheCloseSequence) {
  std::string text = ReadFile(StatsFile());
  const size_t at = text.find("2.1.24.0");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "1.9");
  WriteFile(StatsFile(), text);

  boxes.Answer(u"no longer up to date", IDCANCEL);
  StartApp();
  EXPECT_TRUE(Dialog()->IsEnded());
  EXPECT_FALSE(Dialog()->isVisible());
  EXPECT_EQ(App().Run(), 0);
  // The one question of the version check; nothing was saved over the files.
  EXPECT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(ReadFile(StatsFile()), text);
}

TEST_F(MainDialog, ADriverPagesRefreshRequestRefreshesOnce) {
  StartApp();
  // The fake driver in place of the loaded one counts the executions.
  RlmxController& controller = *App().Controller();
  ComPtr<IFakeDriver> fake = NewFakeDriver();
  ASSERT_TRUE(fake);
  IKiv2DriverManager* manager = controller.DriverManager();
  ASSERT_EQ(manager->Disconnect(), S_OK);
  ASSERT_EQ(manager->RemoveAllChildren(), S_OK);
  ASSERT_EQ(manager->AddChild(fake.Get()), S_OK);
  LONG error = 0;
  ASSERT_EQ(manager->Connect(&error), S_OK);
  ComPtr<IFakeDriverControl> control;
  ASSERT_EQ(fake->QueryInterface(IID_IFakeDriverControl, control.ReleaseAndGetVoidAddressOf()),
            S_OK);
  ASSERT_TRUE(controller.Commands().Insert(1, CommandMapEntry{{}, ScoresCommand()}));
  LONG before = -1;
  ASSERT_EQ(control->ExecuteCount(&before), S_OK);
  PostMessageW(Dialog()->Handle(), WM_REFRESH_ALL_DATA, 0, 0);
  LONG after = before;
  EXPECT_TRUE(PumpUntil([&] {
    control->ExecuteCount(&after);
    return after != before;
  }));
  PumpPending();
  control->ExecuteCount(&after);
  EXPECT_EQ(after, before + 1);
}

// A damaged configuration file is told in a box over the dialog that waits
// for no answer: the start-up ran on from the backup behind it.
TEST_F(MainDialog, ADamagedFileIsToldInABoxThatHoldsNothingUp) {
  CopyToBackups(MainFile(), MainBackup());
  WriteFile(MainFile(), DamagedDocuments()[0].bytes);
  StartApp();
  ASSERT_FALSE(Dialog()->IsEnded());
  EXPECT_EQ(U8(App().Controller()->GetDriverName()), driverName);
  QMessageBox* box = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
        box = shown;
    return box != nullptr;
  }));
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->parentWidget(), Dialog());
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  const std::string text = box->text().toStdString();
  EXPECT_EQ(
      text.rfind("The configuration file \"" + MainFile().string() + "\" could not be loaded: ", 0),
      0u)
      << text;
  EXPECT_NE(text.find("Relaymark 4000 starts from its backup"), std::string::npos) << text;
  // The dialog takes input meanwhile.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A first start, as a new operator has it: no configuration yet.
class MainDialogFirstStart : public MainDialog {
 protected:
  void SetUp() override {
    freshDataRoot_ = true;
    MainDialog::SetUp();
  }
};

TEST_F(MainDialogFirstStart, ChangeDriverChoosesStatsTheNextStartAddsACommandAndTheCloseSavesIt) {
  StartApp();
  EXPECT_EQ(LabelText(kDriverName), "(None)");
  EXPECT_EQ(Control<CRLMXGridListCtrl>(kOutputsList)->GetItemCount(), 32);
  EXPECT_FALSE(Control(kDriverConfigurations)->isEnabled());

  RunWithDialog([&] { Control<QAbstractButton>(kChangeDriver)->click(); },
                rlmx_dialogs_test::ChooseDriverInWizard(QStringLiteral("STATS")));
  // The restart box, then the program ends without the close question and
  // writes only the main file, which names the new driver.
  EXPECT_TRUE(PumpUntil([&] { return Dialog()->IsEnded(); }));
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(U8(shown[0].text).find("requires a restart"), std::string::npos);
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_FALSE(fs::exists(StatsFile()));
  EXPECT_NE(ReadFile(MainFile()).find("STATS"), std::string::npos);

  app.reset();
  PumpPending();
  boxes.Clear();
  StartApp();
  EXPECT_NE(LabelText(kDriverName), "(None)");
  EXPECT_FALSE(Control<QPlainTextEdit>(kDescription)->toPlainText().isEmpty());
  EXPECT_FALSE(Control<QLabel>(kDriverIcon)->pixmap().isNull());
  EXPECT_TRUE(Control(kDriverConfigurations)->isEnabled());
  EXPECT_EQ(boxes.Count(), 0u);

  // Add Command: the driver's command wizard in the "Query" frame, a scores
  // command of league 7 named "Scores".
  QString frameTitle;
  std::vector<platform::test::DialogAction> script = {
      Do([&](QDialog& frame) { frameTitle = frame.windowTitle(); })};
  for (auto& action :
       rlmx_dialogs_test::ScoresCommandInFrame(QStringLiteral("Scores"), QStringLiteral("7")))
    script.push_back(std::move(action));
  RunWithDialog([&] { Control<QAbstractButton>(kAddCommand)->click(); }, std::move(script));
  EXPECT_EQ(frameTitle.toStdString(), "Query Properties");
  auto* commands = Control<CRLMXGridListCtrl>(kCommandsList);
  ASSERT_EQ(commands->GetItemCount(), 1);
  EXPECT_EQ(commands->GetItemText(0, 0).toStdString(), "Scores");
  EXPECT_FALSE(Control(kDeleteCommand)->isEnabled());
  commands->SelectRow(0);
  Q_EMIT commands->gridClicked(0, 0);
  EXPECT_TRUE(Control(kDeleteCommand)->isEnabled());

  // The close box answered Yes: both files hold the driver and the command.
  boxes.Answer(u"Are you sure", IDYES);
  PressCloseBox();
  EXPECT_TRUE(Dialog()->IsEnded());
  EXPECT_NE(ReadFile(StatsFile()).find("Name=\"Scores\""), std::string::npos);
}

}  // namespace
}  // namespace rlmx_app_test
