// The command data refresh: which commands an output takes, the in-game
// filter, the required elements, the record sets in league order, the
// parser by driver and the order of the games.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ScoreBlocks.h"
#include "output_fixture.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/registrar.h"
#include "platform/xmldom.h"

namespace rlmx_test {
namespace {

using platform::Bstr;
using platform::ComPtr;

// Drives RefreshData from start to finish: a test stores a command and its XML answer in the
// command map, refreshes an output with the key, then looks at the record sets or leader lists in
// the output's core and at the lines logged. RefreshTest supplies one scores output and the
// helpers for this. SharedReadingTest adds a second output that reads the same command, to check
// that both follow each load. Settings may be changed between refreshes, and the next refresh
// works with the new values. Records stay in an output until they are updated or cleared, so tests
// that reuse one call ClearRecords between cases.
constexpr LONG kLeaderCommand = 0x2003;

// One record of a Score-by-League answer: the three required elements (an
// empty text leaves that element out) and further elements.
std::u16string Rec(const char16_t* compid, const char16_t* lgid, std::u16string extra = {},
                   const char16_t* htmid = u"1") {
  std::u16string xml = u"<Record>";
  if (*lgid) xml += platform::FormatWide(u"<LGID>%s</LGID>", lgid);
  if (*compid) xml += platform::FormatWide(u"<COMPID>%s</COMPID>", compid);
  if (*htmid) xml += platform::FormatWide(u"<HTMID>%s</HTMID>", htmid);
  // The further elements go in as they are, without escaping, so a caller must pass well-formed
  // XML.
  return xml + extra + u"</Record>";
}

// Puts the records under a single root, in the order given; record numbers in the log messages
// follow this order.
std::u16string Answer(const std::vector<std::u16string>& records) {
  std::u16string xml = u"<Records>";
  for (const std::u16string& record : records) xml += record;
  return xml + u"</Records>";
}

// Holds one output ready to take the command Scores, with helpers to add commands and read back
// results. A test changes only the settings it is about.
class RefreshTest : public OutputFixture {
 protected:
  // The base fixture must be set up first, because the driver name and the output are built on its
  // members.
  void SetUp() override {
    OutputFixture::SetUp();
    host.driverName = u"MLB";
    output = MakeScoresOutput();
  }
  // Runs in the reverse order of SetUp: the output goes before the fixture it was made from is
  // taken down.
  void TearDown() override {
    output.reset();
    OutputFixture::TearDown();
  }

  // Adds a command with its answer to the command map; the answer is loaded
  // as the main dialog loads it (text that does not parse gives an empty
  // document). Returns the key.
  LONG AddCommand(const char16_t* name, const std::u16string& answer, LONG cid = 0x2002) {
    CLSID clsid{};
    // EXPECT is used here because the fatal ASSERT forms work only in functions that return void,
    // and this one returns the key.
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    CommandMapEntry entry;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                               entry.Command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    entry.Command->put_Name(Bstr(name).Get());
    entry.Command->put_CID(cid);
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IXMLDOMDocument2,
                               entry.ResultDocument.ReleaseAndGetVoidAddressOf()),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // The result is left unchecked on purpose: a test may pass text that is not XML to get an
    // empty document.
    entry.ResultDocument->loadXML(Bstr(answer).Get(), &loaded);
    // Each call takes a new key, so two commands of the same name stay separate entries in the
    // map.
    const LONG key = nextKey_++;
    EXPECT_TRUE(commands.Insert(key, std::move(entry)));
    return key;
  }

  // A scores output taking "Scores", without the in-game filter.
  std::unique_ptr<CRLMXOutput> MakeScoresOutput() {
    std::unique_ptr<CRLMXOutput> made = MakeOutput();
    SetType(*made, u"ZLSTestKit.FakeTransportA");
    SetSetting(*made, u"OutputType", OUTPUT_SCORES_ERTD);
    // With the filter off, records that carry no PERIOD or INNING, as most tests use, are kept.
    SetSetting(*made, u"InGameOnly", 0);
    // The count goes with the numbered OutputCmd settings: one command means only OutputCmd_0. A
    // test that adds names must raise it too.
    SetSetting(*made, u"NumCommands", 1);
    SetSetting(*made, u"OutputCmd_0", platform::Variant(u"Scores"));
    return made;
  }

  // A reference to the output's own list, so a test can also put a set in by hand.
  std::vector<CommandRecordSet>& Sets() { return output->Core().CommandRecords; }
  // Pending messages are pumped first, so that lines still on their way are counted. Lines pile up
  // until the dialog is cleared.
  std::vector<std::u16string> Logs() {
    PumpPending();
    return mainDialog.LogLines();
  }
  // at throws for a set that does not exist, which fails the test instead of reading past the end.
  std::vector<std::u16string> Ids(size_t set = 0) {
    std::vector<std::u16string> ids;
    for (const GameRecord& game : Sets().at(set).Games) ids.push_back(game.COMPID);
    return ids;
  }

  std::unique_ptr<CRLMXOutput> output;

 private:
  // Grows with each command added and belongs to one test, as gtest makes a new fixture object for
  // each.
  LONG nextKey_ = 1;
};

TEST_F(RefreshTest, AnUnknownKeyIsLoggedAndChangesNothing) {
  output->RefreshData(9);
  EXPECT_EQ(Logs(), std::vector<std::u16string>{
                        u"RefreshData failed because a command with the key 9 was not found for "
                        u"output 1."});
  EXPECT_TRUE(Sets().empty());
}

TEST_F(RefreshTest, AnOutputWithoutCommandsIgnoresEveryCommand) {
  // Zero is a valid count that takes no command, and the refresh is skipped without a log line.
  SetSetting(*output, u"NumCommands", 0);
  output->RefreshData(AddCommand(u"Scores", Answer({Rec(u"g1", u"5")})));
  EXPECT_TRUE(Sets().empty());
  EXPECT_TRUE(Logs().empty());
}

TEST_F(RefreshTest, WithoutNumCommandsOnlyExistingSetsAreUpdated) {
  // An empty value stands for a setting that is not there, which acts differently from the count 0
  // above.
  SetSetting(*output, u"NumCommands", platform::Variant());
  const LONG key = AddCommand(u"Scores", Answer({Rec(u"g1", u"5", u"<VSCORE>3</VSCORE>")}));
  output->RefreshData(key);
  EXPECT_TRUE(Sets().empty());
  // The same answer is now taken, because a set with its league 5 and its command name exists. The
  // refresh fills this set and adds no other.
  Sets().push_back({5, 0, u"Scores", {}});
  output->RefreshData(key);
  ASSERT_EQ(Sets().size(), 1u);
  ASSERT_EQ(Sets()[0].Games.size(), 1u);
  EXPECT_EQ(Sets()[0].Games[0].VSCORE, u"3");
}

TEST_F(RefreshTest, TheInGameFilterKeepsFinalAndRunningGames) {
  SetSetting(*output, u"InGameOnly", 1);
  // The first three pass: an INNING of F keeps a game although its PERIOD is 0, and an INNING of 3
  // or a PERIOD of H is enough alone. PERIOD 0, N or P without an INNING, and a record with
  // neither, are dropped.
  output->RefreshData(AddCommand(
      u"Scores",
      Answer({Rec(u"final", u"5", u"<PERIOD>0</PERIOD><INNING>F</INNING>"),
              Rec(u"third", u"5", u"<INNING>3</INNING>"), Rec(u"half", u"5", u"<PERIOD>H</PERIOD>"),
              Rec(u"zero", u"5", u"<PERIOD>0</PERIOD>"), Rec(u"n", u"5", u"<PERIOD>N</PERIOD>"),
              Rec(u"p", u"5", u"<PERIOD>P</PERIOD>"), Rec(u"none", u"5")})));
  ASSERT_EQ(Sets().size(), 1u);
  EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"final", u"third", u"half"}));
  // The refresh also stores the setting it read in the core.
  EXPECT_EQ(output->Core().InGameOnly, 1);
}

TEST_F(RefreshTest, AnUnreadableInGameOnlyTurnsTheFilterOff) {
  // The text x is no number. The refresh logs this and goes on unfiltered, so the game with PERIOD
  // 0 is kept.
  SetSetting(*output, u"InGameOnly", platform::Variant(u"x"));
  output->RefreshData(AddCommand(u"Scores", Answer({Rec(u"g", u"5", u"<PERIOD>0</PERIOD>")})));
  EXPECT_EQ(Logs(),
            std::vector<std::u16string>{u"Failed to get the InGameOnly property for output 1."});
  EXPECT_EQ(Ids(), std::vector<std::u16string>{u"g"});
}

TEST_F(RefreshTest, AMissingRequiredElementEndsTheRefreshKeepingWhatWasParsed) {
  struct Row {
    std::u16string bad;
    const char16_t* expected;
  };
  // Each row leaves out one required element. The bad record is third in the answer, and the
  // messages count from 0, hence record 2. A missing HTMID is reported as HTEAMID.
  const Row rows[] = {
      {Rec(u"g3", u"5", {}, u""),
       u"Failed to get the HTEAMID for record 2 from the results for Command 'Scores' on output "
       u"1."},
      {Rec(u"g3", u""),
       u"Failed to get the LEAGUEID for record 2 from the results for Command 'Scores' on output "
       u"1."},
      {Rec(u"", u"5"),
       u"Failed to get the COMPID for record 2 from the results for Command 'Scores' on output "
       u"1."},
  };
  for (const Row& row : rows) {
    // The same output serves all rows, so the log and the records of the row before must go first.
    mainDialog.Clear();
    output->ClearRecords();
    output->RefreshData(
        AddCommand(u"Scores", Answer({Rec(u"g1", u"5"), Rec(u"g2", u"5"), row.bad, Rec(u"g4", u"5")})));
    EXPECT_EQ(Logs(), std::vector<std::u16string>{row.expected});
    // Records before the bad one stay, and g4 after it is not reached.
    EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"g1", u"g2"}));
  }
}

TEST_F(RefreshTest, SetsStayInLeagueOrderAndMatchTheirNameExactly) {
  SetSetting(*output, u"NumCommands", 4);
  SetSetting(*output, u"OutputCmd_1", platform::Variant(u"A"));
  SetSetting(*output, u"OutputCmd_2", platform::Variant(u"B"));
  // The setting is a small c while the command below is named C: the check whether an output takes
  // a command ignores case.
  SetSetting(*output, u"OutputCmd_3", platform::Variant(u"c"));
  // League 12 arrives first but must end up last.
  output->RefreshData(AddCommand(u"A", Answer({Rec(u"a", u"12")})));
  output->RefreshData(AddCommand(u"B", Answer({Rec(u"b", u"5")})));
  output->RefreshData(AddCommand(u"C", Answer({Rec(u"c", u"5")})));
  std::vector<std::u16string> names;
  for (const CommandRecordSet& set : Sets()) names.push_back(set.CommandName);
  // Leagues sort as numbers, so 5 comes before 12, which a text comparison would turn round. B and
  // C share league 5 and stay in order of arrival.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"B", u"C", u"A"}));
  EXPECT_EQ(Sets()[2].LeagueId, 12);

  // Two commands whose names differ in case make two sets.
  output->ClearRecords();
  SetSetting(*output, u"NumCommands", 2);
  SetSetting(*output, u"OutputCmd_0", platform::Variant(u"scores"));
  SetSetting(*output, u"OutputCmd_1", platform::Variant(u"SCORES"));
  output->RefreshData(AddCommand(u"Scores", Answer({Rec(u"x", u"5")})));
  output->RefreshData(AddCommand(u"SCORES", Answer({Rec(u"y", u"5")})));
  // Taking a command ignores case, but finding its set does not, so the second answer does not
  // land in the first set.
  ASSERT_EQ(Sets().size(), 2u);
  EXPECT_EQ(Sets()[0].CommandName, u"Scores");
  EXPECT_EQ(Sets()[1].CommandName, u"SCORES");
}

TEST_F(RefreshTest, EmptyAndUnreadableAnswers) {
  // A root without records and a document without a root are told apart: the first is reported as
  // no results, the second as a failure to get the data.
  output->RefreshData(AddCommand(u"Scores", u"<Records/>"));
  output->RefreshData(AddCommand(u"Scores", u"not xml at all"));
  EXPECT_EQ(Logs(), (std::vector<std::u16string>{
                        u"Command 'Scores' returned no score results on output 1.",
                        u"Failed to get the command data for command 'Scores' on output 1."}));
  EXPECT_TRUE(Sets().empty());
}

TEST_F(RefreshTest, TheDriverChoosesTheParser) {
  // The driver is changed after the output was made and still takes effect, since the refresh asks
  // for it anew.
  host.driverName = u"NHL";
  output->RefreshData(
      AddCommand(u"Scores", Answer({Rec(u"g", u"5", u"<PERIOD>2</PERIOD><INNING>T7</INNING>")})));
  ASSERT_EQ(Sets().size(), 1u);
  EXPECT_EQ(Sets()[0].Games.at(0).PERIOD, u"2");
  EXPECT_EQ(output->Core().DriverName, u"NHL");

  // Both answers use the id g. Without clearing, values from the first parser could remain in the
  // game and hide a difference.
  output->ClearRecords();
  // The driver name is matched in any case.
  host.driverName = u"nfl";
  output->RefreshData(AddCommand(
      u"Scores", Answer({Rec(u"g", u"5",
                             u"<PERIOD>2</PERIOD><INNING>T7</INNING><HPOSS>1</HPOSS>"
                             u"<BALLON>NTH 15</BALLON><VPITCH.VPITCHNAME>x</VPITCH.VPITCHNAME>")})));
  ASSERT_EQ(Sets().size(), 1u);
  ASSERT_EQ(Sets()[0].Games.size(), 1u);
  const GameRecord& game = Sets()[0].Games[0];
  EXPECT_EQ(game.PERIOD, u"2");
  EXPECT_EQ(game.HPOSS, 1);
  EXPECT_EQ(game.BALLON, u"NTH 15");
  // The answer does contain this element, so an empty field shows that the football parser does
  // not read it.
  EXPECT_TRUE(game.VPITCH_VPITCHNAME.empty());
}

TEST_F(RefreshTest, FantasyOutputsTakeOnlyLeaderCommands) {
  SetSetting(*output, u"OutputType", OUTPUT_FANTASY_FOOTBALL_ERTD);
  SetSetting(*output, u"OutputCmd_0", platform::Variant(u"Leaders"));
  // Two placeholder entries show whether a refresh touched the list.
  output->Core().KickerLeaders.resize(2);
  // The name fits the output's setting but the command id is not the leader one, so the command is
  // ignored without a log line.
  output->RefreshData(AddCommand(u"Leaders", u"<Records/>", 0x2033));
  EXPECT_EQ(output->Core().KickerLeaders.size(), 2u);
  EXPECT_TRUE(Logs().empty());
  // An empty answer with the right id is taken: it is logged, and the old leaders are cleared
  // rather than kept.
  output->RefreshData(AddCommand(u"Leaders", u"<Records/>", kLeaderCommand));
  EXPECT_EQ(Logs(), std::vector<std::u16string>{
                        u"Command 'Leaders' returned no fantasy football results on output 1."});
  EXPECT_TRUE(output->Core().KickerLeaders.empty());
  EXPECT_TRUE(Sets().empty());
}

TEST_F(RefreshTest, ALeadersCommandRefillsTheListsOfItsSportInDocumentOrder) {
  SetSetting(*output, u"OutputCmd_0", platform::Variant(u"Leaders"));
  SetSetting(*output, u"OutputType", OUTPUT_FANTASY_FOOTBALL_ERTD);
  CRLMXOutputCore& core = output->Core();
  // Old entries in both sports: the three passers must be replaced, the one batter must survive a
  // football refresh.
  core.PasserLeaders.resize(3);
  core.BatterLeaders.resize(1);
  output->RefreshData(AddCommand(
      u"Leaders",
      Answer({u"<Record><PLRID>a</PLRID><PASS_YDS>120</PASS_YDS></Record>",
              u"<Record><PLRID>b</PLRID><PASS_YDS>120</PASS_YDS><POINTS>4</POINTS></Record>",
              u"<Record><PLRID>c</PLRID><PASS_YDS>310</PASS_YDS></Record>"}),
      kLeaderCommand));
  std::vector<std::u16string> passers;
  for (const FantasyFootballLeader& leader : core.PasserLeaders) passers.push_back(leader.PLRID);
  // c leads with 310 yards. a and b tie at 120 and keep their order in the document.
  EXPECT_EQ(passers, (std::vector<std::u16string>{u"c", u"a", u"b"}));
  // One answer fills several lists: only b has POINTS, so only b is listed as a kicker.
  ASSERT_EQ(core.KickerLeaders.size(), 1u);
  EXPECT_EQ(core.KickerLeaders[0].PLRID, u"b");
  EXPECT_EQ(core.BatterLeaders.size(), 1u);  // the other sport's lists stay
  EXPECT_TRUE(Sets().empty());

  for (LONG type : {OUTPUT_FANTASY_BASEBALL_ERTD, OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD}) {
    SetSetting(*output, u"OutputType", type);
    // Old pitchers again in each round. The answer has no pitching values, so the list must end up
    // empty.
    core.PitcherLeaders.resize(2);
    output->RefreshData(AddCommand(
        u"Leaders",
        Answer({u"<Record><PLR.PLAYERNAME>x</PLR.PLAYERNAME><B_AB>3</B_AB><B_HR>1</B_HR></Record>",
                u"<Record><B_AB>3</B_AB><B_HR>2</B_HR></Record>",
                u"<Record><PLR.PLAYERNAME>y</PLR.PLAYERNAME><B_AB>4</B_AB><B_HR>2</B_HR>"
                u"</Record>"}),
        kLeaderCommand));
    std::vector<std::u16string> batters;
    for (const FantasyBaseballLeader& leader : core.BatterLeaders)
      batters.push_back(leader.PLR_PLAYERNAME);
    // The record without a player name is left out in spite of its numbers. In the second round
    // the list still holds two names, so it is refilled and not added to.
    EXPECT_EQ(batters, (std::vector<std::u16string>{u"y", u"x"}));
    EXPECT_TRUE(core.PitcherLeaders.empty());
  }
  // The baseball refreshes left the three football passers alone.
  EXPECT_EQ(passers.size(), core.PasserLeaders.size());
  EXPECT_TRUE(Logs().empty());
}

TEST_F(RefreshTest, GamesAreOrderedByPriorityAndDate) {
  output->RefreshData(AddCommand(
      u"Scores",
      Answer({Rec(u"two", u"5", u"<PRIORITY>2</PRIORITY>"),
              Rec(u"one-late", u"5",
                  u"<PRIORITY>1</PRIORITY><GAMEDATETIME>2005-04-13 19:05</GAMEDATETIME>"),
              Rec(u"zero", u"5", u"<PRIORITY>0</PRIORITY>"),
              Rec(u"one-early", u"5",
                  u"<PRIORITY>1</PRIORITY><GAMEDATETIME>2005-04-12 19:05</GAMEDATETIME>")})));
  // Priority 1 comes first, ordered by GAMEDATETIME, then 2, with 0 last. The answer had the later
  // of the two dates first, so the refresh itself must sort.
  EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"one-early", u"one-late", u"two", u"zero"}));
  output->ClearRecords();
  EXPECT_TRUE(Sets().empty());
}

// ---- One reading of an answer, shared by the outputs ------------------------------------

class SharedReadingTest : public RefreshTest {
 protected:
  // Both outputs have the same settings and take the same command. Its first answer is empty and
  // is replaced by the first LoadAndRefresh.
  void SetUp() override {
    RefreshTest::SetUp();
    second = MakeScoresOutput();
    key = AddCommand(u"Scores", u"<Records/>");
  }
  // The second output is released before the base takes down the first one and the fixture.
  void TearDown() override {
    second.reset();
    RefreshTest::TearDown();
  }

  // Loads the answer as the main dialog does, then refreshes both outputs.
  void LoadAndRefresh(const std::u16string& answer) {
    CommandMapEntry* entry = commands.Find(key);
    ASSERT_NE(entry, nullptr);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Loads through the map entry, not through its document directly; a later test takes the
    // direct way to show the difference. A failed ASSERT leaves only this helper, and the test
    // itself goes on.
    ASSERT_EQ(entry->LoadResult(Bstr(answer).Get(), &loaded), S_OK);
    ASSERT_TRUE(loaded);
    // Both outputs refresh from a single load, so they can share one reading of the answer.
    output->RefreshData(key);
    second->RefreshData(key);
  }
  // Finds a game in the first set by its exact id, case included. The reference points into the
  // output's own records, so it should not be held across a refresh or a clear.
  static const GameRecord& Game(CRLMXOutput& out, const char16_t* id) {
    for (const GameRecord& game : out.Core().CommandRecords.at(0).Games)
      if (game.COMPID == id) return game;
    // There is no record to return a reference to, so a missing game ends the test through the
    // exception.
    throw std::runtime_error("no such game");
  }

  std::unique_ptr<CRLMXOutput> second;
  LONG key = 0;
};

TEST_F(SharedReadingTest, EveryLoadReachesEveryOutputWhateverChanged) {
  // The first value changes only g1, the second only g2, so a load can change one record and leave
  // the other alone. The INNING of F makes g2 a game that is over.
  const auto answer = [](const char16_t* score1, const char16_t* time2) {
    return Answer({Rec(u"g1", u"5", platform::FormatWide(u"<VSCORE>%s</VSCORE>", score1)),
                   Rec(u"g2", u"5",
                       platform::FormatWide(
                           u"<VSCORE>2</VSCORE><INNING>F</INNING><GAMETIME>%s</GAMETIME>",
                           time2))});
  };
  // Changed, unchanged, and back to an earlier content: each output holds
  // exactly the last answer.
  const std::pair<const char16_t*, const char16_t*> loads[] = {
      {u"1", u"7:05"}, {u"5", u"7:05"}, {u"5", u"7:05"}, {u"1", u"7:05"}, {u"1", u"7:10"}};
  // The third load repeats the second, and the fourth returns to the first. An output that
  // compared only with some earlier content could keep the score 5 there.
  for (const auto& [score1, time2] : loads) {
    LoadAndRefresh(answer(score1, time2));
    for (CRLMXOutput* out : {output.get(), second.get()}) {
      EXPECT_EQ(Game(*out, u"g1").VSCORE, score1);
      EXPECT_EQ(Game(*out, u"g2").VSCORE, u"2");
      EXPECT_EQ(Game(*out, u"g2").GAMETIME, time2);
    }
  }

  // A page hides what a game over does not show but leaves the record as
  // the refresh set it: nothing is lost until the next change comes.
  EXPECT_TRUE(NormaliseScoreGame(output->Core().CommandRecords.at(0).Games.at(1)).hideGameTime);
  EXPECT_EQ(Game(*output, u"g2").GAMETIME, u"7:10");
  // The same answer again: an unchanged record must not lose its time.
  LoadAndRefresh(answer(u"1", u"7:10"));
  EXPECT_EQ(Game(*output, u"g2").GAMETIME, u"7:10");
  EXPECT_EQ(Game(*second, u"g2").GAMETIME, u"7:10");

  // So does an output whose records were cleared meanwhile.
  second->ClearRecords();
  // The content is unchanged, but the cleared output has nothing left, so it must be filled again
  // and not skipped as up to date.
  LoadAndRefresh(answer(u"1", u"7:10"));
  EXPECT_EQ(Game(*second, u"g1").VSCORE, u"1");
  EXPECT_EQ(Game(*second, u"g2").GAMETIME, u"7:10");
}

// A record that reads as before keeps the update its games were set from,
// whether its elements are all the same or differ only where no field is
// read; a record that changed gets a new one.
TEST_F(SharedReadingTest, ARecordThatReadsAsBeforeKeepsItsUpdate) {
  // UNREAD matches no field, so changing it alters the XML of g2 but none of the values read from
  // it.
  const auto answer = [](const char16_t* score1, const char16_t* unread2) {
    return Answer({Rec(u"g1", u"5", platform::FormatWide(u"<VSCORE>%s</VSCORE>", score1)),
                   Rec(u"g2", u"5",
                       platform::FormatWide(u"<VSCORE>2</VSCORE><UNREAD>%s</UNREAD>", unread2))});
  };
  LoadAndRefresh(answer(u"1", u"a"));
  // Returns a copy of the mark, so values taken now can be compared after later loads.
  const auto applied = [&](const char16_t* id) { return Game(*output, id).AppliedUpdate; };
  const auto first1 = applied(u"g1");
  const auto first2 = applied(u"g2");
  // Only g1 changes, from 1 to 3: it gets a new update while g2 keeps its own.
  LoadAndRefresh(answer(u"3", u"a"));
  EXPECT_NE(applied(u"g1"), first1);
  EXPECT_EQ(applied(u"g2"), first2);
  // The second output holds the very same update for g2, which shows that the outputs share one
  // reading.
  EXPECT_EQ(Game(*second, u"g2").AppliedUpdate, first2);
  // Only the unread element changes here, from a to b, so g2 still counts as unchanged.
  LoadAndRefresh(answer(u"3", u"b"));
  EXPECT_EQ(applied(u"g2"), first2);
  EXPECT_EQ(Game(*output, u"g1").VSCORE, u"3");
  EXPECT_EQ(Game(*second, u"g1").VSCORE, u"3");
}

TEST_F(SharedReadingTest, ADocumentLoadedAnotherWayIsReadAfresh) {
  LoadAndRefresh(Answer({Rec(u"g1", u"5", u"<VSCORE>1</VSCORE>")}));
  VARIANT_BOOL loaded = VARIANT_FALSE;
  // Goes round LoadResult and changes the document itself. The refresh must notice this and not
  // use its reading of the earlier answer, which had the score 1 and no g2.
  ASSERT_EQ(commands.Find(key)->ResultDocument->loadXML(
                Bstr(Answer({Rec(u"g1", u"5", u"<VSCORE>9</VSCORE>"), Rec(u"g2", u"5")})).Get(),
                &loaded),
            S_OK);
  output->RefreshData(key);
  EXPECT_EQ(Game(*output, u"g1").VSCORE, u"9");
  EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"g1", u"g2"}));
}

TEST_F(SharedReadingTest, GamesAreMatchedByCompidInAnyCase) {
  LoadAndRefresh(Answer({Rec(u"Ab1", u"5", u"<VSCORE>1</VSCORE>"),
                         Rec(u"aB1", u"5", u"<VSCORE>2</VSCORE>"), Rec(u"x", u"5")}));
  // Ab1 and aB1 are one game: it keeps the spelling seen first, and the later record's score of 2
  // wins.
  EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"Ab1", u"x"}));
  EXPECT_EQ(Game(*output, u"Ab1").VSCORE, u"2");
  LoadAndRefresh(Answer({Rec(u"AB1", u"5", u"<VSCORE>3</VSCORE>")}));
  // The third spelling updates the same game without renaming it, and x stays although this answer
  // does not contain it.
  EXPECT_EQ(Ids(), (std::vector<std::u16string>{u"Ab1", u"x"}));
  EXPECT_EQ(Game(*second, u"Ab1").VSCORE, u"3");
}

}  // namespace
}  // namespace rlmx_test
