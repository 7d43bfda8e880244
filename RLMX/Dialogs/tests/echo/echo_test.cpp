// The monitor pane's text: block echoes cut into lines, whole-text echoes
// shown as they are.
#include <gtest/gtest.h>

#include <string>

#include "EchoText.h"
#include "OutputConstants.h"
#include "platform/unicode.h"

namespace {

// Lets the tests compare with narrow literals and print readable text when they fail.
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A block of `length` spaces with texts placed at their offsets.
std::u16string Block(size_t length, std::initializer_list<std::pair<size_t, std::u16string>> fields) {
  // Each replace overwrites as many characters as it inserts, so offsets stay put and the length
  // holds as long as a text ends inside the block. A text running past the end would lengthen it.
  std::u16string block(length, u' ');
  for (const auto& [offset, text] : fields) block.replace(offset, text.size(), text);
  return block;
}

// The Enhanced RTD scores writer's page for one game in progress.
const std::u16string kScoresBlock =
    u"MLB                 NTH  North City          STH  South Bay           T7  3  245"
    u"Visitor Pitcher     21Home Pitcher        * 2005-04-127:05      T5-3       4-4  "
    u"             211 9Closer                                                        "
    u"                        12Lead Batter         * * 7 501T7    ";

TEST(EchoText, ScoresBlocksBecomeOneLineEach) {
  // The cases join blocks end to end, so a slip in the literal would shift the fields of the
  // second one. The assertion stops the test before such a shift shows up as a confusing mismatch.
  ASSERT_EQ(kScoresBlock.size(), 301u);
  const std::string line =
      "North City              3    South Bay               2      T7T       \r\n";
  struct Case {
    const char* label;
    std::u16string text;
    std::string monitor;
  };
  // The short case cuts the second block at 49, one character before the home name at 50. Its line
  // still has blanks for the missing fields and its line end.
  const Case cases[] = {
      {"two whole blocks", kScoresBlock + kScoresBlock, line + line},
      // The second block has 49 characters: its name is there, the rest of
      // its fields lie past the end.
      {"a short last block", kScoresBlock + kScoresBlock.substr(0, 49),
       line + "North City                                                      \r\n"},
      {"an empty text", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_SCORES_TEXT, c.text)), c.monitor);
  }
}

TEST(EchoText, FootballScoresPutThePossessionMarkerBeforeTheName) {
  // The marker at 42, after the visitor's score, comes out in front of the visitor's name at the
  // start of the line. The home side has none, so its marker column stays blank.
  const std::u16string nfl = Block(364, {{20, u"Northern Sound"}, {40, u"14"}, {42, u"<"},
                                         {48, u"Southern Bay"}, {68, u"7"}, {71, u"Q3"},
                                         {82, u"12:30"}});
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_NFL_SCORES_TEXT, nfl)),
            "<Northern Sound         14     Southern Bay           7       Q3  12:30\r\n");

  // The expanded form takes its clock from 120 and puts the home marker at 70.
  const std::u16string expanded = Block(1000, {{20, u"Northern Sound"}, {40, u"14"},
                                              {48, u"Southern Bay"}, {68, u"7"}, {70, u"<"},
                                              {71, u"Q3"}, {82, u"xxxxx"}, {120, u"01:05"}});
  // The x's at 82, where the shorter form has its clock, must not appear: the line shows 01:05
  // from 120. With the marker on the home side, the line now begins with a blank.
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_EXPANDED_NFL_TEXT, expanded)),
            " Northern Sound         14    <Southern Bay           7       Q3  01:05\r\n");
}

TEST(EchoText, ExpandedScoresShowTheStatusInPlace) {
  // The status comes from two distant places: "T7" at 99 and "T" at 178 are joined as "T7T",
  // followed by "2-1" from 189. The scores " 3" and " 12" stay right-aligned.
  const std::u16string block = Block(1000, {{25, u"North City"}, {50, u"South Bay"}, {70, u"  3"},
                                            {76, u" 12"}, {99, u"T7"}, {178, u"T"},
                                            {189, u"2-1"}});
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_EXPANDED_SCORES_TEXT, block)),
            "North City              3    South Bay              12      T7T  2-1  \r\n");
}

TEST(EchoText, FantasyFootballBlocksAndEmptySlots) {
  // 0:15 first name, 15:20 last name, 55:5 team, then the counts.
  const std::u16string kicker = Block(70, {{0, u"Guest"}, {15, u"Kicker"}, {55, u"NTH"},
                                           {60, u" 9"}, {62, u" 2"}, {64, u" 3"}, {66, u" 1"},
                                           {68, u" 1"}});
  // A slot with just a first name counts as empty, yet it still gives a bare line end, so the
  // lines keep step with the slots.
  const std::u16string empty = Block(70, {{0, u"Nobody"}});
  // The first name shrinks to its initial, and the counts change order: the 9 at 60 comes first in
  // the block but last in the line, as the points, after 2/3 from 62 and 64 and 1/1 from 66 and
  // 68.
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_KICKERS_TEXT, kicker + empty)),
            "G. Kicker               NTH   -  2/ 3 FG    1/ 1 PAT    9 Points\r\n\r\n");

  const std::u16string passer = Block(76, {{0, u"Guest"}, {15, u"Passer"}, {55, u"STH"},
                                           {60, u"20"}, {62, u"31"}, {64, u"250"}, {67, u"2"},
                                           {68, u"1"}, {69, u"31"}, {71, u"19.5"}});
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_PASSERS_TEXT, passer)),
            "G. Passer               STH   - 20/31 250 Yards,  2 TD, 1 INT,  19.5 \r\n");

  // One block serves both calls below, because receivers and rushers share a layout. Just the
  // wording and the spacing before the touchdowns differ.
  const std::u16string runner = Block(68, {{0, u"Guest"}, {15, u"Runner"}, {55, u"NTH"},
                                           {60, u" 8"}, {62, u" 95"}, {65, u"1"}, {66, u"40"}});
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_RECEIVERS_TEXT, runner)),
            "G. Runner               NTH   -  8 Rec    95 Yards    1 TD  Long:40\r\n");
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_RUSHERS_TEXT, runner)),
            "G. Runner               NTH   -  8 Rushes    95 Yards   1 TD  Long:40\r\n");
}

TEST(EchoText, FantasyBaseballNamesTheTeamWhenThereIsOne) {
  // The team is padded to five characters in the block but shown as "(NTH)", without the blanks.
  const std::u16string withTeam =
      Block(200, {{79, u"45"}, {81, u"Guest Batter"}, {101, u"NTH  "}, {126, u".333 12 HR"}});
  const std::u16string withoutTeam =
      Block(200, {{79, u"45"}, {81, u"Guest Batter"}, {126, u".333 12 HR"}});
  // The text at 126 has 10 characters, but the line carries 50 from there, so 40 blanks follow it.
  const std::string stats = ".333 12 HR" + std::string(40, ' ');
  // Name and team share a column of 31 characters: "45 Guest Batter (NTH)" is 21 and gets 10
  // blanks, while the 15 of "45 Guest Batter" get 16 in the next check. The statistics therefore
  // start at the same place with or without a team.
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_BASEBALL_TEXT, withTeam)),
            "45 Guest Batter (NTH)" + std::string(10, ' ') + " " + stats + "\r\n");
  EXPECT_EQ(U8(FormatEchoText(WM_OUTPUT_FANTASY_BASEBALL_TEXT, withoutTeam)),
            "45 Guest Batter" + std::string(16, ' ') + " " + stats + "\r\n");
}

TEST(EchoText, WholeTextEchoesAreShownAsTheyAre) {
  const std::u16string text = u"LINE ONE\r\nLINE TWO\r\n";
  EXPECT_EQ(FormatEchoText(WM_OUTPUT_MDP_TEXT, text), text);
  EXPECT_EQ(FormatEchoText(WM_OUTPUT_GAME_NOTE_TEXT, text), text);
  EXPECT_EQ(FormatEchoText(WM_OUTPUT_MDP_TEXT, u""), u"");
  // A port status is no echo: the same text that passes unchanged above gives an empty result
  // under this message.
  EXPECT_EQ(FormatEchoText(WM_OUTPUT_PORT_STATUS, text), u"");
}

}  // namespace
