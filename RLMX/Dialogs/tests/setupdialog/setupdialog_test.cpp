// The output setup dialog on a real stream, driven offscreen: it reads,
// rules, validates and writes an output's settings, and Port... hands the
// stream to the configuration sheet.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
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
#include "platform/unicode.h"
#include "platform/qt_dialogs.h"
#include "platform/registrar.h"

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

  // Cancelled in the sheet: the name the dialog opened with goes back.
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
  EXPECT_EQ(Sheet().object.Get(), identity.Get());
  Bstr name;
  ASSERT_EQ(stream->get_Name(name.Out()), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(name.Get()), "Board");

  // Finished on a TCP stream: closed and opened again, its name read back.
  Sheet() = SheetRecord{Sheet()};
  Sheet().calls.clear();
  Sheet().openResult = S_OK;
  Sheet().onOpen = [this] {
    ASSERT_EQ(stream->put_Type(Variant(u"ZLSTcp.ZLStreamTcp")), S_OK);
    ASSERT_EQ(stream->put_Name(Bstr(u"Made in the sheet").Get()), S_OK);
  };
  QString nameAfter;
  Run({Click(ById<QAbstractButton>(1022)), Do([&](QDialog& dialog) {
         nameAfter = platform::test::Control<QLineEdit>(&dialog, 1021)->text();
       }),
       Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(nameAfter.toStdString(), "Made in the sheet");
  VARIANT_BOOL open = VARIANT_FALSE;
  ASSERT_EQ(stream->get_IsOpen(&open), S_OK);
  EXPECT_NE(open, VARIANT_FALSE);
  static_cast<void>(stream->Close());

  // A sheet that refuses the stream is not opened.
  Sheet().calls.clear();
  Sheet().onOpen = nullptr;
  Sheet().setObjectsResult = E_FAIL;
  Run({Click(ById<QAbstractButton>(1022)), Click(ById<QAbstractButton>(IDCANCEL))});
  EXPECT_EQ(Sheet().calls, (std::vector<std::string>{"ShowValidPorts", "SetObjects"}));
  Sheet().object.Reset();
  EXPECT_EQ(Sheet().live, 0);
}

}  // namespace
}  // namespace rlmx_dialogs_test
