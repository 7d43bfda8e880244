/*
 * Loads table and field definitions from an XML DOM document and turns them into CREATE TABLE and
 * ALTER TABLE statements for a SQLite database. Read must succeed first: it checks the document
 * and fills tables_, which Apply then uses without changing it. Apply wraps ApplyTables in one
 * transaction, and ApplyTables compares each definition with the stored catalogue to decide which
 * statements to run. Differences in a column's type or key are logged and left alone.
 */
#include "CSportsSchemaBuilder.h"

#include "CSportsCatalog.h"
#include "CSportsDbConnection.h"
#include "SportsDbErrors.h"
#include "SportsDbText.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/log.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

void LogBuild(platform::LogLevel level, const std::string& text) {
  platform::PlatformLog(level, "ZanSportsDB Build: " + text);
}

std::u16string NodeName(IXMLDOMNode* node) {
  Bstr name;
  // An empty name equals none of the names looked for, so a node whose name cannot be read is
  // passed over.
  if (FAILED(node->get_nodeName(name.Out()))) return {};
  return std::u16string(name.View());
}

// The attribute's text; false when the element has no such attribute.
bool Attribute(IXMLDOMElement* element, const char16_t* name, std::string& value) {
  platform::Variant result;
  // The test is for S_OK rather than SUCCEEDED because a missing attribute is reported as S_FALSE,
  // itself a success code. `value` is untouched on false, which leaves an absent default empty.
  if (element->getAttribute(Bstr(name).Get(), &result) != S_OK || result.vt != VT_BSTR)
    return false;
  value = sportsdb::ToUtf8(std::u16string_view(result.bstrVal, SysStringLen(result.bstrVal)));
  return true;
}

// The element children of `parent` named `name`.
std::vector<ComPtr<IXMLDOMElement>> ChildElements(IXMLDOMNode* parent, std::u16string_view name) {
  std::vector<ComPtr<IXMLDOMElement>> found;
  ComPtr<IXMLDOMNode> child;
  parent->get_firstChild(child.ReleaseAndGetAddressOf());
  while (child) {
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT && NodeName(child.Get()) == name) {
      ComPtr<IXMLDOMElement> element;
      if (SUCCEEDED(child->QueryInterface(IID_IXMLDOMElement,
                                          element.ReleaseAndGetVoidAddressOf())))
        found.push_back(element);
    }
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = next;
  }
  return found;
}

// The whole type name must match, ignoring case; other types, such as bigint, and a missing type
// make a TEXT column.
bool IsIntType(const std::string& type) {
  static const char* const kIntTypes[] = {"int", "integer", "long", "short", "i4"};
  for (const char* name : kIntTypes) {
    if (sportsdb::EqualsNoCase(type, name)) return true;
  }
  return false;
}

}  // namespace

HRESULT CSportsSchemaBuilder::Read(IUnknown* document) {
  // Cleared before any check, so a failed Read leaves no tables from an earlier document. The new
  // ones gather in a local list and reach tables_ only once the whole document has passed.
  tables_.clear();
  if (!document) return E_POINTER;
  ComPtr<IXMLDOMDocument> dom;
  if (FAILED(document->QueryInterface(IID_IXMLDOMDocument, dom.ReleaseAndGetVoidAddressOf())) ||
      !dom) {
    LogBuild(platform::LogLevel::Error, "the schema is not a DOM document");
    return E_INVALIDARG;
  }
  ComPtr<IXMLDOMElement> root;
  if (dom->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root ||
      NodeName(root.Get()) != u"ZanSports") {
    LogBuild(platform::LogLevel::Error, "the schema's root is not ZanSports");
    return E_INVALIDARG;
  }
  std::vector<SchemaTable> tables;
  for (const auto& tableElement : ChildElements(root.Get(), u"Table")) {
    SchemaTable table;
    if (!Attribute(tableElement.Get(), u"name", table.name) ||
        !sportsdb::IsPlainIdentifier(table.name)) {
      LogBuild(platform::LogLevel::Error, "a table has no usable name: \"" + table.name + "\"");
      return E_INVALIDARG;
    }
    for (const auto& fieldElement : ChildElements(tableElement.Get(), u"Field")) {
      SchemaField field;
      if (!Attribute(fieldElement.Get(), u"name", field.name) ||
          !sportsdb::IsPlainIdentifier(field.name)) {
        LogBuild(platform::LogLevel::Error,
                 "a field of " + table.name + " has no usable name: \"" + field.name + "\"");
        return E_INVALIDARG;
      }
      std::string text;
      field.isInt = Attribute(fieldElement.Get(), u"type", text) && IsIntType(text);
      field.isKey = Attribute(fieldElement.Get(), u"pk", text) && sportsdb::EqualsNoCase(text, "true");
      Attribute(fieldElement.Get(), u"default", field.defaultValue);
      bool repeated = false;
      // SQLite compares column names without regard to case, so Name and NAME in one table would
      // make CREATE TABLE fail.
      for (const SchemaField& earlier : table.fields) {
        repeated = repeated || sportsdb::EqualsNoCase(earlier.name, field.name);
      }
      if (repeated) {
        LogBuild(platform::LogLevel::Warning,
                 "field " + field.name + " of " + table.name + " repeated; the first one holds");
        continue;
      }
      table.fields.push_back(std::move(field));
    }
    if (table.fields.empty()) {
      LogBuild(platform::LogLevel::Error, "table " + table.name + " has no fields");
      return E_INVALIDARG;
    }
    // Runs after the table's fields were checked, so a malformed repeat still refuses the
    // document, while a well-formed one is skipped.
    bool repeated = false;
    for (const SchemaTable& earlier : tables) {
      repeated = repeated || sportsdb::EqualsNoCase(earlier.name, table.name);
    }
    if (repeated) {
      LogBuild(platform::LogLevel::Warning, "table " + table.name + " repeated; the first one holds");
      continue;
    }
    tables.push_back(std::move(table));
  }
  tables_ = std::move(tables);
  return S_OK;
}

// The default is written as a quoted literal for both types; in an INT column SQLite's affinity
// turns '5' into the number 5. Key membership is left out here, as CreateTableSql adds it for the
// whole table.
std::string CSportsSchemaBuilder::ColumnDefinition(const SchemaField& field) {
  std::string sql = sportsdb::QuoteIdentifier(field.name);
  sql += field.isInt ? " INT COLLATE NOCASE" : " TEXT COLLATE NOCASE";
  if (!field.defaultValue.empty()) sql += " DEFAULT " + sportsdb::QuoteLiteral(field.defaultValue);
  return sql;
}

// The key is a table-level clause because several fields may belong to it, which column-level
// PRIMARY KEY does not allow: with A and C marked, the end reads PRIMARY KEY(A,C), each name
// quoted. Without key fields the clause is omitted. The table needs at least one field, which Read
// ensures.
std::string CSportsSchemaBuilder::CreateTableSql(const SchemaTable& table) {
  std::string sql = "CREATE TABLE " + sportsdb::QuoteIdentifier(table.name) + " (";
  std::string key;
  for (size_t i = 0; i < table.fields.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += ColumnDefinition(table.fields[i]);
    if (table.fields[i].isKey) {
      if (!key.empty()) key += ",";
      key += sportsdb::QuoteIdentifier(table.fields[i].name);
    }
  }
  if (!key.empty()) sql += ", PRIMARY KEY(" + key + ")";
  sql += ")";
  return sql;
}

HRESULT CSportsSchemaBuilder::Apply(CSportsDbConnection& connection) const {
  // IMMEDIATE takes the write lock at once, so no other writer can change the schema between
  // reading the catalogue and altering it.
  const int begun = connection.Execute("BEGIN IMMEDIATE");
  if (begun != SQLITE_OK) {
    LogBuild(platform::LogLevel::Error, "cannot begin: " + connection.LastError());
    return CSportsDbConnection::ResultOf(begun, DB_E_ERRORSINCOMMAND);
  }
  const HRESULT hr = ApplyTables(connection);
  if (FAILED(hr)) {
    connection.Execute("ROLLBACK");
    return hr;
  }
  const int committed = connection.Execute("COMMIT");
  if (committed != SQLITE_OK) {
    LogBuild(platform::LogLevel::Error, "cannot commit: " + connection.LastError());
    // A COMMIT that fails, for instance as busy, can leave the transaction open; without this the
    // connection would stay inside it.
    connection.Execute("ROLLBACK");
    return CSportsDbConnection::ResultOf(committed, DB_E_ERRORSINCOMMAND);
  }
  return S_OK;
}

HRESULT CSportsSchemaBuilder::ApplyTables(CSportsDbConnection& connection) const {
  CSportsCatalog existing;
  // Loaded once, inside the transaction. It need not be refreshed after each CREATE, because Read
  // lets no table name through twice.
  if (FAILED(existing.Load(connection))) {
    LogBuild(platform::LogLevel::Error, "cannot read the catalogue: " + connection.LastError());
    return DB_E_ERRORSINCOMMAND;
  }
  for (const SchemaTable& table : tables_) {
    std::vector<std::string> statements;
    const SportsTable* stored = existing.FindTable(table.name);
    if (!stored) {
      statements.push_back(CreateTableSql(table));
    } else {
      for (const SchemaField& field : table.fields) {
        const int column = stored->FindColumn(field.name);
        if (column < 0) {
          // Rows already stored show the column's default, or NULL without one. The definition
          // carries no key, and SQLite cannot add a primary key column to an existing table.
          statements.push_back("ALTER TABLE " + sportsdb::QuoteIdentifier(stored->name) +
                               " ADD COLUMN " + ColumnDefinition(field));
          continue;
        }
        const SportsColumn& have = stored->columns[static_cast<size_t>(column)];
        if (have.isInt != field.isInt || stored->IsKeyColumn(column) != field.isKey) {
          LogBuild(platform::LogLevel::Warning,
                   "column " + table.name + "." + field.name +
                       " differs from the schema in type or key; kept as stored");
        }
      }
    }
    for (const std::string& sql : statements) {
      const int rc = connection.Execute(sql.c_str());
      if (rc != SQLITE_OK) {
        LogBuild(platform::LogLevel::Error, sql + ": " + connection.LastError());
        return CSportsDbConnection::ResultOf(rc, DB_E_ERRORSINCOMMAND);
      }
    }
  }
  return S_OK;
}
