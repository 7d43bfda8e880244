/*
 * Writes football games as rows of fixed-width fields without separators, so a field's place
 * follows only from the widths before it. The state is worked out from the record's period first;
 * the block and text functions then read the record through Shown_, which turns what the state
 * hides into empty text, and empty text becomes blanks of the field's width. Player statistics are
 * reached through tables of member pointers, so the same code serves both sides. The game block
 * features one player per category, the expanded block writes every table entry. The state passed
 * in must belong to the same record.
 */
#include "FootballBlocks.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "RecordText.h"
#include "platform/format.h"
#include "platform/wstring.h"

namespace {

using Text = std::u16string GameRecord::*;

// FixedWidth appended in place, as the scores page does: a page formats
// hundreds of fields per tick.
void Append(std::u16string& text, std::u16string_view value, size_t width,
            FieldAlign align = FieldAlign::Left) {
  // The min keeps width - shown from wrapping below zero. A longer value loses its end in either
  // alignment: "123" in 2 places gives "12", while "7" aligned right gives a blank and "7".
  const size_t shown = std::min(value.size(), width);
  if (align == FieldAlign::Right) text.append(width - shown, u' ');
  text.append(value.substr(0, shown));
  if (align == FieldAlign::Left) text.append(width - shown, u' ');
}
void AppendRight(std::u16string& text, std::u16string_view value, size_t width) {
  Append(text, value, width, FieldAlign::Right);
}
// "%5.1f".
void AppendAverage(std::u16string& text, double value) {
  text.append(platform::FormatWide(u"%5.1f", value));
}

// The result is a view into `value`, so the argument must be a string that outlives it, such as a
// member of the record.
std::u16string_view Shown(bool hidden, const std::u16string& value) {
  return hidden ? std::u16string_view() : std::u16string_view(value);
}

// The caller must rule out a zero divisor. The scale is applied before the division: 18 of 24 with
// a scale of 100 gives 75.0.
double Ratio(LONG dividend, LONG divisor, double scale = 1.0) {
  return static_cast<double>(dividend) * scale / static_cast<double>(divisor);
}

const char16_t* Ordinal(LONG n) {
  switch (n) {
    case 1:
      return u"1ST";
    case 2:
      return u"2ND";
    case 3:
      return u"3RD";
    case 4:
      return u"4TH";
    default:
      return u"";
  }
}

// The leader blocks of one side, by their members.
struct Passer {
  // The tables below fill these members by position, and all have the same type, so two swapped
  // entries would still compile and show one statistic in the other's column.
  Text fname, lname, comp, att, yards, td, longest, sacks, sackYards, interceptions, rating;
};
struct Carrier {  // a rusher (count: attempts) or a receiver (count: receptions)
  Text fname, lname, count, yards, td, longest;
};
struct Kicker {
  Text fname, lname, xp, fg, fgAtt, points, fgYards;
};

using G = GameRecord;
constexpr Passer kGuestPasser{&G::GPASS_FNAME, &G::GPASS_LNAME,    &G::GPASS_COMP,
                              &G::GPASS_ATT,   &G::GPASS_YARDS,    &G::GPASS_TD,
                              &G::GPASS_LONG,  &G::GPASS_SACKS,    &G::GPASS_SACKYARDS,
                              &G::GPASS_INT,   &G::GPASS_RATING};
constexpr Passer kHomePasser{&G::HPASS_FNAME, &G::HPASS_LNAME,    &G::HPASS_COMP,
                             &G::HPASS_ATT,   &G::HPASS_YARDS,    &G::HPASS_TD,
                             &G::HPASS_LONG,  &G::HPASS_SACKS,    &G::HPASS_SACKYARDS,
                             &G::HPASS_INT,   &G::HPASS_RATING};
// Order matters: the visitor's rows come first, then the home side's. The game block takes entries
// 0 and 2 as each side's first rusher, and entries 0 and 3 of the receivers; the expanded block
// writes the rows in this order.
constexpr Carrier kRushers[] = {
    {&G::GRUSH1_FNAME, &G::GRUSH1_LNAME, &G::GRUSH1_ATT, &G::GRUSH1_YARDS, &G::GRUSH1_TD,
     &G::GRUSH1_LONG},
    {&G::GRUSH2_FNAME, &G::GRUSH2_LNAME, &G::GRUSH2_ATT, &G::GRUSH2_YARDS, &G::GRUSH2_TD,
     &G::GRUSH2_LONG},
    {&G::HRUSH1_FNAME, &G::HRUSH1_LNAME, &G::HRUSH1_ATT, &G::HRUSH1_YARDS, &G::HRUSH1_TD,
     &G::HRUSH1_LONG},
    {&G::HRUSH2_FNAME, &G::HRUSH2_LNAME, &G::HRUSH2_ATT, &G::HRUSH2_YARDS, &G::HRUSH2_TD,
     &G::HRUSH2_LONG},
};
constexpr Carrier kReceivers[] = {
    {&G::GREC1_FNAME, &G::GREC1_LNAME, &G::GREC1_REC, &G::GREC1_YARDS, &G::GREC1_TD,
     &G::GREC1_LONG},
    {&G::GREC2_FNAME, &G::GREC2_LNAME, &G::GREC2_REC, &G::GREC2_YARDS, &G::GREC2_TD,
     &G::GREC2_LONG},
    {&G::GREC3_FNAME, &G::GREC3_LNAME, &G::GREC3_REC, &G::GREC3_YARDS, &G::GREC3_TD,
     &G::GREC3_LONG},
    {&G::HREC1_FNAME, &G::HREC1_LNAME, &G::HREC1_REC, &G::HREC1_YARDS, &G::HREC1_TD,
     &G::HREC1_LONG},
    {&G::HREC2_FNAME, &G::HREC2_LNAME, &G::HREC2_REC, &G::HREC2_YARDS, &G::HREC2_TD,
     &G::HREC2_LONG},
    {&G::HREC3_FNAME, &G::HREC3_LNAME, &G::HREC3_REC, &G::HREC3_YARDS, &G::HREC3_TD,
     &G::HREC3_LONG},
};
constexpr Kicker kKickers[] = {
    {&G::GKICK_FNAME, &G::GKICK_LNAME, &G::GKICK_XP, &G::GKICK_FG, &G::GKICK_FGATT,
     &G::GKICK_POINTS, &G::GKICK_FGYARDS},
    {&G::HKICK_FNAME, &G::HKICK_LNAME, &G::HKICK_XP, &G::HKICK_FG, &G::HKICK_FGATT,
     &G::HKICK_POINTS, &G::HKICK_FGYARDS},
};
constexpr Text kDefence[] = {&G::GDEF_INT,   &G::GDEF_SACKS, &G::GDEF_FUMBLE,
                             &G::HDEF_INT,   &G::HDEF_SACKS, &G::HDEF_FUMBLE};
// Parallel to kDefence: the width at an index belongs to the member at that index, so both arrays
// change together. They add up to 8 characters.
constexpr size_t kDefenceWidths[] = {1, 2, 1, 1, 2, 1};

// A game's fields as its page shows them.
class Shown_ {
 public:
  // Keeps references only, so the record and the state must outlive this object, and the record
  // any view taken from it.
  Shown_(const GameRecord& game, const FootballGameState& state) : game_(game), state_(state) {}
  std::u16string_view Leader(Text member) const { return Shown(state_.notStarted, game_.*member); }
  LONG LeaderValue(Text member) const { return DecimalValue(Leader(member)); }
  std::u16string_view Period() const { return Shown(state_.notStarted, game_.PERIOD); }
  std::u16string_view Score(const std::u16string& score) const {
    return Shown(state_.notStarted, score);
  }
  // Either flag empties a situation field, whereas Score looks only at notStarted: a final score
  // stays while the down goes.
  std::u16string_view Play(const std::u16string& value) const {
    return Shown(state_.notStarted || state_.hideSituation, value);
  }
  std::u16string_view Clock() const { return Shown(state_.hideSituation, game_.GAMETIME); }
  char16_t Possession(LONG flag) const { return !state_.hideSituation && flag != 0 ? u'*' : u' '; }
  // The period at 71: the text, or "OT" past the fourth.
  std::u16string_view PeriodNumber() const {
    return DecimalValue(Period()) > 4 ? std::u16string_view(u"OT") : Period();
  }
  // The featured player's name: "F. Last", or empty without both names.
  std::u16string PlayerName(Text fname, Text lname) const {
    const std::u16string_view first = Leader(fname);
    const std::u16string_view last = Leader(lname);
    if (first.empty() || last.empty()) return {};
    std::u16string name(1, first.front());
    name += u". ";
    name += last;
    return name;
  }

 private:
  const GameRecord& game_;
  const FootballGameState& state_;
};

// The expanded page's average: 0.0 unless both texts are there and the
// divisor is not 0.
double ExpandedAverage(const Shown_& shown, Text dividend, Text divisor, double scale = 1.0) {
  if (shown.Leader(dividend).empty() || shown.Leader(divisor).empty()) return 0.0;
  // Tested again as a number, since a divisor that is present may still be "0"; 210 yards on 30
  // attempts gives 7.0.
  const LONG d = shown.LeaderValue(divisor);
  return d == 0 ? 0.0 : Ratio(shown.LeaderValue(dividend), d, scale);
}

}  // namespace

FootballGameState NormaliseFootballGame(const GameRecord& game) {
  FootballGameState state;
  state.hideSituation =
      IsFinal(game.PERIOD) || IsHalftime(game.PERIOD) || IsGameInterrupted(game.PERIOD);
  state.notStarted = IsGameNotStarted(game.PERIOD);
  return state;
}

// The order decides: the final and interrupted tests come before the under-way test, and the red
// zone is asked only for a game under way.
LONG FootballFrame(const GameRecord& game) {
  if (IsFinal(game.PERIOD)) return 3;
  if (IsGameInterrupted(game.PERIOD)) return 4;
  if (!IsGameUnderway(game.PERIOD)) return 1;
  if (IsRedZone(game)) return 7;
  return 2;
}

std::u16string FootballPeriodText(const GameRecord& game, const FootballGameState& state) {
  const Shown_ shown(game, state);
  const LONG n = DecimalValue(shown.Period());
  // Numbers are settled first, so that Ordinal sees only 1 to 4; the words are tried only for a
  // period that yields no positive number.
  if (n > 4) return u"OVERTIME";
  if (n > 0) return Ordinal(n);
  if (IsHalftime(shown.Period())) return u"HALFTIME";
  if (IsFinal(shown.Period())) return u"FINAL";
  return {};
}

std::u16string FootballDownText(const GameRecord& game, const FootballGameState& state) {
  const Shown_ shown(game, state);
  // Play empties the down of a stopped or unstarted game. A text needs a period number above 0 and
  // a down from 1 to 4, so that Ordinal has a word for it.
  const LONG down = DecimalValue(shown.Play(game.DOWN));
  if (DecimalValue(shown.Period()) <= 0 || down < 1 || down > 4) return {};
  return platform::FormatWide(u"%s AND %s ON %s", Ordinal(down), std::u16string(shown.Play(game.TOGO)),
                              std::u16string(shown.Play(game.BALLON)));
}

// Writes 364 characters: the start, teams, score and situation fill the first 87, the passer 46,
// the rusher and the receiver 34 each, and the closing texts and padding 163. Changing one width
// moves all that follows.
void AppendFootballGameBlock(std::u16string& text, const GameRecord& game,
                             const FootballGameState& state) {
  const Shown_ shown(game, state);
  Append(text, game.STARTDATE, 10);
  Append(text, game.STARTTIME, 5);
  Append(text, game.VTEAMINFO_VNAME, 5);
  Append(text, game.VTEAMINFO_VLONGNAME, 20);
  AppendRight(text, shown.Score(game.VSCORE), 2);
  text.push_back(shown.Possession(game.GPOSS));
  Append(text, game.HTEAMINFO_HNAME, 5);
  Append(text, game.HTEAMINFO_HLONGNAME, 20);
  AppendRight(text, shown.Score(game.HSCORE), 2);
  text.push_back(shown.Possession(game.HPOSS));
  AppendRight(text, shown.PeriodNumber(), 2);
  AppendRight(text, shown.Play(game.DOWN), 1);
  AppendRight(text, shown.Play(game.TOGO), 2);
  Append(text, shown.Play(game.BALLON), 6);
  Append(text, shown.Clock(), 5);

  // The featured players: the visitor's with more yards, else the home
  // side's; nobody when the chosen one lacks a name.
  const auto featured = [&](Text guestYards, Text homeYards) {
    // A strict comparison: equal yards, including none on either side, choose the home side.
    return shown.LeaderValue(guestYards) > shown.LeaderValue(homeYards);
  };
  const auto team = [&](bool guest) -> std::u16string_view {
    return guest ? game.VTEAMINFO_VNAME : game.HTEAMINFO_HNAME;
  };

  {
    const bool guest = featured(&G::GPASS_YARDS, &G::HPASS_YARDS);
    const Passer& p = guest ? kGuestPasser : kHomePasser;
    const std::u16string name = shown.PlayerName(p.fname, p.lname);
    // Without a name the text fields go blank, but the three averages still print 0.0, so the
    // block keeps its length.
    const bool on = !name.empty();
    const LONG att = on ? shown.LeaderValue(p.att) : 0;
    const LONG comp = on ? shown.LeaderValue(p.comp) : 0;
    const LONG yards = on ? shown.LeaderValue(p.yards) : 0;
    Append(text, name, 20);
    Append(text, on ? team(guest) : u"", 3);
    AppendRight(text, on ? shown.Leader(p.att) : u"", 2);
    AppendRight(text, on ? shown.Leader(p.comp) : u"", 2);
    // Zero attempts or completions give 0.0 instead of a division by zero. For 18 of 24 and 240
    // yards the three averages are 75.0, 10.0 and 13.3.
    AppendAverage(text, att != 0 ? Ratio(comp, att, 100.0) : 0.0);
    AppendRight(text, on ? shown.Leader(p.yards) : u"", 3);
    AppendAverage(text, att != 0 ? Ratio(yards, att) : 0.0);
    AppendAverage(text, comp != 0 ? Ratio(yards, comp) : 0.0);
    AppendRight(text, on ? shown.Leader(p.td) : u"", 1);
  }
  // Rushers by attempts, receivers by receptions: the first of each side.
  for (const auto& [guestLeader, homeLeader] :
       {std::pair{kRushers[0], kRushers[2]}, std::pair{kReceivers[0], kReceivers[3]}}) {
    const bool guest = featured(guestLeader.yards, homeLeader.yards);
    const Carrier& c = guest ? guestLeader : homeLeader;
    const std::u16string name = shown.PlayerName(c.fname, c.lname);
    const bool on = !name.empty();
    const LONG count = on ? shown.LeaderValue(c.count) : 0;
    Append(text, name, 20);
    Append(text, on ? team(guest) : u"", 3);
    AppendRight(text, on ? shown.Leader(c.count) : u"", 2);
    AppendRight(text, on ? shown.Leader(c.yards) : u"", 3);
    AppendAverage(text, count > 0 ? Ratio(shown.LeaderValue(c.yards), count) : 0.0);
    AppendRight(text, on ? shown.Leader(c.td) : u"", 1);
  }

  Append(text, game.GAMENOTE, 100);
  Append(text, FootballPeriodText(game, state), 8);
  Append(text, FootballDownText(game, state), 30);
  // The fields above end at 339 characters; these blanks bring the block to 364.
  text.append(25, u' ');
}

// Starts with the game block's fields up to the period, but the date and time are right-aligned,
// the period and down texts move up beside their numbers, and the clock comes after them. No
// player is chosen: each table entry is written, named or not, so every player keeps a fixed
// place.
void AppendExpandedFootballBlock(std::u16string& text, const GameRecord& game,
                                 const FootballGameState& state) {
  constexpr size_t kFirstName = 12;
  const Shown_ shown(game, state);
  const auto right = [&](Text member, size_t width) {
    AppendRight(text, shown.Leader(member), width);
  };
  const auto left = [&](Text member, size_t width) { Append(text, shown.Leader(member), width); };

  AppendRight(text, game.STARTDATE, 10);
  AppendRight(text, game.STARTTIME, 5);
  Append(text, game.VTEAMINFO_VNAME, 5);
  Append(text, game.VTEAMINFO_VLONGNAME, 20);
  AppendRight(text, shown.Score(game.VSCORE), 2);
  text.push_back(shown.Possession(game.GPOSS));
  Append(text, game.HTEAMINFO_HNAME, 5);
  Append(text, game.HTEAMINFO_HLONGNAME, 20);
  AppendRight(text, shown.Score(game.HSCORE), 2);
  text.push_back(shown.Possession(game.HPOSS));
  AppendRight(text, shown.PeriodNumber(), 2);
  Append(text, FootballPeriodText(game, state), 8);
  AppendRight(text, shown.Play(game.DOWN), 1);
  AppendRight(text, shown.Play(game.TOGO), 2);
  Append(text, shown.Play(game.BALLON), 6);
  Append(text, FootballDownText(game, state), 30);
  AppendRight(text, shown.Clock(), 5);
  Append(text, game.GAMENOTE, 100);

  // 68 characters a passer, the visitor's first. Unlike in the game block, the names stay in two
  // fields, and the statistics appear even when a name is missing.
  for (const Passer* p : {&kGuestPasser, &kHomePasser}) {
    left(p->fname, kFirstName);
    left(p->lname, 20);
    right(p->att, 2);
    right(p->comp, 2);
    AppendAverage(text, ExpandedAverage(shown, p->comp, p->att, 100.0));
    right(p->yards, 3);
    AppendAverage(text, ExpandedAverage(shown, p->yards, p->att));
    AppendAverage(text, ExpandedAverage(shown, p->yards, p->comp));
    right(p->longest, 2);
    right(p->td, 1);
    right(p->sacks, 2);
    right(p->sackYards, 3);
    right(p->interceptions, 1);
    right(p->rating, 5);
  }
  for (const std::span<const Carrier> carriers :
       {std::span<const Carrier>(kRushers), std::span<const Carrier>(kReceivers)}) {
    for (const Carrier& c : carriers) {
      // Every first name at the passers' width: a longer one would move
      // every later field of the sign's layout.
      left(c.fname, kFirstName);
      left(c.lname, 20);
      right(c.count, 2);
      right(c.yards, 3);
      AppendAverage(text, ExpandedAverage(shown, c.yards, c.count));
      right(c.td, 1);
      right(c.longest, 2);
    }
  }
  for (const Kicker& k : kKickers) {
    left(k.fname, kFirstName);
    left(k.lname, 20);
    right(k.fg, 1);
    right(k.fgAtt, 1);
    left(k.fgYards, 25);
    right(k.xp, 2);
    right(k.points, 2);
  }
  for (size_t i = 0; i < std::size(kDefence); ++i) right(kDefence[i], kDefenceWidths[i]);
  // The fields end at 945 characters; the blanks complete the 1000.
  text.append(55, u' ');
}
