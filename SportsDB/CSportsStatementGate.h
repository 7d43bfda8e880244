// The gate every caller's SQL text passes before it runs: exactly one
// statement, and only reads (or, for Query, a DELETE from one of the
// database's own tables). An authorizer installed while the statement
// prepares refuses everything else and records what the statement reads and
// deletes from, for the watches.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "CSportsDbConnection.h"

struct GatedStatement {
  CSportsDbConnection::Statement statement;
  std::set<std::string> tablesRead;  // lower case
  std::string deletedTable;          // lower case; empty for a read
};

class CSportsStatementGate {
 public:
  enum class Mode { ReadOrDelete, ReadOnly };

  // E_INVALIDARG: empty, more than one statement, or (ReadOnly) a statement
  // that writes; E_ACCESSDENIED: a statement other than a read or a DELETE;
  // DB_E_ERRORSINCOMMAND: it does not prepare. `error` gets the reason.
  static HRESULT Prepare(CSportsDbConnection& connection, std::u16string_view sql, Mode mode,
                         GatedStatement& gated, std::string& error);
};
