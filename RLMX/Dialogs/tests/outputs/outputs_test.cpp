// The outputs list, the Diagnostics controls and the Game Notes page over
// the real controller and outputs, in a harness holding the main dialog's
// controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextCursor>

#include "CRLMXGridListCtrl.h"
#include "CShadedButton.h"
#include "EchoText.h"
#include "OutputListText.h"
#include "OutputSetupModel.h"
#include "OutputText.h"
#include "dialog_script.h"
#include "dialogs_fixture.h"
#include "platform/bstr.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/unicode.h"
#include "XmlFiles.h"

namespace rlmx_dialogs_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::ById;
using platform::test::Click;
using platform::test::RunWithDialog;
using platform::test::SelectItem;
using platform::test::TypeInto;
using rlmx_app_test::Listener;
using rlmx_app_test::PumpPending;
using rlmx_app_test::PumpUntil;

constexpr int kClear = CRLMXOutputsPage::kClearCommand;
constexpr int kOpenPort = CRLMXOutputsPage::kOpenPortCommand;
constexpr int kClosePort = CRLMXOutputsPage::kClosePortCommand;
constexpr int kShowDiagnostics = CRLMXOutputsPage::kShowDiagnosticsCommand;

std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
std::u16string U(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}

const std::u16string kScoresBlock =
    u"MLB                 NTH  North City          STH  South Bay           T7  3  245"
    u"Visitor Pitcher     21Home Pitcher        * 2005-04-127:05      T5-3       4-4  "
    u"             211 9Closer                                                        "
    u"                        12Lead Batter         * * 7 501T7    ";

// Outputs 0-2 as the Parts' cases have them: 0 a TCP client to a loopback
// listener, open; 1 on the kit's transport with a multidrop type, closed;
// 2 without a port.
class OutputsPage : public DialogsFixture {
 protected:
  void SetUp() override {
    DialogsFixture::SetUp();
    ASSERT_EQ(StartWithList(), S_OK);
    InstallFakeDriver();
    MakeTcpOutput(0, listener.Port());
    ASSERT_EQ(Output(0)->GetStream()->put_Name(Bstr(u"Scores Board").Get()), S_OK);
    ASSERT_TRUE(Output(0)->OpenPort());
    first = listener.Accept();
    ASSERT_GE(first, 0);
    MakeKitOutput(1);
    ASSERT_EQ(Output(1)->GetStream()->put_Name(Bstr(u"Kit Board").Get()), S_OK);
    SetSetting(1, u"OutputType", Variant(INT{1}));
    outputsPage->RefreshOutputList(true);
    boxes.Clear();
  }

  CRLMXOutput* Output(LONG index) { return controller->Output(index); }
  int Image(int row) { return harness->list->GetCellImage(row, 1); }
  std::string Cell(int row, int column) { return harness->list->GetItemText(row, column).toStdString(); }
  std::string ComboLine(int line) { return harness->combo->itemText(line).toStdString(); }
  std::u16string StreamText(LONG index, HRESULT (IZLStream::*get)(BSTR*)) {
    Bstr text;
    EXPECT_EQ((Output(index)->GetStream().Get()->*get)(text.Out()), S_OK);
    return std::u16string(text.Get() ? text.Get() : u"");
  }

  Listener listener;
  int first = -1;
};

TEST_F(OutputsPage, ListShowsEveryOutputsPortStateAndSettings) {
  ASSERT_EQ(harness->list->GetItemCount(), 32);
  ASSERT_EQ(harness->list->GetColumnCount(), 5);
  ASSERT_EQ(harness->list->ImageList().size(), 5u);
  for (const QIcon& image : harness->list->ImageList()) EXPECT_FALSE(image.isNull());

  const std::u16string settings =
      PortSettingsText(StreamText(0, &IZLStream::get_TypeName), StreamText(0, &IZLStream::get_Configuration));
  EXPECT_EQ(U8(settings).rfind("TCP/IP -- ", 0), 0u) << U8(settings);
  EXPECT_EQ(Image(0), 2);
  EXPECT_EQ(Cell(0, 1), "1");
  EXPECT_EQ(Cell(0, 2), "Scores Board");
  EXPECT_EQ(Cell(0, 3), U8(settings));
  EXPECT_EQ(Cell(0, 4), "Scores - Enhanced RTD");
  EXPECT_EQ(Image(1), 3);
  EXPECT_EQ(Cell(1, 2), "Kit Board");
  EXPECT_EQ(Cell(1, 4), "Scores - Multidrop Protocol - MLB");
  EXPECT_EQ(Image(2), 0);
  EXPECT_EQ(Cell(2, 3), "None");
  EXPECT_EQ(Cell(2, 2), "");
  EXPECT_EQ(harness->list->GetCellTextColor(0, 2), COLORREF{0x00FFFFFF});
  EXPECT_EQ(harness->list->GetCellBkColor(0, 2), COLORREF{0});

  ASSERT_EQ(harness->combo->count(), 32);
  EXPECT_EQ(U(harness->combo->itemText(0)),
            PortComboLine(0, u"Scores Board", settings, u"Scores - Enhanced RTD"));
  EXPECT_EQ(U(harness->combo->itemText(2)), NonePortComboLine(2));

  // A worker's port state goes straight to the list.
  ASSERT_TRUE(PostMessage(platform::HwndFromWidget(harness->list), WM_OUTPUT_PORT_STATUS, 0, 1));
  EXPECT_TRUE(PumpUntil([&] { return Image(0) == 1; }));

  // The five images side by side, for a look.
  for (int image = 0; image < 5; ++image) harness->list->SetCellImage(3 + image, 1, image);
  platform::test::SaveWidgetImage(harness.get(), "outputs_list");
}

TEST_F(OutputsPage, ContextMenuOpensOnlyOnASelectedOutput) {
  harness->list->clearSelection();
  outputsPage->ShowContextMenu(QPoint(20, 20));
  EXPECT_EQ(outputsPage->ContextMenu(), nullptr);

  harness->list->SelectRow(0);
  outputsPage->ShowContextMenu(QPoint(20, 20));
  QMenu* menu = outputsPage->ContextMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items;
  for (QAction* action : menu->actions())
    items.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(items, (std::vector<std::string>{"&Clear", "-", "&Edit Port", "-", "&Open Port",
                                             "&Close Port", "-",
                                             "Show Diagnostics for this Port"}));
  for (QAction* action : menu->actions()) {
    if (action->data().toInt() == kOpenPort) {
      EXPECT_FALSE(action->isEnabled());
    }
    if (action->data().toInt() == kClosePort) {
      EXPECT_TRUE(action->isEnabled());
    }
  }
  menu->close();
  PumpPending();
}

TEST_F(OutputsPage, CloseOpenAndClearAPort) {
  harness->list->SelectRow(0);
  outputsPage->OnOutputCommand(kClosePort);
  EXPECT_EQ(Image(0), 3);
  EXPECT_TRUE(Listener::WaitClosed(first));
  outputsPage->OnOutputCommand(kOpenPort);
  EXPECT_EQ(Image(0), 2);
  EXPECT_GE(listener.Accept(), 0);

  outputsPage->OnOutputCommand(kClear);
  EXPECT_EQ(Output(0)->IsPortOpen(), 0);
  EXPECT_FALSE(StreamHasType(Output(0)->GetStream().Get()));
  EXPECT_EQ(Cell(0, 3), "None");
  EXPECT_EQ(Cell(0, 2), "");
  EXPECT_EQ(Image(0), 0);
  EXPECT_EQ(U(harness->combo->itemText(0)), NonePortComboLine(0));
  EXPECT_EQ(harness->combo->count(), 32);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OutputsPage, DoubleClickEditsThePortAndResetsItOnlyOnOk) {
  const LONG before = Executions();
  const int answer = IDOK;
  RunWithDialog([&] { outputsPage->OnDoubleClick(1, 3); },
                {SelectItem(ById<QComboBox>(1047), 0), TypeInto(ById<QLineEdit>(1025), "1"),
                 Click(ById<QAbstractButton>(answer))});
  EXPECT_EQ(Ui().setupDialogs, 1);
  EXPECT_EQ(Cell(1, 4), "Scores - Enhanced RTD");
  EXPECT_EQ(Executions(), before + 1);
  EXPECT_NE(Output(1)->IsPortOpen(), 0);
  EXPECT_TRUE(PumpUntil([&] { return Image(1) == 2; }));

  // Cancelled: nothing refreshed, no reset.
  ASSERT_TRUE(Output(1)->ClosePort());
  RunWithDialog([&] { outputsPage->OnDoubleClick(1, 1); },
                {Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(Ui().setupDialogs, 2);
  EXPECT_EQ(Executions(), before + 1);
  EXPECT_EQ(Output(1)->IsPortOpen(), 0);

  // Outside the rows nothing opens.
  outputsPage->OnDoubleClick(-1, 0);
  EXPECT_EQ(Ui().setupDialogs, 2);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(OutputsPage, DiagnosticsFollowThePortCombo) {
  harness->combo->setCurrentIndex(1);  // a multidrop output
  EXPECT_FALSE(harness->monitor->isEnabled());
  harness->combo->setCurrentIndex(0);
  EXPECT_TRUE(harness->monitor->isEnabled());
  harness->combo->setCurrentIndex(1);
  harness->list->SelectRow(1);
  outputsPage->OnOutputCommand(kShowDiagnostics);
  EXPECT_EQ(harness->combo->currentIndex(), 1);
  EXPECT_TRUE(harness->monitor->isEnabled());

  // Monitor Port: without a monitor class nothing happens.
  harness->combo->setCurrentIndex(0);
  harness->monitor->click();
  EXPECT_EQ(boxes.Count(), 0u);
  {
    ScopedRecordingSheet monitor(u"ZLStreams.ZLSPSTools");
    harness->monitor->click();
    EXPECT_EQ(Sheet().calls, (std::vector<std::string>{"SetObjects", "Open"}));
    EXPECT_EQ(Sheet().objectCount, 1);
    EXPECT_EQ(Sheet().parent, nullptr);
    EXPECT_EQ(Sheet().x, -1);
    EXPECT_EQ(Sheet().y, -1);
    EXPECT_EQ(Sheet().modal, VARIANT_FALSE);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(Output(0)->GetStream()->QueryInterface(IID_IUnknown,
                                                     identity.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_EQ(Sheet().object.Get(), identity.Get());
    Sheet().object.Reset();
    // The page kept no reference to the monitor.
    EXPECT_EQ(Sheet().live, 0);
  }
}

TEST_F(OutputsPage, EchoesOfTheSelectedOutputFillTheMonitor) {
  harness->combo->setCurrentIndex(0);
  // The operator is typing a note meanwhile.
  notesPage->OnAddNew();
  harness->note->setPlainText(QStringLiteral("Typed note"));
  QTextCursor cursor = harness->note->textCursor();
  cursor.setPosition(5);
  harness->note->setTextCursor(cursor);

  const std::u16string text = kScoresBlock + kScoresBlock;
  ASSERT_TRUE(PostOutputText(window->Hwnd(), WM_OUTPUT_SCORES_TEXT, text, 0));
  ASSERT_TRUE(PumpUntil([&] { return harnessObserver.outputTexts == 1; }));
  EXPECT_EQ(outputsPage->MonitorText(), FormatEchoText(WM_OUTPUT_SCORES_TEXT, text));
  EXPECT_EQ(harness->pane->toPlainText().count(QLatin1Char('\n')), 2);

  // Another output's echo changes nothing.
  ASSERT_TRUE(PostOutputText(window->Hwnd(), WM_OUTPUT_MDP_TEXT, u"OTHER", 5));
  ASSERT_TRUE(PumpUntil([&] { return harnessObserver.outputTexts == 2; }));
  EXPECT_EQ(outputsPage->MonitorText(), FormatEchoText(WM_OUTPUT_SCORES_TEXT, text));

  EXPECT_EQ(harness->note->toPlainText().toStdString(), "Typed note");
  EXPECT_EQ(harness->note->textCursor().position(), 5);

  // Another selection empties the pane.
  harness->combo->setCurrentIndex(2);
  EXPECT_TRUE(outputsPage->MonitorText().empty());
  EXPECT_TRUE(harness->pane->toPlainText().isEmpty());
}

// The Game Notes page: outputs 0 and 1 open, 2 closed.
class GameNotesPage : public DialogsFixture {
 protected:
  void SetUp() override {
    DialogsFixture::SetUp();
    ASSERT_EQ(StartWithList(), S_OK);
    driver = NewStatsDriver();
    ASSERT_TRUE(driver);
    InstallDriver(driver.Get());
    for (LONG i = 0; i < 3; ++i) MakeKitOutput(i);
    ASSERT_TRUE(controller->Output(0)->OpenPort());
    ASSERT_TRUE(controller->Output(1)->OpenPort());
  }

  LRESULT SendNote(const char16_t* text) {
    GameNoteMessage note{u"5001", 1, text};
    return SendMessage(window->Hwnd(), WM_NEW_GAME_NOTE, reinterpret_cast<WPARAM>(&note), 0);
  }
  std::vector<std::u16string> CustomNotes(LONG index) {
    CRLMXOutputCore& core = controller->Output(index)->Core();
    platform::CriticalSectionLock guard(core.Lock);
    return {core.CustomGameNotes.begin(), core.CustomGameNotes.end()};
  }
  void TearDown() override {
    driver.Reset();
    DialogsFixture::TearDown();
  }

  ComPtr<IKiv2Object> driver;
};

TEST_F(GameNotesPage, PreviewHoldsNotesAndPlayHandsThemToOpenOutputs) {
  harness->preview->click();
  EXPECT_FALSE(controller->AutoDisplayNotes);
  EXPECT_EQ(SendNote(u"Rain delay ** CONFIRMED **"), 0);
  EXPECT_EQ(SendNote(u"RAIN DELAY"), 0);
  ASSERT_EQ(notesPage->Notes().Notes().size(), 1u);
  EXPECT_EQ(harness->counter->text().toStdString(), "1 of 1");
  EXPECT_EQ(harness->note->toPlainText().toStdString(), "Rain delay");
  EXPECT_TRUE(harness->note->isEnabled());

  harness->autoDisplay->click();
  EXPECT_TRUE(controller->AutoDisplayNotes);
  EXPECT_EQ(SendNote(u"Wind advisory"), 1);
  EXPECT_EQ(notesPage->Notes().Notes().size(), 1u);

  harness->note->setPlainText(QStringLiteral("Rain delay: resume 8:15"));
  platform::FindControl<CShadedButton>(harness.get(), CRLMXGameNotesPage::kPlayId)->click();
  EXPECT_EQ(CustomNotes(0), std::vector<std::u16string>{u"Rain delay: resume 8:15"});
  EXPECT_EQ(CustomNotes(1), std::vector<std::u16string>{u"Rain delay: resume 8:15"});
  EXPECT_TRUE(CustomNotes(2).empty());
  EXPECT_EQ(harness->counter->text().toStdString(), "0 of 0");
  EXPECT_FALSE(harness->note->isEnabled());
  EXPECT_FALSE(platform::FindControl<CShadedButton>(harness.get(), CRLMXGameNotesPage::kPlayId)
                   ->isEnabled());
}

TEST_F(GameNotesPage, RadiosFollowALoadedConfiguration) {
  controller->AutoDisplayNotes = false;
  std::u16string path, backup;
  ASSERT_EQ(controller->GetDriverConfigPaths(path, backup), S_OK);
  ASSERT_EQ(controller->SaveConfiguration(controller->Paths().MainFile(), path), S_OK);
  controller->AutoDisplayNotes = true;
  harness->autoDisplay->setChecked(true);

  static_cast<void>(controller->ApplyDriverConfiguration(path, driver.Get()));
  PumpPending();
  EXPECT_FALSE(controller->AutoDisplayNotes);
  EXPECT_TRUE(harness->preview->isChecked());
  EXPECT_FALSE(harness->autoDisplay->isChecked());
}

// An output whose stream in the driver file could not be read says so, and
// why, in its row; an output with nothing in the file says "None".
class UnreadOutputRow : public DialogsFixture {};

TEST_F(UnreadOutputRow, AnOutputWhoseStreamCouldNotBeReadSaysWhyInItsRow) {
  MakeDataFolder();
  // The main file names a STATS driver.
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStreams", &clsid), S_OK);
  ComPtr<IZLStreams> main;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IZLStreams,
                             main.ReleaseAndGetVoidAddressOf()),
            S_OK);
  Variant key(u"Kiv2Object");
  ASSERT_EQ(main->PutNamedProperty(&key, Variant(static_cast<IDispatch*>(NewStatsDriver().Get()))),
            S_OK);
  ASSERT_EQ(SaveObjectToXmlFile(main.Get(), platform::Utf8ToUtf16(MainFile().string()).c_str(),
                                u"Streams", TRUE, FALSE),
            S_OK);
  rlmx_app_test::WriteFile(
      StatsFile(),
      R"(<?xml version="1.0"?>)"
      R"(<Streams clsid="{835485E3-5340-452E-BF37-EB98359CC40D}"><NamedItems>)"
      R"(<NamedItem itemindex="1" name="Version" vt="8">2.1.24.0</NamedItem>)"
      R"(<NamedItem itemindex="2" name="CommandCount" vt="3">0</NamedItem></NamedItems>)"
      R"(<ZLStream clsid="{5E71D5CE-0F70-46EB-B1CD-DB298EAC23FC}" streamtype="ZLSTestKit.FakeTransportA.1" )"
      R"(zlstream_index="1"><NamedItems><NamedItem itemindex="1" name="PortIndex" vt="3">4</NamedItem>)"
      R"(</NamedItems><Protocols/></ZLStream></Streams>)");
  ASSERT_EQ(StartWithList(), S_OK);
  ASSERT_EQ(U8(controller->GetDriverName()), "STATS");
  const auto cell = [&](int row, int column) {
    return harness->list->GetItemText(row, column).toStdString();
  };
  EXPECT_EQ(cell(4, 3),
            "Not read from the configuration file: the class "
            "{5E71D5CE-0F70-46EB-B1CD-DB298EAC23FC} is not registered");
  EXPECT_EQ(cell(3, 3), "None");
  EXPECT_EQ(cell(5, 3), "None");
}

}  // namespace
}  // namespace rlmx_dialogs_test
