// The NFL command wizard offscreen on the NFL database: the walks of the
// seven command types, their lists, the kept selections, the built
// commands, Apply's copy and refusals, the failing moves; then the page in
// the property frame as the operator drives it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "CNFLPPCommand.h"
#include "Kiv2.h"
#include "Kiv2NFL.h"
#include "dialog_script.h"
#include "nfl_database_fixture.h"
#include "platform/errors.h"
#include "platform/module.h"
#include "platform/qt_dialogs.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/variant.h"
#include "responders.h"
#include "test_support.h"

namespace {

using namespace nfl_pages_test;
using platform::test::ScopedMessageBoxResponder;

// The whole query text expected for type 3847 with league 1, team 19 and the default name, which
// appears as the GROUPID literal. Tests compare it as one string, so each space counts, and so
// does the tab before the first "and".
constexpr const char16_t* kTeam19 =
    u"select FB_COMPETITIONS.*, VTEAMINFO.VNAME, VTEAMINFO.VLONGNAME, HTEAMINFO.HNAME, "
    u"HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK, LGINFO.LGNAME from "
    u"FB_COMPETITIONS join (select TMID, CONFID, DISABLED, SHORTNAME as VNAME, TMRANK as "
    u"VRANK, LONGNAME as VLONGNAME from TEAMS) VTEAMINFO on VTEAMINFO.TMID = "
    u"FB_COMPETITIONS.VTMID\tand (VTEAMINFO.DISABLED <> 'true' or VTEAMINFO.DISABLED is "
    u"null) join (select TMID, CONFID, DISABLED, SHORTNAME as HNAME, TMRANK as HRANK, "
    u"LONGNAME as HLONGNAME from TEAMS) HTEAMINFO on HTEAMINFO.TMID = "
    u"FB_COMPETITIONS.HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is "
    u"null) join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = "
    u"FB_COMPETITIONS.LGID and (((FB_COMPETITIONS.GROUPID='' or FB_COMPETITIONS.GROUPID "
    u"is null) and FB_COMPETITIONS.LGID = '1' and (FB_COMPETITIONS.HTMID='19' or "
    u"FB_COMPETITIONS.VTMID='19')) or FB_COMPETITIONS.GROUPID='NFL Command') and "
    u"(FB_COMPETITIONS.DISABLED <> 'true' or FB_COMPETITIONS.DISABLED IS null) order by "
    u"FB_COMPETITIONS.GAMEDATETIME, HTEAMINFO.HNAME";

std::u16string Text(IZLCACommand* command) {
  Bstr text;
  if (!command || command->get_CommandText(text.Out()) != S_OK) return u"<none>";
  return std::u16string(text.View());
}

std::u16string Name(IZLCACommand* command) {
  Bstr text;
  if (!command || command->get_Name(text.Out()) != S_OK) return u"<none>";
  return std::u16string(text.View());
}

// The result starts at 0, so a null command yields 0, which matches none of the types the tests
// expect.
LONG Cid(IZLCACommand* command) {
  LONG cid = 0;
  if (command) command->get_CID(&cid);
  return cid;
}

std::u16string ChangeText(IZLCACommand* command) {
  ComPtr<IZLAttributes> attributes;
  if (!command ||
      FAILED(command->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf())))
    return u"<none>";
  platform::Variant value;
  if (attributes->GetAttribute(Bstr(u"UpdateSql").Get(), value.Out()) != S_OK ||
      value.vt != VT_BSTR || !value.bstrVal)
    return u"<none>";
  // The length comes from the BSTR itself, so the text is not cut at an embedded null character.
  return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
}

// The columns of the command's schema record, by name.
std::vector<std::string> SchemaColumns(IZLCACommand* command) {
  std::vector<std::string> columns;
  ComPtr<IZLCASchema> schema;
  ComPtr<IZLCASchemaElement> record;
  if (!command || FAILED(command->get_Schema(schema.ReleaseAndGetAddressOf())) || !schema)
    return columns;
  // The columns hang one level down, under the schema's first child. The call's result is not
  // checked because the null test that follows covers a failure: the list is then empty, as for a
  // command with no schema.
  schema->get_Child(0, record.ReleaseAndGetAddressOf());
  if (!record) return columns;
  LONG count = 0;
  record->get_ChildCount(&count);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IZLCASchemaElement> element;
    record->get_Child(i, element.ReleaseAndGetAddressOf());
    Bstr name;
    // An element that can't be had still adds an empty name, so the list keeps one entry for each
    // child and a comparison of two commands sees the gap.
    if (element) element->get_Name(name.Out());
    columns.push_back(U8(name.View()));
  }
  return columns;
}

// Creation goes through the registered ProgID. The checks are EXPECTs because gtest's ASSERT can't
// be used in a function that returns a value, so a failure here hands back a null pointer.
ComPtr<IZLCACommand> NewCommand() {
  CLSID clsid{};
  ComPtr<IZLCACommand> command;
  EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                             command.ReleaseAndGetVoidAddressOf()),
            S_OK);
  return command;
}

// A page whose team list throws the COM support's error.
class ThrowingPage : public platform::ComObjectRoot<ThrowingPage>, public CFootballCommandPage {
 public:
  ThrowingPage() : CFootballCommandPage(ThisModule(), NFL()) {}
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IPropertyPage2>(),
                                                       Interface<IPropertyPage>()};
    return map;
  }
  using CFootballCommandPage::FinalConstruct;
  // The wizard calls this on its way to the team step, so type 3847 with a league picked is enough
  // to trigger the throw.
  HRESULT FillTeamList() override {
    throw platform::ComError(E_ACCESSDENIED, u"the teams are locked");
  }
};

// Records every box and answers OK.
struct Boxes {
  Boxes()
      : responder([this](const platform::MessageBoxRequest& request) {
          requests.push_back(request);
          return IDOK;
        }) {}
  // Declared before the responder because members are destroyed in reverse order: the responder,
  // whose lambda writes into this list, has to go first.
  std::vector<platform::MessageBoxRequest> requests;
  ScopedMessageBoxResponder responder;
};

class NFLWizard : public NFLDatabase {
 protected:
  void SetUp() override {
    NFLDatabase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the client is used.
    if (HasFatalFailure()) return;
    // The seeds' single league.
    ComPtr<IXMLDOMDocument> answer;
    // Rows that carry league 2 go before the league row itself. What remains is league 1, the
    // single id the league step is expected to list.
    for (const char16_t* sql :
         {u"DELETE FROM FB_COMPETITIONS WHERE LGID = 2", u"DELETE FROM TEAMS WHERE LGID = 2",
          u"DELETE FROM LEAGUES WHERE LGID = 2"})
      ASSERT_EQ(Client().QueryDocument(sql, answer.ReleaseAndGetAddressOf()), S_OK);
    // The owner stands in for the host window: pages are activated inside it, and controls are
    // looked up beneath it.
    owner_ = std::make_unique<QWidget>();
    owner_->resize(900, 600);
    owner_->show();
  }
  void TearDown() override {
    // Null when a test never called Open, as in the frame test, or released the page itself.
    // Otherwise the page is deactivated and released while its parent widget still exists, and the
    // database goes last.
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    owner_.reset();
    NFLDatabase::TearDown();
  }

  // Creates the page, keeps it alive through page_ and activates it inside the owner. A test may
  // call this again for a fresh page, once it has deactivated the previous one.
  template <class Page = CNFLPPCommand>
  Page* Open() {
    platform::ComObject<Page>* page = nullptr;
    EXPECT_EQ(platform::ComObject<Page>::CreateInstance(&page), S_OK);
    page_ = ComPtr<IPropertyPage>(static_cast<IPropertyPage*>(page));
    RECT rect{0, 0, 880, 560};
    EXPECT_EQ(page_->Activate(platform::HwndFromWidget(owner_.get()), &rect, FALSE), S_OK);
    wizard_ = page;
    return page;
  }
  CPageGridCtrl& Grid() { return wizard_->Grid(); }
  int Step() { return wizard_->Wizard().Step(); }
  // Reads one column from top to bottom. In the wizard's lists column 1 holds the ids and column 2
  // the shown names.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int row = 0; row < Grid().GetItemCount(); ++row)
      texts.push_back(Grid().GetCellText(row, column).toStdString());
    return texts;
  }
  std::string Header(int column) {
    return Grid().View()->model()->headerData(column, Qt::Horizontal).toString().toStdString();
  }
  // Selects the rows whose first column reads one of `ids` (none: no row)
  // and clicks the list.
  void Pick(const std::vector<QString>& ids) {
    for (int row = 0; row < Grid().GetItemCount(); ++row) {
      const bool wanted =
          std::find(ids.begin(), ids.end(), Grid().GetCellText(row, 1)) != ids.end();
      // The last argument is the mask, so only the selected bit changes. Unwanted rows are cleared
      // explicitly, or an earlier pick would stay selected beside the new one.
      Grid().SetItemState(row, wanted ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
    // Changing the item states is not relied on to tell the wizard anything: this call makes it
    // read the selection. An id that is not in the list selects nothing, and the wizard then sees
    // an empty selection.
    wizard_->OnListClick();
  }
  QPushButton* Next() { return platform::FindControl<QPushButton>(owner_.get(), IDC_WIZARD_NEXT); }

  std::unique_ptr<QWidget> owner_;
  ComPtr<IPropertyPage> page_;
  // Borrowed from page_ and valid only as long as page_ holds the page. The base type lets it
  // point to either page class that Open is used with.
  CFootballCommandPage* wizard_ = nullptr;
};

// ---- Walks -----------------------------------------------------------------------------------

TEST_F(NFLWizard, EachTypeWalksItsStepsAndBuildsItsCommand) {
  // In these cases the low eight bits of the type add up the steps walked before 256. For 3847
  // they are 7, which is steps 1, 2 and 4; for 1291 they are 11, steps 1, 2 and 8; for 1027 they
  // are 3, so no third step.
  struct Case {
    LONG type;
    int third;  // the step after the league, 0 for none
    std::vector<QString> picks;
    std::string header;
    const char16_t* change;
  } cases[] = {
      {1027,
       0,
       {},
       "",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND LGID = 1"},
      {2307, 0, {}, "", u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'RANK'"},
      {8195, 0, {}, "", u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_STATS' AND LGID = 1"},
      {3847,
       4,
       {"19"},
       "Team Name",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND TMID = 19"},
      {1291,
       8,
       {"501", "502"},
       "Competition",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' and (COMPID = 501 or "
       u"COMPID = 502)"},
      {16451,
       64,
       {"1"},
       "Conference Name",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND CONFID = 1"},
      {20611,
       128,
       {"3"},
       "Division Name",
       u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' AND DIVID = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case gets its own page, so no selection or built command carries over from the type
    // before.
    Open();
    ASSERT_EQ(Step(), 1);
    EXPECT_EQ(Header(2), "Command Type");
    Pick({QString::number(c.type)});
    ASSERT_EQ(wizard_->Wizard().CommandType(), c.type);
    ASSERT_EQ(wizard_->OnNext(), S_OK);
    ASSERT_EQ(Step(), 2);
    EXPECT_EQ(Header(2), "League Name");
    EXPECT_EQ(Column(1), (std::vector<std::string>{"1"}));
    // The caption announces whether the coming move is the last: "Finish" on the league step for
    // types with no third step, "Next" for the others.
    EXPECT_EQ(Next()->text().toStdString(), c.third ? "Next" : "Finish");
    Pick({QStringLiteral("1")});
    ASSERT_EQ(wizard_->OnNext(), S_OK);
    if (c.third) {
      ASSERT_EQ(Step(), c.third);
      EXPECT_EQ(Header(2), c.header);
      EXPECT_EQ(Next()->text().toStdString(), "Finish");
      Pick(c.picks);
      ASSERT_EQ(wizard_->OnNext(), S_OK);
    }
    // Step 256 is the end that each type reaches after its last list. The command is built by the
    // move that arrives here.
    ASSERT_EQ(Step(), 256);
    EXPECT_FALSE(Next()->isEnabled());
    IZLCACommand* built = wizard_->BuiltCommand();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(Cid(built), c.type);
    // The name field was left alone, so the default name is used.
    EXPECT_EQ(Name(built), u"NFL Command");
    EXPECT_EQ(ChangeText(built), c.change);
    EXPECT_FALSE(SchemaColumns(built).empty());
    // Only the team case has its query text compared in full, since kTeam19 is written for league
    // 1 and team 19. The other types are pinned by their change query.
    if (c.type == 3847) {
      EXPECT_EQ(Text(built), kTeam19);
    }
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    // Next at the end does nothing.
    EXPECT_EQ(wizard_->OnNext(), S_FALSE);
    EXPECT_EQ(Step(), 256);

    // Back through the type's own steps to the type step, then nothing.
    ASSERT_EQ(wizard_->OnBack(), S_OK);
    // Back from the end returns to the last list that was walked: step 4 for 3847, step 2 for
    // 1027.
    EXPECT_EQ(Step(), c.third ? c.third : 2);
    if (c.third) {
      ASSERT_EQ(wizard_->OnBack(), S_OK);
      EXPECT_EQ(Step(), 2);
    }
    ASSERT_EQ(wizard_->OnBack(), S_OK);
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(wizard_->OnBack(), S_FALSE);
    EXPECT_EQ(Step(), 1);
    // The page has to leave the owner before the next pass activates another one there. Releasing
    // it also tells TearDown that nothing is left to close.
    page_->Deactivate();
    page_.Reset();
  }
}

TEST_F(NFLWizard, ListsShowTheDatabaseInResourceOrder) {
  Open();
  // This order is not numeric: 3847 comes before 2307, so a list sorted by id would fail here.
  EXPECT_EQ(Column(1),
            (std::vector<std::string>{"1027", "1291", "3847", "2307", "8195", "16451", "20611"}));
  EXPECT_EQ(Column(2)[2], "Score by Team");
  const auto walk = [&](LONG type) {
    // Restarts the wizard on the same page. With the step at 0 and the type back at 1, its value
    // before any pick, NextStep lands on the type list again. The ASSERTs leave only this lambda,
    // so the test goes on after a failed walk.
    wizard_->Wizard().SetStep(0);
    wizard_->Wizard().SetCommandType(1);
    ASSERT_EQ(wizard_->Wizard().NextStep(), S_OK);
    Pick({QString::number(type)});
    ASSERT_EQ(wizard_->OnNext(), S_OK);
    Pick({QStringLiteral("1")});
    ASSERT_EQ(wizard_->OnNext(), S_OK);
  };
  walk(3847);
  EXPECT_EQ(Column(1).size(), 32u);
  const auto teams = Column(1);
  // An id that is not found gives the list's size, 32 for a full list, which the next check stops
  // before it is used as a row.
  const int dallas = static_cast<int>(std::find(teams.begin(), teams.end(), "7") - teams.begin());
  ASSERT_LT(dallas, 32);
  EXPECT_EQ(Grid().GetCellText(dallas, 2).toStdString(),
            Value(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 7"));
  walk(1291);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"501", "502", "503", "504"}));
  // A competition is shown as its two teams' short names joined by " vs ". They are read from the
  // database, so the seeds' team names are not repeated here.
  EXPECT_EQ(Grid().GetCellText(0, 2).toStdString(),
            Value(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 1") + " vs " +
                Value(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 2"));
  walk(16451);
  EXPECT_EQ(Column(1).size(), 2u);
  EXPECT_EQ(Header(2), "Conference Name");
  walk(20611);
  EXPECT_EQ(Column(1).size(), 8u);
}

TEST_F(NFLWizard, SelectionsKeptAsEachStepAsks) {
  Open();
  // Two rows on the type step: nothing kept.
  Pick({QStringLiteral("1027"), QStringLiteral("3847")});
  // The type step accepts exactly one row. With two selected the type keeps its starting value of
  // 1.
  EXPECT_EQ(wizard_->Wizard().CommandType(), 1);
  Pick({QStringLiteral("1291")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("1")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  ASSERT_EQ(Step(), 8);
  Pick({QStringLiteral("501"), QStringLiteral("503")});
  ASSERT_TRUE(wizard_->Wizard().competitions);
  // The competition step, unlike the type step, keeps several rows.
  EXPECT_EQ(wizard_->Wizard().competitions->size(), 2u);
  Pick({QStringLiteral("502")});
  // A new pick replaces the kept list: after 501 and 503, picking 502 leaves 502 alone.
  EXPECT_EQ(*wizard_->Wizard().competitions, (std::vector<std::u16string>{u"502"}));
  auto* name = platform::FindControl<QLineEdit>(owner_.get(), IDC_WIZARD_NAME);
  // The name has to be typed before the last Next, because that move builds the command with it.
  name->setText(QStringLiteral("Playoffs"));
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  EXPECT_EQ(Name(wizard_->BuiltCommand()), u"Playoffs");
  EXPECT_EQ(ChangeText(wizard_->BuiltCommand()),
            u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'FB_COMPETITIONS' and (COMPID = 502)");
}

TEST_F(NFLWizard, WithoutALeagueNothingIsBuiltAndApplyRefuses) {
  Open();
  Pick({QStringLiteral("1027")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  // Clears the row selection, so the wizard moves on with no league.
  Pick({});
  // The error does not hold the wizard back: type 1027 has no third step, so it still arrives at
  // 256, with Next disabled and no command.
  EXPECT_EQ(wizard_->OnNext(), E_INVALIDARG);
  EXPECT_EQ(Step(), 256);
  EXPECT_FALSE(Next()->isEnabled());
  EXPECT_EQ(wizard_->BuiltCommand(), nullptr);
  ComPtr<IZLCACommand> target = NewCommand();
  IUnknown* objects[] = {target.Get()};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  // Nothing built leaves the page clean, and so does Apply.
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Text(target.Get()), u"");
}

// ---- Apply -----------------------------------------------------------------------------------

TEST_F(NFLWizard, ApplyCopiesTheBuiltCommandOnce) {
  Open();
  ComPtr<IZLCACommand> target = NewCommand();
  IUnknown* objects[] = {target.Get()};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);  // clean: the object untouched
  EXPECT_EQ(Text(target.Get()), u"");

  Pick({QStringLiteral("3847")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("1")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("19")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  ASSERT_EQ(page_->Apply(), S_OK);
  // A successful Apply leaves the page clean, for which the answer is S_FALSE.
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(Text(target.Get()), kTeam19);
  EXPECT_EQ(Cid(target.Get()), 3847);
  EXPECT_EQ(Name(target.Get()), u"NFL Command");
  EXPECT_EQ(ChangeText(target.Get()), ChangeText(wizard_->BuiltCommand()));
  EXPECT_EQ(SchemaColumns(target.Get()), SchemaColumns(wizard_->BuiltCommand()));
  // A copy: the page's command changing later does not reach it.
  ASSERT_EQ(wizard_->BuiltCommand()->put_CommandText(Bstr(u"changed").Get()), S_OK);
  EXPECT_EQ(Text(target.Get()), kTeam19);
}

TEST_F(NFLWizard, ApplyRefusesAnObjectThatIsNoCommand) {
  Open();
  Pick({QStringLiteral("1027")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("1")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  ASSERT_EQ(page_->IsPageDirty(), S_OK);
  ComPtr<IXMLDOMDocument> notACommand;
  // An XML document is a valid COM object but not a command, so SetObjects accepts it and the
  // refusal comes only from Apply.
  ASSERT_EQ(LoadXmlDocument(notACommand.ReleaseAndGetAddressOf(), u"<x/>"), S_OK);
  IUnknown* objects[] = {notACommand.Get()};
  ASSERT_EQ(page_->SetObjects(1, objects), S_OK);
  EXPECT_EQ(page_->Apply(), E_POINTER);
  // A refused Apply keeps the page dirty, so the built command is still waiting to be written.
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  // Without an object the page has nothing to write into: nothing fails,
  // and nothing is written (the page stays dirty).
  ASSERT_EQ(page_->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page_->Apply(), S_FALSE);
}

// ---- Failing moves ---------------------------------------------------------------------------

TEST_F(NFLWizard, ARefusedTeamQueryEmptiesTheListAndKeepsTheButtons) {
  Open();
  Pick({QStringLiteral("3847")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("1")});
  const QString caption = Next()->text();
  // Set only once the league step is showing, so the earlier moves succeed and the refusal meets
  // the move to the team step.
  Recorder().RefuseQueries(u"FROM TEAMS", E_ACCESSDENIED);
  EXPECT_EQ(wizard_->OnNext(), E_ACCESSDENIED);
  Recorder().RefuseQueries({}, S_OK);
  EXPECT_EQ(Grid().GetItemCount(), 0);
  EXPECT_EQ(Next()->text(), caption);  // the league step's "Next", not updated
}

TEST_F(NFLWizard, AComErrorWhileMovingOnIsShownOnce) {
  // In place before the page opens, so a box raised at any point is recorded and answered and
  // can't block the test.
  Boxes boxes;
  Open<ThrowingPage>();
  Pick({QStringLiteral("3847")});
  ASSERT_EQ(wizard_->OnNext(), S_OK);
  Pick({QStringLiteral("1")});
  // The exception does not leave OnNext: its code comes back as the result and its description
  // goes into the box.
  EXPECT_EQ(wizard_->OnNext(), E_ACCESSDENIED);
  ASSERT_EQ(boxes.requests.size(), 1u);
  EXPECT_EQ(boxes.requests[0].caption, u"");
  // The description comes from the thrown error and the last part from its code. That part is
  // computed here because the system's wording is not fixed by this test.
  EXPECT_EQ(boxes.requests[0].text,
            u"COM Error:\nDescription: the teams are locked \nError Message: " +
                platform::ComError(E_ACCESSDENIED).ErrorMessage());
}

// ---- In the property frame -------------------------------------------------------------------

TEST_F(NFLWizard, TheOperatorBuildsAScoreByTeamCommandInTheFrame) {
  ComPtr<IZLCACommand> target = NewCommand();
  IUnknown* objects[] = {target.Get()};
  CLSID pages[] = {CLSID_CNFLPPCommand};
  platform::ProcessClassRegistration classes;
  static const platform::ClassEntry entries[] = {
      platform::ClassEntryFor<CNFLPPCommand>(CLSID_CNFLPPCommand, nullptr)};
  // The frame creates the page from its class id, so the class has to be registered in this
  // process before the frame opens.
  ASSERT_EQ(classes.Register(entries), S_OK);
  using platform::test::ById;
  using platform::test::Click;
  using platform::test::Control;
  using platform::test::Do;
  // Builds a step that runs later, while the dialog is up, hence the copy of the id in the inner
  // lambda.
  const auto pickRow = [](const QString& id) {
    return Do([id](QDialog& dialog) {
      auto* list = Control<QTableView>(&dialog, IDC_NFL_COMMAND_LIST);
      ASSERT_NE(list, nullptr);
      for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 1);
        if (list->model()->data(index).toString() != id) continue;
        // The refilled list lays its rows out on the next pass of the loop.
        QCoreApplication::processEvents();
        list->scrollTo(index);
        // A real mouse click, where the other tests call OnListClick directly. visualRect is in
        // viewport coordinates, so the viewport has to receive the click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        return;
      }
      ADD_FAILURE() << "no row " << id.toStdString();
    });
  };
  const auto next = Click(ById<QAbstractButton>(IDC_WIZARD_NEXT));
  // The frame call blocks until the dialog closes, so the steps are handed over beforehand: type,
  // league and team, each followed by Next, then a look at the disabled button, then OK.
  const HRESULT hr = platform::test::RunWithDialog(
      [&] {
        return OleCreatePropertyFrame(platform::HwndFromWidget(owner_.get()), 10, 10, u"Stored", 1,
                                      objects, 1, pages, 1033, 0, nullptr);
      },
      {pickRow(QStringLiteral("3847")), next, pickRow(QStringLiteral("1")), next,
       pickRow(QStringLiteral("19")), next, Do([](QDialog& dialog) {
         auto* list = Control<QTableView>(&dialog, IDC_NFL_COMMAND_LIST);
         ASSERT_NE(list, nullptr);
         auto* button = Control<QAbstractButton>(&dialog, IDC_WIZARD_NEXT);
         ASSERT_NE(button, nullptr);
         EXPECT_FALSE(button->isEnabled());
       }),
       Click(ById<QAbstractButton>(IDOK))});
  ASSERT_EQ(hr, S_OK);
  // Nothing here calls Apply: pressing OK in the frame is what carries the built command into the
  // target.
  EXPECT_EQ(Cid(target.Get()), 3847);
  EXPECT_EQ(Text(target.Get()), kTeam19);
}

}  // namespace
