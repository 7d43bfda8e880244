// Watched queries and their events, and the component used from several
// threads at once through the global interface table.
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "SportsDbErrors.h"
#include "platform/handles.h"
#include "platform/unicode.h"
#include "platform/variant.h"
#include "sportsdb_fixture.h"

namespace sportsdb_test {
namespace {

// The event code of a changed watch. Its parameter is the watch cookie as a VT_I4 and it carries
// no extra info, as Drain checks.
constexpr UINT kWatchChanged = 3001;

std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

// An auto-reset platform event, closed at the end unless the test closed it.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  HANDLE Get() const { return handle_; }
  // Clearing the handle keeps the destructor from closing it a second time.
  void Close() {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  // The default of 0 polls without waiting. A successful wait resets the event, so a second call
  // returns true only if a new signal came in between; the tests use this to check for silence
  // after an earlier signal.
  bool Signalled(DWORD ms = 0) const { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// Adds two data documents, a team in league 2 and the notification interface of the same database
// object. Tests open watches with WatchOf, cause changes with Apply or Query, and read the
// resulting events with Drain.
class Watching : public SportsDb {
 protected:
  void SetUp() override {
    SportsDb::SetUp();
    BuildFixture({"leagues_teams.xml", "games.xml"});
    // Team 201 sits in league 2, so changing it gives a change to TEAMS that a watch on league 1
    // must ignore.
    ASSERT_EQ(Apply(u"<Records><Record Table=\"TEAMS\"><TMID>201</TMID><LGID>2</LGID>"
                    u"<SHORTNAME>Tigers</SHORTNAME></Record></Records>"),
              S_OK);
    ASSERT_EQ(db_->QueryInterface(IID_IZLEventNotifyEx, notify_.ReleaseAndGetVoidAddressOf()),
              S_OK);
  }

  // Opens a watch and returns its cookie. A refused watch fails the test; tests that expect a
  // refusal call Watch directly.
  LONG WatchOf(const std::u16string& sql, const std::u16string& updateSql = {}) {
    LONG cookie = 0;
    EXPECT_EQ(db_->Watch(NewCommand(sql, updateSql).Get(), &cookie), S_OK)
        << platform::Utf16ToUtf8(sql);
    return cookie;
  }

  // Builds an Update document that carries just the key and the short name, leaving out the team's
  // other columns such as LGID.
  static std::u16string TeamChange(int team, const char16_t* shortName) {
    return u"<Records><Table name=\"TEAMS\" action=\"Update\"/><Record Table=\"TEAMS\"><TMID>" +
           U(std::to_string(team)) + u"</TMID><SHORTNAME>" + shortName +
           u"</SHORTNAME></Record></Records>";
  }

  // The cookies of the waiting 3001 events of a sink (the anonymous one for 0).
  std::vector<LONG> Drain(ULONG sink = 0) {
    std::vector<LONG> cookies;
    while (true) {
      UINT code = 0;
      platform::Variant param;
      // Starts as a non-null value so that the null check below proves the call wrote to it.
      void* info = reinterpret_cast<void*>(1);
      const HRESULT hr = sink ? notify_->GetEventEx(sink, &code, &param, &info)
                              : notify_->GetEvent(&code, &param, &info);
      // S_FALSE marks an empty queue and ends the loop. Any other status also ends it, but fails
      // the test.
      if (hr != S_OK) {
        EXPECT_EQ(hr, S_FALSE);
        break;
      }
      EXPECT_EQ(code, kWatchChanged);
      EXPECT_EQ(param.vt, VT_I4);
      EXPECT_EQ(info, nullptr);
      // FreeEventInfo is called for each event, and has to accept the null info these events
      // carry.
      EXPECT_EQ(notify_->FreeEventInfo(code, info), S_OK);
      cookies.push_back(param.lVal);
    }
    return cookies;
  }

  ComPtr<IZLEventNotifyEx> notify_;
};

TEST_F(Watching, AnotherThreadsChangeRaisesOneEventWithTheCookie) {
  Event e;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  const LONG cookie =
      WatchOf(u"SELECT * FROM TEAMS WHERE LGID = 1", u"SELECT * FROM NEWUPDATE WHERE TABLENAME = 'TEAMS'");
  // Cookies count from 1 on a new database object.
  EXPECT_EQ(cookie, 1);
  // The change is made on a second thread while the event was registered on this one. Joining
  // first means Apply has returned before the wait starts.
  std::thread writer([&] { EXPECT_EQ(Apply(TeamChange(101, u"Hawks2")), S_OK); });
  writer.join();
  EXPECT_TRUE(e.Signalled(5000));
  // Emptying the queue here matters for the second half: with the signal already consumed above,
  // whatever shows up later must come from the changes below.
  EXPECT_EQ(Drain(), std::vector<LONG>{cookie});

  // Changes outside what the query reads, and a change to what it already holds.
  ASSERT_EQ(Apply(TeamChange(201, u"Lions")), S_OK);
  // Team 101 is already called Hawks2, so this writes the same value again and the watched rows
  // stay equal. A write alone is not enough to raise an event.
  ASSERT_EQ(Apply(TeamChange(101, u"Hawks2")), S_OK);
  ASSERT_EQ(Apply(u"<Records><Record Table=\"LEAGUES\"><LGID>1</LGID><NAME>x</NAME></Record>"
                  u"</Records>"),
            S_OK);
  EXPECT_FALSE(e.Signalled());
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Watching, ADeleteFiresOnlyTheWatchesOfItsTable) {
  Event e;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  // The score query reads TEAMS as well as BB_COMPETITIONS through its join, so it depends on the
  // table being emptied, while the second watch reads TEAMS alone and must stay silent.
  const std::u16string scores =
      u"SELECT BB_COMPETITIONS.*, VIS.VNAME FROM BB_COMPETITIONS JOIN (SELECT TMID, SHORTNAME AS "
      u"VNAME FROM TEAMS) VIS ON BB_COMPETITIONS.VTMID = VIS.TMID";
  const LONG scoreWatch = WatchOf(scores);
  WatchOf(u"SELECT * FROM TEAMS");
  // A DELETE goes through Query rather than Apply, and answers with an empty Records element.
  EXPECT_EQ(Query(u"DELETE FROM BB_COMPETITIONS "), u"<Records/>");
  EXPECT_TRUE(e.Signalled());
  EXPECT_EQ(Drain(), std::vector<LONG>{scoreWatch});
  // Nothing deleted: nothing evaluated.
  EXPECT_EQ(Query(u"DELETE FROM BB_COMPETITIONS"), u"<Records/>");
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Watching, ADocumentRaisesAtMostOneEventPerWatch) {
  Event e;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  const LONG cookie = WatchOf(u"SELECT TMID, SHORTNAME FROM TEAMS WHERE LGID = 1");
  std::u16string five = u"<Records><Table name=\"TEAMS\" action=\"Update\"/>";
  // Five league 1 teams, 101 to 105, change in a single document. The expected single cookie shows
  // that the watch is reported per document and not per record.
  for (int team = 101; team <= 105; ++team) {
    five += u"<Record Table=\"TEAMS\"><TMID>" + U(std::to_string(team)) +
            u"</TMID><LGID>1</LGID><SHORTNAME>Five</SHORTNAME></Record>";
  }
  ASSERT_EQ(Apply(five + u"</Records>"), S_OK);
  EXPECT_EQ(Drain(), std::vector<LONG>{cookie});
}

TEST_F(Watching, UnwatchedAndClosedWatchesStaySilent) {
  Event e;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  const LONG cookie = WatchOf(u"SELECT * FROM TEAMS");
  EXPECT_EQ(db_->Unwatch(cookie), S_OK);
  ASSERT_EQ(Apply(TeamChange(102, u"C2")), S_OK);
  EXPECT_FALSE(e.Signalled());
  // The first Unwatch returned S_OK; repeating it finds no such watch and returns S_FALSE. Zero
  // and negative numbers can never be cookies and are refused as bad arguments instead.
  EXPECT_EQ(db_->Unwatch(cookie), S_FALSE);
  EXPECT_EQ(db_->Unwatch(0), E_INVALIDARG);
  EXPECT_EQ(db_->Unwatch(-3), E_INVALIDARG);

  // Cookie 1 was released above, yet the next one is 2: a released number is not handed out again.
  EXPECT_EQ(WatchOf(u"SELECT * FROM TEAMS"), 2);
  EXPECT_EQ(WatchOf(u"SELECT * FROM LEAGUES"), 3);
  EXPECT_EQ(WatchOf(u"SELECT * FROM TEAMS WHERE TMID = 101"), 4);
  // Close ends the three open watches, so cookie 2 is unknown afterwards. The numbering lives on,
  // which is why the first watch after the rebuild gets 5.
  ASSERT_EQ(db_->Close(), S_OK);
  EXPECT_EQ(db_->Unwatch(2), S_FALSE);
  ASSERT_EQ(BuildSchema(db_.Get(), Data("schema.xml")), S_OK);
  EXPECT_EQ(WatchOf(u"SELECT NAME FROM LEAGUES"), 5);
  // Watch 5 reads LEAGUES, so an event for this TEAMS change could come only from a watch that had
  // outlived Close.
  ASSERT_EQ(Apply(TeamChange(101, u"H3")), S_OK);
  EXPECT_FALSE(e.Signalled());
  EXPECT_TRUE(Drain().empty());
}

TEST_F(Watching, RefusedWatchesLeaveEverythingAsItWas) {
  const auto before = RowCounts();
  // Starting at -1 shows that a refused call sets the cookie to 0 instead of leaving it alone.
  LONG cookie = -1;
  EXPECT_EQ(db_->Watch(NewCommand(u"DELETE FROM TEAMS").Get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(cookie, 0);
  // An unknown table is reported as a command error, whereas statements that are empty, multiple
  // or not a SELECT count as invalid arguments.
  EXPECT_EQ(db_->Watch(NewCommand(u"SELECT * FROM NOPE").Get(), &cookie), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(db_->Watch(NewCommand(u"").Get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(db_->Watch(NewCommand(u"SELECT 1; SELECT 2").Get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(db_->Watch(NewCommand(u"UPDATE TEAMS SET CODE = 'X'").Get(), &cookie), E_INVALIDARG);
  EXPECT_EQ(db_->Watch(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(db_->Watch(NewCommand(u"SELECT 1").Get(), nullptr), E_POINTER);
  // The DELETE and UPDATE above must be refused without being run, so the row counts have to match
  // those taken at the start.
  EXPECT_EQ(RowCounts(), before);
  // Refusals use up no cookie.
  EXPECT_EQ(WatchOf(u"SELECT 1"), 1);
}

TEST_F(Watching, TheChangeQueryStandsInWhenTheQueryNoLongerPrepares) {
  Event e;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  // The file is named after the StatsSports default of BuildSchema. It already exists because
  // SetUp built the schema, so the second connection opens the component's own database.
  const auto file = Home() / "ProgramData" / "Zanovar" / "ZanSportsDB" / "StatsSports.sqlite3";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &other), SQLITE_OK);
  // EXTRA has to exist while Watch is called, since a query on an unknown table is refused.
  // Dropping it afterwards makes the watched query impossible to prepare, which leaves the change
  // query to detect changes.
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE EXTRA (A INT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The change query is given as a parameter of set 0, as some drivers do.
  ComPtr<IZLCACommand> command = NewCommand(u"SELECT TEAMS.TMID, SHORTNAME FROM TEAMS, EXTRA");
  platform::Variant updateSql(u"SELECT TMID, SHORTNAME FROM TEAMS");
  ASSERT_EQ(command->put_ParamValue(0, Bstr(u"UpdateSql").Get(), updateSql), S_OK);
  LONG cookie = 0;
  ASSERT_EQ(db_->Watch(command.Get(), &cookie), S_OK);
  ASSERT_EQ(sqlite3_exec(other, "DROP TABLE EXTRA", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  ASSERT_EQ(Apply(TeamChange(101, u"Changed")), S_OK);
  EXPECT_EQ(Drain(), std::vector<LONG>{cookie});
  // A second change shows that the change query keeps serving the watch and does not just report
  // the first failure to prepare.
  ASSERT_EQ(Apply(TeamChange(101, u"Again")), S_OK);
  EXPECT_EQ(Drain(), std::vector<LONG>{cookie});
}

TEST_F(Watching, ASecondPlainRegistrationTakesOverTheTarget) {
  Event e1;
  Event e2;
  const LONG cookie = WatchOf(u"SELECT * FROM TEAMS");
  ASSERT_EQ(notify_->SetNotifyEvent(e1.Get()), S_OK);
  ASSERT_EQ(Apply(TeamChange(101, u"One")), S_OK);
  // This check consumes the signal of e1 but leaves the event in the queue, because Drain is not
  // called. That queued event is what the switch to e2 must announce.
  EXPECT_TRUE(e1.Signalled());
  ASSERT_EQ(notify_->SetNotifyEvent(e2.Get()), S_OK);
  // The event queued before the switch waits, and the new target hears of it.
  EXPECT_TRUE(e2.Signalled());
  ASSERT_EQ(Apply(TeamChange(101, u"Two")), S_OK);
  EXPECT_FALSE(e1.Signalled());
  EXPECT_TRUE(e2.Signalled());
  // Both changes are still queued, one from before the switch and one from after it, so the same
  // cookie appears twice. Replacing the target loses no events.
  EXPECT_EQ(Drain(), (std::vector<LONG>{cookie, cookie}));
}

TEST_F(Watching, EverySinkHearsEveryChange) {
  Event a;
  Event b;
  ULONG sinkA = 0;
  ULONG sinkB = 0;
  ASSERT_EQ(notify_->SetNotifyEventEx(a.Get(), &sinkA), S_OK);
  ASSERT_EQ(notify_->SetNotifyEventEx(b.Get(), &sinkB), S_OK);
  const LONG cookie = WatchOf(u"SELECT * FROM TEAMS");
  ASSERT_EQ(Apply(TeamChange(104, u"B2")), S_OK);
  EXPECT_TRUE(a.Signalled());
  EXPECT_TRUE(b.Signalled());
  // Each sink has a queue of its own: draining the first one must not take the event away from the
  // second.
  EXPECT_EQ(Drain(sinkA), std::vector<LONG>{cookie});
  EXPECT_EQ(Drain(sinkB), std::vector<LONG>{cookie});
  EXPECT_EQ(notify_->ClearNotifyEx(sinkA), S_OK);
  EXPECT_EQ(notify_->ClearNotifyEx(sinkB), S_OK);
}

// What the querying callback needs and records. The db pointer is borrowed from the fixture, which
// holds the reference.
struct CallbackState {
  IZanSportsDB* db = nullptr;
  std::vector<UINT> codes;
  std::u16string seen;
};

// Calls back into the database from inside a notification. This works only if the component can
// serve a query while it is delivering an event, and the answer must already contain the change
// being reported.
void QueryingCallback(void* object, LONG_PTR, UINT code, VARIANT*, void*) {
  auto* state = static_cast<CallbackState*>(object);
  state->codes.push_back(code);
  Bstr answer;
  if (state->db->Query(Bstr(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = 102").Get(),
                       answer.Out()) == S_OK)
    state->seen = std::u16string(answer.View());
}

TEST_F(Watching, ACallbackMayQueryTheDatabase) {
  CallbackState state;
  state.db = db_.Get();
  ASSERT_EQ(notify_->SetNotifyCallback(&state, reinterpret_cast<void*>(&QueryingCallback), 0), S_OK);
  WatchOf(u"SELECT * FROM TEAMS");
  ASSERT_EQ(Apply(TeamChange(102, u"Seen")), S_OK);
  // Checked straight after Apply without waiting, so the callback must have finished by the time
  // Apply returns.
  EXPECT_EQ(state.codes, std::vector<UINT>{kWatchChanged});
  EXPECT_EQ(state.seen, u"<Records><Record><SHORTNAME>Seen</SHORTNAME></Record></Records>");
  // The callback holds a pointer to the local state, so it is removed before that variable goes
  // out of scope.
  EXPECT_EQ(notify_->ClearNotify(), S_OK);
}

TEST_F(Watching, AClosedEventFailsOnlyItsOwnSink) {
  Event e;
  Event other;
  ULONG sink = 0;
  ASSERT_EQ(notify_->SetNotifyEvent(e.Get()), S_OK);
  ASSERT_EQ(notify_->SetNotifyEventEx(other.Get(), &sink), S_OK);
  const LONG cookie = WatchOf(u"SELECT * FROM TEAMS");
  e.Close();
  // The system may give a new event the handle value that was just freed. Creating one right after
  // the close would reveal a signal sent to the old number.
  Event later;  // never given to the database
  ASSERT_EQ(Apply(TeamChange(101, u"Closed")), S_OK);
  EXPECT_FALSE(later.Signalled());
  // The sink registered with its own event is still signalled and keeps its queue, although the
  // plain target failed during the same change.
  EXPECT_TRUE(other.Signalled());
  EXPECT_EQ(Drain(sink), std::vector<LONG>{cookie});
  EXPECT_EQ(notify_->ClearNotifyEx(sink), S_OK);
}

// ---- Threads -------------------------------------------------------------------------------

struct EventLog {
  std::mutex lock;
  std::vector<LONG> cookies;
};

// Events may arrive from several writer threads at once, hence the lock around the list. Events of
// another shape are dropped rather than failing the test.
void RecordingCallback(void* object, LONG_PTR, UINT code, VARIANT* param, void*) {
  auto* log = static_cast<EventLog*>(object);
  if (code != kWatchChanged || !param || param->vt != VT_I4) return;
  std::lock_guard<std::mutex> guard(log->lock);
  log->cookies.push_back(param->lVal);
}

TEST_F(Watching, FourThreadsThroughTheGlobalInterfaceTable) {
  EventLog events;
  ASSERT_EQ(notify_->SetNotifyCallback(&events, reinterpret_cast<void*>(&RecordingCallback), 0),
            S_OK);
  ComPtr<IGlobalInterfaceTable> table;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, table.ReleaseAndGetVoidAddressOf()),
            S_OK);
  DWORD globalCookie = 0;
  // Each worker fetches its own interface pointer with this cookie instead of sharing db_. The
  // registration is revoked after all of them have been joined.
  ASSERT_EQ(table->RegisterInterfaceInGlobal(db_.Get(), IID_IZanSportsDB, &globalCookie), S_OK);

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::mutex issuedLock;
  std::set<LONG> issued;
  // Workers count their failures here, and the total is checked once after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ComPtr<IZanSportsDB> db;
      if (FAILED(table->GetInterfaceFromGlobal(globalCookie, IID_IZanSportsDB,
                                               db.ReleaseAndGetVoidAddressOf()))) {
        ++failures;
        return;
      }
      LONG watch = 0;
      for (int round = 0; round < kRounds; ++round) {
        // Each thread writes ten keys of its own, so no two threads touch the same row: thread 3
        // in round 17 writes team 1000 + 30 + 7 = 1037. The short name is the round number, which
        // makes the last write recognizable.
        const int team = 1000 + t * 10 + round % 10;
        const std::u16string doc =
            u"<Records><Record Table=\"TEAMS\"><TMID>" + U(std::to_string(team)) +
            u"</TMID><LGID>3</LGID><SHORTNAME>" + U(std::to_string(round)) +
            u"</SHORTNAME></Record></Records>";
        if (db->Apply(Bstr(doc).Get()) != S_OK) ++failures;
        Bstr answer;
        if (db->Query(Bstr(u"SELECT COUNT(*) AS N FROM TEAMS WHERE LGID = 3").Get(),
                      answer.Out()) != S_OK)
          ++failures;
        // Every third round replaces the thread's watch, so watches come and go while other
        // threads write. With 200 rounds that is rounds 0, 3, up to 198, or 67 watches per thread.
        // In round 0 there is none to release yet.
        if (round % 3 == 0) {
          if (watch) db->Unwatch(watch);
          if (db->Watch(NewCommand(u"SELECT TMID, SHORTNAME FROM TEAMS WHERE LGID = 3").Get(),
                        &watch) != S_OK) {
            ++failures;
          } else {
            std::lock_guard<std::mutex> guard(issuedLock);
            issued.insert(watch);
          }
        }
      }
      // The watch opened in the last replacing round is still open here and is released by the
      // thread that opened it.
      if (watch && db->Unwatch(watch) != S_OK) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(table->RevokeInterfaceFromGlobal(globalCookie), S_OK);
  EXPECT_EQ(failures.load(), 0);
  // The callback points at the local events log, so it is removed before the log is read without
  // its lock and before it goes out of scope.
  EXPECT_EQ(notify_->ClearNotify(), S_OK);

  // The last write of every key holds.
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < 10; ++k) {
      const int team = 1000 + t * 10 + k;
      // Finds the last round whose final digit is k. For k = 3: 199 - 3 = 196, 196 % 10 = 6, and
      // 199 - 6 = 193. For k = 9 the remainder is 0 and the result is 199.
      const int lastRound = (kRounds - 1) - ((kRounds - 1 - k) % 10);
      EXPECT_EQ(Scalar(u"SELECT SHORTNAME FROM TEAMS WHERE TMID = " + U(std::to_string(team))),
                U(std::to_string(lastRound)));
    }
  }
  EXPECT_FALSE(events.cookies.empty());
  // Compared only after the join, because an event can reach the callback before the thread that
  // opened the watch has added its cookie to the set.
  for (LONG cookie : events.cookies) EXPECT_EQ(issued.count(cookie), 1u) << cookie;
}

}  // namespace
}  // namespace sportsdb_test
