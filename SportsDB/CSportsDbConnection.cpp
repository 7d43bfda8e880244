/*
 * Opens and configures one SQLite connection and wraps prepared statements in a move-only handle
 * that finalizes them. Open drops any earlier connection, applies its settings, checks that the
 * file really is a database and asks for write-ahead logging; a failure at one of the checked
 * steps closes the connection again. Prepare and Execute return raw SQLite codes, which ResultOf
 * turns into an HRESULT.
 */
#include "CSportsDbConnection.h"

#include "SportsDbErrors.h"

CSportsDbConnection::Statement& CSportsDbConnection::Statement::operator=(
    Statement&& other) noexcept {
  if (this != &other) {
    Reset();
    statement_ = other.statement_;
    other.statement_ = nullptr;
  }
  return *this;
}

void CSportsDbConnection::Statement::Reset() noexcept {
  if (statement_) sqlite3_finalize(statement_);
  statement_ = nullptr;
}

int CSportsDbConnection::Statement::BindText(int index, std::string_view text) noexcept {
  return sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int CSportsDbConnection::Statement::BindNull(int index) noexcept {
  return sqlite3_bind_null(statement_, index);
}

int CSportsDbConnection::Statement::BindInt64(int index, sqlite3_int64 value) noexcept {
  return sqlite3_bind_int64(statement_, index, value);
}

HRESULT CSportsDbConnection::Open(const std::string& path, bool create, int busyTimeoutMs) {
  Close();
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still hands back a handle, which has to be released; closing a null
    // one does nothing.
    sqlite3_close_v2(db);
    return E_FAIL;
  }
  db_ = db;
  sqlite3_extended_result_codes(db_, 0);
  sqlite3_busy_timeout(db_, busyTimeoutMs);
  // Double-quoted texts are identifiers only, never string literals.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // The answers' element names depend on both being off (see the gate).
  static const char kSettings[] =
      "PRAGMA foreign_keys=OFF;"
      "PRAGMA short_column_names=OFF;"
      "PRAGMA full_column_names=OFF;";
  if (Execute(kSettings) != SQLITE_OK) {
    Close();
    return E_FAIL;
  }
  // Reading the catalogue tells a database from any other file.
  Statement probe;
  if (Prepare("SELECT count(*) FROM sqlite_master", probe) != SQLITE_OK ||
      sqlite3_step(probe.Get()) != SQLITE_ROW) {
    // Finalized before Close: with a statement still alive, sqlite3_close_v2 would only mark the
    // connection for closing and keep the file open.
    probe.Reset();
    Close();
    return E_FAIL;
  }
  probe.Reset();
  Statement journal;
  if (Prepare("PRAGMA journal_mode=WAL", journal) != SQLITE_OK ||
      sqlite3_step(journal.Get()) != SQLITE_ROW) {
    journal.Reset();
    Close();
    return E_FAIL;
  }
  journal.Reset();
  if (Execute("PRAGMA synchronous=NORMAL") != SQLITE_OK) {
    Close();
    return E_FAIL;
  }
  return S_OK;
}

void CSportsDbConnection::Close() noexcept {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

int CSportsDbConnection::Prepare(std::string_view sql, Statement& statement) {
  sqlite3_stmt* prepared = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &prepared,
                                    nullptr);
  // The handle takes ownership and finalizes the statement it held before. After a failed prepare
  // the new pointer is null, so the handle ends up empty.
  statement = Statement(prepared);
  return rc;
}

int CSportsDbConnection::Execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

std::string CSportsDbConnection::LastError() const {
  return db_ ? std::string(sqlite3_errmsg(db_)) : std::string("no database open");
}

HRESULT CSportsDbConnection::ResultOf(int sqliteCode, HRESULT otherwise) noexcept {
  // The low byte is the primary code, so extended codes map too: 2067 (a unique constraint) & 0xFF
  // gives 19, SQLITE_CONSTRAINT.
  switch (sqliteCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return S_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return SPORTSDB_E_BUSY;
    case SQLITE_CONSTRAINT:
      return DB_E_INTEGRITYVIOLATION;
    default:
      return otherwise;
  }
}
