// The output setup dialog on a real stream, driven offscreen: it reads,
// rules, validates and writes an output's settings, and Port... hands the
// stream to the configuration sheet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include "CRLMXGridListCtrl.h"
#include "CRLMXOutputSetupDlg.h"
#include "CSpinnerIPE.h"
#include "dialog_script.h"
#include "platform/registry.h"
#include "dialogs_fixture.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/dialogrecord.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"
#include "pty_pair.h"
#include "registry_support.h"

namespace rlmx_dialogs_test {
namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using platform::test::ById;
using platform::test::Click;
using platform::test::Do;
using platform::test::DialogAction;
using platform::test::RunWithDialog;
using platform::test::SelectItem;
using platform::test::TypeInto;

class OutputSetupDialog : public DialogsFixture {
 protected:
  void SetUp() override {
    DialogsFixture::SetUp();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
    // Settings live in the transport's store: the stream gets the kit's.
    ASSERT_EQ(stream->put_Type(Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
    LONG cookie = 10;
    for (const char16_t* name : {u"Scores", u"Late Scores", u"Leaders"})
      ASSERT_TRUE(commands.Insert(cookie++, CommandMapEntry{{}, ScoresCommand(name)}));
  }
  void TearDown() override {
    stream.Reset();
    commands.Clear();
    DialogsFixture::TearDown();
  }

  void Put(const char16_t* key, const Variant& value) {
    Variant name(std::u16string_view{key});
    ASSERT_EQ(stream->PutNamedProperty(&name, value), S_OK);
  }
  Variant Get(const char16_t* key) {
    Variant name(std::u16string_view{key});
    Variant value;
    static_cast<void>(stream->GetNamedProperty(&name, value.Out()));
    return value;
  }
  LONG Number(const char16_t* key) {
    Variant value = Get(key);
    Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return -9999;
    return number.lVal;
  }
  std::string Text(const char16_t* key) {
    Variant value = Get(key);
    return value.vt == VT_BSTR ? platform::Utf16ToUtf8(value.bstrVal) : std::string("<none>");
  }
  static std::string NameOf(IZLStream* of) {
    Bstr name;
    if (!of || FAILED(of->get_Name(name.Out()))) return "<none>";
    return platform::Utf16ToUtf8(name.View());
  }
  static std::string TypeOf(IZLStream* of) {
    Variant type;
    if (!of || FAILED(of->get_Type(type.Out())) || type.vt != VT_BSTR) return "<none>";
    return platform::Utf16ToUtf8(type.bstrVal);
  }
  // The stream the recording sheet was given.
  static ComPtr<IZLStream> SheetStream() {
    ComPtr<IZLStream> copy;
    if (Sheet().object)
      Sheet().object->QueryInterface(IID_IZLStream, copy.ReleaseAndGetVoidAddressOf());
    return copy;
  }
  LONG PropertyCount() {
    LONG count = -1;
    EXPECT_EQ(stream->get_NamedPropCount(&count), S_OK);
    return count;
  }
  int Run(std::vector<DialogAction> script, const std::u16string& driver = u"STATS") {
    return RunWithDialog(
        [&] { return RunOutputSetupDialogModal(nullptr, stream.Get(), driver, &commands); },
        std::move(script));
  }
  static CRLMXGridListCtrl* Grid(QDialog& dialog, int id) {
    return platform::test::Control<CRLMXGridListCtrl>(&dialog, id);
  }
  // A click on a cell of a grid, as the mouse gives it.
  static void ClickCell(CRLMXGridListCtrl* grid, int row, int column) {
    const QRect cell = grid->GetCellRect(row, column);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  }

  ComPtr<IZLStream> stream;
  CommandMap commands;
};

TEST_F(OutputSetupDialog, CheckListDrivesTheSignListAndOkWritesEverything) {
  Put(u"OutputType", Variant(INT{5}));
  Put(u"Grouping", Variant(INT{1}));
  Put(u"GamesToShow", Variant(INT{2}));
  Put(u"NumCommands", Variant(INT{1}));
  Put(u"OutputCmd_0", Variant(u"scores"));
  Put(u"NumSigns", Variant(INT{1}));
  Put(u"ExpandedSign_0", Variant(u"7"));
  ASSERT_EQ(stream->put_Name(Bstr(u"Expanded Board").Get()), S_OK);

  QString caption;
  const int result = Run({Do([&](QDialog& dialog) {
                            caption = dialog.windowTitle();
                            CRLMXGridListCtrl* commandsList = Grid(dialog, 1077);
                            CRLMXGridListCtrl* signs = Grid(dialog, 1086);
                            ASSERT_TRUE(commandsList && signs);
                            ASSERT_EQ(commandsList->GetItemCount(), 3);
                            // The stored name matches without regard to case.
                            EXPECT_EQ(commandsList->GetItemText(0, 1).toStdString(), "true");
                            EXPECT_EQ(commandsList->GetItemText(1, 1).toStdString(), "false");
                            EXPECT_EQ(signs->GetItemCount(), 2);
                            EXPECT_EQ(signs->GetItemText(0, 2).toStdString(), "7");
                            EXPECT_EQ(signs->GetItemText(1, 2).toStdString(), "2");
                            // Two more commands: 2 games x 3 commands, games
                            // limited to 8 / 3.
                            ClickCell(commandsList, 1, 1);
                            ClickCell(commandsList, 2, 1);
                            EXPECT_EQ(commandsList->GetItemText(1, 1).toStdString(), "true");
                            EXPECT_EQ(signs->GetItemCount(), 6);
                            auto* gamesSpin = platform::test::Control<CSpinnerIPE>(&dialog, 1024);
                            ASSERT_TRUE(gamesSpin);
                            EXPECT_EQ(gamesSpin->Maximum(), 2);
                            // The sign number's editor stops at 32.
                            ClickCell(signs, 1, 2);
                            auto* editorSpin = signs->findChild<CSpinnerIPE*>();
                            ASSERT_TRUE(editorSpin);
                            EXPECT_EQ(editorSpin->Maximum(), 32);
                            platform::test::SaveWidgetImage(&dialog, "setup_type5");
                          }),
                          Click(ById<QAbstractButton>(IDOK))});
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(caption.toStdString(), "Edit Port");
  EXPECT_EQ(Number(u"OutputType"), 5);
  EXPECT_EQ(Number(u"NumCommands"), 3);
  EXPECT_EQ(Text(u"OutputCmd_0"), "Scores");
  EXPECT_EQ(Text(u"OutputCmd_2"), "Leaders");
  EXPECT_EQ(Number(u"NumSigns"), 6);
  EXPECT_EQ(Text(u"ExpandedSign_0"), "7");
  EXPECT_EQ(Text(u"ExpandedSign_5"), "6");
  EXPECT_EQ(Number(u"HoldTime"), 10);
  EXPECT_EQ(Get(u"AllCaps").vt, VT_I2);
  Bstr name;
  ASSERT_EQ(stream->get_Name(name.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(name.Get()), "Expanded Board");
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST(OutputSetupDialogRecord, TheTemplatesFactsAreAResource) {
  const auto record = platform::LoadDialogRecord(ThisModule(), CRLMXOutputSetupDlg::kDialogId);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 297);
  EXPECT_EQ(record->height, 350);
  EXPECT_EQ(platform::Utf16ToUtf8(record->caption), "Edit Port");
  EXPECT_EQ(platform::Utf16ToUtf8(record->fontFace), "MS Shell Dlg");
  EXPECT_EQ(record->fontPoints, 8);
}

TEST_F(OutputSetupDialog, CancelAndRefusedOkWriteNothing) {
  Put(u"HoldTime", Variant(INT{15}));
  const LONG before = PropertyCount();
  EXPECT_EQ(Run({SelectItem(ById<QComboBox>(1047), 3), TypeInto(ById<QLineEdit>(1025), "40"),
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  EXPECT_EQ(PropertyCount(), before);
  EXPECT_EQ(Number(u"HoldTime"), 15);

  // An emptied games edit counts as 0: the games warning, its old value
  // back, and the dialog stays open.
  QString gamesAfter;
  EXPECT_EQ(Run({SelectItem(ById<QComboBox>(1047), 0), TypeInto(ById<QLineEdit>(1023), ""),
                 Click(ById<QAbstractButton>(IDOK)), Do([&](QDialog& dialog) {
                   gamesAfter = platform::test::Control<QLineEdit>(&dialog, 1023)->text();
                 }),
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  EXPECT_EQ(gamesAfter.toStdString(), "10");
  // A type the driver cannot feed.
  EXPECT_EQ(Run({SelectItem(ById<QComboBox>(1047), 2), Click(ById<QAbstractButton>(IDOK)),
                 Click(ById<QAbstractButton>(IDCANCEL))},
                u"TSN"),
            IDCANCEL);
  EXPECT_EQ(PropertyCount(), before);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(platform::Utf16ToUtf8(shown[0].text), "Games to show must be between 1 and 28");
  EXPECT_EQ(platform::Utf16ToUtf8(shown[0].caption), "Relaymark 4000");
  EXPECT_EQ(platform::Utf16ToUtf8(shown[1].text),
            "The selected Output Type is not valid with the currently selected data driver.");
}

TEST_F(OutputSetupDialog, PicturesOfTheLeadersAndScoresLayouts) {
  for (int type : {0, 4}) {
    Put(u"OutputType", Variant(INT{type}));
    QString label;
    bool leadersShown = false;
    Run({Do([&](QDialog& dialog) {
           label = platform::test::Control<QLabel>(&dialog, 1091)->text();
           leadersShown = platform::test::Control<QLineEdit>(&dialog, 1029)->isVisible();
           platform::test::SaveWidgetImage(&dialog, "setup_type" + std::to_string(type));
         }),
         Click(ById<QAbstractButton>(IDCANCEL))});
    EXPECT_EQ(label.toStdString(),
              type == 4 ? "Records to Show Per Page:" : "Games to Show Per Command:");
    EXPECT_EQ(leadersShown, type == 4);
  }
}

TEST_F(OutputSetupDialog, PortHandsTheStreamToTheConfigurationSheet) {
  // No sheet registered: nothing happens. The stream library registers its
  // own sheet under the name with its module; this case takes the name away.
  RegDeleteTree(HKEY_CLASSES_ROOT, u"ZLStreams.ZLSConfig");
  RegDeleteKey(HKEY_CLASSES_ROOT, u"ZLStreams.ZLSConfig");
  Run({Click(ById<QAbstractButton>(1022)), Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(boxes.Count(), 0u);

  ScopedRecordingSheet sheet(u"ZLStreams.ZLSConfig");
  ASSERT_EQ(stream->put_Name(Bstr(u"Board").Get()), S_OK);

  // Cancelled in the sheet: the sheet had a copy of the stream, which got
  // the name typed; the output's stream keeps its own.
  Sheet().openResult = S_FALSE;
  Run({TypeInto(ById<QLineEdit>(1021), "Typed"), Click(ById<QAbstractButton>(1022)),
       Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(Sheet().calls, (std::vector<std::string>{"ShowValidPorts", "SetObjects", "Open"}));
  EXPECT_EQ(Sheet().showValidPorts.vt, VT_I2);
  EXPECT_EQ(Sheet().showValidPorts.iVal, -1);
  EXPECT_EQ(Sheet().objectCount, 1);
  EXPECT_EQ(Sheet().modal, VARIANT_TRUE);
  EXPECT_EQ(Sheet().x, -1);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(stream->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf()), S_OK);
  EXPECT_NE(Sheet().object.Get(), identity.Get());
  EXPECT_EQ(NameOf(SheetStream().Get()), "Typed");
  EXPECT_EQ(NameOf(stream.Get()), "Board");

  // Finished on TCP, then Cancel in the dialog: the dialog shows the name
  // the sheet gave, and the output's stream is as it was.
  Sheet().calls.clear();
  Sheet().openResult = S_OK;
  Sheet().onOpen = [] {
    ComPtr<IZLStream> copy = SheetStream();
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
    ASSERT_EQ(copy->put_Name(Bstr(u"Made in the sheet").Get()), S_OK);
  };
  QString nameAfter;
  const auto nameShown = Do([&](QDialog& dialog) {
    nameAfter = platform::test::Control<QLineEdit>(&dialog, 1021)->text();
  });
  EXPECT_EQ(Run({Click(ById<QAbstractButton>(1022)), nameShown,
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  EXPECT_EQ(nameAfter.toStdString(), "Made in the sheet");
  EXPECT_NE(TypeOf(stream.Get()).find("FakeTransportA"), std::string::npos);
  EXPECT_EQ(NameOf(stream.Get()), "Board");

  // Finished, then OK: the port and the settings reach the stream.
  EXPECT_EQ(Run({Click(ById<QAbstractButton>(1022)), Click(ById<QAbstractButton>(IDOK))}), IDOK);
  EXPECT_NE(TypeOf(stream.Get()).find("ZLStreamTcp"), std::string::npos);
  EXPECT_EQ(NameOf(stream.Get()), "Made in the sheet");
  EXPECT_EQ(Number(u"HoldTime"), 10);
  VARIANT_BOOL open = VARIANT_TRUE;
  ASSERT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_EQ(open, VARIANT_FALSE);  // closed before, closed after

  // A sheet that refuses the stream is not opened.
  Sheet().calls.clear();
  Sheet().onOpen = nullptr;
  Sheet().setObjectsResult = E_FAIL;
  Run({Click(ById<QAbstractButton>(1022)), Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(Sheet().calls, (std::vector<std::string>{"ShowValidPorts", "SetObjects"}));
  Sheet().object.Reset();
  EXPECT_EQ(Sheet().live, 0);
}

// Each Port... edits what the last finished one left: a second sheet that
// only renames the port keeps the first one's transport and its settings,
// and OK gives the output both.
TEST_F(OutputSetupDialog, ASecondPortStartsFromTheFirstFinished) {
  ScopedRecordingSheet sheet(u"ZLStreams.ZLSConfig");
  Sheet().openResult = S_OK;
  int opens = 0;
  std::string secondStartedOn;
  Sheet().onOpen = [&] {
    ComPtr<IZLStream> copy = SheetStream();
    ASSERT_TRUE(copy);
    if (opens++ == 0) {
      ASSERT_EQ(copy->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
      ComPtr<IZLStreamTcp> tcp;
      ASSERT_EQ(copy->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
      ASSERT_EQ(tcp->put_Port(5055), S_OK);
      return;
    }
    secondStartedOn = TypeOf(copy.Get());
    ASSERT_EQ(copy->put_Name(Bstr(u"Renamed").Get()), S_OK);
  };
  EXPECT_EQ(Run({Click(ById<QAbstractButton>(1022)), Click(ById<QAbstractButton>(1022)),
                 Click(ById<QAbstractButton>(IDOK))}),
            IDOK);
  Sheet().onOpen = nullptr;
  EXPECT_EQ(opens, 2);
  EXPECT_NE(secondStartedOn.find("ZLStreamTcp"), std::string::npos) << secondStartedOn;
  ComPtr<IZLStreamTcp> tcp;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamTcp, tcp.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG port = 0;
  ASSERT_EQ(tcp->get_Port(&port), S_OK);
  EXPECT_EQ(port, 5055);
  EXPECT_EQ(NameOf(stream.Get()), "Renamed");
  EXPECT_EQ(boxes.Count(), 0u);
}

// The platform's warnings while it lives.
class PlatformWarnings {
 public:
  PlatformWarnings() { previous_ = platform::SetPlatformLogSink(&Keep); }
  ~PlatformWarnings() {
    platform::SetPlatformLogSink(previous_);
    Lines().clear();
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }

 private:
  static void Keep(platform::LogLevel level, std::string_view text) {
    if (level != platform::LogLevel::Info) Lines().emplace_back(text);
  }
  platform::PlatformLogSink previous_ = nullptr;
};

bool OpenNow(IZLStream* stream) {
  VARIANT_BOOL open = VARIANT_FALSE;
  return SUCCEEDED(stream->get_IsOpen(&open)) && open != VARIANT_FALSE;
}

// OK commits the port only when the sheet was finished, and says so when the
// copy fails: the output's stream is open before, as a live output's is. A
// committed port is left closed for the output to open (it logs its own
// failures), so the dialog opens nothing and logs nothing.
TEST_F(OutputSetupDialog, OkCommitsOnlyAFinishedPortAndSaysWhenTheCommitFails) {
  ScopedRecordingSheet sheet(u"ZLStreams.ZLSConfig");
  PlatformWarnings warnings;
  ASSERT_EQ(stream->Open(), S_OK);
  struct Case {
    const char* name;
    HRESULT sheetResult;
    // Scripted once the sheet has its copy, as the operator finishes it.
    std::function<void()> onFinish;
    int result;
    const char* box;  // the box's text contains it; none when null
    bool openAfter;
  };
  const Case cases[] = {
      // Cancelled: nothing to commit, so the board is not closed and opened
      // again (an open that would fail shows that it is not).
      {"cancelled", S_FALSE, [] { ASSERT_EQ(Probe()->FailOpen(VARIANT_TRUE), S_OK); }, IDOK,
       nullptr, true},
      {"copy fails", S_OK, [] { ASSERT_EQ(Probe()->FailStreamLoads(1), S_OK); }, IDCANCEL,
       "could not be given to the output", true},
      {"committed", S_OK, [] { ASSERT_EQ(Probe()->FailOpen(VARIANT_TRUE), S_OK); }, IDOK,
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.Clear();
    PlatformWarnings::Lines().clear();
    if (!OpenNow(stream.Get())) {
      ASSERT_EQ(stream->Open(), S_OK);
    }
    Sheet().openResult = c.sheetResult;
    Sheet().onOpen = c.onFinish;
    // A refused OK stays in the dialog, which is then cancelled.
    std::vector<DialogAction> script = {Click(ById<QAbstractButton>(1022)),
                                        Click(ById<QAbstractButton>(IDOK))};
    if (c.result == IDCANCEL) script.push_back(Click(ById<QAbstractButton>(IDCANCEL)));
    const int result = Run(std::move(script));
    ASSERT_EQ(Probe()->FailOpen(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Probe()->FailStreamLoads(0), S_OK);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(OpenNow(stream.Get()), c.openAfter);
    EXPECT_TRUE(PlatformWarnings::Lines().empty());
    if (!c.box) {
      EXPECT_EQ(boxes.Count(), 0u);
      continue;
    }
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_NE(platform::Utf16ToUtf8(boxes.Boxes()[0].text).find(c.box), std::string::npos)
        << platform::Utf16ToUtf8(boxes.Boxes()[0].text);
  }
  Sheet().onOpen = nullptr;
}

// ---- The real configuration wizard ---------------------------------------------------------

// Every transport's module registered, as the build registers them.
void RegisterTransports() {
  for (const char* module : {ZLSCOM_MODULE, ZLSUDP_MODULE, ZLSUDPM_MODULE, ZLSIPX_MODULE,
                             ZLSHTTP_MODULE, ZLSFILE_MODULE})
    ASSERT_EQ(platform::test::RegisterModuleForTest(module), S_OK) << module;
}

// The control of the wizard's page on show: the pages share control ids.
template <class T>
T* PageControl(QDialog& dialog, int id) {
  QStringList hidden;
  for (T* control : dialog.findChildren<T*>(QString::number(id))) {
    if (control->isVisible()) return control;
    hidden << QString::fromLatin1(control->metaObject()->className());
  }
  ADD_FAILURE() << "no control " << id << " on the page shown; hidden: "
                << hidden.join(u',').toStdString();
  return nullptr;
}

// The operator in the wizard: the type, its page, what `onPage` sets there,
// then `end` (Finish, or Apply and Cancel).
std::vector<DialogAction> PortInWizard(const QString& type, const QString& step,
                                       std::function<void(QDialog&)> onPage,
                                       std::vector<DialogAction> end = {
                                           Click(ById<QAbstractButton>(kWizardFinish))}) {
  std::vector<DialogAction> script = {ChooseInCombo(kWizardTypes, type), ClickWizardStep(step),
                                      Do(std::move(onPage))};
  for (DialogAction& action : end) script.push_back(std::move(action));
  return script;
}

// Port... clicked in the setup dialog, with `wizard` played in the sheet.
DialogAction PortButton(std::vector<DialogAction> wizard) {
  return Do([wizard = std::move(wizard)](QDialog& dialog) {
    RunWithDialog([&] { platform::test::Control<QAbstractButton>(&dialog, 1022)->click(); },
                  wizard);
  });
}

void SetComboText(QDialog& dialog, int id, const QString& text) {
  if (auto* combo = PageControl<QComboBox>(dialog, id)) combo->setEditText(text);
}
void SetEditText(QDialog& dialog, int id, const QString& text) {
  if (auto* edit = PageControl<QLineEdit>(dialog, id)) edit->setText(text);
}

// The setup dialog on a stream that has no transport yet, as every output's
// stream starts.
class PortWizard : public OutputSetupDialog {
 protected:
  void SetUp() override {
    OutputSetupDialog::SetUp();
    RegisterTransports();
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"ZLStreams.ZLStream", &clsid), S_OK);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStream,
                               stream.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }

  static void TcpPage(QDialog& wizard) {
    SetComboText(wizard, 201, QStringLiteral("5055"));
    SetEditText(wizard, 202, QStringLiteral("127.0.0.1"));
  }
};

TEST_F(PortWizard, TheNameTypedSurvivesThePortWizard) {
  QString nameAfter;
  EXPECT_EQ(Run({TypeInto(ById<QLineEdit>(1021), "Scoreboard East"),
                 PortButton(PortInWizard(QStringLiteral("TCP/IP"), QStringLiteral("Tcp"), TcpPage)),
                 Do([&](QDialog& dialog) {
                   nameAfter = platform::test::Control<QLineEdit>(&dialog, 1021)->text();
                 }),
                 Click(ById<QAbstractButton>(IDOK))}),
            IDOK);
  EXPECT_EQ(nameAfter.toStdString(), "Scoreboard East");
  EXPECT_NE(TypeOf(stream.Get()).find("ZLStreamTcp"), std::string::npos);
  EXPECT_EQ(NameOf(stream.Get()), "Scoreboard East");
  EXPECT_EQ(Number(u"HoldTime"), 10);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(PortWizard, CancelAfterApplyInTheWizardLeavesTheStreamAsItWas) {
  // Apply in the wizard, Cancel there, Cancel in the dialog: still no port.
  platform::test::PtyPair pty;
  platform::test::MapComPort(7, pty);
  const auto applyThenCancel = std::vector<DialogAction>{Click(ById<QAbstractButton>(3)),
                                                         Click(ById<QAbstractButton>(IDCANCEL))};
  const auto comPage = [](QDialog& wizard) {
    SetComboText(wizard, 201, QStringLiteral("COM7"));
    SetComboText(wizard, 202, QStringLiteral("19200"));
  };
  EXPECT_EQ(Run({PortButton(PortInWizard(QStringLiteral("COM Port"), QStringLiteral("Com"),
                                         comPage, applyThenCancel)),
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  EXPECT_FALSE(StreamHasType(stream.Get()));

  // A stream with a port and settings: the same, and it keeps both.
  ASSERT_EQ(stream->put_Type(Variant(u"ZLSTestKit.FakeTransportA")), S_OK);
  ASSERT_EQ(stream->put_Name(Bstr(u"Board").Get()), S_OK);
  Put(u"HoldTime", Variant(INT{15}));
  EXPECT_EQ(Run({PortButton(PortInWizard(QStringLiteral("COM Port"), QStringLiteral("Com"),
                                         comPage, applyThenCancel)),
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  EXPECT_NE(TypeOf(stream.Get()).find("FakeTransportA"), std::string::npos);
  EXPECT_EQ(NameOf(stream.Get()), "Board");
  EXPECT_EQ(Number(u"HoldTime"), 15);

  // OK after the same Apply: only a finished wizard gives the output its
  // port, so the stream keeps its own; the settings are written.
  EXPECT_EQ(Run({PortButton(PortInWizard(QStringLiteral("COM Port"), QStringLiteral("Com"),
                                         comPage, applyThenCancel)),
                 Click(ById<QAbstractButton>(IDOK))}),
            IDOK);
  EXPECT_NE(TypeOf(stream.Get()).find("FakeTransportA"), std::string::npos);
  EXPECT_EQ(Number(u"HoldTime"), 15);
  EXPECT_EQ(boxes.Count(), 0u);

  // Finished: the port is the stream's, with the settings it had.
  EXPECT_EQ(
      Run({PortButton(PortInWizard(QStringLiteral("COM Port"), QStringLiteral("Com"), comPage)),
           Click(ById<QAbstractButton>(IDOK))}),
      IDOK);
  ComPtr<IZLStreamCom> com;
  ASSERT_EQ(stream->QueryInterface(IID_IZLStreamCom, com.ReleaseAndGetVoidAddressOf()), S_OK);
  LONG baud = 0;
  ASSERT_EQ(com->get_Baud(&baud), S_OK);
  EXPECT_EQ(baud, 19200);
  EXPECT_EQ(Number(u"HoldTime"), 15);
  EXPECT_EQ(boxes.Count(), 0u);
}

TEST_F(PortWizard, OkWithoutAPortRefusesAndSaysWhatIsMissing) {
  QString holdAfter;
  EXPECT_EQ(Run({SelectItem(ById<QComboBox>(1047), 0), TypeInto(ById<QLineEdit>(1025), "20"),
                 Click(ById<QAbstractButton>(IDOK)), Do([&](QDialog& dialog) {
                   holdAfter = platform::test::Control<QLineEdit>(&dialog, 1025)->text();
                 }),
                 Click(ById<QAbstractButton>(IDCANCEL))}),
            IDCANCEL);
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(shown[0].text),
            "This output has no port yet. Choose its port type with Port... before pressing OK.");
  EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
  // The dialog stayed open with what was typed.
  EXPECT_EQ(holdAfter.toStdString(), "20");
  EXPECT_FALSE(StreamHasType(stream.Get()));

  // With a port chosen the same OK writes everything.
  EXPECT_EQ(Run({SelectItem(ById<QComboBox>(1047), 0), TypeInto(ById<QLineEdit>(1025), "20"),
                 PortButton(PortInWizard(QStringLiteral("TCP/IP"), QStringLiteral("Tcp"), TcpPage)),
                 Click(ById<QAbstractButton>(IDOK))}),
            IDOK);
  EXPECT_EQ(Number(u"HoldTime"), 20);
  EXPECT_EQ(Number(u"OutputType"), 0);
  EXPECT_EQ(boxes.Count(), 1u);
}

// Every transport set up through Port... on its own page: the output's
// stream holds the setting after OK, and after a save and a restart of the
// controller.
class PortTypes : public rlmx_app_test::ControllerFixture {
 protected:
  void SetUp() override {
    ControllerFixture::SetUp();
    RegisterTransports();
  }
};

template <class I>
ComPtr<I> As(IZLStream* stream, REFIID iid) {
  ComPtr<I> typed;
  if (stream) stream->QueryInterface(iid, typed.ReleaseAndGetVoidAddressOf());
  return typed;
}

std::string Utf8Of(BSTR text) { return platform::Utf16ToUtf8(text ? text : u""); }

TEST_F(PortTypes, EveryTransportIsSetUpOnItsOwnPageAndKeptOverARestart) {
  platform::test::PtyPair pty;
  platform::test::MapComPort(7, pty);
  const std::string outPath = (Home() / "board.txt").string();
  struct PortCase {
    const char* type;  // in the General page's list of stream types
    const char* step;  // the transport's page
    std::function<void(QDialog&)> set;
    std::string expected;
    std::function<std::string(IZLStream*)> read;
  };
  const std::vector<PortCase> cases = {
      {"COM Port", "Com",
       [](QDialog& w) {
         SetComboText(w, 201, QStringLiteral("COM7"));
         SetComboText(w, 202, QStringLiteral("19200"));
       },
       "COM7 19200",
       [](IZLStream* s) {
         auto com = As<IZLStreamCom>(s, IID_IZLStreamCom);
         Variant port;
         LONG baud = 0;
         if (!com || FAILED(com->get_Port(port.Out())) || FAILED(com->get_Baud(&baud)) ||
             port.vt != VT_BSTR)
           return std::string("<none>");
         return Utf8Of(port.bstrVal) + " " + std::to_string(baud);
       }},
      {"UDP/IP", "Udp Settings",
       [](QDialog& w) {
         SetComboText(w, 211, QStringLiteral("5061"));
         PageControl<QAbstractButton>(w, 213)->click();  // Send To
         SetEditText(w, 214, QStringLiteral("127.0.0.1:5062"));
       },
       "1 127.0.0.1:5062",
       [](IZLStream* s) {
         auto udp = As<IZLStreamUdp>(s, IID_IZLStreamUdp);
         LONG count = 0;
         Bstr first;
         if (!udp || FAILED(udp->get_OutputCount(&count)) ||
             FAILED(udp->get_OutputList(0, first.Out())))
           return std::string("<none>");
         return std::to_string(count) + " " + Utf8Of(first.Get());
       }},
      {"UDP MultiCast", "MultiCast",
       [](QDialog& w) {
         SetEditText(w, 202, QStringLiteral("239.255.10.20"));
         SetComboText(w, 201, QStringLiteral("5063"));
       },
       "239.255.10.20 5063",
       [](IZLStream* s) {
         auto udpm = As<IZLStreamUdpM>(s, IID_IZLStreamUdpM);
         Bstr address;
         LONG port = 0;
         if (!udpm || FAILED(udpm->get_Address(address.Out())) || FAILED(udpm->get_Port(&port)))
           return std::string("<none>");
         return Utf8Of(address.Get()) + " " + std::to_string(port);
       }},
      {"IPX", "Ipx",
       [](QDialog& w) { SetComboText(w, 201, QStringLiteral("17000")); }, "17000",
       [](IZLStream* s) {
         auto ipx = As<IZLStreamIpx>(s, IID_IZLStreamIpx);
         LONG socket = 0;
         if (!ipx || FAILED(ipx->get_Socket(&socket))) return std::string("<none>");
         return std::to_string(socket);
       }},
      {"HTTP", "Http",
       [](QDialog& w) { SetComboText(w, 201, QStringLiteral("8085")); }, "8085",
       [](IZLStream* s) {
         auto http = As<IZLStreamHttp>(s, IID_IZLStreamHttp);
         LONG port = 0;
         if (!http || FAILED(http->get_Port(&port))) return std::string("<none>");
         return std::to_string(port);
       }},
      {"FILE", "File Settings",
       [outPath](QDialog& w) { SetEditText(w, 209, QString::fromStdString(outPath)); }, outPath,
       [](IZLStream* s) {
         auto file = As<IZLStreamFile>(s, IID_IZLStreamFile);
         Bstr path;
         if (!file || FAILED(file->get_WritePath(path.Out()))) return std::string("<none>");
         return Utf8Of(path.Get());
       }},
      {"TCP/IP", "Tcp",
       [](QDialog& w) {
         SetComboText(w, 201, QStringLiteral("5065"));
         SetEditText(w, 202, QStringLiteral("127.0.0.1"));
       },
       "5065 127.0.0.1",
       [](IZLStream* s) {
         auto tcp = As<IZLStreamTcp>(s, IID_IZLStreamTcp);
         LONG port = 0;
         Bstr first;
         if (!tcp || FAILED(tcp->get_Port(&port)) || FAILED(tcp->get_OutputList(0, first.Out())))
           return std::string("<none>");
         return std::to_string(port) + " " + Utf8Of(first.Get());
       }},
  };

  WriteStatsConfiguration([&](IKiv2Object*) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const PortCase& c = cases[i];
      ComPtr<IZLStream> stream = controller->Output(static_cast<LONG>(i))->GetStream();
      ASSERT_TRUE(stream);
      QStringList steps;
      const int result = RunWithDialog(
          [&] {
            return RunOutputSetupDialogModal(nullptr, stream.Get(), u"STATS",
                                             &controller->Commands());
          },
          {PortButton({ChooseInCombo(kWizardTypes, QString::fromLatin1(c.type)),
                       Do([&](QDialog& wizard) {
                         // The transport's page is a step of the wizard.
                         for (QLabel* label : platform::test::Control<QWidget>(&wizard, kWizardSteps)
                                                  ->findChildren<QLabel*>())
                           steps << label->text();
                       }),
                       ClickWizardStep(QString::fromLatin1(c.step)), Do(c.set),
                       Click(ById<QAbstractButton>(kWizardFinish))}),
           // Kept closed: the case is about the settings, not the peers.
           Do([](QDialog& dialog) {
             platform::test::Control<QAbstractButton>(&dialog, 1032)->setChecked(false);
           }),
           Click(ById<QAbstractButton>(IDOK))});
      EXPECT_EQ(result, IDOK) << c.type;
      EXPECT_GE(steps.size(), 3) << c.type << ": " << steps.join(u',').toStdString();
      EXPECT_EQ(c.read(stream.Get()), c.expected) << c.type;
    }
  });
  ASSERT_EQ(Start(), S_OK);
  for (size_t i = 0; i < cases.size(); ++i) {
    ComPtr<IZLStream> stream = controller->Output(static_cast<LONG>(i))->GetStream();
    EXPECT_EQ(cases[i].read(stream.Get()), cases[i].expected) << cases[i].type;
  }
  EXPECT_EQ(boxes.Count(), 0u);
}

}  // namespace
}  // namespace rlmx_dialogs_test
