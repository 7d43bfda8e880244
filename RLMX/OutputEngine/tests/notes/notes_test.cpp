// The note layout and the game-note formatters: the layout's own rows are
// exact texts; a formatter's display text is checked through the layout.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CRLMXOutputCore.h"
#include "GameNoteText.h"
#include "IRLMXOutputHost.h"
#include "platform/unicode.h"

namespace {

// Turns both sides of a comparison into UTF-8 std::string, which gtest prints as text when they
// differ.
std::string U8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

std::u16string Spaces(size_t count) { return std::u16string(count, u' '); }

// The visiting name comes first in the display text, so these two names give a kept note the
// prefix "NTH AT STH: ".
GameRecord Game(std::u16string note) {
  GameRecord game;
  game.VTEAMINFO_VNAME = u"NTH";
  game.HTEAMINFO_HNAME = u"STH";
  game.GAMENOTE = std::move(note);
  return game;
}

// The block holds two rows more than the lines asked for: 3 lines of 6 characters give 5 rows, 30
// characters, and 10 lines of 40 give 12 rows, 480. In ten lines, a text of two rows has 3 blank
// rows above it and 7 below. Text that cannot be laid out, or a size of zero or less, gives an
// empty string and not a partial block.
TEST(FormatMatrixTextTest, LaysNotesOutInCentredLinesOfTheirWidth) {
  struct Case {
    const char* label;
    std::u16string text;
    LONG lines, chars;
    std::u16string expected;
  };
  // 52 characters, so a width of 40 breaks it after "AS A". The first 38 get one blank at each
  // side; the other 13 leave 27 blanks, and the odd one goes to the left, 14 against 13.
  const std::u16string pinch = u"NTH AT STH: GUEST ENTERS THE GAME AS A PINCH RUNNER.";
  const Case cases[] = {
      {"three short words", u"AAAA BBBB CCCC", 3, 6,
       u" AAAA " u" BBBB " u"  CCCC" + Spaces(6) + Spaces(6)},
      {"two lines in ten of forty", pinch, 10, 40,
       Spaces(120) + u" NTH AT STH: GUEST ENTERS THE GAME AS A " + Spaces(14) + u"PINCH RUNNER." +
           Spaces(13) + Spaces(280)},
      {"one line: four blank lines above, seven below", u"GO", 10, 40,
       Spaces(160) + Spaces(19) + u"GO" + Spaces(19) + Spaces(280)},
      {"a word longer than a line", std::u16string(45, u'W'), 10, 40, u""},
      {"a long word after a short one", u"AB " + std::u16string(41, u'W'), 10, 40, u""},
      {"eleven lines in ten", std::u16string(420, u'A'), 10, 40, u""},
      {"no characters per line", u"GO", 10, 0, u""},
      {"no lines", u"GO", 0, 40, u""},
      {"negative sizes", u"GO", -3, -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(U8(FormatMatrixText(c.text, c.lines, c.chars)), U8(c.expected));
  }
}

// At level 1 (Basic) a note needs a key phrase to pass; at level 2 (Expanded) it passes without
// one. Levels 0 and 3 reject even notes that other rows show as accepted. A kept note comes out in
// upper case behind the team names.
TEST(FormatGameNoteTest, KeepsRejectsAndCutsNotesByStyleAndLevel) {
  struct Case {
    const char* label;
    GameNoteStyle style;
    std::u16string note;
    LONG level;
    std::u16string display;  // empty: no block
  };
  const auto TSN = GameNoteStyle::TSN;
  const auto MLB = GameNoteStyle::MLB;
  const Case cases[] = {
      {"TSN key, cut after the first period", TSN,
       u"Guest enters the game as a pinch runner. Other to third.", 1,
       u"NTH AT STH: GUEST ENTERS THE GAME AS A PINCH RUNNER."},
      {"TSN without a key at Basic", TSN, u"Weather update: light rain", 1, u""},
      {"TSN without a key at Expanded", TSN, u"Weather update: light rain", 2,
       u"NTH AT STH: WEATHER UPDATE: LIGHT RAIN"},
      {"TSN NOTE: accepted whole", TSN, u"NOTE: gates open at 6", 1,
       u"NTH AT STH: NOTE: GATES OPEN AT 6"},
      {"TSN marker and leading blanks removed", TSN, u"** CONFIRMED ** Guest scores on a single",
       1, u"NTH AT STH: GUEST SCORES ON A SINGLE"},
      {"TSN only the first marker goes", TSN, u"** CONFIRMED **** CONFIRMED ** NOTE: x", 2,
       u"NTH AT STH: ** CONFIRMED ** NOTE: X"},
      {"MLB cut to the colon, Expanded", MLB, u"Top 5th: Guest homers -- his 20th", 2,
       u"NTH AT STH:  GUEST HOMERS -- HIS 20TH"},
      {"MLB without a key at Basic", MLB, u"Top 5th: Guest homers -- his 20th", 1, u""},
      {"MLB key, cut at the dashes", MLB, u"Top 5th: Guest hits a home run -- his 20th", 1,
       u"NTH AT STH:  GUEST HITS A HOME RUN "},
      {"MLB Final score keeps its lead", MLB, u"Final score: North 5, South 3", 2,
       u"NTH AT STH: FINAL SCORE: NORTH 5, SOUTH 3"},
      {"MLB FINAL SCORE and a colon is no key", MLB, u"Final score: North 5, South 3", 1, u""},
      {"MLB the lead tested on the stored note", MLB, u" Final score: North 5, South 3", 2,
       u"NTH AT STH:  NORTH 5, SOUTH 3"},
      {"MLB Game over keeps its lead", MLB, u"Game over: North wins", 2,
       u"NTH AT STH: GAME OVER: NORTH WINS"},
      {"an empty note", TSN, u"", 2, u""},
      {"a note of blanks", MLB, u"    ", 2, u""},
      {"a marker alone", TSN, u"  ** CONFIRMED **  ", 2, u""},
      {"level 0 rejects", TSN, u"NOTE: gates open at 6", 0, u""},
      {"level 3 rejects", MLB, u"Final score: North 5, South 3", 3, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GameRecord game = Game(c.note);
    // The expected block comes from the same layout function, so these rows test the display text
    // alone; the layout is held to exact texts in the test above.
    const std::u16string expected =
        c.display.empty() ? std::u16string() : FormatMatrixText(c.display, 10, 40);
    // Without this check, a display text that did not fit would lay out to an empty string and so
    // match a note rejected by mistake. 480 is 12 rows of 40.
    if (!c.display.empty()) {
      ASSERT_EQ(expected.size(), 480u);
    }
    EXPECT_EQ(U8(FormatGameNote(c.style, game, 10, 40, c.level)), U8(expected));
    // Marker, lead and tail are cut from a working copy; the record keeps its note as it came.
    EXPECT_EQ(game.GAMENOTE, c.note);
  }
  // A note that does not fit is no block.
  EXPECT_EQ(FormatGameNote(TSN, Game(u"NOTE: " + std::u16string(30, u'x')), 10, 20, 2), u"");
  EXPECT_EQ(FormatGameNote(TSN, Game(u"NOTE: gates open"), 10, 0, 2), u"");
}

TEST(BreakNoteLinesTest, BreaksAFullBlockIntoLinesWithoutATrailingBreak) {
  const std::u16string block =
      FormatMatrixText(u"NTH AT STH: GUEST ENTERS THE GAME AS A PINCH RUNNER.", 10, 40);
  const std::u16string echo = BreakNoteLines(block, 40);
  // 480 characters in 12 rows need 11 breaks of two characters each: 480 + 22 = 502.
  ASSERT_EQ(echo.size(), 502u);
  EXPECT_FALSE(echo.ends_with(u"\r\n"));
  std::u16string joined;
  // Rebuilds the text row by row from the block, so a break in the wrong place fails even when the
  // length is right.
  for (size_t line = 0; line < 12; ++line) {
    if (line > 0) joined += u"\r\n";
    joined += block.substr(line * 40, 40);
  }
  EXPECT_EQ(U8(echo), U8(joined));
  // Six characters fill two rows and get one break; a seventh starts a short last row, which is
  // not padded.
  EXPECT_EQ(BreakNoteLines(u"ABCDEF", 3), u"ABC\r\nDEF");
  EXPECT_EQ(BreakNoteLines(u"ABCDEFG", 3), u"ABC\r\nDEF\r\nG");
  // With a width of zero there are no rows to break at, and the text comes back unchanged.
  EXPECT_EQ(BreakNoteLines(u"AB", 0), u"AB");
}

// The least host a core can be built on: the setup dialog returns 0 without running and error
// boxes do nothing, so the test needs no window.
class NoHost : public IRLMXOutputHost {
 public:
  std::u16string GetDriverName() override { return u"TSN"; }
  int RunOutputSetupDialog(IZLStream*, const std::u16string&, CommandMap*) override { return 0; }
  void ShowErrorBox(const std::u16string&, const std::u16string&) override {}
};

TEST(GameNoteFormattersTest, TheOutputsFormattersLeaveTheStoredNoteAsReceived) {
  NoHost host;
  // Held by a shared_ptr, the ownership that the core's weak_from_this needs. The writer table and
  // the library functions can stay empty because the test runs no writer and opens no port.
  auto output = std::make_shared<CRLMXOutputCore>(host, OutputWriterTable{}, ZanMdpFunctions{});
  output->CommandRecords.push_back({7, 0, u"Scores", {Game(u"x"), Game(u"x")}});
  // The second game is used, so a formatter that ignored its game index would read the note "x"
  // instead. The reference holds only while nothing is added to the records.
  GameRecord& game = output->CommandRecords[0].Games[1];
  game.GAMENOTE = u"  ** CONFIRMED ** Guest scores on a single";
  game.NOTEPENDING = 1;
  EXPECT_EQ(output->FormatTSNGameNote(0, 1, 10, 40, 1),
            FormatMatrixText(u"NTH AT STH: GUEST SCORES ON A SINGLE", 10, 40));
  EXPECT_EQ(game.GAMENOTE, u"  ** CONFIRMED ** Guest scores on a single");
  // Formatting does not settle the note: the pending mark set above is still there afterwards.
  EXPECT_EQ(game.NOTEPENDING, 1);

  game.GAMENOTE = u"Top 5th: Guest hits a home run -- his 20th";
  EXPECT_EQ(output->FormatMLBGameNote(0, 1, 10, 40, 1),
            FormatMatrixText(u"NTH AT STH:  GUEST HITS A HOME RUN ", 10, 40));
  EXPECT_EQ(game.GAMENOTE, u"Top 5th: Guest hits a home run -- his 20th");
  // Indexes outside the records give no note.
  EXPECT_EQ(output->FormatTSNGameNote(0, 2, 10, 40, 2), u"");
  // Only record 0 exists, with games 0 and 1, so game 2 above and record 1 here are each one past
  // the end.
  EXPECT_EQ(output->FormatMLBGameNote(1, 0, 10, 40, 2), u"");
}

}  // namespace
