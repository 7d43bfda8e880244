// The sports database on the path from a feed change to the displays: a
// record-set answer through Query, a record-set document through Apply, and
// one score change reaching 32 watched score queries. Each is measured
// against the plain SQLite (and libxml2) calls doing the same work on a
// second file with the same connection settings, in the same run.
// Run by hand: taskset -c 0,1 sportsdb_component_bench
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CXCommand.h"
#include "CZanSportsDB.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/handles.h"
#include "platform/unicode.h"
#include "platform/xmldom.h"
#include "ratios.h"

namespace {

using platform::Bstr;
using platform::ComPtr;
using platform::bench::Ratio;
using platform::bench::Report;
using platform::bench::Seconds;

// Kept at file scope because the benchmarks hand their totals to Report and main reads them after
// the run.
Ratio gQuery{"Query of 2,000 games"};
Ratio gApply{"Apply of 500 teams"};
Ratio gChange{"one score change, 32 watches"};
// The library may call a benchmark function several times with different iteration counts, so
// seconds and changes are summed over the calls and divided once in main.
double gChangeSeconds = 0;
long gChanges = 0;

std::string N(long value) { return std::to_string(value); }

// BB_COMPETITIONS marks two fields as pk, which together form its key, like PRIMARY KEY(COMPID,
// LGID) in the baseline tables. A field added here must be added there at the same position.
const char kSchema[] =
    "<ZanSports>"
    "<Table name=\"LEAGUES\"><Field name=\"LGID\" type=\"int\" pk=\"true\"/><Field name=\"CODE\"/>"
    "<Field name=\"NAME\"/><Field name=\"DESCRIPTION\"/><Field name=\"DISP_NAME\"/>"
    "<Field name=\"SPORT\"/></Table>"
    "<Table name=\"TEAMS\"><Field name=\"TMID\" type=\"int\" pk=\"true\"/>"
    "<Field name=\"LGID\" type=\"int\"/><Field name=\"TMRANK\" type=\"int\"/><Field name=\"CODE\"/>"
    "<Field name=\"LOC\"/><Field name=\"SHORTNAME\"/><Field name=\"LONGNAME\"/>"
    "<Field name=\"NICKNAME\"/><Field name=\"DIVID\" type=\"int\"/><Field name=\"CONFID\" type=\"int\"/>"
    "<Field name=\"DISABLED\" type=\"int\"/></Table>"
    "<Table name=\"BB_COMPETITIONS\"><Field name=\"COMPID\" type=\"int\" pk=\"true\"/>"
    "<Field name=\"VTMID\" type=\"int\"/><Field name=\"HTMID\" type=\"int\"/>"
    "<Field name=\"LGID\" type=\"int\" pk=\"true\"/><Field name=\"GROUPID\"/>"
    "<Field name=\"PRIORITY\" type=\"int\"/><Field name=\"VSCORE\" type=\"int\"/>"
    "<Field name=\"HSCORE\" type=\"int\"/><Field name=\"GAMEDATETIME\"/><Field name=\"GAMETIME\"/>"
    "<Field name=\"PERIOD\"/><Field name=\"VRECORD\"/><Field name=\"HRECORD\"/>"
    "<Field name=\"VRANK\" type=\"int\"/><Field name=\"HRANK\" type=\"int\"/>"
    "<Field name=\"GAMENOTE\"/><Field name=\"GAMESTATUS\"/><Field name=\"DISABLED\" type=\"int\"/>"
    "</Table></ZanSports>";

// The same tables on a plain connection with the component's settings.
const char kBaselineDdl[] =
    "CREATE TABLE LEAGUES (LGID INT COLLATE NOCASE, CODE TEXT COLLATE NOCASE, NAME TEXT COLLATE "
    "NOCASE, DESCRIPTION TEXT COLLATE NOCASE, DISP_NAME TEXT COLLATE NOCASE, SPORT TEXT COLLATE "
    "NOCASE, PRIMARY KEY(LGID));"
    "CREATE TABLE TEAMS (TMID INT COLLATE NOCASE, LGID INT COLLATE NOCASE, TMRANK INT COLLATE "
    "NOCASE, CODE TEXT COLLATE NOCASE, LOC TEXT COLLATE NOCASE, SHORTNAME TEXT COLLATE NOCASE, "
    "LONGNAME TEXT COLLATE NOCASE, NICKNAME TEXT COLLATE NOCASE, DIVID INT COLLATE NOCASE, CONFID "
    "INT COLLATE NOCASE, DISABLED INT COLLATE NOCASE, PRIMARY KEY(TMID));"
    "CREATE TABLE BB_COMPETITIONS (COMPID INT COLLATE NOCASE, VTMID INT COLLATE NOCASE, HTMID INT "
    "COLLATE NOCASE, LGID INT COLLATE NOCASE, GROUPID TEXT COLLATE NOCASE, PRIORITY INT COLLATE "
    "NOCASE, VSCORE INT COLLATE NOCASE, HSCORE INT COLLATE NOCASE, GAMEDATETIME TEXT COLLATE "
    "NOCASE, GAMETIME TEXT COLLATE NOCASE, PERIOD TEXT COLLATE NOCASE, VRECORD TEXT COLLATE "
    "NOCASE, HRECORD TEXT COLLATE NOCASE, VRANK INT COLLATE NOCASE, HRANK INT COLLATE NOCASE, "
    "GAMENOTE TEXT COLLATE NOCASE, GAMESTATUS TEXT COLLATE NOCASE, DISABLED INT COLLATE NOCASE, "
    "PRIMARY KEY(COMPID, LGID));";

// Makes four leagues and spreads the teams over them by remainder: team 5 gets league 1 + 5 % 4 =
// 2 and rank 5, team 40 gets league 1 and rank 15.
std::string LeaguesAndTeams(int teams) {
  std::string doc = "<Records>";
  for (int lg = 1; lg <= 4; ++lg) {
    doc += "<Record Table=\"LEAGUES\"><LGID>" + N(lg) + "</LGID><CODE>L" + N(lg) +
           "</CODE><DISP_NAME>League " + N(lg) + "</DISP_NAME><SPORT>Basketball</SPORT></Record>";
  }
  for (int tm = 1; tm <= teams; ++tm) {
    doc += "<Record Table=\"TEAMS\"><TMID>" + N(tm) + "</TMID><LGID>" + N(1 + tm % 4) +
           "</LGID><TMRANK>" + N(tm % 25) + "</TMRANK><CODE>T" + N(tm) + "</CODE><SHORTNAME>Team " +
           N(tm) + "</SHORTNAME><LONGNAME>Team number " + N(tm) +
           "</LONGNAME><DISABLED>false</DISABLED></Record>";
  }
  return doc + "</Records>";
}

// Game 5 falls in league 2 with visitor 6, home team 1 + 12 % 40 = 13 and hour 15. Team numbers
// stay within 1 to 40, the teams the setup stores, so the joins of the score query find both
// sides; the offset of 7 keeps them different. With the same game number, two records differ in
// VSCORE alone. The empty GROUPID meets the score query's test for '' or null.
std::string GameRecord(int game, int score) {
  return "<Record Table=\"BB_COMPETITIONS\"><COMPID>" + N(game) + "</COMPID><LGID>" +
         N(1 + game % 4) + "</LGID><VTMID>" + N(1 + game % 40) + "</VTMID><HTMID>" +
         N(1 + (game + 7) % 40) + "</HTMID><GROUPID/><VSCORE>" + N(score) +
         "</VSCORE><HSCORE>88</HSCORE><GAMEDATETIME>2009-03-07 " + N(10 + game % 12) +
         ":00</GAMEDATETIME><GAMETIME>Final</GAMETIME><PERIOD>4</PERIOD><VRECORD>10-4</VRECORD>"
         "<HRECORD>9-5</HRECORD><VRANK>0</VRANK><HRANK>0</HRANK><GAMENOTE>Note &amp; more"
         "</GAMENOTE><GAMESTATUS>Final</GAMESTATUS><DISABLED>false</DISABLED></Record>";
}

std::string Games(int games) {
  std::string doc = "<Records>";
  for (int game = 1; game <= games; ++game) doc += GameRecord(game, 90);
  return doc + "</Records>";
}

// Runs the same documents' rows into a plain connection.
void ExecOrDie(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // sqlite3_exec runs the statements of the string in turn and stops at the first error. The
  // process ends then, because a half-filled plain file would make the baseline do less work than
  // the component.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "?");
    std::abort();
  }
}

// Owns the component object, the plain connection and the temporary folder that holds both files,
// for one call of a benchmark function. The constructor fills both sides with the same rows, so
// that measured and baseline work on equal data.
struct Databases {
  ComPtr<IZanSportsDB> db;
  sqlite3* plain = nullptr;
  std::filesystem::path home;

  explicit Databases(int games) {
    // The process number keeps runs at the same time in separate folders.
    home = std::filesystem::temp_directory_path() / ("sportsdb_bench_" + N(::getpid()));
    std::filesystem::create_directories(home);
    // Set before the component is made and builds its database, because the ATTACH below looks for
    // that file under this folder.
    setenv("ZANOVAR_HOME", home.c_str(), 1);
    platform::MakeComObject<CZanSportsDB>(&db);
    ComPtr<IXMLDOMDocument> schema;
    CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                     schema.ReleaseAndGetVoidAddressOf());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    schema->loadXML(Bstr(platform::Utf8ToUtf16(kSchema)).Get(), &loaded);
    // Build leaves the database open, so Apply can follow without a call to Open.
    if (db->Build(schema.Get(), Bstr(u"Bench").Get()) != S_OK) std::abort();
    if (db->Apply(Bstr(platform::Utf8ToUtf16(LeaguesAndTeams(40))).Get()) != S_OK) std::abort();
    // With games 0 the competition table stays empty, as BM_Apply wants it.
    if (games && db->Apply(Bstr(platform::Utf8ToUtf16(Games(games))).Get()) != S_OK) std::abort();

    const std::string plainPath = (home / "plain.sqlite3").string();
    // This connection is used by one thread at a time, so SQLite's own mutex is left out.
    sqlite3_open_v2(plainPath.c_str(), &plain,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(plain, 5000);
    ExecOrDie(plain, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
    // The copy below uses SELECT * and fills columns by position, so the column order here must
    // match the tables Build made from kSchema.
    ExecOrDie(plain, kBaselineDdl);
    // The plain file gets the same rows, copied through the component's answers.
    ExecOrDie(plain, "ATTACH '" + (home / "ProgramData/Zanovar/ZanSportsDB/Bench.sqlite3").string() +
                         "' AS src; INSERT INTO LEAGUES SELECT * FROM src.LEAGUES; INSERT INTO "
                         "TEAMS SELECT * FROM src.TEAMS; INSERT INTO BB_COMPETITIONS SELECT * FROM "
                         "src.BB_COMPETITIONS; DETACH src;");
  }
  ~Databases() {
    // The component lets go of its file and the plain connection is closed before the folder is
    // removed. The error code overload keeps a failed removal from throwing out of the destructor.
    db->Close();
    db.Reset();
    sqlite3_close(plain);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

// Every column of every row read as text: what any consumer of a result does.
size_t PlainSelect(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  // Prepared anew on each call, since Query also prepares its text each time.
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  size_t bytes = 0;
  const int columns = sqlite3_column_count(statement);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i) {
      // The text is asked for before its length: sqlite3_column_text may convert the value, and
      // sqlite3_column_bytes then gives the length of the converted form. A NULL gives no text and
      // adds nothing.
      const unsigned char* text = sqlite3_column_text(statement, i);
      if (text) bytes += static_cast<size_t>(sqlite3_column_bytes(statement, i));
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

// Component and baseline take turns within one iteration, so a change in the machine's speed
// during the run touches both sums. Filling the 2,000 games happens before the loop and is not
// timed.
void BM_Query(benchmark::State& state) {
  Databases dbs(2000);
  const Bstr sql(u"SELECT * FROM BB_COMPETITIONS");
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    measured += Seconds([&] {
      // Declared inside the timed block, so the answer's lifetime ends there too.
      Bstr answer;
      dbs.db->Query(sql.Get(), answer.Out());
      benchmark::DoNotOptimize(answer.Get());
    });
    baseline += Seconds([&] {
      benchmark::DoNotOptimize(PlainSelect(dbs.plain, "SELECT * FROM BB_COMPETITIONS"));
    });
  }
  Report(state, gQuery, measured, baseline);
}
BENCHMARK(BM_Query)->Unit(benchmark::kMillisecond);

// Even i give the same numbers each round, 10000 to 10498, so from the second round on they update
// rows. Odd i give numbers of their own per round: 101001 to 101499 in round 1, 102001 to 102499
// in round 2. A round adds 250 rows and updates 250, whose TMRANK and SHORTNAME differ from the
// round before.
std::string TeamsUpdate(int round) {
  std::string doc = "<Records><Table name=\"TEAMS\" action=\"Update\"/>";
  for (int i = 0; i < 500; ++i) {
    // Half of them are new rows each round.
    const int team = i % 2 == 0 ? 10000 + i : 100000 + round * 1000 + i;
    doc += "<Record Table=\"TEAMS\"><TMID>" + N(team) + "</TMID><LGID>1</LGID><TMRANK>" +
           N(round % 20) + "</TMRANK><CODE>C" + N(i) + "</CODE><LOC>Town " + N(i) +
           "</LOC><SHORTNAME>Short " + N(round) + "</SHORTNAME><LONGNAME>Long name " + N(i) +
           "</LONGNAME><DISABLED>false</DISABLED></Record>";
  }
  return doc + "</Records>";
}

// The baseline reads the same text as UTF-8 and writes the same rows
// through one prepared upsert in one transaction.
void PlainApply(sqlite3* db, const std::string& text) {
  // Parsing is part of the timed baseline, since Apply is handed text as well.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO TEAMS (TMID, LGID, TMRANK, CODE, LOC, SHORTNAME, LONGNAME, "
                     "DISABLED) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(TMID) DO UPDATE SET "
                     "LGID = excluded.LGID, TMRANK = excluded.TMRANK, CODE = excluded.CODE, LOC = "
                     "excluded.LOC, SHORTNAME = excluded.SHORTNAME, LONGNAME = excluded.LONGNAME, "
                     "DISABLED = excluded.DISABLED",
                     -1, &upsert, nullptr);
  // Takes the write lock at the start, and the single COMMIT covers the 500 rows; without it each
  // row would be a transaction of its own.
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (xmlNodePtr record = xmlDocGetRootElement(doc)->children; record; record = record->next) {
    // Skips the leading Table element, which carries the action and no row.
    if (record->type != XML_ELEMENT_NODE || xmlStrcmp(record->name, BAD_CAST "Record")) continue;
    // Fields are bound by position and not by name: TMID comes first and gets 1, DISABLED comes
    // last and gets 8. TeamsUpdate must therefore write the eight fields in the order of the
    // INSERT's column list.
    int index = 0;
    for (xmlNodePtr field = record->children; field; field = field->next) {
      if (field->type != XML_ELEMENT_NODE) continue;
      xmlChar* value = xmlNodeGetContent(field);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because the value is freed
      // before the statement is stepped.
      sqlite3_bind_text(upsert, ++index, reinterpret_cast<const char*>(value), -1,
                        SQLITE_TRANSIENT);
      xmlFree(value);
    }
    sqlite3_step(upsert);
    // Makes the statement ready for the next record. A reset keeps the old bindings, but the next
    // record writes over all eight.
    sqlite3_reset(upsert);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(upsert);
  xmlFreeDoc(doc);
}

// Both tables grow by the same 250 rows a round, so the two sides stay comparable however many
// iterations run.
void BM_Apply(benchmark::State& state) {
  Databases dbs(0);
  double measured = 0;
  double baseline = 0;
  int round = 0;
  for (auto _ : state) {
    // Making the text and its UTF-16 form stays outside both timings; the component gets the wide
    // form, the baseline the UTF-8 one.
    const std::string text = TeamsUpdate(++round);
    const Bstr wide(platform::Utf8ToUtf16(text));
    measured += Seconds([&] {
      // A failed Apply would return early and look fast, so it ends the run.
      if (dbs.db->Apply(wide.Get()) != S_OK) std::abort();
    });
    baseline += Seconds([&] { PlainApply(dbs.plain, text); });
  }
  Report(state, gApply, measured, baseline);
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond);

ComPtr<IZLCACommand> MakeTextCommand(const std::u16string& text) {
  ComPtr<IZLCACommand> command;
  platform::MakeComObject<CXCommand>(&command);
  command->put_CommandText(Bstr(text).Get());
  return command;
}

// The drivers' league score query over one league.
std::string ScoreQuery(int league) {
  // Joins a game with its league and both its teams, so a watch on this query reads
  // BB_COMPETITIONS, LEAGUES and TEAMS. The league number stands in quotes; SQLite compares it as
  // a number because the column has integer affinity.
  const std::string t = "BB_COMPETITIONS";
  return "select " + t + ".*, LGINFO.LGNAME, VTEAMINFO.VNAME, HTEAMINFO.HNAME, VTEAMINFO.VLONGNAME, "
         "HTEAMINFO.HLONGNAME, VTEAMINFO.VRANK, HTEAMINFO.HRANK from " + t +
         " join (select LGID, DISP_NAME as LGNAME from LEAGUES) LGINFO on LGINFO.LGID = " + t +
         ".LGID and (((" + t + ".GROUPID='' or " + t + ".GROUPID is null) and " + t +
         ".LGID = '" + N(league) + "') or " + t + ".GROUPID='x') and (" + t +
         ".DISABLED <> 'true' or " + t + ".DISABLED is null) join (select TMID, DISABLED, "
         "SHORTNAME as VNAME, TMRANK as VRANK, LONGNAME as VLONGNAME from TEAMS ) VTEAMINFO on "
         "VTEAMINFO.TMID = " + t + ".VTMID and (VTEAMINFO.DISABLED <> 'true' or "
         "VTEAMINFO.DISABLED is null) join (select TMID, DISABLED, SHORTNAME as HNAME, TMRANK as "
         "HRANK, LONGNAME as HLONGNAME from TEAMS ) HTEAMINFO on HTEAMINFO.TMID = " + t +
         ".HTMID and (HTEAMINFO.DISABLED <> 'true' or HTEAMINFO.DISABLED is null) order by " + t +
         ".GAMEDATETIME, HTEAMINFO.HNAME";
}

// Times a score change from Apply until the events are fetched. The changed game 5 lies in league
// 2, so the answers of the 8 watches on that league change, yet the other 24 are evaluated as well
// because they read the same table. The baseline does one upsert and runs the 32 queries again.
void BM_ChangePath(benchmark::State& state) {
  Databases dbs(300);
  // Watches need commands; the component reads only their text.
  std::vector<std::string> queries;
  // Leagues 1 to 4 take turns, so each is watched 8 times.
  for (int i = 0; i < 32; ++i) queries.push_back(ScoreQuery(1 + i % 4));
  std::vector<LONG> cookies;
  for (const std::string& sql : queries) {
    LONG cookie = 0;
    if (dbs.db->Watch(MakeTextCommand(platform::Utf8ToUtf16(sql)).Get(), &cookie) != S_OK)
      std::abort();
    cookies.push_back(cookie);
  }
  ComPtr<IZLEventNotifyEx> notify;
  dbs.db->QueryInterface(IID_IZLEventNotifyEx, notify.ReleaseAndGetVoidAddressOf());
  // An auto-reset event that starts unsignalled. The loop below does not wait on it: Apply
  // evaluates the watches before it returns, and the events are then fetched directly.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ULONG sink = 0;
  notify->SetNotifyEventEx(event, &sink);

  sqlite3_stmt* upsert = nullptr;
  // Writes the key and the score alone; the row for game 5 in league 2 came with the copied data,
  // so the conflict branch runs and the other columns stay.
  sqlite3_prepare_v2(dbs.plain,
                     "INSERT INTO BB_COMPETITIONS (COMPID, LGID, VSCORE) VALUES (?, ?, ?) ON "
                     "CONFLICT(COMPID, LGID) DO UPDATE SET VSCORE = excluded.VSCORE",
                     -1, &upsert, nullptr);
  double measured = 0;
  double baseline = 0;
  int score = 100;
  for (auto _ : state) {
    // Goes up before each change, so the first one stores 101 over the 90 of the setup. Storing
    // the same score twice would leave the answers equal and no watch would fire.
    ++score;
    const Bstr change(platform::Utf8ToUtf16("<Records>" + GameRecord(5, score) + "</Records>"));
    measured += Seconds([&] {
      if (dbs.db->Apply(change.Get()) != S_OK) std::abort();
      UINT code = 0;
      // Fetches until nothing is left, so the events of one change do not run into the timing of
      // the next.
      while (notify->GetEventEx(sink, &code, nullptr, nullptr) == S_OK) {
      }
    });
    baseline += Seconds([&] {
      // Game 5 and league 1 + 5 % 4 = 2, the same key GameRecord(5, score) writes.
      sqlite3_bind_int(upsert, 1, 5);
      sqlite3_bind_int(upsert, 2, 2);
      sqlite3_bind_int(upsert, 3, score);
      sqlite3_step(upsert);
      sqlite3_reset(upsert);
      for (const std::string& sql : queries) {
        benchmark::DoNotOptimize(PlainSelect(dbs.plain, sql.c_str()));
      }
    });
  }
  gChangeSeconds += measured;
  gChanges += static_cast<long>(state.iterations());
  // Covers this call of the function alone, in milliseconds; main prints the mean over the calls.
  state.counters["ms_per_change"] = 1000 * measured / static_cast<double>(state.iterations());
  // Finalized before dbs goes out of scope, as sqlite3_close refuses to close a connection that
  // still has open statements.
  sqlite3_finalize(upsert);
  // The registration is taken back before the handle is closed, so the component is not left with
  // a dead handle.
  notify->ClearNotifyEx(sink);
  CloseHandle(event);
  Report(state, gChange, measured, baseline);
}
BENCHMARK(BM_ChangePath)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The change path is left out of this list because it is held to its own figure of 3.0 below.
  int status = platform::bench::RunAndCheck(argc, argv, {&gQuery, &gApply}, 2.5);
  // A run whose filter leaves BM_ChangePath out has no baseline and no changes; the test avoids
  // dividing by zero. A ratio of exactly 3.0 still passes, and a higher one sets the exit status
  // to 1 whatever the first check gave.
  if (gChange.baseline > 0) {
    std::printf("%s: %.2f (figure %.2f)\n", gChange.name, gChange.Value(), 3.0);
    if (gChange.Value() > 3.0) status = 1;
    std::printf("time per change: %.3f ms\n",
                1000 * gChangeSeconds / static_cast<double>(gChanges));
  }
  return status;
}
