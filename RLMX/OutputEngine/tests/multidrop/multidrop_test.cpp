// The multidrop scores writers on an output whose serial stream has `Port`
// VT_I4 5, with the recording library table and recorded pauses. The
// writer cases call DispatchWrite themselves (the hold time of 99 s keeps
// the worker's own tick away) and compare the calls with golden files
// beside the test, one call or pause per line; the lock cases let the
// worker tick and hold it inside a library call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CRLMXOutput.h"
#include "CZLCritSecLock.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace rlmx_test {
namespace {

namespace fs = std::filesystem;
using platform::Variant;

constexpr LONG kNoTickHoldTime = 99;
constexpr const char16_t* kSerialTransport = u"ZLSCom.ZLStreamCom";
constexpr const char16_t* kTcpTransport = u"ZLSTcp.ZLStreamTcp";

std::u16string Spaces(size_t count) { return std::u16string(count, u' '); }
std::u16string W(const std::string& text) { return platform::Utf8ToUtf16(text); }

// ---- The text fitter ----------------------------------------------------------------------------

TEST(MultidropFit, NamesAreCutAtColumn32AndCentredWithTheOddSpaceAtTheEnd) {
  struct Case {
    const char* label;
    std::u16string name;
    std::u16string fitted;
  };
  const Case cases[] = {
      // N, T and H take 6 columns and a gap each: 20 used, 12 spaces.
      {"short code", u"NTH", Spaces(6) + u"NTH" + Spaces(6)},
      // F 6, i 2, r 5, s 5 and three gaps: 21 used.
      {"odd remainder", u"Firs", Spaces(5) + u"Firs" + Spaces(6)},
      // The "1" ends in column 32 exactly; the next "N" would end beyond it.
      {"cut at the last character within 32", u"NNNN1NN", u"NNNN1"},
      // The fifth "N" would end in column 34.
      {"cut with room left", u"NNNNNN", Spaces(2) + u"NNNN" + Spaces(3)},
      {"empty", u"", Spaces(32)},
      // Characters outside the font's table take a gap only, as a space does.
      {"unknown characters", u"\u00e9\tA", Spaces(12) + u"\u00e9\tA" + Spaces(12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::u16string fitted = CRLMXOutputCore::FitMatrixText(c.name, 32);
    EXPECT_EQ(platform::Utf16ToUtf8(fitted), platform::Utf16ToUtf8(c.fitted));
  }
  EXPECT_EQ(CRLMXOutputCore::FitMatrixText(u"  A", 32), Spaces(12) + u"  A" + Spaces(12));
}

// ---- Records ------------------------------------------------------------------------------------

GameRecord Game(const std::u16string& id, const std::u16string& visitor,
                const std::u16string& home) {
  GameRecord game;
  game.COMPID = id;
  game.VTEAMINFO_VNAME = visitor;
  game.HTEAMINFO_HNAME = home;
  game.VTEAMINFO_VLONGNAME = visitor + u" City";
  game.HTEAMINFO_HLONGNAME = home + u" Bay";
  return game;
}

// A baseball game in the seventh inning, North City batting.
GameRecord Baseball(const std::u16string& id = u"5001", const std::u16string& visitor = u"NTH",
                    const std::u16string& home = u"STH") {
  GameRecord game = Game(id, visitor, home);
  game.PERIOD = u"7";
  game.TOP_BOTTOM = u"T";
  game.TOPMARK = u"*";
  game.GAMETIME = u"1:00";
  game.VSCORE = u"3";
  game.HSCORE = u"2";
  game.OUTS = u"1";
  game.RUNNERS = 5;
  game.BALLS = u"2";
  game.STRIKES = u"1";
  game.BATTER_BATTERNUM = u"12";
  game.BATTER_BATTERNAME = u"Lead Batter";
  game.VPITCH_VPITCHNUM = u"45";
  game.HPITCH_HPITCHNUM = u"21";
  return game;
}

// A football game in the third quarter.
GameRecord Football(const std::u16string& id = u"7001", const std::u16string& visitor = u"NTH",
                    const std::u16string& home = u"STH") {
  GameRecord game = Game(id, visitor, home);
  game.PERIOD = u"3";
  game.VSCORE = u"14";
  game.HSCORE = u"7";
  game.GAMETIME = u"8:12";
  game.DOWN = u"2";
  game.TOGO = u"5";
  game.BALLON = u"NTH 30";
  game.GPASS_FNAME = u"Lead";
  game.GPASS_LNAME = u"Passer";
  game.HDEF_FUMBLE = u"1";
  return game;
}

CommandRecordSet Command(const std::u16string& name, std::vector<GameRecord> games,
                         LONG league = 7) {
  return CommandRecordSet{league, 0, name, std::move(games)};
}

// Games named after the command: "A1" plays "H1", "A2" plays "H2", ...
CommandRecordSet Numbered(const std::u16string& prefix, int count, bool football = false) {
  std::vector<GameRecord> games;
  for (int i = 1; i <= count; ++i) {
    const std::u16string n = W(std::to_string(i));
    games.push_back(football ? Football(prefix + n, prefix + n, u"H" + n)
                             : Baseball(prefix + n, prefix + n, u"H" + n));
  }
  return Command(u"Command " + prefix, std::move(games));
}

// ---- The fixture ----------------------------------------------------------------------------------

// The driver numbers a recorded writer call addresses: {digit, matrix},
// one of them 0.
std::pair<int, int> Drivers(const std::string& call) {
  const size_t open = call.find('(');
  if (open == std::string::npos || call.rfind("pause", 0) == 0) return {0, 0};
  const std::string name = call.substr(0, open);
  const size_t comma = call.find(", ", open);
  if (comma == std::string::npos) return {0, 0};
  const int driver = std::stoi(call.substr(comma + 2));
  if (name == "SetMatrixString") return {0, driver};
  if (name == "SetDigitString" || name == "SetSegment" || name == "SetColumnSegments")
    return {driver, 0};
  return {0, 0};
}

class MultidropWriterTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSCOM_MODULE), S_OK);
    ASSERT_EQ(platform::test::RegisterModuleForTest(ZLSTCP_MODULE), S_OK);
  }

  // An output of that type with the real writers on the serial stream; its
  // port states, texts and logs all go to `mainDialog`, so their order
  // shows. Opened (the worker runs) unless told otherwise.
  std::unique_ptr<CRLMXOutput> Output(LONG type, const std::map<std::u16string, LONG>& settings,
                                      LONG holdTime = kNoTickHoldTime, bool open = true) {
    auto output =
        std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
    output->SetIndex(0);
    output->Initialize();
    output->SetMainWindow(mainDialog.Hwnd());
    output->SetApplicationWindow(mainDialog.Hwnd());
    output->SetCommandMap(&commands);
    output->Core().SetPauseFunction(MdpScript::PauseRecorder());
    SetType(*output, kSerialTransport);
    SetComPort(*output, Variant(LONG{5}));
    SetSetting(*output, u"OutputType", type);
    SetSetting(*output, u"HoldTime", holdTime);
    for (const auto& [key, value] : settings) SetSetting(*output, key.c_str(), value);
    if (open) {
      EXPECT_TRUE(output->OpenPort());
    }
    Settle();
    mainDialog.Clear();
    seen_ = MdpCalls().size();
    return output;
  }

  // One call of the writer: the library calls and pauses it made, in
  // order; what it posted has arrived.
  std::vector<std::string> Write(CRLMXOutput& output) {
    mainDialog.Clear();
    output.DispatchWrite();
    PumpPending();
    return NewCalls();
  }

  std::vector<std::string> NewCalls() {
    const std::vector<std::string> all = MdpCalls();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                   all.end());
    seen_ = all.size();
    return fresh;
  }

  static std::vector<std::string> Golden(const std::string& name) {
    std::ifstream in(fs::path(RLMX_MULTIDROP_DATA) / (name + ".txt"));
    EXPECT_TRUE(in) << name << ".txt is missing";
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      lines.push_back(line);
    }
    return lines;
  }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::vector<std::u16string> Texts(UINT message) const {
    std::vector<std::u16string> texts;
    for (const RecordedMessage& m : mainDialog.Messages())
      if (m.message == message) texts.push_back(m.text);
    return texts;
  }

  // The message kinds in order: "state 1", "1026", "log", "state 2".
  std::vector<std::string> Kinds() const { return MessageKinds(mainDialog.Messages()); }

  size_t seen_ = 0;
};

// ---- Golden sequences -------------------------------------------------------------------------

TEST_F(MultidropWriterTest, EachLayoutSendsItsGoldenCallsAndPauses) {
  struct Case {
    const char* golden;
    LONG type;
    std::map<std::u16string, LONG> settings;
    std::vector<CommandRecordSet> commands;
    int ticks;
    // Checks the stored records after the ticks.
    std::function<void(const std::vector<CommandRecordSet>&)> stored;
  };
  const auto change = [](GameRecord game, const std::function<void(GameRecord&)>& f) {
    f(game);
    return game;
  };
  const std::vector<Case> cases = {
      {"tolvane_line", OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 1}},
       {Command(u"Scores", {Football()})}, 1, nullptr},
      {"tolvane_halftime_and_not_started", OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 2}},
       {Command(u"Scores",
                {change(Football(u"7001"), [](GameRecord& g) { g.PERIOD = u"H"; }),
                 change(Football(u"7002", u"EST", u"WST"), [](GameRecord& g) {
                   g.PERIOD = u"N";
                   g.VSCORE = u"0";
                   g.HSCORE = u"0";
                 })})},
       1,
       [](const std::vector<CommandRecordSet>& sets) {
         const GameRecord& half = sets[0].Games[0];
         EXPECT_EQ(half.PERIOD, u"H");
         EXPECT_EQ(half.HSCORE, u"7");
         EXPECT_EQ(half.GAMETIME + half.DOWN + half.TOGO + half.BALLON, u"");
         EXPECT_EQ(half.GPASS_FNAME, u"Lead");
         const GameRecord& early = sets[0].Games[1];
         EXPECT_EQ(early.PERIOD + early.VSCORE + early.HSCORE, u"");
         EXPECT_EQ(early.DOWN + early.TOGO + early.BALLON, u"");
         EXPECT_EQ(early.GPASS_FNAME + early.GPASS_LNAME + early.HDEF_FUMBLE, u"");
         EXPECT_EQ(early.GAMETIME, u"8:12");  // a clock is cleared for games under way only
       }},
      // Games 1-2, then game 3 with line 1 blanked, then the next command.
      {"tolvane_paging", OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 2}, {u"Grouping", 0}},
       {Numbered(u"A", 3, true), Numbered(u"B", 1, true)}, 3, nullptr},
      // The board has two lines: three games per command make pages of two.
      {"tolvane_three_games_to_show", OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 3}},
       {Numbered(u"A", 3, true)}, 2, nullptr},
      // Each command written over the same two lines.
      {"tolvane_all_commands", OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 2}, {u"Grouping", 1}},
       {Numbered(u"A", 2, true), Numbered(u"B", 1, true)}, 1, nullptr},
      // A full row: 18 calls, each followed by a pause of 5.
      {"brenmoor_row", OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 1}},
       {Command(u"Scores", {change(Baseball(), [](GameRecord& g) {
                  g.OUTS = u"2";
                  g.TOP_BOTTOM = u"B";
                })})},
       1,
       [](const std::vector<CommandRecordSet>& sets) {
         EXPECT_EQ(sets[0].Games[0].GAMETIME, u"");  // the half-inning shows instead
         EXPECT_EQ(sets[0].Games[0].RUNNERS, 5);
       }},
      // "T7": the status code's value is 0, so no lamp and no half-inning.
      {"brenmoor_status_without_value", OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 1}},
       {Command(u"Scores", {change(Baseball(), [](GameRecord& g) {
                  g.PERIOD = u"T7";
                  g.OUTS = u"2";
                  g.TOP_BOTTOM = u"B";
                })})},
       1, nullptr},
      {"brenmoor_full_range", OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 1}},
       {Command(u"Scores", {change(Baseball(), [](GameRecord& g) {
                  g.VSCORE = u"23";
                  g.HSCORE = u"12";
                  g.PERIOD = u"21";
                })})},
       1, nullptr},
      {"orvels_capped_range", OUTPUT_SCORES_MDP_ORVELS, {{u"GamesToShow", 1}},
       {Command(u"Scores", {change(Baseball(), [](GameRecord& g) {
                  g.VSCORE = u"23";
                  g.HSCORE = u"12";
                  g.PERIOD = u"21";
                })})},
       1, nullptr},
      // A final and a game not started: no play, no time, blank digits.
      {"brenmoor_final_and_not_started", OUTPUT_SCORES_MDP_ORVELS, {{u"GamesToShow", 2}},
       {Command(u"Scores",
                {change(Baseball(u"5001"), [](GameRecord& g) { g.PERIOD = u"F/10"; }),
                 change(Baseball(u"5002", u"EST", u"WST"), [](GameRecord& g) {
                   g.PERIOD = u"0";
                   g.VPITCH_VPITCHNUM.clear();
                 })})},
       1,
       [](const std::vector<CommandRecordSet>& sets) {
         const GameRecord& final = sets[0].Games[0];
         EXPECT_EQ(final.PERIOD, u"F/10");
         EXPECT_EQ(final.VSCORE, u"3");
         EXPECT_EQ(final.OUTS + final.TOP_BOTTOM + final.GAMETIME + final.BATTER_BATTERNAME, u"");
         EXPECT_EQ(final.RUNNERS, 0);
         const GameRecord& early = sets[0].Games[1];
         EXPECT_EQ(early.PERIOD + early.VSCORE + early.HSCORE + early.BALLS, u"");
       }},
      // Row 1 blanked: 16 spaces, the whole matrix driver, no segment call.
      {"brenmoor_blank_row", OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 2}},
       {Command(u"Scores", {Baseball()})}, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ClearWindows();
    auto output = Output(c.type, c.settings);
    output->Core().CommandRecords = c.commands;
    std::vector<std::string> calls;
    for (int tick = 1; tick <= c.ticks; ++tick) {
      if (tick > 1) calls.push_back("-- tick " + std::to_string(tick));
      const std::vector<std::string> more = Write(*output);
      calls.insert(calls.end(), more.begin(), more.end());
      EXPECT_EQ(Kinds(), (std::vector<std::string>{"state 1", "1026", "state 2"}));
    }
    const std::vector<std::string> golden = Golden(c.golden);
    EXPECT_EQ(calls, golden) << "recorded:\n" << Joined(calls);
    if (c.stored) c.stored(output->Core().CommandRecords);
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(MultidropWriterTest, BaseballRowsFollowEachOtherAcrossCommandsUpToTheBoardsSixteen) {
  struct Case {
    const char* label;
    LONG type;
    LONG gamesToShow;
    std::vector<CommandRecordSet> commands;
    // Per tick: the rows' visitors in order of their digit drivers 1, 2, ...
    std::vector<std::vector<std::string>> pages;
  };
  const std::vector<Case> cases = {
      {"MLB, two commands of two", OUTPUT_SCORES_MDP_MLB, 2,
       {Numbered(u"A", 2), Numbered(u"B", 2)}, {{"A1", "A2", "B1", "B2"}}},
      {"Orvels, two commands of two", OUTPUT_SCORES_MDP_ORVELS, 2,
       {Numbered(u"A", 2), Numbered(u"B", 2)}, {{"A1", "A2", "B1", "B2"}}},
      // The second command's ten rows no longer fit: it starts the next page.
      {"MLB, two commands of ten", OUTPUT_SCORES_MDP_MLB, 10,
       {Numbered(u"A", 10), Numbered(u"B", 10)},
       {{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "A10"},
        {"B1", "B2", "B3", "B4", "B5", "B6", "B7", "B8", "B9", "B10"}}},
      {"MLB, twenty games to show", OUTPUT_SCORES_MDP_MLB, 20, {Numbered(u"A", 20)},
       {{"A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "A10", "A11", "A12", "A13", "A14",
         "A15", "A16"},
        {"A17", "A18", "A19", "A20", "", "", "", "", "", "", "", "", "", "", "", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearWindows();
    auto output = Output(c.type, {{u"GamesToShow", c.gamesToShow}, {u"Grouping", 1}});
    output->Core().CommandRecords = c.commands;
    for (const std::vector<std::string>& page : c.pages) {
      const std::vector<std::string> calls = Write(*output);
      std::vector<std::string> visitors;
      for (const std::string& call : calls) {
        const auto [digits, matrix] = Drivers(call);
        EXPECT_LE(digits, 16) << call;
        EXPECT_TRUE(matrix == 0 || (matrix >= 221 && matrix <= 236)) << call;
        if (matrix == 0) continue;
        // The visitor's half, or the whole driver of a blank row.
        const bool visitor = call.find(", 33, 3, \"") != std::string::npos;
        const bool blank = call.find(std::string(64, ' ')) != std::string::npos;
        if (!visitor && !blank) continue;
        EXPECT_EQ(static_cast<size_t>(matrix - 221), visitors.size()) << call;
        std::string name;
        if (visitor) {
          const size_t open = call.find('"');
          name = call.substr(open + 1, call.rfind('"') - open - 1);
          name.erase(0, name.find_first_not_of(' '));
          name.erase(name.find_last_not_of(' ') + 1);
        }
        visitors.push_back(name);
      }
      EXPECT_EQ(visitors, page);
    }
    EXPECT_TRUE(output->ClosePort());
  }
}

// ---- Checks and echo -------------------------------------------------------------------------------

TEST_F(MultidropWriterTest, AWriterWithoutGamesOrWithoutASerialPortNumberCallsNothing) {
  struct Case {
    const char* label;
    LONG type;
    const char16_t* transport;
    std::optional<Variant> port;
    bool games;
    std::vector<std::string> kinds;
    std::u16string log;
  };
  const std::vector<Case> cases = {
      {"no record sets",
       OUTPUT_SCORES_MDP_MLB,
       kSerialTransport,
       std::nullopt,
       false,
       {"log"},
       u"WriteBrenmoorMDPScoresOutput: No games were found to write to output 1."},
      {"no record sets, Tolvane",
       OUTPUT_SCORES_MDP_TOLVANE,
       kSerialTransport,
       std::nullopt,
       false,
       {"log"},
       u"WriteTolvMDPScoresOutput: No games were found to write to output 1."},
      {"a TCP stream",
       OUTPUT_SCORES_MDP_ORVELS,
       kTcpTransport,
       std::nullopt,
       true,
       {"state 1", "log"},
       u"WriteBrenmoorMDPScoresOutput failed: The port must be a COM port for output 1"},
      // Port 0 would have every call refused.
      {"a port name of three characters",
       OUTPUT_SCORES_MDP_TOLVANE,
       kSerialTransport,
       Variant(u"COM"),
       true,
       {"state 1", "log"},
       u"WriteTolvMDPScoresOutput failed: The port must be a COM port for output 1"},
      {"a device path",
       OUTPUT_SCORES_MDP_MLB,
       kSerialTransport,
       Variant(u"/dev/ttyUSB0"),
       true,
       {"state 1", "log"},
       u"WriteBrenmoorMDPScoresOutput failed: The port must be a COM port for output 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ClearWindows();
    auto output = Output(c.type, {{u"GamesToShow", 1}}, kNoTickHoldTime, false);
    SetType(*output, c.transport);
    if (c.port) SetComPort(*output, *c.port);
    if (c.games) output->Core().CommandRecords = {Command(u"Scores", {Baseball()})};
    EXPECT_TRUE(Write(*output).empty());
    EXPECT_EQ(Kinds(), c.kinds);
    EXPECT_EQ(mainDialog.LogLines(), std::vector<std::u16string>{c.log});
    // Nothing normalised or paged either.
    if (c.games) {
      EXPECT_EQ(output->Core().CommandRecords[0].Position, 0);
    }
  }
}

TEST_F(MultidropWriterTest, TheWritersAddressThePortTheOpenUsed) {
  for (const Variant& port : {Variant(LONG{12}), Variant(u"com12")}) {
    ClearWindows();
    MdpScript::Instance().Reset();
    auto output = Output(OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 2}}, kNoTickHoldTime, false);
    SetComPort(*output, port);
    EXPECT_TRUE(output->OpenPort());
    output->Core().CommandRecords = {Command(u"Scores", {Baseball()})};
    NewCalls();
    const std::vector<std::string> calls = Write(*output);
    ASSERT_EQ(calls.size(), 40u);  // a full row and a blank one, with their pauses
    for (const std::string& call : calls)
      if (call.rfind("pause", 0) != 0) {
        EXPECT_EQ(call.find("(12, "), call.find('(')) << call;
      }
    EXPECT_TRUE(output->ClosePort());
    const std::vector<std::string> all = MdpCalls();
    EXPECT_EQ(all.front(), "OpenComm(12)");
    EXPECT_EQ(all.back(), "CloseComm(12)");
  }
}

TEST_F(MultidropWriterTest, TheEchoPicturesThePageLineByLine) {
  auto output = Output(OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 3}});
  GameRecord final = Baseball(u"5002", u"EST", u"WST");
  final.PERIOD = u"F";
  final.GAMETIME = u"3:05";
  output->Core().CommandRecords = {Command(u"Scores", {Baseball(), final})};
  Write(*output);
  EXPECT_EQ(Kinds(), (std::vector<std::string>{"state 1", "1026", "state 2"}));
  const std::vector<std::u16string> echoes = Texts(WM_OUTPUT_MDP_TEXT);
  ASSERT_EQ(echoes.size(), 1u);
  // Long names, scores, the status code, the half-inning and the time
  // after normalising: a game under way shows its half-inning, not its
  // clock; a final neither.
  const std::u16string expected =
      u"NTH City" + Spaces(12) + u"    3     STH Bay" + Spaces(13) + u"    2       7T  \r\n" +
      u"EST City" + Spaces(12) + u"    3     WST Bay" + Spaces(13) + u"    2       F  \r\n" +
      u"\r\n";
  EXPECT_EQ(platform::Utf16ToUtf8(echoes[0]), platform::Utf16ToUtf8(expected));

  // Tolvane: the short names and the period as it stands.
  auto football = Output(OUTPUT_SCORES_MDP_TOLVANE, {{u"GamesToShow", 1}});
  football->Core().CommandRecords = {Command(u"Scores", {Football()})};
  Write(*football);
  const std::vector<std::u16string> lines = Texts(WM_OUTPUT_MDP_TEXT);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(lines[0]),
            platform::Utf16ToUtf8(u"NTH" + Spaces(17) + u"   14     STH" + Spaces(17) +
                                  u"    7       3  8:12\r\n"));
}

TEST_F(MultidropWriterTest, WithoutAWorkerTheBoardIsWrittenAndOnlyTheLogLineFollows) {
  for (const LONG type : {OUTPUT_SCORES_MDP_MLB, OUTPUT_SCORES_MDP_TOLVANE}) {
    SCOPED_TRACE(type);
    ClearWindows();
    auto output = Output(type, {{u"GamesToShow", 1}}, kNoTickHoldTime, false);
    output->Core().CommandRecords = {
        Command(u"Scores", {type == OUTPUT_SCORES_MDP_MLB ? Baseball() : Football()})};
    EXPECT_EQ(Write(*output).size(), type == OUTPUT_SCORES_MDP_MLB ? 36u : 5u);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"state 1", "log"}));
    EXPECT_EQ(mainDialog.LogLines(),
              std::vector<std::u16string>{
                  type == OUTPUT_SCORES_MDP_MLB
                      ? u"WriteBrenmoorMDPScoresOutput failed: The thread for output 1 is not "
                        u"running."
                      : u"WriteTolvMDPScoresOutput failed: The thread for output 1 is not "
                        u"running."});
  }
}

// ---- The lock ------------------------------------------------------------------------------------

TEST_F(MultidropWriterTest, TheLockIsFreeWhileTheBoardIsWritten) {
  MdpScript::Instance().BlockAt("SetDigitString", 1);
  auto output = Output(OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 1}}, 1);
  {
    CZLCritSecLock guard(output->Core().Lock.get());
    output->Core().CommandRecords = {Command(u"Scores", {Baseball()})};
  }
  ASSERT_TRUE(MdpScript::Instance().WaitUntilBlocked());

  // The user-interface thread's calls get the lock meanwhile, and what
  // they change is not what the blocked tick sends.
  auto others = std::async(std::launch::async, [&] {
    output->AddCustomGameNote(u"A note");
    output->RefreshData(1);
    CZLCritSecLock guard(output->Core().Lock.get());
    GameRecord& game = output->Core().CommandRecords[0].Games[0];
    game.HSCORE = u"9";
    game.HTEAMINFO_HLONGNAME = u"Changed";
  });
  const bool returned = others.wait_for(kBound) == std::future_status::ready;
  MdpScript::Instance().Unblock();
  others.wait();
  EXPECT_TRUE(returned) << "the output's lock was held during a library call";
  ASSERT_TRUE(PumpUntil([&] { return !Texts(WM_OUTPUT_MDP_TEXT).empty(); }));
  EXPECT_TRUE(output->ClosePort());

  const std::vector<std::string> calls = MdpCalls();
  const auto second = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("SetDigitString(5, 1, 9, ", 0) == 0;
  });
  ASSERT_NE(second, calls.end());
  EXPECT_EQ(*second, "SetDigitString(5, 1, 9, \" 3 2 7\")");
  const std::u16string echo = Texts(WM_OUTPUT_MDP_TEXT)[0];
  EXPECT_NE(echo.find(u"STH Bay"), std::u16string::npos) << platform::Utf16ToUtf8(echo);
  EXPECT_EQ(echo.find(u"Changed"), std::u16string::npos);
}

TEST_F(MultidropWriterTest, AClosePortDuringAPageEndsItBetweenRowsThenSwitchesTheBoardOff) {
  // Rows 0-2 make 12 segment calls each: the 37th is row 3's first call.
  MdpScript::Instance().BlockAt("SetSegment", 37);
  auto output = Output(OUTPUT_SCORES_MDP_MLB, {{u"GamesToShow", 16}}, 1);
  {
    CZLCritSecLock guard(output->Core().Lock.get());
    output->Core().CommandRecords = {Numbered(u"A", 16)};
  }
  ASSERT_TRUE(MdpScript::Instance().WaitUntilBlocked());

  // Released once the close has asked the worker to stop, while the close
  // waits for it.
  std::thread release([&] {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!output->Thread().StopAsked() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MdpScript::Instance().Unblock();
  });
  EXPECT_TRUE(output->ClosePort());
  release.join();

  const std::vector<std::string> calls = MdpCalls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "SetAllDriversOff(5)");
  EXPECT_EQ(calls.back(), "CloseComm(5)");
  // Row 3 ran to its end; row 4 never started.
  int lastDigits = 0;
  for (const std::string& call : calls) {
    const auto [digits, matrix] = Drivers(call);
    EXPECT_LE(digits, 4) << call;
    EXPECT_LE(matrix, 224) << call;
    lastDigits = std::max(lastDigits, digits);
  }
  EXPECT_EQ(lastDigits, 4);
  EXPECT_EQ(calls[calls.size() - 4], "SetMatrixString(5, 224, 1, 3, \"" +
                                         platform::Utf16ToUtf8(CRLMXOutputCore::FitMatrixText(
                                             u"H4", 32)) +
                                         "\", 'L')");
  Settle();
  EXPECT_TRUE(Texts(WM_OUTPUT_MDP_TEXT).empty());
}

}  // namespace
}  // namespace rlmx_test
