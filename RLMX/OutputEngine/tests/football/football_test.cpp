// The football pages: the blocks of the scores page and of the expanded
// page from records set field by field, and both writers on an output opened
// on a kit transport with the recording RTD protocol; each case calls
// DispatchWrite itself (the hold time of 99 s keeps the worker's own tick
// away) and reads what the protocol recorded and what the windows got.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "FootballBlocks.h"
#include "GameNoteText.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "platform/wstring.h"

namespace rlmx_test {
namespace {

using platform::ComPtr;
using platform::Variant;
using Settings = std::map<std::u16string, std::optional<LONG>>;

constexpr const char16_t* kTransport = u"ZLSTestKit.FakeTransportA";
constexpr LONG kNoTickHoldTime = 99;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string Spaces(size_t count) { return std::u16string(count, u' '); }
std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// "sign/frame" of every SendSelectFrame.
std::vector<std::string> Frames(const std::vector<Sent>& sends) {
  // Argument 1 of a recorded SelectFrame is the sign and argument 2 the frame, so "21/6" means
  // frame 6 on sign 21.
  std::vector<std::string> frames;
  for (const Sent& s : OfKind(sends, u"SelectFrame"))
    frames.push_back(std::to_string(s.Arg(1)) + "/" + std::to_string(s.Arg(2)));
  return frames;
}

std::u16string TextOf(const std::vector<RecordedMessage>& messages, UINT message) {
  for (const RecordedMessage& m : messages)
    if (m.message == message) return m.text;
  return u"<none>";
}
std::vector<std::u16string> Logs(const std::vector<RecordedMessage>& messages) {
  std::vector<std::u16string> lines;
  for (const RecordedMessage& m : messages)
    if (m.message == WM_OUTPUT_LOG) lines.push_back(m.text);
  return lines;
}

// A game in the second quarter, the visitor on the move, every featured
// leader filled.
GameRecord InProgress(const std::u16string& name = u"North City") {
  // The name goes into both COMPID and the visitor's long name, so games built with different
  // names are different games and can be recognised on a page. The visitor leads in passing (150
  // to 120) and receiving (80 to 50), the home side in rushing (60 to 45), so the featured leaders
  // come from both teams.
  GameRecord g;
  g.COMPID = name;
  g.STARTDATE = u"4/12/2005";
  g.STARTTIME = u"7:05";
  g.VTEAMINFO_VNAME = u"NTH";
  g.VTEAMINFO_VLONGNAME = name;
  g.VSCORE = u"14";
  g.GPOSS = 1;
  g.HTEAMINFO_HNAME = u"STH";
  g.HTEAMINFO_HLONGNAME = u"South Bay";
  g.HSCORE = u"7";
  g.PERIOD = u"2";
  g.DOWN = u"3";
  g.TOGO = u"7";
  g.BALLON = u"NTH 35";
  g.GAMETIME = u"8:12";
  g.GPASS_FNAME = u"Guest";
  g.GPASS_LNAME = u"Passer";
  g.GPASS_COMP = u"11";
  g.GPASS_ATT = u"20";
  g.GPASS_YARDS = u"150";
  g.GPASS_TD = u"1";
  g.HPASS_FNAME = u"Home";
  g.HPASS_LNAME = u"Passer";
  g.HPASS_COMP = u"9";
  g.HPASS_ATT = u"18";
  g.HPASS_YARDS = u"120";
  g.HPASS_TD = u"0";
  g.GRUSH1_FNAME = u"Guest";
  g.GRUSH1_LNAME = u"Runner";
  g.GRUSH1_ATT = u"10";
  g.GRUSH1_YARDS = u"45";
  g.GRUSH1_TD = u"0";
  g.HRUSH1_FNAME = u"Home";
  g.HRUSH1_LNAME = u"Runner";
  g.HRUSH1_ATT = u"12";
  g.HRUSH1_YARDS = u"60";
  g.HRUSH1_TD = u"1";
  g.GREC1_FNAME = u"Guest";
  g.GREC1_LNAME = u"Catcher";
  g.GREC1_REC = u"5";
  g.GREC1_YARDS = u"80";
  g.GREC1_TD = u"1";
  g.HREC1_FNAME = u"Home";
  g.HREC1_LNAME = u"Catcher";
  g.HREC1_REC = u"4";
  g.HREC1_YARDS = u"50";
  g.HREC1_TD = u"0";
  return g;
}

std::u16string ScoresBlock(const GameRecord& game) {
  std::u16string text;
  // The builder takes the record as the feed gave it together with its normalised form. Taking
  // both from the same game here keeps the two in step.
  AppendFootballGameBlock(text, game, NormaliseFootballGame(game));
  return text;
}
std::u16string ExpandedBlock(const GameRecord& game) {
  std::u16string text;
  AppendExpandedFootballBlock(text, game, NormaliseFootballGame(game));
  return text;
}

// ---- The scores block ---------------------------------------------------------------------------

TEST(FootballBlockTest, AGameInProgressMatchesItsGoldenBlock) {
  // The averages are worked out from the record: 11 of 20 is 55.0 percent, 150 yards are 7.5 per
  // attempt and 13.6 per completion, 60 yards on 12 runs are 5.0, and 80 yards on 5 catches are
  // 16.0.
  const std::u16string golden =
      u"4/12/2005 " u"7:05 " u"NTH  " u"North City" + Spaces(10) + u"14" u"*" u"STH  " +
      u"South Bay" + Spaces(11) + u" 7" u" " u" 2" u"3" u" 7" u"NTH 35" u"8:12 " +
      u"G. Passer" + Spaces(11) + u"NTH" u"20" u"11" u" 55.0" u"150" u"  7.5" u" 13.6" u"1" +
      u"H. Runner" + Spaces(11) + u"STH" u"12" u" 60" u"  5.0" u"1" +
      u"G. Catcher" + Spaces(10) + u"NTH" u" 5" u" 80" u" 16.0" u"1" + Spaces(100) + u"2ND     " + u"3RD AND 7 ON NTH 35" + Spaces(11) + Spaces(25);
  // Checking the expected text first tells a miscounted blank in the test apart from a wrong
  // block.
  ASSERT_EQ(golden.size(), kFootballGameBlockWidth);
  EXPECT_EQ(U8(ScoresBlock(InProgress())), U8(golden));
}

TEST(FootballBlockTest, EachRecordShowsItsStateLeadersAndTexts) {
  struct Case {
    const char* label;
    std::function<void(GameRecord&)> change;
    std::vector<std::pair<size_t, std::u16string>> expected;  // position, text
  };
  // The passer area from 87 to 133 without a player: name and team are blank (20 + 3), so are the
  // counts, yards and touchdowns, but the three averages still print 0.0.
  const std::u16string noPasser = Spaces(23) + Spaces(4) + u"  0.0" + Spaces(3) + u"  0.0  0.0 ";
  // The rows lean on a few rules. A tie in yards features the home player. A chosen leader without
  // a last name is left blank, not replaced by the other team's. A game not started hides its
  // scores and leaders but keeps the clock and the possession star. Down texts exist for downs 1
  // to 4 only.
  const Case cases[] = {
      {"in progress",
       [](GameRecord&) {},
       {{20, u"North City"}, {40, u"14"}, {42, u"*"}, {48, u"South Bay"}, {68, u" 7"}, {70, u" "},
        {71, u" 2"}, {82, u"8:12 "}, {301, u"2ND     "}, {309, u"3RD AND 7 ON NTH 35 "}}},
      {"the home side has the ball",
       [](GameRecord& g) {
         g.GPOSS = 0;
         g.HPOSS = 1;
       },
       {{42, u" "}, {70, u"*"}}},
      {"equal passing yards go home",
       [](GameRecord& g) { g.GPASS_YARDS = g.HPASS_YARDS = u"150"; },
       {{87, u"H. Passer           STH18 9 50.0150  8.3 16.70"}}},
      {"the visitor's passer without a last name",
       [](GameRecord& g) { g.GPASS_LNAME.clear(); },
       {{87, noPasser}}},
      {"overtime", [](GameRecord& g) { g.PERIOD = u"5"; }, {{71, u"OT"}, {301, u"OVERTIME"}}},
      {"final",
       [](GameRecord& g) { g.PERIOD = u"F"; },
       {{68, u" 7 "}, {40, u"14 "}, {71, u" F    "}, {82, Spaces(5)},
        {87, u"G. Passer"}, {301, u"FINAL   "}, {309, Spaces(30)}}},
      {"halftime",
       [](GameRecord& g) { g.PERIOD = u"h"; },
       {{42, u" "}, {71, u" h    "}, {82, Spaces(5)}, {301, u"HALFTIME"}, {309, Spaces(30)}}},
      {"postponed",
       [](GameRecord& g) { g.PERIOD = u"PPD"; },
       {{40, u"14 "}, {71, u"PP    "}, {82, Spaces(5)}, {301, Spaces(8)}, {309, Spaces(30)}}},
      {"not started",
       [](GameRecord& g) { g.PERIOD = u"0"; },
       {{0, u"4/12/2005 7:05 "}, {40, u"  *"}, {68, u"   "}, {71, u"       "}, {82, u"8:12 "},
        {87, noPasser}, {133, Spaces(28) + u"  0.0 "}, {167, Spaces(28) + u"  0.0 "},
        {301, Spaces(38)}}},
      {"first down", [](GameRecord& g) { g.DOWN = u"1"; }, {{309, u"1ST AND 7 ON NTH 35"}}},
      {"no down", [](GameRecord& g) { g.DOWN = u"0"; }, {{309, Spaces(30)}}},
      {"a fifth down", [](GameRecord& g) { g.DOWN = u"5"; }, {{309, Spaces(30)}}},
      {"long names",
       [](GameRecord& g) {
         g.VTEAMINFO_VLONGNAME = u"Northernmost City Rangers!";
         g.VTEAMINFO_VNAME = u"NORTHS";
         g.GPASS_LNAME = u"Passer-Longer-Than-Twenty";
       },
       {{15, u"NORTHNorthernmost City Ra14"}, {87, u"G. Passer-Longer-ThaNOR20"}}},
      {"a note as stored", [](GameRecord& g) { g.GAMENOTE = u"Guest scores"; },
       {{201, u"Guest scores "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a new copy of the running game, so an expected position left out of a
    // row is simply not checked and does not carry over from the row before.
    GameRecord game = InProgress();
    c.change(game);
    const GameRecord before = game;
    const std::u16string block = ScoresBlock(game);
    ASSERT_EQ(block.size(), kFootballGameBlockWidth);
    for (const auto& [position, text] : c.expected)
      EXPECT_EQ(U8(block.substr(position, text.size())), U8(text)) << position;
    // What the page hides stays in the record until the feed changes it.
    for (const GameRecordField& field : GameRecordFields()) {
      // The table lists fields of other kinds too, for which the text pointer is null and must not
      // be followed.
      if (field.text) {
        EXPECT_EQ(game.*field.text, before.*field.text) << U8(field.element);
      }
    }
  }
  // Whatever the record holds, the block keeps its length.
  GameRecord full;
  // Forty characters are wider than the 20 of a name column and far wider than the numbers, so a
  // field that is not cut would show up as a longer block.
  for (const GameRecordField& field : GameRecordFields())
    if (field.text) full.*field.text = std::u16string(40, u'9');
  EXPECT_EQ(ScoresBlock(full).size(), kFootballGameBlockWidth);
}

// ---- The expanded block ---------------------------------------------------------------------------

TEST(FootballBlockTest, TheExpandedBlockHoldsEveryLeaderAtItsPosition) {
  GameRecord game = InProgress();
  // The passer's numbers are changed to give round results: 15 of 20 is 75.0, 210 yards are 10.5
  // per attempt and 14.0 per completion.
  game.GPASS_COMP = u"15";
  game.GPASS_YARDS = u"210";
  game.GPASS_LONG = u"44";
  game.GPASS_SACKS = u"2";
  game.GPASS_SACKYARDS = u"13";
  game.GPASS_INT = u"1";
  game.GPASS_RATING = u"101.2";
  game.HRUSH2_FNAME = u"Second";
  game.HRUSH2_LNAME = u"Runner";
  // Yards without an attempt: the average must come out as 0.0 and not as a division by zero.
  game.HRUSH2_ATT = u"0";
  game.HRUSH2_YARDS = u"3";
  game.HREC3_FNAME = u"Third";
  game.HREC3_LNAME = u"Catcher";
  game.HREC3_REC = u"2";
  game.HREC3_YARDS = u"31";
  game.HKICK_FNAME = u"Home";
  game.HKICK_LNAME = u"Kicker";
  game.HKICK_FG = u"2";
  game.HKICK_FGATT = u"3";
  game.HKICK_FGYARDS = u"22, 41";
  game.HKICK_XP = u"1";
  game.HKICK_POINTS = u"7";
  game.GDEF_SACKS = u"3";
  game.HDEF_FUMBLE = u"1";
  const std::u16string block = ExpandedBlock(game);
  ASSERT_EQ(block.size(), kExpandedFootballBlockWidth);
  // A passer takes 68 characters (225, 293). A rusher or receiver takes 45: two rushers per team
  // from 361, the home side's at 451, and three receivers per team from 541, the home side's third
  // at 766. A kicker takes 63 (811, 874), the defence 4 per team from 937, and 55 blanks bring the
  // block to 1000.
  const std::pair<size_t, std::u16string> expected[] = {
      {0, u" 4/12/2005" u" 7:05" u"NTH  " u"North City" + Spaces(10) + u"14*" u"STH  " +
              u"South Bay" + Spaces(11) + u" 7" u" " u" 2"},
      {73, u"2ND     " u"3" u" 7" u"NTH 35" u"3RD AND 7 ON NTH 35" + Spaces(11) + u" 8:12"},
      {125, Spaces(100)},
      {225, u"Guest       Passer              " u"2015" u" 75.0" u"210" u" 10.5" u" 14.0"
            u"44" u"1" u" 2" u" 13" u"1" u"101.2"},
      {293, u"Home        Passer              " u"18 9" u" 50.0" u"120" u"  6.7" u" 13.3"
            u"  " u"0" u"  " u"   " u" " u"     "},
      {361, u"Guest       Runner              10 45  4.50  "},
      {451, u"Home        Runner              12 60  5.01  "},
      {496, u"Second      Runner               0  3  0.0   "},
      {541, u"Guest       Catcher              5 80 16.01  "},
      {766, u"Third       Catcher              2 31 15.5   "},
      {811, Spaces(63)},
      {874, u"Home        Kicker              " u"2" u"3" u"22, 41" + Spaces(19) + u" 1" u" 7"},
      {937, u" " u" 3" u" " u" " u"  " u"1"},
      {945, Spaces(55)},
  };
  for (const auto& [position, text] : expected)
    EXPECT_EQ(U8(block.substr(position, text.size())), U8(text)) << position;
}

TEST(FootballBlockTest, TheExpandedBlockKeepsItsLengthAndDividesByNoZero) {
  struct Case {
    const char* label;
    std::function<void(GameRecord&)> change;
    std::vector<std::pair<size_t, std::u16string>> expected;
  };
  // The first name is cut at 12 characters, so the last name stays at 553. An attempt count that
  // is zero or empty gives 0.0 for the percentage and the yards per attempt, while the yards per
  // completion have their own divisor: 150 / 3 is 50.0 and 150 / 11 is 13.6.
  const Case cases[] = {
      {"a receiver's first name of 15 characters",
       [](GameRecord& g) { g.GREC1_FNAME = u"Fifteen-Letters"; },
       {{541, u"Fifteen-LettCatcher"}, {553, u"Catcher"}, {586, Spaces(37) + u"  0.0" + Spaces(3)}}},
      {"completions without attempts",
       [](GameRecord& g) {
         g.GPASS_ATT = u"0";
         g.GPASS_COMP = u"3";
       },
       {{257, u" 0 3  0.0150  0.0 50.0"}}},
      {"an empty divisor", [](GameRecord& g) { g.GPASS_ATT.clear(); },
       {{257, u"  11  0.0150  0.0 13.6"}}},
      {"not started",
       [](GameRecord& g) { g.PERIOD = u"N"; },
       {{40, u"  *"}, {68, u"   "}, {71, u"  " + Spaces(8) + u"   " + Spaces(6) + Spaces(30) + u" 8:12"},
        {225, Spaces(32) + u"    " + u"  0.0"}}},
      {"final", [](GameRecord& g) { g.PERIOD = u"F"; },
       {{40, u"14 "}, {68, u" 7  FFINAL      "}, {120, Spaces(5)}, {225, u"Guest"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GameRecord game = InProgress();
    c.change(game);
    const std::u16string block = ExpandedBlock(game);
    ASSERT_EQ(block.size(), kExpandedFootballBlockWidth);
    for (const auto& [position, text] : c.expected)
      EXPECT_EQ(U8(block.substr(position, text.size())), U8(text)) << position;
  }
  GameRecord full;
  // The scores block has the same check with 40 characters; here too the length may not depend on
  // what the fields hold.
  for (const GameRecordField& field : GameRecordFields())
    if (field.text) full.*field.text = std::u16string(30, u'9');
  EXPECT_EQ(ExpandedBlock(full).size(), kExpandedFootballBlockWidth);
}

// Every quarter of regulation reads as its number and its ordinal on both
// pages, the fourth included; only a period past it is overtime. A fourth
// down is a down like the others.
TEST(FootballBlockTest, EachQuarterOfRegulationShowsItsNumberAndOrdinal) {
  struct Case {
    const char16_t* period;
    const char16_t* number;   // at 71 of both blocks
    const char16_t* ordinal;  // at 301 of the scores block, 73 of the expanded one
  };
  const Case cases[] = {
      {u"1", u" 1", u"1ST     "}, {u"2", u" 2", u"2ND     "}, {u"3", u" 3", u"3RD     "},
      {u"4", u" 4", u"4TH     "}, {u"5", u"OT", u"OVERTIME"}, {u"6", u"OT", u"OVERTIME"},
  };
  // Both blocks share their layout up to 73, so the number is read at 71 in either. The ordinal
  // then follows at once in the expanded block but stands after the note in the scores block.
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.period));
    GameRecord game = InProgress();
    game.PERIOD = c.period;
    const std::u16string scores = ScoresBlock(game);
    EXPECT_EQ(U8(scores.substr(71, 2)), U8(c.number));
    EXPECT_EQ(U8(scores.substr(301, 8)), U8(c.ordinal));
    EXPECT_EQ(U8(scores.substr(309, 20)), "3RD AND 7 ON NTH 35 ");
    const std::u16string expanded = ExpandedBlock(game);
    EXPECT_EQ(U8(expanded.substr(71, 2)), U8(c.number));
    EXPECT_EQ(U8(expanded.substr(73, 8)), U8(c.ordinal));
    EXPECT_EQ(U8(expanded.substr(120, 5)), " 8:12");
    // The comparison is with a game in the second quarter, so quarter and overtime make no
    // difference to the frame of a running game.
    EXPECT_EQ(FootballFrame(game), FootballFrame(InProgress()));
  }
  // With both set to 4, a mix-up of period and down could not be seen in this one text; the loop
  // above, with the down held at 3, covers that.
  GameRecord fourthDown = InProgress();
  fourthDown.PERIOD = u"4";
  fourthDown.DOWN = u"4";
  EXPECT_EQ(U8(ScoresBlock(fourthDown).substr(309, 19)), "4TH AND 7 ON NTH 35");
  EXPECT_EQ(U8(ExpandedBlock(fourthDown).substr(90, 19)), "4TH AND 7 ON NTH 35");
}

TEST(FootballBlockTest, TheFrameFollowsTheGameAsTheFeedGaveIt) {
  struct Row {
    const char16_t* period;
    const char16_t* ball;
    LONG hposs, gposs;
    LONG frame;
  };
  // The period decides first: final gives 3, postponed 4, not started or empty 1. A running game
  // gives 7 when the side with the ball is on the other team's 20 or closer, as in "STH 20" with
  // the visitor on the move, and otherwise 2. The last row has the ball on the 5, but final still
  // wins.
  const Row rows[] = {
      {u"F", u"NTH 35", 0, 1, 3},  {u"PPD", u"NTH 35", 0, 1, 4}, {u"0", u"NTH 35", 0, 1, 1},
      {u"", u"NTH 35", 0, 1, 1},   {u"H", u"NTH 15", 1, 0, 7},   {u"3", u"STH 20", 0, 1, 7},
      {u"2", u"NTH 35", 1, 0, 2},  {u"H", u"NTH 35", 0, 1, 2},   {u"f", u"STH 5", 0, 1, 3},
  };
  for (const Row& row : rows) {
    GameRecord game = InProgress();
    game.PERIOD = row.period;
    game.BALLON = row.ball;
    game.HPOSS = row.hposs;
    game.GPOSS = row.gposs;
    // The row's period and ball position go into the message because these rows have no label.
    EXPECT_EQ(FootballFrame(game), row.frame) << U8(row.period) << " " << U8(row.ball);
  }
}

// ---- The writers ------------------------------------------------------------------------------

CommandRecordSet Command(const std::string& prefix, int games, LONG league) {
  CommandRecordSet set{league, 0, u"Command " + W(prefix), {}};
  // Games are named "A1", "A2" and so on, so a page read back through Slots tells both the command
  // and the place within it.
  for (int i = 1; i <= games; ++i) set.Games.push_back(InProgress(W(prefix + std::to_string(i))));
  return set;
}

// The long names of a page's slots ("-" for a blank one).
std::vector<std::string> Slots(const std::u16string& page, size_t width) {
  std::vector<std::string> slots;
  for (size_t at = 0; at + width <= page.size(); at += width) {
    // Both block layouts have the visitor's long name at 20, which is why one function can read
    // either page; only the width differs.
    const std::u16string block = page.substr(at, width);
    if (block == Spaces(width)) {
      slots.push_back("-");
      continue;
    }
    std::u16string name = block.substr(20, 20);
    // For a name of blanks alone the search returns npos, and npos + 1 wraps to 0, so the whole
    // string is erased. Such a slot gives "", distinct from the "-" of a slot that is blank
    // throughout.
    name.erase(name.find_last_not_of(u' ') + 1);
    slots.push_back(U8(name));
  }
  return slots;
}

std::vector<std::string> Names(const char* prefix, int from, int to, size_t blanks = 0) {
  // Names("A", 7, 7, 2) is "A7", "-", "-": the counterpart to what Slots reads from a page with
  // one game and two empty slots.
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back(prefix + std::to_string(i));
  names.insert(names.end(), blanks, "-");
  return names;
}

class FootballWriterTest : public OutputFixture {
 public:
  // An open output of the type under the "NFL" driver with the real writer
  // table; its states, texts and logs all go to `mainDialog`.
  std::unique_ptr<CRLMXOutput> Open(LONG type, const Settings& settings,
                                    const std::vector<std::u16string>& signs = {}) {
    auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
    output->SetIndex(0);
    output->Initialize();
    output->SetMainWindow(mainDialog.Hwnd());
    output->SetApplicationWindow(mainDialog.Hwnd());
    output->SetCommandMap(&commands);
    SetType(*output, kTransport);
    SetSetting(*output, u"OutputType", type);
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    for (const auto& [key, value] : settings)
      if (value) SetSetting(*output, key.c_str(), *value);
    // Without a list of signs neither the count nor the numbers are set. The sign settings count
    // from 0, so the first sign is ExpandedSign_0.
    if (!signs.empty()) SetSetting(*output, u"NumSigns", static_cast<LONG>(signs.size()));
    for (size_t n = 0; n < signs.size(); ++n)
      SetSetting(*output, W("ExpandedSign_" + std::to_string(n)).c_str(), Variant(signs[n]));
    EXPECT_TRUE(output->OpenPort());
    PumpPending();
    // What the opening itself posted is dropped, so a case sees just the messages of its own
    // writes.
    mainDialog.Clear();
    output->Core().DriverName = u"NFL";
    seen_ = 0;
    return output;
  }

  // The sends recorded since the last call.
  std::vector<Sent> NewSends(CRLMXOutput& output) {
    // The log covers the whole life of the output, and seen_ separates old sends from new. Sends
    // of all kinds are returned here, because the cases compare frames and sequences as well as
    // texts.
    std::vector<Sent> all = ParseSends(SendLog(output));
    std::vector<Sent> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

  size_t seen_ = 0;
};

// One sign for each of the eight slots an expanded page can have. The numbers differ from the slot
// positions, so a frame sent to a position instead of a sign number would be noticed.
const std::vector<std::u16string> kSigns = {u"21", u"22", u"23", u"24",
                                            u"25", u"26", u"27", u"28"};

TEST_F(FootballWriterTest, ScoresPagesWalkTheCommandsUpToSixteenSlots) {
  struct Case {
    const char* label;
    Settings settings;
    std::vector<CommandRecordSet> commands;
    std::vector<std::vector<std::string>> calls;
  };
  // With one command per frame, A's seven games take three pages, the last filled with two blanks,
  // before B has its turn; then A starts over. With grouping, each command gets its own
  // GamesToShow slots on the same page, 2 x 2 = 4 here. A setting of 28 is cut to 16 slots, so 30
  // games make pages of 16 and 14.
  const Case cases[] = {
      {"one command per frame, three slots",
       {{u"GamesToShow", 3}},
       {Command("A", 7, 1), Command("B", 1, 2)},
       {Names("A", 1, 3), Names("A", 4, 6), Names("A", 7, 7, 2), Names("B", 1, 1, 2),
        Names("A", 1, 3)}},
      {"all commands, two slots",
       {{u"Grouping", 1}, {u"GamesToShow", 2}},
       {Command("A", 2, 1), Command("B", 2, 2)},
       {{"A1", "A2", "B1", "B2"}}},
      {"at most sixteen slots a page",
       {{u"GamesToShow", 28}},
       {Command("A", 30, 1)},
       {Names("A", 1, 16), Names("A", 17, 30, 2), Names("A", 1, 16)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = Open(OUTPUT_SCORES_ERTD, c.settings);
    output->Core().CommandRecords = c.commands;
    for (size_t call = 0; call < c.calls.size(); ++call) {
      SCOPED_TRACE(call);
      const auto messages = Write(*output);
      const std::vector<Sent> sends = NewSends(*output);
      const std::vector<Sent> data = OfKind(sends, u"ERtd");
      ASSERT_EQ(data.size(), 1u);
      EXPECT_EQ(data[0].Arg(3), 0);
      // Blank slots are part of the text, so its length depends on the number of slots and not on
      // the number of games left.
      EXPECT_EQ(data[0].text.size(), kFootballGameBlockWidth * c.calls[call].size());
      EXPECT_EQ(Slots(data[0].text, kFootballGameBlockWidth), c.calls[call]);
      EXPECT_EQ(Frames(sends), std::vector<std::string>{"1/1"});
      EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1031", "state 2"}));
      EXPECT_EQ(U8(TextOf(messages, WM_OUTPUT_NFL_SCORES_TEXT)), U8(data[0].text));
    }
    // The port is closed before the next case opens another output on the same kind of transport.
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(FootballWriterTest, ScoresNotesFramesAndFailures) {
  struct Case {
    const char* label;
    Settings settings;
    std::u16string driver;
    std::vector<std::u16string> customNotes;
    std::u16string pendingNote;  // the second game's, pending when set
    std::vector<std::string> failures;
    std::function<void(CRLMXOutput&, const std::vector<RecordedMessage>&, const std::vector<Sent>&,
                       const std::u16string& expectedNote)>
        check;
  };
  const std::u16string gates = u"Gates open at six";
  const std::u16string tsnNote = u"** CONFIRMED ** Guest scores on a single";
  std::u16string longNote;
  // 84 times five characters are 420, more than the 10 lines of 40 that a note may fill.
  for (int i = 0; i < 84; ++i) longNote += u"word ";
  // A tick that shows a note echoes the note (1028) in place of the scores (1031), so these lists
  // also tell which of the two the operator's window got.
  const std::vector<std::string> withNote = {"state 1", "1028", "state 2"};
  const std::vector<std::string> plain = {"state 1", "1031", "state 2"};
  const std::vector<std::string> failed = {"state 1", "state 3", "log"};
  // Reads the flag of the second game, the one the loop below gives the pending note.
  const auto pending = [](CRLMXOutput& o) { return o.Core().CommandRecords[0].Games[1].NOTEPENDING; };
  const Settings notes = {{u"GameNotes", 1}};

  // The rows fix the order of a tick: scores, then a note if there is one, then the frame or start
  // sequence. A failure ends the tick at once, so what follows it is missing and the note stays
  // queued or pending. The number after the dash in a sequence name is the frame: 2 with a note, 1
  // without.
  const Case cases[] = {
      {"a pending note: the TSN rules for a driver without its own",
       notes,
       u"NFL",
       {},
       tsnNote,
       {},
       [&](CRLMXOutput& o, const auto& messages, const auto& sends, const auto& note) {
         ASSERT_FALSE(note.empty());
         ASSERT_TRUE(AtOffset(sends, 5799));
         EXPECT_EQ(U8(AtOffset(sends, 5799)->text), U8(note));
         EXPECT_EQ(Frames(sends), std::vector<std::string>{"1/2"});
         EXPECT_EQ(MessageKinds(messages), withNote);
         EXPECT_EQ(U8(TextOf(messages, WM_OUTPUT_GAME_NOTE_TEXT)), U8(BreakNoteLines(note, 40)));
         EXPECT_EQ(pending(o), 0);
       }},
      {"a custom note that does not fit",
       notes,
       u"NFL",
       {longNote},
       u"",
       {},
       [&](CRLMXOutput& o, const auto& messages, const auto& sends, const auto&) {
         EXPECT_FALSE(AtOffset(sends, 5799));
         EXPECT_EQ(Frames(sends), std::vector<std::string>{"1/1"});
         EXPECT_EQ(MessageKinds(messages), plain);
         // A note too long for its area is taken off the queue without being sent. Left at the
         // front, it would hold up the notes behind it on every tick.
         EXPECT_TRUE(o.Core().CustomGameNotes.empty());
       }},
      {"start sequence with a note",
       {{u"GameNotes", 1}, {u"SeqSelFrame", 1}},
       u"NFL",
       {gates},
       u"",
       {},
       [&](CRLMXOutput&, const auto&, const auto& sends, const auto&) {
         ASSERT_EQ(OfKind(sends, u"StartSeq").size(), 1u);
         EXPECT_EQ(OfKind(sends, u"StartSeq")[0].args.at(6), u"OOTGame1-2");
         // The start sequence takes the place of the frame selection; the two are never both sent.
         EXPECT_TRUE(Frames(sends).empty());
       }},
      {"start sequence without a note",
       {{u"SeqSelFrame", 1}},
       u"NFL",
       {},
       u"",
       {},
       [&](CRLMXOutput&, const auto&, const auto& sends, const auto&) {
         ASSERT_EQ(OfKind(sends, u"StartSeq").size(), 1u);
         EXPECT_EQ(OfKind(sends, u"StartSeq")[0].args.at(6), u"OOTGame1-1");
       }},
      {"all capitals",
       {{u"GameNotes", 1}, {u"AllCaps", 1}},
       u"NFL",
       {gates},
       u"",
       {},
       [&](CRLMXOutput&, const auto& messages, const auto& sends, const auto&) {
         for (const Sent& sent : OfKind(sends, u"ERtd"))
           EXPECT_EQ(U8(sent.text), U8(platform::ToUpper(sent.text)));
         EXPECT_NE(AtOffset(sends, 0)->text.find(u"NORTH CITY"), std::u16string::npos);
         EXPECT_NE(AtOffset(sends, 5799)->text.find(u"GATES OPEN"), std::u16string::npos);
         EXPECT_NE(TextOf(messages, WM_OUTPUT_GAME_NOTE_TEXT).find(u"GATES OPEN"),
                   std::u16string::npos);
       }},
      {"all capitals, the scores echo",
       {{u"AllCaps", 1}},
       u"NFL",
       {},
       u"",
       {},
       [&](CRLMXOutput&, const auto& messages, const auto&, const auto&) {
         EXPECT_NE(TextOf(messages, WM_OUTPUT_NFL_SCORES_TEXT).find(u"NORTH CITY"),
                   std::u16string::npos);
       }},
      {"the scores send failing",
       notes,
       u"NFL",
       {gates},
       u"",
       {"ERtd 1 -2147467259"},
       [&](CRLMXOutput& o, const auto& messages, const auto& sends, const auto&) {
         EXPECT_EQ(MessageKinds(messages), failed);
         EXPECT_EQ(Logs(messages),
                   std::vector<std::u16string>{
                       u"WriteNFLRTDScoresOutput: Display Buffer SendErtd failed on output 1: Unspecified error (0x80004005)."});
         EXPECT_TRUE(Frames(sends).empty());
         // The note is taken from the queue only after its own send, which this tick never
         // reached.
         EXPECT_EQ(o.Core().CustomGameNotes.size(), 1u);
       }},
      {"the custom note's send failing",
       notes,
       u"NFL",
       {gates},
       u"",
       {"ERtd 2 -2147467259"},
       [&](CRLMXOutput& o, const auto& messages, const auto& sends, const auto&) {
         EXPECT_EQ(MessageKinds(messages), failed);
         EXPECT_EQ(Logs(messages),
                   std::vector<std::u16string>{u"WriteNFLRTDScoresOutput: Custom game notes "
                                               u"SendErtd failed on output 1: Unspecified error (0x80004005)."});
         EXPECT_TRUE(Frames(sends).empty());
         ASSERT_EQ(o.Core().CustomGameNotes.size(), 1u);
         // The note is still at the front, unchanged, so the next tick can send it again.
         EXPECT_EQ(o.Core().CustomGameNotes.front(), gates);
       }},
      {"the game note's send failing",
       notes,
       u"NFL",
       {},
       tsnNote,
       {"ERtd 2 -1"},
       [&](CRLMXOutput& o, const auto& messages, const auto&, const auto&) {
         EXPECT_EQ(MessageKinds(messages), failed);
         EXPECT_EQ(Logs(messages),
                   std::vector<std::u16string>{
                       u"WriteNFLRTDScoresOutput: Game notes SendErtd failed on output 1: error 0xFFFFFFFF."});
         // Like a custom note, a game's note stays pending until its send has worked.
         EXPECT_EQ(pending(o), 1);
       }},
      {"the frame failing",
       {},
       u"NFL",
       {},
       u"",
       {"SelectFrame 1 -1"},
       [&](CRLMXOutput&, const auto& messages, const auto&, const auto&) {
         EXPECT_EQ(MessageKinds(messages), failed);
         EXPECT_EQ(Logs(messages),
                   std::vector<std::u16string>{
                       u"WriteNFLRTDScoresOutput: SendSelectFrame failed on output 1: error 0xFFFFFFFF."});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = c.settings;
    // The number of slots is added only where a row has not set its own, since emplace leaves an
    // existing key alone.
    settings.emplace(u"GamesToShow", 2);
    auto output = Open(OUTPUT_SCORES_ERTD, settings);
    for (const std::string& failure : c.failures) Fail(*output, failure);
    CRLMXOutputCore& core = output->Core();
    GameRecord second = InProgress(u"South Side");
    second.GAMENOTE = c.pendingNote;
    second.NOTEPENDING = c.pendingNote.empty() ? 0 : 1;
    core.CommandRecords = {CommandRecordSet{7, 0, u"Scores", {InProgress(), second}}};
    core.CustomGameNotes.assign(c.customNotes.begin(), c.customNotes.end());
    // The expected text is worked out before the write, which clears the pending flag. The first
    // two arguments pick command 0 and game 1, the second game; the rows without a pending note
    // ignore the result.
    const std::u16string expectedNote = core.FormatTSNGameNote(0, 1, 10, 40, 1);
    core.DriverName = c.driver;
    const auto messages = Write(*output);
    c.check(*output, messages, NewSends(*output), expectedNote);
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(FootballWriterTest, WithoutAProtocolTheScoresAreEchoedAndNoNoteIsUsed) {
  auto output = Open(OUTPUT_SCORES_ERTD, {{u"GamesToShow", 1}, {u"GameNotes", 1}});
  CRLMXOutputCore& core = output->Core();
  core.CommandRecords = {CommandRecordSet{7, 0, u"Scores", {InProgress()}}};
  core.CustomGameNotes.push_back(u"Gates open at six");
  // Without the protocol object nothing can be sent, yet the tick still runs to its normal end and
  // echoes the scores. The queued note must survive, since nobody has seen it.
  core.ReleaseRtdProtocol();
  const auto messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1031", "state 2"}));
  EXPECT_EQ(U8(TextOf(messages, WM_OUTPUT_NFL_SCORES_TEXT)), U8(ScoresBlock(InProgress())));
  EXPECT_EQ(core.CustomGameNotes.size(), 1u);
  EXPECT_TRUE(NewSends(*output).empty());

  // No commands, or a closed port: a log line and no state.
  core.CommandRecords.clear();
  EXPECT_EQ(Logs(Write(*output)),
            std::vector<std::u16string>{
                u"WriteNFLRTDScoresOutput: No games were found to write to output 1."});
  ASSERT_TRUE(output->ClosePort());
  PumpPending();
  const auto closed = Write(*output);
  EXPECT_EQ(MessageKinds(closed), std::vector<std::string>{"log"});
  EXPECT_EQ(TextOf(closed, WM_OUTPUT_LOG),
            u"WriteNFLRTDScoresOutput: The port is not open for output 1.");
}

TEST_F(FootballWriterTest, ANoteShownIsNotAnnouncedAgainByTheNextRefresh) {
  auto output = Open(OUTPUT_SCORES_ERTD, {{u"GamesToShow", 1}, {u"GameNotes", 1}});
  CRLMXOutputCore& core = output->Core();
  core.CommandRecords = {CommandRecordSet{12, 0, u"Scores", {}}};
  const RecordElementList record = {{u"COMPID", u"g1"},
                                    {u"VTEAMINFO.VNAME", u"NTH"},
                                    {u"HTEAMINFO.HNAME", u"STH"},
                                    {u"PERIOD", u"2"},
                                    {u"GAMENOTE", u"** CONFIRMED ** Guest scores"}};
  // Counts the messages that offer a new note to the main dialog; a comparison adds 1 when it is
  // true.
  const auto offered = [&] {
    size_t count = 0;
    for (const RecordedMessage& m : mainDialog.Messages()) count += m.message == WM_NEW_GAME_NOTE;
    return count;
  };
  {
    // The parser is called with the output's lock held. The block ends before Write, so the lock
    // is not still held there.
    platform::CriticalSectionLock guard(core.Lock);
    ASSERT_EQ(core.ParseGSISGameRecord(0, MakeRecordNode(record).Get()), S_OK);
  }
  EXPECT_EQ(offered(), 1u);
  // The flag is set by hand to put the note up for the next tick.
  core.CommandRecords[0].Games[0].NOTEPENDING = 1;
  const auto messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1028", "state 2"}));
  EXPECT_EQ(core.CommandRecords[0].Games[0].NOTEPENDING, 0);
  // The text stays in the record after the note was shown and only the flag is cleared. That text
  // is what the next refresh is compared with; if it were emptied, the same note would look new.
  EXPECT_EQ(core.CommandRecords[0].Games[0].GAMENOTE, u"** CONFIRMED ** Guest scores");
  // The first announcement is dropped, so the count below covers the second refresh alone.
  mainDialog.Clear();
  {
    platform::CriticalSectionLock guard(core.Lock);
    ASSERT_EQ(core.ParseGSISGameRecord(0, MakeRecordNode(record).Get()), S_OK);
  }
  EXPECT_EQ(offered(), 0u);
  EXPECT_EQ(core.CommandRecords[0].Games[0].NOTEPENDING, 0);
}

// ---- The expanded writer --------------------------------------------------------------------------

TEST_F(FootballWriterTest, ExpandedPagesPutOneGamePerSign) {
  struct Case {
    const char* label;
    Settings settings;
    std::vector<std::vector<std::string>> calls;  // slots per call
    std::vector<std::vector<std::string>> frames;
  };
  // Four games of A and two of B over three slots. With grouping, both commands have three slots
  // on each page and page separately, so B1 and B2 come again beside A4. A slot with a running
  // game gets frame 2 and an empty one frame 6. GamesToShow of 10 is cut to eight slots.
  const Case cases[] = {
      {"one command per frame",
       {{u"GamesToShow", 3}},
       {Names("A", 1, 3), Names("A", 4, 4, 2), Names("B", 1, 2, 1), Names("A", 1, 3)},
       {{"21/2", "22/2", "23/2"}, {"21/2", "22/6", "23/6"}, {"21/2", "22/2", "23/6"},
        {"21/2", "22/2", "23/2"}}},
      {"all commands",
       {{u"GamesToShow", 3}, {u"Grouping", 1}},
       {{"A1", "A2", "A3", "B1", "B2", "-"}, {"A4", "-", "-", "B1", "B2", "-"}},
       {{"21/2", "22/2", "23/2", "24/2", "25/2", "26/6"},
        {"21/2", "22/6", "23/6", "24/2", "25/2", "26/6"}}},
      {"at most eight slots",
       {{u"GamesToShow", 10}},
       {Names("A", 1, 4, 4)},
       {{"21/2", "22/2", "23/2", "24/2", "25/6", "26/6", "27/6", "28/6"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = c.settings;
    // Mode 0 sends the blocks without updating the displays and then switches each sign by a
    // frame. The case "update mode 1" further down shows the other way, which is also the one used
    // when the setting is missing.
    settings.emplace(u"PXGIMode", 0);
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, settings, kSigns);
    output->Core().CommandRecords = {Command("A", 4, 1), Command("B", 2, 2)};
    for (size_t call = 0; call < c.calls.size(); ++call) {
      SCOPED_TRACE(call);
      const auto messages = Write(*output);
      const std::vector<Sent> sends = NewSends(*output);
      const std::vector<Sent> data = OfKind(sends, u"ERtd");
      ASSERT_EQ(data.size(), c.calls[call].size());
      std::u16string page;
      for (size_t k = 0; k < data.size(); ++k) {
        // Each slot is sent by itself, 1000 characters apart. The window gets one echo for the
        // page, so the texts are joined here for the comparison.
        EXPECT_EQ(data[k].Arg(3), static_cast<LONG>(k * 1000));
        EXPECT_EQ(data[k].Arg(2), 0);
        ASSERT_EQ(data[k].text.size(), 1000u);
        page += data[k].text;
      }
      EXPECT_EQ(Slots(page, 1000), c.calls[call]);
      EXPECT_EQ(Frames(sends), c.frames[call]);
      EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1038", "state 2"}));
      EXPECT_EQ(U8(TextOf(messages, WM_OUTPUT_EXPANDED_NFL_TEXT)), U8(page));
    }
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(FootballWriterTest, ExpandedFramesSequencesSignsAndNotes) {
  GameRecord final_ = InProgress(u"Final");
  final_.PERIOD = u"F";
  GameRecord postponed = InProgress(u"Postponed");
  postponed.PERIOD = u"PPD";
  GameRecord notStarted = InProgress(u"Not Started");
  notStarted.PERIOD = u"0";
  GameRecord redZone = InProgress(u"Red Zone");
  redZone.PERIOD = u"H";
  // The home side has the ball on the visitor's 15, inside the 20, which gives frame 7 even at
  // halftime.
  redZone.BALLON = u"NTH 15";
  redZone.GPOSS = 0;
  redZone.HPOSS = 1;
  const GameRecord running = InProgress(u"Running");

  {
    SCOPED_TRACE("frames by state");
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, {{u"GamesToShow", 5}, {u"PXGIMode", 0}}, kSigns);
    // Five games in five states side by side show that the frame is chosen per sign and not once
    // for the page.
    output->Core().CommandRecords = {
        CommandRecordSet{1, 0, u"A", {final_, postponed, notStarted, redZone, running}}};
    Write(*output);
    EXPECT_EQ(Frames(NewSends(*output)),
              (std::vector<std::string>{"21/3", "22/4", "23/1", "24/7", "25/2"}));
    EXPECT_TRUE(output->ClosePort());
  }
  {
    SCOPED_TRACE("start sequences");
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD,
                       {{u"GamesToShow", 2}, {u"PXGIMode", 0}, {u"SeqSelFrame", 1}}, kSigns);
    output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {redZone}}};
    Write(*output);
    const std::vector<Sent> sequences = OfKind(NewSends(*output), u"StartSeq");
    ASSERT_EQ(sequences.size(), 2u);
    // The name joins the position on the page, counted from 1, and the frame: position 1 with
    // frame 7, then position 2, which has no game, with the blank frame 6. Argument 1 holds the
    // sign, as it does for a frame.
    EXPECT_EQ(sequences[0].args.at(6), u"OOTGame1-7");
    EXPECT_EQ(sequences[0].args.at(1), u"21");
    EXPECT_EQ(sequences[1].args.at(6), u"OOTGame2-6");
    EXPECT_EQ(sequences[1].args.at(1), u"22");
    EXPECT_TRUE(output->ClosePort());
  }
  {
    SCOPED_TRACE("update mode 1 switches nothing");
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, {{u"GamesToShow", 2}}, kSigns);
    // One game over two slots, so the update flag is checked on a game block and on a blank one.
    output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {running}}};
    Write(*output);
    const std::vector<Sent> sends = NewSends(*output);
    EXPECT_EQ(OfKind(sends, u"ERtd").size(), 2u);
    for (const Sent& sent : OfKind(sends, u"ERtd")) EXPECT_EQ(sent.Arg(2), 1);
    EXPECT_TRUE(Frames(sends).empty());
    EXPECT_TRUE(output->ClosePort());
  }
  {
    SCOPED_TRACE("two signs for three positions");
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, {{u"GamesToShow", 3}, {u"PXGIMode", 0}},
                       {u"21", u"22"});
    output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {running, running, running}}};
    for (int call = 0; call < 2; ++call) {
      const auto messages = Write(*output);
      const std::vector<Sent> sends = NewSends(*output);
      // The third block is sent although no sign is stored for it; only its frame is left out. The
      // log line counts games from 0, so "game 2" is the third. The tick still ends in state 2,
      // and the second call repeats the line.
      EXPECT_EQ(OfKind(sends, u"ERtd").size(), 3u);
      EXPECT_EQ(Frames(sends), (std::vector<std::string>{"21/2", "22/2"}));
      EXPECT_EQ(Logs(messages),
                std::vector<std::u16string>{
                    u"WriteExpandedNFLOutput: Could not call SendSelectFrame/SendStartSeq because "
                    u"the sign number for output 1, game 2 is not stored in the settings"});
      EXPECT_EQ(MessageKinds(messages).back(), "state 2");
    }
    EXPECT_TRUE(output->ClosePort());
  }
  {
    SCOPED_TRACE("a custom note with AllCaps missing");
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, {{u"GamesToShow", 2}, {u"GameNotes", 1}}, kSigns);
    output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", {running, running}}};
    output->Core().CustomGameNotes = {u"Gates open at six", u"Second note"};
    const auto messages = Write(*output);
    const std::vector<Sent> sends = NewSends(*output);
    // The notes start at 8000, right behind the eight slots of 1000 characters.
    ASSERT_TRUE(AtOffset(sends, 8000));
    EXPECT_EQ(U8(AtOffset(sends, 8000)->text),
              U8(platform::ToUpper(FormatMatrixText(u"Gates open at six", 10, 40))));
    EXPECT_EQ(OfKind(sends, u"ERtd").size(), 3u);  // one note per call
    EXPECT_NE(AtOffset(sends, 0)->text.find(u"Running"), std::u16string::npos);
    EXPECT_EQ(output->Core().CustomGameNotes.size(), 1u);
    // Unlike the scores writer, this one echoes the page and not the note.
    EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1038", "state 2"}));
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(FootballWriterTest, ExpandedFailures) {
  struct Case {
    const char* label;
    Settings settings;
    std::vector<std::u16string> notes;
    std::string failure;
    std::vector<std::string> kinds;
    std::vector<std::u16string> logs;
    size_t blocks;  // game and blank blocks sent
    LONG position;  // the command's position after the call
    size_t notesLeft;
  };
  // Two games over four slots, so sends and frames 1 and 2 belong to games and 3 and 4 to blanks.
  // The position moves on after a game's block and frame have both gone out: it is 1 when the
  // second block fails and 0 when the first frame fails. It returns to 0 only at the end of the
  // page, so a failed blank frame leaves it at 2.
  const Case cases[] = {
      {"a blank's send failing goes on",
       {},
       {},
       "ERtd 3 -1",
       {"state 1", "state 3", "log", "1038", "state 2"},
       {u"WriteExpandedNFLOutput: SendErtd (Blank data) failed on output 1: error 0xFFFFFFFF."},
       4,
       0,
       0},
      {"a game block's send failing ends the call",
       {},
       {},
       "ERtd 2 -1",
       {"state 1", "state 3", "log"},
       {u"WriteExpandedNFLOutput: SendErtd failed on output 1: error 0xFFFFFFFF."},
       2,
       1,
       0},
      {"a game's frame failing ends the call",
       {},
       {},
       "SelectFrame 1 -1",
       {"state 1", "state 3", "log"},
       {u"WriteExpandedNFLOutput: SendSelectFrame failed on output 1: error 0xFFFFFFFF."},
       1,
       0,
       0},
      {"a blank's frame failing ends the call",
       {},
       {},
       "SelectFrame 3 -1",
       {"state 1", "state 3", "log"},
       {u"WriteExpandedNFLOutput: SendSelectFrame (Blank data) failed on output 1: error 0xFFFFFFFF."},
       3,
       2,
       0},
      {"the custom note's send failing keeps it",
       {{u"GameNotes", 1}},
       {u"Gates open"},
       "ERtd 1 -1",
       {"state 1", "state 3", "log"},
       {u"WriteExpandedNFLOutput: Custom game notes SendErtd failed on output 1: error 0xFFFFFFFF."},
       0,
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = c.settings;
    settings.emplace(u"GamesToShow", 4);
    settings.emplace(u"PXGIMode", 0);
    auto output = Open(OUTPUT_EXPANDED_SCORES_ERTD, settings, kSigns);
    // The failure is set after opening, so the count in its text starts with the sends of this
    // write.
    Fail(*output, c.failure);
    output->Core().CommandRecords = {
        CommandRecordSet{1, 0, u"A", {InProgress(u"One"), InProgress(u"Two")}}};
    output->Core().CustomGameNotes.assign(c.notes.begin(), c.notes.end());
    const auto messages = Write(*output);
    const std::vector<Sent> sends = NewSends(*output);
    EXPECT_EQ(MessageKinds(messages), c.kinds);
    EXPECT_EQ(Logs(messages), c.logs);
    size_t blocks = 0;
    // Offsets below 8000 belong to the eight slots, so a custom note is not counted as a block.
    // The failing send is recorded and counts.
    for (const Sent& sent : OfKind(sends, u"ERtd")) blocks += sent.Arg(3) < 8000;
    EXPECT_EQ(blocks, c.blocks);
    // For a failed game the position still points at it, so the next call begins with that game
    // again. This differs from the fantasy writers, which pass over players whose send failed.
    EXPECT_EQ(output->Core().CommandRecords[0].Position, c.position);
    EXPECT_EQ(output->Core().CustomGameNotes.size(), c.notesLeft);
    EXPECT_TRUE(output->ClosePort());
  }
}

}  // namespace
}  // namespace rlmx_test
