// The fantasy pages: the football lines and the baseball leader line from
// records set field by field, and the three writers on an output opened on a
// kit transport with the recording RTD protocol; each case calls
// DispatchWrite itself (the hold time of 99 s keeps the worker's own tick
// away) and reads what the protocol recorded and what the windows got.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "FantasyLines.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
#include "platform/bstr.h"
#include "platform/com.h"
#include "platform/format.h"
#include "platform/unicode.h"
#include "platform/wstring.h"
#include "platform/registrar.h"
#include "platform/xmldom.h"

namespace rlmx_test {
namespace {

using platform::ComPtr;
using platform::Variant;
using Settings = std::map<std::u16string, std::optional<LONG>>;
using Names = std::vector<std::string>;

constexpr const char16_t* kTransport = u"ZLSTestKit.FakeTransportA";
constexpr LONG kNoTickHoldTime = 99;
constexpr LONG kLeaderCommand = 0x2003;

std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }
std::u16string Spaces(size_t count) { return std::u16string(count, u' '); }
std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Only trailing blanks are removed, so a right-aligned field keeps its leading ones. The UTF-8
// result lets a failed comparison print as readable text.
std::string Trim(std::u16string_view text) {
  std::string s = U8(text);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The field at `position` (`width` characters) of every `lineWidth` line of
// a page, trimmed: a blank line gives "".
Names Column(const std::u16string& page, size_t lineWidth, size_t position, size_t width) {
  Names names;
  // An incomplete last line is not read here, because its fields could lie past the end of the
  // page. The length check after the loop reports such a page instead, as a non-fatal failure,
  // since the function must still return a value.
  for (size_t at = 0; at + lineWidth <= page.size(); at += lineWidth)
    names.push_back(Trim(page.substr(at + position, width)));
  EXPECT_EQ(page.size() % lineWidth, 0u);
  return names;
}

// "<prefix> <n>" for n in [from, to], then `blanks` empty names.
Names Range(const std::string& prefix, int from, int to, int blanks = 0) {
  // Range("Passer", 21, 25, 5) gives "Passer 21" to "Passer 25" and then five empty names, which
  // is what Column reads from a page of ten lines with five players on it.
  Names names;
  for (int n = from; n <= to; ++n) names.push_back(prefix + " " + std::to_string(n));
  names.insert(names.end(), static_cast<size_t>(blanks), "");
  return names;
}

// One category's 25 rank entries: from..to, then blank entries.
std::u16string Ranks(int from, int to) {
  std::u16string text;
  // A rank takes two characters, right-aligned, so the 25 entries fill 50. Ranks(11, 12) is "1112"
  // and 46 blanks; Ranks(0, 0) skips the loop and is 50 blanks. The range must not hold more than
  // 25 ranks, because the subtraction below is unsigned.
  for (int n = from; n <= to && from > 0; ++n) text += platform::FormatWide(u"%2d", n);
  return text + Spaces(50 - text.size());
}

// One record serves in any of the four football lists, since it carries passing, receiving and
// rushing yards alike. The last name is what the paging tests read back to tell which player
// stands on which line.
FantasyFootballLeader Player(const std::string& lastName, const char16_t* team = u"NTH") {
  FantasyFootballLeader p;
  p.FIRST_NAME = u"Home";
  p.LAST_NAME = W(lastName);
  p.LONGNAME = u"North City";
  p.SHORTNAME = team;
  p.POINTS = u"9";
  p.PASS_YDS = p.REC_YDS = p.RUSH_YDS = u"40";
  return p;
}
std::vector<FantasyFootballLeader> Players(const std::string& prefix, int count) {
  std::vector<FantasyFootballLeader> list;
  // Names are numbered from 1 in list order, so the number in a name is also the player's rank,
  // and one Range call describes both the names and the expected order.
  for (int n = 1; n <= count; ++n) list.push_back(Player(prefix + " " + std::to_string(n)));
  return list;
}

// The counted statistics stay at their defaults, and a case sets just those it needs. COMPID is
// the game the player belongs to; the by-game cases pass different values to build several games
// from one flat list.
FantasyBaseballLeader Leader(const std::string& name, const char16_t* game = u"G1") {
  FantasyBaseballLeader l;
  l.COMPID = game;
  l.LEAGUE_LGNAME = u"North League";
  l.VTEAM_VNAME = u"NTH";
  l.VTEAM_VLONGNAME = u"North City";
  l.HTEAM_HNAME = u"STH";
  l.HTEAM_HLONGNAME = u"South Bay";
  l.COMP_VSCORE = u"3";
  l.COMP_HSCORE = u"10";
  l.COMP_INNING = u"7";
  l.COMP_TOP_BOTTOM = u"B";
  l.PLR_PLAYERNUM = u"12";
  l.PLR_PLAYERNAME = W(name);
  l.PLRTEAM_TMSHORTNAME = u"STH";
  l.PLRTEAM_TMLONGNAME = u"South Bay";
  return l;
}
std::vector<FantasyBaseballLeader> Leaders(const std::string& prefix, int count) {
  std::vector<FantasyBaseballLeader> list;
  for (int n = 1; n <= count; ++n) list.push_back(Leader(prefix + " " + std::to_string(n)));
  return list;
}
// The player names of a baseball text.
Names Players(const std::u16string& text) {
  // The name follows the league (20), both teams (5 + 20 each), two scores (2 + 2), the inning
  // (2), the half (1), the star (2) and the player's number (2): 20 + 50 + 4 + 2 + 1 + 2 + 2 = 81.
  return Column(text, kFantasyBaseballLineWidth, 81, 20);
}

// ---- The lines -------------------------------------------------------------------------------

TEST(FantasyLineTest, FootballLinesHoldTheirFieldsAtTheirWidths) {
  FantasyFootballLeader p;
  p.FIRST_NAME = u"Guestplacekicker";  // 16: cut to 15
  p.LAST_NAME = u"Kicker";
  p.LONGNAME = u"North City";
  p.SHORTNAME = u"NTH";
  p.POINTS = u"9";
  p.FG_CONV = u"2";
  p.FG_ATT = u"3";
  p.PA_CONV = u"3";
  p.PA_ATT = u"10";
  p.PASS_COMP = u"21";
  p.PASS_ATT = u"30";
  p.PASS_YDS = u"1250";  // 3 wide: keeps "125"
  p.PASS_TD = u"2";
  p.PASS_INT = u"0";
  p.PASS_LONG = u"45";
  p.PASS_RATING = u"101.5";
  p.REC = u"7";
  p.REC_YDS = u"98";
  p.REC_TD = u"1";
  p.REC_LONG = u"40";
  p.RUSH_ATT = u"18";
  p.RUSH_YDS = u"112";
  p.RUSH_TD = u"2";
  p.RUSH_LONG = u"9";
  // The four lines open with the same 60 characters: first name 15, last name 20, long team name
  // 20, short name 5. Text is filled with blanks on the right, while the numbers that follow are
  // filled on the left.
  const std::u16string identity =
      u"Guestplacekicke" u"Kicker" + Spaces(14) + u"North City" + Spaces(10) + u"NTH  ";
  // After the 60 shared characters the kicker line adds five fields of 2 and is 70 wide, the
  // passer line adds 16 and is 76 wide, and the receiver and rusher lines add 8 and are 68 wide.
  // The page offsets checked in the football Tick follow from these widths.
  const std::pair<std::u16string, std::u16string> lines[] = {
      {FantasyKickerLine(p), identity + u" 9" u" 2" u" 3" u" 3" u"10"},
      {FantasyPasserLine(p), identity + u"21" u"30" u"125" u"2" u"0" u"45" u"101.5"},
      {FantasyReceiverLine(p), identity + u" 7" u" 98" u"1" u"40"},
      {FantasyRusherLine(p), identity + u"18" u"112" u"2" u" 9"},
  };
  for (const auto& [line, golden] : lines) EXPECT_EQ(U8(line), U8(golden));
  EXPECT_EQ(FantasyKickerLine(p).size(), kFantasyKickerLineWidth);
  EXPECT_EQ(FantasyPasserLine(p).size(), kFantasyPasserLineWidth);
  EXPECT_EQ(FantasyReceiverLine(p).size(), kFantasyReceiverLineWidth);
  // A record without any data still gives a line of full width, so a player with missing fields
  // cannot shift the lines after it.
  EXPECT_EQ(FantasyRusherLine(FantasyFootballLeader{}), Spaces(kFantasyRusherLineWidth));
}

// A count of 1 prints the bare label ("HR"), a higher count puts the number before it ("2 HR"),
// and a zero leaves the item out. Hits and at-bats, and for pitchers innings, hits and earned
// runs, are printed even when zero.
TEST(FantasyLineTest, StatisticsTextsNameEachCountedItem) {
  struct Case {
    const char* label;
    FantasyBaseballLeader leader;
    bool pitcher;
    const char* expected;
  };
  FantasyBaseballLeader hitless;
  hitless.B_AB = 3;
  FantasyBaseballLeader slugger;
  slugger.B_HITS = 2;
  slugger.B_AB = 4;
  slugger.B_HR = 1;
  slugger.B_RBI = 3;
  FantasyBaseballLeader runner;
  runner.B_HITS = runner.B_AB = runner.B_BB = runner.B_SB = 1;
  FantasyBaseballLeader everything;
  everything.B_HITS = 4;
  everything.B_AB = 5;
  everything.B_HR = everything.B_DOUBLES = everything.B_TRIPLES = 2;
  everything.B_BB = everything.B_RUNS = everything.B_SB = 2;
  everything.B_RBI = 1;
  FantasyBaseballLeader winner;
  winner.P_W = 1;
  // P_IP counts outs, not innings: 20 outs are six full innings and two outs, printed as "6.2 IP".
  // The same rule turns 3 into "1.0" and 2 into "0.2" in the records below.
  winner.P_IP = 20;
  winner.P_HA = 5;
  winner.P_ER = 2;
  winner.P_BB = 1;
  winner.P_K = 7;
  // Both a loss and a save are set here, and only the loss is printed: a line starts with a single
  // decision.
  FantasyBaseballLeader loser;
  loser.P_L = 1;
  loser.P_S = 1;
  loser.P_IP = 3;
  loser.P_K = 1;
  FantasyBaseballLeader closer;
  closer.P_S = 1;
  closer.P_IP = 2;
  closer.P_BB = 3;
  const Case cases[] = {
      {"0 of 3", hitless, false, "0-3"},
      {"a home run", slugger, false, "2-4, HR, 3 RBI"},
      {"a walk and a steal", runner, false, "1-1, BB, SB"},
      {"every item", everything, false, "4-5, 2 HR, 2 2B, 2 3B, 2 BB, RBI, 2 R, 2 SB"},
      {"a win", winner, true, "W, 6.2 IP, 5 H, 2 ER, BB, 7 K"},
      {"the loss before the save", loser, true, "L, 1.0 IP, 0 H, 0 ER, K"},
      {"a save", closer, true, "S, 0.2 IP, 0 H, 0 ER, 3 BB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(U8(c.pitcher ? FantasyPitcherStatistics(c.leader)
                           : FantasyBatterStatistics(c.leader)),
              c.expected);
  }
}

TEST(FantasyLineTest, TheLeaderLineShowsTheGameAndCutsTheStatistics) {
  FantasyBaseballLeader leader = Leader("Home Batter");
  const std::u16string line = FantasyBaseballLine(leader, u"2-4, HR, 3 RBI");
  // The star takes two positions after the half-inning, the visitor's first and the home side's
  // second. Here the bottom half puts it in the second (" *"); the "T" row further down puts it in
  // the first ("* "). The fields end at 176, and 24 blanks bring the line to 200.
  const std::u16string golden = u"North League" + Spaces(8) + u"NTH  " u"North City" +
                                Spaces(10) + u"STH  " u"South Bay" + Spaces(11) + u"3 " u"10" +
                                u"7 " u"B" u" *" u"12" u"Home Batter" + Spaces(9) + u"STH  " +
                                u"South Bay" + Spaces(11) + u"2-4, HR, 3 RBI" + Spaces(36) +
                                Spaces(24);
  EXPECT_EQ(U8(line), U8(golden));

  struct Case {
    const char16_t* inning;
    const char16_t* half;
    const char16_t* expected;  // positions 74 to 78
  };
  const Case cases[] = {
      {u"F", u"B", u"F    "},       // a final game shows no half-inning
      {u"T5", u"T", u"  T* "},      // T is no status character
      {u"PPDX", u"", u"PP   "},     // only the leading run, cut to 2
      {u"12", u"b", u"12b  "},      // the star only for "T" and "B" exactly
      {u"F", u"T", u"F    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.inning) + "/" + U8(c.half));
    // A fresh record is needed for every row because building a line can change the record, as the
    // last check of the loop shows.
    FantasyBaseballLeader l = Leader("Home Batter");
    l.COMP_INNING = c.inning;
    l.COMP_TOP_BOTTOM = c.half;
    const std::u16string text = FantasyBaseballLine(l, u"");
    ASSERT_EQ(text.size(), kFantasyBaseballLineWidth);
    EXPECT_EQ(U8(text.substr(74, 5)), U8(c.expected));
    // The line builder empties the half-inning of a final game in the record itself, not just in
    // the text. With any other inning the record keeps what it held, so the field is empty
    // afterwards only if the row began with an empty half.
    EXPECT_EQ(l.COMP_TOP_BOTTOM.empty(), std::u16string(c.inning) == u"F" || *c.half == 0);
  }
  // Statistics past their 50 characters are cut; the line keeps its length.
  const std::u16string sixty(60, u'9');
  const std::u16string cut = FantasyBaseballLine(leader, sixty);
  ASSERT_EQ(cut.size(), kFantasyBaseballLineWidth);
  EXPECT_EQ(cut.substr(126, 50), std::u16string(50, u'9'));
  EXPECT_EQ(cut.substr(176), Spaces(24));
}

// ---- The writers -----------------------------------------------------------------------------

class FantasyWriterTest : public OutputFixture {
 public:
  // An output of the type with the real writer table; its states, texts and
  // logs all go to `mainDialog`.
  std::unique_ptr<CRLMXOutput> Open(LONG type, const Settings& settings, bool open = true) {
    // The index is 0, yet the log lines checked in this file say "output 1": the messages count
    // outputs from one.
    auto output =
        std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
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
    if (open) {
      EXPECT_TRUE(output->OpenPort());
    }
    // Messages posted while the output is set up and opened are delivered and thrown away here, so
    // the lists a case compares hold just what its own writes caused.
    PumpPending();
    mainDialog.Clear();
    seen_ = 0;
    return output;
  }

  // The ERtd sends recorded since the last call.
  std::vector<Sent> NewSends(CRLMXOutput& output) {
    // The log grows over the whole life of the output, and seen_ marks how much of it was already
    // handed out. It counts sends of every kind, so the filter for ERtd has to come after the cut;
    // filtering first would make the mark point at the wrong place.
    std::vector<Sent> all = ParseSends(SendLog(output));
    std::vector<Sent> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                            all.end());
    seen_ = all.size();
    return OfKind(fresh, u"ERtd");
  }

  // A leaders command with its answer in the command map, loaded as the
  // main dialog loads it; returns the key.
  LONG AddCommand(const std::u16string& answer) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"ZKiv2.Command", &clsid), S_OK);
    // The entry needs both halves, the command object and the parsed answer. It is moved into the
    // map, so it must not be used after the insertion; the returned key is the way to reach it
    // again, and RefreshData takes that key.
    CommandMapEntry entry;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZLCACommand,
                               entry.Command.ReleaseAndGetVoidAddressOf()),
              S_OK);
    entry.Command->put_Name(platform::Bstr(u"Leaders").Get());
    entry.Command->put_CID(kLeaderCommand);
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IXMLDOMDocument2,
                               entry.ResultDocument.ReleaseAndGetVoidAddressOf()),
              S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    entry.ResultDocument->loadXML(platform::Bstr(answer).Get(), &loaded);
    EXPECT_EQ(loaded, VARIANT_TRUE);
    // Keys are not reused within a test, so a second answer goes in beside the first and the
    // insertion check does not fail on a duplicate.
    const LONG key = nextKey_++;
    EXPECT_TRUE(commands.Insert(key, std::move(entry)));
    return key;
  }

  static std::vector<std::u16string> Texts(const std::vector<RecordedMessage>& messages,
                                           UINT message) {
    std::vector<std::u16string> texts;
    for (const RecordedMessage& m : messages)
      if (m.message == message) texts.push_back(m.text);
    return texts;
  }

  size_t seen_ = 0;
  LONG nextKey_ = 1;
};

// The four pages of one football tick, by their offsets, and the rank text.
struct FootballTick {
  std::u16string kickers, passers, receivers, rushers, ranks;
};

class FantasyFootballWriterTest : public FantasyWriterTest {
 public:
  FootballTick Tick(CRLMXOutput& output) {
    // The order is part of the check: the state at the start, the four echoes, then the closing
    // state. The five sends are made even when a page is empty, which is why the cases with
    // missing settings can use this method too.
    const std::vector<RecordedMessage> messages = Write(output);
    EXPECT_EQ(MessageKinds(messages),
              (std::vector<std::string>{"state 1", "1032", "1033", "1034", "1035", "state 2"}));
    const std::vector<Sent> sends = NewSends(output);
    std::vector<LONG> offsets;
    for (const Sent& s : sends) {
      offsets.push_back(s.Arg(3));
      EXPECT_EQ(s.Arg(0), 0);  // no response
      EXPECT_EQ(s.Arg(1), 0);  // the display buffer
      EXPECT_EQ(s.Arg(2), 1);  // update the displays
    }
    // The areas are laid out for 25 lines each, whatever the page shows: 25 x 70 = 1750 for
    // kickers, 25 x 76 = 1900 more for passers (3650), then 25 x 68 = 1700 for receivers (5350)
    // and again for rushers (7050), where the ranks begin.
    EXPECT_EQ(offsets, (std::vector<LONG>{0, 1750, 3650, 5350, 7050}));
    FootballTick tick;
    // The checks above do not stop the test, so the sends may be indexed only when there are five
    // of them. Otherwise the caller gets an empty tick and fails on its own comparisons as well.
    if (sends.size() == 5) {
      tick = {sends[0].text, sends[1].text, sends[2].text, sends[3].text, sends[4].text};
      // The echoes are the pages as sent; the rank text is not echoed.
      EXPECT_EQ(Texts(messages, WM_OUTPUT_FANTASY_KICKERS_TEXT),
                std::vector<std::u16string>{tick.kickers});
      EXPECT_EQ(Texts(messages, WM_OUTPUT_FANTASY_PASSERS_TEXT),
                std::vector<std::u16string>{tick.passers});
      EXPECT_EQ(Texts(messages, WM_OUTPUT_FANTASY_RECEIVERS_TEXT),
                std::vector<std::u16string>{tick.receivers});
      EXPECT_EQ(Texts(messages, WM_OUTPUT_FANTASY_RUSHERS_TEXT),
                std::vector<std::u16string>{tick.rushers});
      // Four lists of 25 ranks at two characters each make 200, whatever number of lines the pages
      // show.
      EXPECT_EQ(tick.ranks.size(), 200u);
    }
    return tick;
  }
};

// The last name follows the 15 characters of the first name in all four football lines, so only
// the line width differs between the pages.
Names LastNames(const std::u16string& page, size_t width) { return Column(page, width, 15, 20); }

TEST_F(FantasyFootballWriterTest, EachListPagesOnItsOwnWithinTwentyFiveAndTopLeaders) {
  auto output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 10}, {u"TopLeaders", 25}});
  CRLMXOutputCore& core = output->Core();
  core.PasserLeaders = Players("Passer", 30);
  core.ReceiverLeaders = Players("Receiver", 12);

  struct Expected {
    Names passers, receivers;
    std::u16string passerRanks, receiverRanks;
  };
  // Thirty passers are limited to 25, so their third page holds five and the fourth tick starts
  // over. Twelve receivers need two pages and start over on the third tick, while the passers are
  // still on 21 to 25. The lists therefore do not share a position.
  const Expected ticks[] = {
      {Range("Passer", 1, 10), Range("Receiver", 1, 10), Ranks(1, 10), Ranks(1, 10)},
      {Range("Passer", 11, 20), Range("Receiver", 11, 12, 8), Ranks(11, 20), Ranks(11, 12)},
      {Range("Passer", 21, 25, 5), Range("Receiver", 1, 10), Ranks(21, 25), Ranks(1, 10)},
      {Range("Passer", 1, 10), Range("Receiver", 11, 12, 8), Ranks(1, 10), Ranks(11, 12)},
  };
  for (const Expected& e : ticks) {
    SCOPED_TRACE(e.passers.front());
    const FootballTick tick = Tick(*output);
    EXPECT_EQ(LastNames(tick.passers, kFantasyPasserLineWidth), e.passers);
    EXPECT_EQ(LastNames(tick.receivers, kFantasyReceiverLineWidth), e.receivers);
    // Empty lists: pages of blank lines, blank ranks, and no paging.
    EXPECT_EQ(tick.kickers, Spaces(10 * kFantasyKickerLineWidth));
    EXPECT_EQ(tick.rushers, Spaces(10 * kFantasyRusherLineWidth));
    // The rank text always holds four blocks in the order kickers, passers, receivers, rushers. An
    // empty list keeps its block of 50 blanks, so the blocks after it stay in place.
    EXPECT_EQ(U8(tick.ranks), U8(Ranks(0, 0) + e.passerRanks + e.receiverRanks + Ranks(0, 0)));
  }
  EXPECT_EQ(core.KickerPosition, 0);
  EXPECT_EQ(core.RusherPosition, 0);
  // The fourth tick showed passers 1 to 10 again, so the position stands at 10, ready for the
  // eleventh.
  EXPECT_EQ(core.PasserPosition, 10);
}

TEST_F(FantasyFootballWriterTest, MissingSettingsTakeTheirDefaults) {
  // TopLeaders missing: 25.
  auto output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 10}});
  output->Core().RusherLeaders = Players("Rusher", 30);
  Tick(*output);
  Tick(*output);
  // The first two ticks moved past 20 players. The third shows 21 to 25 and blanks, although the
  // list holds 30, which tells the default limit of 25 apart from having no limit.
  EXPECT_EQ(LastNames(Tick(*output).rushers, kFantasyRusherLineWidth), Range("Rusher", 21, 25, 5));

  // GamesToShow missing: nothing shown and nothing advances.
  output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {});
  output->Core().RusherLeaders = Players("Rusher", 30);
  // A start other than 0 makes the check meaningful: a writer that reset the position would leave
  // 0, and one that advanced it would leave more than 3.
  output->Core().RusherPosition = 3;
  const FootballTick tick = Tick(*output);
  EXPECT_EQ(tick.kickers + tick.passers + tick.receivers + tick.rushers, u"");
  EXPECT_EQ(tick.ranks, Spaces(200));
  EXPECT_EQ(output->Core().RusherPosition, 3);
}

TEST_F(FantasyFootballWriterTest, APageNeverRunsPastItsAreaOfTwentyFiveLines) {
  auto output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 28}, {u"TopLeaders", 40}});
  output->Core().KickerLeaders = Players("Kicker", 40);
  // GamesToShow of 28 is cut to 25 lines, so a page is 25 x 70 = 1750 characters and ends where
  // the passers begin. The second round must show 1 to 25 again: the position has reached 25, and
  // no page starts there even with TopLeaders at 40.
  for (int n = 0; n < 2; ++n) {
    const FootballTick tick = Tick(*output);
    EXPECT_EQ(tick.kickers.size(), 1750u);
    EXPECT_EQ(LastNames(tick.kickers, kFantasyKickerLineWidth), Range("Kicker", 1, 25));
    EXPECT_EQ(tick.passers, Spaces(1900));
    EXPECT_EQ(U8(tick.ranks), U8(Ranks(1, 25) + Spaces(150)));
  }

  // A page that starts within the first 25 runs on to TopLeaders; the next
  // one starts again at the first.
  output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 10}, {u"TopLeaders", 40}});
  output->Core().KickerLeaders = Players("Kicker", 40);
  Tick(*output);
  Tick(*output);
  // The third page starts at position 20, still under 25, and so shows all ten players up to 30.
  // That leaves the position at 30, which sends the fourth page back to the first player.
  const FootballTick third = Tick(*output);
  EXPECT_EQ(LastNames(third.kickers, kFantasyKickerLineWidth), Range("Kicker", 21, 30));
  EXPECT_EQ(U8(third.ranks.substr(0, 50)), U8(Ranks(21, 30)));
  EXPECT_EQ(LastNames(Tick(*output).kickers, kFantasyKickerLineWidth), Range("Kicker", 1, 10));
}

TEST_F(FantasyFootballWriterTest, AllCapsUpperCasesThePagesSentAndEchoed) {
  auto output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 1}, {u"AllCaps", 1}});
  output->Core().KickerLeaders = {Player("Kicker")};
  output->Core().KickerLeaders[0].FIRST_NAME = u"Guest";
  const FootballTick tick = Tick(*output);  // the echoes are compared there
  EXPECT_EQ(Trim(tick.kickers.substr(0, 35)), "GUEST          KICKER");
}

TEST_F(FantasyFootballWriterTest, AFailedSendEndsTheTickWithoutEchoAfterPaging) {
  auto output = Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 2}});
  output->Core().KickerLeaders = Players("Kicker", 3);
  output->Core().ReceiverLeaders = Players("Receiver", 3);
  // The third ERtd send is the receivers' page, after kickers and passers. The number is the
  // signed form of 0x80004005, the code shown in the expected log line.
  Fail(*output, "ERtd 3 -2147467259");
  const std::vector<RecordedMessage> messages = Write(*output);
  EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "state 3", "log"}));
  EXPECT_EQ(mainDialog.LogLines(),
            std::vector<std::u16string>{
                u"WriteFantasyFBOutput: SendErtd Receiver data failed on output 1: Unspecified error (0x80004005)."});
  // The failing send is recorded too, so three are counted; the rushers and the ranks were never
  // tried. Kickers and passers went out but are not echoed, because the echoes come after the last
  // send.
  EXPECT_EQ(NewSends(*output).size(), 3u);
  // Positions move when the pages are built, before anything is sent. The players of a failed tick
  // are therefore passed over, not shown again by the next one.
  EXPECT_EQ(output->Core().KickerPosition, 2);
  EXPECT_EQ(output->Core().ReceiverPosition, 2);
}

TEST_F(FantasyFootballWriterTest, ARefreshReplacesTheListsButKeepsThePositions) {
  auto output =
      Open(OUTPUT_FANTASY_FOOTBALL_ERTD, {{u"GamesToShow", 10}, {u"InGameOnly", 0}});
  // This is the name AddCommand gives its command; it ties the answer in the command map to this
  // output.
  SetSetting(*output, u"OutputCmd_0", Variant(u"Leaders"));
  const auto refresh = [&](int passers) {
    std::u16string xml = u"<Records>";
    for (int n = 1; n <= passers; ++n)
      xml += platform::FormatWide(
          u"<Record><FIRST_NAME>Home</FIRST_NAME><LAST_NAME>Passer %d</LAST_NAME>"
          u"<SHORTNAME>STH</SHORTNAME><PASS_YDS>%d</PASS_YDS></Record>",
          n, 400 - n);
    output->RefreshData(AddCommand(xml + u"</Records>"));
  };
  refresh(30);
  PumpPending();
  EXPECT_EQ(mainDialog.LogLines(), std::vector<std::u16string>{});
  Tick(*output);
  Tick(*output);
  refresh(12);
  PumpPending();
  EXPECT_EQ(output->Core().PasserLeaders.size(), 12u);
  EXPECT_EQ(output->Core().PasserPosition, 20);
  // Position 20 lies past the end of the new list of 12, so the page starts over at the first
  // passer instead of showing blanks.
  EXPECT_EQ(LastNames(Tick(*output).passers, kFantasyPasserLineWidth), Range("Passer", 1, 10));
}

TEST_F(FantasyWriterTest, AClosedPortIsLoggedAndNothingElse) {
  const std::pair<LONG, const char16_t*> cases[] = {
      {OUTPUT_FANTASY_FOOTBALL_ERTD, u"WriteFantasyFBOutput"},
      {OUTPUT_FANTASY_BASEBALL_ERTD, u"WriteFantasyBAOutput"},
      // The by-game writer's line has always named the ranked writer.
      {OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, u"WriteFantasyBAOutput"},
  };
  for (const auto& [type, writer] : cases) {
    SCOPED_TRACE(type);
    auto output = Open(type, {{u"GamesToShow", 5}}, false);
    // Both lists are filled and GamesToShow is set, so the closed port is the one reason for
    // nothing being sent. The positions staying at 0 shows that the port is checked before any
    // paging.
    output->Core().KickerLeaders = Players("Kicker", 3);
    output->Core().BatterLeaders = Leaders("Batter", 3);
    EXPECT_EQ(MessageKinds(Write(*output)), std::vector<std::string>{"log"});
    EXPECT_EQ(mainDialog.LogLines(),
              std::vector<std::u16string>{std::u16string(writer) +
                                          u": The port is not open for output 1."});
    EXPECT_EQ(output->Core().KickerPosition + output->Core().BatterPosition, 0);
  }
}

// ---- The baseball writers --------------------------------------------------------------------

class FantasyBaseballWriterTest : public FantasyWriterTest {
 public:
  // The one text a tick sent, checked against its echo.
  std::u16string Tick(CRLMXOutput& output) {
    const std::vector<RecordedMessage> messages = Write(output);
    EXPECT_EQ(MessageKinds(messages), (std::vector<std::string>{"state 1", "1037", "state 2"}));
    const std::vector<Sent> sends = NewSends(output);
    EXPECT_EQ(sends.size(), 1u);
    // An empty string is a valid text for a tick, so the failure needs a value of its own that no
    // page can equal.
    if (sends.size() != 1) return u"<none>";
    EXPECT_EQ(sends[0].Arg(2), 1);
    EXPECT_EQ(sends[0].Arg(3), 0);
    EXPECT_EQ(Texts(messages, WM_OUTPUT_FANTASY_BASEBALL_TEXT),
              std::vector<std::u16string>{sends[0].text});
    return sends[0].text;
  }
};

TEST_F(FantasyBaseballWriterTest, RankedPagesOfBattersThenPitchers) {
  auto output = Open(OUTPUT_FANTASY_BASEBALL_ERTD, {{u"GamesToShow", 3}});
  output->Core().BatterLeaders = Leaders("Batter", 7);
  output->Core().PitcherLeaders = Leaders("Pitcher", 2);
  output->Core().PitcherLeaders[0].P_W = 1;
  output->Core().PitcherLeaders[0].P_IP = 20;
  output->Core().BatterLeaders[0].B_AB = 3;
  const auto page = [](Names batters, const Names& pitchers) {
    batters.insert(batters.end(), pitchers.begin(), pitchers.end());
    return batters;
  };
  // The text has GamesToShow lines for batters and as many for pitchers, six of 200 characters
  // here. Two pitchers fill two of their three lines and start over on every tick, while seven
  // batters take three ticks.
  const std::u16string first = Tick(*output);
  EXPECT_EQ(Players(first), page(Range("Batter", 1, 3), Range("Pitcher", 1, 2, 1)));
  // Each list with its own statistics.
  EXPECT_EQ(Trim(first.substr(126, 50)), "0-3");
  EXPECT_EQ(Trim(first.substr(3 * 200 + 126, 50)), "W, 6.2 IP, 0 H, 0 ER");
  EXPECT_EQ(first.substr(5 * 200), Spaces(200));
  EXPECT_EQ(Players(Tick(*output)), page(Range("Batter", 4, 6), Range("Pitcher", 1, 2, 1)));
  EXPECT_EQ(Players(Tick(*output)), page(Range("Batter", 7, 7, 2), Range("Pitcher", 1, 2, 1)));
  EXPECT_EQ(Players(Tick(*output)), page(Range("Batter", 1, 3), Range("Pitcher", 1, 2, 1)));

  // Empty lists: blank lines for both; without GamesToShow an empty text.
  output->Core().BatterLeaders.clear();
  output->Core().PitcherLeaders.clear();
  EXPECT_EQ(Tick(*output), Spaces(6 * 200));
  output = Open(OUTPUT_FANTASY_BASEBALL_ERTD, {{u"AllCaps", 1}});
  EXPECT_EQ(Tick(*output), u"");
}

TEST_F(FantasyBaseballWriterTest, AllCapsAndAFailedSend) {
  auto output = Open(OUTPUT_FANTASY_BASEBALL_ERTD, {{u"GamesToShow", 1}, {u"AllCaps", 1}});
  output->Core().BatterLeaders = Leaders("Batter", 2);
  EXPECT_EQ(Players(Tick(*output)), (Names{"BATTER 1", ""}));
  // Sends are counted over the life of the output. The tick above made the first one, so number 2
  // belongs to the write that follows.
  Fail(*output, "ERtd 2 -2147467259");
  EXPECT_EQ(MessageKinds(Write(*output)), (std::vector<std::string>{"state 1", "state 3", "log"}));
  EXPECT_EQ(mainDialog.LogLines(),
            std::vector<std::u16string>{u"WriteFantasyBAOutput: SendErtd failed on output 1: Unspecified error (0x80004005)."});
  // The second batter counts as shown although its send failed: as with football, the position
  // moves first.
  EXPECT_EQ(output->Core().BatterPosition, 2);

  output = Open(OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, {});
  output->Core().BatterLeaders = Leaders("Batter", 2);
  Fail(*output, "ERtd 1 -2147467259");
  EXPECT_EQ(MessageKinds(Write(*output)), (std::vector<std::string>{"state 1", "state 3", "log"}));
  EXPECT_EQ(
      mainDialog.LogLines(),
      std::vector<std::u16string>{u"WriteFantasyBAByGameOutput: SendErtd failed on output 1: Unspecified error (0x80004005)."});
}

// The player of a by-game tick; "" for the empty text.
std::string Shown(const std::u16string& text) {
  if (text.empty()) return "";
  EXPECT_EQ(text.size(), kFantasyBaseballLineWidth);
  return Trim(text.substr(81, 20));
}

TEST_F(FantasyBaseballWriterTest, ByGameShowsEachGamesBattersThenItsPitchers) {
  auto output = Open(OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, {{u"TopLeaders", 25}});
  CRLMXOutputCore& core = output->Core();
  // Three games in the order of their best batter; GB has no pitcher.
  core.BatterLeaders = {Leader("A1", u"GA"), Leader("B1", u"GB"), Leader("A2", u"GA"),
                        Leader("C1", u"GC")};
  core.PitcherLeaders = {Leader("PC", u"GC"), Leader("PA", u"GA")};
  Names shown;
  // One tick shows one player. GA gives A1, A2 and its pitcher PA; GB gives B1 and then an empty
  // text in place of the pitcher it lacks; GC gives C1 and PC; the eighth tick is back at A1. The
  // order of the pitcher list does not matter, since pitchers are looked up by game.
  for (int n = 0; n < 10; ++n) shown.push_back(Shown(Tick(*output)));
  EXPECT_EQ(shown, (Names{"A1", "A2", "PA", "B1", "", "C1", "PC", "A1", "A2", "PA"}));
}

TEST_F(FantasyBaseballWriterTest, ByGameShowsTheFirstTwoBattersOfAGamePastTopLeaders) {
  auto output = Open(OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, {{u"TopLeaders", 25}});
  CRLMXOutputCore& core = output->Core();
  for (int n = 1; n <= 40; ++n) {
    const char16_t* game = n <= 2 ? u"G2" : u"G3";
    // G1 gets batters 3, 30 and 40. Batter 30 is shown despite TopLeaders of 25, because he is the
    // second batter of his game; batter 40 is the third and past the limit, so he is left out.
    // With no pitchers, each game ends in one empty text.
    if (n == 3 || n == 30 || n == 40) game = u"G1";
    core.BatterLeaders.push_back(Leader("Batter " + std::to_string(n), game));
  }
  Names shown;
  for (int n = 0; n < 7; ++n) shown.push_back(Shown(Tick(*output)));
  EXPECT_EQ(shown,
            (Names{"Batter 1", "Batter 2", "", "Batter 3", "Batter 30", "", "Batter 4"}));
}

TEST_F(FantasyBaseballWriterTest, ByGameWithoutBattersSendsNothing) {
  auto output = Open(OUTPUT_FANTASY_BASEBALL_BY_GAME_ERTD, {{u"TopLeaders", 25}});
  output->Core().PitcherLeaders = Leaders("Pitcher", 2);
  // The games come from the batter list, so pitchers alone give no game to show. Unlike the ranked
  // writer with empty lists, nothing goes out at all, not even a state.
  EXPECT_TRUE(Write(*output).empty());
  EXPECT_TRUE(NewSends(*output).empty());
}

}  // namespace
}  // namespace rlmx_test
