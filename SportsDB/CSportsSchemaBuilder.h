// Reads a schema document (root ZanSports, Table and Field elements) and
// brings a database up to it: missing tables are created and missing columns
// appended; nothing stored is ever changed or dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"

class CSportsDbConnection;

struct SchemaField {
  std::string name;
  bool isInt = false;
  bool isKey = false;
  std::string defaultValue;  // empty: no default
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaField> fields;
};

class CSportsSchemaBuilder {
 public:
  // E_INVALIDARG when `document` is not a DOM document holding a schema
  // (root ZanSports, named tables with named fields, plain names).
  HRESULT Read(IUnknown* document);
  // One transaction. DB_E_ERRORSINCOMMAND when SQLite refuses a statement,
  // the busy error when the database stays locked.
  HRESULT Apply(CSportsDbConnection& connection) const;

  const std::vector<SchemaTable>& Tables() const noexcept { return tables_; }

  static std::string CreateTableSql(const SchemaTable& table);
  static std::string ColumnDefinition(const SchemaField& field);

 private:
  HRESULT ApplyTables(CSportsDbConnection& connection) const;

  std::vector<SchemaTable> tables_;
};
