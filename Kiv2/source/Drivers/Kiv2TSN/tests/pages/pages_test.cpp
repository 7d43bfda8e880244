// The TSN command wizard in a property frame on a new command, from the
// built module on a connected driver of that module; and the TSN settings
// page offscreen on a TSN driver made in process, seen
// through a recording object that passes every call on to it (and records
// the page's puts, can refuse one or report a state byte). The owner window counts the saved-data
// message; message boxes and the file dialog answer through the scoped
// responders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CCommandWizardPage.h"
#include "CTSNDriver.h"
#include "CTSNPPConfig.h"
#include "DriverHelpers.h"
#include "Kiv2TSN.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "pages_fixture.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/variant.h"
#include "platform/unicode.h"
#include "recording_tsn_driver.h"
#include "registry_support.h"
#include "responders.h"
#include "test_support.h"
#include "tsn_test_support.h"

namespace {

namespace fs = std::filesystem;
using pages_test::Owner;
using pages_test::RecordingSite;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::ScopedMessageBoxAnswers;

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

class TsnSettingsPage : public tsn_test::TsnTest {
 protected:
  TsnSettingsPage() : TsnTest({SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE}) {}
  void SetUp() override {
    TsnTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(platform::MakeComObject<CTSNDriver>(&inner_), S_OK);
    static_cast<CTSNDriver*>(inner_.Get())
        ->SetTimings({.houseKeepingMs = 3600000, .scheduleCheckMs = 3600000});
    LONG error = 0;
    ASSERT_EQ(inner_->Connect(&error), S_OK);
    platform::ComObject<RecordingTsnDriver>* recorder = nullptr;
    ASSERT_EQ(platform::ComObject<RecordingTsnDriver>::CreateInstance(&recorder), S_OK);
    recorder->inner_ = inner_;
    driver_ = ComPtr<ITSNDriver>(static_cast<ITSNDriver*>(recorder));
    recorder_ = recorder;
    // The servers are set after Connect, so that nothing is contacted; the
    // installation's defaults are for Restore Defaults.
    Setting(u"DefaultServer1", u"default1.example");
    Setting(u"DefaultServer2", u"default2.example");
    ASSERT_EQ(driver_->put_Ip1(Bstr(u"feed1.example").Get()), S_OK);
    ASSERT_EQ(driver_->put_Ip2(Bstr(u"feed2.example").Get()), S_OK);
    ASSERT_EQ(driver_->put_Usn(Bstr(u"operator").Get()), S_OK);
    ASSERT_EQ(driver_->put_Psw(Bstr(u"s3cret").Get()), S_OK);
    ASSERT_EQ(driver_->put_Ip3(Bstr(u"feed3.example").Get()), S_OK);
    ASSERT_EQ(driver_->put_Port(4600), S_OK);
    ASSERT_EQ(driver_->put_LogInput(0), S_OK);
    SYSTEMTIME at{};
    at.wHour = 3;
    at.wMinute = 15;
    ASSERT_EQ(driver_->put_UpdateTime(at), S_OK);
    Recorder().puts.clear();

    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  void TearDown() override {
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    owner_.reset();
    driver_.Reset();
    if (inner_) inner_->Disconnect();
    inner_.Reset();
    TsnTest::TearDown();
  }

  static void Setting(const char16_t* name, const std::u16string& text) {
    driverframework_test::SetSettingText(CTSNDriver::kSettingsKey, name, text);
  }
  RecordingTsnDriver& Recorder() { return *recorder_; }

  // The page in process on `object`, activated into the owner with a
  // recording site; `refreshMs` lowers the status timer.
  CTSNPPConfig* Open(IUnknown* object, int refreshMs = 10000) {
    platform::ComObject<CTSNPPConfig>* page = nullptr;
    EXPECT_EQ(platform::ComObject<CTSNPPConfig>::CreateInstance(&page), S_OK);
    page->m_refreshPeriodMs = refreshMs;
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    platform::ComObject<RecordingSite>* made = nullptr;
    EXPECT_EQ(platform::ComObject<RecordingSite>::CreateInstance(&made), S_OK);
    site_ = ComPtr<platform::ComObject<RecordingSite>>(made);
    EXPECT_EQ(page_->SetPageSite(site_.Get()), S_OK);
    IUnknown* objects[] = {object};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 880, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    return page;
  }
  template <class T>
  T* Find(int id) {
    return Control<T>(owner_.get(), id);
  }
  QString Field(int id) { return Find<QLineEdit>(id)->text(); }
  void Type(int id, const QString& text) {
    QLineEdit* edit = Find<QLineEdit>(id);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  std::u16string Text(HRESULT (ITSNDriver::*get)(BSTR*)) {
    Bstr text;
    EXPECT_EQ((driver_.Get()->*get)(text.Out()), S_OK);
    return std::u16string(text.View());
  }
  LONG Number(HRESULT (ITSNDriver::*get)(LONG*)) {
    LONG value = -1;
    EXPECT_EQ((driver_.Get()->*get)(&value), S_OK);
    return value;
  }
  int Dirties() const {
    return static_cast<int>(std::count(site_->statuses.begin(), site_->statuses.end(),
                                       static_cast<DWORD>(PROPPAGESTATUS_DIRTY)));
  }
  // The refresh messages that arrive within a bounded wait for `expected`.
  int Refreshes(int expected) {
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }
  UINT Icon(int id) { return Find<QLabel>(id)->property("iconId").toUInt(); }

  ComPtr<ITSNDriver> inner_;
  ComPtr<ITSNDriver> driver_;  // the recorder on inner_
  RecordingTsnDriver* recorder_ = nullptr;
  std::unique_ptr<Owner> owner_;
  ComPtr<IPropertyPage> page_;
  ComPtr<platform::ComObject<RecordingSite>> site_;
};

TEST_F(TsnSettingsPage, OpensCleanWithTheDriversSettingsAndThePasswordOnlyWhenSaved) {
  // No server bits: the icons keep the dialog's "not in use".
  Recorder().state = 0;
  CTSNPPConfig* page = Open(driver_.Get());
  EXPECT_EQ(page->InitResult(), S_OK);
  EXPECT_EQ(Field(IDC_TSN_USER), "operator");
  EXPECT_EQ(Field(IDC_TSN_SERVER1), "feed1.example");
  EXPECT_EQ(Field(IDC_TSN_SERVER2), "feed2.example");
  EXPECT_EQ(Field(IDC_TSN_SERVER3), "feed3.example");
  EXPECT_EQ(Field(IDC_TSN_PORT), "4600");
  EXPECT_EQ(Field(IDC_TSN_PASSWORD), "");
  EXPECT_EQ(Find<QLineEdit>(IDC_TSN_PASSWORD)->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Find<QCheckBox>(IDC_TSN_SAVE_PASSWORD)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(IDC_TSN_TUNNELING)->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(IDC_TSN_CLEAR_DAILY)->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(IDC_TSN_LOG_INPUT)->isChecked());
  EXPECT_EQ(Find<QTimeEdit>(IDC_TSN_CLEAR_TIME)->time(), QTime(3, 15));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_TRUE(site_->statuses.empty());
  for (int id : {IDC_TSN_SERVER1_ICON, IDC_TSN_SERVER2_ICON, IDC_TSN_SERVER3_ICON})
    EXPECT_EQ(Icon(id), IDI_TSN_NOT_IN_USE);

  page_->Deactivate();
  ASSERT_EQ(driver_->put_SavePsw(1), S_OK);
  Open(driver_.Get());
  EXPECT_EQ(Field(IDC_TSN_PASSWORD), "s3cret");
  EXPECT_TRUE(Find<QCheckBox>(IDC_TSN_SAVE_PASSWORD)->isChecked());
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(TsnSettingsPage, AnApplyKeepsThePasswordItNeverShowedAndWritesAnEditedOne) {
  Open(driver_.Get());
  Find<QCheckBox>(IDC_TSN_LOG_INPUT)->click();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Text(&ITSNDriver::get_Psw), u"s3cret");
  EXPECT_EQ(Number(&ITSNDriver::get_LogInput), 1);
  EXPECT_EQ(std::count(Recorder().puts.begin(), Recorder().puts.end(), "Psw"), 0);

  platform::test::LogCapture capture;
  Type(IDC_TSN_PASSWORD, QStringLiteral("n3w-pass"));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Text(&ITSNDriver::get_Psw), u"n3w-pass");
  EXPECT_FALSE(capture.Contains("n3w-pass"));
  EXPECT_EQ(Log().find("n3w-pass"), std::string::npos);
}

TEST_F(TsnSettingsPage, APickerChangeAloneWritesEveryFieldInOrderAndPostsOnce) {
  Open(driver_.Get());
  Find<QTimeEdit>(IDC_TSN_CLEAR_TIME)->setTime(QTime(4, 35));
  Find<QTimeEdit>(IDC_TSN_CLEAR_TIME)->setTime(QTime(4, 36));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(Dirties(), 1);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Recorder().puts,
            (std::vector<std::string>{"Usn", "Ip1", "Ip2", "Ip3", "SavePsw", "LogInput", "Port",
                                      "UpdateSchedule", "UpdateTime", "Tunneling"}));
  SYSTEMTIME when{};
  ASSERT_EQ(driver_->get_UpdateTime(&when), S_OK);
  EXPECT_EQ(when.wHour, 4);
  EXPECT_EQ(when.wMinute, 36);
  EXPECT_EQ(Number(&ITSNDriver::get_Port), 4600);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(TsnSettingsPage, RestoreDefaultsResetsServersAndPortOnlyAndOnlyOnApply) {
  Open(driver_.Get());
  Type(IDC_TSN_SERVER1, QStringLiteral("other.example"));
  ASSERT_EQ(page_->Apply(), S_OK);
  Find<QPushButton>(IDC_TSN_RESTORE_DEFAULTS)->click();
  EXPECT_EQ(Field(IDC_TSN_SERVER1), "default1.example");
  EXPECT_EQ(Field(IDC_TSN_SERVER3), "");
  EXPECT_EQ(Field(IDC_TSN_PORT), "4500");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(Text(&ITSNDriver::get_Ip1), u"other.example");
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Text(&ITSNDriver::get_Ip1), u"default1.example");
  EXPECT_EQ(Text(&ITSNDriver::get_Ip2), u"default2.example");
  EXPECT_EQ(Text(&ITSNDriver::get_Ip3), u"");
  EXPECT_EQ(Number(&ITSNDriver::get_Port), 4500);
  EXPECT_EQ(Text(&ITSNDriver::get_Usn), u"operator");
  EXPECT_EQ(Text(&ITSNDriver::get_Psw), u"s3cret");
}

TEST_F(TsnSettingsPage, ARefusedPutEndsApplyDirtyWithoutTheSavedMessage) {
  Open(driver_.Get());
  Recorder().refuse = "Tunneling";
  Find<QCheckBox>(IDC_TSN_TUNNELING)->click();
  EXPECT_EQ(page_->Apply(), E_ACCESSDENIED);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
  Recorder().refuse.clear();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Number(&ITSNDriver::get_Tunneling), 0);
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(TsnSettingsPage, TheIconsFollowTheStateByteOnTheTimer) {
  Recorder().state = 16 | 2;
  Open(driver_.Get(), 30);
  EXPECT_EQ(Icon(IDC_TSN_SERVER1_ICON), IDI_TSN_CONNECTED);
  EXPECT_EQ(Icon(IDC_TSN_SERVER2_ICON), IDI_TSN_NOT_IN_USE);
  Recorder().state = 36;
  EXPECT_TRUE(QTest::qWaitFor([&] { return Icon(IDC_TSN_SERVER2_ICON) == IDI_TSN_RECONNECTING; }, 5000));
  EXPECT_EQ(Icon(IDC_TSN_SERVER1_ICON), IDI_TSN_NOT_IN_USE);
  EXPECT_EQ(Icon(IDC_TSN_SERVER3_ICON), IDI_TSN_NOT_IN_USE);
  EXPECT_FALSE(Find<QLabel>(IDC_TSN_SERVER2_ICON)->pixmap().isNull());
  // Without server bits the icons stay.
  Recorder().state = 2;
  QTest::qWait(100);
  EXPECT_EQ(Icon(IDC_TSN_SERVER2_ICON), IDI_TSN_RECONNECTING);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// While the feed is in a run of failures the server's lamp is red and its
// tooltip says why; the login that ends the run gives the state's lamp back.
TEST_F(TsnSettingsPage, TheLampTurnsRedAndSaysWhyWhileTheFeedFails) {
  const std::u16string why = u"The feed from server feed2.example port 4600 failed: the connection was refused.";
  Recorder().state = 32 | 1;
  Recorder().failure = why;
  Open(driver_.Get(), 30);
  EXPECT_EQ(Icon(IDC_TSN_SERVER2_ICON), IDI_TSN_FAILED);
  EXPECT_EQ(Find<QLabel>(IDC_TSN_SERVER2_ICON)->toolTip().toStdU16String(), why);
  EXPECT_EQ(Icon(IDC_TSN_SERVER1_ICON), IDI_TSN_NOT_IN_USE);
  EXPECT_TRUE(Find<QLabel>(IDC_TSN_SERVER1_ICON)->toolTip().isEmpty());
  EXPECT_FALSE(Find<QLabel>(IDC_TSN_SERVER2_ICON)->pixmap().isNull());

  // No server set: the state names none, the first lamp says so.
  Recorder().state = 1;
  Recorder().failure = u"The feed is not connected: no server is set.";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Icon(IDC_TSN_SERVER1_ICON) == IDI_TSN_FAILED; }, 5000));
  EXPECT_EQ(Find<QLabel>(IDC_TSN_SERVER1_ICON)->toolTip(), QStringLiteral("The feed is not connected: no server is set."));

  Recorder().state = 32 | 2;
  Recorder().failure = u"";
  EXPECT_TRUE(QTest::qWaitFor([&] { return Icon(IDC_TSN_SERVER2_ICON) == IDI_TSN_CONNECTED; }, 5000));
  EXPECT_TRUE(Find<QLabel>(IDC_TSN_SERVER2_ICON)->toolTip().isEmpty());
  EXPECT_TRUE(Find<QLabel>(IDC_TSN_SERVER1_ICON)->toolTip().isEmpty());
}

// A server without the account's password is never connected: Apply says
// so (the settings are still written); with the password, or without any
// server, it says nothing.
TEST_F(TsnSettingsPage, AnApplyWithAServerButNoPasswordSaysAPasswordIsNeeded) {
  ASSERT_EQ(driver_->put_Psw(nullptr), S_OK);
  Open(driver_.Get());
  {
    ScopedMessageBoxAnswers boxes({{"TSN Server Information", IDOK}});
    Find<QCheckBox>(IDC_TSN_LOG_INPUT)->click();
    ASSERT_EQ(page_->Apply(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text,
              u"A password is needed to connect to the TSN server. Enter it and click Apply.");
    EXPECT_EQ(boxes.Requests()[0].type, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(Number(&ITSNDriver::get_LogInput), 1);
    EXPECT_EQ(Refreshes(1), 1);
  }
  {
    ScopedMessageBoxAnswers boxes({{"TSN Server Information", IDOK}});
    Type(IDC_TSN_PASSWORD, QStringLiteral("n3w-pass"));
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_TRUE(boxes.Requests().empty());
    ASSERT_EQ(driver_->put_Psw(nullptr), S_OK);
    for (int id : {IDC_TSN_SERVER1, IDC_TSN_SERVER2, IDC_TSN_SERVER3}) Find<QLineEdit>(id)->clear();
    ASSERT_EQ(page_->Apply(), S_OK);
    EXPECT_TRUE(boxes.Requests().empty());
  }
}

TEST_F(TsnSettingsPage, ThePortMonitorOpensOnTheFeedStreamOrSaysWhyNot) {
  CTSNPPConfig* page = Open(driver_.Get());
  ComPtr<IZLStreamTcp> stream;
  ASSERT_EQ(driver_->get_StreamPtr(stream.ReleaseAndGetAddressOf()), S_OK);
  auto dialogs = [] {
    std::vector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(widget) && widget->isVisible()) windows.push_back(widget);
    return windows;
  };
  const size_t before = dialogs().size();
  EXPECT_EQ(page->OnPortMonitor(), S_OK);
  const std::vector<QWidget*> opened = dialogs();
  ASSERT_EQ(opened.size(), before + 1);
  VARIANT_BOOL monitoring = VARIANT_FALSE;
  ASSERT_EQ(stream->get_Monitor(&monitoring), S_OK);
  EXPECT_EQ(monitoring, VARIANT_TRUE);
  for (QWidget* window : opened) window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTREAMS_MODULE, true), S_OK);
  {
    ScopedMessageBoxAnswers boxes({{"Port Monitor", IDOK}});
    EXPECT_TRUE(FAILED(page->OnPortMonitor()));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, u"The port monitor could not be opened.");
    EXPECT_EQ(boxes.Requests()[0].type, MB_OK | MB_ICONERROR);
  }
  Type(IDC_TSN_USER, QStringLiteral("still here"));
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Text(&ITSNDriver::get_Usn), u"still here");
}

TEST_F(TsnSettingsPage, ImportFileRunsTheDriversImportAndReportsIt) {
  CTSNPPConfig* page = Open(driver_.Get());
  const fs::path file = Home() / "scores.xml";
  fs::copy_file(fs::path(TSN_TEST_DATA) / "news.xml", file);
  const std::u16string path = Wide(file.string());
  platform::test::ScopedFileDialogResponder chooser(
      [&](const platform::FileDialogRequest&) -> std::optional<std::u16string> { return path; });
  ScopedMessageBoxAnswers boxes({{"Import Succeeded", IDOK}});
  Find<QPushButton>(IDC_TSN_IMPORT)->click();
  ASSERT_EQ(boxes.Requests().size(), 1u);
  EXPECT_EQ(boxes.Requests()[0].text, u"Import of file '" + path + u"' succeeded!");
  ComPtr<IZLCACommand> command;
  ASSERT_EQ(CreateTextCommand(u"SELECT NEWSID FROM NEWS", command.ReleaseAndGetAddressOf()), S_OK);
  Bstr mime;
  platform::Variant answer;
  ASSERT_EQ(driver_->ExecuteCommand(command.Get(), mime.Out(), answer.Out()), S_OK);
  ASSERT_EQ(answer.vt, VT_BSTR);
  EXPECT_NE(std::u16string_view(answer.bstrVal).find(u"<NEWSID>880</NEWSID>"), std::u16string_view::npos);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  static_cast<void>(page);
}

TEST_F(TsnSettingsPage, AnObjectThatIsNoTsnDriverIsRefused) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  ComPtr<IUnknown> command;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  CTSNPPConfig* page = Open(command.Get());
  EXPECT_EQ(page->InitResult(), E_POINTER);
  Type(IDC_TSN_USER, QStringLiteral("x"));
  EXPECT_EQ(page_->Apply(), E_POINTER);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
}

// ---- The command wizard ----

class TsnCommandPage
    : public driverframework_test::CommandPageTest<ITSNDriver, IDC_WIZARD_LIST> {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterModules(
        {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2TSN_MODULE}));
    tsn_test::InstallDriverFolder(Home() / "driver");
    ASSERT_NO_FATAL_FAILURE(CreateDriver(u"Kiv2TSN.TSNDriver", IID_ITSNDriver));
    ASSERT_NO_FATAL_FAILURE(ConnectDriver());
    ShowOwner();
  }

  HRESULT Wizard(IZLCACommand* command, std::vector<DialogAction> script) {
    return RunCommandPage(CLSID_CPPTsnCmd, command, std::move(script));
  }
};

TEST_F(TsnCommandPage, BothPagesAreRegisteredUnderTheirProgIdsWithTheirTitles) {
  const struct {
    const char16_t* progId;
    const CLSID* clsid;
    const char16_t* title;
  } pages[] = {{u"Kiv2.TSN.PPTsnCmd", &CLSID_CPPTsnCmd, u"Tsn Command"},
               {u"Kiv2TSN.TSNPPConfig", &CLSID_CTSNPPConfig, u"Configure"},
               {u"Kiv2TSN.TSNPPConfig.1", &CLSID_CTSNPPConfig, u"Configure"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(platform::Utf16ToUtf8(page.progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(page.progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, *page.clsid));
    driverframework_test::PageInfo info;
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(clsid, info));
    EXPECT_EQ(info.title, page.title);
  }
}

TEST_F(TsnCommandPage, ScoreByRankIsBuiltWithTheDefaultNameAndTheFrameworksChangeText) {
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(),
                   {Do([](QDialog& dialog) {
                      // The six TSN types, in the resource's order.
                      EXPECT_EQ(Column(dialog, 1),
                                (std::vector<std::string>{"1027", "1291", "4103", "2307", "16451",
                                                          "20611"}));
                      EXPECT_EQ(Column(dialog, 2),
                                (std::vector<std::string>{"Score by League", "Score by Competition",
                                                          "Score by Team", "Score by Rank",
                                                          "Score by Conference",
                                                          "Score by Division"}));
                      EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_WIZARD_BACK)->isEnabled());
                    }),
                    ClickRow(u"2307"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                    ClickRow(u"6567"), Do([](QDialog& dialog) {
                      EXPECT_EQ(Control<QPushButton>(&dialog, IDC_WIZARD_NEXT)->text(), "Finish");
                    }),
                    Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                    Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 2307);
  Bstr name;
  command->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"TSN Command");
  Bstr text;
  command->get_CommandText(text.Out());
  const std::string query = platform::Utf16ToUtf8(text.View());
  EXPECT_EQ(query.rfind("select BB_COMPETITIONS.*", 0), 0u) << query;
  EXPECT_NE(query.find("IFNULL(VTEAMINFO.VRANK, 10000)"), std::string::npos);
  EXPECT_NE(query.find("BB_COMPETITIONS.GROUPID='TSN Command'"), std::string::npos);
  ExpectCommandRuns(command.Get(), "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'",
                    /*withSchema=*/false);
}

}  // namespace
