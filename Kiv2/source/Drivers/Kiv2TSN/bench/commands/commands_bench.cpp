// The TSN Score by Rank and Score by Conference commands answered by
// ExecuteCommand on a connected TSN driver over 2,000 games of four
// basketball leagues, each against the same statement prepared, stepped and
// every column read as text through the SQLite C API on the same file with
// the database component's connection settings. Every refresh of an output
// executes its command. Run by hand:
//   taskset -c 0,1 kiv2tsn_commands_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CPPTsnCmd.h"
#include "CTSNDriver.h"
#include "DriverHelpers.h"
#include "connected_driver.h"
#include "platform/bstr.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

Ratio gRank{"ExecuteCommand, Score by Rank, 2,000 games"};
Ratio gConference{"ExecuteCommand, Score by Conference, 2,000 games"};

std::string N(long value) { return std::to_string(value); }

// Four basketball leagues of the seeds, 50 teams each in five conferences,
// 500 games each.
struct Setup : driverframework_bench::ConnectedDriver<CTSNDriver, ITSNDriver> {
  sqlite3* plain = nullptr;

  Setup()
      : ConnectedDriver("tsn_commands_bench",
                        {SPORTSDB_MODULE, KIV2_MODULE, ZLSTREAMS_MODULE, ZLSTCP_MODULE}) {
    // Team ids are 10000 + league index * 100 + team, so team 7 of the third league is 10207, and
    // with 50 teams to a league the ranges never meet. Teams whose number divides by 3 get no
    // TMRANK, so some games have no ranked side: game 0 of each league is team 0 against team 3.
    const long leagues[] = {6567, 6569, 6575, 6665};
    std::string doc = "<Records><Table name=\"TEAMS\" action=\"Update\"/>";
    for (int l = 0; l < 4; ++l)
      for (int t = 0; t < 50; ++t)
        doc += "<Record><TMID>" + N(10000 + l * 100 + t) + "</TMID><LGID>" + N(leagues[l]) +
               "</LGID><SHORTNAME>T" + N(t) + "</SHORTNAME><LONGNAME>Team " + N(t) +
               "</LONGNAME>" + (t % 3 ? "<TMRANK>" + N(t % 25 + 1) + "</TMRANK>" : "") +
               "<CONFID>" + N(t % 5 + 1) + "</CONFID><DISABLED>false</DISABLED></Record>";
    doc += "<Table name=\"BB_COMPETITIONS\" action=\"Update\"/>";
    // Game g sends team g % 50 to team (g * 7 + 3) % 50, so game 10 is team 10 at team 23. The two
    // numbers differ by 6g + 3, which is odd and so never a multiple of 50: no team meets itself.
    for (int l = 0; l < 4; ++l)
      for (int g = 0; g < 500; ++g)
        doc += "<Record><COMPID>" + N(100000 + l * 1000 + g) + "</COMPID><LGID>" + N(leagues[l]) +
               "</LGID><VTMID>" + N(10000 + l * 100 + g % 50) + "</VTMID><HTMID>" +
               N(10000 + l * 100 + (g * 7 + 3) % 50) + "</HTMID><GROUPID/><VSCORE>" + N(g % 90) +
               "</VSCORE><HSCORE>" + N(g % 80) + "</HSCORE><GAMEDATETIME>2024-05-" +
               N(g % 28 + 1) + " 19:30</GAMEDATETIME><DISABLED>false</DISABLED></Record>";
    doc += "</Records>";
    if (db->Apply(Bstr(platform::Utf8ToUtf16(doc)).Get()) != S_OK) std::abort();
    const std::string path = (home / "ProgramData/Zanovar/ZanSportsDB/TsnSports.sqlite3").string();
    // Opened after Apply has stored the rows. Without SQLITE_OPEN_CREATE a wrong path fails here
    // instead of making an empty file to measure against.
    if (sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      std::abort();
    // A lock held by the driver's own connection is waited for up to five seconds instead of
    // ending the statement with SQLITE_BUSY at once.
    sqlite3_busy_timeout(plain, 5000);
    sqlite3_exec(plain,
                 "PRAGMA foreign_keys=OFF; PRAGMA short_column_names=OFF; "
                 "PRAGMA full_column_names=OFF; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                 nullptr, nullptr, nullptr);
  }
  // Runs before the base's destructor, so this second connection is closed before the base takes
  // its own members down.
  ~Setup() { sqlite3_close(plain); }
};

// Built on the first call and shared by both benchmarks. Run calls it ahead of its loop, so
// filling the database is not timed.
Setup& TheSetup() {
  static Setup setup;
  return setup;
}

// Every column of every row read as text.
size_t PlainSelect(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  size_t bytes = 0;
  const int columns = sqlite3_column_count(statement);
  // The text is asked for before its size, so sqlite3_column_bytes gives the length of the
  // converted text. A NULL column yields a null pointer and adds nothing.
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int i = 0; i < columns; ++i)
      if (sqlite3_column_text(statement, i)) bytes += static_cast<size_t>(sqlite3_column_bytes(statement, i));
  sqlite3_finalize(statement);
  return bytes;
}

// Builds the statement once and hands the same text to both sides, so only its execution is
// compared. The games stored here have an empty GROUPID, so the "Finals" group adds none of them.
void Run(benchmark::State& state, Ratio& ratio, LONG type, const char16_t* conference) {
  Setup& setup = TheSetup();
  std::u16string query, change;
  if (CPPTsnCmd::BuildCommandSql(type, u"6567", u"", conference, u"", u"Finals", nullptr, nullptr,
                                 nullptr, query, change) != S_OK)
    std::abort();
  ComPtr<IZLCACommand> command;
  CreateTextCommand(query.c_str(), command.ReleaseAndGetAddressOf());
  const std::string sql = platform::Utf16ToUtf8(query);
  for (auto _ : state) {
    // The MIME string and the result are locals of the lambda, so releasing them counts as part of
    // the driver's time.
    const double measured = Seconds([&] {
      Bstr mime;
      platform::Variant result;
      if (setup.driver->ExecuteCommand(command.Get(), mime.Out(), result.Out()) != S_OK) std::abort();
      benchmark::DoNotOptimize(result.bstrVal);
    });
    const double baseline = Seconds([&] { benchmark::DoNotOptimize(PlainSelect(setup.plain, sql)); });
    Report(state, ratio, measured, baseline);
  }
}

void BM_ScoreByRank(benchmark::State& state) { Run(state, gRank, kCmdScoreByRank, u""); }
BENCHMARK(BM_ScoreByRank)->Unit(benchmark::kMillisecond);

void BM_ScoreByConference(benchmark::State& state) {
  Run(state, gConference, kCmdScoreByConference, u"3");
}
BENCHMARK(BM_ScoreByConference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return platform::bench::RunAndCheck(argc, argv, {&gRank, &gConference}, 2.5);
}
