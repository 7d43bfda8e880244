// The STATS command wizard and settings page, offscreen, with the real STATS
// driver on the real sports database: the wizard in a property frame on a
// new command, the settings page on the driver.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CCommandWizardPage.h"
#include "CPPStatsCmd.h"
#include "CSTATSDriver.h"
#include "CSTATSPPConfig.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "DriverHelpers.h"
#include "Kiv2STATS.h"
#include "dialog_script.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/dialogrecord.h"
#include "platform/object.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "registry_support.h"
#include "responders.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::DialogAction;
using platform::test::Do;
using platform::test::RunWithDialog;
using platform::test::TypeInto;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Base for the wizard and settings tests. SetUp leaves a connected STATS driver in driver_ and a
// shown owner widget. Wizard() hands a command and a script of dialog actions to the shared
// property frame helper and returns its HRESULT.
class StatsPages
    : public driverframework_test::CommandPageTest<ISTATSDriver, IDC_WIZARD_LIST> {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterModules(
        {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE, KIV2STATS_MODULE}));
    // The rules file keeps the name trans_statsinc.xml, because that is the name the driver looks
    // for in its folder. The folder setting is written before the driver is created, so it is in
    // place whenever the driver reads it.
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    fs::copy_file(fs::path(STATS_RULES), folder / "trans_statsinc.xml");
    driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()));
    // A fatal assertion inside a called helper only leaves that helper, so SetUp has to ask for
    // itself whether to go on.
    if (HasFatalFailure()) return;

    ASSERT_NO_FATAL_FAILURE(CreateDriver(u"Kiv2STATS.STATSDriver", IID_ISTATSDriver));
    ASSERT_NO_FATAL_FAILURE(ConnectDriver());

    ShowOwner();
  }

  // The script is a list of steps played in order on the open dialog, so a Do step sees the state
  // left by the clicks before it. The vector is moved because the helper takes it over.
  HRESULT Wizard(IZLCACommand* command, std::vector<DialogAction> script) {
    return RunCommandPage(CLSID_CPPStatsCmd, command, std::move(script));
  }
};

// Walks the shortest path through the wizard: name, type 1027, league 7, Finish, OK. The checks
// between the clicks pin the button states and the guide text at each stage, and the command is
// read back only after the frame has closed.
TEST_F(StatsPages, WizardBuildsAScoreByLeagueCommand) {
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(
      Wizard(command.Get(),
             {Do([](QDialog& dialog) {
                // Six types, in the resource's order; Back is off until a step moved.
                EXPECT_EQ(Column(dialog, 1), (std::vector<std::string>{"1027", "1291", "4103",
                                                                        "2307", "16451", "20611"}));
                EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_WIZARD_BACK)->isEnabled());
                EXPECT_EQ(Control<QPlainTextEdit>(&dialog, IDC_WIZARD_GUIDE)->toPlainText(),
                          "Please enter a name for the command. Then select a command type.");
              }),
              TypeInto(ById<QLineEdit>(IDC_WIZARD_NAME), QStringLiteral("Early")),
              ClickRow(u"1027"), Do([](QDialog& dialog) {
                // A type chosen on the first step still leaves nothing to go back to.
                EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_WIZARD_BACK)->isEnabled());
              }),
              Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), ClickRow(u"7"),
              Do([](QDialog& dialog) {
                // League is the last step for type 1027, so picking a row turns Next into Finish.
                // Back is enabled now because one step has been left behind.
                EXPECT_EQ(Control<QPushButton>(&dialog, IDC_WIZARD_NEXT)->text(), "Finish");
                EXPECT_TRUE(Control<QPushButton>(&dialog, IDC_WIZARD_BACK)->isEnabled());
                EXPECT_TRUE(Control<QPlainTextEdit>(&dialog, IDC_WIZARD_GUIDE)
                                ->toPlainText()
                                .endsWith("Click on the 'Finish' button to create the new command."));
              }),
              Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), Do([](QDialog& dialog) {
                // Pressing Finish builds the command but leaves the dialog open. Next is disabled
                // since no step follows, and OK is what carries the result to the command object.
                EXPECT_FALSE(Control<QPushButton>(&dialog, IDC_WIZARD_NEXT)->isEnabled());
                // Finished: the guide confirms the command instead of
                // starting over.
                EXPECT_EQ(Control<QPlainTextEdit>(&dialog, IDC_WIZARD_GUIDE)->toPlainText(),
                          "The command \"Early\" is built. Click OK or Apply to add it, or Back to "
                          "change it.");
              }),
              Click(ById<QAbstractButton>(IDOK))}),
      S_OK);
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  // The CID is the number clicked in the type list, 1027.
  EXPECT_EQ(cid, 1027);
  Bstr name;
  command->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"Early");
  Bstr text;
  command->get_CommandText(text.Out());
  // Searching backwards from position 0 can match only at index 0, so this is a test for a prefix.
  // Any other text gives npos, and the whole statement is then printed with the failure.
  EXPECT_EQ(U8(text.View()).rfind("select BA_COMPETITIONS.*", 0), 0u) << U8(text.View());
  // The text runs on the database.
  ExpectCommandRuns(command.Get(),
                    "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 7");
}

// The type clicked is 1027, but league 99998 makes the finished command carry 16451, the
// conference type. The CID therefore depends on the league as well as on the type row.
TEST_F(StatsPages, WizardTurnsAConferenceLeagueIntoScoreByConference) {
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(), {ClickRow(u"1027"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                                   ClickRow(u"99998"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                                   Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 16451);
  Bstr name;
  command->get_Name(name.Out());
  // No name was typed in this script, so the command gets the wizard's default name.
  EXPECT_EQ(name.View(), u"STATS Command");
}

TEST_F(StatsPages, WizardDivisionTypeListsOnlyLeaguesWithDivisions) {
  // The stored leagues that have a division.
  ComPtr<IZLCACommand> query;
  // The expected leagues come from the database through the same driver, so the test does not
  // depend on a fixed list of ids.
  ASSERT_EQ(CreateTextCommand(u"SELECT DISTINCT LGID FROM DIVISIONS WHERE LGID IN (SELECT LGID FROM "
                              u"LEAGUES)",
                              query.ReleaseAndGetAddressOf()),
            S_OK);
  Bstr mime;
  platform::Variant answer;
  ASSERT_EQ(driver_->ExecuteCommand(query.Get(), mime.Out(), answer.Out()), S_OK);
  ASSERT_EQ(answer.vt, VT_BSTR);
  std::vector<std::string> expected;
  // The length is taken from the BSTR itself and not from a terminator, so the view covers the
  // whole answer.
  const std::string text = U8(std::u16string_view(answer.bstrVal, SysStringLen(answer.bstrVal)));
  // Collects the text of each LGID element. For <LGID>7</LGID> at position 0 the value starts at 6
  // and the closing tag is at 7, so the length is 7 - 0 - 6 = 1 and the result is "7". The next
  // search starts one character further on, which keeps the loop from finding the same tag again.
  for (size_t at = text.find("<LGID>"); at != std::string::npos; at = text.find("<LGID>", at + 1))
    expected.push_back(text.substr(at + 6, text.find("</LGID>", at) - at - 6));
  // Both lists are sorted as strings, so "10" comes before "7". That is fine for the comparison,
  // which only needs the same order on both sides and ignores the order of the rows in the dialog.
  std::sort(expected.begin(), expected.end());
  // Without this, an empty answer and an empty wizard list would compare equal and the test would
  // prove nothing.
  ASSERT_FALSE(expected.empty());

  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(),
                   {ClickRow(u"20611"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                    Do([&](QDialog& dialog) {
                      auto leagues = Column(dialog, 1);
                      std::sort(leagues.begin(), leagues.end());
                      EXPECT_EQ(leagues, expected);
                    }),
                    ClickRow(u"7"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)),
                    Do([](QDialog& dialog) {
                      const auto divisions = Column(dialog, 2);
                      // League 7 has six divisions in the sports database, and the list must show
                      // those of the chosen league only.
                      EXPECT_EQ(divisions.size(), 6u);
                    }),
                    // Cancel: the command stays as it was.
                    Click(ById<QAbstractButton>(IDCANCEL))}),
            S_OK);
  LONG cid = 0;
  command->get_CID(&cid);
  // The frame returns S_OK after Cancel too, so the unchanged CID is what shows that nothing was
  // applied.
  EXPECT_NE(cid, 20611);
}

// Pins what happens with two selected teams: the step does not advance, its guide still asks for a
// team, and OK leaves the command without type 4103.
TEST_F(StatsPages, WizardRecordsNoTeamFromTwoAndBuildsNothing) {
  // Two teams of league 1.
  const fs::path teams = Home() / "NBA_TEAM_INFO.XML";
  fs::copy_file(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML", teams);
  // The import puts team rows into the database, so that the team step has something to list for
  // league 1.
  ASSERT_EQ(driver_->ImportFile(Bstr(platform::Utf8ToUtf16(teams.string())).Get()), S_OK);
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(),
                   {ClickRow(u"4103"), Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), ClickRow(u"1"),
                    Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), Do([](QDialog& dialog) {
                      auto* view = Control<QTableView>(&dialog, IDC_WIZARD_LIST);
                      // An assertion in this lambda leaves only the lambda, so the script's
                      // remaining steps still run and the dialog gets closed.
                      ASSERT_GE(view->model()->rowCount(), 2);
                      for (int row : {0, 1}) {
                        const QModelIndex index = view->model()->index(row, 1);
                        // The Control modifier adds the row to the selection, where a plain click
                        // would replace it and leave one team. The click goes to the viewport
                        // because visualRect is given in viewport coordinates.
                        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                          view->visualRect(index).center());
                      }
                    }),
                    Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)), Do([](QDialog& dialog) {
                      EXPECT_EQ(
                          Control<QPlainTextEdit>(&dialog, IDC_WIZARD_GUIDE)->toPlainText().toStdString(),
                          "Please select one or more teams for the command.\n"
                          "Click on the 'Finish' button to create the new command.");
                      // Next stays enabled, so the user can change the selection and try again.
                      EXPECT_TRUE(Control<QPushButton>(&dialog, IDC_WIZARD_NEXT)->isEnabled());
                    }),
                    Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  command->get_CID(&cid);
  EXPECT_NE(cid, 4103);
}

TEST_F(StatsPages, PageInfoFromTheDialogRecords) {
  // 325 x 166 and 430 x 225 dialog units of the dialog font.
  const std::pair<const CLSID*, SIZE> cases[] = {
      {&CLSID_CPPStatsCmd,
       SIZE{platform::DialogUnitsToPixelsX(325), platform::DialogUnitsToPixelsY(166)}},
      {&CLSID_CSTATSPPConfig,
       SIZE{platform::DialogUnitsToPixelsX(430), platform::DialogUnitsToPixelsY(225)}}};
  // The expected sizes are converted with the same dialog unit functions at run time, so the test
  // holds whatever the metrics of the dialog font are.
  for (const auto& [clsid, size] : cases) {
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               page.ReleaseAndGetVoidAddressOf()),
              S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.size.cx, size.cx);
    EXPECT_EQ(info.size.cy, size.cy);
    // GetPageInfo passes ownership of its strings to the caller. The structure was zeroed first
    // and CoTaskMemFree accepts null, so strings the page did not fill in need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
  }
}

TEST_F(StatsPages, PagesAreRegisteredUnderTheirProgIds) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2.STATS.PPStatsCmd", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CPPStatsCmd));
  // The ProgID with a version and the one without must lead to the same class.
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2.STATS.PPStatsCmd.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CPPStatsCmd));
  ASSERT_EQ(CLSIDFromProgID(u"Kiv2STATS.STATSPPConfig", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CSTATSPPConfig));
  // The driver names the wizard as its command page.
  ComPtr<IKiv2CommandPages> pages;
  ASSERT_EQ(driver_->QueryInterface(IID_IKiv2CommandPages, pages.ReleaseAndGetVoidAddressOf()), S_OK);
  CAUUID named{};
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(pages->GetCommandPages(command.Get(), &named), S_OK);
  // This has to be an assertion that stops the test, since the first element is read right after
  // it.
  ASSERT_EQ(named.cElems, 1u);
  EXPECT_TRUE(IsEqualCLSID(named.pElems[0], CLSID_CPPStatsCmd));
  // The array of a CAUUID belongs to the caller once the call has succeeded.
  CoTaskMemFree(named.pElems);
}

// The formula step, on the wizard page made in process (no offered type
// has it).
class StatsFormulas : public StatsPages {
 protected:
  // Puts the page straight onto the formula step. It is activated first, because that creates its
  // controls; then the type, the fields and the step are set, and the list is filled last from
  // that state.
  void SetUp() override {
    StatsPages::SetUp();
    if (HasFatalFailure()) return;
    platform::ComObject<CPPStatsCmd>* page = nullptr;
    ASSERT_EQ(platform::ComObject<CPPStatsCmd>::CreateInstance(&page), S_OK);
    // The C++ pointer reaches the wizard and the grid, which the COM interface does not expose. It
    // points to the object that held_ refers to and must not be used after held_ is reset.
    page_ = page;
    held_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    RECT rect{0, 0, 860, 560};
    ASSERT_EQ(held_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    CommandWizard& wizard = page_->Wizard();
    wizard.SetCommandType(8243);
    wizard.ResetFields({u"POINTS", u"REBOUNDS", u"ASSISTS"});
    wizard.SetStep(CommandWizard::kFormulaStep);
    ASSERT_EQ(page_->FillFormulaList(), S_OK);
  }
  void TearDown() override {
    // The page sits inside the owner widget, so it is deactivated and released before the base
    // class tears down. held_ is empty if SetUp stopped early.
    if (held_) held_->Deactivate();
    held_.Reset();
    StatsPages::TearDown();
  }
  // Enters a formula as a user would. The new row is the last one, hence count - 1; the name goes
  // into column 1 first, then the edit of column 2 is reported through the cell handler, which
  // makes the page check and store the formula.
  void Formula(const QString& name, const QString& expression) {
    page_->OnAddFormula();
    const int row = page_->Grid().GetItemCount() - 1;
    page_->Grid().SetItemText(row, 1, name);
    page_->Grid().OnCellChanged(row, 2, expression);
  }
  CPPStatsCmd* page_ = nullptr;
  ComPtr<IPropertyPage> held_;
};

TEST_F(StatsFormulas, AFormulaWithSqlIsRefusedWithTheMessage) {
  EXPECT_EQ(page_->Grid().m_nPageKind, 8);
  {
    // The scope ends after the refused formula, so the scripted answer covers that one box and not
    // the valid formula entered later.
    platform::test::ScopedMessageBoxAnswers boxes({{"Error", IDOK}});
    Formula(QStringLiteral("F"), QStringLiteral("POINTS;DROP"));
    ASSERT_EQ(boxes.Requests().size(), 1u);
    // POINTS is a known field and is left out of the message, while the semicolon and DROP are
    // both listed as invalid.
    EXPECT_EQ(boxes.Requests()[0].text,
              u"Fields: ';, DROP' Are Invalid Field Names!\nPlease Correct Them!");
  }
  // A refused expression must not reach the wizard, even though its row was added to the grid.
  EXPECT_TRUE(page_->Wizard().Formulas().Empty());
  Formula(QStringLiteral("G"), QStringLiteral("POINTS+REBOUNDS"));
  ASSERT_NE(page_->Wizard().Formulas().Find(u"G"), nullptr);
  // Using a field in a formula changes its state in the field list, so REBOUNDS is now marked as
  // part of one.
  EXPECT_EQ(*page_->Wizard().Fields().Find(u"REBOUNDS"), CommandWizard::kInFormula);
}

TEST_F(StatsFormulas, AStatisticsCommandNeedsAFieldOrAFormula) {
  {
    platform::test::ScopedMessageBoxAnswers boxes({{"Error", IDOK}});
    // SetUp offers three fields but chooses none and adds no formula, so OnNext must show the box
    // and fail.
    EXPECT_EQ(page_->OnNext(), E_INVALIDARG);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, u"Please choose at least one field or enter a formula.");
  }
  // After the refusal the wizard is still on the formula step, no command exists, and the page is
  // clean, so there is nothing to apply.
  EXPECT_EQ(page_->Wizard().Step(), 32);
  EXPECT_EQ(page_->BuiltCommand(), nullptr);
  EXPECT_EQ(held_->IsPageDirty(), S_FALSE);
}

TEST_F(StatsFormulas, LeavingTheFormulaStepEndsEditing) {
  Formula(QStringLiteral("G"), QStringLiteral("POINTS+REBOUNDS"));
  EXPECT_EQ(page_->Grid().m_nPageKind, 8);
  page_->Wizard().SetStep(16);
  // Changing the step is enough to switch the grid: the kind is 8 on the formula step and -1 here,
  // with no further call to the page.
  EXPECT_EQ(page_->Grid().m_nPageKind, -1);
  // The builder needs the league's tables, which this process's own client
  // lacks: the refused build keeps the formula step, still editable.
  page_->Wizard().SetStep(32);
  EXPECT_NE(page_->OnNext(), S_OK);
  EXPECT_EQ(page_->Wizard().Step(), 32);
  EXPECT_EQ(page_->Grid().m_nPageKind, 8);
  EXPECT_EQ(page_->BuiltCommand(), nullptr);
}

// ---- The settings page ----

class StatsSettings : public StatsPages {
 protected:
  // The page in process on `object`, activated into the owner.
  CSTATSPPConfig* Open(IUnknown* object) {
    // EXPECT is used throughout because gtest's ASSERT macros work only in functions that return
    // void. The objects are set before activation, in the order a property frame uses.
    platform::ComObject<CSTATSPPConfig>* page = nullptr;
    EXPECT_EQ(platform::ComObject<CSTATSPPConfig>::CreateInstance(&page), S_OK);
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    IUnknown* objects[] = {object};
    EXPECT_EQ(page_->SetObjects(1, objects), S_OK);
    RECT rect{0, 0, 860, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    // The caller gets a borrowed pointer; page_ keeps the object alive until TearDown.
    return page;
  }
  void TearDown() override {
    if (page_) page_->Deactivate();
    page_.Reset();
    StatsPages::TearDown();
  }
  template <class T>
  T* Find(int id) {
    // The search starts at the owner, so it finds controls of whichever page is active in it, also
    // one that is not held in page_.
    return Control<T>(owner_.get(), id);
  }
  ComPtr<IPropertyPage> page_;
};

TEST_F(StatsSettings, OpensCleanAndAppliesEverySetting) {
  // The schedule is cleared first so that the check box starts off. The single click below then
  // turns it on, which the nonzero schedule at the end depends on.
  ASSERT_EQ(driver_->put_UpdateSchedule(0), S_OK);
  Open(driver_.Get());
  EXPECT_EQ(Find<QLineEdit>(IDC_STATS_USER)->text(), "");
  EXPECT_EQ(Find<QLineEdit>(IDC_STATS_PASSWORD)->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page_->Apply(), S_OK);  // clean: nothing written

  Find<QLineEdit>(IDC_STATS_USER)->setText(QStringLiteral("operator"));
  Find<QLineEdit>(IDC_STATS_PASSWORD)->setText(QStringLiteral("s3cret"));
  Find<QCheckBox>(IDC_STATS_CLEAR_DAILY)->click();
  Find<QTimeEdit>(IDC_STATS_CLEAR_TIME)->setTime(QTime(4, 35));
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  // A successful Apply resets the dirty state; the values are then read from the driver itself and
  // not from the controls.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  Bstr user;
  driver_->get_Usn(user.Out());
  EXPECT_EQ(user.View(), u"operator");
  Bstr password;
  driver_->get_Psw(password.Out());
  EXPECT_EQ(password.View(), u"s3cret");
  LONG schedule = 0;
  driver_->get_UpdateSchedule(&schedule);
  EXPECT_NE(schedule, 0);
  SYSTEMTIME when{};
  driver_->get_UpdateTime(&when);
  EXPECT_EQ(when.wHour, 4);
  EXPECT_EQ(when.wMinute, 35);
}

TEST_F(StatsSettings, LightsFollowTheDriver) {
  Open(driver_.Get());
  LONG connection = 0;
  LONG fileList = 0;
  ASSERT_EQ(driver_->get_ConnectionState(&connection), S_OK);
  ASSERT_EQ(driver_->get_FileListState(&fileList), S_OK);
  // The expected state is read from the driver, so the test holds whether or not a connection
  // exists.
  EXPECT_EQ(Find<QLabel>(IDC_STATS_CONNECTION_LIGHT)->property("lightOn").toBool(), connection != 0);
  EXPECT_EQ(Find<QLabel>(IDC_STATS_FILE_LIST_LIGHT)->property("lightOn").toBool(), fileList != 0);
  EXPECT_FALSE(Find<QLabel>(IDC_STATS_CONNECTION_LIGHT)->pixmap().isNull());
}

TEST_F(StatsSettings, TheTimerRefreshesTheLights) {
  platform::ComObject<CSTATSPPConfig>* page = nullptr;
  ASSERT_EQ(platform::ComObject<CSTATSPPConfig>::CreateInstance(&page), S_OK);
  // The period must be set before activation, which is why this test builds the page by hand
  // instead of calling Open. At 50 ms there is room for many ticks within the 5 second wait.
  page->m_refreshPeriodMs = 50;
  page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
  IUnknown* objects[] = {driver_.Get()};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  RECT rect{0, 0, 860, 560};
  ASSERT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
  LONG connection = 0;
  ASSERT_EQ(driver_->get_ConnectionState(&connection), S_OK);
  // A light set wrong by hand is put right by the next tick, without Apply.
  QLabel* light = Find<QLabel>(IDC_STATS_CONNECTION_LIGHT);
  // Sets the opposite of the true state: with a connection the property becomes false, without one
  // it becomes true. Either way only a refresh can make the condition below hold.
  light->setProperty("lightOn", connection == 0);
  // qWaitFor runs the event loop, without which the timer could not fire, and returns as soon as
  // the light is right.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return light->property("lightOn").toBool() == (connection != 0); }, 5000));
  // Refreshing the lights is not an edit and must not enable Apply.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(StatsSettings, AnObjectThatIsNoStatsDriverIsRefused) {
  ComPtr<IZLCACommand> command = NewCommand();
  // SetObjects accepts the command object, as Open expects; the missing driver interface shows
  // only when Apply needs it.
  Open(command.Get());
  Find<QLineEdit>(IDC_STATS_USER)->setText(QStringLiteral("x"));
  EXPECT_EQ(page_->Apply(), E_POINTER);
  // The page stays dirty after a failed Apply, so the edit still counts as pending.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
}

TEST_F(StatsSettings, TheSecondObjectWithoutTheDriverStopsAfterTheFirst) {
  Open(driver_.Get());
  ComPtr<IZLCACommand> command = NewCommand();
  IUnknown* objects[] = {driver_.Get(), command.Get()};
  // The second call replaces the single object given by Open. Order matters here: the driver comes
  // first and the object without the interface second.
  ASSERT_EQ(page_->SetObjects(2, objects), S_OK);
  Find<QLineEdit>(IDC_STATS_USER)->setText(QStringLiteral("first"));
  EXPECT_EQ(page_->Apply(), E_POINTER);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  Bstr user;
  driver_->get_Usn(user.Out());
  // Objects are written one after another with no rollback, so the first driver keeps the new name
  // although Apply as a whole failed.
  EXPECT_EQ(user.View(), u"first");
}

TEST_F(StatsSettings, ThePasswordReachesNoLog) {
  // The capture starts before the page opens, so loading the settings is covered as well as
  // applying them.
  platform::test::LogCapture capture;
  Open(driver_.Get());
  // The password mixes a space and a non-ASCII letter given as UTF-8 bytes. The checks look for
  // its plain ASCII start, which would show up whatever encoding the rest was logged in.
  Find<QLineEdit>(IDC_STATS_PASSWORD)->setText(QString::fromUtf8("p@ss w\xC3\xB6rd"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_FALSE(capture.Contains("p@ss"));
  // The driver's own log file is checked too. If none was written the text is empty, and the
  // search finds nothing.
  std::ifstream log(Home() / "driver" / "stats.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("p@ss"), std::string::npos);
}

TEST_F(StatsSettings, ImportReportsItsOutcome) {
  CSTATSPPConfig* page = Open(driver_.Get());
  const fs::path missing = Home() / "missing.xml";
  const std::u16string path = platform::Utf8ToUtf16(missing.string());
  {
    platform::test::ScopedFileDialogResponder file(
        [&](const platform::FileDialogRequest&) -> std::optional<std::u16string> { return path; });
    platform::test::ScopedMessageBoxAnswers boxes({{"Import Failed", IDOK}});
    // A failed import still returns S_OK, because the user has been told through the box. S_FALSE
    // is kept for a cancelled file dialog, as the last block shows.
    EXPECT_EQ(page->OnImportFile(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    // The page made here is not the driver's module's: the cause the
    // driver recorded stays there (see the case below).
    EXPECT_EQ(boxes.Requests()[0].text, u"Failed to import " + path + u".");
    EXPECT_EQ(boxes.Requests()[0].type, MB_OK | MB_ICONERROR);
  }
  {
    // A team file the driver reads.
    const fs::path teams = Home() / "NBA_TEAM_INFO.XML";
    fs::copy_file(fs::path(STATS_TEST_DATA) / "NBA_TEAM_INFO.XML", teams);
    const std::u16string good = platform::Utf8ToUtf16(teams.string());
    std::vector<platform::FileFilter> offered;
    platform::test::ScopedFileDialogResponder file(
        [&](const platform::FileDialogRequest& request) -> std::optional<std::u16string> {
          // The responder keeps the filters it was offered, so they can be checked after the
          // dialog call has returned.
          offered = request.filters;
          return good;
        });
    platform::test::ScopedMessageBoxAnswers boxes({{"Import Succeeded", IDOK}});
    EXPECT_EQ(page->OnImportFile(), S_OK);
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(boxes.Requests()[0].text, u"Import of file '" + good + u"' succeeded!");
    // The feeds' XML files first, everything else on request.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].patterns, u"*.xml;*.XML");
    EXPECT_EQ(offered[1].patterns, u"*.*");
    EXPECT_EQ(boxes.Requests()[0].type, MB_OK | MB_ICONINFORMATION);
  }
  {
    platform::test::ScopedFileDialogResponder cancelled(
        [](const platform::FileDialogRequest&) -> std::optional<std::u16string> { return std::nullopt; });
    // Cancelling ends the import before any box is shown, so no message box answer is set up here.
    EXPECT_EQ(page->OnImportFile(), S_FALSE);
  }
  // Importing acts on the driver directly and leaves no pending change on the page.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// The page of the driver's own module, as the program shows it: the box
// names the cause, for the feed file and for the rules alike.
TEST_F(StatsSettings, TheImportBoxNamesTheCause) {
  // Created through COM, the page comes from the same module as the driver and can read the cause
  // recorded there. This local pointer hides the fixture's page_, which stays empty in this test.
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_CSTATSPPConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             page.ReleaseAndGetVoidAddressOf()),
            S_OK);
  // A driver of a folder without rules, not connected.
  const fs::path empty = Home() / "empty";
  fs::create_directories(empty);
  // The setting now points to the empty folder, so the driver created next finds no rules, while
  // the one from SetUp was created with the full folder.
  driverframework_test::SetSettingText(CSTATSDriver::kSettingsKey, u"DriverFolder",
                                       platform::Utf8ToUtf16(empty.string()));
  ComPtr<ISTATSDriver> bare;
  ASSERT_EQ(driverframework_test::CreateByProgId(u"Kiv2STATS.STATSDriver", IID_ISTATSDriver, bare),
            S_OK);
  IUnknown* objects[] = {bare.Get()};
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  RECT rect{0, 0, 860, 560};
  ASSERT_EQ(page->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
  // Runs one import through the real button. Both responders live for a single call, so each
  // import starts with an empty list of boxes.
  auto import = [&](const std::u16string& chosen) {
    platform::test::ScopedFileDialogResponder file(
        [&](const platform::FileDialogRequest&) -> std::optional<std::u16string> { return chosen; });
    platform::test::ScopedMessageBoxAnswers boxes({{"Import Failed", IDOK}});
    Find<QPushButton>(IDC_STATS_IMPORT)->click();
    // The text is returned as a copy, since the list goes away with the responder. The placeholder
    // avoids reading an empty list and makes a missing box readable in the failure.
    return boxes.Requests().empty() ? std::u16string(u"<no box>") : boxes.Requests()[0].text;
  };
  const std::u16string missing = platform::Utf8ToUtf16((Home() / "missing.xml").string());
  // The feed file itself does not exist, so the cause names that file and the rules are not
  // mentioned.
  EXPECT_EQ(U8(import(missing)), U8(u"Failed to import " + missing +
                                    u": it could not be loaded: The system cannot find the file "
                                    u"specified."));
  // This feed file exists, so the import gets as far as the rules, and the message names the rules
  // path in the empty folder instead.
  const std::u16string scores = platform::Utf8ToUtf16(std::string(STATS_TEST_DATA) + "/NBA_SCORES.XML");
  EXPECT_EQ(U8(import(scores)),
            U8(u"Failed to import " + scores + u": the translation rules " +
               platform::Utf8ToUtf16((empty / "trans_statsinc.xml").string()) +
               u" could not be loaded: The system cannot find the file specified."));
  // TearDown deactivates only what page_ holds, so this page has to be deactivated here, while the
  // owner still exists.
  page->Deactivate();
}

}  // namespace
