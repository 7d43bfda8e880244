/*
 * Compiles SQL text under a temporary SQLite authorizer and hands back the statement only if it
 * passes every check. Authorize fills the GatedStatement and the denial flags while
 * sqlite3_prepare_v2 runs; Prepare then examines the outcome, the text left over and whether the
 * statement writes. Each refusal resets the statement, so a caller that gets an error holds
 * nothing to step.
 */
#include "CSportsStatementGate.h"

#include "SportsDbErrors.h"
#include "SportsDbText.h"

namespace {

struct GateState {
  GatedStatement* gated = nullptr;
  bool denied = false;
  int deniedAction = 0;
};

// Takes in the main schema alone, so temporary and attached tables fail, as do SQLite's internal
// tables, whose names start with sqlite_.
bool IsOwnTable(const char* database, const char* table) {
  if (!database || std::string_view(database) != "main" || !table) return false;
  return !sportsdb::EqualsNoCase(std::string_view(table).substr(0, 7), "sqlite_");
}

int Authorize(void* context, int action, const char* first, const char* /*second*/,
              const char* database, const char* /*trigger*/) {
  auto* state = static_cast<GateState*>(context);
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    // Reads from other schemas are permitted but not recorded.
    case SQLITE_READ:
      if (first && database && std::string_view(database) == "main")
        state->gated->tablesRead.insert(sportsdb::LowerAscii(first));
      return SQLITE_OK;
    case SQLITE_DELETE:
      if (IsOwnTable(database, first)) {
        state->gated->deletedTable = sportsdb::LowerAscii(first);
        return SQLITE_OK;
      }
      break;
    default:
      break;
  }
  state->denied = true;
  state->deniedAction = action;
  return SQLITE_DENY;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

HRESULT CSportsStatementGate::Prepare(CSportsDbConnection& connection, std::u16string_view sql,
                                      Mode mode, GatedStatement& gated, std::string& error) {
  gated = GatedStatement();
  const std::string text = sportsdb::ToUtf8(sql);
  GateState state;
  state.gated = &gated;
  sqlite3* db = connection.Handle();
  sqlite3_set_authorizer(db, &Authorize, &state);
  sqlite3_stmt* prepared = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &prepared,
                                    &tail);
  // The authorizer holds a pointer to the local `state`, so it has to be removed before this
  // function returns.
  sqlite3_set_authorizer(db, nullptr, nullptr);
  gated.statement = CSportsDbConnection::Statement(prepared);
  // Tested before rc, since a denial also makes the prepare fail and would otherwise be reported
  // as a plain SQL error.
  if (state.denied) {
    gated.statement.Reset();
    error = "statement not allowed (authorizer action " + std::to_string(state.deniedAction) + ")";
    return E_ACCESSDENIED;
  }
  if (rc != SQLITE_OK) {
    error = connection.LastError();
    gated.statement.Reset();
    return DB_E_ERRORSINCOMMAND;
  }
  // SQLite reports success with a null statement for text that is empty or holds only blanks or
  // comments.
  if (!gated.statement) {
    error = "no statement";
    return E_INVALIDARG;
  }
  // After the statement only blanks and one semicolon; the whole text is
  // looked at, an embedded zero included.
  const size_t consumed = tail ? static_cast<size_t>(tail - text.data()) : text.size();
  int semicolons = 0;
  // For "SELECT 1; SELECT 2" the rest is " SELECT 2", and its S leads to the refusal. A zero byte
  // is not blank, so it is refused too.
  for (size_t i = consumed; i < text.size(); ++i) {
    if (IsBlank(text[i])) continue;
    if (text[i] == ';' && ++semicolons == 1) continue;
    gated.statement.Reset();
    error = "more than one statement";
    return E_INVALIDARG;
  }
  // Some statements (VACUUM) write without asking the authorizer.
  const bool readOnly = sqlite3_stmt_readonly(gated.statement.Get()) != 0;
  if (!readOnly && gated.deletedTable.empty()) {
    gated.statement.Reset();
    error = "statement not allowed (writes)";
    return E_ACCESSDENIED;
  }
  if (mode == Mode::ReadOnly && !readOnly) {
    gated.statement.Reset();
    error = "not a read-only statement";
    return E_INVALIDARG;
  }
  if (readOnly) gated.deletedTable.clear();
  return S_OK;
}
