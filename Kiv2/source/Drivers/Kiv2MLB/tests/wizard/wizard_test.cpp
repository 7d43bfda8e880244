// The MLB command page offscreen in a property frame over a new command,
// with the real MLB driver connected to its "MLBSports": the steps, their
// lists, "Finish" and Apply.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "CMLBDriver.h"
#include "CMLBPPCommand.h"
#include "DriverHelpers.h"
#include "Kiv2MLB.h"
#include "dialog_script.h"
#include "driver_test_support.h"
#include "page_test_support.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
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
using Texts = std::vector<std::string>;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

class MLBWizard
    : public driverframework_test::CommandPageTest<IMLBDriver, IDC_MLB_COMMAND_LIST> {
 protected:
  void SetUp() override {
    FreshRegistry::SetUp();
    ASSERT_NO_FATAL_FAILURE(RegisterModules(
        {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE, KIV2MLB_MODULE}));
    const fs::path folder = Home() / "driver";
    fs::create_directories(folder);
    driverframework_test::SetSettingText(CMLBDriver::kSettingsKey, u"DriverFolder",
                                         platform::Utf8ToUtf16(folder.string()) + u"/");
    ASSERT_NO_FATAL_FAILURE(CreateDriver(u"Kiv2MLB.MLBDriver", IID_IMLBDriver));
    for (LONG slot = 0; slot < 8; ++slot) ASSERT_EQ(driver_->put_URLEnabled(slot, 0), S_OK);
    ASSERT_NO_FATAL_FAILURE(ConnectDriver());
    ShowOwner();
  }

  static DialogAction Next() { return Click(ById<QAbstractButton>(IDC_WIZARD_NEXT)); }
  static DialogAction Back() { return Click(ById<QAbstractButton>(IDC_WIZARD_BACK)); }
  static DialogAction ExpectNext(const char* caption, bool enabled) {
    return Do([caption, enabled](QDialog& dialog) {
      auto* next = Control<QPushButton>(&dialog, IDC_WIZARD_NEXT);
      EXPECT_EQ(next->text().toStdString(), caption);
      EXPECT_EQ(next->isEnabled(), enabled);
    });
  }
  HRESULT Wizard(IZLCACommand* command, std::vector<DialogAction> script) {
    return RunCommandPage(CLSID_CMLBPPCommand, command, std::move(script));
  }
};

TEST_F(MLBWizard, ScoreByLeagueFinishesAndReachesTheHostCommand) {
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(),
                   {Do([](QDialog& dialog) {
                      EXPECT_EQ(Column(dialog, 1), (Texts{"1027", "1291", "2323", "4167", "2307", "8195"}));
                      EXPECT_EQ(Column(dialog, 2)[0], "Score by League");
                    }),
                    ExpectNext("Next", true), ClickRow(u"1027"), Next(), ExpectNext("Finish", true),
                    ClickRow(u"103"), Next(), ExpectNext("Finish", false),
                    // Back from the end to the league step and on again.
                    Back(), ExpectNext("Finish", true), Next(), ExpectNext("Finish", false),
                    Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  ASSERT_EQ(command->get_CID(&cid), S_OK);
  EXPECT_EQ(cid, 1027);
  Bstr name;
  command->get_Name(name.Out());
  EXPECT_EQ(name.View(), u"MLB Command");
  Bstr text;
  command->get_CommandText(text.Out());
  EXPECT_EQ(U8(text.View()).rfind("SELECT DISTINCT BA_COMPETITIONS.*, VPITCH.VPITCHNUM", 0), 0u);
  EXPECT_NE(U8(text.View()).find("BA_COMPETITIONS.GROUPID = 'MLB Command'"), std::string::npos);
  ExpectCommandRuns(command.Get(),
                    "SELECT * FROM NEWUPDATE WHERE TABLENAME = 'BA_COMPETITIONS' AND LGID = 103");
}

TEST_F(MLBWizard, DivisionTeamAndCompetitionSteps) {
  ComPtr<IXMLDOMDocument> games;
  ComPtr<IZLCACommand> store;
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(),
                   {TypeInto(ById<QLineEdit>(IDC_WIZARD_NAME), QStringLiteral("By Division")),
                    ClickRow(u"2323"), Next(), Do([](QDialog& dialog) {
                      // Only the leagues that have divisions.
                      EXPECT_EQ(Column(dialog, 1), (Texts{"103", "104"}));
                    }),
                    ClickRow(u"104"), Next(), Do([](QDialog& dialog) {
                      EXPECT_EQ(Column(dialog, 1), (Texts{"4", "5", "6"}));
                      EXPECT_EQ(Column(dialog, 2), (Texts{"NL East", "NL Central", "NL West"}));
                    }),
                    ExpectNext("Finish", true), ClickRow(u"5"), Next(), ExpectNext("Finish", false),
                    Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  command->get_CID(&cid);
  EXPECT_EQ(cid, 2323);
  Bstr text;
  command->get_CommandText(text.Out());
  EXPECT_NE(U8(text.View()).find("LGINFO.DIVID = '5'"), std::string::npos);

  // Score by Team: the league's teams; Next without a team builds nothing
  // and stays at the end, Back returns to the team list.
  ComPtr<IZLCACommand> byTeam = NewCommand();
  ASSERT_EQ(Wizard(byTeam.Get(), {ClickRow(u"4167"), Next(), ClickRow(u"103"), Next(),
                                  Do([](QDialog& dialog) {
                                    const Texts teams = Column(dialog, 2);
                                    EXPECT_EQ(teams.size(), 30u);
                                    EXPECT_NE(std::find(teams.begin(), teams.end(), "LAA"), teams.end());
                                  }),
                                  Next(), ExpectNext("Finish", false), Back(), ExpectNext("Finish", true),
                                  Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  byTeam->get_CID(&cid);
  EXPECT_NE(cid, 4167);
}

TEST_F(MLBWizard, NextWithoutATypeBuildsNothingAndBackReturns) {
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(), {Next(), ExpectNext("Finish", false), Back(), ExpectNext("Finish", true),
                                   Do([](QDialog& dialog) { EXPECT_EQ(Column(dialog, 1).size(), 6u); }),
                                   Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  LONG cid = 0;
  command->get_CID(&cid);
  EXPECT_NE(cid, 1027);
}

// Without a database the league list cannot be filled: "Next" shows why.
TEST_F(MLBWizard, AFailureOnTheWayToAListIsShown) {
  ASSERT_EQ(driver_->Disconnect(), S_OK);
  driver_.Reset();
  platform::test::ScopedMessageBoxAnswers boxes({{"", IDOK}});
  ComPtr<IZLCACommand> command = NewCommand();
  ASSERT_EQ(Wizard(command.Get(), {ClickRow(u"1027"), Next(), Click(ById<QAbstractButton>(IDCANCEL))}), S_OK);
  ASSERT_EQ(boxes.Requests().size(), 1u);
  const std::string text = U8(boxes.Requests()[0].text);
  EXPECT_EQ(text.rfind("COM Error:\nDescription: ", 0), 0u) << text;
  EXPECT_NE(text.find(" \nError Message: "), std::string::npos) << text;
}

// Apply on a clean page changes nothing.
TEST_F(MLBWizard, ApplyOnACleanPageLeavesTheCommand) {
  platform::ComObject<CMLBPPCommand>* page = nullptr;
  ASSERT_EQ(platform::ComObject<CMLBPPCommand>::CreateInstance(&page), S_OK);
  ComPtr<IPropertyPage> holder(static_cast<IPropertyPage*>(page));
  EXPECT_EQ(holder->Apply(), S_OK);
  ComPtr<IZLCACommand> command = NewCommand();
  IUnknown* objects[] = {command.Get()};
  ASSERT_EQ(holder->SetObjects(1, objects), S_OK);
  EXPECT_EQ(holder->Apply(), S_OK);
  Bstr text;
  command->get_CommandText(text.Out());
  EXPECT_EQ(text.Length(), 0u);
}

TEST_F(MLBWizard, RegisteredUnderItsProgIds) {
  for (const char16_t* progId : {u"Kiv2MLB.MLBPPCommand", u"Kiv2MLB.MLBPPCommand.1"}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << U8(progId);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CMLBPPCommand));
  }
}

}  // namespace
