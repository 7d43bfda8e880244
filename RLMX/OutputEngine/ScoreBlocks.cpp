#include "ScoreBlocks.h"

#include <algorithm>

#include "RecordText.h"

namespace {

constexpr std::u16string_view kStatusCharacters = u"FPDRCSHOT1234567890";

// FixedWidth appended in place: a page formats some eight hundred fields
// per tick, and this keeps them from allocating one text each.
void Append(std::u16string& text, std::u16string_view value, size_t width,
            FieldAlign align = FieldAlign::Left) {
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

ScoreGameState NormaliseScoreGame(const GameRecord& game) {
  ScoreGameState state;
  const std::u16string code = StatusCode(game.PERIOD, kStatusCharacters);
  state.shownStatus = code;
  LONG runners = game.RUNNERS;
  if (runners >= 4) {
    state.third = true;
    runners -= 4;
  }
  if (runners >= 2) {
    state.second = true;
    runners -= 2;
  }
  if (runners >= 1) state.first = true;

  if (IsFinal(code) || IsHalftime(code) || IsGameInterrupted(code)) {
    state.hideGameTime = true;
    state.hidePlay = true;
  }
  if (IsGameNotStarted(code)) {
    state.hideScores = true;
    state.hidePlay = true;
    state.shownStatus = u" ~";
  }
  if (state.hidePlay) state.first = state.second = state.third = false;
  // A half-inning shown replaces the game time.
  if (!state.hidePlay && !game.TOP_BOTTOM.empty()) state.hideGameTime = true;
  const std::u16string_view period =
      state.hideScores ? std::u16string_view() : std::u16string_view(game.PERIOD);
  state.status = StatusCode(period, kStatusCharacters);
  return state;
}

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
  Append(text, state.shownStatus, 2, R);
  text.append(4, u' ');
}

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
    text.append(kScorePitcherBlockWidth, u' ');
  }
}

void AppendScoreExtendedBlock(std::u16string& text, const GameRecord& game,
                              const ScoreGameState& state) {
  Flag(text, !state.hidePlay && game.TOPMARK == u"*", u'T', u' ');
  Flag(text, !state.hidePlay && game.BOTTOMMARK == u"*", u'B', u' ');
  Flag(text, state.first, u'X', u'~');
  Flag(text, state.second, u'X', u'~');
  Flag(text, state.third, u'X', u'~');
  text.append(game.SAVEPITCH_SAVEPITCHNAME.empty() ? u"     " : u"SAVE:");
}
