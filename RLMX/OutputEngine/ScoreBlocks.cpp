/*
 * Formats one game as fixed-width text for a page. NormaliseScoreGame first decides from PERIOD,
 * RUNNERS and TOP_BOTTOM what may be shown, and the block functions then take that state together
 * with the same record. Fields are cut or padded to a set width, so a field's place depends on the
 * widths and the order of the calls, not on the data. Changing either one moves everything after
 * it for whoever reads the text. The blocks are appended to the caller's text, which may already
 * hold others.
 */
#include "ScoreBlocks.h"

#include <algorithm>

#include "RecordText.h"
#include "platform/wstring.h"

namespace {

// Upper case only. A status that begins with any other character, such as "N", gives an empty
// code, and that counts as not started.
constexpr std::u16string_view kStatusCharacters = u"FPDRCSHOT1234567890";

// FixedWidth appended in place: a page formats some eight hundred fields
// per tick, and this keeps them from allocating one text each.
void Append(std::u16string& text, std::u16string_view value, size_t width,
            FieldAlign align = FieldAlign::Left) {
  // Taking the smaller size keeps width - shown from wrapping below zero. With width 2, "7"
  // right-aligned becomes " 7" and "123" becomes "12".
  const size_t shown = std::min(value.size(), width);
  if (align == FieldAlign::Right) text.append(width - shown, u' ');
  text.append(value.substr(0, shown));
  if (align == FieldAlign::Left) text.append(width - shown, u' ');
}

void Flag(std::u16string& text, bool set, char16_t yes, char16_t no) {
  text.push_back(set ? yes : no);
}

// A field as the page shows it: empty while the game's state hides it.
std::u16string_view Shown(bool hidden, const std::u16string& value) {
  return hidden ? std::u16string_view() : std::u16string_view(value);
}

}  // namespace

// Turns the raw record into display decisions. The steps depend on their order: the state tests
// set hidePlay, then the bases are cleared and the game time is decided from it.
ScoreGameState NormaliseScoreGame(const GameRecord& game) {
  ScoreGameState state;
  const std::u16string code = StatusCode(game.PERIOD, kStatusCharacters);
  state.shownStatus = code;
  LONG runners = game.RUNNERS;
  // Takes the base values 4, 2 and 1 off in turn: 6 sets third, leaves 2, sets second and leaves
  // 0, so first stays off. Zero or a negative count sets none.
  if (runners >= 4) {
    state.third = true;
    runners -= 4;
  }
  if (runners >= 2) {
    state.second = true;
    runners -= 2;
  }
  if (runners >= 1) state.first = true;

  // The tests see the cut code, not the full PERIOD, so "F/10" counts as final through its code
  // "F".
  if (IsFinal(code) || IsHalftime(code) || IsGameInterrupted(code)) {
    state.hideGameTime = true;
    state.hidePlay = true;
  }
  // An empty code and "0" both land here. The scores are hidden as well, and shownStatus becomes
  // the " ~" marker while status ends up empty.
  if (IsGameNotStarted(code)) {
    state.hideScores = true;
    state.hidePlay = true;
    state.shownStatus = u" ~";
  }
  // Without this a finished game would still show the runners from its last play.
  if (state.hidePlay) state.first = state.second = state.third = false;
  // A half-inning shown replaces the game time.
  if (!state.hidePlay && !game.TOP_BOTTOM.empty()) state.hideGameTime = true;
  // For a game whose scores are shown, status equals the code found above; otherwise it is empty.
  const std::u16string_view period =
      state.hideScores ? std::u16string_view() : std::u16string_view(game.PERIOD);
  state.status = StatusCode(period, kStatusCharacters);
  return state;
}

// Adds 301 UTF-16 units whatever the record holds. Hidden fields are passed as empty texts, so
// they still take up their width as blanks.
void AppendScoreGameBlock(std::u16string& text, const GameRecord& game,
                          const ScoreGameState& state) {
  constexpr FieldAlign R = FieldAlign::Right;
  const bool play = state.hidePlay;
  const bool scores = state.hideScores;
  Append(text, game.LGINFO_LGNAME, 20);
  Append(text, game.VTEAMINFO_VNAME, 5);
  Append(text, game.VTEAMINFO_VLONGNAME, 20);
  Append(text, game.HTEAMINFO_HNAME, 5);
  Append(text, game.HTEAMINFO_HLONGNAME, 20);
  Append(text, state.status, 2, R);
  Append(text, Shown(scores, game.VSCORE), 3, R);
  Append(text, Shown(scores, game.HSCORE), 3, R);
  // The pitchers do not go through Shown, so they stay visible before, during and after the game.
  // The same holds for the dates, records, ranks and the save pitcher.
  Append(text, game.VPITCH_VPITCHNUM, 2, R);
  Append(text, game.VPITCH_VPITCHNAME, 20);
  Append(text, game.HPITCH_HPITCHNUM, 2, R);
  Append(text, game.HPITCH_HPITCHNAME, 20);
  Append(text, Shown(play, game.TOPMARK), 1);
  Append(text, Shown(play, game.BOTTOMMARK), 1);
  Append(text, game.STARTDATE, 10);
  Append(text, game.STARTTIME, 5);
  Append(text, Shown(state.hideGameTime, game.GAMETIME), 5, R);
  Append(text, Shown(play, game.TOP_BOTTOM), 1);
  Append(text, game.VRECORD, 10);
  Append(text, game.HRECORD, 10);
  Append(text, game.VRANK, 4);
  Append(text, game.HRANK, 4);
  Append(text, Shown(play, game.BALLS), 1);
  Append(text, Shown(play, game.STRIKES), 1);
  Append(text, Shown(play, game.OUTS), 1);
  Append(text, game.SAVEPITCH_SAVEPITCHNUM, 2, R);
  Append(text, game.SAVEPITCH_SAVEPITCHNAME, 20);
  Append(text, Shown(play, game.OB1_OB1NUM), 2, R);
  Append(text, Shown(play, game.OB1_OB1NAME), 20);
  Append(text, Shown(play, game.OB2_OB2NUM), 2, R);
  Append(text, Shown(play, game.OB2_OB2NAME), 20);
  Append(text, Shown(play, game.OB3_OB3NUM), 2, R);
  Append(text, Shown(play, game.OB3_OB3NAME), 20);
  Append(text, Shown(play, game.BATTER_BATTERNUM), 2, R);
  Append(text, Shown(play, game.BATTER_BATTERNAME), 20);
  Flag(text, state.first, u'*', u' ');
  Flag(text, state.second, u'*', u' ');
  Flag(text, state.third, u'*', u' ');
  Append(text, Shown(scores, game.VHITS), 2, R);
  Append(text, Shown(scores, game.HHITS), 2, R);
  Append(text, Shown(scores, game.VERR), 1, R);
  Append(text, Shown(scores, game.HERR), 1, R);
  // The status a second time, but from shownStatus: a game not started has blanks in the earlier
  // field and " ~" here.
  Append(text, state.shownStatus, 2, R);
  text.append(4, u' ');
}

// Writes the pitcher now throwing: the home side's in the top half, the visitors' in the bottom
// half. Only a mark of exactly "*" counts, and the top wins if both are set.
void AppendScorePitcherBlock(std::u16string& text, const GameRecord& game,
                             const ScoreGameState& state) {
  const bool top = !state.hidePlay && game.TOPMARK == u"*";
  const bool bottom = !state.hidePlay && game.BOTTOMMARK == u"*";
  if (top) {
    Append(text, game.HPITCH_HPITCHNUM, 2);
    Append(text, game.HPITCH_HPITCHNAME, 20);
  } else if (bottom) {
    Append(text, game.VPITCH_VPITCHNUM, 2);
    Append(text, game.VPITCH_VPITCHNAME, 20);
  } else {
    // Must match the 2 + 20 units of the branches above, or the text after this block would shift
    // between games.
    text.append(kScorePitcherBlockWidth, u' ');
  }
}

// Adds 10 units: two half-inning letters, three bases and the save label. An empty base is "~"
// here, not a blank.
void AppendScoreExtendedBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state) {
  Flag(text, !state.hidePlay && game.TOPMARK == u"*", u'T', u' ');
  Flag(text, !state.hidePlay && game.BOTTOMMARK == u"*", u'B', u' ');
  Flag(text, state.first, u'X', u'~');
  Flag(text, state.second, u'X', u'~');
  Flag(text, state.third, u'X', u'~');
  // Both texts are 5 units long and have to stay so.
  text.append(game.SAVEPITCH_SAVEPITCHNAME.empty() ? u"     " : u"SAVE:");
}

// Adds the English ordinal ending to a period that starts with a positive number; "F" or an empty
// text comes back unchanged.
std::u16string InningText(std::u16string_view period) {
  std::u16string text(period);
  const LONG n = DecimalValue(period);
  if (period.empty() || n <= 0) return text;
  // Numbers below 21 are taken whole so that 11, 12 and 13 get "th"; from 21 on the last digit
  // decides, so 21 gives "21st" and 22 gives "22nd".
  const LONG last = n < 21 ? n : n % 10;
  text += last == 1 ? u"st" : last == 2 ? u"nd" : last == 3 ? u"rd" : u"th";
  return text;
}

namespace {

// A pitcher of record: number, name, ERA and won-lost.
void AppendPitcherOfRecord(std::u16string& text, const GameRecord& game, bool home) {
  // Adds 32 units. AppendExpandedScoreBlock counts on that when it writes 64 blanks in place of
  // two pitchers.
  Append(text, home ? game.HPITCH_HPITCHNUM : game.VPITCH_VPITCHNUM, 2, FieldAlign::Right);
  Append(text, home ? game.HPITCH_HPITCHNAME : game.VPITCH_VPITCHNAME, 20);
  Append(text, home ? game.HPITCHSTATS_HPITCHERA : game.VPITCHSTATS_VPITCHERA, 5,
         FieldAlign::Right);
  Append(text, home ? game.HPITCHWL : game.VPITCHWL, 5);
}

}  // namespace

// Writes the long form of a game. The fields come to 880 units and are then padded to
// kExpandedScoreBlockWidth. Several values appear more than once in different forms, such as a
// count as a digit, as stars and as letters.
void AppendExpandedScoreBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state) {
  constexpr FieldAlign R = FieldAlign::Right;
  const bool play = state.hidePlay;
  const bool scores = state.hideScores;
  // The text may already hold earlier blocks, so the final padding is measured from here.
  const size_t start = text.size();
  Append(text, game.LGINFO_LGNAME, 20);
  Append(text, game.VTEAMINFO_VNAME, 5);
  Append(text, game.VTEAMINFO_VLONGNAME, 20);
  Append(text, game.HTEAMINFO_HNAME, 5);
  Append(text, game.HTEAMINFO_HLONGNAME, 20);
  Append(text, Shown(scores, game.VSCORE), 3, R);
  Append(text, Shown(scores, game.VHITS), 2, R);
  Append(text, Shown(scores, game.VERR), 1, R);
  Append(text, Shown(scores, game.HSCORE), 3, R);
  Append(text, Shown(scores, game.HHITS), 2, R);
  Append(text, Shown(scores, game.HERR), 1, R);
  Append(text, Shown(play, game.BALLS), 1, R);
  Append(text, Shown(play, game.STRIKES), 1, R);
  Append(text, Shown(play, game.OUTS), 1, R);
  // The lamps as the feed gave the count; a game whose play is hidden (over,
  // at halftime, interrupted or not started) puts every lamp out.
  const LONG balls = play ? 0 : DecimalValue(game.BALLS);
  const LONG strikes = play ? 0 : DecimalValue(game.STRIKES);
  const LONG outs = play ? 0 : DecimalValue(game.OUTS);
  // The whole row is written once with stars and once with letters: 2 balls give "** " and then
  // "VV ". A count above the number of lamps simply lights them all.
  for (char16_t lit : {u'*', u'V'})
    for (LONG lamp = 0; lamp < 3; ++lamp) Flag(text, balls > lamp, lit, u' ');
  for (char16_t lit : {u'*', u'S'})
    for (LONG lamp = 0; lamp < 2; ++lamp) Flag(text, strikes > lamp, lit, u' ');
  for (char16_t lit : {u'*', u'O'})
    for (LONG lamp = 0; lamp < 2; ++lamp) Flag(text, outs > lamp, lit, u' ');
  Append(text, state.status, 2, R);
  // Four units hold an inning up to "99th". Hidden scores give an empty period and so four blanks.
  Append(text, InningText(Shown(scores, game.PERIOD)), 4);
  Append(text, game.STARTTIME, 5, R);
  AppendPitcherOfRecord(text, game, false);
  AppendPitcherOfRecord(text, game, true);
  // Both marks are empty when the play is hidden, which also keeps the mound pitcher further down
  // blank.
  const std::u16string_view top = Shown(play, game.TOPMARK);
  const std::u16string_view bottom = Shown(play, game.BOTTOMMARK);
  Append(text, top, 1, R);
  Flag(text, top == u"*", u'T', u' ');
  Append(text, bottom, 1, R);
  Flag(text, bottom == u"*", u'B', u' ');
  Append(text, Shown(play, game.TOP_BOTTOM), 1, R);
  Append(text, game.STARTDATE, 10);
  Append(text, Shown(state.hideGameTime, game.GAMETIME), 5, R);
  Append(text, game.VRECORD, 10);
  // Ten blanks follow each record; they belong to the layout and keep the later fields in place.
  text.append(10, u' ');
  Append(text, game.HRECORD, 10);
  text.append(10, u' ');
  Append(text, game.VRANK, 4, R);
  Append(text, game.HRANK, 4, R);
  // The pitcher on the mound: the home side's in the top half.
  if (top == u"*" || bottom == u"*") {
    const bool home = top == u"*";
    Append(text, home ? game.HPITCH_HPITCHNUM : game.VPITCH_VPITCHNUM, 2);
    Append(text, home ? game.HPITCH_HPITCHNAME : game.VPITCH_VPITCHNAME, 20);
    Append(text, home ? game.HPITCHSTATS_HPITCH_IP : game.VPITCHSTATS_VPITCH_IP, 4);
    Append(text, home ? game.HPITCHSTATS_HPITCH_HITS : game.VPITCHSTATS_VPITCH_HITS, 2);
    Append(text, home ? game.HPITCHSTATS_HPITCHERA : game.VPITCHSTATS_VPITCHERA, 5);
    Append(text, home ? game.HPITCHWL : game.VPITCHWL, 5);
  } else {
    // Equals the widths of the branch above: 2 + 20 + 4 + 2 + 5 + 5.
    text.append(38, u' ');
  }
  Append(text, Shown(play, game.BATTER_BATTERNUM), 2, R);
  Append(text, Shown(play, game.BATTER_BATTERNAME), 20);
  // The batter's number and name are hidden with the play, but these statistics and the ONDECK and
  // INHOLE fields are written in every state.
  Append(text, game.BATTERSTATS_BATTER_HITS, 2, R);
  Append(text, game.BATTERSTATS_BATTER_AB, 2, R);
  Append(text, game.BATTERSTATS_BATTER_AVG, 5, R);
  Append(text, game.BATTERSTATS_BATTER_HR, 3, R);
  Append(text, game.BATTERSTATS_BATTER_RBI, 3, R);
  Append(text, game.ONDECK_ONDECKNUM, 2, R);
  Append(text, game.ONDECK_ONDECKNAME, 20);
  Append(text, game.ONDECKSTATS_ONDECK_AVG, 5, R);
  Append(text, game.ONDECKSTATS_ONDECK_HR, 3, R);
  Append(text, game.ONDECKSTATS_ONDECK_RBI, 3, R);
  Append(text, game.INHOLE_INHOLENUM, 2, R);
  Append(text, game.INHOLE_INHOLENAME, 20);
  Append(text, game.INHOLESTATS_INHOLE_AVG, 5, R);
  Append(text, game.INHOLESTATS_INHOLE_HR, 3, R);
  Append(text, game.INHOLESTATS_INHOLE_RBI, 3, R);
  // The runners as the feed gave them, none for a game whose play is hidden.
  const LONG runners = play ? 0 : std::max<LONG>(0, game.RUNNERS);
  // Read as bits from the record itself, not from the state's flags: 5 puts runners on first and
  // third. The clamp above turns a negative count into no runners.
  const bool on[3] = {(runners & 1) != 0, (runners & 2) != 0, (runners & 4) != 0};
  // Pointers to the record's own strings, so the loop copies no text; they are used only inside
  // this call.
  const std::u16string* bases[3][2] = {{&game.OB1_OB1NUM, &game.OB1_OB1NAME},
                                       {&game.OB2_OB2NUM, &game.OB2_OB2NAME},
                                       {&game.OB3_OB3NUM, &game.OB3_OB3NAME}};
  for (int base = 0; base < 3; ++base) {
    Flag(text, on[base], u'*', u' ');
    Append(text, Shown(play, *bases[base][0]), 2, R);
    Append(text, Shown(play, *bases[base][1]), 20);
  }
  // The same three bases again, side by side, with "~" for an empty one.
  for (bool runner : on) Flag(text, runner, u'X', u'~');
  const std::u16string GameRecord::* const labels[9] = {
      &GameRecord::VLINE1_LINESCORE_LABEL1, &GameRecord::VLINE2_LINESCORE_LABEL2,
      &GameRecord::VLINE3_LINESCORE_LABEL3, &GameRecord::VLINE4_LINESCORE_LABEL4,
      &GameRecord::VLINE5_LINESCORE_LABEL5, &GameRecord::VLINE6_LINESCORE_LABEL6,
      &GameRecord::VLINE7_LINESCORE_LABEL7, &GameRecord::VLINE8_LINESCORE_LABEL8,
      &GameRecord::VLINE9_LINESCORE_LABEL9};
  const std::u16string GameRecord::* const visitors[9] = {
      &GameRecord::VLINE1_LINESCORE_VTEAM1, &GameRecord::VLINE2_LINESCORE_VTEAM2,
      &GameRecord::VLINE3_LINESCORE_VTEAM3, &GameRecord::VLINE4_LINESCORE_VTEAM4,
      &GameRecord::VLINE5_LINESCORE_VTEAM5, &GameRecord::VLINE6_LINESCORE_VTEAM6,
      &GameRecord::VLINE7_LINESCORE_VTEAM7, &GameRecord::VLINE8_LINESCORE_VTEAM8,
      &GameRecord::VLINE9_LINESCORE_VTEAM9};
  const std::u16string GameRecord::* const homes[9] = {
      &GameRecord::HLINE1_LINESCORE_HTEAM1, &GameRecord::HLINE2_LINESCORE_HTEAM2,
      &GameRecord::HLINE3_LINESCORE_HTEAM3, &GameRecord::HLINE4_LINESCORE_HTEAM4,
      &GameRecord::HLINE5_LINESCORE_HTEAM5, &GameRecord::HLINE6_LINESCORE_HTEAM6,
      &GameRecord::HLINE7_LINESCORE_HTEAM7, &GameRecord::HLINE8_LINESCORE_HTEAM8,
      &GameRecord::HLINE9_LINESCORE_HTEAM9};
  // Nine labels, then nine visitor values, then nine home values, two units each. The order inside
  // the tables is the order on the page, and no state hides them.
  for (const auto* line : {&labels, &visitors, &homes})
    for (const auto member : *line) Append(text, game.*member, 2, R);
  // The pitchers of record of a game over.
  const bool final = platform::EqualsNoCase(StatusCode(game.PERIOD, u"FPDRCS1234567890"), u"F");
  const LONG visitor = DecimalValue(game.VSCORE);
  const LONG home = DecimalValue(game.HSCORE);
  // The winner's pitcher goes first. With home 5 and visitors 3 the first call gets true and the
  // second false; when the visitors win, the two swap.
  if (final && visitor != home) {
    AppendPitcherOfRecord(text, game, home > visitor);
    AppendPitcherOfRecord(text, game, home < visitor);
  } else {
    // A game not final, or one with equal scores, leaves both places blank.
    text.append(64, u' ');
  }
  Append(text, game.SAVEPITCH_SAVEPITCHNAME.empty() ? u"" : u"SAVE:", 5, R);
  Append(text, game.SAVEPITCH_SAVEPITCHNUM, 2, R);
  Append(text, game.SAVEPITCH_SAVEPITCHNAME, 20);
  Append(text, game.SAVEPITCH_SAVEPITCH_ERA, 5, R);
  Append(text, game.SAVEPITCHWL, 5);
  Append(text, game.SAVEPITCH_SAVEPITCH_SAVES, 5, R);
  const std::u16string GameRecord::* const hitters[5][4] = {
      {&GameRecord::HR1_HR_JERSEY1, &GameRecord::HR1_HR_NAME1, &GameRecord::HRSTATS1_HR_HRS1,
       &GameRecord::HRSEASONSTATS1_HR_STD1},
      {&GameRecord::HR2_HR_JERSEY2, &GameRecord::HR2_HR_NAME2, &GameRecord::HRSTATS2_HR_HRS2,
       &GameRecord::HRSEASONSTATS2_HR_STD2},
      {&GameRecord::HR3_HR_JERSEY3, &GameRecord::HR3_HR_NAME3, &GameRecord::HRSTATS3_HR_HRS3,
       &GameRecord::HRSEASONSTATS3_HR_STD3},
      {&GameRecord::HR4_HR_JERSEY4, &GameRecord::HR4_HR_NAME4, &GameRecord::HRSTATS4_HR_HRS4,
       &GameRecord::HRSEASONSTATS4_HR_STD4},
      {&GameRecord::HR5_HR_JERSEY5, &GameRecord::HR5_HR_NAME5, &GameRecord::HRSTATS5_HR_HRS5,
       &GameRecord::HRSEASONSTATS5_HR_STD5}};
  for (const auto& hitter : hitters) {
    // The jersey number decides whether the entry exists: without it the slot is blank even if a
    // name is present. The 53 blanks equal 25 + 2 + 20 + 1 + 5 below.
    if ((game.*hitter[0]).empty()) {
      text.append(53, u' ');
      continue;
    }
    text.append(25, u' ');
    Append(text, game.*hitter[0], 2);
    Append(text, game.*hitter[1], 20);
    const std::u16string& count = game.*hitter[2];
    // The count appears only above 1, so a single one leaves a blank.
    Append(text, DecimalValue(count) > 1 ? std::u16string_view(count) : u"", 1);
    // The brackets count towards the five units: "12" becomes "(12)" and one blank.
    Append(text, u"(" + game.*hitter[3] + u")", 5);
  }
  // The fields must not add up to more than kExpandedScoreBlockWidth: the subtraction is unsigned
  // and would wrap to a huge count. Check the sum whenever a field is added or widened.
  text.append(start + kExpandedScoreBlockWidth - text.size(), u' ');
}
