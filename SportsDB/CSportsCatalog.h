// What the database holds, read back from SQLite after every Build and
// Open: each table's columns in order, which of them have integer affinity
// and which form the key. Names are found without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CSportsDbConnection;

struct SportsColumn {
  std::string name;
  bool isInt = false;  // declared INT: an empty value is stored as NULL
  int keyPosition = 0;  // 1-based position in the key, 0 outside it
};

struct SportsTable {
  std::string name;
  std::vector<SportsColumn> columns;
  std::vector<int> keyColumns;  // indices into columns, in key order

  // -1 when the table has no such column.
  int FindColumn(std::string_view column) const noexcept;
  bool IsKeyColumn(int index) const noexcept { return columns[index].keyPosition > 0; }
};

class CSportsCatalog {
 public:
  // S_OK, or E_FAIL when the catalogue cannot be read.
  long Load(CSportsDbConnection& connection);
  void Clear() noexcept { tables_.clear(); }

  const SportsTable* FindTable(std::string_view name) const noexcept;
  const std::vector<SportsTable>& Tables() const noexcept { return tables_; }

 private:
  std::vector<SportsTable> tables_;
};
