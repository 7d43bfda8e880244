// The Enhanced RTD scores writer on an output opened on a kit transport with
// the recording RTD protocol; each case calls DispatchWrite itself (the
// hold time of 99 s keeps the worker's own tick away) and reads what the
// protocol recorded and what the windows got.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "GameNoteText.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/bstr.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "platform/wstring.h"
#include "platform/xmldom.h"

namespace rlmx_test {
namespace {

using platform::ComPtr;
using platform::Variant;

constexpr const char16_t* kTransport = u"ZLSTestKit.FakeTransportA";
constexpr LONG kNoTickHoldTime = 99;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string Spaces(size_t count) { return std::u16string(count, u' '); }

// The long names of a scores text's slots ("-" for an empty slot).
std::vector<std::string> Slots(const std::u16string& scores) {
  std::vector<std::string> slots;
  for (size_t at = 0; at + 301 <= scores.size(); at += 301) {
    const std::u16string block = scores.substr(at, 301);
    // Only a fully blank block counts as an empty slot, so a game whose name alone is blank gives
    // an empty string instead of "-".
    if (block == Spaces(301)) {
      slots.push_back("-");
      continue;
    }
    std::u16string name = block.substr(25, 20);
    // For a name of spaces only, find_last_not_of gives npos; adding 1 wraps to 0, and the erase
    // leaves an empty string.
    name.erase(name.find_last_not_of(u' ') + 1);
    slots.push_back(U8(name));
  }
  return slots;
}

// A game that can be recognised on a page: the given name becomes both the id and the visitor's
// long name, which is the part Slots reads back. Keep it within 20 characters, since the block
// cuts longer names. The period "3" makes it a started game, so its scores are not blanked.
GameRecord NamedGame(const std::u16string& name) {
  GameRecord game;
  game.COMPID = name;
  game.LGINFO_LGNAME = u"MLB";
  game.VTEAMINFO_VNAME = u"NTH";
  game.HTEAMINFO_HNAME = u"STH";
  game.VTEAMINFO_VLONGNAME = name;
  game.HTEAMINFO_HLONGNAME = u"South Bay";
  game.PERIOD = u"3";
  return game;
}

// Games are numbered from 1 after the prefix, so Command(u"A", 3, 1) holds A1, A2 and A3. With 0
// games the set exists but is empty, which the paging cases use.
CommandRecordSet Command(const std::u16string& prefix, int games, LONG league) {
  CommandRecordSet set{league, 0, u"Command " + prefix, {}};
  for (int i = 1; i <= games; ++i)
    set.Games.push_back(NamedGame(prefix + platform::Utf8ToUtf16(std::to_string(i))));
  return set;
}

class ScoresWriterTest : public OutputFixture {
 public:
  // An open scores output with the real writer table; its port states,
  // texts and logs all go to `mainDialog`, so their order shows.
  std::unique_ptr<CRLMXOutput> Open(const std::map<std::u16string, std::optional<LONG>>& settings) {
    auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
    output->SetIndex(0);
    output->Initialize();
    output->SetMainWindow(mainDialog.Hwnd());
    output->SetApplicationWindow(mainDialog.Hwnd());
    output->SetCommandMap(&commands);
    SetType(*output, kTransport);
    SetSetting(*output, u"OutputType", OUTPUT_SCORES_ERTD);
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    // An entry without a value is skipped, which lets a case leave a setting missing altogether
    // instead of setting it to 0.
    for (const auto& [key, value] : settings)
      if (value) SetSetting(*output, key.c_str(), *value);
    EXPECT_TRUE(output->OpenPort());
    PumpPending();
    mainDialog.Clear();
    return output;
  }

  // The sends recorded since the last call of this function.
  std::vector<Sent> NewSends(CRLMXOutput& output) {
    std::vector<Sent> all = ParseSends(SendLog(output));
    // The clamp keeps the start iterator in range when the log is shorter than seen_: with 5 seen
    // and 3 logged, the result is empty.
    std::vector<Sent> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
  }

  // Gives the text of the first message of that kind. The marker for a missing message keeps it
  // apart from a message that came with an empty text, which some tests expect.
  static std::u16string TextOf(const std::vector<RecordedMessage>& messages, UINT message) {
    for (const RecordedMessage& m : messages)
      if (m.message == message) return m.text;
    return u"<none>";
  }

  size_t seen_ = 0;
};

// ---- Blocks -----------------------------------------------------------------------------------

GameRecord InProgress() {
  GameRecord game = NamedGame(u"North City");
  game.PERIOD = u"T7";
  game.TOP_BOTTOM = u"T";
  game.TOPMARK = u"*";
  game.BOTTOMMARK = u" ";
  game.BALLS = u"2";
  game.STRIKES = u"1";
  game.OUTS = u"1";
  // The bits of 5 are 1 and 4, so first and third base are taken: "* *" in the scores block and
  // "X~X" in the extended block.
  game.RUNNERS = 5;
  game.BATTER_BATTERNUM = u"12";
  game.BATTER_BATTERNAME = u"Lead Batter";
  game.VPITCH_VPITCHNUM = u"45";
  game.VPITCH_VPITCHNAME = u"Visitor Pitcher";
  game.HPITCH_HPITCHNUM = u"21";
  game.HPITCH_HPITCHNAME = u"Home Pitcher";
  game.SAVEPITCH_SAVEPITCHNUM = u"9";
  game.SAVEPITCH_SAVEPITCHNAME = u"Closer";
  game.GAMETIME = u"1:00";
  game.VSCORE = u"3";
  game.HSCORE = u"2";
  game.VHITS = u"7";
  game.HHITS = u"5";
  game.VERR = u"0";
  game.HERR = u"1";
  game.STARTDATE = u"2005-04-12";
  game.STARTTIME = u"7:05";
  game.VRECORD = u"5-3";
  game.HRECORD = u"4-4";
  return game;
}

// Checks the three texts sent for one game: 301 characters of scores, 22 for the current pitcher
// (a number of 2 and a name of 20) and 10 of extended information. The pitcher shown belongs to
// the team in the field, so the top of an inning shows the home pitcher and the bottom the
// visitor's.
TEST_F(ScoresWriterTest, EachRecordMakesItsGamePitcherAndExtendedBlocks) {
  struct Case {
    const char* label;
    // Applied to a fresh InProgress record, so a case states only what differs and no change
    // carries over to the next one.
    std::function<void(GameRecord&)> change;
    std::vector<std::pair<size_t, std::u16string>> scores;  // position, text
    std::u16string pitcher, extended;
  };
  // The status at 70 and again at 295 has two columns: "F" is padded to " F", while "PPD" and
  // "T10" are cut to "PP" and "T1". A game not started blanks the scores at 72 and the hits and
  // errors at 289, and shows " ~" at 295. A final or postponed game keeps those figures but loses
  // the count at 173 and the base signs. Runners of -1 have every bit set, so testing bits alone
  // would fill three bases; the expected result is none.
  std::vector<Case> cases = {
      {"in progress", [](GameRecord&) {},
       {{70, u"T7"}, {72, u"  3  2"}, {139, Spaces(5)}, {144, u"T"}, {173, u"211"},
        {176, u" 9Closer"}, {264, u"12Lead Batter"}, {286, u"* *"}, {289, u" 7 501"},
        {295, u"T7"}},
       u"21Home Pitcher" + Spaces(8), u"T X~XSAVE:"},
      {"home team batting",
       [](GameRecord& g) {
         g.TOPMARK = u" ";
         g.BOTTOMMARK = u"*";
         g.TOP_BOTTOM = u"B";
       },
       {{122, u" *"}, {144, u"B"}},
       u"45Visitor Pitcher" + Spaces(5), u" BX~XSAVE:"},
      {"final",
       [](GameRecord& g) {
         g.PERIOD = u"F";
         g.RUNNERS = 7;
       },
       {{70, u" F"}, {72, u"  3  2"}, {122, Spaces(2)}, {139, Spaces(6)}, {173, u"   "},
        {264, Spaces(22)}, {286, u"   "}, {289, u" 7 501"}, {295, u" F"}},
       Spaces(22), u"  ~~~SAVE:"},
      {"postponed",
       [](GameRecord& g) {
         g.PERIOD = u"PPD";
         g.TOP_BOTTOM.clear();
         g.GAMETIME = u"7:05";
       },
       {{70, u"PP"}, {72, u"  3  2"}, {139, Spaces(5)}, {173, u"   "}, {286, u"   "},
        {289, u" 7 501"}, {295, u"PP"}},
       Spaces(22), u"  ~~~SAVE:"},
      {"not started",
       [](GameRecord& g) { g.PERIOD = u"0"; },
       {{70, u"  "}, {72, Spaces(6)}, {173, u"   "}, {289, Spaces(6)}, {295, u" ~"}},
       Spaces(22), u"  ~~~SAVE:"},
      {"not started, empty period",
       [](GameRecord& g) { g.PERIOD.clear(); },
       {{70, u"  "}, {72, Spaces(6)}, {289, Spaces(6)}, {295, u" ~"}},
       Spaces(22), u"  ~~~SAVE:"},
      {"a status of three characters", [](GameRecord& g) { g.PERIOD = u"T10"; },
       {{70, u"T1"}, {295, u"T1"}}, u"21Home Pitcher" + Spaces(8), u"T X~XSAVE:"},
      {"long name, all bases",
       [](GameRecord& g) {
         g.VTEAMINFO_VLONGNAME = u"Northernmost City Rangers!";
         g.RUNNERS = 7;
       },
       {{25, u"Northernmost City Ra"}, {45, u"STH  "}, {286, u"***"}},
       u"21Home Pitcher" + Spaces(8), u"T XXXSAVE:"},
      {"negative runners",
       [](GameRecord& g) { g.RUNNERS = -1; },
       {{286, u"   "}}, u"21Home Pitcher" + Spaces(8), u"T ~~~SAVE:"},
  };
  // Every base state: bit 0 first, bit 1 second, bit 2 third.
  static const char* const kBases[] = {"runners 0", "runners 1", "runners 2", "runners 3",
                                       "runners 4", "runners 5", "runners 6", "runners 7"};
  // Adds one case for each of the eight base states, with both spellings of the bases. For 6 the
  // bits 2 and 4 are set, which gives " **" and "~XX".
  for (LONG runners = 0; runners < 8; ++runners) {
    std::u16string signs, marks;
    for (LONG base : {1, 2, 4}) {
      signs += (runners & base) ? u'*' : u' ';
      marks += (runners & base) ? u'X' : u'~';
    }
    // The number is captured by value because the function runs after this loop has ended.
    cases.push_back({kBases[runners], [runners](GameRecord& g) { g.RUNNERS = runners; },
                     {{286, signs}}, u"21Home Pitcher" + Spaces(8), u"T " + marks + u"SAVE:"});
  }
  auto output = Open({{u"GamesToShow", 1}});
  output->Core().DriverName = u"STATS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GameRecord game = InProgress();
    c.change(game);
    // A new command set holding one game replaces the last one, so the write starts at that game
    // whatever the earlier cases did to the paging.
    output->Core().CommandRecords = {CommandRecordSet{7, 0, u"Scores", {game}}};
    Write(*output);
    const std::vector<Sent> sends = NewSends(*output);
    ASSERT_EQ(OfKind(sends, u"ERtd").size(), 3u);
    const std::u16string scores = AtOffset(sends, 0)->text;
    ASSERT_EQ(scores.size(), 301u);
    for (const auto& [position, text] : c.scores)
      EXPECT_EQ(U8(scores.substr(position, text.size())), U8(text)) << position;
    EXPECT_EQ(U8(AtOffset(sends, 5668)->text), U8(c.pitcher));
    EXPECT_EQ(U8(AtOffset(sends, 6064)->text), U8(c.extended));
    // What the page hides stays in the record: the outputs hold what the
    // feed gave until it changes, however many pages come between.
    const GameRecord& stored = output->Core().CommandRecords.at(0).Games.at(0);
    // A field points to either a text member or a number member; a null text pointer means the
    // number is the one to compare. Going through the table covers a field added to it later
    // without a change here.
    for (const GameRecordField& field : GameRecordFields()) {
      if (field.text)
        EXPECT_EQ(U8(stored.*field.text), U8(game.*field.text)) << U8(field.element);
      else
        EXPECT_EQ(stored.*field.number, game.*field.number) << U8(field.element);
    }
  }
}

// Compares the whole block, including the columns that the table of cases above skips, such as the
// date at 124, the start time at 134 and the records at 145 and 155.
TEST_F(ScoresWriterTest, AGameInProgressMatchesItsGoldenBlock) {
  auto output = Open({{u"GamesToShow", 1}});
  output->Core().CommandRecords = {CommandRecordSet{7, 0, u"Scores", {InProgress()}}};
  Write(*output);
  // Read from 286 on, the text holds the bases "* *", then " 7" and " 5" for the hits, "0" and "1"
  // for the errors, and "T7" for the status.
  const std::u16string golden =
      u"MLB                 NTH  North City          STH  South Bay           T7  3  245"
      u"Visitor Pitcher     21Home Pitcher        * 2005-04-127:05      T5-3       4-4  "
      u"             211 9Closer                                                        "
      u"                        12Lead Batter         * * 7 501T7    ";
  // Guards the literal itself: a space lost while editing it would otherwise look like an error of
  // the writer.
  ASSERT_EQ(golden.size(), 301u);
  const std::vector<Sent> sends = NewSends(*output);
  EXPECT_EQ(U8(AtOffset(sends, 0)->text), U8(golden));
  // The page hides the game time but keeps it in the stored record: what
  // the feed gave stays there until the feed changes it.
  EXPECT_EQ(output->Core().CommandRecords[0].Games[0].GAMETIME, u"1:00");
}

// Feeds a record through the plain parser instead of filling the structure by hand. The fields
// that the XML lacks must come out blank, not as zeros or as remains of something else.
TEST_F(ScoresWriterTest, ThePlainParsersRecordShowsOnlyWhatItHolds) {
  auto output = Open({{u"GamesToShow", 1}});
  // The parser is given command 0 below, so that command has to exist first, though still without
  // games.
  output->Core().CommandRecords = {CommandRecordSet{7, 0, u"Scores", {}}};
  ComPtr<IXMLDOMDocument> document;
  ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                             document.ReleaseAndGetVoidAddressOf()),
            S_OK);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  ASSERT_EQ(document->loadXML(platform::Bstr(u"<Record><COMPID>9</COMPID><PERIOD>2</PERIOD>"
                                             u"<GAMETIME>12:34</GAMETIME><VSCORE>1</VSCORE>"
                                             u"<HSCORE>0</HSCORE></Record>")
                                  .Get(),
                              &loaded),
            S_OK);
  ComPtr<IXMLDOMNode> record;
  ASSERT_EQ(document->selectSingleNode(platform::Bstr(u"Record").Get(),
                                       record.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(output->Core().ParsePlainScoreRecord(0, record.Get()), S_OK);
  Write(*output);
  const std::vector<Sent> sends = NewSends(*output);
  const std::u16string scores = AtOffset(sends, 0)->text;
  // The status " 2" is followed by two scores of three columns each, "  1" and "  0".
  EXPECT_EQ(U8(scores.substr(70, 8)), " 2  1  0");
  EXPECT_EQ(U8(scores.substr(139, 5)), "12:34");
  // These 44 columns are the two pitchers, 22 each.
  EXPECT_EQ(U8(scores.substr(78, 44)), U8(Spaces(44)));
  EXPECT_EQ(U8(scores.substr(173, 3)), "   ");
  // The 31 blanks are the batter (22), the base signs (3) and the hits and errors (6); the status
  // follows at 295.
  EXPECT_EQ(U8(scores.substr(264, 33)), U8(Spaces(31) + u" 2"));
  EXPECT_EQ(U8(AtOffset(sends, 5668)->text), U8(Spaces(22)));
  // The bases still show "~" for empty, but the five columns that hold "SAVE:" in the cases above
  // are blank for this record.
  EXPECT_EQ(U8(AtOffset(sends, 6064)->text), "  ~~~     ");
}

// ---- Paging -----------------------------------------------------------------------------------

TEST_F(ScoresWriterTest, PagesWalkTheCommandsBySlotsAndGrouping) {
  struct Case {
    const char* label;
    std::map<std::u16string, std::optional<LONG>> settings;
    std::vector<CommandRecordSet> commands;
    // One list per write, in order. Most cases add a write after the last page to show that paging
    // starts over.
    std::vector<std::vector<std::string>> calls;
  };
  // Both ends are included: Many("A", 1, 3) gives A1, A2 and A3.
  const auto Many = [](const char* prefix, int from, int to) {
    std::vector<std::string> names;
    for (int i = from; i <= to; ++i) names.push_back(prefix + std::to_string(i));
    return names;
  };
  // Uses the same "-" that Slots gives for a blank block.
  auto withEmpty = [](std::vector<std::string> names, size_t empty) {
    names.insert(names.end(), empty, "-");
    return names;
  };
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // GamesToShow is the number of slots per command, and a page holds at most 18. With Grouping 1
  // the commands share a page and advance separately: A with 3 games shows A1 A2, then A3 and a
  // blank, while B with 2 games repeats B1 B2. A command goes on the page only if its slots still
  // fit: 10 and 10 exceed 18, so B waits for the next page, while 6, 6 and 6 fill one exactly and
  // D follows alone. A setting of 28 is cut to 18, so 30 games take pages of 18 and 12.
  const Case cases[] = {
      {"one command per frame, three slots",
       {{u"Grouping", 0}, {u"GamesToShow", 3}},
       {Command(u"A", 7, 1), Command(u"B", 1, 2)},
       {{"A1", "A2", "A3"}, {"A4", "A5", "A6"}, {"A7", "-", "-"}, {"B1", "-", "-"},
        {"A1", "A2", "A3"}}},
      {"all commands, two slots",
       {{u"Grouping", 1}, {u"GamesToShow", 2}},
       {Command(u"A", 3, 1), Command(u"B", 2, 2)},
       {{"A1", "A2", "B1", "B2"}, {"A3", "-", "B1", "B2"}, {"A1", "A2", "B1", "B2"}}},
      {"a command without games",
       {{u"GamesToShow", 2}},
       {Command(u"A", 0, 1), Command(u"B", 1, 2)},
       {{"-", "-"}, {"B1", "-"}, {"-", "-"}}},
      {"at most 18 slots a page",
       {{u"GamesToShow", 28}},
       {Command(u"A", 30, 1)},
       {Many("A", 1, 18), withEmpty(Many("A", 19, 30), 6), Many("A", 1, 18)}},
      {"all commands, a command that no longer fits starts the next page",
       {{u"Grouping", 1}, {u"GamesToShow", 10}},
       {Command(u"A", 10, 1), Command(u"B", 10, 2)},
       {Many("A", 1, 10), Many("B", 1, 10), Many("A", 1, 10)}},
      {"all commands, 28 slots capped",
       {{u"Grouping", 1}, {u"GamesToShow", 28}},
       {Command(u"A", 2, 1), Command(u"B", 2, 2)},
       {withEmpty(Many("A", 1, 2), 16), withEmpty(Many("B", 1, 2), 16)}},
      {"all commands, six slots three times",
       {{u"Grouping", 1}, {u"GamesToShow", 6}},
       {Command(u"A", 6, 1), Command(u"B", 6, 2), Command(u"C", 6, 3), Command(u"D", 1, 4)},
       {concat(concat(Many("A", 1, 6), Many("B", 1, 6)), Many("C", 1, 6)),
        withEmpty(Many("D", 1, 1), 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = Open(c.settings);
    output->Core().CommandRecords = c.commands;
    // The output opened for this case has a log of its own, so counting starts again.
    seen_ = 0;
    for (size_t call = 0; call < c.calls.size(); ++call) {
      SCOPED_TRACE(call);
      Write(*output);
      const std::vector<Sent> sends = NewSends(*output);
      const std::vector<Sent> data = OfKind(sends, u"ERtd");
      ASSERT_EQ(data.size(), 3u);
      // The three offsets do not move with the number of slots. Scores start at 0 and 18 slots of
      // 301 end at 5418; pitchers start at 5668 and 18 slots of 22 end at 6064, where the extended
      // texts begin.
      EXPECT_EQ(data[0].Arg(3), 0);
      EXPECT_EQ(data[1].Arg(3), 5668);
      EXPECT_EQ(data[2].Arg(3), 6064);
      EXPECT_EQ(Slots(data[0].text), c.calls[call]);
      // Blank slots are sent too, so the lengths follow the slots and not the games: a page of 18
      // slots has 396 characters here.
      EXPECT_EQ(data[1].text.size(), 22 * c.calls[call].size());
      EXPECT_EQ(data[2].text.size(), 10 * c.calls[call].size());
    }
    EXPECT_TRUE(output->ClosePort());
  }
}

// A setting of 0 and a missing one must act alike: the write runs through its normal states with
// an empty echo, and the current command stays the first one.
TEST_F(ScoresWriterTest, WithoutSlotsNothingIsWrittenAndTheCommandStays) {
  for (const std::optional<LONG> games : {std::optional<LONG>(0), std::optional<LONG>()}) {
    SCOPED_TRACE(games ? "GamesToShow 0" : "GamesToShow missing");
    auto output = Open({{u"GamesToShow", games}});
    output->Core().CommandRecords = {Command(u"A", 3, 1), Command(u"B", 1, 2)};
    seen_ = 0;
    // The second write shows that repeating it does not move on to command B either.
    for (int call = 0; call < 2; ++call) {
      const auto messages = Write(*output);
      // Accepts both no send and a send of an empty text; only a send with content fails.
      for (const Sent& sent : OfKind(NewSends(*output), u"ERtd")) EXPECT_EQ(sent.text, u"");
      EXPECT_EQ(output->Core().CurrentCommand, 0);
      EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1025", "state 2"}));
      EXPECT_EQ(TextOf(messages, WM_OUTPUT_SCORES_TEXT), u"");
    }
    EXPECT_TRUE(output->ClosePort());
  }
}

// Both conditions end the write before its first state message, so the log line is the only
// message. The log numbers outputs from 1, hence "output 1" for index 0.
TEST_F(ScoresWriterTest, NoCommandsOrAClosedPortIsLoggedWithoutAState) {
  auto output = Open({{u"GamesToShow", 2}});
  auto messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), std::vector<std::string>{"log"});
  EXPECT_EQ(TextOf(messages, WM_OUTPUT_LOG),
            u"WriteRTDScoresOutput: No games were found to write to output 1.");

  output->Core().CommandRecords = {Command(u"A", 3, 1)};
  ASSERT_TRUE(output->ClosePort());
  // Delivers what closing the port posted, so that it does not mix with the messages of the next
  // write.
  PumpPending();
  messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), std::vector<std::string>{"log"});
  EXPECT_EQ(TextOf(messages, WM_OUTPUT_LOG),
            u"WriteRTDScoresOutput: The port is not open for output 1.");
  // The first reading of the log in this test, so it covers both writes.
  EXPECT_TRUE(NewSends(*output).empty());
}

// ---- Notes, frames and failures -----------------------------------------------------------------

struct NoteCall {
  std::vector<RecordedMessage> messages;
  std::vector<Sent> sends;
  CRLMXOutputCore* core = nullptr;

  std::vector<std::string> kinds() const;
  std::optional<Sent> at(LONG offset) const;
  std::vector<Sent> frames() const;
  std::vector<Sent> sequences() const;
  std::vector<std::u16string> logs() const;
  // The second game of the first command. With one slot the first page shows only the first game,
  // so the pending note comes from a game that is not on the page. It reads the live record, so a
  // check sees the state after the write.
  GameRecord& pending() const { return core->CommandRecords[0].Games[1]; }
};

// Runs one write per case and checks what was sent, which frame was chosen, what was posted and
// what became of the notes. A single write sends scores, pitchers, extended information and then a
// note if there is one, and selects the frame last; the failure cases break that chain at one step
// after the other.
TEST_F(ScoresWriterTest, NotesFramesAndFailuresFollowTheSettings) {
  using Settings = std::map<std::u16string, std::optional<LONG>>;
  using Check = std::function<void(ScoresWriterTest&, CRLMXOutput&, const NoteCall&)>;
  struct Case {
    const char* label;
    Settings settings;
    std::u16string driver;
    std::vector<std::u16string> customNotes;
    std::u16string pendingNote;  // the second game's, pending when set
    // Each entry names a kind of send, which one of that kind fails and the result it returns:
    // "ERtd 2 -2147467259" makes the second ERtd send return 0x80004005. The failing send is still
    // recorded.
    std::vector<std::string> failures;
    Check check;
  };
  const std::u16string gates = u"Gates open at six";
  // Expected blocks come from the same formatter that the rest of the program offers, so these
  // cases check which text is chosen and where it goes, not how lines are broken.
  const std::u16string gatesBlock = FormatMatrixText(gates, 10, 40);
  std::u16string longNote;
  // Eight words of five characters fill a line of 40, so 84 words need eleven lines, one more than
  // the ten a note may have.
  for (int i = 0; i < 84; ++i) longNote += u"word ";
  const std::u16string tsnNote = u"** CONFIRMED ** Guest scores on a single";
  // The leading "** CONFIRMED **" is dropped, the teams are put in front and the text is in
  // capitals.
  const std::u16string tsnBlock =
      FormatMatrixText(u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40);
  // The normal run: state 1 at the start, 1025 for the scores echo, state 2 at the end.
  const std::vector<std::string> plain = {"state 1", "1025", "state 2"};
  // A note that is sent has its echo, 1028, in place of the scores echo, not in addition to it.
  const std::vector<std::string> withNote = {"state 1", "1028", "state 2"};
  // A failed send ends the write with state 3 and a log line, without an echo.
  const std::vector<std::string> failed = {"state 1", "state 3", "log"};
  // Frame number 1 shows the scores and 2 the note; the sign is 1 unless OrrinSign sets another.
  // The ASSERT leaves only this function, and the check that called it goes on.
  const auto frame = [](const NoteCall& call, LONG sign, LONG number) {
    ASSERT_EQ(call.frames().size(), 1u);
    EXPECT_EQ(call.frames()[0].Arg(0), 0);
    EXPECT_EQ(call.frames()[0].Arg(1), sign);
    EXPECT_EQ(call.frames()[0].Arg(2), number);
    EXPECT_EQ(call.frames()[0].args.at(3), u"null");
  };
  const Settings notes = {{u"GameNotes", 1}};

  const Case cases[] = {
      {"a custom note", notes, u"TSN", {gates}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput& output, const NoteCall& call) {
         // Offset 5418 is 18 times 301, the first position after the largest possible page of
         // scores.
         ASSERT_TRUE(call.at(5418));
         EXPECT_EQ(U8(call.at(5418)->text), U8(gatesBlock));
         frame(call, 1, 2);
         EXPECT_EQ(call.kinds(), withNote);
         EXPECT_EQ(U8(TextOf(call.messages, WM_OUTPUT_GAME_NOTE_TEXT)),
                   U8(BreakNoteLines(gatesBlock, 40)));
         // A note that was sent leaves the queue.
         EXPECT_TRUE(output.Core().CustomGameNotes.empty());
       }},
      {"a custom note of eleven lines", notes, u"TSN", {longNote}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput& output, const NoteCall& call) {
         // A note that is too long is not sent, yet it is removed below, so it cannot block the
         // notes behind it.
         EXPECT_FALSE(call.at(5418));
         frame(call, 1, 1);
         EXPECT_EQ(call.kinds(), plain);
         EXPECT_TRUE(output.Core().CustomGameNotes.empty());
       }},
      {"a pending TSN note", notes, u"TSN", {}, tsnNote, {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         ASSERT_TRUE(call.at(5418));
         EXPECT_EQ(U8(call.at(5418)->text), U8(tsnBlock));
         frame(call, 1, 2);
         EXPECT_EQ(call.kinds(), withNote);
         // Only the pending mark is cleared; the text stays in the record.
         EXPECT_EQ(call.pending().NOTEPENDING, 0);
         EXPECT_EQ(call.pending().GAMENOTE, tsnNote);
       }},
      {"a pending MLB note rejected at Basic", notes, u"mlb", {},
       u"Top 5th: Guest homers -- his 20th", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_FALSE(call.at(5418));
         // A rejected note is settled as well and is not offered again on the next write.
         EXPECT_EQ(call.pending().NOTEPENDING, 0);
         frame(call, 1, 1);
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"a pending MLB note accepted at Expanded", {{u"GameNotes", 2}}, u"MLB", {},
       u"Top 5th: Guest homers -- his 20th", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         ASSERT_TRUE(call.at(5418));
         EXPECT_EQ(U8(call.at(5418)->text),
                   U8(FormatMatrixText(u"NTH AT STH:  GUEST HOMERS -- HIS 20TH", 10, 40)));
         EXPECT_EQ(call.pending().NOTEPENDING, 0);
         frame(call, 1, 2);
         EXPECT_EQ(call.kinds(), withNote);
       }},
      {"a driver without note rules", notes, u"STATS", {}, tsnNote, {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_FALSE(call.at(5418));
         EXPECT_EQ(call.pending().NOTEPENDING, 0);
         frame(call, 1, 1);
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"notes disabled", {{u"GameNotes", 0}}, u"TSN", {gates}, tsnNote, {},
       [&](ScoresWriterTest&, CRLMXOutput& output, const NoteCall& call) {
         EXPECT_FALSE(call.at(5418));
         // With notes off, nothing is consumed: the queue and the pending mark wait until notes
         // are enabled.
         EXPECT_EQ(output.Core().CustomGameNotes.size(), 1u);
         EXPECT_EQ(call.pending().NOTEPENDING, 1);
         frame(call, 1, 1);
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"a note layout below one", {{u"GameNotes", 1}, {u"MatrixChars", 0}, {u"MatrixLines", -3}},
       u"TSN", {gates}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         ASSERT_TRUE(call.at(5418));
         // Sizes below one fall back to 10 lines of 40, which gives the same block as without
         // these settings.
         EXPECT_EQ(U8(call.at(5418)->text), U8(gatesBlock));
         const std::u16string echo = TextOf(call.messages, WM_OUTPUT_GAME_NOTE_TEXT);
         EXPECT_EQ(echo.size(), 502u);
         EXPECT_EQ(echo.substr(40, 2), u"\r\n");
         EXPECT_EQ(call.kinds(), withNote);
       }},
      {"all capitals with a note", {{u"GameNotes", 1}, {u"AllCaps", 1}}, u"TSN", {gates}, u"",
       {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         ASSERT_EQ(OfKind(call.sends, u"ERtd").size(), 4u);
         for (const Sent& sent : OfKind(call.sends, u"ERtd"))
           EXPECT_EQ(U8(sent.text), U8(platform::ToUpper(sent.text)));
         // Text without letters would pass the comparison above, so these lines make sure that
         // names really came out in capitals.
         EXPECT_NE(call.at(0)->text.find(u"NORTH CITY"), std::u16string::npos);
         EXPECT_NE(call.at(5668)->text.find(u"HOME PITCHER"), std::u16string::npos);
         EXPECT_EQ(U8(call.at(5418)->text), U8(platform::ToUpper(gatesBlock)));
         EXPECT_EQ(U8(TextOf(call.messages, WM_OUTPUT_GAME_NOTE_TEXT)),
                   U8(BreakNoteLines(platform::ToUpper(gatesBlock), 40)));
         EXPECT_EQ(call.kinds(), withNote);
       }},
      {"all capitals, the scores echo", {{u"AllCaps", 1}}, u"TSN", {}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         const std::u16string echo = TextOf(call.messages, WM_OUTPUT_SCORES_TEXT);
         // The echo is the text as sent, after the change to capitals.
         EXPECT_EQ(U8(echo), U8(call.at(0)->text));
         EXPECT_NE(echo.find(u"NORTH CITY"), std::u16string::npos);
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"update mode by default", {}, u"TSN", {}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         for (const Sent& sent : OfKind(call.sends, u"ERtd")) {
           EXPECT_EQ(sent.Arg(0), 0);
           EXPECT_EQ(sent.Arg(1), 0);
           // The third argument is the update flag: 1 by default, 0 in the next case.
           EXPECT_EQ(sent.Arg(2), 1);
         }
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"no update with PXGIMode 0", {{u"PXGIMode", 0}}, u"TSN", {}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         for (const Sent& sent : OfKind(call.sends, u"ERtd")) EXPECT_EQ(sent.Arg(2), 0);
         EXPECT_EQ(call.kinds(), plain);
       }},
      {"start sequence, scores", {{u"SeqSelFrame", 1}, {u"OrrinSign", 4}}, u"TSN", {}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_TRUE(call.frames().empty());
         ASSERT_EQ(call.sequences().size(), 1u);
         // The sign is the second argument, and the last digit of "OOTGame1-1" matches the frame
         // number: 1 for scores, 2 for a note.
         EXPECT_EQ(call.sequences()[0].args,
                   (std::vector<std::u16string>{u"0", u"4", u"0", u"0", u"C", u"Output_1",
                                                u"OOTGame1-1", u"null"}));
         // Starting the sequence posts its own state 1 and state 2 inside those of the write.
         EXPECT_EQ(call.kinds(),
                   (std::vector<std::string>{"state 1", "state 1", "state 2", "1025", "state 2"}));
       }},
      {"start sequence, note", {{u"GameNotes", 1}, {u"SeqSelFrame", 1}, {u"OrrinSign", 4}},
       u"TSN", {gates}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         ASSERT_EQ(call.sequences().size(), 1u);
         EXPECT_EQ(call.sequences()[0].args.at(6), u"OOTGame1-2");
         EXPECT_EQ(call.sequences()[0].args.at(1), u"4");
         EXPECT_EQ(call.kinds(),
                   (std::vector<std::string>{"state 1", "state 1", "state 2", "1028", "state 2"}));
       }},
      {"no frame selection", {{u"SelectFrame", 0}, {u"GameNotes", 1}}, u"TSN", {gates}, u"", {},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_TRUE(call.frames().empty());
         EXPECT_TRUE(call.sequences().empty());
         EXPECT_EQ(call.kinds(), withNote);
       }},
      {"the scores send failing", notes, u"TSN", {gates}, u"", {"ERtd 1 -2147467259"},
       [&](ScoresWriterTest&, CRLMXOutput& output, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: Display Buffer SendErtd failed on "
                                    u"output 1: Unspecified error (0x80004005)."});
         // The chain stops at the first failure, so pitchers, extended information and the note
         // are not attempted and the note stays queued.
         EXPECT_EQ(OfKind(call.sends, u"ERtd").size(), 1u);
         EXPECT_TRUE(call.frames().empty());
         EXPECT_EQ(output.Core().CustomGameNotes.size(), 1u);
         // The position has already moved on, so the next write shows the second game and does not
         // repeat the failed page.
         EXPECT_EQ(output.Core().CommandRecords[0].Position, 1);
       }},
      {"the pitchers send failing", notes, u"TSN", {}, u"", {"ERtd 2 -2147467259"},
       [&](ScoresWriterTest&, CRLMXOutput& output, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: Current Pitchers SendErtd failed on "
                                    u"output 1: Unspecified error (0x80004005)."});
         EXPECT_EQ(OfKind(call.sends, u"ERtd").size(), 2u);
         EXPECT_TRUE(call.frames().empty());
         EXPECT_EQ(output.Core().CommandRecords[0].Position, 1);
       }},
      {"the extended send failing", notes, u"TSN", {}, u"", {"ERtd 3 -1"},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         // For this code the log shows only the number in hex, without a description.
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: Extended Info SendErtd failed on "
                                    u"output 1: error 0xFFFFFFFF."});
         EXPECT_EQ(OfKind(call.sends, u"ERtd").size(), 3u);
         EXPECT_TRUE(call.frames().empty());
       }},
      {"the custom note's send failing, then sent", notes, u"TSN", {gates}, u"",
       {"ERtd 4 -2147467259"},
       [&](ScoresWriterTest& test, CRLMXOutput& output, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: Custom Game Note SendErtd failed "
                                    u"on output 1: Unspecified error (0x80004005)."});
         EXPECT_TRUE(call.frames().empty());
         ASSERT_EQ(output.Core().CustomGameNotes.size(), 1u);
         EXPECT_EQ(output.Core().CustomGameNotes.front(), gates);
         // The injected failure counts sends over the life of the output. The first write used up
         // the fourth, so this one gets through.
         NoteCall second{test.Write(output), test.NewSends(output), &output.Core()};
         ASSERT_TRUE(second.at(5418));
         EXPECT_EQ(U8(second.at(5418)->text), U8(gatesBlock));
         // The write that gets through ends the run of failures, once.
         std::vector<std::string> recovered = withNote;
         recovered.push_back("log");
         EXPECT_EQ(second.kinds(), recovered);
         EXPECT_EQ(second.logs(), std::vector<std::u16string>{u"Output 1 is sending again."});
         EXPECT_TRUE(output.Core().CustomGameNotes.empty());
       }},
      {"the game note's send failing", notes, u"TSN", {}, tsnNote, {"ERtd 4 -2147467259"},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: Game note SendErtd failed on "
                                    u"output 1: Unspecified error (0x80004005)."});
         // A note is settled only once its send succeeds, so it is still pending for the next
         // write.
         EXPECT_EQ(call.pending().NOTEPENDING, 1);
       }},
      {"the frame selection failing", {}, u"TSN", {}, u"", {"SelectFrame 1 -2147467259"},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         EXPECT_EQ(call.kinds(), failed);
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{
                                    u"WriteRTDScoresOutput: SendSelectFrame failed on output "
                                    u"1: Unspecified error (0x80004005)."});
       }},
      {"the start sequence failing", {{u"SeqSelFrame", 1}}, u"TSN", {}, u"",
       {"StartSeq 1 -2147467259"},
       [&](ScoresWriterTest&, CRLMXOutput&, const NoteCall& call) {
         // Unlike a failing frame selection, this does not fail the write: the sequence reports
         // state 3 and its own log line, and the echo and state 2 still follow.
         EXPECT_EQ(call.kinds(), (std::vector<std::string>{"state 1", "state 1", "state 3", "log",
                                                           "1025", "state 2"}));
         EXPECT_EQ(call.logs(), std::vector<std::u16string>{u"SendStartSeq failed on output 1: Unspecified error (0x80004005)."});
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = Open([&] {
      Settings settings = c.settings;
      // emplace leaves an existing entry alone, so a case could choose another number of slots.
      settings.emplace(u"GamesToShow", 1);
      return settings;
    }());
    seen_ = 0;
    // Set after opening and before the write, so the counting in a failure entry meets the sends
    // of the write.
    for (const std::string& failure : c.failures) Fail(*output, failure);
    CRLMXOutputCore& core = output->Core();
    GameRecord first = InProgress();
    GameRecord second = InProgress();
    first.COMPID = u"1";
    second.COMPID = u"2";
    second.GAMENOTE = c.pendingNote;
    second.NOTEPENDING = c.pendingNote.empty() ? 0 : 1;
    core.CommandRecords = {CommandRecordSet{7, 0, u"Scores", {first, second}}};
    core.DriverName = c.driver;
    core.CustomGameNotes.assign(c.customNotes.begin(), c.customNotes.end());
    // Initializers in braces run from left to right, so the write is done before its sends are
    // read. Parentheses around function arguments would not promise that order.
    NoteCall call{Write(*output), NewSends(*output), &core};
    c.check(*this, *output, call);
    EXPECT_TRUE(output->ClosePort());
  }
}

// Notes are enabled and one is queued, so its staying in the queue is due to the missing protocol
// alone. The write still ends normally.
TEST_F(ScoresWriterTest, WithoutAProtocolTheScoresAreEchoedAndNoNoteIsUsed) {
  auto output = Open({{u"GamesToShow", 1}, {u"GameNotes", 1}});
  CRLMXOutputCore& core = output->Core();
  core.CommandRecords = {CommandRecordSet{7, 0, u"Scores", {InProgress()}}};
  core.CustomGameNotes.push_back(u"Gates open at six");
  core.ReleaseRtdProtocol();
  const auto messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1025", "state 2"}));
  EXPECT_EQ(TextOf(messages, WM_OUTPUT_SCORES_TEXT).size(), 301u);
  EXPECT_EQ(core.CustomGameNotes.size(), 1u);
  EXPECT_TRUE(NewSends(*output).empty());
}

std::vector<std::string> NoteCall::kinds() const { return MessageKinds(messages); }

// Gives the first ERtd send at that offset, or nothing, so a check can tell a missing send from an
// empty text.
std::optional<Sent> NoteCall::at(LONG offset) const {
  for (const Sent& s : sends)
    if (s.kind == u"ERtd" && s.Arg(3) == offset) return s;
  return std::nullopt;
}

std::vector<Sent> NoteCall::frames() const {
  std::vector<Sent> chosen;
  for (const Sent& s : sends)
    if (s.kind == u"SelectFrame") chosen.push_back(s);
  return chosen;
}

std::vector<Sent> NoteCall::sequences() const {
  std::vector<Sent> chosen;
  for (const Sent& s : sends)
    if (s.kind == u"StartSeq") chosen.push_back(s);
  return chosen;
}

// Keeps the order of posting and returns an empty list when nothing was logged, so comparing the
// whole list also catches an extra line.
std::vector<std::u16string> NoteCall::logs() const {
  std::vector<std::u16string> lines;
  for (const RecordedMessage& m : messages)
    if (m.message == WM_OUTPUT_LOG) lines.push_back(m.text);
  return lines;
}

}  // namespace
}  // namespace rlmx_test
