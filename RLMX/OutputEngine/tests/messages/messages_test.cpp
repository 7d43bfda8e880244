// The messages writer on an output opened on a kit transport with the
// recording RTD protocol; each case calls DispatchWrite itself (the hold
// time of 99 s keeps the worker's own tick away) and reads what the protocol
// recorded and what the windows got.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CRLMXOutput.h"
#include "GameNoteText.h"
#include "OutputWriterTable.h"
#include "output_fixture.h"
#include "output_fixture_ids.h"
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

// What one tick did, as short texts: "ERtd(<offset>):<text>", "frame <sign>/<frame>",
// "sequence <name>/<sign>" from the protocol's log; "state 1", "1025:<text>",
// "1028:<text>", "log:<text>", "state 2" from the main dialog's window.
struct Tick {
  std::vector<std::string> sends;
  std::vector<std::string> messages;
};

// The protocol's log, "Kind(a,b,...);" one after the other; the notes of
// these cases hold no ");" nor commas.
std::vector<std::string> ReadSends(const std::u16string& log) {
  // A kind without a text form of its own goes in under its bare name, so an unexpected call still
  // makes a comparison fail.
  std::vector<std::string> sends;
  for (const Sent& s : ParseSends(log)) {
    if (s.kind == u"ERtd")
      sends.push_back("ERtd(" + U8(s.args.at(3)) + "):" + U8(s.text));
    else if (s.kind == u"SelectFrame")
      sends.push_back("frame " + U8(s.args.at(1)) + "/" + U8(s.args.at(2)));
    else if (s.kind == u"StartSeq")
      sends.push_back("sequence " + U8(s.args.at(6)) + "/" + U8(s.args.at(1)));
    else
      sends.push_back(U8(s.kind));
  }
  return sends;
}

// Each case opens an output, sets the driver name, games and custom notes on its core, and then
// calls Write once per tick. Write turns the protocol's log and the window's messages into short
// texts that are compared whole, so both content and order are checked.
class MessagesWriterTest : public OutputFixture {
 public:
  std::unique_ptr<CRLMXOutput> Open(const Settings& settings) {
    auto output = std::make_unique<CRLMXOutput>(host, DefaultOutputWriters(), MdpScript::Functions());
    output->SetIndex(0);
    output->Initialize();
    // Both windows are the one recording dialog, so states, texts and log lines come back as a
    // single ordered sequence.
    output->SetMainWindow(mainDialog.Hwnd());
    output->SetApplicationWindow(mainDialog.Hwnd());
    output->SetCommandMap(&commands);
    SetType(*output, kTransport);
    SetSetting(*output, u"OutputType", OUTPUT_MESSAGES);
    SetSetting(*output, u"HoldTime", kNoTickHoldTime);
    // An entry without a value leaves that setting as it was.
    for (const auto& [key, value] : settings)
      if (value) SetSetting(*output, key.c_str(), *value);
    EXPECT_TRUE(output->OpenPort());
    // Delivers what the opening posted before the first tick is recorded.
    PumpPending();
    // The count restarts with each output, since the loops open several in one test and Write
    // reads the log of the output it is given.
    seen_ = 0;
    return output;
  }

  // The protocol's log keeps growing, so only the part after the first seen_ entries belongs to
  // this tick.
  Tick Write(CRLMXOutput& output) {
    const std::vector<RecordedMessage> posted = OutputFixture::Write(output);
    Tick tick;
    std::vector<std::string> all = ReadSends(SendLog(output));
    // The minimum keeps the start within the list when the log is shorter than last time; the
    // slice is then empty.
    tick.sends.assign(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    for (const RecordedMessage& m : posted) {
      if (m.message == WM_OUTPUT_PORT_STATUS)
        tick.messages.push_back("state " + std::to_string(m.lParam));
      else if (m.message == WM_OUTPUT_LOG)
        tick.messages.push_back("log:" + U8(m.text));
      else
        tick.messages.push_back(std::to_string(m.message) + ":" + U8(m.text));
    }
    return tick;
  }

  // One command of two games, the second with a TSN note pending when given.
  static void Games(CRLMXOutput& output, const std::u16string& pendingNote) {
    GameRecord first;
    first.COMPID = u"1";
    first.VTEAMINFO_VNAME = u"EST";
    first.HTEAMINFO_HNAME = u"WST";
    GameRecord second = first;
    second.COMPID = u"2";
    second.VTEAMINFO_VNAME = u"NTH";
    second.HTEAMINFO_HNAME = u"STH";
    second.GAMENOTE = pendingNote;
    // The flag follows the text, so an empty note never counts as pending.
    second.NOTEPENDING = pendingNote.empty() ? 0 : 1;
    // Replaces all record sets, so the two games are always Games[0] and Games[1] of set 0.
    output.Core().CommandRecords = {CommandRecordSet{7, 0, u"Scores", {first, second}}};
  }
  // Reads the game that Games gives the note to. It needs that record set in place and must not be
  // called once the records are cleared.
  static LONG Pending(CRLMXOutput& output) {
    return output.Core().CommandRecords[0].Games[1].NOTEPENDING;
  }

  size_t seen_ = 0;
};

const std::u16string kTsnNote = u"** CONFIRMED ** Guest scores on a single";
// The messages of a tick that plays no note: the two port states around an empty text.
const std::vector<std::string> kIdle = {"state 1", "1025:", "state 2"};

std::string Note(const std::u16string& block) { return "ERtd(0):" + U8(block); }
// The width must be the one the block was formatted with, or the lines break in the wrong places;
// 40 is what the cases without a MatrixChars setting use.
std::string Echo(const std::u16string& block, LONG chars = 40) {
  return "1028:" + U8(BreakNoteLines(block, chars));
}

TEST_F(MessagesWriterTest, CustomNotesPlayOnePerTickBeforeAPendingGameNote) {
  auto output = Open({{u"GameNotes", 1}});
  output->Core().DriverName = u"TSN";
  Games(*output, kTsnNote);
  const std::u16string one = FormatMatrixText(u"Gates open at six", 10, 40);
  const std::u16string two = FormatMatrixText(u"Parking lot B is full", 10, 40);
  // Formatted before the ticks, while the note is still pending; formatting alone does not use it
  // up, as the check for 1 after the second tick shows.
  const std::u16string game = output->Core().FormatTSNGameNote(0, 1, 10, 40, 1);
  // An empty block would make the later comparison meaningless.
  ASSERT_FALSE(game.empty());
  output->Core().CustomGameNotes = {u"Gates open at six", u"Parking lot B is full"};

  Tick tick = Write(*output);
  // A note is sent first and its frame, 2, is selected afterwards; a tick without a note selects
  // frame 1.
  EXPECT_EQ(tick.sends, (std::vector<std::string>{Note(one), "frame 1/2"}));
  EXPECT_EQ(tick.messages, (std::vector<std::string>{"state 1", Echo(one), "state 2"}));
  tick = Write(*output);
  EXPECT_EQ(tick.sends, (std::vector<std::string>{Note(two), "frame 1/2"}));
  // The game note has waited through both ticks, because the custom notes go first.
  EXPECT_EQ(Pending(*output), 1);
  tick = Write(*output);
  EXPECT_EQ(tick.sends, (std::vector<std::string>{Note(game), "frame 1/2"}));
  EXPECT_EQ(tick.messages, (std::vector<std::string>{"state 1", Echo(game), "state 2"}));
  EXPECT_EQ(Pending(*output), 0);
  tick = Write(*output);
  EXPECT_EQ(tick.sends, std::vector<std::string>{"frame 1/1"});
  EXPECT_EQ(tick.messages, kIdle);
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(MessagesWriterTest, OfTwoPendingGameNotesOnePlaysPerTickInRecordOrder) {
  auto output = Open({{u"GameNotes", 1}});
  output->Core().DriverName = u"TSN";
  Games(*output, kTsnNote);
  // A reference into the core's own records, so the writer's change to the flag shows through it.
  // Replacing the record sets would leave it dangling.
  std::vector<GameRecord>& games = output->Core().CommandRecords[0].Games;
  games[0].GAMENOTE = u"** CONFIRMED ** Host scores on a double";
  games[0].NOTEPENDING = 1;
  const std::u16string first = output->Core().FormatTSNGameNote(0, 0, 10, 40, 1);
  const std::u16string second = output->Core().FormatTSNGameNote(0, 1, 10, 40, 1);
  ASSERT_FALSE(first.empty());
  // Equal blocks would hide a wrong playing order.
  ASSERT_NE(first, second);

  Tick tick = Write(*output);
  EXPECT_EQ(tick.sends, (std::vector<std::string>{Note(first), "frame 1/2"}));
  EXPECT_EQ(tick.messages, (std::vector<std::string>{"state 1", Echo(first), "state 2"}));
  EXPECT_EQ(games[0].NOTEPENDING, 0);
  EXPECT_EQ(Pending(*output), 1);
  tick = Write(*output);
  EXPECT_EQ(tick.sends, (std::vector<std::string>{Note(second), "frame 1/2"}));
  EXPECT_EQ(tick.messages, (std::vector<std::string>{"state 1", Echo(second), "state 2"}));
  EXPECT_EQ(Pending(*output), 0);
  EXPECT_EQ(Write(*output).messages, kIdle);
  EXPECT_TRUE(output->ClosePort());
}

TEST_F(MessagesWriterTest, EachSettingAndStateTakesItsPath) {
  std::u16string longNote;
  // 100 words of 5 characters make 500, more than the 400 places of a sign of 10 lines by 40.
  for (int i = 0; i < 100; ++i) longNote += u"word ";
  const std::u16string small = FormatMatrixText(u"AAAA BBBB CCCC", 3, 6);
  // In rows of 6 the first two words stand between single blanks and the third after two. That
  // fills 18 characters, and the 12 blanks after them appear in the echo as two empty rows.
  ASSERT_EQ(small, u" AAAA  BBBB   CCCC            ");
  struct Case {
    const char* label;
    Settings settings;
    std::u16string driver;
    std::vector<std::u16string> notes;
    std::u16string pending;
    std::vector<std::string> sends;
    std::vector<std::string> messages;
    // A note that does not fit is dropped and not retried, so it leaves 0 here; only with notes
    // off does the queue keep its entry.
    size_t notesLeft;
    // A pending note under a driver without rules for it is used up as well, although nothing of
    // it is sent.
    LONG pendingLeft;
  };
  // With SeqSelFrame on, a sequence on the sign from OrrinSign replaces the frame: its name ends
  // in 2 for a note and in 1 when idle, like the frame numbers. Those ticks also post one more
  // pair of states 1 and 2.
  const Case cases[] = {
      {"notes off", {{u"GameNotes", 0}}, u"TSN", {u"Gates open"}, kTsnNote, {}, kIdle, 1, 1},
      {"a custom note that does not fit", {{u"GameNotes", 1}}, u"TSN", {longNote}, u"",
       {"frame 1/1"}, kIdle, 0, 0},
      {"a small sign", {{u"GameNotes", 1}, {u"MatrixLines", 3}, {u"MatrixChars", 6}}, u"TSN",
       {u"AAAA BBBB CCCC"}, u"", {Note(small), "frame 1/2"},
       {"state 1", "1028: AAAA \r\n BBBB \r\n  CCCC\r\n      \r\n      ", "state 2"}, 0, 0},
      {"start sequences, a note", {{u"GameNotes", 1}, {u"SeqSelFrame", 1}, {u"OrrinSign", 7}},
       u"TSN", {u"Gates open"}, u"",
       {Note(FormatMatrixText(u"Gates open", 10, 40)), "sequence OOTGame1_2/7"},
       {"state 1", "state 1", "state 2", Echo(FormatMatrixText(u"Gates open", 10, 40)),
        "state 2"},
       0, 0},
      {"start sequences, idle", {{u"GameNotes", 1}, {u"SeqSelFrame", 1}, {u"OrrinSign", 7}},
       u"TSN", {}, u"", {"sequence OOTGame1_1/7"}, {"state 1", "state 1", "state 2", "1025:",
       "state 2"}, 0, 0},
      {"a pending note under a driver without note rules", {{u"GameNotes", 1}}, u"NFL", {},
       kTsnNote, {"frame 1/1"}, kIdle, 0, 0},
      {"all capitals", {{u"GameNotes", 1}, {u"AllCaps", 1}}, u"TSN", {u"Gates open"}, u"",
       {Note(platform::ToUpper(FormatMatrixText(u"Gates open", 10, 40))), "frame 1/2"},
       {"state 1", Echo(platform::ToUpper(FormatMatrixText(u"Gates open", 10, 40))), "state 2"},
       0, 0},
  };
  // A new output per case keeps settings, notes and pending flags from carrying over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = Open(c.settings);
    output->Core().DriverName = c.driver;
    Games(*output, c.pending);
    output->Core().CustomGameNotes.assign(c.notes.begin(), c.notes.end());
    const Tick tick = Write(*output);
    EXPECT_EQ(tick.sends, c.sends);
    EXPECT_EQ(tick.messages, c.messages);
    EXPECT_EQ(output->Core().CustomGameNotes.size(), c.notesLeft);
    EXPECT_EQ(Pending(*output), c.pendingLeft);
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(MessagesWriterTest, AFailedSendOrFrameKeepsTheNoteForTheNextTick) {
  struct Case {
    const char* label;
    std::string failure;
    bool custom;
    // The scripted result of -1 appears in the log line as 0xFFFFFFFF, its unsigned 32-bit form.
    std::string line;
  };
  const Case cases[] = {
      {"the custom note's send", "ERtd 1 -1", true,
       "log:WriteMessagesOutput: Custom game notes SendErtd failed on output 1: error 0xFFFFFFFF."},
      {"the custom note's frame", "SelectFrame 1 -1", true,
       "log:WriteMessagesOutput: SendSelectFrame 2 failed on output 1: error 0xFFFFFFFF."},
      {"the game note's send", "ERtd 1 -1", false,
       "log:WriteMessagesOutput: Game notes SendErtd failed on output 1: error 0xFFFFFFFF."},
      {"the game note's frame", "SelectFrame 1 -1", false,
       "log:WriteMessagesOutput: SendSelectFrame 2 failed on output 1: error 0xFFFFFFFF."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto output = Open({{u"GameNotes", 1}});
    output->Core().DriverName = u"TSN";
    // Only one kind of note is present in each case, so the failure can only strike the path named
    // by the label.
    Games(*output, c.custom ? u"" : kTsnNote);
    if (c.custom) output->Core().CustomGameNotes = {u"Gates open"};
    Fail(*output, c.failure);
    Tick tick = Write(*output);
    // A failed tick ends in state 3 and a log line, with neither the echo nor state 2.
    EXPECT_EQ(tick.messages, (std::vector<std::string>{"state 1", "state 3", c.line}));
    // The note stays even when its text went out and only the frame failed: it counts as played
    // once both calls have succeeded.
    EXPECT_EQ(output->Core().CustomGameNotes.size(), c.custom ? 1u : 0u);
    EXPECT_EQ(Pending(*output), c.custom ? 0 : 1);
    tick = Write(*output);
    // The retry sends the note again as well as the frame, whichever of the two had failed.
    ASSERT_EQ(tick.sends.size(), 2u);
    EXPECT_EQ(tick.sends[1], "frame 1/2");
    // The note, the state and the end of the run of failures.
    ASSERT_EQ(tick.messages.size(), 4u);
    EXPECT_EQ(tick.messages[3], "log:Output 1 is sending again.");
    EXPECT_TRUE(output->Core().CustomGameNotes.empty());
    EXPECT_EQ(Pending(*output), 0);
    EXPECT_TRUE(output->ClosePort());
  }
}

TEST_F(MessagesWriterTest, WithoutAProtocolNothingIsSentOrUsed) {
  auto output = Open({{u"GameNotes", 1}});
  output->Core().DriverName = u"TSN";
  Games(*output, kTsnNote);
  output->Core().CustomGameNotes = {u"Gates open"};
  // The port stays open without its protocol, so the tick still posts its idle messages but leaves
  // both notes for later.
  output->Core().ReleaseRtdProtocol();
  const Tick tick = Write(*output);
  EXPECT_TRUE(tick.sends.empty());
  EXPECT_EQ(tick.messages, kIdle);
  EXPECT_EQ(output->Core().CustomGameNotes.size(), 1u);
  EXPECT_EQ(Pending(*output), 1);

  // Without record sets the writer stops at its log line and posts no port state.
  output->Core().CommandRecords.clear();
  EXPECT_EQ(Write(*output).messages,
            std::vector<std::string>{
                "log:WriteMessagesOutput: No games were found to write to output 1."});
  ASSERT_TRUE(output->ClosePort());
  // Delivers what the closing posted, so that the comparison below sees the writer's line alone.
  PumpPending();
  EXPECT_EQ(
      Write(*output).messages,
      std::vector<std::string>{"log:WriteMessagesOutput: The port is not open for output 1."});
}

}  // namespace
}  // namespace rlmx_test
