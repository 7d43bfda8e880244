// The NFL schedule page's engine without widgets over a season of 300 games
// among the 32 teams: the fill of the rows, and a save of 10 changed rows,
// each against the database work it needs at least. Run by hand:
//   taskset -c 0,1 kiv2nfl_schedule_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CNFLDriver.h"
#include "CScheduleEngine.h"
#include "CSportsDBClient.h"
#include "CZanSportsDB.h"
#include "NFLScheduleColumns.h"
#include "XmlHelpers.h"
#include "attached_database.h"
#include "platform/bstr.h"
#include "platform/object.h"
#include "platform/unicode.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gFill{"CScheduleEngine::Fill, 300 games of 32 teams"};
Ratio gSave{"CScheduleEngine::Save, 300 stored games, 10 changed rows"};

constexpr int kGames = 300;
constexpr int kChanged = 10;
// The competitions query as the NFL client sends it.
constexpr const char16_t* kGamesQuery =
    u"SELECT FB_COMPETITIONS.*, VIS.VNAME, HOME.HNAME FROM FB_COMPETITIONS JOIN (SELECT TMID, "
    u"SHORTNAME AS VNAME FROM TEAMS) VIS ON FB_COMPETITIONS.VTMID = VIS.TMID JOIN (SELECT TMID, "
    u"SHORTNAME AS HNAME FROM TEAMS) HOME ON FB_COMPETITIONS.HTMID = HOME.TMID AND "
    u"FB_COMPETITIONS.LGID = 1 ORDER BY GAMEDATETIME";

std::string N(long value) { return std::to_string(value); }

void Store(IZanSportsDB* db, const std::u16string& doc) {
  // Any result other than S_OK aborts, success codes such as S_FALSE included, since a partly
  // filled database would distort both benchmarks.
  if (db->Apply(Bstr(doc).Get()) != S_OK) std::abort();
}

struct Setup : driverframework_bench::AttachedDatabase<CNFLDriver> {
  Setup() : AttachedDatabase("nfl_schedule_bench", 206, u"NFLScheduleBench", {4u, 208u}) {
    std::string games = "<Records><Table name=\"FB_COMPETITIONS\" action=\"Update\"/>";
    for (int g = 0; g < kGames; ++g) {
      // The home team is 11 places after the visitor, wrapping at 32, so no team meets itself:
      // game 0 is 1 against 12, game 21 is 22 against 1. Ids stay in 1 to 32.
      const int v = g % 32 + 1;
      const int h = (g + 11) % 32 + 1;
      // Groups run from W1 to W19 in sixteens. The month is 9 for the first 150 games and 10 for
      // the rest, and the day stays in 1 to 28, so each date exists.
      games += "<Record><COMPID>" + N(7000 + g) + "</COMPID><LGID>1</LGID><GROUPID>W" +
               N(g / 16 + 1) + "</GROUPID><PRIORITY>0</PRIORITY><VTMID>" + N(v) +
               "</VTMID><HTMID>" + N(h) +
               "</HTMID><VSCORE>14</VSCORE><HSCORE>10</HSCORE>"
               "<GPOSS>1</GPOSS><HPOSS>0</HPOSS><DISABLED>false</DISABLED><GAMEDATETIME>2024-" +
               N(9 + g / 150) + "-" + N(g % 28 + 1) +
               " 13:00</GAMEDATETIME><GAMETIME>1:00 PM"
               "</GAMETIME><PERIOD>3</PERIOD><DOWN>2</DOWN><TOGO>7</TOGO><BALLON>NYG 35</BALLON>"
               "<GPASS_FNAME>Pat</GPASS_FNAME><GPASS_LNAME>Passer" +
               N(v) +
               "</GPASS_LNAME>"
               "<GPASS_ATT>20</GPASS_ATT><GPASS_COMP>12</GPASS_COMP><GPASS_YARDS>180</GPASS_YARDS>"
               "<HRUSH1_FNAME>Ray</HRUSH1_FNAME><HRUSH1_LNAME>Runner" +
               N(h) +
               "</HRUSH1_LNAME>"
               "<HRUSH1_YARDS>75</HRUSH1_YARDS><GAMENOTE>Field goal</GAMENOTE></Record>";
    }
    // All 300 records go in as one document with a single Apply.
    Store(db.Get(), platform::Utf8ToUtf16(games + "</Records>"));
  }
};

// Gives each game the state of a row nobody has touched: the texts are those shown, no cell is
// edited and none has a choice. The three vectors have one entry per shown column, so one index
// means the same column in each.
std::vector<ScheduleRowState> Untouched(const std::vector<ScheduleGameRow>& games) {
  std::vector<ScheduleRowState> rows;
  for (const ScheduleGameRow& game : games) {
    ScheduleRowState row;
    row.data = game.data;
    row.texts = game.shown;
    row.edited.assign(game.shown.size(), false);
    row.chosen.assign(game.shown.size(), std::nullopt);
    rows.push_back(std::move(row));
  }
  return rows;
}

void BM_Fill(benchmark::State& state) {
  Setup setup;
  // The engine gets only the column description and no database, so Setup has to attach the
  // database before Fill runs.
  CScheduleEngine engine(NFLSchedule());
  for (auto _ : state) {
    std::vector<ScheduleGameRow> games;
    const double measured = Seconds([&] { engine.Fill(games); });
    // A game whose team is missing would fall out of the join. Fewer rows would make the fill look
    // faster than it is, so the count must match.
    if (games.size() != static_cast<size_t>(kGames)) std::abort();
    // The least work for the same data is the query, the conversion of its answer to UTF-8 and one
    // parse.
    const double baseline = Seconds([&] {
      Bstr answer;
      setup.db->Query(Bstr(kGamesQuery).Get(), answer.Out());
      const std::string text = platform::Utf16ToUtf8(answer.View());
      xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                       XML_PARSE_NONET);
      // Nothing else reads the parsed tree, so this keeps the parse from being optimized away.
      benchmark::DoNotOptimize(parsed);
      xmlFreeDoc(parsed);
    });
    Report(state, gFill, measured, baseline);
  }
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Save(benchmark::State& state) {
  Setup setup;
  CScheduleEngine engine(NFLSchedule());
  long round = 0;
  for (auto _ : state) {
    std::vector<ScheduleGameRow> games;
    engine.Fill(games);
    std::vector<ScheduleRowState> rows = Untouched(games);
    ++round;
    for (int k = 0; k < kChanged; ++k) {
      // The changed rows are spread evenly over the season: 300 / 10 = 30, so rows 0, 30 and so on
      // up to 270.
      ScheduleRowState& row = rows[static_cast<size_t>(k * (kGames / kChanged))];
      // The value rises every round, 21 in the first and 30 in the tenth, so a round never writes
      // what the one before it stored.
      row.texts[6] = QString::number(20 + round);
      row.edited[6] = true;
    }
    const auto refuse = [](const QString&) { return E_INVALIDARG; };
    // The documents of this round as text, for the baseline (not timed).
    std::vector<std::u16string> sent;
    // This first pass sends nothing; its callback only keeps the text. The database therefore
    // still holds the old values when the timed Save runs over the same rows.
    engine.Save(
        rows,
        [&](RecordSetDocument& document) {
          // The text has to be taken before RemoveAppended, which takes the row's record out of
          // the document again.
          sent.push_back(document.Xml());
          return document.RemoveAppended();
        },
        refuse);
    const double measured = Seconds([&] {
      engine.Save(
          rows,
          [](RecordSetDocument& document) {
            // The result of Send is kept so that the removal afterwards can't hide a failure from
            // the engine.
            const HRESULT hr = document.Send();
            document.RemoveAppended();
            return hr;
          },
          refuse);
    });
    // One document per changed row is expected. With another count the baseline would do a
    // different amount of work than the measured Save.
    if (sent.size() != static_cast<size_t>(kChanged)) std::abort();
    // Runs after the measured Save, so these ten documents write values that are already stored.
    const double baseline = Seconds([&] {
      Bstr answer;
      setup.db->Query(Bstr(kGamesQuery).Get(), answer.Out());
      for (const std::u16string& text : sent) setup.db->Apply(Bstr(text).Get());
    });
    Report(state, gSave, measured, baseline);
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gFill, &gSave}, 2.0);
}
