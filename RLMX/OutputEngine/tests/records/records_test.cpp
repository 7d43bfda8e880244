// The record types and the text kit the parsers and writers share.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CommandRecordSet.h"
#include "GameIdIndex.h"
#include "GameRecord.h"
#include "RecordText.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/comptr.h"
#include "platform/unicode.h"
#include "platform/wstring.h"
#include "platform/xmldom.h"

namespace {

using platform::Bstr;
using platform::ComPtr;

// Checks the record types and text helpers on small values built in memory. The first tests go
// through the field table and compare its entries with the record's members. The index test holds
// GameIdIndex against a plain linear search while the game list grows, and the later ones feed the
// text, status, sorting and XML helpers edge cases with fixed results. Each test builds its own
// data, so they can run in any order. Game and Ids serve the sorting test alone.
TEST(GameRecordTest, ANewRecordIsEmptyAndCopiesAreIndependent) {
  const GameRecord empty;
  for (const GameRecordField& field : GameRecordFields()) {
    // Names the element when an expectation below fails. The char16_t name is narrowed unit by
    // unit, which keeps plain ASCII names readable.
    SCOPED_TRACE(std::string(field.element, field.element + std::char_traits<char16_t>::length(field.element)));
    // An entry points to either a text member or a number member; a null text pointer means the
    // number pointer is the one to follow.
    if (field.text)
      EXPECT_TRUE((empty.*field.text).empty());
    else
      EXPECT_EQ(empty.*field.number, 0);
  }
  GameRecord original;
  original.COMPID = u"abc";
  original.NOTEPENDING = 1;
  GameRecord copy = original;
  copy.COMPID = u"xyz";
  copy.NOTEPENDING = 0;
  copy.GPASS_YARDS = u"212";
  EXPECT_EQ(original.COMPID, u"abc");
  EXPECT_EQ(original.NOTEPENDING, 1);
  EXPECT_TRUE(original.GPASS_YARDS.empty());

  // Copying a set must copy its games too: changing the copy's game has to leave the first set's
  // game as it was.
  CommandRecordSet set{7, 0, u"Scores", {original}};
  CommandRecordSet setCopy = set;
  setCopy.Games[0].COMPID = u"changed";
  EXPECT_EQ(set.Games[0].COMPID, u"abc");
}

TEST(GameRecordTest, TheFieldTableNamesEveryElementOnceWithItsDot) {
  std::set<std::u16string> elements;
  for (const GameRecordField& field : GameRecordFields()) {
    // insert reports false for an element already in the set, so a duplicate table entry fails
    // here.
    EXPECT_TRUE(elements.insert(field.element).second);
    // Negating turns each pointer into a bool. The two differ only when exactly one pointer is
    // set, so an entry with both or neither fails.
    EXPECT_NE(!field.text, !field.number);
  }
  const GameRecordField* name = FindGameRecordField(u"VTEAMINFO.VNAME");
  // Stops the test on a null result, because the next line dereferences it.
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text, &GameRecord::VTEAMINFO_VNAME);
  EXPECT_EQ(FindGameRecordField(u"RUNNERS")->number, &GameRecord::RUNNERS);
  EXPECT_TRUE(FindGameRecordField(u"HLINE9.LINESCORE_HTEAM9"));
  EXPECT_TRUE(FindGameRecordField(u"HRSEASONSTATS5.HR_STD5"));
  EXPECT_TRUE(FindGameRecordField(u"HDEF_FUMBLE"));
  // The lookup wants the element name with its dot; the member's spelling with an underscore is
  // not found.
  EXPECT_FALSE(FindGameRecordField(u"VTEAMINFO_VNAME"));
  // In the record's order: the football leaders after BALLON, the line score
  // and home-run hitters after them, the batter after those.
  const auto fields = GameRecordFields();
  // Subtracting the table's start turns the found entry into its index. This holds only for names
  // in the table, as a null result has no position.
  auto position = [&](std::u16string_view element) {
    return FindGameRecordField(element) - fields.data();
  };
  EXPECT_EQ(position(u"PRIORITY"), 0);
  EXPECT_LT(position(u"BALLON"), position(u"GPASS_FNAME"));
  EXPECT_LT(position(u"HDEF_FUMBLE"), position(u"VLINE1.LINESCORE_LABEL1"));
  EXPECT_LT(position(u"HR5.HR_NAME5"), position(u"BATTER.BATTERNUM"));
  EXPECT_EQ(position(u"SAVEPITCH.SAVEPITCH_SAVES"), static_cast<long>(fields.size()) - 1);
}

// The index answers what a walk comparing COMPIDs in any case answers: the
// first game of an id, also for ids appended while it is in use and past
// the size its table was first made for.
TEST(GameIdIndexTest, FindsTheFirstGameOfAnIdInAnyCase) {
  std::vector<GameRecord> games;
  // Only grows the vector. Once the index exists, the caller must also report the new game through
  // Appended.
  const auto add = [&](std::u16string id) {
    games.emplace_back();
    games.back().COMPID = std::move(id);
  };
  // These take positions 0 to 5. g7 and G7 are the same id at 1 and 2, the accented id tests case
  // beyond ASCII, and the empty id at 4 is an id like the others.
  for (const char16_t* id : {u"5001", u"g7", u"G7", u"\u00c9t\u00e9", u"", u"5002"}) add(id);
  GameIdIndex index(games);
  // The reference answer: the first position whose COMPID matches in any case, or games.size()
  // when there is none.
  const auto walk = [&](std::u16string_view id) {
    size_t i = 0;
    while (i < games.size() && !platform::EqualsNoCase(games[i].COMPID, id)) ++i;
    return i;
  };
  // 500 and 50011 are a shorter and a longer neighbour of 5001 and must both miss, so a partial
  // match would show up here.
  const std::u16string_view asked[] = {u"5001", u"G7", u"g7", u"\u00e9T\u00c9", u"", u"5003",
                                       u"500", u"50011"};
  for (const std::u16string_view id : asked)
    EXPECT_EQ(index.Find(id), walk(id)) << platform::Utf16ToUtf8(id);
  EXPECT_EQ(index.Find(u"G7"), 1u);
  EXPECT_EQ(index.Find(u"nothing"), games.size());

  // Enough appended ids to outgrow the first table.
  for (int n = 0; n < 100; ++n) {
    const std::u16string id = u"new" + platform::Utf8ToUtf16(std::to_string(n));
    // Asked before the id is added: a miss returns the current size, which grows by one each
    // round, from 6 upwards.
    ASSERT_EQ(index.Find(id), games.size());
    add(id);
    // The game must already be in the vector, since the position handed over is that of its last
    // element.
    index.Appended(id, games.size() - 1);
  }
  add(u"NEW5");  // a later game of an id already there is never the answer
  index.Appended(u"NEW5", games.size() - 1);
  // Duplicates lead back to their first game: G7 at 2 gives 1, and NEW5 at 106 gives 11.
  for (const GameRecord& game : games) EXPECT_EQ(index.Find(game.COMPID), walk(game.COMPID));
  // Six games came first, so new0 is at 6 and new5 at 6 + 5 = 11.
  EXPECT_EQ(index.Find(u"new5"), 11u);
  EXPECT_EQ(index.Games(), &games);
}

TEST(RecordTextTest, RedZone) {
  struct Row {
    const char16_t* ball;
    LONG hposs, gposs;
    LONG expected;
  };
  // With HPOSS set the ball must be on the NTH side, with GPOSS set on the STH side. The yard
  // counts from 0 to 20, so 20 passes while 21 and -1 fail. The team name must match in case,
  // start the text and be followed by a space.
  const Row rows[] = {
      {u"NTH 15", 1, 0, 1}, {u"NTH 20", 1, 0, 1}, {u"NTH 21", 1, 0, 0}, {u"NTH 0", 1, 0, 1},
      {u"nth 15", 1, 0, 0}, {u"NTH15", 1, 0, 0},  {u" NTH 15", 1, 0, 0}, {u"NTH 15", 0, 0, 0},
      {u"STH 10", 0, 1, 1}, {u"NTH 10", 0, 1, 0}, {u"NTH -1", 1, 0, 0},  {u"", 1, 0, 0},
  };
  for (const Row& row : rows) {
    GameRecord game;
    game.VTEAMINFO_VNAME = u"NTH";
    game.HTEAMINFO_HNAME = u"STH";
    game.BALLON = row.ball;
    game.HPOSS = row.hposs;
    game.GPOSS = row.gposs;
    EXPECT_EQ(IsRedZone(game), row.expected) << std::string(game.BALLON.begin(), game.BALLON.end());
  }
}

TEST(RecordTextTest, GameStates) {
  for (const char16_t* text : {u"h", u"H", u"1", u"12"}) EXPECT_TRUE(IsGameUnderway(text));
  for (const char16_t* text : {u"0", u"F", u"", u"N"}) EXPECT_FALSE(IsGameUnderway(text));
  // A capital P counts even in the middle of the text; a small one does not.
  EXPECT_TRUE(IsGameInterrupted(u"xPx"));
  EXPECT_FALSE(IsGameInterrupted(u"xpx"));
  for (const char16_t* text : {u"C", u"R", u"S", u"D"}) EXPECT_TRUE(IsGameInterrupted(text));
  // Empty text counts as not started, so a game without a state falls in this group.
  for (const char16_t* text : {u"0", u"n", u"N", u""}) EXPECT_TRUE(IsGameNotStarted(text));
  EXPECT_FALSE(IsGameNotStarted(u"1"));
  EXPECT_TRUE(IsHalftime(u"H"));
  // Halftime and final compare the whole text, so a longer text such as HT or F/10 is neither.
  EXPECT_FALSE(IsHalftime(u"HT"));
  EXPECT_TRUE(IsFinal(u"f"));
  EXPECT_FALSE(IsFinal(u"F/10"));
}

TEST(RecordTextTest, DecimalValuesAndStatusCodes) {
  EXPECT_EQ(DecimalValue(u"7abc"), 7);
  EXPECT_EQ(DecimalValue(u"-5"), -5);
  EXPECT_EQ(DecimalValue(u"  +3"), 3);
  EXPECT_EQ(DecimalValue(u"x1"), 0);
  EXPECT_EQ(DecimalValue(u""), 0);
  // Too large a number stops at the largest LONG instead of wrapping round.
  EXPECT_EQ(DecimalValue(u"99999999999"), 2147483647);

  const std::u16string_view set = u"FPDRCSHOT1234567890";
  // The code is the leading run of characters found in the set. The slash is not in it, so F/10
  // ends after F, while T10 is kept whole because 1 and 0 are.
  EXPECT_EQ(StatusCode(u"F/10", set), u"F");
  EXPECT_EQ(StatusCode(u"T5", set), u"T5");
  EXPECT_EQ(StatusCode(u"PPD", set), u"PPD");
  EXPECT_EQ(StatusCode(u"T10", set), u"T10");
  EXPECT_EQ(StatusCode(u"f", set), u"");
}

TEST(RecordTextTest, FixedWidthFieldsCutOrPad) {
  EXPECT_EQ(FixedWidth(u"NTH", 5), u"NTH  ");
  EXPECT_EQ(FixedWidth(u"NTH", 5, FieldAlign::Right), u"  NTH");
  EXPECT_EQ(FixedWidth(u"North Bay", 5), u"North");
  // Right alignment affects only the padding; a text that is too long still loses its end, not its
  // start.
  EXPECT_EQ(FixedWidth(u"North Bay", 5, FieldAlign::Right), u"North");
  EXPECT_EQ(FixedWidth(u"", 2), u"  ");
  EXPECT_EQ(FixedWidth(u"abc", 0), u"");
}

// Builds a record from the sort keys alone. The id is no sort key but tells the records apart in
// the result.
GameRecord Game(LONG priority, const char16_t* date = u"", const char16_t* time = u"",
                const char16_t* home = u"", const char16_t* id = u"") {
  GameRecord game;
  game.PRIORITY = priority;
  game.STARTDATE = date;
  game.STARTTIME24 = time;
  game.HTEAMINFO_HLONGNAME = home;
  game.COMPID = id;
  return game;
}

// Reduces the games to their ids, so that a whole order can be compared in one expectation.
std::vector<std::u16string> Ids(const std::vector<GameRecord>& games) {
  std::vector<std::u16string> ids;
  for (const GameRecord& game : games) ids.push_back(game.COMPID);
  return ids;
}

TEST(RecordTextTest, GamesSortByPriorityThenStartThenHomeTeam) {
  // Priority 0 goes last, after 1 and 2, rather than first as its number would suggest.
  std::vector<GameRecord> games = {Game(2, u"", u"", u"", u"two"), Game(0, u"", u"", u"", u"zero"),
                                   Game(1, u"", u"", u"", u"one")};
  SortGameRecords(games);
  EXPECT_EQ(Ids(games), (std::vector<std::u16string>{u"one", u"two", u"zero"}));

  // Among games of priority 0 the date is not used: the later date was given first and stays
  // first.
  games = {Game(0, u"2005-04-13", u"", u"", u"late"), Game(0, u"2005-04-12", u"", u"", u"early")};
  SortGameRecords(games);
  EXPECT_EQ(Ids(games), (std::vector<std::u16string>{u"late", u"early"}));

  // The date decides first, so d2 comes last despite its early time, then the time, then the home
  // team in any case: East, South, West.
  games = {Game(1, u"2005-04-13", u"12:00", u"A", u"d2"),
           Game(1, u"2005-04-12", u"19:05", u"A", u"d1t2"),
           Game(1, u"2005-04-12", u"13:05", u"West Bay", u"d1t1w"),
           Game(1, u"2005-04-12", u"13:05", u"East Bay", u"d1t1e"),
           Game(1, u"2005-04-12", u"13:05", u"south bay", u"s1"),
           Game(1, u"2005-04-12", u"13:05", u"South Bay", u"s2")};
  SortGameRecords(games);
  EXPECT_EQ(Ids(games), (std::vector<std::u16string>{u"d1t1e", u"s1", u"s2", u"d1t1w", u"d1t2",
                                                     u"d2"}));
  // Names that differ only in case compare equal, which is why s1 and s2 above keep the order they
  // were given in.
  EXPECT_EQ(CompareGameRecords(Game(1, u"", u"", u"south bay"), Game(1, u"", u"", u"South Bay")), 0);
}

TEST(RecordTextTest, ChildTextReadsOneElementByItsDottedName) {
  ComPtr<IXMLDOMDocument2> document;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IXMLDOMDocument2, document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // Holds blanks around a value, a dotted name, a nested element, a second COMPID and an empty
  // element, one for each reading below.
  const Bstr xml(
      u"<Records><Record><COMPID> 17 </COMPID><VTEAMINFO.VNAME>NTH</VTEAMINFO.VNAME>"
      u"<GAMENOTE>first <b>bold</b> part</GAMENOTE><COMPID>18</COMPID><EMPTY/></Record></Records>");
  // A parse failure also shows in the loaded flag, so both the result and the flag are checked.
  ASSERT_EQ(document->loadXML(xml.Get(), &loaded), S_OK);
  ASSERT_EQ(loaded, VARIANT_TRUE);
  ComPtr<IXMLDOMNode> record;
  ASSERT_EQ(document->selectSingleNode(Bstr(u"/Records/Record").Get(),
                                       record.ReleaseAndGetAddressOf()),
            S_OK);
  // The first of the two COMPID elements answers, without its surrounding blanks.
  EXPECT_EQ(GetChildText(record.Get(), u"COMPID"), u"17");
  EXPECT_EQ(GetChildText(record.Get(), u"VTEAMINFO.VNAME"), u"NTH");
  EXPECT_EQ(GetChildText(record.Get(), u"GAMENOTE"), u"first bold part");
  EXPECT_EQ(GetChildText(record.Get(), u"EMPTY"), u"");
  // A missing element and a null record both read as empty text, so a caller cannot tell them from
  // an empty element.
  EXPECT_EQ(GetChildText(record.Get(), u"MISSING"), u"");
  EXPECT_EQ(GetChildText(nullptr, u"COMPID"), u"");
}

}  // namespace
