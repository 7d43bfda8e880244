// The NFL driver's league pages offscreen: the conference, division, team
// and schedule pages in process on the NFL database (the forwarding object
// recording what reaches the component), and in the property frame.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "CNFLPPConferences.h"
#include "CNFLPPDivisions.h"
#include "CNFLPPSchedule.h"
#include "CNFLPPTeams.h"
#include "DriverPageBase.h"
#include "Kiv2NFL.h"
#include "NFLPageEditors.h"
#include "dialog_script.h"
#include "fake_clock.h"
#include "nfl_database_fixture.h"
#include "page_test_support.h"
#include "platform/olectl.h"
#include "platform/qt_loop.h"
#include "platform/registrar.h"
#include "refresh_counting_owner.h"
#include "responders.h"
#include "test_support.h"

namespace {

using namespace nfl_pages_test;
using platform::test::ById;
using platform::test::Click;
using platform::test::Control;
using platform::test::Do;
using platform::test::ScopedMessageBoxAnswers;

using Owner = driverframework_test::RefreshCountingOwner;
using driverframework_test::RecordingSite;

// Edits cells in a page's grid, applies the page, and compares the documents the recorder caught
// with the values the database then holds. NFLPages prepares the database and an owner window that
// counts refreshes; Open places one page in it, and page_ and site_ serve the dirty checks, Apply
// and teardown. NFLTeams and NFLSchedulePage open their page in SetUp, while NFLFrame lets the
// property frame create pages and drives them with a script of dialog actions. Recorder().Forget()
// separates the steps, so a document count covers only what came after it.
class NFLPages : public NFLDatabase {
 protected:
  void SetUp() override {
    NFLDatabase::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so each derived SetUp has
    // to check before it goes on.
    if (HasFatalFailure()) return;
    if (onlyLeagueOne_) {
      // The seeds alone: the next team is 33.
      ComPtr<IXMLDOMDocument> answer;
      for (const char16_t* sql :
           {u"DELETE FROM FB_COMPETITIONS WHERE LGID = 2", u"DELETE FROM TEAMS WHERE LGID = 2"})
        ASSERT_EQ(Client().QueryDocument(sql, answer.ReleaseAndGetAddressOf()), S_OK);
      // Keeps the two deletes from being counted as something a page sent.
      Recorder().Forget();
    }
    owner_ = std::make_unique<Owner>();
    owner_->resize(900, 600);
    owner_->show();
    // Editors here close on a change of focus, so the owner must be the active window before a
    // page is opened in it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(owner_.get(), 5000));
  }
  void TearDown() override {
    // The page is deactivated and parted from its site while the owner window still exists,
    // because its controls live in that window. page_ is null when SetUp stopped early or the test
    // used the property frame.
    if (page_) {
      page_->Deactivate();
      page_->SetPageSite(nullptr);
    }
    page_.Reset();
    site_.Reset();
    owner_.reset();
    NFLDatabase::TearDown();
  }

  // Creates the page inside the owner and forgets whatever was recorded while it filled. The
  // returned pointer is borrowed: page_ holds the reference, so it is good until TearDown.
  template <class Page>
  Page* Open() {
    Page* page = driverframework_test::OpenPage<Page>(owner_.get(), RECT{0, 0, 880, 560}, nullptr,
                                                      page_, &site_);
    Recorder().Forget();
    return page;
  }
  template <class T>
  T* Find(int id) {
    return Control<T>(owner_.get(), id);
  }
  bool Dirty() { return page_->IsPageDirty() == S_OK; }
  // Gives the total since the owner was built, not since the last call, so a second save is
  // checked as Refreshes(2). It waits up to five seconds for the expected count, then runs the
  // loop 20 ms more so that a surplus refresh shows up as well.
  int Refreshes(int expected) {
    if (expected > 0)
      static_cast<void>(QTest::qWaitFor([&] { return owner_->refreshes >= expected; }, 5000));
    QTest::qWait(20);
    return owner_->refreshes;
  }
  // Matches the displayed text and gives the first such row, or -1. Column 1 holds the id in the
  // division and team lists; the schedule keeps it in column 2. Look the row up again after a
  // successful Apply, since the list is refilled.
  static int RowOf(CPageGridCtrl& grid, const QString& key, int column = 1) {
    for (int row = 0; row < grid.GetItemCount(); ++row)
      if (grid.GetCellText(row, column) == key) return row;
    return -1;
  }
  // Types over a cell through its edit editor and presses Enter.
  static void TypeInto(CPageGridCtrl& grid, int row, int column, const QString& text) {
    QTableView* view = grid.View();
    ASSERT_NE(view, nullptr);
    const QModelIndex index = view->model()->index(row, column);
    // A cell scrolled out of view has no rectangle inside the viewport, and the click would miss
    // it.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QLineEdit* edit = grid.EditEditor();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->isVisible());
    edit->selectAll();
    // Typing replaces the selected text, but an empty string presses no key at all, so the
    // selection is removed with Backspace.
    if (text.isEmpty())
      QTest::keyClick(edit, Qt::Key_Backspace);
    else
      QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  // Read once in NFLPages::SetUp, so a derived fixture has to set it before calling that.
  bool onlyLeagueOne_ = false;
  std::unique_ptr<Owner> owner_;
  ComPtr<IPropertyPage> page_;
  ComPtr<platform::ComObject<RecordingSite>> site_;
};

// ---- Conferences and divisions -------------------------------------------------------------

TEST_F(NFLPages, DivisionsWriteOnlyWhatChanged) {
  CNFLPPDivisions* page = Open<CNFLPPDivisions>();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 8);
  EXPECT_EQ(grid.m_nPageKind, nfl_page_kind::kDivisions);
  EXPECT_EQ(Find<QPushButton>(283)->isVisible(), false);
  const int row = RowOf(grid, QStringLiteral("3"));
  ASSERT_GE(row, 0);
  // The row carries its record id as item data as well as in the visible cell; the last step of
  // this test makes the two disagree.
  EXPECT_EQ(grid.GetItemData(row), 3);

  // Edited and edited back: dirty, nothing to send, saved all the same.
  TypeInto(grid, row, 4, QStringLiteral("Changed"));
  TypeInto(grid, row, 4, QStringLiteral("AFC East"));
  ASSERT_TRUE(Dirty());
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  // A save with nothing to send still refreshes the owner once.
  EXPECT_EQ(Refreshes(1), 1);

  TypeInto(grid, row, 4, QStringLiteral("East (AFC)"));
  ASSERT_EQ(page_->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Shape(sent[0].Get()),
            (std::vector<std::string>{"Table DIVISIONS Update", "Record DIVISIONS"}));
  // Only the display name was edited, yet the record carries five fields: a changed row is sent
  // with its other fields too.
  EXPECT_EQ(Fields(sent[0].Get(), u"DIVISIONS").size(), 5u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISP_NAME"), "East (AFC)");
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 3"), "East (AFC)");
  EXPECT_EQ(Refreshes(2), 2);
  EXPECT_FALSE(Dirty());

  // Again without a change: nothing.
  Recorder().Forget();
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());

  // A row whose id cell no longer names its record leaves the record alone.
  grid.SetItemText(row, 1, QStringLiteral("77"));
  // The text was set without an editor, so the cell is marked as edited by hand.
  grid.SetCellEdited(row, 1, true);
  TypeInto(grid, row, 4, QStringLiteral("Lost"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM DIVISIONS WHERE DIVID = 3"), "East (AFC)");
}

TEST_F(NFLPages, ConferenceDisplayNameIsTheOnlyEditedCell) {
  CNFLPPConferences* page = Open<CNFLPPConferences>();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 2);
  EXPECT_EQ(grid.View()->model()->headerData(1, Qt::Horizontal).toString(), "Conference ID");
  // The text has 6 + 1 + 3 + 1 + 10 = 21 characters and the cell takes 20, so the final "s" is
  // lost.
  TypeInto(grid, 0, 4, QStringLiteral("Twenty-one characters"));
  EXPECT_EQ(grid.GetCellText(0, 4), "Twenty-one character");
  grid.EditCell(0, 2);
  // The line edit used for column 4 may still exist, so a hidden editor counts as no editing just
  // as a missing one does.
  EXPECT_TRUE(!grid.EditEditor() || !grid.EditEditor()->isVisible());
}

TEST_F(NFLPages, WithoutADatabaseTheListsAreEmpty) {
  // Closed before the page opens, so its first fill already finds no database; Apply on the empty
  // list must still succeed.
  Client().Close();
  CNFLPPConferences* page = Open<CNFLPPConferences>();
  EXPECT_EQ(page->Grid().GetItemCount(), 0);
  EXPECT_EQ(page_->Apply(), S_OK);
}

// ---- Teams -----------------------------------------------------------------------------------

class NFLTeams : public NFLPages {
 protected:
  void SetUp() override {
    onlyLeagueOne_ = true;
    NFLPages::SetUp();
    if (HasFatalFailure()) return;
    // Gives team 7 a roster code and a DISABLED of "0", which the grid shows as "false". They are
    // stored before the page opens so that its first fill reads them.
    ASSERT_EQ(Store(u"<Records><Table name=\"TEAMS\" action=\"Update\"/>"
                    u"<Record Table=\"TEAMS\"><TMID>7</TMID><DISABLED>0</DISABLED>"
                    u"<ROSTER_H_CODE>DAL-R</ROSTER_H_CODE></Record></Records>"),
              S_OK);
    page = Open<CNFLPPTeams>();
  }
  static std::string Team(const char16_t* field, const char16_t* team) {
    return Value(u"SELECT " + std::u16string(field) + u" FROM TEAMS WHERE TMID = " + team);
  }
  CNFLPPTeams* page = nullptr;
};

TEST_F(NFLTeams, EditsKeepTheHiddenFields) {
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 32);  // league 1 only
  const int dallas = RowOf(grid, QStringLiteral("7"));
  EXPECT_EQ(grid.GetCellText(dallas, 8), "false");  // stored "0"
  TypeInto(grid, dallas, 7, QStringLiteral("Stars"));
  ASSERT_EQ(page_->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // the untouched teams, "0" among them, send nothing
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/NICKNAME"), "Stars");
  // Division and conference were not edited, but the record must carry the stored values along
  // with the new nickname.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DIVID"), Team(u"DIVID", u"7"));
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/CONFID"), Team(u"CONFID", u"7"));
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/ROSTER_H_CODE"), "DAL-R");
  // The stored "0" goes back as it was; the "false" on display must not be written for a cell
  // nobody touched.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISABLED"), "0");
  EXPECT_EQ(Team(u"NICKNAME", u"7"), "Stars");

  // Emptied: no element, the stored value stays.
  Recorder().Forget();
  TypeInto(grid, RowOf(grid, QStringLiteral("7")), 7, QString());
  ASSERT_EQ(page_->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/NICKNAME"), "<none>");
  EXPECT_EQ(Team(u"NICKNAME", u"7"), "Stars");

  // Toggled: "true".
  Recorder().Forget();
  // EditCell on this column flips the value at once instead of opening an editor. From here on the
  // database holds the word "true" where it held "0".
  grid.EditCell(RowOf(grid, QStringLiteral("7")), 8);
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("7")), 8), "true");
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Recorder().Documents().size(), 1u);
  EXPECT_EQ(Team(u"DISABLED", u"7"), "true");

  // Deleted: "Delete".
  Recorder().Forget();
  // The second argument is the new state and the third the mask, so this selects the row; a state
  // of 0 under the same mask would deselect it.
  grid.SetItemState(RowOf(grid, QStringLiteral("12")), LVIS_SELECTED, LVIS_SELECTED);
  page->DeleteSelectedRows();
  ASSERT_EQ(page_->Apply(), S_OK);
  sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), "Delete");
  EXPECT_EQ(Team(u"TMID", u"12"), "<none>");
}

TEST_F(NFLTeams, ANewTeamIsAddedOnceWithItsChangeRow) {
  CPageGridCtrl& grid = page->Grid();
  Find<QPushButton>(IDC_NFL_TEAMS_ADD)->click();
  // The new row goes to the end: 32 teams and one more make 33 rows, so its index is 32.
  const int added = grid.GetItemCount() - 1;
  // The id cell stays empty until the save, which hands out 33 as the next free number.
  EXPECT_EQ(grid.GetCellText(added, 1), "");
  EXPECT_EQ(grid.GetCellText(added, 3), "new");
  EXPECT_EQ(grid.GetCellText(added, 4), "New Team");
  EXPECT_EQ(grid.GetCellText(added, 8), "false");
  EXPECT_EQ(grid.CurrentRow(), added);
  EXPECT_EQ(grid.CurrentColumn(), 3);
  EXPECT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  IXMLDOMDocument* document = sent[0].Get();
  // The new id is not known while the document is built, so the team and its NEWUPDATE row travel
  // together with Resolve elements among them. The count for TMID 33 further down shows that the
  // id reached the change row.
  EXPECT_EQ(Shape(document),
            (std::vector<std::string>{"Table TEAMS Update", "Record TEAMS", "Resolve",
                                      "Record NEWUPDATE", "Resolve", "Table NEWUPDATE Update"}));
  // Cells left empty give no element: DIVID is absent here and reads back empty for team 33.
  EXPECT_EQ(Fields(document, u"TEAMS"),
            (std::vector<std::string>{"TMID", "LGID", "CODE", "LOC", "DISABLED"}));
  EXPECT_EQ(Fields(document, u"NEWUPDATE"),
            (std::vector<std::string>{"TMID", "UPDATEID", "LGID", "TABLENAME", "FLAG", "CODE"}));
  EXPECT_EQ(Texts(document, u"/Records/Resolve[1]/Param"),
            (std::vector<std::u16string>{u"TABLENAME", u"TMID"}));
  EXPECT_EQ(One(document, u"/Records/Resolve[2]/Field"), "TMID");
  EXPECT_EQ(Team(u"CODE", u"33"), "new");
  EXPECT_EQ(Team(u"DIVID", u"33"), "");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE TMID = 33 AND TABLENAME = 'TEAMS'"), "1");
  EXPECT_EQ(Refreshes(1), 1);
  // Refilled: the row shows its id, and a second Apply sends nothing.
  EXPECT_EQ(RowOf(grid, QStringLiteral("33")), grid.GetItemCount() - 1);
  // Two toggles restore the value but leave the page dirty, so this Apply has a reason to run and
  // would send the row again if it still counted as new.
  grid.EditCell(0, 8);
  grid.EditCell(0, 8);
  Recorder().Forget();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE CODE = 'new'"), "1");
}

TEST_F(NFLTeams, ARefusedWriteStopsTheSaveAndIsShown) {
  CPageGridCtrl& grid = page->Grid();
  TypeInto(grid, RowOf(grid, QStringLiteral("1")), 7, QStringLiteral("One"));
  TypeInto(grid, RowOf(grid, QStringLiteral("2")), 7, QStringLiteral("Two"));
  TypeInto(grid, RowOf(grid, QStringLiteral("3")), 7, QStringLiteral("Three"));
  // The first write passes, the second is refused and the third is never tried. The recorder
  // counts the refused one as well, hence two documents below.
  Recorder().RefuseApply(2, E_ACCESSDENIED);
  {
    // The scripted OK closes the box, and the single request shows that one refusal is reported
    // once.
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(page_->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_EQ(Recorder().Documents().size(), 2u);
  // The rows are separate writes: what was saved before the refusal stays saved, and teams 2 and 3
  // keep their old names.
  EXPECT_EQ(Team(u"NICKNAME", u"1"), "One");
  EXPECT_EQ(Team(u"NICKNAME", u"2"), "Falcons");
  EXPECT_EQ(Team(u"NICKNAME", u"3"), "Ravens");
  // The page stays dirty so that the remaining edits can be applied again, and the owner hears of
  // no refresh.
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(0), 0);
}

// ---- Schedule --------------------------------------------------------------------------------

class NFLSchedulePage : public NFLPages {
 protected:
  // Leaves onlyLeagueOne_ false, so the fixture's league 2 rows stay in the tables and the page's
  // lists have to filter them out.
  void SetUp() override {
    NFLPages::SetUp();
    if (HasFatalFailure()) return;
    page = Open<CNFLPPSchedule>();
  }
  CNFLPPSchedule* page = nullptr;
};

TEST_F(NFLSchedulePage, TheOtherTeamOfALocationIsKeptWhenChosen) {
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetColumnCount(), 81);
  ASSERT_EQ(grid.GetItemCount(), 4);
  const int row = RowOf(grid, QStringLiteral("502"), 2);
  ASSERT_GE(row, 0);
  EXPECT_EQ(grid.GetCellText(row, 8), "Los Angeles");
  // The list opens on the team the cell holds (29), and closing it
  // changes nothing.
  grid.SelectCell(row, 8);
  grid.EditCell(row, 8);
  QComboBox* combo = grid.ComboEditor();
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 32);  // league 1's teams only
  // Teams 26 and 29 both show "Los Angeles", so the text cannot tell them apart; each entry of the
  // list carries its team id as data.
  EXPECT_EQ(combo->currentData().toString(), "29");
  // Moving the focus to the grid closes the list, and the event loop has to run before the result
  // of that can be checked.
  grid.View()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_FALSE(Dirty());
  // The other Los Angeles (26).
  grid.EditCell(row, 8);
  combo = grid.ComboEditor();
  ASSERT_NE(combo, nullptr);
  // Picked by id, because a search by text could stop at either Los Angeles.
  combo->setCurrentIndex(combo->findData(QStringLiteral("26")));
  grid.View()->setFocus();
  QCoreApplication::processEvents();
  EXPECT_TRUE(Dirty());
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Recorder().Documents().size(), 1u);
  EXPECT_EQ(Game(u"HTMID", u"502"), "26");
  EXPECT_EQ(Refreshes(1), 1);
  // Refilled, the game shows team 26's location; untouched, it stays.
  Recorder().Forget();
  // The pair of toggles makes the page dirty without a net change. Apply then runs, and would give
  // itself away with a document if the team were worked out anew from the shared location text.
  grid.EditCell(0, 1);
  grid.EditCell(0, 1);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Game(u"HTMID", u"502"), "26");
}

TEST_F(NFLSchedulePage, TheDisabledToggleWorksOnlyOnBooleanCells) {
  CPageGridCtrl& grid = page->Grid();
  int reports = 0;
  QObject::connect(&grid, &CPageGridCtrl::cellChanged, &grid, [&](int, int) { ++reports; });
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {{"true", "false"}, {"FALSE", "true"}, {"maybe", "maybe"}};
  // "true" and "FALSE" flip whatever their case and come out in lower case, while "maybe" is
  // neither and keeps its text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    grid.SetItemText(0, 1, QString::fromLatin1(c.before));
    const int before = reports;
    grid.EditCell(0, 1);
    EXPECT_EQ(grid.GetCellText(0, 1).toStdString(), c.after);
    // A change is reported for "maybe" too, although its text stays the same.
    EXPECT_EQ(reports, before + 1);
  }
  EXPECT_TRUE(Dirty());
  // With the options cleared the same call no longer toggles.
  grid.SetOptions(0);
  grid.SetItemText(0, 1, QStringLiteral("true"));
  grid.EditCell(0, 1);
  EXPECT_EQ(grid.GetCellText(0, 1), "true");
  // Three cases gave three reports, so neither setting the text nor the last EditCell added one.
  EXPECT_EQ(reports, 3);
}

TEST_F(NFLSchedulePage, AddDeleteAndRefresh) {
  CPageGridCtrl& grid = page->Grid();
  grid.SetItemState(RowOf(grid, QStringLiteral("504"), 2), LVIS_SELECTED, LVIS_SELECTED);
  Find<QPushButton>(IDC_NFL_SCHEDULE_DELETE)->click();
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Game(u"COMPID", u"504"), "<none>");
  // Delete without a selection deletes nothing and still marks the page.
  grid.SetItemState(0, 0, LVIS_SELECTED);
  // Clears the whole list, so the click below finds no selected row whatever the refill after the
  // delete left behind.
  for (int row = 0; row < grid.GetItemCount(); ++row) grid.SetItemState(row, 0, LVIS_SELECTED);
  Find<QPushButton>(IDC_NFL_SCHEDULE_DELETE)->click();
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(grid.GetItemCount(), 3);

  {
    // The fake clock is UTC; the cells show local time.
    platform::test::ScopedEnv zone("TZ", "UTC");
    platform::test::ScopedFakeClock clock(2006, 9, 10, 0, 5);
    // The cells take their date and time during this click, so the zone and the fake clock are
    // needed no longer than that.
    Find<QPushButton>(IDC_NFL_SCHEDULE_ADD)->click();
  }
  const int added = grid.GetItemCount() - 1;
  EXPECT_EQ(grid.GetCellText(added, 1), "false");
  EXPECT_EQ(grid.GetCellText(added, 2), "");
  // Item data 0 marks a row that has no record yet.
  EXPECT_EQ(grid.GetItemData(added), 0);
  // Five past midnight shows as "0:05" in column 11, a 24-hour time without a leading zero, and as
  // "12:05 AM" in column 12.
  EXPECT_EQ(grid.GetCellText(added, 11), "2006-09-10 0:05");
  EXPECT_EQ(grid.GetCellText(added, 12), "12:05 AM");
  EXPECT_EQ(grid.CurrentColumn(), 11);
  // OnCellChanged stands in for an editor that reports new text; the teams are given by location,
  // not by id.
  grid.OnCellChanged(added, 5, QStringLiteral("Buffalo"));
  grid.OnCellChanged(added, 8, QStringLiteral("Miami"));
  Recorder().Forget();
  ASSERT_EQ(page_->Apply(), S_OK);
  ASSERT_EQ(Recorder().Documents().size(), 1u);
  // The id was handed out during the save, so the game is looked up by the date its row was given.
  const std::string id =
      Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE GAMEDATETIME = '2006-09-10 0:05'");
  ASSERT_NE(id, "<none>");
  // The refilled list may place the game anywhere, so only its presence is checked.
  EXPECT_GE(RowOf(grid, QString::fromStdString(id), 2), 0);
  Recorder().Forget();
  // Dirty again with no net change: the row now has its id, and the game must not be added a
  // second time.
  grid.EditCell(0, 1);
  grid.EditCell(0, 1);
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());

  // Refresh on a dirty page: No gives the edits up, the site is told, the
  // list is read again.
  grid.OnCellChanged(0, 6, QStringLiteral("99"));
  {
    ScopedMessageBoxAnswers boxes({{"MLB Competitions", IDNO}});
    Find<QPushButton>(IDC_NFL_SCHEDULE_REFRESH)->click();
    ASSERT_EQ(boxes.Requests().size(), 1u);
    EXPECT_EQ(U8(boxes.Requests()[0].text),
              "Data in the list has changed.  Do you want to save changes?");
  }
  EXPECT_FALSE(Dirty());
  // The last status the site received has to agree with the page, since a frame goes by it.
  EXPECT_EQ(site_->statuses.back(), static_cast<DWORD>(PROPPAGESTATUS_CLEAN));
  EXPECT_NE(grid.GetCellText(0, 6), "99");
  EXPECT_TRUE(Recorder().Documents().empty());
}

TEST_F(NFLSchedulePage, ARefusedWriteIsShownAndKeepsThePageDirty) {
  CPageGridCtrl& grid = page->Grid();
  grid.OnCellChanged(RowOf(grid, QStringLiteral("501"), 2), 6, QStringLiteral("1"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("502"), 2), 6, QStringLiteral("2"));
  grid.OnCellChanged(RowOf(grid, QStringLiteral("503"), 2), 6, QStringLiteral("3"));
  // Three games are edited: the first write passes, the second is refused and the third game is
  // not sent.
  Recorder().RefuseApply(2, E_FAIL);
  {
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    EXPECT_EQ(page_->Apply(), E_FAIL);
    EXPECT_EQ(boxes.Requests().size(), 1u);
  }
  EXPECT_TRUE(Dirty());
  EXPECT_EQ(Refreshes(0), 0);
  EXPECT_EQ(Recorder().Documents().size(), 2u);
  // The list is not read again after a failure, so the refused text is still in its cell for
  // another try.
  EXPECT_EQ(grid.GetCellText(RowOf(grid, QStringLiteral("502"), 2), 6), "2");
}

// ---- The frame -------------------------------------------------------------------------------

class NFLFrame : public NFLPages {
 protected:
  void SetUp() override {
    onlyLeagueOne_ = true;
    NFLPages::SetUp();
    if (HasFatalFailure()) return;
    // The frame is given only a CLSID and creates the page itself, so the classes must be
    // registered before it opens.
    ASSERT_EQ(classes_.Register(kClasses), S_OK);
  }
  void TearDown() override {
    classes_.Revoke();
    NFLPages::TearDown();
  }
  // Runs the frame on one page with a recording site that object keeps alive during the call.
  // Every script here ends with OK or Cancel, the click that closes the dialog; what was saved is
  // checked afterwards.
  HRESULT OpenFrame(const CLSID& page, std::vector<platform::test::DialogAction> script) {
    platform::ComObject<RecordingSite>* site = nullptr;
    platform::ComObject<RecordingSite>::CreateInstance(&site);
    ComPtr<IUnknown> object(static_cast<IPropertyPageSite*>(site));
    return driverframework_test::RunPageFrame(platform::HwndFromWidget(owner_.get()), u"NFL",
                                              object.Get(), page, std::move(script));
  }
  static QTableView* List(QDialog& dialog, int id) { return Control<QTableView>(&dialog, id); }
  // The page object belongs to the frame and page_ stays null, so these tests work through the
  // widgets alone.
  static void ClickCell(QTableView* view, int row, int column) {
    const QModelIndex index = view->model()->index(row, column);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }

  // Only these three pages can be opened through OpenFrame; a test of another page needs its entry
  // here.
  static inline const platform::ClassEntry kClasses[] = {
      platform::ClassEntryFor<CNFLPPTeams>(CLSID_CNFLPPTeams, nullptr),
      platform::ClassEntryFor<CNFLPPSchedule>(CLSID_CNFLPPSchedule, nullptr),
      platform::ClassEntryFor<CNFLPPConferences>(CLSID_CNFLPPConferences, nullptr)};
  platform::ProcessClassRegistration classes_;
};

TEST_F(NFLFrame, ANewTeamIsSavedOnOk) {
  ASSERT_EQ(OpenFrame(CLSID_CNFLPPTeams,
                      {Click(ById<QAbstractButton>(IDC_NFL_TEAMS_ADD)), Do([](QDialog& dialog) {
                         QTableView* view = List(dialog, IDC_NFL_TEAMS_LIST);
                         ASSERT_NE(view, nullptr);
                         // Add appended the new team, so the last row is the one to fill in.
                         ClickCell(view, view->model()->rowCount() - 1, 4);
                         auto* edit = view->viewport()->findChild<QLineEdit*>();
                         ASSERT_NE(edit, nullptr);
                         edit->selectAll();
                         QTest::keyClicks(edit, QStringLiteral("Hartford"));
                         QTest::keyClick(edit, Qt::Key_Return);
                       }),
                       Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  EXPECT_EQ(Value(u"SELECT TMID FROM TEAMS WHERE LOC = 'Hartford'"), "33");
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(NFLFrame, TheDisabledCellTogglesAndEnablesApply) {
  ASSERT_EQ(OpenFrame(CLSID_CNFLPPSchedule, {Do([](QDialog& dialog) {
                                               QTableView* view =
                                                   List(dialog, IDC_NFL_SCHEDULE_LIST);
                                               ASSERT_NE(view, nullptr);
                                               const QModelIndex index = view->model()->index(0, 1);
                                               ASSERT_EQ(index.data().toString(), "false");
                                               auto* apply =
                                                   Control<QAbstractButton>(&dialog, ID_APPLY_NOW);
                                               ASSERT_NE(apply, nullptr);
                                               // Nothing has changed yet, so the frame must not
                                               // offer Apply.
                                               EXPECT_FALSE(apply->isEnabled());
                                               ClickCell(view, 0, 1);
                                               EXPECT_EQ(index.data().toString(), "true");
                                               ClickCell(view, 0, 1);
                                               EXPECT_EQ(index.data().toString(), "false");
                                               // The cell is back at its first value, yet Apply
                                               // stays enabled: the page goes by edits made, not by
                                               // a comparison with the stored data.
                                               EXPECT_TRUE(apply->isEnabled());
                                             }),
                                             Click(ById<QAbstractButton>(IDCANCEL))}),
            S_OK);
  // Cancel gives up the pending edits without a write.
  EXPECT_TRUE(Recorder().Documents().empty());
}

TEST_F(NFLFrame, ADisplayNameIsCutAtTwentyCharacters) {
  ASSERT_EQ(OpenFrame(CLSID_CNFLPPConferences,
                      {Do([](QDialog& dialog) {
                         QTableView* view = List(dialog, 279);
                         ASSERT_NE(view, nullptr);
                         ClickCell(view, 0, 4);
                         auto* edit = view->viewport()->findChild<QLineEdit*>();
                         ASSERT_NE(edit, nullptr);
                         edit->selectAll();
                         QTest::keyClicks(edit, QStringLiteral("Twenty-one characters"));
                         QTest::keyClick(edit, Qt::Key_Return);
                       }),
                       Click(ById<QAbstractButton>(IDOK))}),
            S_OK);
  // The editor already cut the text, so OK saves the 20 characters that were shown.
  EXPECT_EQ(Value(u"SELECT DISP_NAME FROM CONFERENCES WHERE CONFID = 1"), "Twenty-one character");
}

// ---- Registration ----------------------------------------------------------------------------

TEST_F(NFLPages, EveryPageIsRegisteredWithItsNames) {
  ASSERT_EQ(platform::test::RegisterModuleForTest(KIV2NFL_MODULE), S_OK);
  struct Case {
    const char16_t* progId;
    const CLSID* clsid;
    const char16_t* title;
  } cases[] = {
      {u"Kiv2NFL.NFLPPConferences", &CLSID_CNFLPPConferences, u"Conferences"},
      {u"Kiv2NFL.NFLPPDivisions", &CLSID_CNFLPPDivisions, u"Divisions"},
      {u"Kiv2NFL.NFLPPTeams", &CLSID_CNFLPPTeams, u"Teams"},
      {u"Kiv2NFL.NFLPPSchedule", &CLSID_CNFLPPSchedule, u"Schedule"},
      {u"Kiv2NFL.NFLPPConfig", &CLSID_CNFLPPConfig, u"Configure"},
      {u"Kiv2NFL.NFLPPCommand", &CLSID_CNFLPPCommand, u"Commands"},
      {u"Kiv2NFL.NFLPPFantasy", &CLSID_CNFLPPFantasy, u"Fantasy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.progId));
    CLSID clsid{};
    // The versioned name and the plain one must both lead to the same class.
    ASSERT_EQ(CLSIDFromProgID((std::u16string(c.progId) + u".1").c_str(), &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, *c.clsid));
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, *c.clsid));
    driverframework_test::PageInfo info;
    // A failed ASSERT inside ReadPageInfo returns from that function only; the wrapper stops the
    // test before info is compared.
    ASSERT_NO_FATAL_FAILURE(driverframework_test::ReadPageInfo(clsid, info));
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.docString, u"Kiv 2.0 NFL Data Driver");
  }
}

// An id the operator typed into a new row is the new team's id.
TEST_F(NFLTeams, ANewTeamKeepsTheIdTypedForIt) {
  CPageGridCtrl& grid = page->Grid();
  Find<QPushButton>(IDC_NFL_TEAMS_ADD)->click();
  const int added = grid.GetItemCount() - 1;
  // Column 1 is the id cell, which the page leaves empty for a new row.
  grid.OnCellChanged(added, 1, QStringLiteral("77"));
  ASSERT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(Team(u"CODE", u"77"), "new");
  // One row proves that the typed id took the place of a generated one and that no second team was
  // added under 33.
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM TEAMS WHERE CODE = 'new'"), "1");
}

}  // namespace
