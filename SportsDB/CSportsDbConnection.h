// One SQLite connection of the sports database with the settings every open
// applies, and the prepared-statement handle the component's own statements
// use. Not thread-safe: the component object guards it with its mutex.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/types.h"

class CSportsDbConnection {
 public:
  // A prepared statement, finalized when it goes.
  class Statement {
   public:
    Statement() noexcept = default;
    explicit Statement(sqlite3_stmt* statement) noexcept : statement_(statement) {}
    ~Statement() { Reset(); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) {
      other.statement_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* Get() const noexcept { return statement_; }
    explicit operator bool() const noexcept { return statement_ != nullptr; }
    void Reset() noexcept;
    // Binds a text (copied) at a 1-based index.
    int BindText(int index, std::string_view text) noexcept;
    int BindNull(int index) noexcept;
    int BindInt64(int index, sqlite3_int64 value) noexcept;

   private:
    sqlite3_stmt* statement_ = nullptr;
  };

  CSportsDbConnection() = default;
  ~CSportsDbConnection() { Close(); }
  CSportsDbConnection(const CSportsDbConnection&) = delete;
  CSportsDbConnection& operator=(const CSportsDbConnection&) = delete;

  // Opens (with `create`, makes) the file and applies the connection
  // settings. E_FAIL when it cannot be opened or is not a database.
  HRESULT Open(const std::string& path, bool create, int busyTimeoutMs);
  void Close() noexcept;
  bool IsOpen() const noexcept { return db_ != nullptr; }
  sqlite3* Handle() const noexcept { return db_; }

  // The component's own statements, never the caller's: a SQLite result code.
  int Prepare(std::string_view sql, Statement& statement);
  int Execute(const char* sql);
  std::string LastError() const;

  // How a SQLite result maps for the callers: busy or locked as the Windows
  // busy error, constraint failures as an integrity violation, anything else
  // as `otherwise`.
  static HRESULT ResultOf(int sqliteCode, HRESULT otherwise) noexcept;

 private:
  sqlite3* db_ = nullptr;
};
