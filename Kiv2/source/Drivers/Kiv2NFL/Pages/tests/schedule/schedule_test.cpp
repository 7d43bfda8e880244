// The NFL schedule's engine without widgets, on the real sports database:
// what a fill shows and keeps, and which documents a save sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CScheduleEngine.h"
#include "NFLScheduleColumns.h"
#include "nfl_database_fixture.h"

namespace {

using namespace nfl_pages_test;

// Indexes into a row's texts and stored values, equal to the positions in NFLSchedule().columns. A
// column inserted before one of them moves it.
constexpr size_t kDisabled = 1, kGameId = 2, kPriority = 4, kVisitor = 5, kVisitorScore = 6,
                 kVisitorPoss = 7, kHome = 8, kHomePoss = 10, kDate = 11;

// Plays the page's part: it fills the engine, keeps one editable row for each game and passes the
// rows back to Save. Each test starts from a fresh fill with no cell edited.
class NFLScheduleEngine : public NFLDatabase {
 protected:
  void SetUp() override {
    NFLDatabase::SetUp();
    // A fatal failure in the base's SetUp only returns from that function, so without this check
    // the fill would run on a database that was not set up.
    if (HasFatalFailure()) return;
    Fill();
  }
  // Brings the rows to the state of a page just opened: the shown texts, no edits and no chosen
  // teams. It replaces rows_, so a reference obtained from Row() does not survive it.
  void Fill() {
    ASSERT_EQ(engine_.Fill(games_), S_OK);
    rows_.clear();
    for (const ScheduleGameRow& game : games_) {
      ScheduleRowState row;
      row.data = game.data;
      row.texts = game.shown;
      row.edited.assign(game.shown.size(), false);
      row.chosen.assign(game.shown.size(), std::nullopt);
      rows_.push_back(row);
    }
    // Comes last so that the document counts in a test cover only what is sent after the fill.
    Recorder().Forget();
  }
  // Finds a row by the game id in its texts. An unknown id is reported as a failure, yet the first
  // row is returned because a reference has to refer to something; rows_ must not be empty.
  ScheduleRowState& Row(const char* game) {
    for (ScheduleRowState& row : rows_)
      if (row.texts[kGameId] == QString::fromLatin1(game)) return row;
    ADD_FAILURE() << "no game " << game;
    return rows_.front();
  }
  // Searches what the engine returned, not the editable rows, so edits do not affect it. The
  // pointer is valid until games_ is filled again.
  const ScheduleGameRow* Shown(const char* game) const {
    for (const ScheduleGameRow& row : games_)
      if (row.stored[kGameId] == QString::fromLatin1(game)) return &row;
    return nullptr;
  }
  // Acts like typing into a cell: the earlier team choice is dropped, so a team text has to be
  // looked up by its location. A test that wants a chosen team sets it after this call.
  static void Edit(ScheduleRowState& row, size_t column, const char* text) {
    row.texts[column] = QString::fromLatin1(text);
    row.edited[column] = true;
    row.chosen[column].reset();
  }
  HRESULT Save() {
    return engine_.Save(
        rows_,
        [](RecordSetDocument& document) {
          // The result is kept before the cleanup, so the appended nodes are removed whether or
          // not the send succeeded and Save still sees the failure.
          const HRESULT sent = document.Send();
          document.RemoveAppended();
          return sent;
        },
        [this](const QString& text) {
          // Records the location for the test and supplies the code that Save then returns.
          refused_.push_back(text);
          return E_INVALIDARG;
        });
  }

  // Keeps what the last fill read, which a save compares the rows with; Fill and Save therefore
  // have to go through this same engine.
  CScheduleEngine engine_{NFLSchedule()};
  std::vector<ScheduleGameRow> games_;
  std::vector<ScheduleRowState> rows_;
  std::vector<QString> refused_;
};

// Checks both sides of each derived cell. Game 503 shows "true" over a stored "false" because of
// its team, 504 shows "false" over an empty field, and "TRUE" in capitals still shows as "*".
TEST_F(NFLScheduleEngine, FillShowsDerivedTextsAndKeepsWhatIsStored) {
  ASSERT_EQ(games_.size(), 4u);  // league 1's games; 505 is another league's
  struct Case {
    const char* game;
    size_t column;
    const char* shown;
    const char* stored;
  } cases[] = {
      {"501", kPriority, "", "0"},
      {"501", kVisitorPoss, "*", "TRUE"},
      {"501", kHomePoss, "", "0"},
      {"501", kDisabled, "false", "false"},
      {"501", kVisitor, "Arizona", "1"},
      {"502", kHome, "Los Angeles", "29"},
      {"502", kHomePoss, "*", "1"},
      {"502", kPriority, "2", "2"},
      {"503", kDisabled, "true", "false"},
      {"504", kDisabled, "false", ""},
      {"502", kDate, "2006-09-10 16:05", "2006-09-10 16:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.game << "/" << c.column);
    const ScheduleGameRow* row = Shown(c.game);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->shown[c.column].toStdString(), c.shown);
    EXPECT_EQ(row->stored[c.column].toStdString(), c.stored);
    // The row's number is the game id itself, so "501" gives 501.
    EXPECT_EQ(row->data, QString::fromLatin1(c.game).toLong());
  }
}

// The stored texts sort otherwise than the games are played ("9:00" after
// "20:30", slashes after dashes); the fill lists them by start, a date it
// cannot read last.
TEST_F(NFLScheduleEngine, FillListsTheGamesByTheirStart) {
  // Builds a record with just the key fields and a new start, enough to move a stored game to
  // another time.
  const auto start = [](const char16_t* game, const char16_t* when) {
    return std::u16string(u"<Record Table=\"FB_COMPETITIONS\"><COMPID>") + game +
           u"</COMPID><LGID>1</LGID><GAMEDATETIME>" + when + u"</GAMEDATETIME></Record>";
  };
  ASSERT_EQ(Store(u"<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>" +
                  start(u"501", u"TBA") + start(u"502", u"2006/09/10 9:00") +
                  start(u"503", u"9/11/2006 1:00 PM") + start(u"504", u"2006-09-10 20:30") +
                  u"</Records>"),
            S_OK);
  // A fatal failure inside Fill leaves only Fill, so the macro is needed to end the test as well.
  ASSERT_NO_FATAL_FAILURE(Fill());
  std::vector<std::string> order;
  for (const ScheduleGameRow& game : games_) order.push_back(game.stored[kGameId].toStdString());
  // As plain text 504 would come before 502, because "-" sorts before "/". By time, 9:00 precedes
  // 20:30 on the same day, 503 follows on a later date, and "TBA" is no date.
  EXPECT_EQ(order, (std::vector<std::string>{"502", "504", "503", "501"}));
}

TEST_F(NFLScheduleEngine, UntouchedRowsSendNothing) {
  // The "0" values, the disabled visitor's game and the empty DISABLED
  // included.
  EXPECT_EQ(Save(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
  // A toggle clicked twice is back where it was.
  Edit(Row("503"), kDisabled, "true");
  // The cell is marked as edited, but its text equals what the fill showed, so the row counts as
  // untouched. Otherwise the derived "true" would replace the stored "false".
  EXPECT_EQ(Save(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
}

// Changes a single score and checks that the rest of the record goes out in stored form, not as
// the cells show it.
TEST_F(NFLScheduleEngine, AnEditedGameKeepsItsTeamAndHiddenFields) {
  Edit(Row("502"), kVisitorScore, "14");
  ASSERT_EQ(Save(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  IXMLDOMDocument* document = sent[0].Get();
  EXPECT_EQ(Shape(document),
            (std::vector<std::string>{"Table FB_COMPETITIONS Update", "Record FB_COMPETITIONS",
                                      "Resolve", "Record NEWUPDATE", "Table NEWUPDATE Resolve"}));
  // The cell reads "Los Angeles", a location of two teams. The id has to come from the fill, as a
  // lookup by text would be refused.
  EXPECT_EQ(One(document, u"/Records/Record[1]/HTMID"), "29");
  EXPECT_EQ(One(document, u"/Records/Record[1]/VSCORE"), "14");
  EXPECT_EQ(One(document, u"/Records/Record[1]/PRIORITY"), "2");
  EXPECT_EQ(One(document, u"/Records/Record[1]/GROUPID"), "W1");
  EXPECT_EQ(One(document, u"/Records/Record[1]/DISABLED"), "false");
  EXPECT_EQ(One(document, u"/Records/Record[1]/GPOSS"), "0");
  EXPECT_EQ(One(document, u"/Records/Record[1]/HPOSS"), "1");
  // An update's change row drops the teams and the start, which are needed only to find a new game
  // whose id is not known yet.
  EXPECT_EQ(Fields(document, u"NEWUPDATE"),
            (std::vector<std::string>{"COMPID", "UPDATEID", "TABLENAME", "LGID", "FLAG"}));
  EXPECT_EQ(One(document, u"/Records/Resolve/Field"), "UPDATEID");
  // The three parameters are the table name, the game id and the league, which identify the change
  // row being resolved.
  EXPECT_EQ(Texts(document, u"/Records/Resolve/Param").size(), 3u);
  EXPECT_EQ(Game(u"VSCORE", u"502"), "14");
  EXPECT_EQ(Game(u"HTMID", u"502"), "29");
  EXPECT_EQ(Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE COMPID = '502'"), "1");
}

// The feed moves scores while the page is open: a save writes only what the
// operator changed, over the game as it is stored now.
TEST_F(NFLScheduleEngine, ASaveKeepsWhatTheFeedStoredSinceTheFill) {
  ASSERT_EQ(Store(u"<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>"
                  u"<Record Table=\"FB_COMPETITIONS\"><COMPID>501</COMPID><LGID>1</LGID>"
                  u"<VSCORE>10</VSCORE></Record>"
                  u"<Record Table=\"FB_COMPETITIONS\"><COMPID>502</COMPID><LGID>1</LGID>"
                  u"<HSCORE>6</HSCORE><PERIOD>2</PERIOD></Record></Records>"),
            S_OK);
  // The feed's own document must not count as one of the save's.
  Recorder().Forget();
  Edit(Row("502"), kVisitorScore, "3");
  ASSERT_EQ(Save(), S_OK);
  const auto sent = Sent();
  // Game 501 also differs from what the fill read, but the operator did not touch it, so it gets
  // no document.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record[1]/COMPID"), "502");
  // This is the score stored after the fill. Sending the value the page still holds would undo the
  // feed's change.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record[1]/HSCORE"), "6");
  EXPECT_EQ(Game(u"VSCORE", u"501"), "10");
  EXPECT_EQ(Game(u"VSCORE", u"502"), "3");
  EXPECT_EQ(Game(u"HSCORE", u"502"), "6");
  EXPECT_EQ(Game(u"PERIOD", u"502"), "2");
}

// Runs each conversion from an edited text to a stored value. The two home team cases of a save
// differ by the choice: "Los Angeles" works here because team 26 was chosen, while "Buffalo" needs
// no choice as its location names one team.
TEST_F(NFLScheduleEngine, EditedCellsAreWrittenInStoredForm) {
  struct Case {
    const char* name;
    const char* game;
    size_t column;
    const char* text;
    std::optional<const char*> chosen;
    const char16_t* field;
    const char* stored;
  } cases[] = {
      {"the other Los Angeles chosen", "502", kHome, "Los Angeles", "26", u"HTMID", "26"},
      {"possession cleared", "501", kVisitorPoss, " ", std::nullopt, u"GPOSS", "0"},
      {"possession given", "501", kHomePoss, "*", std::nullopt, u"HPOSS", "1"},
      {"a team typed", "501", kVisitor, "Buffalo", std::nullopt, u"VTMID", "4"},
      {"priority typed", "501", kPriority, "5", std::nullopt, u"PRIORITY", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the previous case's saved values the new baseline and clears the recorded documents,
    // so each case expects exactly one. The row has to be looked up after this.
    Fill();
    ScheduleRowState& row = Row(c.game);
    Edit(row, c.column, c.text);
    // Has to follow Edit, which clears the choice.
    if (c.chosen) row.chosen[c.column] = QString::fromLatin1(*c.chosen);
    ASSERT_EQ(Save(), S_OK);
    ASSERT_EQ(Recorder().Documents().size(), 1u);
    EXPECT_EQ(Game(c.field, platform::Utf8ToUtf16(c.game).c_str()), c.stored);
  }
}

// The row holds a valid score edit beside the ambiguous team. The score must stay at 7, which
// shows that the rows are read back before the first document goes out.
TEST_F(NFLScheduleEngine, ALocationOfTwoTeamsIsRefusedBeforeAnythingIsSent) {
  Edit(Row("501"), kVisitorScore, "21");
  Edit(Row("501"), kHome, "Los Angeles");
  EXPECT_EQ(Save(), E_INVALIDARG);
  ASSERT_EQ(refused_.size(), 1u);
  EXPECT_EQ(refused_[0].toStdString(), "Los Angeles");
  EXPECT_TRUE(Recorder().Documents().empty());
  EXPECT_EQ(Game(u"VSCORE", u"501"), "7");
}

TEST_F(NFLScheduleEngine, DeletedRowsDeleteOnlyGamesTheListShowed) {
  // Taking the row out is all the page does to delete a game; the engine notices that a game it
  // filled has no row any more.
  rows_.erase(
      std::remove_if(rows_.begin(), rows_.end(),
                     [](const ScheduleRowState& row) { return row.texts[kGameId] == u"503"; }),
      rows_.end());
  // Stored by the feed after the fill: no row, and left alone.
  ASSERT_EQ(Store(u"<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>"
                  u"<Record Table=\"FB_COMPETITIONS\"><COMPID>506</COMPID><LGID>1</LGID>"
                  u"<VTMID>7</VTMID><HTMID>8</HTMID><GAMEDATETIME>2006-09-12 20:00</GAMEDATETIME>"
                  u"</Record></Records>"),
            S_OK);
  Recorder().Forget();
  ASSERT_EQ(Save(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // One document shows that the remaining unedited rows add nothing and that 506, absent from both
  // the fill and the rows, is not taken for a deleted game.
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Table[1]/@action"), "Delete");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record[1]/COMPID"), "503");
  EXPECT_EQ(One(sent[0].Get(), u"/Records/Record[1]/LGID"), "1");
  EXPECT_EQ(Game(u"COMPID", u"503"), "<none>");
  EXPECT_EQ(Game(u"COMPID", u"506"), "506");
}

// Follows a row without a game id through the insert, the resolving of its new id and the refill
// that makes it an ordinary stored game.
TEST_F(NFLScheduleEngine, ANewGameIsInsertedOnceWithItsChangeRow) {
  ScheduleRowState row;
  row.texts.assign(81, QString());
  row.edited.assign(81, false);
  row.chosen.assign(81, std::nullopt);
  row.texts[kDisabled] = QStringLiteral("false");
  row.texts[kDate] = QStringLiteral("2006-09-17 13:00");
  row.texts[kVisitor] = QStringLiteral("Los Angeles");
  row.chosen[kVisitor] = QStringLiteral("29");
  row.texts[kHome] = QStringLiteral("Buffalo");
  row.chosen[kHome] = QStringLiteral("4");
  // The row keeps data at 0 and an empty id text, and none of its cells is marked as edited; the
  // missing id alone makes it a new game.
  rows_.push_back(row);
  ASSERT_EQ(Save(), S_OK);
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  IXMLDOMDocument* document = sent[0].Get();
  // Compared with an update there is a second Resolve, after the change row, which finds the id
  // the new game was given.
  EXPECT_EQ(
      Shape(document),
      (std::vector<std::string>{"Table FB_COMPETITIONS Update", "Record FB_COMPETITIONS", "Resolve",
                                "Record NEWUPDATE", "Resolve", "Table NEWUPDATE Resolve"}));
  const auto fields = Fields(document, u"FB_COMPETITIONS");
  // GROUPID and PRIORITY are empty in this row and drop out between LGID and VTMID. COMPID is
  // empty too but stays, as the form's newRecordKeep lists it.
  EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 4),
            (std::vector<std::string>{"DISABLED", "COMPID", "LGID", "VTMID"}));
  EXPECT_EQ(One(document, u"/Records/Record[1]/COMPID"), "");
  EXPECT_EQ(One(document, u"/Records/Record[1]/LGID"), "1");
  EXPECT_EQ(One(document, u"/Records/Record[1]/GPOSS"), "0");
  EXPECT_EQ(Fields(document, u"NEWUPDATE"),
            (std::vector<std::string>{"COMPID", "UPDATEID", "TABLENAME", "LGID", "FLAG", "VTMID",
                                      "HTMID", "GAMEDATETIME"}));
  EXPECT_EQ(One(document, u"/Records/Record[2]/VTMID"), "29");
  // The league, both teams and the start stand in for the id that does not exist yet.
  EXPECT_EQ(Texts(document, u"/Records/Resolve[2]/Param").size(), 4u);
  EXPECT_EQ(One(document, u"/Records/Resolve[2]/Field"), "COMPID");
  // The id is not known in advance, so the test finds the game by a start that no other game here
  // uses.
  const std::string id =
      Value(u"SELECT COMPID FROM FB_COMPETITIONS WHERE GAMEDATETIME = '2006-09-17 13:00'");
  ASSERT_NE(id, "<none>");
  EXPECT_EQ(Value(u"SELECT HTMID FROM FB_COMPETITIONS WHERE COMPID = " + platform::Utf8ToUtf16(id)),
            "4");
  EXPECT_EQ(
      Value(u"SELECT COUNT(*) FROM NEWUPDATE WHERE COMPID = '" + platform::Utf8ToUtf16(id) + u"'"),
      "1");
  // After the page's refill the game has its id: nothing is sent again.
  Fill();
  // The four games of the first fill and the new one. Its row now has an id and equals what is
  // stored, so a second save finds nothing to insert.
  ASSERT_EQ(games_.size(), 5u);
  ASSERT_EQ(Save(), S_OK);
  EXPECT_TRUE(Recorder().Documents().empty());
}

// Three games are edited and the second send fails. Each document stands alone: 501 stays written,
// 502 keeps its old score, and 504 is not sent.
TEST_F(NFLScheduleEngine, TheFirstRefusalStopsTheSave) {
  Edit(Row("501"), kVisitorScore, "10");
  Edit(Row("502"), kVisitorScore, "11");
  Edit(Row("504"), kVisitorScore, "12");
  Recorder().RefuseApply(2, E_ACCESSDENIED);
  EXPECT_EQ(Save(), E_ACCESSDENIED);
  // The refused document is counted as well; a third would mean that the save went on after the
  // failure.
  EXPECT_EQ(Recorder().Documents().size(), 2u);
  EXPECT_EQ(Game(u"VSCORE", u"501"), "10");
  EXPECT_EQ(Game(u"VSCORE", u"502"), "0");
  EXPECT_EQ(Game(u"VSCORE", u"504"), "");
}

TEST_F(NFLScheduleEngine, WithoutADatabaseNothingIsReadOrWritten) {
  Edit(Row("501"), kVisitorScore, "10");
  Client().Close();
  // S_FALSE is a success code, so a SUCCEEDED check would not tell this from a completed save. The
  // edit above gives the save something it would otherwise send.
  EXPECT_EQ(Save(), S_FALSE);
  std::vector<ScheduleGameRow> games;
  EXPECT_EQ(engine_.Fill(games), S_FALSE);
  EXPECT_TRUE(games.empty());
  EXPECT_TRUE(Recorder().Documents().empty());
}

}  // namespace
