// Every output's refresh runs its score query: the command page's Score by
// League (the score head joins about forty derived tables) through a
// connected driver's ExecuteCommand on a season-sized database (15 games of
// league 103 with line scores and home runs, 60 teams of 40 players,
// 200,000 statistics lines), against the same statement through the sqlite3
// C API on the same file, stepping every row and reading every column as
// text. Run by hand:
//   taskset -c 0,1 kiv2mlb_commands_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CMLBDriver.h"
#include "MLBCommandBuilders.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

namespace fs = std::filesystem;
using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gScores{"ExecuteCommand of Score by League on a season-sized database"};

// Aborts in every build type, unlike assert, so calls with side effects such as sqlite3_exec and
// sqlite3_step may stand inside the condition.
void Require(bool condition) {
  if (!condition) std::abort();
}

void Exec(sqlite3* db, const std::string& sql) { Require(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK); }

// The season, written straight into the driver's file.
void FillSeason(sqlite3* db) {
  // One transaction spans the whole fill. Without it each of the more than 200,000 inserts would
  // commit on its own, which makes the setup far slower.
  Exec(db, "BEGIN");
  for (int team = 0; team < 60; ++team) {
    const std::string tmid = std::to_string(1001 + team);
    // Team ids run from 1001 to 1060. Every fourth team gets a rank, so 1001 has rank 1, 1005 rank
    // 2 and 1057 rank 15; the others store NULL.
    Exec(db, "INSERT OR REPLACE INTO TEAMS (TMID, LGID, TMRANK, CODE, SHORTNAME, LONGNAME, DIVID) VALUES (" +
                 tmid + ", 103, " + (team % 4 == 0 ? std::to_string(team / 4 + 1) : "NULL") + ", 't" + tmid +
                 "', 'T" + tmid + "', 'TEAM " + tmid + "', 1)");
    // Player ids are 100000 + team * 40 + player, so the blocks of 40 never overlap: team index 2,
    // player 5 is 100085.
    for (int player = 0; player < 40; ++player)
      Exec(db, "INSERT OR REPLACE INTO ROSTERS (PLRID, TMID, JERSEY, DISP_NAME) VALUES (" +
                   std::to_string(100000 + team * 40 + player) + ", " + tmid + ", '" + std::to_string(player) +
                   "', 'Player " + std::to_string(player) + "')");
  }
  for (int game = 0; game < 15; ++game) {
    // Game 0 is 1001 at 1002 and game 14 is 1029 at 1030, so the first 30 of the 60 teams play.
    const int away = 1001 + 2 * game, home = 1002 + 2 * game;
    // The quotes are part of the string because it is pasted into SQL text. The bound ids of the
    // statistics lines further down carry none.
    const std::string compid = "'2013/04/22/g" + std::to_string(game) + "'";
    // Turns a team id back into the roster formula above: player(1003, 10) gives 100000 + 2 * 40 +
    // 10 = 100090. The two must change together, or the games name players without a roster entry.
    auto player = [](int team, int n) { return std::to_string(100000 + (team - 1001) * 40 + n); };
    Exec(db, "INSERT OR REPLACE INTO BA_COMPETITIONS (COMPID, LGID, VTMID, HTMID, VSCORE, HSCORE, GAMEDATETIME, "
             "INNING, TOP_BOTTOM, VPITCHID, HPITCHID, SAVEPITCHID, ONBASE1, BATTERID, ONDECKID, INHOLEID, "
             "HR_ID1, HR_ID2) VALUES (" + compid + ", 103, " + std::to_string(away) + ", " +
             std::to_string(home) + ", 3, 2, '2013-04-22 " + std::to_string(10 + game % 10) + ":05', '7', 'T', " +
             player(away, 1) + ", " + player(home, 1) + ", " + player(away, 2) + ", " + player(away, 10) + ", " +
             player(away, 11) + ", " + player(away, 12) + ", " + player(away, 13) + ", " + player(away, 14) +
             ", " + player(home, 14) + ")");
    for (int inning = 1; inning <= 9; ++inning)
      for (int side : {away, home})
        Exec(db, "INSERT OR REPLACE INTO PERIODSCORES (COMPID, TMID, PERIOD, SCORE, LABEL) VALUES (" + compid +
                     ", " + std::to_string(side) + ", " + std::to_string(inning) + ", " +
                     std::to_string(inning % 3) + ", " + std::to_string(inning) + ")");
  }
  // 200,000 lines: every player of every game, the season's and the game's.
  sqlite3_stmt* insert = nullptr;
  // Prepared once and bound again for each line, so SQLite parses the statement a single time. The
  // four placeholders are player, game, team and period.
  Require(sqlite3_prepare_v2(db,
                             "INSERT OR REPLACE INTO BA_STATS (PLRID, COMPID, TMID, LGID, PERIOD, B_HITS, B_AB, "
                             "B_AVG, B_HR, B_RBI, P_ERA, P_W, P_L, P_S) VALUES (?, ?, ?, 103, ?, 1, 3, '.300', "
                             "1, 2, '3.10', 2, 1, 0)",
                             -1, &insert, nullptr) == SQLITE_OK);
  int lines = 0;
  // A full day adds 60 * 40 = 2,400 lines. Days 0 to 82 give 199,200, and day 83 stops after 20
  // teams with the last 800. All three loops test the count so that the total is exact.
  for (int day = 0; lines < 200000; ++day) {
    for (int team = 0; team < 60 && lines < 200000; ++team)
      for (int player = 0; player < 40 && lines < 200000; ++player, ++lines) {
        // Day 0 uses the ids of the 15 stored games, two teams to a game; team 30 wraps round to
        // g0 again. Later days get one id per team, such as "2013/5/g7", which matches no row of
        // BA_COMPETITIONS.
        const std::string compid = day < 1 ? "2013/04/22/g" + std::to_string(team / 2 % 15)
                                           : "2013/" + std::to_string(day) + "/g" + std::to_string(team);
        sqlite3_bind_int(insert, 1, 100000 + team * 40 + player);
        // SQLITE_TRANSIENT makes SQLite copy the text. The binding outlives compid, which is
        // destroyed at the end of this pass.
        sqlite3_bind_text(insert, 2, compid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 1001 + team);
        sqlite3_bind_int(insert, 4, day < 1 ? 0 : (day % 2 ? 1 : -1));
        Require(sqlite3_step(insert) == SQLITE_DONE);
        // A stepped statement has to be reset before its parameters can be bound again.
        sqlite3_reset(insert);
      }
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
}

// The file must already exist below `home`, so the connected driver is set up before this is
// called. A missing file aborts.
fs::path DatabaseFile(const fs::path& home) {
  for (const auto& entry : fs::recursive_directory_iterator(home))
    if (entry.path().filename() == "MLBSports.sqlite3") return entry.path();
  std::abort();
}

void BM_ScoreByLeague(benchmark::State& state) {
  driverframework_bench::ConnectedDriver<CMLBDriver, IMLBDriver> setup(
      "mlb_commands_bench", {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSFILE_MODULE});
  const std::string file = DatabaseFile(setup.home).string();
  sqlite3* db = nullptr;
  Require(sqlite3_open(file.c_str(), &db) == SQLITE_OK);
  // The driver works on the same file, so a lock it holds is waited for up to five seconds instead
  // of failing the fill at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  FillSeason(db);

  ComPtr<IZLCACommand> command;
  // Built once before the loop, so the time to build the command counts on neither side.
  Require(SUCCEEDED(BuildMLBCommand(1027, {u"Scores", u"103", u"", u"", std::nullopt},
                                    command.ReleaseAndGetAddressOf())));
  Bstr text;
  command->get_CommandText(text.Out());
  const std::string sql = platform::Utf16ToUtf8(text.View());
  sqlite3_stmt* statement = nullptr;

  double measured = 0, baseline = 0;
  for (auto _ : state) {
    // The two results are declared inside the timed function, so releasing them counts as part of
    // the call.
    measured += Seconds([&] {
      Bstr mime;
      platform::Variant result;
      Require(SUCCEEDED(setup.driver->ExecuteCommand(command.Get(), mime.Out(), result.Out())));
      benchmark::DoNotOptimize(result);
    });
    baseline += Seconds([&] {
      // Prepared anew in each round, so parsing and planning the large statement belong to the
      // baseline's time.
      Require(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK);
      size_t bytes = 0;
      // sqlite3_column_text gives null for an SQL NULL, which is skipped. The byte sum gives the
      // reads a use, so they cannot be optimized away.
      while (sqlite3_step(statement) == SQLITE_ROW)
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
          if (const unsigned char* value = sqlite3_column_text(statement, column))
            bytes += std::char_traits<char>::length(reinterpret_cast<const char*>(value));
      benchmark::DoNotOptimize(bytes);
      sqlite3_finalize(statement);
    });
  }
  // Each round has finalized its statement by now; sqlite3_close refuses to close a connection
  // that still has one open.
  sqlite3_close(db);
  Report(state, gScores, measured, baseline);
}
BENCHMARK(BM_ScoreByLeague)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return platform::bench::RunAndCheck(argc, argv, {&gScores}, 2.0); }
