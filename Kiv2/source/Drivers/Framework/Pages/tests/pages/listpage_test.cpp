// List pages on the real sports database: fill, edit, add, delete and the
// two-pass Apply, with the documents the database received.
#include <QLineEdit>
#include <QPushButton>

#include "pages_fixture.h"
#include "responders.h"

namespace pages_test {
namespace {

using platform::test::ScopedMessageBoxAnswers;

// Drives list pages through simulated clicks and typing, then compares the documents the database
// received with the rows it holds afterwards. A test usually opens a page, clears the recorder,
// changes cells or rows, calls Apply and reads the sent documents in order. Each changed record is
// expected as a document of its own, with deletes ahead of updates. The conference tests start
// from ten stored rows and the team tests from four, whose values differ so that a mixed-up row
// shows.
class ListPage : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure()) return;
    StoreTenConferences();
  }
  ConferencesPage* OpenConferences() {
    ConferencesPage* page = Open<ConferencesPage>();
    // Comes after the opening, so that the recorder later holds only what the test's own steps
    // sent.
    Recorder().Forget();
    return page;
  }
  std::u16string Conference(const char16_t* field, int id) {
    // Count hands back the query's value as text, so it also serves to read one field of one
    // record.
    return Count(Client(), u"SELECT " + std::u16string(field) + u" FROM CONFERENCES WHERE CONFID = " +
                               QString::number(id).toStdU16String());
  }
};

TEST_F(ListPage, FillsFromTheDatabase) {
  ConferencesPage* page = OpenConferences();
  CPageGridCtrl& grid = page->Grid();
  ASSERT_EQ(grid.GetItemCount(), 10);
  EXPECT_EQ(grid.GetColumnCount(), 6);
  // Rows count from 0 and the keys from 1, so row 2 holds CONFID 3. The item data carries the same
  // key as a number.
  EXPECT_EQ(grid.GetCellText(2, 1), QStringLiteral("3"));
  EXPECT_EQ(grid.GetCellText(2, 4), QStringLiteral("Display 3"));
  EXPECT_EQ(grid.GetItemData(2), 3);
  EXPECT_EQ(grid.ExtendedStyle(), 0x61u);
  EXPECT_TRUE(grid.RowHeader());
  EXPECT_EQ(grid.m_nPageKind, 12);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
}

TEST_F(ListPage, CleanApplyWritesNothing) {
  ConferencesPage* page = OpenConferences();
  // Apply on a clean page succeeds without sending a document or a refresh.
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(ListPage, EditedDisplayNameSendsOneUpdate) {
  ConferencesPage* page = OpenConferences();
  TypeInto(*page, 2, 4, QStringLiteral("Renamed"));
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@name"), u"CONFERENCES");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), u"Update");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/@Table"), u"CONFERENCES");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISP_NAME"), u"Renamed");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/CONFID"), u"3");
  auto fields = Fields(sent[0].Get());
  // Sorted because only the set of fields matters here. One edited cell still sends the row's
  // other fields and its key along.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::u16string>{u"CONFID", u"DISP_NAME", u"LGID", u"LONGNAME",
                                                 u"SHORTNAME"}));
  EXPECT_EQ(Conference(u"DISP_NAME", 3), u"Renamed");
  EXPECT_EQ(Conference(u"DISP_NAME", 4), u"Display 4");
  EXPECT_EQ(Refreshes(1), 1);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // The saved text is what the row holds as stored now: a later save of the
  // page sends nothing for it.
  EXPECT_FALSE(page->Grid().IsCellEdited(2, 4));
  EXPECT_EQ(page->Grid().GetCellStoredValue(2, 4), QStringLiteral("Renamed"));
  Recorder().Forget();
  // Typing there and back makes the page dirty without a real change. If row 2 still counted as
  // edited after its save, this Apply would send it again.
  TypeInto(*page, 5, 4, QStringLiteral("Other"));
  TypeInto(*page, 5, 4, QStringLiteral("Display 6"));
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
}

TEST_F(ListPage, EditedBackToTheStoredTextSendsNothing) {
  ConferencesPage* page = OpenConferences();
  TypeInto(*page, 2, 4, QStringLiteral("Other"));
  TypeInto(*page, 2, 4, QStringLiteral("Display 3"));
  // The dirty state is not taken back when the text returns to the stored one. Apply finds no
  // changed cell and sends nothing, but the main window still gets its one refresh.
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(ListPage, EnterInTheEditorKeepsTheSameTextQuiet) {
  ConferencesPage* page = OpenConferences();
  // Unlike an edit there and back, committing the unchanged text once must not make the page dirty
  // at all.
  TypeInto(*page, 2, 4, QStringLiteral("Display 3"));
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_FALSE(page->Grid().IsCellEdited(2, 4));
}

TEST_F(ListPage, DeletedRowsSendDeletesByKey) {
  ConferencesPage* page = OpenConferences();
  // Control adds to the selection, so rows 1, 4 and 6 are removed together; their keys are 2, 5
  // and 7.
  ClickCell(1, 1);
  ClickCell(4, 1, Qt::ControlModifier);
  ClickCell(6, 1, Qt::ControlModifier);
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_DELETE)->click();
  // The rows leave the grid at once, while the database loses them only in Apply.
  EXPECT_EQ(page->Grid().GetItemCount(), 7);
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  const std::u16string ids[] = {u"2", u"5", u"7"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(One(sent[i].Get(), u"/Records/Table/@action"), u"Delete");
    EXPECT_EQ(One(sent[i].Get(), u"/Records/Record/CONFID"), ids[i]);
    EXPECT_EQ(One(sent[i].Get(), u"/Records/Record/DISP_NAME"), u"<none>");
    EXPECT_EQ(One(sent[i].Get(), u"/Records/Record/SHORTNAME"), u"<none>");
  }
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES"), u"7");
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES WHERE CONFID IN (2, 5, 7)"), u"0");
  EXPECT_EQ(page->Grid().GetItemCount(), 7);
  EXPECT_EQ(Refreshes(1), 1);
}

TEST_F(ListPage, NewRowGetsItsKeyAndIsSavedOnce) {
  ConferencesPage* page = OpenConferences();
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_ADD)->click();
  ASSERT_EQ(page->Grid().GetItemCount(), 11);
  // A row not yet saved has 0 as its item data, since it has no key. After the save it holds 11.
  EXPECT_EQ(page->Grid().GetItemData(10), 0);
  TypeInto(*page, 10, 4, QStringLiteral("Fresh"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // A new record also goes out under the "Update" action. Its empty CONFID leaves the numbering to
  // the database, which gives 11 after the ten stored ones.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), u"Update");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/CONFID"), u"");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISP_NAME"), u"Fresh");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/SHORTNAME"), u"<none>");
  EXPECT_EQ(Count(Client(), u"SELECT CONFID FROM CONFERENCES WHERE DISP_NAME = 'Fresh'"), u"11");
  // The list was read again: the new row shows its key.
  ASSERT_EQ(page->Grid().GetItemCount(), 11);
  EXPECT_EQ(page->Grid().GetCellText(10, 1), QStringLiteral("11"));
  EXPECT_EQ(page->Grid().GetItemData(10), 11);
  Recorder().Forget();
  // Dirty again without a change: the saved row is not inserted twice.
  TypeInto(*page, 0, 4, QStringLiteral("X"));
  TypeInto(*page, 0, 4, QStringLiteral("Display 1"));
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
}

TEST_F(ListPage, RefusedStoreStopsDirtyWithAMessage) {
  ConferencesPage* page = OpenConferences();
  TypeInto(*page, 0, 4, QStringLiteral("A"));
  TypeInto(*page, 1, 4, QStringLiteral("B"));
  TypeInto(*page, 2, 4, QStringLiteral("C"));
  // The second document is refused. Of the three edits A is stored, B is refused and C is never
  // sent, hence two recorded documents.
  Recorder().RefuseApply(2, static_cast<HRESULT>(0x80040E2F));
  HRESULT hr = S_OK;
  {
    // The answers hold for this block only; the title has to match the box that Apply shows.
    ScopedMessageBoxAnswers boxes({{"Database Error", IDOK}});
    hr = page->Apply();
    const auto asked = boxes.Requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text,
              u"The sports database did not accept the change (0x80040E2F). Nothing after it was saved.");
    EXPECT_EQ(asked[0].type, MB_OK | MB_ICONERROR);
  }
  // The caller gets the database's own error code. What was saved before the refusal stays saved,
  // but the page remains dirty and no refresh is sent.
  EXPECT_EQ(hr, static_cast<HRESULT>(0x80040E2F));
  EXPECT_EQ(Recorder().Documents().size(), 2u);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(Conference(u"DISP_NAME", 1), u"A");
  EXPECT_EQ(Conference(u"DISP_NAME", 2), u"Display 2");
  EXPECT_EQ(Conference(u"DISP_NAME", 3), u"Display 3");
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(ListPage, AFieldTheTableLacksFailsTheApply) {
  ConferencesNopePage* page = Open<ConferencesNopePage>();
  Recorder().Forget();
  TypeInto(*page, 0, 4, QStringLiteral("A"));
  // The unknown field is found before anything is sent, so the database stays untouched and the
  // edit is still pending.
  EXPECT_EQ(page->Apply(), E_FAIL);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_EQ(Refreshes(0), 0);
}

TEST_F(ListPage, EmptyTableTakesItsFirstRowFromTheSchema) {
  ComPtr<IXMLDOMDocument> answer;
  // Runs before the page is opened, so that its fill finds no record at all.
  ASSERT_EQ(Client().QueryDocument(u"DELETE FROM CONFERENCES", answer.ReleaseAndGetAddressOf()), S_OK);
  ConferencesPage* page = OpenConferences();
  ASSERT_EQ(page->Grid().GetItemCount(), 0);
  // With no stored record there is nothing to take the fields of a new row from, so they have to
  // come from the table's schema.
  EXPECT_EQ(page->TemplateRecord(), nullptr);
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_ADD)->click();
  TypeInto(*page, 0, 4, QStringLiteral("First"));
  ASSERT_EQ(page->IsPageDirty(), S_OK);
  ASSERT_EQ(page->Grid().GetItemCount(), 1);
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), u"Update");
  // Not sorted, as the order counts here. LGID is sent although only the display name was typed,
  // and the query below finds it stored as 7.
  EXPECT_EQ(Fields(sent[0].Get()), (std::vector<std::u16string>{u"CONFID", u"LGID", u"DISP_NAME"}));
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES WHERE DISP_NAME = 'First' AND LGID = 7"),
            u"1");
  EXPECT_EQ(page->Grid().GetItemCount(), 1);
}

TEST_F(ListPage, OnlyTheRowsTheOperatorRemovedAreDeleted) {
  ConferencesPage* page = OpenConferences();
  // Another writer adds a conference after the fill: it has no row.
  ASSERT_EQ(Store(Client(), u"<Records><Table name=\"CONFERENCES\" action=\"Update\"/>"
                            u"<Record><CONFID>11</CONFID><LGID>7</LGID><SHORTNAME>S11</SHORTNAME>"
                            u"</Record></Records>"),
            S_OK);
  Recorder().Forget();
  // Row 1 is CONFID 2. Deletes must follow from the rows removed in the grid: comparing the table
  // with the grid would also delete conference 11, which has no row.
  ClickCell(1, 1);
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_DELETE)->click();
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), u"Delete");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/CONFID"), u"2");
  EXPECT_EQ(Conference(u"SHORTNAME", 11), u"S11");
  // Ten stored, one added by the other writer and one deleted leave ten.
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES"), u"10");
  // The removal was saved: a further save deletes nothing again.
  Recorder().Forget();
  TypeInto(*page, 0, 4, QStringLiteral("A"));
  ASSERT_EQ(page->Apply(), S_OK);
  // The one document is the update of row 0; a repeated delete would make it two.
  EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(ListPage, DeleteFieldsAndNewRecordText) {
  ConferencesByTextPage* page = Open<ConferencesByTextPage>();
  Recorder().Forget();
  ClickCell(2, 1);
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_DELETE)->click();
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_ADD)->click();
  // Deleting one of ten rows leaves indexes 0 to 8, so the added row is at 9.
  TypeInto(*page, 9, 4, QStringLiteral("Fresh"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table/@action"), u"Delete");
  // This page sends LGID with the key in its deletes, where the plain conference page is only
  // shown to send the key.
  EXPECT_EQ(Fields(sent[0].Get()), (std::vector<std::u16string>{u"CONFID", u"LGID"}));
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/CONFID"), u"3");
  // The text's fields in its order; the empty ones out but the key.
  EXPECT_EQ(Fields(sent[1].Get()), (std::vector<std::u16string>{u"LGID", u"CONFID", u"DISP_NAME"}));
  EXPECT_EQ(One(sent[1].Get(), u"/Records/Record/@Table"), u"CONFERENCES");
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES WHERE DISP_NAME = 'Fresh'"), u"1");
  EXPECT_EQ(Count(Client(), u"SELECT COUNT(*) FROM CONFERENCES WHERE CONFID = 3"), u"0");
}

// ---- Hidden fields and stored values (Teams) ----

class TeamsPageTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    if (HasFatalFailure()) return;
    std::u16string xml = u"<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    // Team 3 alone is in league 8, and each rank is the team's number written twice, such as 33. A
    // value taken from a wrong row is therefore visible in the sent document.
    for (int i = 1; i <= 4; ++i) {
      const std::u16string n = QString::number(i).toStdU16String();
      const std::u16string league = i == 3 ? u"8" : u"7";
      xml += u"<Record><TMID>" + n + u"</TMID><LGID>" + league + u"</LGID><TMRANK>" + n + n +
             u"</TMRANK><CODE>C" + n + u"</CODE><LOC>Town " + n + u"</LOC><SHORTNAME>T" + n +
             u"</SHORTNAME><DISABLED>0</DISABLED></Record>";
    }
    xml += u"</Records>";
    ASSERT_EQ(Store(Client(), xml), S_OK);
  }
  std::u16string Team(const char16_t* field, int id) {
    return Count(Client(), u"SELECT " + std::u16string(field) + u" FROM TEAMS WHERE TMID = " +
                               QString::number(id).toStdU16String());
  }
};

TEST_F(TeamsPageTest, HiddenFieldsKeepTheirOwnValues) {
  TeamsPage* page = Open<TeamsPage>();
  Recorder().Forget();
  ASSERT_EQ(page->Grid().GetItemCount(), 4);
  // The stored "0" is shown as "false", so comparing shown text with stored text would take every
  // such row for edited.
  EXPECT_EQ(page->Grid().GetCellText(0, 9), QStringLiteral("false"));
  TypeInto(*page, 2, 3, QStringLiteral("Moved"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);  // the untouched rows, DISABLED shown "false", send nothing
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/TMID"), u"3");
  // Rank and league go out with team 3's own values, and the untouched DISABLED goes out as the
  // stored "0", not as the "false" on screen.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/TMRANK"), u"33");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/LGID"), u"8");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISABLED"), u"0");
  EXPECT_EQ(Team(u"LOC", 3), u"Moved");
  EXPECT_EQ(Team(u"TMRANK", 3), u"33");
}

TEST_F(TeamsPageTest, ToggledCellIsWrittenAsShown) {
  TeamsPage* page = Open<TeamsPage>();
  Recorder().Forget();
  // One click on this column toggles the cell without opening an editor for typing.
  ClickCell(1, 9);
  EXPECT_EQ(page->Grid().GetCellText(1, 9), QStringLiteral("true"));
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // An edited cell is sent with its shown text, so the table now holds "true" here beside the "0"
  // of the untouched teams.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/DISABLED"), u"true");
  EXPECT_EQ(Team(u"DISABLED", 2), u"true");
}

TEST_F(TeamsPageTest, ToggledThereAndBackIsNoEdit) {
  TeamsPage* page = Open<TeamsPage>();
  Recorder().Forget();
  ClickCell(1, 9);
  ClickCell(1, 9);
  EXPECT_EQ(page->Grid().GetCellText(1, 9), QStringLiteral("false"));
  // The cell shows "false" over a stored "0" again, which must count as equal; otherwise Apply
  // would write "false" over the "0".
  EXPECT_FALSE(page->Grid().IsCellEdited(1, 9));
  EXPECT_EQ(page->Grid().GetCellStoredValue(1, 9), QStringLiteral("0"));
  ASSERT_EQ(page->Apply(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Team(u"DISABLED", 2), u"0");
}

TEST_F(TeamsPageTest, NewTeamCarriesNoFieldOfAnother) {
  TeamsPage* page = Open<TeamsPage>();
  Recorder().Forget();
  platform::test::Control<QPushButton>(owner_.get(), IDC_TEST_ADD)->click();
  // Nothing is typed after the add: the new row alone is enough for Apply to send a document.
  ASSERT_EQ(page->Apply(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // Only the key and the preset LOC are sent. A rank copied from another team would appear here
  // and in the empty TMRANK read below.
  EXPECT_EQ(Fields(sent[0].Get()), (std::vector<std::u16string>{u"TMID", u"LOC"}));
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record/LOC"), u"New Team");
  EXPECT_EQ(Count(Client(), u"SELECT TMRANK FROM TEAMS WHERE LOC = 'New Team'"), u"");
}

// ---- The save prompt ----

TEST_F(ListPage, SavePromptAnswers) {
  ComPtr<platform::ComObject<RecordingSite>> site;
  // The site is handed out as well, so that the test can read the statuses the page reports to it.
  ConferencesPage* page = Open<ConferencesPage>(&site);
  Recorder().Forget();
  // Clean: no box (the test's responders fail on any).
  EXPECT_EQ(page->ConfirmSaveOnChange(QStringLiteral("Conferences")), S_OK);
  TypeInto(*page, 0, 4, QStringLiteral("Dropped"));
  {
    ScopedMessageBoxAnswers no({{"Conferences", IDNO}});
    // No also returns S_OK, so the caller may go on. The edits are given up: the page turns clean,
    // tells its site so and sends nothing.
    EXPECT_EQ(page->ConfirmSaveOnChange(QStringLiteral("Conferences")), S_OK);
    ASSERT_EQ(no.Requests().size(), 1u);
    EXPECT_EQ(no.Requests()[0].text, u"Data in the list has changed.  Do you want to save changes?");
    EXPECT_EQ(no.Requests()[0].type, MB_YESNO | MB_ICONQUESTION);
  }
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site->statuses.back(), PROPPAGESTATUS_CLEAN);
  EXPECT_TRUE(Recorder().Documents().empty());

  TypeInto(*page, 0, 4, QStringLiteral("Kept"));
  {
    ScopedMessageBoxAnswers yes({{"Conferences", IDYES}});
    // Yes saves through the same path as Apply, and the page is clean once the database has
    // accepted the document.
    EXPECT_EQ(page->ConfirmSaveOnChange(QStringLiteral("Conferences")), S_OK);
  }
  EXPECT_EQ(Recorder().Documents().size(), 1u);
  EXPECT_EQ(Conference(u"DISP_NAME", 1), u"Kept");
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  // Yes, and the database refuses: the edits stay, the page dirty, the
  // selector back on the selection they belong to, and the caller told.
  TypeInto(*page, 0, 4, QStringLiteral("Refused"));
  QComboBox selector;
  selector.addItems({QStringLiteral("old"), QStringLiteral("new")});
  int notices = 0;
  QObject::connect(&selector, &QComboBox::currentIndexChanged, &selector, [&](int) { ++notices; });
  selector.setCurrentIndex(1);
  // Moving to index 1 has already raised a notice. Clearing the count here leaves only those
  // raised while the prompt puts the selector back.
  notices = 0;
  // The count starts at this call, not at the last Forget: one document is recorded already, and
  // the next one is refused.
  Recorder().RefuseApply(1, E_ACCESSDENIED);
  {
    ScopedMessageBoxAnswers yes({{"Conferences", IDYES}, {"Database Error", IDOK}});
    // The last argument is the index to return to after a failed save. Two boxes are expected,
    // first the question and then the database error.
    EXPECT_EQ(page->ConfirmSaveOnChange(QStringLiteral("Conferences"), &selector, 0),
              E_ACCESSDENIED);
    EXPECT_EQ(yes.Requests().size(), 2u);
  }
  EXPECT_EQ(selector.currentIndex(), 0);
  // The selector must go back without a change notice; a handler reacting to it could reload the
  // list and lose the edits kept here.
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  // The grid keeps the refused text while the database still has the last accepted one, so the
  // operator can try again.
  EXPECT_EQ(page->Grid().GetCellText(0, 4), "Refused");
  EXPECT_EQ(Conference(u"DISP_NAME", 1), u"Kept");
}

}  // namespace
}  // namespace pages_test
