// CSportsDBClient: a module's client of the process's sports database. The
// database is held in the global interface table; every operation takes the
// calling thread's interface from it and releases it before returning, so
// any thread may use the client. Without a database every operation answers
// S_FALSE and leaves its out arguments untouched.
//
// Values from callers never change what a statement does: a value put
// between single quotes has its quotes doubled, a value put in without
// quotes must be a decimal integer (else E_INVALIDARG and nothing is sent),
// and table names come only from fixed lists.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ZanSportsDatabase.h"
#include "platform/comptr.h"
#include "platform/sync.h"
#include "platform/xmldom.h"

class CSportsDBClient {
 public:
  // `conferenceLeagues`: the league ids that stand for conferences of
  // another league in SelectCompetitions. `competitionsTable`: the one games
  // table SelectCompetitions reads; empty, the table of the league's sport.
  explicit CSportsDBClient(std::vector<std::u16string> conferenceLeagues = {u"99999", u"99998"},
                           std::u16string competitionsTable = {});
  // Gives up the table's entry (without closing the database).
  ~CSportsDBClient();
  CSportsDBClient(const CSportsDBClient&) = delete;
  CSportsDBClient& operator=(const CSportsDBClient&) = delete;

  // The module's one client.
  static CSportsDBClient& Instance();
  // Replaces the conference leagues of SelectCompetitions: a module whose
  // leagues differ from the default sets its own once, when it loads.
  void SetConferenceLeagues(std::vector<std::u16string> conferenceLeagues);
  // Replaces the games table of SelectCompetitions (empty: by the sport).
  void SetCompetitionsTable(std::u16string table);

  // ---- The database's life ----
  // Creates "ZanSportsDatabase.ZanSportsDB" and files it in the global
  // interface table when the client holds none; S_FALSE when it holds one.
  HRESULT CreateDatabase();
  // Files `database` as the process's database when the client holds none
  // (S_FALSE when it holds one): what CreateDatabase does with the object it
  // creates, and how a host hands over a database it made.
  HRESULT AttachDatabase(IZanSportsDB* database);
  // This thread's interface; S_FALSE and null without a database. Waits
  // for the tables first (WaitTables), unless `wait` is false: a caller
  // that waited for its own connection's set-up already.
  HRESULT GetDatabase(IZanSportsDB** database, bool wait = true);
  // Closes the database, gives up the table's entry and the reference.
  HRESULT Close();

  // ---- The tables ----
  // A driver builds the tables and seeds on its worker after Connect has
  // answered. Until the first set-up of the module has ended, a use of the
  // database from a thread that holds no connection (a page, a host's own
  // code) waits for it (at most kTablesWaitMs), so that it finds the
  // tables. Once one has ended nothing waits here: a driver's calls wait
  // for their own connection's set-up only (CSportsDriverImpl::WaitSetUp),
  // so another driver's set-up never delays them. The thread that runs a
  // set-up, and Connect itself, never wait (SetUpThread).
  static constexpr DWORD kTablesWaitMs = 15000;
  void BeginSetUp();
  // `ran`: the set-up ran to its end (false: it was dropped unbegun).
  void EndSetUp(bool ran);
  // Whether the tables stand (or no set-up is due) within `ms`.
  bool WaitTables(DWORD ms = kTablesWaitMs);
  // Marks the calling thread, while it lives, as one that never waits for
  // a set-up.
  class SetUpThread {
   public:
    SetUpThread() noexcept;
    ~SetUpThread();
    SetUpThread(const SetUpThread&) = delete;
    SetUpThread& operator=(const SetUpThread&) = delete;
  };

  // ---- Schema, documents, watches ----
  HRESULT LoadSchema(IXMLDOMDocument* schema, LPCOLESTR name);
  HRESULT PersistDocument(IXMLDOMDocument* document);
  // The same for a document's text, which the database parses itself (a
  // seed read from a resource is not parsed twice).
  HRESULT PersistText(LPCOLESTR text);
  // A seed: the calling module's XML resource `id`, stored as it stands.
  // E_POINTER when there is no such resource.
  HRESULT PersistResource(UINT id);
  HRESULT Advise(IZLCACommand* command, LONG* cookie);
  HRESULT Unadvise(LONG cookie);
  HRESULT ClearCompetitions();
  // Empties HK_COMPETITIONS, HK_STATS and NEWUPDATE in that order; the
  // first failure is answered. S_FALSE without a database.
  HRESULT ClearHockeyTables();
  // Takes out the baseball statistics and period scores of games that are
  // gone and every pending update; the answers are not examined. S_FALSE
  // without a database.
  HRESULT PurgeScores();
  // Empties the baseball games, statistics, pending updates and period
  // scores, in that order; the first failure is answered. S_FALSE without a
  // database.
  HRESULT ClearScores();

  // ---- Selects (each answer loaded into a new document) ----
  HRESULT SelectAllTeams(IXMLDOMDocument** document);
  HRESULT SelectLeagues(IXMLDOMDocument** document);
  HRESULT SelectTeamsOfLeague(LPCOLESTR league, IXMLDOMDocument** document);
  HRESULT SelectDivisions(LPCOLESTR league, IXMLDOMDocument** document, bool byLeague);
  HRESULT SelectConferences(LPCOLESTR league, IXMLDOMDocument** document, bool byLeague);
  HRESULT SelectCompetitions(LPCOLESTR league, IXMLDOMDocument** document);
  HRESULT SelectRostersOfTeam(LPCOLESTR team, IXMLDOMDocument** document);
  HRESULT SelectNewsOfLeague(LPCOLESTR league, IXMLDOMDocument** document);
  // Any statement the database takes; an empty answer is E_FAIL.
  HRESULT QueryDocument(LPCOLESTR sql, IXMLDOMDocument** document);
  // S_OK when the league has divisions (conferences), S_FALSE when not.
  HRESULT CountDivisions(LPCOLESTR league);
  HRESULT CountConferences(LPCOLESTR league);
  // "BA_", "BB_", "FB_", "HK_" or "" by the league's sport.
  HRESULT GetSportPrefix(LPCOLESTR league, BSTR* prefix);

  // ---- The schema document kept by LoadSchema ----
  HRESULT GetSchemaDocument(IXMLDOMDocument** document);
  HRESULT GetSchemaTableNode(LPCOLESTR table, IXMLDOMNode** element);

  // A value for a single-quoted SQL literal: every ' doubled.
  static std::u16string SqlQuoted(std::u16string_view value);
  // A value SQL takes without quotes: an optional "-" and decimal digits.
  static bool IsSqlInteger(std::u16string_view value);

 private:
  // S_OK and this thread's interface; S_FALSE without a database; E_POINTER
  // when the table gives none.
  // Waits for the tables first (WaitTables), unless `wait` is false.
  HRESULT Database(platform::ComPtr<IZanSportsDB>& database, bool wait = true);
  // Hands a record set's text to the database under the client's lock.
  HRESULT Apply(BSTR text);
  HRESULT RunSelect(IZanSportsDB* database, const std::u16string& sql,
                    IXMLDOMDocument** document);
  HRESULT Select(const std::u16string& sql, IXMLDOMDocument** document, bool locked);
  HRESULT Count(const std::u16string& sql, const char16_t* element);
  static HRESULT GlobalTable(platform::ComPtr<IGlobalInterfaceTable>& table);

  platform::AutoCriticalSection lock_;
  std::atomic<DWORD> cookie_{0};
  std::mutex setUpLock_;
  std::condition_variable setUpEnded_;
  int setUps_ = 0;
  bool tablesStand_ = false;
  platform::ComPtr<IXMLDOMDocument> schema_;
  std::vector<std::u16string> conferenceLeagues_;
  std::u16string competitionsTable_;
};
