// One page of the expanded scores writer (8 baseball games in progress with
// every field filled: normalising, lamps, derived texts, the blocks; no
// send) against glibc's swprintf making each block in one call with the
// block's 121-field format from the same values held as wchar_t strings,
// measured in the same run; the two pages are checked equal first. Every
// expanded output formats one page per tick. main prints the ratio and
// fails above its figure. Run by hand on an idle machine:
//   taskset -c 0,1 build/dev/bin/rlmx_expanded_bench
#include <benchmark/benchmark.h>

#include <array>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "GameRecord.h"
#include "RecordText.h"
#include "ScoreBlocks.h"
#include "ratios.h"

namespace {

using platform::bench::Ratio;
using platform::bench::Seconds;

constexpr double kFigure = 2;
constexpr int kGames = 8;

Ratio gPage{"formatting a page of 8 expanded baseball games"};

GameRecord Game(int i) {
  GameRecord g;
  // Every text filled with a short value, then the ones that steer the page.
  for (const GameRecordField& field : GameRecordFields())
    if (field.text) g.*field.text = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i));
  g.VTEAMINFO_VLONGNAME = u"North City";
  g.HTEAMINFO_HLONGNAME = u"South Bay";
  g.PERIOD = u"7";
  g.TOPMARK = u"*";
  g.BOTTOMMARK = u" ";
  g.TOP_BOTTOM = u"T";
  g.BALLS = u"2";
  g.STRIKES = u"1";
  g.OUTS = u"1";
  g.RUNNERS = 5;
  g.HR1_HR_JERSEY1 = u"12";
  g.HRSTATS1_HR_HRS1 = u"2";
  return g;
}

std::u16string Page(const std::vector<GameRecord>& games) {
  std::u16string page;
  for (const GameRecord& game : games) AppendExpandedScoreBlock(page, game, NormaliseScoreGame(game));
  return page;
}

// One field of the block: its width (negative: left-justified) and text.
struct WideField {
  int width;
  std::wstring text;
};

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The fields one by one; the derived texts are made with it before the
// measured part, as values the baseline is handed.
std::wstring FieldByField(const std::vector<WideField>& fields) {
  std::wstring text;
  for (const WideField& field : fields) {
    const int width = field.width < 0 ? -field.width : field.width;
    std::wstring cell(static_cast<size_t>(width) + 1, L' ');
    swprintf(cell.data(), cell.size(), field.width < 0 ? L"%-*.*ls" : L"%*.*ls", width, width,
             field.text.c_str());
    cell.resize(static_cast<size_t>(width));
    text += cell;
  }
  return text;
}

constexpr size_t kBlockFields = 121;

// The block's 121 fields of a game in progress, in the format's order, with
// its derived texts (current pitcher, pitchers of record, home runs) made
// beforehand.
std::vector<WideField> ToWide(const GameRecord& g) {
  std::vector<WideField> f;
  const auto add = [&](int width, std::u16string_view value) { f.push_back({width, Wide(value)}); };
  add(-20, g.LGINFO_LGNAME);
  add(-5, g.VTEAMINFO_VNAME);
  add(-20, g.VTEAMINFO_VLONGNAME);
  add(-5, g.HTEAMINFO_HNAME);
  add(-20, g.HTEAMINFO_HLONGNAME);
  add(3, g.VSCORE);
  add(2, g.VHITS);
  add(1, g.VERR);
  add(3, g.HSCORE);
  add(2, g.HHITS);
  add(1, g.HERR);
  add(1, g.BALLS);
  add(1, g.STRIKES);
  add(1, g.OUTS);
  const LONG balls = DecimalValue(g.BALLS), strikes = DecimalValue(g.STRIKES),
             outs = DecimalValue(g.OUTS);
  for (const char16_t* lit : {u"*", u"V"})
    for (LONG lamp = 0; lamp < 3; ++lamp) add(1, balls > lamp ? lit : u" ");
  for (const char16_t* lit : {u"*", u"S"})
    for (LONG lamp = 0; lamp < 2; ++lamp) add(1, strikes > lamp ? lit : u" ");
  for (const char16_t* lit : {u"*", u"O"})
    for (LONG lamp = 0; lamp < 2; ++lamp) add(1, outs > lamp ? lit : u" ");
  add(2, StatusCode(g.PERIOD, u"FPDRCSHOT1234567890"));
  add(-4, InningText(g.PERIOD));
  add(5, g.STARTTIME);
  add(2, g.VPITCH_VPITCHNUM);
  add(-20, g.VPITCH_VPITCHNAME);
  add(5, g.VPITCHSTATS_VPITCHERA);
  add(-5, g.VPITCHWL);
  add(2, g.HPITCH_HPITCHNUM);
  add(-20, g.HPITCH_HPITCHNAME);
  add(5, g.HPITCHSTATS_HPITCHERA);
  add(-5, g.HPITCHWL);
  add(1, g.TOPMARK);
  add(1, g.TOPMARK == u"*" ? u"T" : u" ");
  add(1, g.BOTTOMMARK);
  add(1, g.BOTTOMMARK == u"*" ? u"B" : u" ");
  add(1, g.TOP_BOTTOM);
  add(-10, g.STARTDATE);
  add(5, u"");  // the game time of a game whose half-inning is shown
  add(-10, g.VRECORD);
  add(-5, u"");
  add(-5, u"");
  add(-10, g.HRECORD);
  add(-5, u"");
  add(-5, u"");
  add(4, g.VRANK);
  add(4, g.HRANK);
  const std::wstring pitcher = FieldByField(
      {{-2, Wide(g.HPITCH_HPITCHNUM)}, {-20, Wide(g.HPITCH_HPITCHNAME)},
       {-4, Wide(g.HPITCHSTATS_HPITCH_IP)}, {-2, Wide(g.HPITCHSTATS_HPITCH_HITS)},
       {-5, Wide(g.HPITCHSTATS_HPITCHERA)}, {-5, Wide(g.HPITCHWL)}});
  f.push_back({-38, pitcher});
  add(2, g.BATTER_BATTERNUM);
  add(-20, g.BATTER_BATTERNAME);
  add(2, g.BATTERSTATS_BATTER_HITS);
  add(2, g.BATTERSTATS_BATTER_AB);
  add(5, g.BATTERSTATS_BATTER_AVG);
  add(3, g.BATTERSTATS_BATTER_HR);
  add(3, g.BATTERSTATS_BATTER_RBI);
  add(2, g.ONDECK_ONDECKNUM);
  add(-20, g.ONDECK_ONDECKNAME);
  add(5, g.ONDECKSTATS_ONDECK_AVG);
  add(3, g.ONDECKSTATS_ONDECK_HR);
  add(3, g.ONDECKSTATS_ONDECK_RBI);
  add(2, g.INHOLE_INHOLENUM);
  add(-20, g.INHOLE_INHOLENAME);
  add(5, g.INHOLESTATS_INHOLE_AVG);
  add(3, g.INHOLESTATS_INHOLE_HR);
  add(3, g.INHOLESTATS_INHOLE_RBI);
  const bool on[3] = {(g.RUNNERS & 1) != 0, (g.RUNNERS & 2) != 0, (g.RUNNERS & 4) != 0};
  add(1, on[0] ? u"*" : u" ");
  add(2, g.OB1_OB1NUM);
  add(-20, g.OB1_OB1NAME);
  add(1, on[1] ? u"*" : u" ");
  add(2, g.OB2_OB2NUM);
  add(-20, g.OB2_OB2NAME);
  add(1, on[2] ? u"*" : u" ");
  add(2, g.OB3_OB3NUM);
  add(-20, g.OB3_OB3NAME);
  for (bool runner : on) add(1, runner ? u"X" : u"~");
  for (const GameRecordField& field : GameRecordFields()) {
    const std::u16string_view element = field.element;
    if (element.starts_with(u"VLINE") && element.find(u"LABEL") != std::u16string_view::npos)
      add(2, g.*field.text);
  }
  for (const GameRecordField& field : GameRecordFields())
    if (std::u16string_view(field.element).starts_with(u"VLINE") &&
        std::u16string_view(field.element).find(u"VTEAM") != std::u16string_view::npos)
      add(2, g.*field.text);
  for (const GameRecordField& field : GameRecordFields())
    if (std::u16string_view(field.element).starts_with(u"HLINE")) add(2, g.*field.text);
  add(-32, u"");  // no pitchers of record while the game goes on
  add(-32, u"");
  add(5, u"SAVE:");
  add(2, g.SAVEPITCH_SAVEPITCHNUM);
  add(-20, g.SAVEPITCH_SAVEPITCHNAME);
  add(5, g.SAVEPITCH_SAVEPITCH_ERA);
  add(-5, g.SAVEPITCHWL);
  add(5, g.SAVEPITCH_SAVEPITCH_SAVES);
  const std::u16string* hitters[5][4] = {
      {&g.HR1_HR_JERSEY1, &g.HR1_HR_NAME1, &g.HRSTATS1_HR_HRS1, &g.HRSEASONSTATS1_HR_STD1},
      {&g.HR2_HR_JERSEY2, &g.HR2_HR_NAME2, &g.HRSTATS2_HR_HRS2, &g.HRSEASONSTATS2_HR_STD2},
      {&g.HR3_HR_JERSEY3, &g.HR3_HR_NAME3, &g.HRSTATS3_HR_HRS3, &g.HRSEASONSTATS3_HR_STD3},
      {&g.HR4_HR_JERSEY4, &g.HR4_HR_NAME4, &g.HRSTATS4_HR_HRS4, &g.HRSEASONSTATS4_HR_STD4},
      {&g.HR5_HR_JERSEY5, &g.HR5_HR_NAME5, &g.HRSTATS5_HR_HRS5, &g.HRSEASONSTATS5_HR_STD5}};
  std::wstring homeRuns;
  for (const auto& h : hitters)
    homeRuns += FieldByField(
        {{-5, L""},
         {-20, L""},
         {-2, Wide(*h[0])},
         {-20, Wide(*h[1])},
         {-1, DecimalValue(*h[2]) > 1 ? Wide(*h[2]) : L""},
         {-5, Wide(u"(" + *h[3] + u")")}});
  f.push_back({-265, homeRuns});
  add(-120, u"");
  return f;
}

// The block's format: "%-20.20ls%-5.5ls..." from the fields' widths.
std::wstring BlockFormat(const std::vector<WideField>& fields) {
  std::wstring format;
  for (const WideField& field : fields) {
    const std::wstring width = std::to_wstring(field.width < 0 ? -field.width : field.width);
    format += (field.width < 0 ? L"%-" : L"%") + width + L"." + width + L"ls";
  }
  return format;
}

// One game's arguments to the block's format.
using BlockArgs = std::array<const wchar_t*, kBlockFields>;

template <size_t... I>
int SwprintfBlock(wchar_t* out, const wchar_t* format, const BlockArgs& args,
                  std::index_sequence<I...>) {
  return swprintf(out, kExpandedScoreBlockWidth + 1, format, args[I]...);
}

// One swprintf call per block.
std::wstring SwprintfPage(const std::wstring& format, const std::vector<BlockArgs>& games) {
  std::wstring page(kGames * kExpandedScoreBlockWidth + 1, L' ');
  wchar_t* at = page.data();
  for (const BlockArgs& args : games)
    at += SwprintfBlock(at, format.c_str(), args, std::make_index_sequence<kBlockFields>());
  page.resize(kGames * kExpandedScoreBlockWidth);
  return page;
}

void BM_ExpandedPage(benchmark::State& state) {
  std::vector<GameRecord> games;
  for (int i = 0; i < kGames; ++i) games.push_back(Game(i));
  std::vector<std::vector<WideField>> wide;
  for (const GameRecord& game : games) wide.push_back(ToWide(game));
  std::vector<BlockArgs> args(wide.size());
  for (size_t game = 0; game < wide.size(); ++game) {
    if (wide[game].size() != kBlockFields) return state.SkipWithError("the field count differs");
    for (size_t field = 0; field < kBlockFields; ++field)
      args[game][field] = wide[game][field].text.c_str();
  }
  const std::wstring format = BlockFormat(wide.front());
  const std::u16string ours = Page(games);
  if (std::wstring(ours.begin(), ours.end()) != SwprintfPage(format, args))
    state.SkipWithError("the pages differ");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      std::u16string page = Page(games);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
    baseline += Seconds([&] {
      std::wstring page = SwprintfPage(format, args);
      benchmark::DoNotOptimize(page.data());
      benchmark::ClobberMemory();
    });
  }
  platform::bench::Report(state, gPage, measured, baseline);
}
BENCHMARK(BM_ExpandedPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gPage}, kFigure);
}
