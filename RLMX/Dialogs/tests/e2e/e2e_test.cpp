// The desktop program end to end, offscreen, in the test's process on a
// fresh data root, driven only through its own windows: the operator
// chooses the STATS driver, adds a scores command, sets up the first output
// on a TCP stream to a loopback listener in the setup dialog and the
// configuration wizard, sees the echo of a database change in the monitor
// pane while the listener decodes the display blocks, and closes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <chrono>
#include <filesystem>

#include "CRLMXApp.h"
#include "CRLMXDlg.h"
#include "CRLMXGridListCtrl.h"
#include "CZLPageWnd.h"
#include "MainDialogLayout.h"
#include "OutputConstants.h"
#include "RlmxQtUi.h"
#include "controller_fixture.h"
#include "dialog_script.h"
#include "dialogs_fixture.h"
#include "loopback_sockets.h"
#include "platform/qt_dialogs.h"
#include "platform/unicode.h"
#include "thin_stats_path.h"

namespace rlmx_app_test {
namespace {

namespace fs = std::filesystem;
using namespace main_dialog;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::TypeInto;
using rlmx_dialogs_test::ChooseInCombo;
using rlmx_dialogs_test::kWizardFinish;
using rlmx_dialogs_test::kWizardTypes;

// The output setup dialog's controls.
constexpr int kSetupPort = 1022;
constexpr int kSetupGames = 1023;
constexpr int kSetupHoldTime = 1025;
constexpr int kSetupType = 1047;
constexpr int kSetupCommands = 1077;
// The TCP page's port box and addresses.
constexpr int kTcpPort = 201;
constexpr int kTcpAddresses = 202;

// A click on a grid's cell, as the mouse gives it.
void ClickCell(CRLMXGridListCtrl* grid, int row, int column) {
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(row, column).center());
}

class e2e : public ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    // The program makes its own controller.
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
    app = std::make_unique<CRLMXApp>(argc_, argv_, std::make_unique<RlmxQtUi>(), RlmxConfigPaths());
    ASSERT_TRUE(app->Initialise());
  }
  CRLMXApp& App() { return *app; }
  CRLMXDlg* Dialog() { return app->Dialog(); }
  template <class T = QWidget>
  T* Control(int id) {
    return platform::FindControl<T>(Dialog(), id);
  }

  // Every connection the listener has waiting taken (the listener keeps and
  // closes them); the bytes of each fed to the sign side. The stream's open
  // right after OK still has receiving on, so it also tries to listen on
  // the port the listener holds on this host, fails and drops the
  // connection it had made: the listener may hold that one first.
  void ServeListener(Listener& listener) {
    for (int fd; (fd = listener.Accept(std::chrono::milliseconds(0))) >= 0;)
      connections_.push_back(fd);
    for (int fd : connections_) {
      bool closed = false;
      sign_.Feed(platform::test::ReceiveSome(fd, std::chrono::milliseconds(0), closed));
    }
  }

  std::unique_ptr<CRLMXApp> app;
  rlmx_e2e::RtdSignSide sign_;
  std::vector<int> connections_;
  int argc_ = 1;
  char arg0_[5] = "rlmx";
  char* argv_[2] = {arg0_, nullptr};
};

TEST_F(e2e, rlmx_desktop_offscreen) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);

  // 1. A first start: no driver, 32 empty rows. Change Driver: the STATS
  // driver in the wizard, the restart box, the end without the close
  // question and only the main file written.
  StartApp();
  EXPECT_EQ(Control<QLabel>(kDriverName)->text().toStdString(), "(None)");
  EXPECT_EQ(Control<CRLMXGridListCtrl>(kOutputsList)->GetItemCount(), 32);
  RunWithDialog([&] { Control<QAbstractButton>(kChangeDriver)->click(); },
                rlmx_dialogs_test::ChooseDriverInWizard(QStringLiteral("STATS")));
  ASSERT_TRUE(PumpUntil([&] { return Dialog()->IsEnded(); }));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_NE(U8(boxes.Boxes()[0].text).find("requires a restart"), std::string::npos);
  EXPECT_TRUE(fs::exists(MainFile()));
  EXPECT_FALSE(fs::exists(StatsFile()));
  app.reset();
  PumpPending();
  boxes.Clear();

  // 2. The next start shows the driver; Add Command: "Scores", the scores
  // of the fixture's league, through the driver's command page.
  StartApp();
  EXPECT_NE(Control<QLabel>(kDriverName)->text().toStdString(), "(None)");
  EXPECT_FALSE(Control<QPlainTextEdit>(kDescription)->toPlainText().isEmpty());
  EXPECT_FALSE(Control<QLabel>(kDriverIcon)->pixmap().isNull());
  EXPECT_TRUE(Control(kDriverConfigurations)->isEnabled());
  RunWithDialog([&] { Control<QAbstractButton>(kAddCommand)->click(); },
                rlmx_dialogs_test::ScoresCommandInFrame(QStringLiteral("Scores"),
                                                        QStringLiteral("7")));
  auto* commands = Control<CRLMXGridListCtrl>(kCommandsList);
  ASSERT_EQ(commands->GetItemCount(), 1);
  EXPECT_EQ(commands->GetItemText(0, 0).toStdString(), "Scores");

  // 3. The Outputs page; a double click on the first row opens the setup
  // dialog; Port... opens the configuration wizard: TCP, then the TCP page
  // with the listener's port and address; then the type, the hold time,
  // the games and the command, OK.
  Dialog()->UpperTabs()->OnItemClicked(2, true);
  PumpPending();
  auto* outputs = Control<CRLMXGridListCtrl>(kOutputsList);
  ASSERT_TRUE(outputs->isVisible());
  const QString port = QString::number(listener.Port());
  const std::vector<DialogAction> wizard = {
      ChooseInCombo(kWizardTypes, QStringLiteral("TCP")),
      rlmx_dialogs_test::ClickWizardStep(QStringLiteral("TCP")),
      Do([&](QDialog& dialog) {
        auto* portBox = platform::test::Control<QComboBox>(&dialog, kTcpPort);
        auto* addresses = platform::test::Control<QLineEdit>(&dialog, kTcpAddresses);
        ASSERT_TRUE(portBox && addresses);
        ASSERT_TRUE(portBox->isVisible());
        portBox->setEditText(port);
        addresses->setText(QStringLiteral("127.0.0.1"));
      }),
      Click(ById<QAbstractButton>(kWizardFinish))};
  const std::vector<DialogAction> setup = {
      Do([&](QDialog& dialog) {
        RunWithDialog(
            [&] { platform::test::Control<QAbstractButton>(&dialog, kSetupPort)->click(); },
            wizard);
      }),
      ChooseInCombo(kSetupType, QString::fromUtf16(kOutputTypeNames[OUTPUT_SCORES_ERTD])),
      TypeInto(ById<QLineEdit>(kSetupHoldTime), QStringLiteral("1")),
      TypeInto(ById<QLineEdit>(kSetupGames), QStringLiteral("2")),
      Do([](QDialog& dialog) {
        auto* list = platform::test::Control<CRLMXGridListCtrl>(&dialog, kSetupCommands);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->GetItemCount(), 1);
        ASSERT_EQ(list->GetItemText(0, 2).toStdString(), "Scores");
        ClickCell(list, 0, 1);
        EXPECT_EQ(list->GetItemText(0, 1).toStdString(), "true");
      }),
      Click(ById<QAbstractButton>(IDOK))};
  RunWithDialog([&] { Q_EMIT outputs->gridDoubleClicked(0, 2); }, setup);
  // The port reaches the output's stream with OK. No page offers the
  // receiving switch: with it on, the stream would also listen on the port
  // the listener holds on this host.
  {
    ComPtr<IZLStream> stream = App().Controller()->Output(0)->GetStream();
    ASSERT_EQ(stream->put_EnableRx(VARIANT_FALSE), S_OK);
    App().Controller()->Output(0)->ResetPort();
  }
  QStringList row;
  for (int column = 0; column < outputs->GetColumnCount(); ++column)
    row << outputs->GetItemText(0, column);
  const std::string rowText = row.join(u'|').toStdString();
  EXPECT_NE(rowText.find(port.toStdString()), std::string::npos) << rowText;
  EXPECT_NE(rowText.find("Scores - Enhanced RTD"), std::string::npos) << rowText;
  ASSERT_TRUE(PumpUntil([&] {
    ServeListener(listener);
    return App().Controller()->Output(0)->IsPortOpen() && !connections_.empty();
  }));

  // 4. The fixture's rows stored through the program's driver, as a
  // download's: the driver's event reaches the dialog, "Scores" runs, the
  // output refreshes; the page at the listener and the echo in the monitor
  // pane with the first output chosen.
  auto* combo = Control<QComboBox>(kPortCombo);
  ASSERT_GT(combo->count(), 0);
  combo->setCurrentIndex(0);
  ASSERT_EQ(Import(App().Controller()->Driver().Get(),
                   platform::Utf16ToUtf8(rlmx_e2e::FixtureRowsDocument())),
            S_OK);
  const rlmx_e2e::ExpectedPage expected = rlmx_e2e::LoadExpectedPage();
  size_t first = 0;
  auto pageArrived = [&] {
    const auto& sends = sign_.Sends();
    for (size_t i = 0; i + 3 < sends.size(); ++i) {
      if (sends[i].command == ZLPC_ERTD_DATA && sends[i].offset == 0 &&
          sends[i].text == expected.scores) {
        first = i;
        return true;
      }
    }
    return false;
  };
  auto* pane = Control<QPlainTextEdit>(kMonitorPane);
  const bool arrived = PumpUntil(
      [&] {
        ServeListener(listener);
        return pageArrived() && pane->toPlainText().contains(QStringLiteral("South Bay"));
      },
      rlmx_e2e::kPageBound);
  ASSERT_TRUE(arrived) << sign_.Sends().size() << " sends decoded, " << sign_.Rejected()
                       << " packets rejected; the pane shows \""
                       << pane->toPlainText().toStdString() << "\"";
  EXPECT_EQ(sign_.Rejected(), 0u);
  const auto& sends = sign_.Sends();
  EXPECT_EQ(sends[first + 1].offset, 5668);
  EXPECT_EQ(sends[first + 1].text, expected.pitchers);
  EXPECT_EQ(sends[first + 2].offset, 6064);
  EXPECT_EQ(sends[first + 2].text, expected.extended);
  EXPECT_EQ(sends[first + 3].command, ZLPC_ERTD_SELFRM);
  EXPECT_EQ(sends[first + 3].frame, 1);
  const QStringList lines = pane->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // One line a game, as the page has them.
  ASSERT_EQ(lines.size(), 2) << pane->toPlainText().toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("North City")) &&
              lines[0].contains(QStringLiteral("South Bay")))
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("East Harbor")) &&
              lines[1].contains(QStringLiteral("West Ridge")))
      << lines[1].toStdString();

  // 5. The close box answered Yes: the connection ends; both files hold the
  // driver, the command and the first output's stream.
  boxes.Answer(u"Are you sure", IDYES);
  Dialog()->close();
  EXPECT_TRUE(Dialog()->IsEnded());
  for (int fd : connections_) EXPECT_TRUE(Listener::WaitClosed(fd));
  EXPECT_EQ(App().Run(), 0);
  const std::string main = ReadFile(MainFile());
  const std::string stats = ReadFile(StatsFile());
  EXPECT_NE(main.find("STATS"), std::string::npos);
  EXPECT_NE(stats.find("Name=\"Scores\""), std::string::npos);
  EXPECT_NE(stats.find("ZLSTcp.ZLStreamTcp"), std::string::npos);
  EXPECT_NE(stats.find(port.toStdString()), std::string::npos);
  EXPECT_NE(stats.find("127.0.0.1"), std::string::npos);
}

}  // namespace
}  // namespace rlmx_app_test
