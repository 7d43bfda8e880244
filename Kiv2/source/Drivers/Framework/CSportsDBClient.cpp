/*
 * Gives threads of any COM apartment access to one sports database and turns its answers into XML
 * documents. The database is held as a cookie in the Global Interface Table, and Database() trades
 * that cookie for a pointer the calling thread may use. CreateDatabase or AttachDatabase comes
 * first, then LoadSchema, then the statements; with no database attached, calls that need one
 * return S_FALSE. BeginSetUp and EndSetUp bracket the making of the tables, and other threads wait
 * for it in WaitTables. lock_ serialises settings, schema and the calls made under it, while
 * setUpLock_ guards only the set-up state.
 */
#include "CSportsDBClient.h"

#include <chrono>

#include "CZLCritSecLock.h"
#include "XmlHelpers.h"
#include "platform/bstr.h"
#include "platform/registrar.h"
#include "platform/xpathliteral.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Folds only A to Z, by adding 32 ('N', 78, becomes 'n', 110). Other letters, accented ones
// included, have to match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Replaces each "%s" in turn.
std::u16string Format(std::u16string text, std::initializer_list<std::u16string_view> values) {
  // The search resumes behind each inserted value, so a "%s" inside a value is not filled: "a %s b
  // %s" with "x%s" and "y" gives "a x%s b y". Surplus values are ignored and surplus markers stay
  // in the text.
  size_t at = 0;
  for (std::u16string_view value : values) {
    at = text.find(u"%s", at);
    if (at == std::u16string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

// The tables the daily clear empties, in this order.
constexpr const char16_t* kClearedTables[] = {u"BA_COMPETITIONS", u"BB_COMPETITIONS",
                                              u"FB_COMPETITIONS", u"HK_COMPETITIONS",
                                              u"NEWUPDATE"};

}  // namespace

CSportsDBClient::CSportsDBClient(std::vector<std::u16string> conferenceLeagues,
                                 std::u16string competitionsTable)
    : conferenceLeagues_(std::move(conferenceLeagues)),
      competitionsTable_(std::move(competitionsTable)) {}

// The exchange takes the cookie out, so it is revoked once at most. If the table cannot be had,
// for instance because COM is no longer initialised on this thread, the registration is left
// alone.
CSportsDBClient::~CSportsDBClient() {
  const DWORD cookie = cookie_.exchange(0);
  ComPtr<IGlobalInterfaceTable> table;
  if (cookie && SUCCEEDED(GlobalTable(table))) table->RevokeInterfaceFromGlobal(cookie);
}

CSportsDBClient& CSportsDBClient::Instance() {
  static CSportsDBClient client;
  return client;
}

void CSportsDBClient::SetConferenceLeagues(std::vector<std::u16string> conferenceLeagues) {
  CZLCritSecLock guard(lock_);
  conferenceLeagues_ = std::move(conferenceLeagues);
}

void CSportsDBClient::SetCompetitionsTable(std::u16string table) {
  CZLCritSecLock guard(lock_);
  competitionsTable_ = std::move(table);
}

// Doubles each single quote, so "O'Hara" becomes "O''Hara". The caller adds the enclosing quotes.
std::u16string CSportsDBClient::SqlQuoted(std::u16string_view value) {
  std::u16string quoted;
  for (char16_t c : value) {
    if (c == u'\'') quoted += u'\'';
    quoted += c;
  }
  return quoted;
}

// Guards values that go into a statement without quotes. One leading minus and ASCII digits pass:
// "-7" does, while "-", "--7", "+7" and "" do not. The size of the number is not checked.
bool CSportsDBClient::IsSqlInteger(std::u16string_view value) {
  if (!value.empty() && value.front() == u'-') value.remove_prefix(1);
  if (value.empty()) return false;
  for (char16_t c : value) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

HRESULT CSportsDBClient::GlobalTable(ComPtr<IGlobalInterfaceTable>& table) {
  return CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                          IID_IGlobalInterfaceTable, table.ReleaseAndGetVoidAddressOf());
}

namespace {
// How many SetUpThread marks the calling thread holds.
thread_local int t_setUpThread = 0;
}  // namespace

// Marks the current thread as one that does set-up work, so that WaitTables lets it through
// instead of making it wait for itself. Marks nest by counting, and each must be destroyed on the
// thread that made it, because the counter is per thread.
CSportsDBClient::SetUpThread::SetUpThread() noexcept { ++t_setUpThread; }
CSportsDBClient::SetUpThread::~SetUpThread() { --t_setUpThread; }

void CSportsDBClient::BeginSetUp() {
  std::lock_guard<std::mutex> guard(setUpLock_);
  ++setUps_;
}

// Pairs with BeginSetUp. With `ran` true the tables count as standing, which releases the waiters
// even if another set-up is still open; with false they go on only when the last one has ended.
// Waiters are woken after the mutex is free, so they can take it at once.
void CSportsDBClient::EndSetUp(bool ran) {
  {
    std::lock_guard<std::mutex> guard(setUpLock_);
    if (setUps_ > 0) --setUps_;
    if (ran) tablesStand_ = true;
  }
  setUpEnded_.notify_all();
}

// True when the tables stand or no set-up is open, false when `ms` runs out first. True is
// therefore no proof that tables exist: before any BeginSetUp it returns at once.
bool CSportsDBClient::WaitTables(DWORD ms) {
  if (t_setUpThread > 0) return true;
  std::unique_lock<std::mutex> guard(setUpLock_);
  return setUpEnded_.wait_for(guard, std::chrono::milliseconds(ms),
                              [this] { return tablesStand_ || setUps_ == 0; });
}

// Callers must compare with S_OK, since S_FALSE passes SUCCEEDED but brings no pointer. A wait
// that times out is not an error; the call goes on with the database as it is. Call this before
// taking lock_: a set-up thread needs that lock in LoadSchema and Apply, and would be held up by a
// waiter that owns it. Close, which already holds the lock, passes false for this reason.
HRESULT CSportsDBClient::Database(ComPtr<IZanSportsDB>& database, bool wait) {
  if (wait) WaitTables();
  const DWORD cookie = cookie_.load();
  if (!cookie) return S_FALSE;
  ComPtr<IGlobalInterfaceTable> table;
  if (FAILED(GlobalTable(table)) ||
      FAILED(table->GetInterfaceFromGlobal(cookie, IID_IZanSportsDB,
                                           database.ReleaseAndGetVoidAddressOf())) ||
      !database)
    return E_POINTER;
  return S_OK;
}

// ---- The database's life ----------------------------------------------------------------

HRESULT CSportsDBClient::CreateDatabase() {
  // Held from the test to the end of AttachDatabase, so two threads cannot both create a database.
  // AttachDatabase takes the lock again, which therefore has to be re-entrant.
  CZLCritSecLock guard(lock_);
  if (cookie_.load()) return S_FALSE;
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"ZanSportsDatabase.ZanSportsDB", &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IZanSportsDB> database;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZanSportsDB,
                        database.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!database) return E_POINTER;
  return AttachDatabase(database.Get());
}

HRESULT CSportsDBClient::AttachDatabase(IZanSportsDB* database) {
  if (!database) return E_POINTER;
  CZLCritSecLock guard(lock_);
  if (cookie_.load()) return S_FALSE;
  ComPtr<IGlobalInterfaceTable> table;
  HRESULT hr = GlobalTable(table);
  if (FAILED(hr)) return hr;
  DWORD cookie = 0;
  if (FAILED(hr = table->RegisterInterfaceInGlobal(database, IID_IZanSportsDB, &cookie))) return hr;
  {
    // A new database: its tables stand once a set-up has made them.
    std::lock_guard<std::mutex> setUp(setUpLock_);
    tablesStand_ = false;
  }
  // Published last: a call that starts after this finds the new database together with the cleared
  // tablesStand_, not with the flag of an earlier one.
  cookie_ = cookie;
  return S_OK;
}

HRESULT CSportsDBClient::GetDatabase(IZanSportsDB** database, bool wait) {
  if (!database) return E_POINTER;
  ComPtr<IZanSportsDB> held;
  const HRESULT hr = Database(held, wait);
  if (hr != S_OK) {
    if (hr == S_FALSE) *database = nullptr;
    return hr;
  }
  *database = held.Detach();
  return S_OK;
}

// Closes the database before giving up its registration. The local pointer is dropped first and
// the cookie zeroed before it is revoked, so later calls get S_FALSE instead of using a dead
// cookie. Afterwards a database can be attached again.
HRESULT CSportsDBClient::Close() {
  CZLCritSecLock guard(lock_);
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database, false);
  if (hr != S_OK) return hr;
  database->Close();
  database.Reset();
  ComPtr<IGlobalInterfaceTable> table;
  const DWORD cookie = cookie_.exchange(0);
  if (SUCCEEDED(GlobalTable(table))) table->RevokeInterfaceFromGlobal(cookie);
  return S_OK;
}

// ---- Schema, documents, watches ----------------------------------------------------------

HRESULT CSportsDBClient::LoadSchema(IXMLDOMDocument* schema, LPCOLESTR name) {
  if (!schema || !name) return E_POINTER;
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  CZLCritSecLock guard(lock_);
  schema_ = ComPtr<IXMLDOMDocument>(schema);
  const Bstr databaseName(name);
  // Build has to succeed before Open is tried on the same name. schema_ is already set by then and
  // stays set if either fails.
  hr = database->Build(schema, databaseName.Get());
  if (FAILED(hr)) return hr;
  return database->Open(databaseName.Get());
}

HRESULT CSportsDBClient::PersistDocument(IXMLDOMDocument* document) {
  if (!document) return E_POINTER;
  Bstr text;
  if (FAILED(document->get_xml(text.Out())) || text.Length() == 0) return E_FAIL;
  return Apply(text.Get());
}

HRESULT CSportsDBClient::PersistText(LPCOLESTR text) {
  if (!text) return E_POINTER;
  if (!*text) return E_FAIL;
  return Apply(Bstr(text).Get());
}

HRESULT CSportsDBClient::PersistResource(UINT id) {
  std::u16string text;
  if (FAILED(LoadResourceText(id, "XML", text))) return E_POINTER;
  return PersistText(text.c_str());
}

HRESULT CSportsDBClient::Apply(BSTR text) {
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  CZLCritSecLock guard(lock_);
  return database->Apply(text);
}

// The cookie here identifies the watch and is what Unadvise needs; it has nothing to do with
// cookie_, the database's registration. Watch and Unwatch are called without lock_.
HRESULT CSportsDBClient::Advise(IZLCACommand* command, LONG* cookie) {
  if (!command || !cookie) return E_POINTER;
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  return database->Watch(command, cookie);
}

HRESULT CSportsDBClient::Unadvise(LONG cookie) {
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  return database->Unwatch(cookie);
}

HRESULT CSportsDBClient::ClearCompetitions() {
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  // Stops at the first failure and undoes nothing: if FB_COMPETITIONS fails, the BA and BB tables
  // are already empty while HK_COMPETITIONS and NEWUPDATE are untouched.
  for (const char16_t* table : kClearedTables) {
    Bstr answer;
    hr = database->Query(Bstr(Format(u"DELETE FROM %s ", {table})).Get(), answer.Out());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CSportsDBClient::ClearHockeyTables() {
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  for (const char16_t* table : {u"HK_COMPETITIONS", u"HK_STATS", u"NEWUPDATE"}) {
    Bstr answer;
    hr = database->Query(Bstr(Format(u"DELETE FROM %s ", {table})).Get(), answer.Out());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Removes statistics and period scores whose COMPID is no longer in BA_COMPETITIONS, so it belongs
// after rows have been deleted there. The results are ignored: one failing statement does not stop
// the next, and S_OK says only that a database was there.
HRESULT CSportsDBClient::PurgeScores() {
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  for (const char16_t* sql :
       {u"DELETE FROM BA_STATS WHERE BA_STATS.COMPID NOT IN (SELECT COMPID FROM BA_COMPETITIONS)",
        u"DELETE FROM PERIODSCORES WHERE PERIODSCORES.COMPID NOT IN "
        u"(SELECT COMPID FROM BA_COMPETITIONS)",
        u"DELETE FROM NEWUPDATE"}) {
    Bstr answer;
    database->Query(Bstr(sql).Get(), answer.Out());
  }
  return S_OK;
}

HRESULT CSportsDBClient::ClearScores() {
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  for (const char16_t* table : {u"BA_COMPETITIONS", u"BA_STATS", u"NEWUPDATE", u"PERIODSCORES"}) {
    Bstr answer;
    const HRESULT deleted =
        database->Query(Bstr(std::u16string(u"DELETE FROM ") + table + u" ").Get(), answer.Out());
    if (FAILED(deleted)) return deleted;
  }
  return S_OK;
}

// ---- Selects -------------------------------------------------------------------------------

HRESULT CSportsDBClient::RunSelect(IZanSportsDB* database, const std::u16string& sql,
                                   IXMLDOMDocument** document) {
  // Takes no lock itself; the caller decides. `document` must not be null, and the document it
  // points to is released only once the answer has loaded, so a failed select leaves the caller's
  // old one in place.
  Bstr answer;
  const HRESULT hr = database->Query(Bstr(sql).Get(), answer.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> loaded;
  const HRESULT load = LoadXmlDocument(loaded.ReleaseAndGetAddressOf(), answer.Get());
  if (FAILED(load)) return load;
  if (*document) (*document)->Release();
  *document = loaded.Detach();
  return S_OK;
}

HRESULT CSportsDBClient::Select(const std::u16string& sql, IXMLDOMDocument** document,
                                bool locked) {
  if (!document) return E_POINTER;
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  if (!locked) return RunSelect(database.Get(), sql, document);
  // Taken after Database(), which may wait for a set-up, and held until the answer has been
  // loaded.
  CZLCritSecLock guard(lock_);
  return RunSelect(database.Get(), sql, document);
}

HRESULT CSportsDBClient::SelectAllTeams(IXMLDOMDocument** document) {
  return Select(u"SELECT * FROM TEAMS", document, false);
}

HRESULT CSportsDBClient::SelectLeagues(IXMLDOMDocument** document) {
  return Select(u"SELECT * FROM LEAGUES", document, true);
}

HRESULT CSportsDBClient::SelectTeamsOfLeague(LPCOLESTR league, IXMLDOMDocument** document) {
  if (!league) return E_POINTER;
  return Select(u"SELECT * FROM TEAMS WHERE LGID = '" + SqlQuoted(league) + u"'", document, false);
}

HRESULT CSportsDBClient::SelectDivisions(LPCOLESTR league, IXMLDOMDocument** document,
                                         bool byLeague) {
  // `league` may be null when byLeague is false: the conditional below then never evaluates
  // SqlQuoted, which could not take a null.
  if (byLeague && !league) return E_POINTER;
  return Select(byLeague ? u"SELECT * FROM DIVISIONS WHERE LGID = '" + SqlQuoted(league) + u"'"
                         : u"SELECT * FROM DIVISIONS",
                document, true);
}

HRESULT CSportsDBClient::SelectConferences(LPCOLESTR league, IXMLDOMDocument** document,
                                           bool byLeague) {
  if (byLeague && !league) return E_POINTER;
  return Select(byLeague ? u"SELECT * FROM CONFERENCES WHERE LGID = '" + SqlQuoted(league) + u"'"
                         : u"SELECT * FROM CONFERENCES",
                document, true);
}

// `league` is either an identifier listed in conferenceLeagues_, which selects by the home team's
// conference, or an integer league number. The two settings are copied under the lock and the lock
// is let go before GetSportPrefix, whose own select may wait for a set-up.
HRESULT CSportsDBClient::SelectCompetitions(LPCOLESTR league, IXMLDOMDocument** document) {
  if (!league || !document) return E_POINTER;
  ComPtr<IZanSportsDB> database;
  const HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  const std::u16string_view id(league);
  bool conference = false;
  std::u16string table;
  {
    CZLCritSecLock guard(lock_);
    for (const std::u16string& each : conferenceLeagues_)
      conference = conference || EqualsNoCase(each, id);
    table = competitionsTable_;
  }
  // The league goes into the statement without quotes in the plain form.
  if (!conference && !IsSqlInteger(id)) return E_INVALIDARG;
  // Without a configured table the league's sport picks it: Baseball gives "BA_COMPETITIONS". If
  // no prefix is found the name is plain "COMPETITIONS", as GetSportPrefix's result is not tested.
  if (table.empty()) {
    Bstr prefix;
    GetSportPrefix(league, prefix.Out());
    table = std::u16string(prefix.View()) + u"COMPETITIONS";
  }
  // TEAMS is joined twice to give the visitor's and the home side's short names. Format fills
  // markers by position, so each list must match its text: the table four times and then the
  // conference, or five times and then the league. Only the conference form puts the value in
  // quotes, hence SqlQuoted there and the integer test for the other.
  const std::u16string sql =
      conference
          ? Format(u"SELECT %s.*, VIS.VNAME, HOME.HNAME FROM %s JOIN (SELECT TMID, SHORTNAME AS "
                   u"VNAME FROM TEAMS) VIS ON %s.VTMID = VIS.TMID JOIN (SELECT CONFID, TMID, "
                   u"SHORTNAME AS HNAME FROM TEAMS) HOME ON %s.HTMID = HOME.TMID AND HOME.CONFID = "
                   u"'%s' ORDER BY GAMEDATETIME",
                   {table, table, table, table, SqlQuoted(id)})
          : Format(u"SELECT %s.*, VIS.VNAME, HOME.HNAME FROM %s JOIN (SELECT TMID, SHORTNAME AS "
                   u"VNAME FROM TEAMS) VIS ON %s.VTMID = VIS.TMID JOIN (SELECT TMID, SHORTNAME AS "
                   u"HNAME FROM TEAMS) HOME ON %s.HTMID = HOME.TMID AND %s.LGID = %s ORDER BY "
                   u"GAMEDATETIME",
                   {table, table, table, table, table, id});
  return RunSelect(database.Get(), sql, document);
}

HRESULT CSportsDBClient::SelectRostersOfTeam(LPCOLESTR team, IXMLDOMDocument** document) {
  if (!team) return E_POINTER;
  return Select(u"SELECT * FROM ROSTERS WHERE TMID = '" + SqlQuoted(team) + u"'", document, false);
}

HRESULT CSportsDBClient::SelectNewsOfLeague(LPCOLESTR league, IXMLDOMDocument** document) {
  if (!league) return E_POINTER;
  return Select(u"SELECT * FROM NEWS WHERE LGID = '" + SqlQuoted(league) + u"'", document, false);
}

HRESULT CSportsDBClient::QueryDocument(LPCOLESTR sql, IXMLDOMDocument** document) {
  if (!sql || !document) return E_POINTER;
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  CZLCritSecLock guard(lock_);
  Bstr answer;
  hr = database->Query(Bstr(sql).Get(), answer.Out());
  if (FAILED(hr)) return hr;
  // An empty answer is reported as E_FAIL here, before the parser sees it; RunSelect leaves that
  // case to LoadXmlDocument.
  if (answer.Length() == 0) return E_FAIL;
  ComPtr<IXMLDOMDocument> loaded;
  hr = LoadXmlDocument(loaded.ReleaseAndGetAddressOf(), answer.Get());
  if (FAILED(hr)) return hr;
  if (*document) (*document)->Release();
  *document = loaded.Detach();
  return S_OK;
}

// `element` must be the alias the statement gives its COUNT(*), as it is read from the first
// Record by that name. The text "0" gives S_FALSE and anything else, such as "12", S_OK. No
// database gives S_FALSE too, so callers cannot tell it from a count of zero.
HRESULT CSportsDBClient::Count(const std::u16string& sql, const char16_t* element) {
  ComPtr<IZanSportsDB> database;
  HRESULT hr = Database(database);
  if (hr != S_OK) return hr;
  ComPtr<IXMLDOMDocument> answer;
  hr = RunSelect(database.Get(), sql, answer.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!answer) return E_POINTER;
  ComPtr<IXMLDOMNode> record;
  if (answer->selectSingleNode(Bstr(u".//Record").Get(), record.ReleaseAndGetAddressOf()) != S_OK ||
      !record)
    return E_POINTER;
  Bstr count;
  if (FAILED(GetXmlChildText(element, record.Get(), count.Out())) || count.IsNull())
    return E_POINTER;
  return count == std::u16string_view(u"0") ? S_FALSE : S_OK;
}

HRESULT CSportsDBClient::CountDivisions(LPCOLESTR league) {
  if (!league) return E_POINTER;
  // Tested before the number's form, so without a database even a malformed league gives S_FALSE
  // and not E_INVALIDARG.
  if (!cookie_.load()) return S_FALSE;
  if (!IsSqlInteger(league)) return E_INVALIDARG;
  return Count(Format(u"select COUNT(*) AS DivisionCount from DIVISIONS where LGID=%s", {league}),
               u"DivisionCount");
}

HRESULT CSportsDBClient::CountConferences(LPCOLESTR league) {
  if (!league) return E_POINTER;
  if (!cookie_.load()) return S_FALSE;
  // This league is answered as having no conferences without asking the database.
  if (EqualsNoCase(league, u"7")) return S_FALSE;
  if (!IsSqlInteger(league)) return E_INVALIDARG;
  return Count(
      Format(u"select COUNT(*) AS ConferenceCount from CONFERENCES where LGID=%s", {league}),
      u"ConferenceCount");
}

// Looks up the league's SPORT in the LEAGUES table and maps it, ignoring case, to a table prefix:
// "hockey" gives "HK_", and Soccer shares it. A league that is not found is E_POINTER, but a sport
// outside the list gives S_OK with an empty prefix. The caller's old string is freed only once the
// new one exists.
HRESULT CSportsDBClient::GetSportPrefix(LPCOLESTR league, BSTR* prefix) {
  if (!league || !prefix) return E_POINTER;
  ComPtr<IXMLDOMDocument> leagues;
  HRESULT hr = SelectLeagues(leagues.ReleaseAndGetAddressOf());
  if (hr == S_FALSE) return hr;
  if (FAILED(hr)) return hr;
  if (!leagues) return E_POINTER;
  const std::u16string path =
      u".//Record[LGID = " + platform::XPathStringLiteral(league) + u"]/SPORT";
  Bstr sport;
  if (FAILED(GetXmlNodeText(sport.Out(), path.c_str(), leagues.Get()))) return E_POINTER;
  struct Sport {
    const char16_t* name;
    const char16_t* prefix;
  };
  static constexpr Sport kSports[] = {{u"Baseball", u"BA_"}, {u"Basketball", u"BB_"},
                                      {u"Football", u"FB_"}, {u"Hockey", u"HK_"},
                                      {u"Soccer", u"HK_"}};
  const char16_t* chosen = u"";
  for (const Sport& each : kSports) {
    if (EqualsNoCase(each.name, sport.View())) chosen = each.prefix;
  }
  BSTR result = SysAllocString(chosen);
  if (!result) return E_OUTOFMEMORY;
  SysFreeString(*prefix);
  *prefix = result;
  return S_OK;
}

// ---- The schema document -------------------------------------------------------------------

HRESULT CSportsDBClient::GetSchemaDocument(IXMLDOMDocument** document) {
  if (!document) return E_POINTER;
  // schema_ outlives Close, so the cookie is what decides whether it may still be handed out.
  if (!cookie_.load()) return S_FALSE;
  CZLCritSecLock guard(lock_);
  if (!schema_) return E_POINTER;
  // The caller gets a further reference to the same document, not a copy, so changes made through
  // it show in schema_. The temporary ComPtr adds that reference and Detach passes it on.
  if (*document) (*document)->Release();
  *document = ComPtr<IXMLDOMDocument>(schema_).Detach();
  return S_OK;
}

// Once a database is known to be attached, *element is cleared before the lookup, so a table that
// is not found leaves null. selectSingleNode answers S_FALSE then, the same code as for no
// database.
HRESULT CSportsDBClient::GetSchemaTableNode(LPCOLESTR table, IXMLDOMNode** element) {
  if (!table || !element) return E_POINTER;
  if (!cookie_.load()) return S_FALSE;
  if (*element) {
    (*element)->Release();
    *element = nullptr;
  }
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = GetSchemaDocument(schema.ReleaseAndGetAddressOf());
  if (hr != S_OK) return hr;
  const std::u16string path = u".//Table[@name = " + platform::XPathStringLiteral(table) + u"]";
  return schema->selectSingleNode(Bstr(path).Get(), element);
}
