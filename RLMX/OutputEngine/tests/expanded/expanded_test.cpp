// The expanded scores page: its block from records set field by field, and
// the writer on an output opened on a kit transport with the recording RTD
// protocol; each case calls DispatchWrite itself (the hold time of 99 s
// keeps the worker's own tick away).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CRLMXOutput.h"
#include "GameNoteText.h"
#include "OutputWriterTable.h"
#include "ScoreBlocks.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace rlmx_test {
namespace {

using platform::ComPtr;
using platform::Variant;
using Settings = std::map<std::u16string, std::optional<LONG>>;

// The transport type that Open gives each output before its port is opened. The sends are then
// read back as a log through SendLog.
constexpr const char16_t* kTransport = u"ZLSTestKit.FakeTransportA";
constexpr LONG kNoTickHoldTime = 99;

// Turns UTF-16 into UTF-8 so that both sides of a comparison are ordinary strings, which a failed
// check prints readably.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string Spaces(size_t n) { return std::u16string(n, u' '); }
std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// The base record that the cases alter. It is a game in its third period with the home side ahead
// 5 to 3, so setting PERIOD to "F" alone makes it a home win. The name also becomes the visitors'
// long name, which is how a test finds one particular game in the sent text.
GameRecord Game(const std::u16string& name) {
  GameRecord g;
  g.COMPID = name;
  g.LGINFO_LGNAME = u"MLB";
  g.VTEAMINFO_VNAME = u"NTH";
  g.VTEAMINFO_VLONGNAME = name;
  g.HTEAMINFO_HNAME = u"STH";
  g.HTEAMINFO_HLONGNAME = u"South Bay";
  g.PERIOD = u"3";
  g.VSCORE = u"3";
  g.HSCORE = u"5";
  g.VPITCH_VPITCHNUM = u"45";
  g.VPITCH_VPITCHNAME = u"Visitor Pitcher";
  g.VPITCHSTATS_VPITCHERA = u"3.10";
  g.VPITCHWL = u"5-3";
  g.HPITCH_HPITCHNUM = u"21";
  g.HPITCH_HPITCHNAME = u"Home Pitcher";
  g.HPITCHSTATS_HPITCHERA = u"2.45";
  g.HPITCHWL = u"7-1";
  return g;
}

// The block is appended to an empty string, so a position in the result is the column within the
// block itself. The raw record and its normalised form are both passed on.
std::u16string Block(const GameRecord& game) {
  std::u16string text;
  AppendExpandedScoreBlock(text, game, NormaliseScoreGame(game));
  return text;
}

TEST(ExpandedBlockTest, EachRecordShowsItsFieldsAtTheirPositions) {
  // Number, name, ERA, won-lost.
  const std::u16string home = u"21" u"Home Pitcher" + Spaces(8) + u" 2.45" u"7-1  ";
  // Both names fill 20 columns: 15 letters and 5 spaces here, 12 and 8 for the home pitcher. With
  // 2 columns of number, 5 of ERA and 5 of won-lost an entry is 32 wide, so the pair takes the 64
  // columns that other cases expect blank.
  const std::u16string visitor = u"45" u"Visitor Pitcher" + Spaces(5) + u" 3.10" u"5-3  ";
  // One change to the base record and the columns it should show. An expected text is compared
  // over its own length from its position, so columns a case does not list go unchecked apart from
  // the general checks in the loop.
  struct Case {
    const char* label;
    std::function<void(GameRecord&)> change;
    std::vector<std::pair<size_t, std::u16string>> expected;
  };
  // The half decides who is shown at 242: the home pitcher in the top half, the visitors' in the
  // bottom half, nobody without a mark. That entry is 2 + 20 + 6 + 5 + 5 = 38 columns, hence the
  // 38 spaces. The pitchers at 509 appear for a decided final, here the home side's before the
  // visitors'.
  const Case cases[] = {
      {"lamps",
       [](GameRecord& g) {
         // The three digits 2, 1, 2 come first, then the lamps. Balls take "** " and "VV ",
         // strikes "* " and "S ", outs "**" and "OO", where an unlit lamp is a space. That makes 3
         // + 6 + 4 + 4 = 17 columns from 82 to 98, and the period text follows at 99.
         g.BALLS = u"2";
         g.STRIKES = u"1";
         g.OUTS = u"2";
       },
       {{82, u"212** VV * S **OO"}}},
      {"final, the home side ahead", [](GameRecord& g) { g.PERIOD = u"F"; },
       {{99, u" FF   "}, {509, home + visitor}}},
      {"final, level", [](GameRecord& g) {
         // Lowering the home score from 5 to the visitors' 3 leaves a final without a winner, so
         // both pitcher entries stay blank.
         g.PERIOD = u"F";
         g.HSCORE = u"3";
       },
       {{509, Spaces(64)}}},
      {"in progress: no pitchers of record", [](GameRecord&) {}, {{509, Spaces(64)}}},
      {"top half", [](GameRecord& g) { g.TOPMARK = u"*"; },
       {{174, u"*T   "}, {242, u"21" u"Home Pitcher" + Spaces(8) + Spaces(4 + 2) + u"2.45 " u"7-1  "}}},
      {"bottom half", [](GameRecord& g) { g.BOTTOMMARK = u"*"; },
       {{174, u"  *B "}, {242, u"45" u"Visitor Pitcher" + Spaces(5) + Spaces(4 + 2) + u"3.10 " u"5-3  "}}},
      {"no half", [](GameRecord&) {}, {{242, Spaces(38)}}},
      {"home runs",
       [](GameRecord& g) {
         // The second home run is left unset on purpose. Rows start 53 columns apart (615, 668,
         // 721), and the third must keep its own row instead of moving up into the empty one. A
         // count of 2 is printed before the season figure, while a count of 1 leaves that column
         // blank.
         g.HR1_HR_JERSEY1 = u"12";
         g.HR1_HR_NAME1 = u"Lead Batter";
         g.HRSTATS1_HR_HRS1 = u"2";
         g.HRSEASONSTATS1_HR_STD1 = u"14";
         g.HR3_HR_JERSEY3 = u"7";
         g.HR3_HR_NAME3 = u"Third Batter";
         g.HRSTATS3_HR_HRS3 = u"1";
         g.HRSEASONSTATS3_HR_STD3 = u"3";
       },
       {{615, Spaces(25) + u"12Lead Batter         2(14) "},
        {668, Spaces(53)},
        {721, Spaces(25) + u"7 Third Batter         (3)  "}}},
      {"a long name, every runner",
       [](GameRecord& g) {
         // The name has 26 characters and its column holds 20, so it is cut after "Ra" instead of
         // pushing the later columns to the right.
         g.VTEAMINFO_VLONGNAME = u"Northernmost City Rangers!";
         // The value 7 lights all three runner flags, which stand 23 columns apart, and turns the
         // field at 452 into "XXX".
         g.RUNNERS = 7;
       },
       {{25, u"Northernmost City Ra"}, {383, u"*"}, {406, u"*"}, {429, u"*"}, {452, u"XXX"}}},
      {"not started", [](GameRecord& g) { g.PERIOD = u"0"; },
       {{70, Spaces(12)}, {99, Spaces(6)}}},
      {"a save", [](GameRecord& g) { g.SAVEPITCH_SAVEPITCHNAME = u"Closer"; },
       {{573, u"SAVE:  Closer"}}},
  };
  // Each case starts from a fresh record, so a change made by one cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GameRecord game = Game(u"North City");
    c.change(game);
    const std::u16string block = Block(game);
    // A fatal check, because substr throws when a position lies beyond the end of a block that
    // came out too short.
    ASSERT_EQ(block.size(), kExpandedScoreBlockWidth);
    for (const auto& [position, text] : c.expected)
      EXPECT_EQ(U8(block.substr(position, text.size())), U8(text)) << position;
    // Whatever the case changed, the last 120 columns stay blank. With the block's start at 0 this
    // also fixes its width at 1000, the length the writer tests expect of a send.
    EXPECT_EQ(block.substr(880), Spaces(120));
    EXPECT_EQ(block.substr(204, 10) + block.substr(224, 10), Spaces(20));
  }
  // Fills the text fields with 30 digits, more than the 20 columns a name gets, to show that
  // overlong values are cut and never widen the block. Fields without a text member are passed
  // over.
  GameRecord full;
  for (const GameRecordField& field : GameRecordFields())
    if (field.text) full.*field.text = std::u16string(30, u'9');
  // Set after the loop so that it stands whatever the loop wrote, and the block is built as that
  // of a final game.
  full.PERIOD = u"F";
  EXPECT_EQ(Block(full).size(), kExpandedScoreBlockWidth);
}

// A game the page hides the play of shows no lamp and no runner, whatever
// count and runners the feed still holds for it.
TEST(ExpandedBlockTest, AHiddenGamePutsOutEveryLampAndRunnerFlag) {
  const std::pair<const char*, const char16_t*> periods[] = {
      {"final", u"F"}, {"final, small letter", u"f"}, {"halftime", u"H"},
      {"postponed", u"P"}, {"suspended", u"S"}, {"delayed", u"D"},
      {"not started", u"0"}, {"not started, N", u"N"}, {"not started, empty", u""}};
  for (const auto& [label, period] : periods) {
    SCOPED_TRACE(label);
    GameRecord game = Game(u"North City");
    game.PERIOD = period;
    // The count, the runners and a runner's name are all filled in, so blank columns below can
    // come from nothing but the period.
    game.BALLS = u"3";
    game.STRIKES = u"2";
    game.OUTS = u"3";
    game.RUNNERS = 7;
    game.OB1_OB1NUM = u"11";
    game.OB1_OB1NAME = u"First Runner";
    const std::u16string block = Block(game);
    ASSERT_EQ(block.size(), kExpandedScoreBlockWidth);
    EXPECT_EQ(U8(block.substr(82, 17)), U8(Spaces(17)));
    // A flag and the 22 columns after it are compared together, so anything written beside the
    // flag would fail too. The three stretches join up: 383 + 23 = 406, 406 + 23 = 429, 429 + 23 =
    // 452.
    for (size_t flag : {383, 406, 429}) EXPECT_EQ(U8(block.substr(flag, 23)), U8(Spaces(23))) << flag;
    // The field after the runners is not blanked with spaces in a hidden game but holds three
    // tildes, where a game in play with all runners on shows "XXX".
    EXPECT_EQ(U8(block.substr(452, 3)), "~~~");
  }
}

TEST(ExpandedBlockTest, InningTexts) {
  // 11, 12 and 13 take "th" despite their last digit, while 21, 22 and 23 follow it again. Zero,
  // empty text and letters come back unchanged.
  const std::pair<const char16_t*, const char16_t*> rows[] = {
      {u"1", u"1st"},   {u"2", u"2nd"},   {u"3", u"3rd"},   {u"4", u"4th"},   {u"11", u"11th"},
      {u"12", u"12th"}, {u"13", u"13th"}, {u"21", u"21st"}, {u"22", u"22nd"}, {u"23", u"23rd"},
      {u"0", u"0"},     {u"", u""},       {u"F", u"F"}};
  for (const auto& [period, text] : rows) EXPECT_EQ(U8(InningText(period)), U8(text)) << U8(period);
}

// "ERtd(<offset>):<length>", "frame <sign>/<frame>", "sequence <name>/<sign>".
std::vector<std::string> ReadSends(const std::u16string& log) {
  // Keeps the order of the log and leaves out sends of other kinds, so a test can compare the
  // whole list. The at calls throw if a logged send has fewer arguments than expected.
  std::vector<std::string> sends;
  for (const Sent& s : ParseSends(log)) {
    if (s.kind == u"ERtd")
      sends.push_back("ERtd(" + U8(s.args.at(3)) + "):" + std::to_string(s.text.size()));
    else if (s.kind == u"SelectFrame")
      sends.push_back("frame " + U8(s.args.at(1)) + "/" + U8(s.args.at(2)));
    else if (s.kind == u"StartSeq")
      sends.push_back("sequence " + U8(s.args.at(6)) + "/" + U8(s.args.at(1)));
  }
  return sends;
}

// A test opens an output with Open, puts records straight into its Core, and calls Write once per
// page. Write returns what that one call sent and posted, so consecutive pages can be checked
// separately.
class ExpandedWriterTest : public OutputFixture {
 public:
  std::unique_ptr<CRLMXOutput> Open(const Settings& settings,
                                    const std::vector<std::u16string>& signs) {
    auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
    output->SetIndex(0);
    output->Initialize();
    output->SetMainWindow(mainDialog.Hwnd());
    // The same window takes both roles, so port states, logs and texts reach one recorder.
    output->SetApplicationWindow(mainDialog.Hwnd());
    output->SetCommandMap(&commands);
    SetType(*output, kTransport);
    SetSetting(*output, u"OutputType", OUTPUT_EXPANDED_SCORES_ERTD);
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    // A setting given as nullopt is never stored, which is how a case tests a missing value as
    // opposed to 0.
    for (const auto& [key, value] : settings)
      if (value) SetSetting(*output, key.c_str(), *value);
    SetSetting(*output, u"NumSigns", static_cast<LONG>(signs.size()));
    // Sign keys count from 0: ExpandedSign_0 belongs to the first slot on the page. The numbers
    // are stored as text.
    for (size_t n = 0; n < signs.size(); ++n)
      SetSetting(*output, W("ExpandedSign_" + std::to_string(n)).c_str(), Variant(signs[n]));
    EXPECT_TRUE(output->OpenPort());
    PumpPending();
    // TSN is the default because its pending notes are turned into text. A case that needs another
    // driver overwrites the name after Open.
    output->Core().DriverName = u"TSN";
    // A new output starts with an empty send log. Without this reset, a test that opens several
    // outputs would skip the first sends of the later ones.
    seen_ = 0;
    return output;
  }

  // The sends of one call, and its messages as "state n", "<message>:<length>"
  // or "log:<text>".
  std::pair<std::vector<std::string>, std::vector<std::string>> Write(CRLMXOutput& output) {
    // The qualified name is needed: this method hides the base class's Write, and a plain call
    // would call itself.
    const std::vector<RecordedMessage> posted = OutputFixture::Write(output);
    std::vector<std::string> all = ReadSends(SendLog(output));
    // The log keeps growing over the output's life, so the sends already returned are skipped. If
    // the first call made 8, the second starts at index 8. The min keeps the iterator within the
    // list should the log be shorter than before.
    std::vector<std::string> sends(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                   all.end());
    seen_ = all.size();
    std::vector<std::string> messages;
    for (const RecordedMessage& m : posted) {
      if (m.message == WM_OUTPUT_PORT_STATUS)
        messages.push_back("state " + std::to_string(m.lParam));
      else if (m.message == WM_OUTPUT_LOG)
        messages.push_back("log:" + U8(m.text));
      else
        messages.push_back(std::to_string(m.message) + ":" + std::to_string(m.text.size()));
    }
    return {sends, messages};
  }

  // Names count from "Game 1", so the number in a name is the game's place in the list plus one.
  static std::vector<GameRecord> Games(int count) {
    std::vector<GameRecord> games;
    for (int i = 1; i <= count; ++i) games.push_back(Game(W("Game " + std::to_string(i))));
    return games;
  }

  size_t seen_ = 0;
};

const std::vector<std::u16string> kSigns = {u"11", u"12", u"13", u"14"};
// The writer is expected to drop the "** CONFIRMED **" mark, put the two short team names in front
// and use capitals, giving "NTH AT STH: GUEST SCORES ON A SINGLE".
const std::u16string kTsnNote = u"** CONFIRMED ** Guest scores on a single";

TEST_F(ExpandedWriterTest, ThreeGamesAndABlankOnFourSigns) {
  auto output = Open({{u"GamesToShow", 4}, {u"PXGIMode", 0}}, kSigns);
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", Games(3)}};
  const auto [sends, messages] = Write(*output);
  // A slot's data goes to its index times 1000, followed at once by the frame for its sign. Games
  // in progress get frame 2. The fourth slot has no game but is still sent, as a blank with frame
  // 6, so the sign does not keep old content.
  EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000",
                                             "frame 12/2", "ERtd(2000):1000", "frame 13/2",
                                             "ERtd(3000):1000", "frame 14/6"}));
  // The echoed page text covers the blank slot as well: 4 slots of 1000 characters.
  EXPECT_EQ(messages, (std::vector<std::string>{"state 1", "1036:4000", "state 2"}));
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(ExpandedWriterTest, NotesPagesSequencesAndFailures) {
  // Unless a case says otherwise, it shows two slots with PXGIMode 0, so with one game the second
  // slot is a blank on sign 12.
  struct Case {
    const char* label;
    Settings settings;
    std::u16string driver;
    int games;
    std::u16string pendingNote;  // the first game's
    // The failure set up for the recording protocol: "ERtd 2 -1" makes the second ERtd return -1,
    // which the log shows as 0xFFFFFFFF. Empty means that nothing fails.
    std::string failure;
    std::vector<std::string> sends;
    std::vector<std::string> messages;
    // The first game's NOTEPENDING after the write. It drops to 0 once the note has been sent but
    // stays 1 when that send fails, so the note is not lost.
    LONG pendingLeft;
    std::u16string firstPeriod = u"3";
  };
  // Notes go to offset 8000, just behind the eight possible slots of 1000. The length is taken
  // from the formatter, so the expectation depends on the note's wording and not on a counted
  // number.
  const std::string note = "ERtd(8000):" + std::to_string(FormatMatrixText(
                                                 u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40)
                                                 .size());
  // A note changes its game's frame from 2 to 5, or to 3 when the game is final. After a failed
  // send nothing more goes out: the port state becomes 3, the reason is logged and no page text is
  // echoed. A sequence name joins slot and frame, so "OOTGame2-6" is the blank second slot.
  const Case cases[] = {
      {"a pending TSN note",
       {{u"GameNotes", 1}},
       u"TSN",
       1,
       kTsnNote,
       "",
       {"ERtd(0):1000", "frame 11/5", note, "ERtd(1000):1000", "frame 12/6"},
       {"state 1",
        "1028:" + std::to_string(
                      BreakNoteLines(
                          FormatMatrixText(u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40), 40)
                          .size()),
        "1036:2000", "state 2"},
       0},
      {"a final game with a pending note",
       {{u"GameNotes", 1}},
       u"TSN",
       1,
       kTsnNote,
       "",
       {"ERtd(0):1000", "frame 11/3", note, "ERtd(1000):1000", "frame 12/6"},
       {"state 1",
        "1028:" + std::to_string(
                      BreakNoteLines(
                          FormatMatrixText(u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40), 40)
                          .size()),
        "1036:2000", "state 2"},
       0,
       u"F"},
      {"a pending note under a driver without note rules",
       {{u"GameNotes", 1}},
       u"STATS",
       1,
       kTsnNote,
       "",
       {"ERtd(0):1000", "frame 11/2", "ERtd(8000):0", "ERtd(1000):1000", "frame 12/6"},
       {"state 1", "1036:2000", "state 2"},
       0},
      {"the note's send failing",
       {{u"GameNotes", 1}},
       u"TSN",
       1,
       kTsnNote,
       "ERtd 2 -1",
       {"ERtd(0):1000", "frame 11/5", note},
       {"state 1", "state 3",
        "log:WriteExpandedMLBOutput: Game notes SendErtd failed on output 1: error 0xFFFFFFFF."},
       1},
      {"a blank's send failing",
       {},
       u"TSN",
       1,
       u"",
       "ERtd 2 -1",
       {"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000"},
       {"state 1", "state 3",
        "log:WriteExpandedMLBOutput: SendErtd (Blank data) failed on output 1: error 0xFFFFFFFF."},
       0},
      {"a frame failing",
       {},
       u"TSN",
       2,
       u"",
       "SelectFrame 2 -1",
       {"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000", "frame 12/2"},
       {"state 1", "state 3", "log:WriteExpandedMLBOutput: SendSelectFrame failed on output 1: error 0xFFFFFFFF."},
       0},
      {"start sequences",
       {{u"SeqSelFrame", 1}},
       u"TSN",
       1,
       u"",
       "",
       {"ERtd(0):1000", "sequence OOTGame1-2/11", "ERtd(1000):1000", "sequence OOTGame2-6/12"},
       {"state 1", "state 1", "state 2", "state 1", "state 2", "1036:2000", "state 2"},
       0},
      {"update mode 1 switches nothing",
       {{u"PXGIMode", 1}},
       u"TSN",
       2,
       u"",
       "",
       {"ERtd(0):1000", "ERtd(1000):1000"},
       {"state 1", "1036:2000", "state 2"},
       0},
      {"update mode missing switches nothing",
       {{u"PXGIMode", std::nullopt}},
       u"TSN",
       2,
       u"",
       "",
       {"ERtd(0):1000", "ERtd(1000):1000"},
       {"state 1", "1036:2000", "state 2"},
       0},
      {"a missing sign", {}, u"TSN", 2, u"", "", {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Settings settings = c.settings;
    // emplace leaves an existing key alone, so a case's own value wins, including a PXGIMode of
    // nullopt.
    settings.emplace(u"GamesToShow", 2);
    settings.emplace(u"PXGIMode", 0);
    // Empty expected sends mark the missing-sign case. It stores sign 11 alone and has its
    // expectations written out below.
    const bool missingSign = c.sends.empty();
    auto output = Open(settings, missingSign ? std::vector<std::u16string>{u"11"} : kSigns);
    if (!c.failure.empty()) Fail(*output, c.failure);
    output->Core().DriverName = c.driver;
    std::vector<GameRecord> games = Games(c.games);
    games[0].GAMENOTE = c.pendingNote;
    games[0].NOTEPENDING = c.pendingNote.empty() ? 0 : 1;
    games[0].PERIOD = c.firstPeriod;
    output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", games}};
    const auto [sends, messages] = Write(*output);
    if (missingSign) {
      // The second slot's data is still sent without a sign, and just its frame is left out. The
      // write counts as successful: the page is echoed and the state returns to 2.
      EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000"}));
      EXPECT_EQ(messages,
                (std::vector<std::string>{
                    "state 1",
                    "log:WriteExpandedMLBOutput: Could not call SendSelectFrame because the sign "
                    "number for output 1, game 1 is not stored in the settings",
                    "1036:2000", "state 2"}));
    } else {
      EXPECT_EQ(sends, c.sends);
      EXPECT_EQ(messages, c.messages);
    }
    EXPECT_EQ(output->Core().CommandRecords[0].Games[0].NOTEPENDING, c.pendingLeft);
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(ExpandedWriterTest, APageHoldsAtMostEightSlots) {
  // Twelve slots are asked for but a page stops at eight. PXGIMode is left unset, so no frames
  // appear among the sends and four signs are enough.
  auto output = Open({{u"GamesToShow", 12}}, kSigns);
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", Games(20)}};
  std::vector<std::string> offsets;
  for (int slot = 0; slot < 8; ++slot)
    offsets.push_back("ERtd(" + std::to_string(slot * 1000) + "):1000");
  size_t logSeen = 0;
  // Of the 20 games the first call takes 1 to 8 and the second 9 to 16. Position holds how many
  // have been shown, which is where the next page begins.
  for (LONG position : {8, 16}) {
    const auto [sends, messages] = Write(*output);
    EXPECT_EQ(sends, offsets);
    EXPECT_EQ(messages, (std::vector<std::string>{"state 1", "1036:8000", "state 2"}));
    EXPECT_EQ(output->Core().CommandRecords[0].Position, position);
    // This call's games, in order, and none of the next page's.
    const std::u16string log = SendLog(*output).substr(logSeen);
    logSeen += log.size();
    size_t at = 0;
    for (LONG game = position - 7; game <= position; ++game) {
      // Searching on from the last match proves the order as well as the presence. The space after
      // the number keeps "Game 1" from matching "Game 10".
      at = log.find(W("Game " + std::to_string(game) + " "), at);
      EXPECT_NE(at, std::u16string::npos) << game;
    }
    EXPECT_EQ(log.find(W("Game " + std::to_string(position + 1) + " ")), std::u16string::npos);
  }
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(ExpandedWriterTest, OfTwoPendingNotesOnePlaysPerCall) {
  auto output = Open({{u"GamesToShow", 2}, {u"PXGIMode", 0}, {u"GameNotes", 1}}, kSigns);
  std::vector<GameRecord> games = Games(2);
  for (GameRecord& game : games) {
    game.GAMENOTE = kTsnNote;
    game.NOTEPENDING = 1;
  }
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", games}};
  const std::string note =
      "ERtd(8000):" +
      std::to_string(FormatMatrixText(u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40).size());
  // Not const, unlike in the other tests, because std::tie assigns the second call's results to
  // the same names.
  auto [sends, messages] = Write(*output);
  EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(0):1000", "frame 11/5", note,
                                             "ERtd(1000):1000", "frame 12/2"}));
  EXPECT_EQ(messages.size(), 4u);  // state 1, 1028, 1036, state 2
  // A reference into the output's own records, so the checks after the second call see the flags
  // as that call left them.
  const std::vector<GameRecord>& held = output->Core().CommandRecords[0].Games;
  EXPECT_EQ(held[0].NOTEPENDING, 0);
  // The second game was shown without its note, on frame 2, and its flag survives for the next
  // call.
  EXPECT_EQ(held[1].NOTEPENDING, 1);

  std::tie(sends, messages) = Write(*output);
  EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000",
                                             "frame 12/5", note}));
  EXPECT_EQ(messages.size(), 4u);
  EXPECT_EQ(held[1].NOTEPENDING, 0);
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(ExpandedWriterTest, AnUnreadableSignMovesTheLaterOnesUp) {
  auto output = Open({{u"GamesToShow", 3}, {u"PXGIMode", 0}}, {});
  // Open stored a count of 0 for the empty list. These values replace it after the port is open,
  // with ExpandedSign_1 left out to make the gap.
  SetSetting(*output, u"NumSigns", 3);
  SetSetting(*output, u"ExpandedSign_0", Variant(u"11"));
  SetSetting(*output, u"ExpandedSign_2", Variant(u"13"));
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", Games(3)}};
  const auto [sends, messages] = Write(*output);
  // The signs that can be read close up to 11 and 13, so the second game gets sign 13 and the
  // third has none. The log counts games from 0 here, so its "game 2" is that third slot.
  EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(0):1000", "frame 11/2", "ERtd(1000):1000",
                                             "frame 13/2", "ERtd(2000):1000"}));
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "state 1",
                "log:WriteExpandedMLBOutput: Could not call SendSelectFrame because the sign "
                "number for output 1, game 2 is not stored in the settings",
                "1036:3000", "state 2"}));
  EXPECT_EQ(output->Core().ExpandedSigns, (std::vector<LONG>{11, 13}));
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(ExpandedWriterTest, GroupedCommandsThatNoLongerFitStartTheNextPage) {
  auto output = Open({{u"GamesToShow", 5}, {u"Grouping", 1}}, kSigns);
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", Games(5)},
                                   CommandRecordSet{2, 0, u"B", Games(5)}};
  // Five games of the first command fill the five slots, so the second command waits for its own
  // page. CurrentCommand counts the commands already shown: 1 after the first page, 2 after the
  // second.
  for (LONG next : {1, 2}) {
    const auto [sends, messages] = Write(*output);
    EXPECT_EQ(sends.size(), 5u);
    EXPECT_EQ(messages, (std::vector<std::string>{"state 1", "1036:5000", "state 2"}));
    EXPECT_EQ(output->Core().CurrentCommand, next);
  }
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(ExpandedWriterTest, ACustomNoteGoesFirstInCapitalsAndIsNotEchoed) {
  auto output = Open({{u"GamesToShow", 1}, {u"GameNotes", 1}, {u"PXGIMode", 0}}, kSigns);
  output->Core().CommandRecords = {CommandRecordSet{1, 0, u"A", Games(1)}};
  output->Core().CustomGameNotes = {u"Gates open"};
  const auto [sends, messages] = Write(*output);
  // The length can be taken from the mixed-case text because capitals do not change it here. The
  // capitals themselves are checked in the send log.
  const std::u16string block = FormatMatrixText(u"Gates open", 10, 40);
  // The note is sent ahead of the first game's data, and the game keeps its ordinary frame 2.
  EXPECT_EQ(sends, (std::vector<std::string>{"ERtd(8000):" + std::to_string(block.size()),
                                             "ERtd(0):1000", "frame 11/2"}));
  EXPECT_NE(SendLog(*output).find(u"GATES OPEN"), std::u16string::npos);
  EXPECT_NE(SendLog(*output).find(u"Game 1"), std::u16string::npos);
  EXPECT_EQ(messages, (std::vector<std::string>{"state 1", "1036:1000", "state 2"}));
  // The note is taken off the list once sent, so it plays a single time.
  EXPECT_TRUE(output->Core().CustomGameNotes.empty());
  EXPECT_TRUE(output->ClosePort());
}

}  // namespace
}  // namespace rlmx_test
