// One page of each football writer (16 games in progress for the scores
// page, 8 for the expanded page: normalising, featured players, averages,
// period and down texts, the blocks; no send) against glibc's swprintf
// making the same blocks with the pages' format strings, one call per block,
// from the same values held as wchar_t strings, measured in the same run. Every football output
// formats one page per tick. main prints the ratios and fails above the
// figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/rlmx_football_bench
#include <benchmark/benchmark.h>

#include <array>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "FootballBlocks.h"
#include "GameRecord.h"
#include "RecordText.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

// One limit serves both benchmarks; main passes it once with the two ratios.
constexpr double kFigure = 2;
// Also sizes the baseline's page buffer, so SwprintfScoresPage must not be given more games than
// this.
constexpr int kScoresGames = 16;
// Sizes the expanded baseline's buffer in the same way.
constexpr int kExpandedGames = 8;

Ratio gScores{"formatting a page of 16 football games"};
Ratio gExpanded{"formatting a page of 8 expanded football games"};

// The letter from i tells the games apart in the long team names and the leaders' last names.
// There is no wrap, so 16 games use a to p.
GameRecord Game(int i) {
  const std::u16string n(1, static_cast<char16_t>(u'a' + i));
  GameRecord g;
  g.STARTDATE = u"4/12/2005";
  g.STARTTIME = u"7:05";
  g.VTEAMINFO_VNAME = u"NTH";
  g.VTEAMINFO_VLONGNAME = u"North City " + n;
  g.HTEAMINFO_HNAME = u"STH";
  g.HTEAMINFO_HLONGNAME = u"South Bay " + n;
  g.VSCORE = u"14";
  g.HSCORE = u"7";
  g.GPOSS = 1;
  g.PERIOD = u"3";
  g.DOWN = u"3";
  g.TOGO = u"7";
  g.BALLON = u"NTH 35";
  g.GAMETIME = u"8:12";
  g.GAMENOTE = u"Guest scores on a long drive";
  // Every leader block filled: the expanded page shows them all.
  for (const GameRecordField& field : GameRecordFields()) {
    // Entries without a text member pointer are passed over, since the assignments below go
    // through field.text.
    if (!field.text) continue;
    const std::u16string_view element = field.element;
    if (element.size() < 5 || element.find(u'_') == std::u16string_view::npos) continue;
    // The first letter is the side, G for the guests and H for the home team, and the rest names
    // the leader block. The prefixes leave out digits, so GRUSH1 and GRUSH2 both match GRUSH.
    const bool leader = element.starts_with(u"GPASS") || element.starts_with(u"HPASS") ||
                        element.starts_with(u"GRUSH") || element.starts_with(u"HRUSH") ||
                        element.starts_with(u"GREC") || element.starts_with(u"HREC") ||
                        element.starts_with(u"GKICK") || element.starts_with(u"HKICK") ||
                        element.starts_with(u"GDEF") || element.starts_with(u"HDEF");
    if (!leader) continue;
    // The suffix picks the value. The underscore in _YARDS matters: GRUSH1_YARDS becomes 125,
    // while GPASS_SACKYARDS does not end that way and becomes 12.
    if (element.ends_with(u"_FNAME"))
      g.*field.text = u"First";
    else if (element.ends_with(u"_LNAME"))
      g.*field.text = u"Leader " + n;
    else
      g.*field.text = std::u16string(element.ends_with(u"_YARDS") ? u"125" : u"12");
  }
  // Set after the loop, which would overwrite it with 125. The home passer stays at 125, so the
  // guest passer has more yards, and ToWideScores takes the guest as the featured passer.
  g.GPASS_YARDS = u"210";
  return g;
}

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// ---- The scores page ---------------------------------------------------------------------------

std::u16string ScoresPage(const std::vector<GameRecord>& games) {
  // The page starts empty and each block is appended, with the game normalised just before it. All
  // of this falls within the measured time.
  std::u16string page;
  for (const GameRecord& game : games)
    AppendFootballGameBlock(page, game, NormaliseFootballGame(game));
  return page;
}

// The scores block's values as wchar_t strings, the featured players chosen.
struct WideScores {
  std::wstring date, time, vname, vlong, vscore, gposs, hname, hlong, hscore, hposs, period, down,
      togo, ballon, clock, pname, pteam, patt, pcomp, pyards, ptd, rname, rteam, ratt, ryards, rtd,
      cname, cteam, crec, cyards, ctd, note, periodText, downText;
  // The same statistics as numbers, so that the baseline can work out its averages without parsing
  // text.
  LONG att = 0, comp = 0, yards = 0, rushAtt = 0, rushYards = 0, rec = 0, recYards = 0;
};

WideScores ToWideScores(const GameRecord& g) {
  // The state is needed only for the period and down texts near the end, which come from the
  // writer's own helpers.
  const FootballGameState state = NormaliseFootballGame(g);
  WideScores w;
  w.date = Wide(g.STARTDATE);
  w.time = Wide(g.STARTTIME);
  w.vname = Wide(g.VTEAMINFO_VNAME);
  w.vlong = Wide(g.VTEAMINFO_VLONGNAME);
  w.vscore = Wide(g.VSCORE);
  w.gposs = g.GPOSS ? L"*" : L" ";
  w.hname = Wide(g.HTEAMINFO_HNAME);
  w.hlong = Wide(g.HTEAMINFO_HLONGNAME);
  w.hscore = Wide(g.HSCORE);
  w.hposs = g.HPOSS ? L"*" : L" ";
  w.period = Wide(g.PERIOD);
  w.down = Wide(g.DOWN);
  w.togo = Wide(g.TOGO);
  w.ballon = Wide(g.BALLON);
  w.clock = Wide(g.GAMETIME);
  // The initial is written out because Game gives each leader the first name "First"; the result
  // is "F. Leader a" for the first game.
  w.pname = L"F. " + Wide(g.GPASS_LNAME);
  w.pteam = Wide(g.VTEAMINFO_VNAME);
  w.patt = Wide(g.GPASS_ATT);
  w.pcomp = Wide(g.GPASS_COMP);
  w.pyards = Wide(g.GPASS_YARDS);
  w.ptd = Wide(g.GPASS_TD);
  // The featured runner and receiver are fixed to the home team's first of each. A change to the
  // yards in Game may call for another choice here.
  w.rname = L"F. " + Wide(g.HRUSH1_LNAME);
  w.rteam = Wide(g.HTEAMINFO_HNAME);
  w.ratt = Wide(g.HRUSH1_ATT);
  w.ryards = Wide(g.HRUSH1_YARDS);
  w.rtd = Wide(g.HRUSH1_TD);
  w.cname = L"F. " + Wide(g.HREC1_LNAME);
  w.cteam = Wide(g.HTEAMINFO_HNAME);
  w.crec = Wide(g.HREC1_REC);
  w.cyards = Wide(g.HREC1_YARDS);
  w.ctd = Wide(g.HREC1_TD);
  w.note = Wide(g.GAMENOTE);
  w.periodText = Wide(FootballPeriodText(g, state));
  w.downText = Wide(FootballDownText(g, state));
  w.att = DecimalValue(g.GPASS_ATT);
  w.comp = DecimalValue(g.GPASS_COMP);
  w.yards = DecimalValue(g.GPASS_YARDS);
  w.rushAtt = DecimalValue(g.HRUSH1_ATT);
  w.rushYards = DecimalValue(g.HRUSH1_YARDS);
  w.rec = DecimalValue(g.HREC1_REC);
  w.recYards = DecimalValue(g.HREC1_YARDS);
  return w;
}

constexpr const wchar_t* kScoresFormat =
    L"%-*.*ls%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%*.*ls%-*.*ls"
    L"%-*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%5.1f%*.*ls%5.1f%5.1f%*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%5.1f"
    L"%*.*ls%-*.*ls%-*.*ls%*.*ls%*.*ls%5.1f%*.*ls%-*.*ls%-*.*ls%-*.*ls%*ls";

// Expands to width, precision and text for one %*.*ls, so each field is padded or cut to its
// width. The averages are passed without it, as bare doubles.
#define F(width, value) width, width, w.value.c_str()

std::wstring SwprintfScoresPage(const std::vector<WideScores>& games) {
  std::wstring page(kScoresGames * kFootballGameBlockWidth, L' ');
  wchar_t* at = page.data();
  for (const WideScores& w : games) {
    // A zero count gives 0.0 instead of a division by zero. With the values from Game, 12 of 12
    // passes give 100.0, and 210 yards on 12 attempts give 17.5.
    const double pct = w.att ? w.comp * 100.0 / w.att : 0.0;
    const double ypa = w.att ? static_cast<double>(w.yards) / w.att : 0.0;
    const double ypc = w.comp ? static_cast<double>(w.yards) / w.comp : 0.0;
    const double ypr = w.rushAtt > 0 ? static_cast<double>(w.rushYards) / w.rushAtt : 0.0;
    const double yrec = w.rec > 0 ? static_cast<double>(w.recYards) / w.rec : 0.0;
    // The limit leaves room for the null, which falls on the next block's first character or,
    // after the last block, on the string's own terminator. The closing %*ls has a width but no
    // precision, so it takes two arguments where F supplies three.
    swprintf(at, kFootballGameBlockWidth + 1, kScoresFormat, F(10, date), F(5, time), F(5, vname),
             F(20, vlong), F(2, vscore), F(1, gposs), F(5, hname), F(20, hlong), F(2, hscore),
             F(1, hposs), F(2, period), F(1, down), F(2, togo), F(6, ballon), F(5, clock),
             F(20, pname), F(3, pteam), F(2, patt), F(2, pcomp), pct, F(3, pyards), ypa, ypc,
             F(1, ptd), F(20, rname), F(3, rteam), F(2, ratt), F(3, ryards), ypr, F(1, rtd),
             F(20, cname), F(3, cteam), F(2, crec), F(3, cyards), yrec, F(1, ctd), F(100, note),
             F(8, periodText), F(30, downText), 25, L"");
    at += kFootballGameBlockWidth;
  }
  return page;
}

#undef F

// ---- The expanded page ---------------------------------------------------------------------------

std::u16string ExpandedPage(const std::vector<GameRecord>& games) {
  // Built like the scores page, with the expanded writer in place of the other.
  std::u16string page;
  for (const GameRecord& game : games)
    AppendExpandedFootballBlock(page, game, NormaliseFootballGame(game));
  return page;
}

// The 136 values of the expanded block in the format's order: texts with
// their width and justification, averages as doubles.
struct WideField {
  int width;  // negative: left-justified; 0: an average
  std::wstring text;
  double average = 0;
};

// Appends the fields strictly in block order: 18 for the game, 14 for each of two passers, 7 for
// each of ten carriers and receivers, 7 for each of two kickers and 6 for the defences. kAverageAt
// and kExpandedFields repeat this layout and must change with it.
std::vector<WideField> ToWideExpanded(const GameRecord& g) {
  const FootballGameState state = NormaliseFootballGame(g);
  std::vector<WideField> f;
  // The sign of the width carries the justification. Zero is reserved for averages, so no text may
  // use it.
  const auto text = [&](int width, std::u16string_view value) {
    f.push_back({width, Wide(value)});
  };
  // An empty operand or a zero divisor gives 0.0. The scale is a double and is applied before
  // dividing, so no fraction is lost: 12 * 100 / 12 is 100.0 and 125 / 12 prints as 10.4.
  const auto average = [&](const std::u16string& a, const std::u16string& b, double scale = 1) {
    const LONG d = DecimalValue(b);
    f.push_back({0, {}, a.empty() || b.empty() || d == 0 ? 0.0 : DecimalValue(a) * scale / d});
  };
  // The date is right-justified here but left-justified in the scores block, so "4/12/2005" gets
  // its one space in front.
  text(10, g.STARTDATE);
  text(5, g.STARTTIME);
  text(-5, g.VTEAMINFO_VNAME);
  text(-20, g.VTEAMINFO_VLONGNAME);
  text(2, g.VSCORE);
  text(1, g.GPOSS ? u"*" : u" ");
  text(-5, g.HTEAMINFO_HNAME);
  text(-20, g.HTEAMINFO_HLONGNAME);
  text(2, g.HSCORE);
  text(1, g.HPOSS ? u"*" : u" ");
  text(2, g.PERIOD);
  text(-8, FootballPeriodText(g, state));
  text(1, g.DOWN);
  text(2, g.TOGO);
  text(-6, g.BALLON);
  text(-30, FootballDownText(g, state));
  text(5, g.GAMETIME);
  text(-100, g.GAMENOTE);
  // The guest passer's 14 fields come first, then the home passer's. The averages fall at offsets
  // 4, 6 and 7 within each group.
  for (const bool guest : {true, false}) {
    text(-12, guest ? g.GPASS_FNAME : g.HPASS_FNAME);
    text(-20, guest ? g.GPASS_LNAME : g.HPASS_LNAME);
    text(2, guest ? g.GPASS_ATT : g.HPASS_ATT);
    text(2, guest ? g.GPASS_COMP : g.HPASS_COMP);
    average(guest ? g.GPASS_COMP : g.HPASS_COMP, guest ? g.GPASS_ATT : g.HPASS_ATT, 100);
    text(3, guest ? g.GPASS_YARDS : g.HPASS_YARDS);
    average(guest ? g.GPASS_YARDS : g.HPASS_YARDS, guest ? g.GPASS_ATT : g.HPASS_ATT);
    average(guest ? g.GPASS_YARDS : g.HPASS_YARDS, guest ? g.GPASS_COMP : g.HPASS_COMP);
    text(2, guest ? g.GPASS_LONG : g.HPASS_LONG);
    text(1, guest ? g.GPASS_TD : g.HPASS_TD);
    text(2, guest ? g.GPASS_SACKS : g.HPASS_SACKS);
    text(3, guest ? g.GPASS_SACKYARDS : g.HPASS_SACKYARDS);
    text(1, guest ? g.GPASS_INT : g.HPASS_INT);
    text(5, guest ? g.GPASS_RATING : g.HPASS_RATING);
  }
  // Runners and receivers share one layout; count is the attempts for a runner and the receptions
  // for a receiver. The average is the fifth field, at offset 4.
  const auto carrier = [&](const std::u16string& fname, const std::u16string& lname,
                           const std::u16string& count, const std::u16string& yards,
                           const std::u16string& td, const std::u16string& longest) {
    text(-12, fname);
    text(-20, lname);
    text(2, count);
    text(3, yards);
    average(yards, count);
    text(1, td);
    text(2, longest);
  };
  // The order is both guest runners, both home runners, three guest receivers, then three home
  // receivers.
  carrier(g.GRUSH1_FNAME, g.GRUSH1_LNAME, g.GRUSH1_ATT, g.GRUSH1_YARDS, g.GRUSH1_TD, g.GRUSH1_LONG);
  carrier(g.GRUSH2_FNAME, g.GRUSH2_LNAME, g.GRUSH2_ATT, g.GRUSH2_YARDS, g.GRUSH2_TD, g.GRUSH2_LONG);
  carrier(g.HRUSH1_FNAME, g.HRUSH1_LNAME, g.HRUSH1_ATT, g.HRUSH1_YARDS, g.HRUSH1_TD, g.HRUSH1_LONG);
  carrier(g.HRUSH2_FNAME, g.HRUSH2_LNAME, g.HRUSH2_ATT, g.HRUSH2_YARDS, g.HRUSH2_TD, g.HRUSH2_LONG);
  carrier(g.GREC1_FNAME, g.GREC1_LNAME, g.GREC1_REC, g.GREC1_YARDS, g.GREC1_TD, g.GREC1_LONG);
  carrier(g.GREC2_FNAME, g.GREC2_LNAME, g.GREC2_REC, g.GREC2_YARDS, g.GREC2_TD, g.GREC2_LONG);
  carrier(g.GREC3_FNAME, g.GREC3_LNAME, g.GREC3_REC, g.GREC3_YARDS, g.GREC3_TD, g.GREC3_LONG);
  carrier(g.HREC1_FNAME, g.HREC1_LNAME, g.HREC1_REC, g.HREC1_YARDS, g.HREC1_TD, g.HREC1_LONG);
  carrier(g.HREC2_FNAME, g.HREC2_LNAME, g.HREC2_REC, g.HREC2_YARDS, g.HREC2_TD, g.HREC2_LONG);
  carrier(g.HREC3_FNAME, g.HREC3_LNAME, g.HREC3_REC, g.HREC3_YARDS, g.HREC3_TD, g.HREC3_LONG);
  for (const bool guest : {true, false}) {
    text(-12, guest ? g.GKICK_FNAME : g.HKICK_FNAME);
    text(-20, guest ? g.GKICK_LNAME : g.HKICK_LNAME);
    text(1, guest ? g.GKICK_FG : g.HKICK_FG);
    text(1, guest ? g.GKICK_FGATT : g.HKICK_FGATT);
    text(-25, guest ? g.GKICK_FGYARDS : g.HKICK_FGYARDS);
    text(2, guest ? g.GKICK_XP : g.HKICK_XP);
    text(2, guest ? g.GKICK_POINTS : g.HKICK_POINTS);
  }
  // The defence fields are all texts, as are the kickers', so kAverageAt has no entries after the
  // receivers.
  text(1, g.GDEF_INT);
  text(2, g.GDEF_SACKS);
  text(1, g.GDEF_FUMBLE);
  text(1, g.HDEF_INT);
  text(2, g.HDEF_SACKS);
  text(1, g.HDEF_FUMBLE);
  return f;
}

// 18 + 2 * 14 + 10 * 7 + 2 * 7 + 6 = 136. It sets the number of arguments in the swprintf call.
constexpr size_t kExpandedFields = 136;

// Where the expanded block's averages stand among its fields (the rest are
// texts): the passers' completion rate, yards per attempt and per
// completion, then each carrier's and receiver's yards per carry.
constexpr std::array<bool, kExpandedFields> kAverageAt = [] {
  // Computed at compile time because the type of each variadic argument has to be fixed then; the
  // width in a WideField is known only at run time. The passers start at fields 18 and 32 and the
  // carriers at 46, which marks 22, 24, 25, 36, 38, 39 and then every seventh field from 50 to
  // 113, 16 averages in all.
  std::array<bool, kExpandedFields> at{};
  size_t field = 18;
  for (int passer = 0; passer < 2; ++passer, field += 14)
    at[field + 4] = at[field + 6] = at[field + 7] = true;
  for (int carrier = 0; carrier < 10; ++carrier, field += 7) at[field + 4] = true;
  return at;
}();

// The expanded block's format: "%10.10ls%5.5ls%-5.5ls...%5.1f..." from the
// fields, then the 55 trailing spaces.
std::wstring ExpandedFormat(const std::vector<WideField>& fields) {
  std::wstring format;
  for (const WideField& field : fields) {
    if (field.width == 0) {
      format += L"%5.1f";
      continue;
    }
    // The minus sign goes in front once and the bare number is used as both width and precision,
    // so -20 becomes "%-20.20ls" and 2 becomes "%2.2ls".
    const std::wstring width = std::to_wstring(field.width < 0 ? -field.width : field.width);
    format += (field.width < 0 ? L"%-" : L"%") + width + L"." + width + L"ls";
  }
  // The fields take 945 characters, so these spaces bring the block to 1000.
  return format + std::wstring(55, L' ');
}

// The discarded branch of if constexpr lets one template return a double for an average and a
// pointer for a text. The pointer belongs to the field's string, so the fields must outlive the
// call.
template <bool Average>
auto ExpandedArg(const WideField& field) {
  if constexpr (Average)
    return field.average;
  else
    return field.text.c_str();
}

// The index sequence unpacks the vector into 136 separate arguments, each with the type kAverageAt
// gives for its place. The vector must hold at least that many fields.
template <size_t... I>
int SwprintfExpandedBlock(wchar_t* out, const wchar_t* format, const std::vector<WideField>& fields,
                          std::index_sequence<I...>) {
  // Returns the number of characters written without the null, and SwprintfExpandedPage moves on
  // by that count.
  return swprintf(out, kExpandedFootballBlockWidth + 1, format,
                  ExpandedArg<kAverageAt[I]>(fields[I])...);
}

// One swprintf call per block with the whole format.
std::wstring SwprintfExpandedPage(const std::wstring& format,
                                  const std::vector<std::vector<WideField>>& games) {
  // The extra character takes the null of the last block; the resize at the end drops it, so the
  // page can be compared with the writer's.
  std::wstring page(kExpandedGames * kExpandedFootballBlockWidth + 1, L' ');
  wchar_t* at = page.data();
  for (const std::vector<WideField>& fields : games)
    at += SwprintfExpandedBlock(at, format.c_str(), fields,
                                std::make_index_sequence<kExpandedFields>());
  page.resize(kExpandedGames * kExpandedFootballBlockWidth);
  return page;
}

void BM_FootballScoresPage(benchmark::State& state) {
  std::vector<GameRecord> games;
  for (int i = 0; i < kScoresGames; ++i) games.push_back(Game(i));
  std::vector<WideScores> wide;
  // Converted before the loop, so the baseline is not charged for choosing players, normalising or
  // making the period and down texts.
  for (const GameRecord& game : games) wide.push_back(ToWideScores(game));
  // This looks at the sizes only; the characters of the two scores pages are not compared.
  if (ScoresPage(games).size() != kScoresGames * kFootballGameBlockWidth ||
      SwprintfScoresPage(wide).size() != kScoresGames * kFootballGameBlockWidth)
    state.SkipWithError("a page has the wrong size");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    // The page is built and freed inside the lambda, so memory handling counts on both sides. The
    // two calls after it keep the compiler from removing the work.
    measured += Seconds([&] {
      std::u16string page = ScoresPage(games);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      std::wstring page = SwprintfScoresPage(wide);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
  }
  platform::bench::Report(state, gScores, measured, baseline);
}
BENCHMARK(BM_FootballScoresPage)->Unit(benchmark::kMicrosecond);

// Unlike the scores benchmark, this one compares the two pages character by character before
// timing.
void BM_ExpandedFootballPage(benchmark::State& state) {
  std::vector<GameRecord> games;
  for (int i = 0; i < kExpandedGames; ++i) games.push_back(Game(i));
  std::vector<std::vector<WideField>> wide;
  for (const GameRecord& game : games) wide.push_back(ToWideExpanded(game));
  // These tests must come before the first swprintf call. Too few fields would be read past the
  // end of the vector, and a wrong kind would hand a double to %ls or a pointer to %5.1f. Hence
  // the return at once.
  for (const std::vector<WideField>& fields : wide) {
    if (fields.size() != kExpandedFields) return state.SkipWithError("the field count differs");
    for (size_t field = 0; field < kExpandedFields; ++field)
      if ((fields[field].width == 0) != kAverageAt[field])
        return state.SkipWithError("the fields' kinds differ");
  }
  // One format serves every game, since the widths and kinds do not depend on a game's values. It
  // is built outside the timed part.
  const std::wstring format = ExpandedFormat(wide.front());
  const std::u16string ours = ExpandedPage(games);
  const std::wstring theirs = SwprintfExpandedPage(format, wide);
  if (ours.size() != kExpandedGames * kExpandedFootballBlockWidth ||
      std::wstring(ours.begin(), ours.end()) != theirs)
    state.SkipWithError("the pages differ");
  double measured = 0;
  double baseline = 0;
  // The two sides alternate within each iteration, so drift in the machine's speed reaches both
  // sums.
  for (auto _ : state) {
    measured += Seconds([&] {
      std::u16string page = ExpandedPage(games);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      std::wstring page = SwprintfExpandedPage(format, wide);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
  }
  // Stores the two sums under gExpanded, which main passes on by address for the check against the
  // figure.
  platform::bench::Report(state, gExpanded, measured, baseline);
}
BENCHMARK(BM_ExpandedFootballPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Both ratios have to be listed here to be held against kFigure.
  return platform::bench::RunAndCheck(argc, argv, {&gScores, &gExpanded}, kFigure);
}
