#include "CSportsCatalog.h"

#include <algorithm>

#include "CSportsDbConnection.h"
#include "SportsDbText.h"
#include "platform/types.h"

int SportsTable::FindColumn(std::string_view column) const noexcept {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (sportsdb::EqualsNoCase(columns[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

namespace {

std::string ColumnText(sqlite3_stmt* statement, int index) {
  const auto* text = sqlite3_column_text(statement, index);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(statement, index)))
              : std::string();
}

// Integer affinity by SQLite's own rule: a declared type containing "INT".
bool HasIntAffinity(const std::string& declared) {
  return sportsdb::LowerAscii(declared).find("int") != std::string::npos;
}

}  // namespace

long CSportsCatalog::Load(CSportsDbConnection& connection) {
  tables_.clear();
  CSportsDbConnection::Statement list;
  if (connection.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                         "'sqlite\\_%' ESCAPE '\\' ORDER BY rowid",
                         list) != SQLITE_OK)
    return E_FAIL;
  std::vector<std::string> names;
  int rc;
  while ((rc = sqlite3_step(list.Get())) == SQLITE_ROW) names.push_back(ColumnText(list.Get(), 0));
  if (rc != SQLITE_DONE) return E_FAIL;
  for (const std::string& name : names) {
    SportsTable table;
    table.name = name;
    CSportsDbConnection::Statement info;
    if (connection.Prepare("SELECT name, type, pk FROM pragma_table_info(?1)", info) != SQLITE_OK)
      return E_FAIL;
    info.BindText(1, name);
    std::vector<std::pair<int, int>> keys;  // (key position, column index)
    while ((rc = sqlite3_step(info.Get())) == SQLITE_ROW) {
      SportsColumn column;
      column.name = ColumnText(info.Get(), 0);
      column.isInt = HasIntAffinity(ColumnText(info.Get(), 1));
      column.keyPosition = sqlite3_column_int(info.Get(), 2);
      if (column.keyPosition > 0)
        keys.emplace_back(column.keyPosition, static_cast<int>(table.columns.size()));
      table.columns.push_back(std::move(column));
    }
    if (rc != SQLITE_DONE) return E_FAIL;
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) table.keyColumns.push_back(key.second);
    tables_.push_back(std::move(table));
  }
  return S_OK;
}

const SportsTable* CSportsCatalog::FindTable(std::string_view name) const noexcept {
  for (const SportsTable& table : tables_) {
    if (sportsdb::EqualsNoCase(table.name, name)) return &table;
  }
  return nullptr;
}
