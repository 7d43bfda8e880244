// The score record parsers on real documents: which fields each element
// fills, what a missing element does, the start date and time, and the
// game-note handshake with the main dialog's window.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "GameNoteMessage.h"
#include "GameRecord.h"
#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/xmldom.h"

namespace rlmx_test {
namespace {

using platform::Bstr;
using platform::ComPtr;

using Elements = RecordElementList;


// The main dialog's window for the note: answers as scripted and copies the
// message it gets during the call.
class NoteWindow : public platform::MessageWindow {
 public:
  // Messages other than the note answer 0 and leave no trace. The struct is copied before onNote
  // runs, and answer is read after it, so a handler may still change the result of the same call.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
    if (message != WM_NEW_GAME_NOTE) return 0;
    notes.push_back(*reinterpret_cast<const GameNoteMessage*>(wParam));
    if (onNote) onNote();
    return answer;
  }
  // Result handed back to the parser: with 1 the tests expect NOTEPENDING to become 1, with 0 they
  // expect the flag to stay as it was.
  LRESULT answer = 0;
  // Empty unless a test sets it, which is why OnMessage checks it first: calling an empty
  // std::function throws.
  std::function<void()> onNote;
  std::vector<GameNoteMessage> notes;
};

// Gives each test a fresh output with one command record, league id 7, whose Games list starts
// empty. The parse helpers both work on that record by index 0, and notes stands in for the main
// dialog, so a parse that offers a note reaches it before returning.
class ParserTest : public OutputFixture {
 protected:
  // The base fixture comes first because host and MakeOutput belong to it, and the driver name is
  // in place before the output is made. A failed window creation is fatal here, so gtest skips the
  // test body but still runs TearDown.
  void SetUp() override {
    OutputFixture::SetUp();
    host.driverName = u"MLB";
    output = MakeOutput();
    ASSERT_TRUE(notes.Create());
    output->SetApplicationWindow(notes.Hwnd());
    output->Core().CommandRecords.push_back({7, 0, u"Scores", {}});
  }
  // Reverse order of SetUp: the output, which was given the window's handle, goes before the
  // window, and the base fixture last.
  void TearDown() override {
    output.reset();
    notes.Destroy();
    OutputFixture::TearDown();
  }

  // Runs one record through the baseball parser, or through the plain one when plain is true. The
  // node is held by the ComPtr for the length of the call.
  HRESULT Parse(const Elements& elements, bool plain = false) {
    const ComPtr<IXMLDOMNode> record = MakeRecordNode(elements);
    return plain ? output->Core().ParsePlainScoreRecord(0, record.Get())
                 : output->Core().FParseGameRecord(0, record.Get());
  }
  HRESULT ParseFootball(const Elements& elements) {
    const ComPtr<IXMLDOMNode> record = MakeRecordNode(elements);
    return output->Core().ParseGSISGameRecord(0, record.Get());
  }
  // Refers into the live vector. A parse that adds a game can reallocate it, so a GameRecord
  // reference may be kept over a parse only when the same id is updated; tests that do so assert
  // the size again.
  std::vector<GameRecord>& Games() { return output->Core().CommandRecords[0].Games; }
  // Throws when no game was added, so a wrong index shows as a test failure instead of an
  // undefined read.
  GameRecord& Game() { return Games().at(0); }

  std::unique_ptr<CRLMXOutput> output;
  NoteWindow notes;
};

// The fields the baseball parser stores as their element's text.
bool ReadAsText(std::u16string_view element) {
  // Elements whose field is not checked as a plain copy: numbers, joined or derived texts, and
  // those the test supplies or checks on its own. PERIOD is here because INNING overrides it.
  static const std::u16string_view computed[] = {
      u"PRIORITY", u"PERIOD", u"VPITCHWL", u"HPITCHWL", u"TOPMARK", u"BOTTOMMARK", u"STARTTIME",
      u"STARTTIME24", u"STARTDATE", u"TOP_BOTTOM", u"RUNNERS", u"GAMENOTE", u"NOTEPENDING",
      u"SAVEPITCHWL", u"COMPID"};
  for (std::u16string_view c : computed)
    if (element == c) return false;
  // The football situation and leaders belong to the football parser.
  const auto fields = GameRecordFields();
  // Works on positions in the field table, so HPOSS through HDEF_FUMBLE has to stay one unbroken
  // run there. Moving a field into or out of that run changes what the baseball tests cover.
  const auto position = FindGameRecordField(element) - fields.data();
  return position < FindGameRecordField(u"HPOSS") - fields.data() ||
         position > FindGameRecordField(u"HDEF_FUMBLE") - fields.data();
}

// Fills the whole record once, then parses the same game with almost nothing in it, to tell the
// fields that keep their value from those that a missing element clears.
TEST_F(ParserTest, EveryElementOfTheBaseballRecordFillsItsField) {
  Elements record = {{u"COMPID", u"g1"},
                     {u"PRIORITY", u"3"},
                     {u"PERIOD", u"5"},
                     {u"INNING", u"T7"},
                     {u"TOP_BOTTOM", u"t"},
                     {u"RUNNERS", u"5"},
                     {u"GAMEDATETIME", u"2005-04-12 19:05"},
                     {u"VPITCHSTATS.VPITCHWINS", u"10"},
                     {u"VPITCHSTATS.VPITCHLOSSES", u"4"},
                     {u"HPITCHSTATS.HPITCHWINS", u"2"},
                     {u"HPITCHSTATS.HPITCHLOSSES", u"9"},
                     {u"SAVEPITCH.SAVEPITCH_WINS", u"1"},
                     {u"SAVEPITCH.SAVEPITCH_LOSSES", u"0"}};
  // Each text names its own element, so a value stored in the wrong field fails the comparison,
  // which one shared text would not show.
  for (const GameRecordField& field : GameRecordFields())
    if (ReadAsText(field.element))
      record.emplace_back(field.element, std::u16string(u"text of ") + field.element);
  // Elements of the football record are not read here.
  record.emplace_back(u"BALLON", u"NTH 15");
  record.emplace_back(u"GPASS_YARDS", u"212");
  ASSERT_EQ(Parse(record), S_OK);
  ASSERT_EQ(Games().size(), 1u);
  const GameRecord& game = Game();
  // field.text is a pointer to a GameRecord member, so new text fields in the table are checked
  // without a change here. The name is narrowed for the failure message only.
  for (const GameRecordField& field : GameRecordFields()) {
    if (!ReadAsText(field.element)) continue;
    EXPECT_EQ(game.*field.text, std::u16string(u"text of ") + field.element)
        << std::string(field.element, field.element + std::char_traits<char16_t>::length(field.element));
  }
  EXPECT_EQ(game.COMPID, u"g1");
  EXPECT_EQ(game.PRIORITY, 3);
  // The record has both PERIOD 5 and INNING T7, and the inning wins.
  EXPECT_EQ(game.PERIOD, u"T7");
  // The lower-case t is stored in upper case, and the half inning also sets the two marks: a star
  // for the top, a blank for the bottom.
  EXPECT_EQ(game.TOP_BOTTOM, u"T");
  EXPECT_EQ(game.TOPMARK, u"*");
  EXPECT_EQ(game.BOTTOMMARK, u" ");
  EXPECT_EQ(game.RUNNERS, 5);
  EXPECT_EQ(game.VPITCHWL, u"10-4");
  EXPECT_EQ(game.HPITCHWL, u"2-9");
  EXPECT_EQ(game.SAVEPITCHWL, u"1-0");
  EXPECT_EQ(game.STARTDATE, u"2005-04-12");
  // The baseball parser splits at the space and leaves it on the time, so 2005-04-12 19:05 gives "
  // 19:05" here. STARTTIME is the twelve-hour form without that space.
  EXPECT_EQ(game.STARTTIME24, u" 19:05");
  EXPECT_EQ(game.STARTTIME, u"7:05");
  EXPECT_TRUE(game.BALLON.empty());
  EXPECT_TRUE(game.GPASS_YARDS.empty());
  EXPECT_EQ(output->Core().DriverName, u"MLB");
  // No debug copy of the record anywhere.
  EXPECT_FALSE(std::filesystem::exists(Home() / "testRecord.xml"));
  EXPECT_FALSE(std::filesystem::exists("testRecord.xml"));

  // The same game again with the kept elements missing.
  ASSERT_EQ(Parse({{u"COMPID", u"G1"}, {u"VTEAMINFO.VNAME", u"NTH"}}), S_OK);
  // G1 matched g1, so no game was added and the reference taken above is still good.
  ASSERT_EQ(Games().size(), 1u);
  // League, period, half inning and start outlive their missing elements; the score, priority,
  // runners and pitcher records checked further down fall back to empty or 0.
  EXPECT_EQ(game.LGINFO_LGNAME, u"text of LGINFO.LGNAME");
  EXPECT_EQ(game.PERIOD, u"T7");
  EXPECT_EQ(game.TOP_BOTTOM, u"T");
  EXPECT_EQ(game.TOPMARK, u"*");
  EXPECT_EQ(game.STARTDATE, u"2005-04-12");
  EXPECT_EQ(game.STARTTIME24, u" 19:05");
  EXPECT_EQ(game.STARTTIME, u"7:05");
  EXPECT_TRUE(game.VSCORE.empty());
  EXPECT_EQ(game.PRIORITY, 0);
  EXPECT_EQ(game.RUNNERS, 0);
  EXPECT_TRUE(game.VPITCHWL.empty());
  EXPECT_EQ(game.VTEAMINFO_VNAME, u"NTH");
}

TEST_F(ParserTest, GamesAreFoundByTheirIdInAnyCase) {
  ASSERT_EQ(Parse({{u"COMPID", u"abc"}, {u"VSCORE", u"1"}}), S_OK);
  ASSERT_EQ(Parse({{u"COMPID", u"ABC"}, {u"VSCORE", u"2"}}), S_OK);
  ASSERT_EQ(Parse({{u"COMPID", u"xyz"}}), S_OK);
  ASSERT_EQ(Games().size(), 2u);
  // The second record updated the first game, but the id keeps the spelling it was first stored
  // with.
  EXPECT_EQ(Games()[0].COMPID, u"abc");
  EXPECT_EQ(Games()[0].VSCORE, u"2");
  EXPECT_EQ(Games()[1].COMPID, u"xyz");
}

TEST_F(ParserTest, NumbersPeriodAndHalfInning) {
  struct Row {
    Elements record;
    LONG priority;
    const char16_t* period;
  };
  // The rows run in order on one game. A negative priority becomes 0, 7abc gives its leading 7,
  // and a missing one gives 0. The last row has no period at all, so its 5 is the one left by the
  // row before.
  const Row rows[] = {
      {{{u"PRIORITY", u"-5"}, {u"PERIOD", u"5"}, {u"INNING", u"T7"}}, 0, u"T7"},
      {{{u"PRIORITY", u"7abc"}, {u"PERIOD", u"5"}}, 7, u"5"},
      {{}, 0, u"5"},
  };
  for (const Row& row : rows) {
    Elements record = row.record;
    record.emplace_back(u"COMPID", u"g");
    ASSERT_EQ(Parse(record), S_OK);
    EXPECT_EQ(Game().PRIORITY, row.priority);
    EXPECT_EQ(Game().PERIOD, row.period);
  }
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"TOP_BOTTOM", u"b"}}), S_OK);
  // The three texts are joined to check them at once: blank top mark, star for the bottom, then
  // the upper-case letter.
  EXPECT_EQ(Game().TOPMARK + Game().BOTTOMMARK + Game().TOP_BOTTOM, u" *B");
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"TOP_BOTTOM", u"X"}}), S_OK);
  // X is neither half, so the marks and letter set by the previous record stay.
  EXPECT_EQ(Game().TOPMARK + Game().BOTTOMMARK + Game().TOP_BOTTOM, u" *B");
}

TEST_F(ParserTest, StartDateAndTimeOfEachParser) {
  struct Row {
    bool plain;
    std::optional<std::u16string> text;
    const char16_t* date;
    const char16_t* time24;
    const char16_t* time;
  };
  // Order matters, as each row starts from what the last one left. Without a space the baseball
  // parser takes the whole text as the time and empties the date, even for "soon", while STARTTIME
  // keeps 7:05. The plain parser stores the time without the space and leaves all three fields
  // alone when the text is not a date.
  const Row rows[] = {
      {false, u"2005-04-12 19:05", u"2005-04-12", u" 19:05", u"7:05"},
      {false, u"4/12/2005 19:05:00", u"4/12/2005", u" 19:05:00", u"7:05"},
      {false, u"19:05", u"", u"19:05", u"7:05"},
      {false, u"soon", u"", u"soon", u"7:05"},
      {false, std::nullopt, u"", u"soon", u"7:05"},
      {true, u"4/12/2005 07:05", u"4/12/2005", u"07:05", u"7:05"},
      {true, u"4/12/2005 12:30", u"4/12/2005", u"12:30", u"12:30"},
      {true, u"4/12/2005 19:05", u"4/12/2005", u"19:05", u"7:05"},
      {true, u"soon", u"4/12/2005", u"19:05", u"7:05"},
      {true, std::nullopt, u"4/12/2005", u"19:05", u"7:05"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? std::string(row.text->begin(), row.text->end()) : "missing");
    // A separate game for each parser, so neither inherits the other's start.
    Elements record = {{u"COMPID", row.plain ? u"p" : u"s"}};
    if (row.text) record.emplace_back(u"GAMEDATETIME", *row.text);
    ASSERT_EQ(Parse(record, row.plain), S_OK);
    // Right only while the plain rows come after the others: game p is added behind s and is last
    // from then on.
    const GameRecord& game = Games().back();
    EXPECT_EQ(game.STARTDATE, row.date);
    EXPECT_EQ(game.STARTTIME24, row.time24);
    EXPECT_EQ(game.STARTTIME, row.time);
  }
}

TEST_F(ParserTest, ThePlainParserReadsNoBaseballDetail) {
  ASSERT_EQ(Parse({{u"COMPID", u"p"},
                   {u"PERIOD", u"2"},
                   {u"INNING", u"T7"},
                   {u"VPITCH.VPITCHNAME", u"x"},
                   {u"BALLS", u"3"},
                   {u"RUNNERS", u"7"},
                   {u"BATTER.BATTERNAME", u"y"},
                   {u"VRANK", u"4"}},
                  true),
            S_OK);
  // INNING does not override the period here as it does in the baseball parser.
  EXPECT_EQ(Game().PERIOD, u"2");
  EXPECT_TRUE(Game().VPITCH_VPITCHNAME.empty());
  EXPECT_TRUE(Game().BALLS.empty());
  EXPECT_EQ(Game().RUNNERS, 0);
  EXPECT_TRUE(Game().BATTER_BATTERNAME.empty());
  EXPECT_EQ(Game().VRANK, u"4");
}

TEST_F(ParserTest, ARecordWithoutIdAddsNothing) {
  // The index counts from 0 but the log counts from 1, hence output 4 in the expected line.
  output->SetIndex(3);
  output->SetApplicationWindow(mainDialog.Hwnd());
  // S_FALSE passes the SUCCEEDED macro, so a caller has to compare with S_OK to notice that the
  // record was dropped.
  EXPECT_EQ(Parse({{u"VSCORE", u"1"}}), S_FALSE);
  EXPECT_TRUE(Games().empty());
  // Pending messages are handled before the log is read, so that the line has reached the dialog.
  PumpPending();
  EXPECT_EQ(mainDialog.CountLog(
                u"FParseGameRecord failed: Error getting COMPID from a record on output 4"),
            1u);
}

TEST_F(ParserTest, AChangedNoteIsOfferedOnceByValue) {
  const Elements teams = {{u"COMPID", u"g"}, {u"VTEAMINFO.VNAME", u"NTH"},
                          {u"HTEAMINFO.HNAME", u"STH"}};
  // No value leaves the GAMENOTE element out of the record altogether, which is not the same input
  // as an empty element.
  auto parseNote = [&](std::optional<std::u16string> note) {
    Elements record = teams;
    if (note) record.emplace_back(u"GAMENOTE", *note);
    return Parse(record);
  };
  notes.answer = 1;
  ASSERT_EQ(parseNote(u"12:Rain delay"), S_OK);
  ASSERT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(notes.notes[0].COMPID, u"g");
  EXPECT_EQ(notes.notes[0].LeagueId, 7);
  // The part up to the colon is replaced by the team names: 12:Rain delay goes out as NTH at
  // STH:Rain delay.
  EXPECT_EQ(notes.notes[0].Note, u"NTH at STH:Rain delay");
  EXPECT_EQ(Game().NOTEPENDING, 1);
  ASSERT_EQ(parseNote(u"12:Rain delay"), S_OK);
  EXPECT_EQ(notes.notes.size(), 1u);
  EXPECT_EQ(Game().NOTEPENDING, 1);

  // The flag is already 1 at this point, so the zero answers below show that they do not take it
  // back.
  notes.answer = 0;
  struct Row {
    std::optional<std::u16string> note;
    const char16_t* sent;
  };
  // What counts as a change is the stored raw text, not the message. "Rain delay" follows "12:Rain
  // delay" and is sent although both produce the same message, and so does the missing note after
  // "12:". A note without a colon is sent whole behind the team names.
  const Row rows[] = {{u"Rain delay", u"NTH at STH:Rain delay"},
                      {u"12:", u"NTH at STH:"},
                      {std::nullopt, u"NTH at STH:"},
                      {u"** CONFIRMED ** Guest scores", u"NTH at STH:** CONFIRMED ** Guest scores"}};
  for (const Row& row : rows) {
    ASSERT_EQ(parseNote(row.note), S_OK);
    EXPECT_EQ(notes.notes.back().Note, row.sent);
    EXPECT_EQ(Game().GAMENOTE, row.note.value_or(u""));
  }
  // One note from the first parse and one for each of the four rows; the repeated one added none.
  EXPECT_EQ(notes.notes.size(), 5u);
  EXPECT_EQ(Game().NOTEPENDING, 1);  // a parse never clears it
}

TEST_F(ParserTest, ANoteAnsweredZeroOrByAGoneWindowLeavesThePendingFlag) {
  notes.answer = 0;
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"GAMENOTE", u"a"}}), S_OK);
  EXPECT_EQ(Game().NOTEPENDING, 0);
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"GAMENOTE", u"a"}}), S_OK);
  // The note was stored although the answer was 0, so the same text is not offered again.
  EXPECT_EQ(notes.notes.size(), 1u);
  // The output still holds the handle of the destroyed window. The parse must succeed and store
  // the new note all the same. TearDown calls Destroy a second time.
  notes.Destroy();
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"GAMENOTE", u"b"}}), S_OK);
  EXPECT_EQ(Game().NOTEPENDING, 0);
  EXPECT_EQ(Game().GAMENOTE, u"b");
}

// The handler runs inside the parse, while the parser waits for the answer. A parser that held a
// non-recursive lock over the call would hang in AddCustomGameNote.
TEST_F(ParserTest, AHandlerThatCallsBackIntoTheOutputDoesNotBlock) {
  notes.answer = 1;
  notes.onNote = [&] { output->AddCustomGameNote(u"from the handler"); };
  ASSERT_EQ(Parse({{u"COMPID", u"g"}, {u"GAMENOTE", u"a"}}), S_OK);
  EXPECT_EQ(output->Core().CustomGameNotes.size(), 1u);
  EXPECT_EQ(Game().NOTEPENDING, 1);
}

// ---- The football parser -------------------------------------------------------------------

// The fields the football parser stores as their element's text.
bool FootballText(std::u16string_view element) {
  static const std::u16string_view score[] = {
      u"LGINFO.LGNAME", u"VTEAMINFO.VNAME", u"HTEAMINFO.HNAME", u"VTEAMINFO.VLONGNAME",
      u"HTEAMINFO.HLONGNAME", u"PERIOD", u"VSCORE", u"HSCORE", u"GAMETIME"};
  for (std::u16string_view s : score)
    if (element == s) return true;
  // Again a run of table positions, here with both ends included. It starts at DOWN and not at
  // HPOSS because the possession is stored as a number, not as text.
  const auto fields = GameRecordFields();
  const auto position = FindGameRecordField(element) - fields.data();
  return position >= FindGameRecordField(u"DOWN") - fields.data() &&
         position <= FindGameRecordField(u"HDEF_FUMBLE") - fields.data();
}

TEST_F(ParserTest, TheFootballParserReadsEveryElementAfresh) {
  // The two names differ on purpose: had the parser taken the host's name, the check after the
  // parse would find "another".
  output->Core().DriverName = u"NFL";
  host.driverName = u"another";
  Elements full = {{u"COMPID", u"f1"},
                   {u"PRIORITY", u"4"},
                   {u"HPOSS", u"1"},
                   {u"GPOSS", u"1"},
                   {u"GAMEDATETIME", u"4/12/2005 19:05"},
                   {u"INNING", u"T7"},
                   {u"VPITCH.VPITCHNAME", u"pitcher"},
                   {u"RUNNERS", u"3"}};
  // Counting the fields guards the loops: if the table changed and FootballText matched fewer of
  // them, the loops would still pass while checking less. The parts add up to 114.
  size_t textFields = 0;
  for (const GameRecordField& field : GameRecordFields()) {
    if (!FootballText(field.element)) continue;
    full.emplace_back(field.element, std::u16string(u"text of ") + field.element);
    ++textFields;
  }
  // Nine score texts, down, distance, ball position and 102 leader texts.
  EXPECT_EQ(textFields, 9u + 3u + 22u + 24u + 36u + 14u + 6u);
  ASSERT_EQ(ParseFootball(full), S_OK);
  ASSERT_EQ(Games().size(), 1u);
  GameRecord& game = Game();
  for (const GameRecordField& field : GameRecordFields()) {
    if (!FootballText(field.element)) continue;
    EXPECT_EQ(game.*field.text, std::u16string(u"text of ") + field.element)
        << std::string(field.element, field.element + std::char_traits<char16_t>::length(field.element));
  }
  EXPECT_EQ(game.COMPID, u"f1");
  EXPECT_EQ(game.PRIORITY, 4);
  EXPECT_EQ(game.HPOSS, 1);
  EXPECT_EQ(game.GPOSS, 1);
  EXPECT_EQ(game.STARTTIME, u"7:05");
  // No leading space, unlike the baseball parser's result for the same kind of text.
  EXPECT_EQ(game.STARTTIME24, u"19:05");
  EXPECT_EQ(game.STARTDATE, u"4/12/2005");
  // The baseball situation is not the football parser's.
  EXPECT_EQ(game.PERIOD, u"text of PERIOD");
  EXPECT_TRUE(game.VPITCH_VPITCHNAME.empty());
  EXPECT_EQ(game.RUNNERS, 0);
  // The driver name is the refresh's to take, not this parser's.
  EXPECT_EQ(output->Core().DriverName, u"NFL");

  // Every element is read afresh: a leader, the league and the possession go
  // with their elements; a start that does not read keeps the old one.
  Elements again = full;
  // LGINFO.LGNAME and PERIOD are among those removed because the baseball parser keeps both when
  // they are missing, while this one must clear them.
  std::erase_if(again, [](const auto& e) {
    return e.first == u"GPASS_LNAME" || e.first == u"LGINFO.LGNAME" || e.first == u"PRIORITY" ||
           e.first == u"GPOSS" || e.first == u"PERIOD";
  });
  // Edits the copy in place. F1 must still find game f1, 01 must not count as possession, and
  // "soon" must leave the start alone.
  for (auto& [name, text] : again) {
    if (name == u"COMPID") text = u"F1";
    if (name == u"HPOSS") text = u"01";
    if (name == u"GAMEDATETIME") text = u"soon";
  }
  ASSERT_EQ(ParseFootball(again), S_OK);
  ASSERT_EQ(Games().size(), 1u);
  EXPECT_TRUE(game.GPASS_LNAME.empty());
  EXPECT_TRUE(game.LGINFO_LGNAME.empty());
  EXPECT_TRUE(game.PERIOD.empty());
  EXPECT_EQ(game.PRIORITY, 0);
  EXPECT_EQ(game.HPOSS, 0);
  EXPECT_EQ(game.GPOSS, 0);
  EXPECT_EQ(game.GPASS_FNAME, u"text of GPASS_FNAME");
  EXPECT_EQ(game.STARTTIME + u"|" + game.STARTTIME24 + u"|" + game.STARTDATE,
            u"7:05|19:05|4/12/2005");
  EXPECT_EQ(game.COMPID, u"f1");
}

TEST_F(ParserTest, FootballPossessionAndPriorityTexts) {
  struct Row {
    std::optional<std::u16string> hposs;
    std::optional<std::u16string> priority;
    LONG possession;
    LONG stored;
  };
  // Only a 1 means possession, with or without blanks around it; 01 and Y give 0. Priority follows
  // the baseball rules: -4 becomes 0, 7x becomes 7, missing becomes 0.
  const Row rows[] = {{u"1", u"-4", 1, 0},   {u"01", std::nullopt, 0, 0}, {u"Y", u"7x", 0, 7},
                      {std::nullopt, u"2", 0, 2}, {u" 1 ", u"3", 1, 3}};
  for (const Row& row : rows) {
    Elements record = {{u"COMPID", u"f"}};
    if (row.hposs) record.emplace_back(u"HPOSS", *row.hposs);
    if (row.priority) record.emplace_back(u"PRIORITY", *row.priority);
    ASSERT_EQ(ParseFootball(record), S_OK);
    EXPECT_EQ(Game().HPOSS, row.possession) << std::string(row.hposs.value_or(u"-").begin(),
                                                           row.hposs.value_or(u"-").end());
    EXPECT_EQ(Game().PRIORITY, row.stored);
  }
}

TEST_F(ParserTest, FootballGamesByIdInAnyCaseAndTheirStart) {
  ASSERT_EQ(ParseFootball({{u"COMPID", u"g1"}, {u"VSCORE", u"3"}}), S_OK);
  ASSERT_EQ(ParseFootball({{u"COMPID", u"G1"}, {u"VSCORE", u"10"}}), S_OK);
  ASSERT_EQ(ParseFootball({{u"COMPID", u"g2"}}), S_OK);
  ASSERT_EQ(Games().size(), 2u);
  EXPECT_EQ(Games()[0].COMPID, u"g1");
  EXPECT_EQ(Games()[0].VSCORE, u"10");
  EXPECT_EQ(Games()[1].COMPID, u"g2");

  // The start as the plain parser derives it; a text that is not a date, or
  // none, keeps the last one.
  struct Row {
    std::optional<std::u16string> text;
    const char16_t* expected;  // STARTTIME|STARTTIME24|STARTDATE
  };
  // The third row moves both date and time, so the last two rows can only pass by keeping that
  // start, not the first one. The twelve-hour form drops the leading zero of 07:05 and leaves
  // 12:30 as it is.
  const Row rows[] = {
      {u"4/12/2005 19:05", u"7:05|19:05|4/12/2005"},
      {u"4/12/2005 07:05", u"7:05|07:05|4/12/2005"},
      {u"4/13/2005 12:30", u"12:30|12:30|4/13/2005"},
      {u"soon", u"12:30|12:30|4/13/2005"},
      {std::nullopt, u"12:30|12:30|4/13/2005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text ? std::string(row.text->begin(), row.text->end()) : "missing");
    Elements record = {{u"COMPID", u"g2"}};
    if (row.text) record.emplace_back(u"GAMEDATETIME", *row.text);
    ASSERT_EQ(ParseFootball(record), S_OK);
    // g2 was the second id added and no row adds another, so it stays at index 1.
    const GameRecord& game = Games()[1];
    EXPECT_EQ(game.STARTTIME + u"|" + game.STARTTIME24 + u"|" + game.STARTDATE, row.expected);
  }
}

TEST_F(ParserTest, AFootballRecordWithoutIdAddsNothing) {
  output->SetIndex(3);
  output->SetApplicationWindow(mainDialog.Hwnd());
  EXPECT_EQ(ParseFootball({{u"VSCORE", u"7"}}), S_FALSE);
  EXPECT_TRUE(Games().empty());
  PumpPending();
  // Compares the whole log, so an extra line fails as well as a missing one.
  EXPECT_EQ(mainDialog.LogLines(),
            std::vector<std::u16string>{
                u"ParseGSISGameRecord failed: Error getting COMPID from a record on output 4"});
}

TEST_F(ParserTest, AChangedFootballNoteIsOfferedAsItStands) {
  // The team names are supplied although no expected note contains them: this parser must not put
  // them in front as the baseball one does.
  const Elements teams = {{u"COMPID", u"f"}, {u"VTEAMINFO.VNAME", u"NTH"},
                          {u"HTEAMINFO.HNAME", u"STH"}};
  auto parseNote = [&](std::optional<std::u16string> note) {
    Elements record = teams;
    if (note) record.emplace_back(u"GAMENOTE", *note);
    return ParseFootball(record);
  };
  struct Row {
    std::optional<std::u16string> note;
    LRESULT answer;
    // A running total, since the window's list is not emptied between rows.
    size_t sent;  // notes sent so far
    LONG pending;
  };
  // Each row depends on the note and flag left by the one before. In the second row the window
  // would answer 1, but nothing is sent, so the flag stays 0.
  const Row rows[] = {
      {u"12:Fog", 0, 1, 0},          // preview: stored, not pending
      {u"12:Fog", 1, 1, 0},          // unchanged: nothing sent
      {u"Kick-off moved", 1, 2, 1},  // automatic: pending
      {u"12:Fog", 0, 3, 1},          // back to an earlier text: sent again; never cleared
      {std::nullopt, 0, 4, 1},       // gone: sent as an empty note
  };
  for (const Row& row : rows) {
    notes.answer = row.answer;
    ASSERT_EQ(parseNote(row.note), S_OK);
    ASSERT_EQ(notes.notes.size(), row.sent);
    EXPECT_EQ(notes.notes.back().COMPID, u"f");
    EXPECT_EQ(notes.notes.back().LeagueId, 7);
    // The note goes out exactly as stored, with its 12: prefix.
    EXPECT_EQ(notes.notes.back().Note, row.note.value_or(u""));
    EXPECT_EQ(Game().GAMENOTE, row.note.value_or(u""));
    EXPECT_EQ(Game().NOTEPENDING, row.pending);
  }
}

}  // namespace
}  // namespace rlmx_test
