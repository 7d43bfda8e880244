/*
 * Applies a Records document to the sports database. Collect reads the XML into table marks,
 * records and lookup rules, ChooseActions gives each record its action, and Process writes the
 * records in document order inside one transaction. Before a record is written, its empty key
 * fields and those named by a rule are filled, where possible, by a lookup, a value carried from
 * an earlier record or a generated key. Carried values and key counters pass from record to
 * record, so the order matters. A failing record rolls the whole document back.
 */
#include "CSportsRecordSetApplier.h"

#include <algorithm>

#include "SportsDbErrors.h"
#include "SportsDbText.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/log.h"
#include "platform/xmldom.h"
#include "platform/xmlelementview.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Empty when the name cannot be read, so a comparison simply fails.
std::string NodeName(IXMLDOMNode* node) {
  Bstr name;
  if (FAILED(node->get_nodeName(name.Out()))) return {};
  return sportsdb::ToUtf8(name.View());
}

// The text of the attribute named `name` in any letter case (the first
// such); false without one.
bool AttributeNoCase(const platform::XmlElementView& element, std::string_view name,
                     std::string& value) {
  bool found = false;
  element.ForEachAttribute([&](const std::string& attribute, const std::string& text) {
    if (found || !sportsdb::EqualsNoCase(attribute, name)) return;
    value = text;
    found = true;
  });
  return found;
}

bool ContainsNoCase(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& each) { return sportsdb::EqualsNoCase(each, name); });
}

// A stored value counts for key generation when it is a plain decimal
// integer: stored as an integer, or a text of digits only.
constexpr const char* kMaxKeySql =
    "SELECT MAX(v) FROM (SELECT CAST(%1 AS INTEGER) AS v FROM %2 WHERE typeof(%1) = 'integer' "
    "OR (typeof(%1) = 'text' AND length(%1) > 0 AND %1 NOT GLOB '*[^0-9]*'))";

// SQLITE_TRANSIENT makes SQLite copy the text before returning, so the string need not live until
// the statement is stepped.
int BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

// Replaces %1 and %2 in a single pass. Inserted text is not scanned again, so a column whose own
// name contains %2 stays intact; other percent signs are copied as they are.
std::string Substitute(std::string text, const std::string& one, const std::string& two) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      out += text[i + 1] == '1' ? one : two;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

CSportsRecordSetApplier::Field* CSportsRecordSetApplier::Record::Find(std::string_view name) {
  for (Field& field : fields) {
    if (sportsdb::EqualsNoCase(field.name, name)) return &field;
  }
  return nullptr;
}

// Statements are cached by their SQL text, so the same write for many records is compiled once.
// The returned pointer stays owned by the cache: callers step it but must not finalize it, and
// preparing the same text again rewinds the same statement. On failure it is null and nothing is
// cached.
int CSportsRecordSetApplier::Prepare(const std::string& sql, sqlite3_stmt*& statement) {
  statement = nullptr;
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    CSportsDbConnection::Statement prepared;
    const int rc = connection_.Prepare(sql, prepared);
    if (rc != SQLITE_OK) return rc;
    found = statements_.emplace(sql, std::move(prepared)).first;
  }
  statement = found->second.Get();
  sqlite3_reset(statement);
  // A reset keeps the old bindings; without clearing them, a parameter left unbound would reuse an
  // earlier record's value.
  sqlite3_clear_bindings(statement);
  return SQLITE_OK;
}

// Ends statements that were stepped to a row but not to completion, such as the LIMIT 1 lookups.
// Left active, they would keep a read open past the end of the transaction.
void CSportsRecordSetApplier::ResetStatements() noexcept {
  for (auto& entry : statements_) sqlite3_reset(entry.second.Get());
}

// Returns E_INVALIDARG so that callers can return its result directly. Records are numbered from
// 1; 0 means that the refusal concerns no single record, and the number is left out of the
// message.
HRESULT CSportsRecordSetApplier::Refuse(const std::string& reason, size_t recordIndex) {
  std::string line = "ZanSportsDB Apply: document refused: " + reason;
  if (recordIndex > 0) line += " (record " + std::to_string(recordIndex) + ")";
  platform::PlatformLog(platform::LogLevel::Error, line);
  return E_INVALIDARG;
}

// LastError describes the connection's most recent call, so this has to run before another SQLite
// call, such as a ROLLBACK, replaces the message.
HRESULT CSportsRecordSetApplier::SqlFailure(int rc, const std::string& what) {
  platform::PlatformLog(platform::LogLevel::Error,
                        "ZanSportsDB Apply: " + what + ": " + connection_.LastError());
  return CSportsDbConnection::ResultOf(rc, DB_E_ERRORSINCOMMAND);
}

// No row is written until Collect and ChooseActions have both succeeded. On success changedTables
// holds the lower-case names of the tables in which a statement affected a row; on failure it is
// empty.
HRESULT CSportsRecordSetApplier::Apply(BSTR text, std::set<std::string>& changedTables) {
  changedTables.clear();
  // Counters are read from the tables afresh on each run, because rows may have been written since
  // the last one.
  nextKeys_.clear();
  HRESULT hr = Collect(text);
  if (FAILED(hr)) return hr;
  hr = ChooseActions();
  if (FAILED(hr)) return hr;
  return Process(changedTables);
}

// ---- Collect: nothing written yet ----------------------------------------------------

HRESULT CSportsRecordSetApplier::Collect(BSTR text) {
  if (SysStringLen(text) > kMaxDocumentLength) return Refuse("larger than 16 MiB");
  ComPtr<IXMLDOMDocument> document;
  HRESULT hr = CoCreateInstance(CLSID_DOMDocument40, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IXMLDOMDocument, document.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // Loading must be synchronous, since the result is read right after loadXML. The other two
  // settings keep the parser from fetching external entities and from validating against a DTD or
  // schema.
  document->put_async(VARIANT_FALSE);
  document->put_resolveExternals(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  hr = document->loadXML(text, &loaded);
  // loadXML reports a parse error with S_FALSE, which FAILED lets through, so the loaded flag has
  // to be checked as well.
  if (FAILED(hr) || loaded != VARIANT_TRUE) {
    std::string reason = "not well formed";
    ComPtr<IXMLDOMParseError> error;
    if (SUCCEEDED(document->get_parseError(error.ReleaseAndGetAddressOf())) && error) {
      Bstr why;
      if (SUCCEEDED(error->get_reason(why.Out())) && why.Length() > 0)
        reason += ": " + sportsdb::ToUtf8(why.View());
    }
    return Refuse(reason);
  }
  ComPtr<IXMLDOMElement> root;
  // A document without a root gives S_FALSE, so only S_OK is accepted. The root's name must match
  // in letter case too.
  if (document->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root ||
      NodeName(root.Get()) != "Records")
    return Refuse("the root is not Records");

  // One pass over the tree itself: a document of a thousand records would
  // otherwise make a node object and a BSTR for every element and text.
  return platform::XmlElementView::Read(root.Get(), [&](const platform::XmlElementView& records) {
    size_t position = 0;  // among the root's elements: only their order counts
    for (auto node = records.FirstChildElement(); node; node = node.NextSiblingElement()) {
      ++position;
      if (node.NameIs("Table")) {
        TableMark mark;
        mark.position = position;
        std::string action;
        // A Table without a name is kept as well: ChooseActions may fall back on its action for
        // the records after it.
        AttributeNoCase(node, "name", mark.name);
        AttributeNoCase(node, "action", action);
        if (action.empty() || sportsdb::EqualsNoCase(action, "Update")) {
          mark.action = Action::Update;
        } else if (sportsdb::EqualsNoCase(action, "Delete")) {
          mark.action = Action::Delete;
        } else if (sportsdb::EqualsNoCase(action, "Resolve")) {
          mark.action = Action::Resolve;
        } else {
          return Refuse("unknown action \"" + action + "\"");
        }
        marks_.push_back(std::move(mark));
      } else if (node.NameIs("Record")) {
        Record record;
        record.index = records_.size() + 1;
        record.position = position;
        AttributeNoCase(node, "Table", record.tableName);
        // A Record that names no table belongs to the Table element most recently passed. The
        // catalogue pointer found next is kept for the whole run, so the catalogue must not be
        // reloaded or cleared while a document is applied.
        if (record.tableName.empty() && !marks_.empty()) record.tableName = marks_.back().name;
        record.table = catalog_.FindTable(record.tableName);
        if (!record.table) return Refuse("no table \"" + record.tableName + "\"", record.index);
        for (auto child = node.FirstChildElement(); child; child = child.NextSiblingElement()) {
          std::string field = child.Name();
          if (record.Find(field)) continue;  // a repeated element counts once
          record.fields.push_back({std::move(field), child.Text()});
        }
        records_.push_back(std::move(record));
      } else if (node.NameIs("Resolve")) {
        Rule rule;
        // A later Field or Table child replaces an earlier one, while non-empty Param children add
        // up. Their order becomes the order of the conditions in LookUp and of the columns in the
        // lookup index.
        for (auto child = node.FirstChildElement(); child; child = child.NextSiblingElement()) {
          if (child.NameIs("Field")) {
            rule.field = child.Text();
          } else if (child.NameIs("Table")) {
            rule.table = child.Text();
          } else if (child.NameIs("Param")) {
            std::string param = child.Text();
            if (!param.empty()) rule.params.push_back(std::move(param));
          }
        }
        if (rule.field.empty() || rule.table.empty()) {
          platform::PlatformLog(platform::LogLevel::Warning,
                                "ZanSportsDB Apply: a Resolve without field or table is ignored");
          continue;
        }
        rules_.push_back(std::move(rule));
      }
    }
    return S_OK;
  });
}

// Runs after the whole document is collected, because a Table that follows a record can decide its
// action. Say Table A with Delete stands at position 1 and Table B with Resolve at position 3. A
// record of B at position 2 gets Resolve from the later mark; a record of C there falls back to
// A's Delete. With no mark to use, the action is Update.
HRESULT CSportsRecordSetApplier::ChooseActions() {
  for (Record& record : records_) {
    const TableMark* chosen = nullptr;
    // The nearest preceding Table naming the record's table...
    for (const TableMark& mark : marks_) {
      // The marks are in document order, so the last match is the nearest one and the loop must
      // run to its end.
      if (mark.position < record.position && sportsdb::EqualsNoCase(mark.name, record.tableName))
        chosen = &mark;
    }
    // ...else the first following one naming it...
    if (!chosen) {
      for (const TableMark& mark : marks_) {
        if (mark.position > record.position &&
            sportsdb::EqualsNoCase(mark.name, record.tableName)) {
          chosen = &mark;
          break;
        }
      }
    }
    // ...else the nearest preceding Table of any name.
    if (!chosen) {
      for (const TableMark& mark : marks_) {
        if (mark.position < record.position) chosen = &mark;
      }
    }
    record.action = chosen ? chosen->action : Action::Update;
  }
  return S_OK;
}

// ---- Process: one transaction ----------------------------------------------------------

HRESULT CSportsRecordSetApplier::Process(std::set<std::string>& changedTables) {
  // IMMEDIATE takes the write lock at once, so a busy database is reported here and not halfway
  // through the records.
  const int begun = connection_.Execute("BEGIN IMMEDIATE");
  if (begun != SQLITE_OK) return SqlFailure(begun, "cannot begin");
  for (Record& record : records_) {
    const HRESULT hr = ProcessRecord(record, changedTables);
    if (FAILED(hr)) {
      ResetStatements();
      connection_.Execute("ROLLBACK");
      // The rollback undid the rows written so far, so no table may be reported as changed.
      changedTables.clear();
      return hr;
    }
  }
  ResetStatements();
  const int committed = connection_.Execute("COMMIT");
  if (committed != SQLITE_OK) {
    const HRESULT hr = SqlFailure(committed, "cannot commit");
    // A COMMIT that fails as busy leaves the transaction open; without this rollback the next
    // BEGIN would fail.
    connection_.Execute("ROLLBACK");
    changedTables.clear();
    return hr;
  }
  return S_OK;
}

// The order of the steps matters. ResolveFields may fill an empty key, the check then guarantees a
// value for each key column, which FindRow relies on, and only after a successful write are the
// record's keys and values noted for later records. NoteCarry uses stored_ as the record's
// sequence number, so it is raised last.
HRESULT CSportsRecordSetApplier::ProcessRecord(Record& record,
                                               std::set<std::string>& changedTables) {
  HRESULT hr = ResolveFields(record);
  if (FAILED(hr)) return hr;
  const SportsTable& table = *record.table;
  for (int key : table.keyColumns) {
    const Field* field = record.Find(table.columns[static_cast<size_t>(key)].name);
    if (!field || field->value.empty())
      return Refuse("key " + table.columns[static_cast<size_t>(key)].name + " of " + table.name +
                        " missing or empty",
                    record.index);
  }
  hr = Write(record, changedTables);
  if (FAILED(hr)) return hr;
  NoteWrittenKeys(record);
  NoteCarry(record);
  ++stored_;
  return S_OK;
}

// Finds what an earlier record gave for a field name. Without a table the latest record counts,
// even if its value was empty; with one, only non-empty values from records of other tables do,
// and the highest sequence number wins. If A last filled the name at 3, B at 5 and C at 7, a
// request that excludes C gets B's value.
const CSportsRecordSetApplier::Field* CSportsRecordSetApplier::LastCarry(
    std::string_view name, std::string_view otherThanTable) const {
  const std::string key = sportsdb::LowerAscii(name);
  if (otherThanTable.empty()) {
    const auto last = lastCarried_.find(key);
    return last == lastCarried_.end() ? nullptr : last->second.field;
  }
  const auto tables = lastFilledByTable_.find(key);
  if (tables == lastFilledByTable_.end()) return nullptr;
  const std::string other = sportsdb::LowerAscii(otherThanTable);
  const Carried* latest = nullptr;
  for (const auto& [table, carried] : tables->second) {
    if (table == other) continue;
    if (!latest || carried.stored > latest->stored) latest = &carried;
  }
  return latest ? latest->field : nullptr;
}

// Keeps pointers into the fields of records_, not copies, so no record or field may be added or
// moved while Process runs. An empty value enters only lastCarried_, so it cannot hide an older
// non-empty one in lastFilledByTable_.
void CSportsRecordSetApplier::NoteCarry(const Record& record) {
  const std::string table = sportsdb::LowerAscii(record.table->name);
  for (const Field& field : record.fields) {
    const std::string key = sportsdb::LowerAscii(field.name);
    lastCarried_[key] = Carried{stored_, &field};
    if (!field.value.empty()) lastFilledByTable_[key][table] = Carried{stored_, &field};
  }
}

// A rule's table is the one searched. A rule that searches the record's own table wins over an
// earlier rule for the same field; failing that, the first rule for the field is taken, whatever
// table it searches.
const CSportsRecordSetApplier::Rule* CSportsRecordSetApplier::RuleFor(
    const std::string& field, const std::string& table) const {
  for (const Rule& rule : rules_) {
    if (sportsdb::EqualsNoCase(rule.field, field) && sportsdb::EqualsNoCase(rule.table, table))
      return &rule;
  }
  for (const Rule& rule : rules_) {
    if (sportsdb::EqualsNoCase(rule.field, field)) return &rule;
  }
  return nullptr;
}

bool CSportsRecordSetApplier::RuleUsable(const Rule& rule) {
  const SportsTable* table = catalog_.FindTable(rule.table);
  bool usable = table && table->FindColumn(rule.field) >= 0;
  for (const std::string& param : rule.params) {
    // For an unknown table usable is already false, and the && then keeps the null pointer from
    // being followed.
    usable = usable && table->FindColumn(param) >= 0;
  }
  if (!usable) {
    // Warns once per distinct rule and not for every record that meets it. The key joins field,
    // table and parameters in lower case, such as "f<-t,p1,p2".
    std::string key = sportsdb::LowerAscii(rule.field + "<-" + rule.table);
    for (const std::string& param : rule.params) key += "," + sportsdb::LowerAscii(param);
    if (unusableRules_.insert(key).second) {
      platform::PlatformLog(platform::LogLevel::Warning,
                            "ZanSportsDB Apply: the Resolve of " + rule.field + " from " +
                                rule.table + " names no such table or column; not used");
    }
  }
  return usable;
}

// Tries to fill one field from the table its rule names. S_OK means that found holds a non-empty
// value, S_FALSE that the field stays pending. Both pass a FAILED test, so the caller has to
// compare with S_OK.
HRESULT CSportsRecordSetApplier::LookUp(const Record& record, const std::string& field,
                                        const std::vector<std::string>& pending,
                                        std::string& found) {
  const Rule* rule = RuleFor(field, record.tableName);
  if (!rule || !RuleUsable(*rule)) return S_FALSE;
  std::vector<std::string> values;
  bool anyValue = false;
  for (const std::string& param : rule->params) {
    if (ContainsNoCase(pending, param)) return S_FALSE;  // wait for it
    // The record's own element wins even when it is empty; only an absent one is replaced by the
    // latest carried value.
    const Field* own = const_cast<Record&>(record).Find(param);
    const Field* carried = own ? nullptr : LastCarry(param, {});
    if (!own && !carried) return S_FALSE;  // unknown
    values.push_back(own ? own->value : carried->value);
    anyValue = anyValue || !values.back().empty();
  }
  // With no parameters, or only empty ones, the search would have no condition or would pick an
  // unrelated row.
  if (!anyValue) return S_FALSE;

  const SportsTable& table = *catalog_.FindTable(rule->table);
  const HRESULT indexed = EnsureLookupIndex(table, *rule);
  if (FAILED(indexed)) return indexed;
  const std::string column =
      table.columns[static_cast<size_t>(table.FindColumn(rule->field))].name;
  std::string sql = "SELECT " + sportsdb::QuoteIdentifier(column) + " FROM " +
                    sportsdb::QuoteIdentifier(table.name) + " WHERE ";
  // An empty value becomes a test for NULL or '' and takes no parameter, but the numbering still
  // follows i. For A = 5, B empty and C = 7 the text holds ?1 and ?3, and the loop below binds
  // exactly those two.
  for (size_t i = 0; i < rule->params.size(); ++i) {
    const std::string name = sportsdb::QuoteIdentifier(
        table.columns[static_cast<size_t>(table.FindColumn(rule->params[i]))].name);
    if (i > 0) sql += " AND ";
    sql += values[i].empty() ? "(" + name + " IS NULL OR " + name + " = '')"
                             : name + " = ?" + std::to_string(i + 1);
  }
  // Several rows may match; taking the lowest rowid makes the choice repeatable.
  sql += " ORDER BY rowid LIMIT 1";
  sqlite3_stmt* lookup = nullptr;
  int rc = Prepare(sql, lookup);
  if (rc != SQLITE_OK) return SqlFailure(rc, "resolve lookup");
  for (size_t i = 0; i < values.size(); ++i) {
    // Bound as text, yet SQLite applies the column's numeric affinity in the comparison, so "7"
    // finds a 7 stored in an INT column.
    if (!values[i].empty()) BindText(lookup, static_cast<int>(i + 1), values[i]);
  }
  rc = sqlite3_step(lookup);
  if (rc == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(lookup, 0);
    // A NULL or empty cell counts as not found, which leaves the field open to a carried value or
    // a generated key.
    if (text && *text) {
      found = reinterpret_cast<const char*>(text);
      return S_OK;
    }
    return S_FALSE;
  }
  if (rc != SQLITE_DONE) return SqlFailure(rc, "resolve lookup");
  return S_FALSE;
}

// A lookup runs once per record of a document: without an index on its
// parameters each one reads the whole table, so a document of n records
// that the table already holds (a day's schedule with its NEWUPDATE rows)
// took n times the table. The index is made once, by the first lookup that
// needs it, and kept in the database file.
HRESULT CSportsRecordSetApplier::EnsureLookupIndex(const SportsTable& table, const Rule& rule) {
  // The name comes from the table and the parameter columns, so rules with the same parameters in
  // the same order share an index: T searched by A and B gives ZL_LOOKUP_T_A_B.
  std::string name = "ZL_LOOKUP_" + table.name;
  std::string columns;
  for (const std::string& param : rule.params) {
    const std::string& column = table.columns[static_cast<size_t>(table.FindColumn(param))].name;
    name += "_" + column;
    if (!columns.empty()) columns += ", ";
    columns += sportsdb::QuoteIdentifier(column);
  }
  // The insert doubles as the test: a name already in the set needs no further statement. IF NOT
  // EXISTS covers an index that the file already holds.
  if (columns.empty() || !indexedLookups_.insert(sportsdb::LowerAscii(name)).second) return S_OK;
  const std::string sql = "CREATE INDEX IF NOT EXISTS " + sportsdb::QuoteIdentifier(name) + " ON " +
                          sportsdb::QuoteIdentifier(table.name) + " (" + columns + ")";
  const int rc = connection_.Execute(sql.c_str());
  return rc == SQLITE_OK ? S_OK : SqlFailure(rc, "resolve index");
}

// Queries the largest stored key once per table and column, then counts on in nextKeys_. With 41
// as the largest, the calls return 42 and then 43; an empty table or a negative maximum starts at
// 1. The value 0 marks a used-up range, which is refused instead of overflowing.
HRESULT CSportsRecordSetApplier::GenerateKey(const SportsTable& table, const std::string& column,
                                             std::string& key) {
  const std::string slot = table.name + "." + column;
  auto next = nextKeys_.find(slot);
  if (next == nextKeys_.end()) {
    const std::string sql = Substitute(kMaxKeySql, sportsdb::QuoteIdentifier(column),
                                       sportsdb::QuoteIdentifier(table.name));
    sqlite3_stmt* largest = nullptr;
    int rc = Prepare(sql, largest);
    if (rc != SQLITE_OK) return SqlFailure(rc, "key generation");
    rc = sqlite3_step(largest);
    // MAX without GROUP BY gives one row even for an empty table, holding NULL, so any other
    // result is an error.
    if (rc != SQLITE_ROW) return SqlFailure(rc, "key generation");
    sqlite3_int64 first = 1;  // 0: no key left
    if (sqlite3_column_type(largest, 0) != SQLITE_NULL) {
      const sqlite3_int64 stored = sqlite3_column_int64(largest, 0);
      first = stored == INT64_MAX ? 0 : stored < 0 ? 1 : stored + 1;
    }
    next = nextKeys_.emplace(slot, first).first;
  }
  if (next->second <= 0) return Refuse("no key left for " + table.name + "." + column);
  key = std::to_string(next->second);
  next->second = next->second == INT64_MAX ? 0 : next->second + 1;
  return S_OK;
}

// Keeps the counters ahead of keys that the document supplies itself. With a counter at 43, a
// written key of 50 moves it to 51, while 42 leaves it alone. Otherwise GenerateKey could later
// hand out a key already in use.
void CSportsRecordSetApplier::NoteWrittenKeys(const Record& record) {
  if (nextKeys_.empty()) return;
  const SportsTable& table = *record.table;
  for (int column : table.keyColumns) {
    const std::string& name = table.columns[static_cast<size_t>(column)].name;
    const auto next = nextKeys_.find(table.name + "." + name);
    if (next == nextKeys_.end()) continue;
    const Field* field = const_cast<Record&>(record).Find(name);
    if (!field) continue;
    const std::string& value = field->value;
    // At most 18 digits fit a 64-bit integer, so neither stoll nor the + 1 below can overflow.
    const bool digits =
        !value.empty() && value.size() < 19 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
      // The column's affinity may read it as a number: count again if needed.
      nextKeys_.erase(next);
      continue;
    }
    const sqlite3_int64 written = std::stoll(value);
    if (next->second > 0 && written >= next->second) next->second = written + 1;
  }
}

// Tries three sources in turn for an empty field: a rule lookup, the latest non-empty value from a
// record of another table and, for a key column outside a Delete, a new key. A field that none can
// fill stays empty, and ProcessRecord refuses the document if it belongs to the key. Each outer
// round removes at least one pending name, so the loop ends.
HRESULT CSportsRecordSetApplier::ResolveFields(Record& record) {
  const SportsTable& table = *record.table;
  // Elements present with an empty text that a rule names or that belong
  // to the key; absent elements are never resolved.
  std::vector<std::string> pending;
  for (const Field& field : record.fields) {
    if (!field.value.empty()) continue;
    const int column = table.FindColumn(field.name);
    const bool isKey = column >= 0 && table.IsKeyColumn(column);
    const bool named = std::any_of(rules_.begin(), rules_.end(), [&](const Rule& rule) {
      return sportsdb::EqualsNoCase(rule.field, field.name);
    });
    if (isKey || named) pending.push_back(field.name);
  }
  while (!pending.empty()) {
    // Lookups, repeated while a pass fills something: one resolved field
    // may be the parameter of another.
    bool progress = true;
    while (progress && !pending.empty()) {
      progress = false;
      // After a hit the next name slides into slot i, so i advances only when nothing was erased.
      for (size_t i = 0; i < pending.size();) {
        std::string found;
        const HRESULT hr = LookUp(record, pending[i], pending, found);
        if (FAILED(hr)) return hr;
        if (hr == S_OK) {
          record.Find(pending[i])->value = found;
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
          progress = true;
        } else {
          ++i;
        }
      }
    }
    if (pending.empty()) break;
    // The lookups are stuck: settle one field that no other pending field
    // waits for (the first one when they all wait), then look up again.
    size_t pick = 0;
    // If A's rule takes B as a parameter and both are pending, B is waited for and A is not, so A
    // is settled first. When they all wait in a circle, pick stays 0.
    for (size_t i = 0; i < pending.size(); ++i) {
      bool waitedFor = false;
      for (const std::string& other : pending) {
        const Rule* rule = RuleFor(other, record.tableName);
        waitedFor = waitedFor || (other != pending[i] && rule && ContainsNoCase(rule->params, pending[i]));
      }
      if (!waitedFor) {
        pick = i;
        break;
      }
    }
    // A copy, because the erase removes the element it came from.
    const std::string field = pending[pick];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
    const int column = table.FindColumn(field);
    if (const Field* carried = LastCarry(field, table.name)) {
      record.Find(field)->value = carried->value;
    } else if (column >= 0 && table.IsKeyColumn(column) && record.action != Action::Delete) {
      std::string key;
      const HRESULT hr = GenerateKey(table, table.columns[static_cast<size_t>(column)].name, key);
      if (FAILED(hr)) return hr;
      record.Find(field)->value = key;
    }
  }
  return S_OK;
}

// ---- Writing ----------------------------------------------------------------------------

HRESULT CSportsRecordSetApplier::FindRow(const Record& record, sqlite3_int64& rowid, bool& found) {
  const SportsTable& table = *record.table;
  std::string sql = "SELECT rowid FROM " + sportsdb::QuoteIdentifier(table.name) + " WHERE ";
  for (size_t i = 0; i < table.keyColumns.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += sportsdb::QuoteIdentifier(table.columns[static_cast<size_t>(table.keyColumns[i])].name) +
           " = ?" + std::to_string(i + 1);
  }
  sql += " LIMIT 1";
  sqlite3_stmt* select = nullptr;
  int rc = Prepare(sql, select);
  if (rc != SQLITE_OK) return SqlFailure(rc, "key lookup");
  for (size_t i = 0; i < table.keyColumns.size(); ++i) {
    const Field* field = const_cast<Record&>(record).Find(
        table.columns[static_cast<size_t>(table.keyColumns[i])].name);
    BindText(select, static_cast<int>(i + 1), field->value);
  }
  rc = sqlite3_step(select);
  found = rc == SQLITE_ROW;
  if (found) {
    rowid = sqlite3_column_int64(select, 0);
    return S_OK;
  }
  if (rc != SQLITE_DONE) return SqlFailure(rc, "key lookup");
  return S_OK;
}

// Chooses one statement from the table's key, the action and whether the row exists. Without a key
// a record is inserted unless it is a Delete. With one, a missing row is inserted for Update and
// Resolve alike, an existing row is overwritten or only filled, and deleting a missing row
// succeeds without doing anything.
HRESULT CSportsRecordSetApplier::Write(const Record& record,
                                       std::set<std::string>& changedTables) {
  const SportsTable& table = *record.table;
  struct Value {
    const SportsColumn* column;
    const std::string* text;
  };
  std::vector<Value> values;  // the columns the record gives, in its order
  // Fields without a column are left out of the write, yet NoteCarry still keeps them as possible
  // lookup parameters for later records. Collect dropped repeated names, so no column comes up
  // twice.
  for (const Field& field : record.fields) {
    const int column = table.FindColumn(field.name);
    if (column >= 0) values.push_back({&table.columns[static_cast<size_t>(column)], &field.value});
  }
  // Every value is bound as text and converted by the column's affinity;
  // an empty value is NULL in an INT column and '' in a TEXT one.
  auto bind = [](sqlite3_stmt* statement, int index, const Value& value) {
    if (value.text->empty() && value.column->isInt) return sqlite3_bind_null(statement, index);
    return BindText(statement, index, *value.text);
  };
  const std::string tableName = sportsdb::QuoteIdentifier(table.name);
  std::string sql;
  sqlite3_stmt* statement = nullptr;
  int parameter = 0;

  enum class Step { Insert, Update, Fill, Delete, None } step = Step::None;
  sqlite3_int64 rowid = 0;
  if (table.keyColumns.empty()) {
    step = record.action == Action::Delete ? Step::Delete : Step::Insert;
  } else {
    bool found = false;
    const HRESULT hr = FindRow(record, rowid, found);
    if (FAILED(hr)) return hr;
    if (record.action == Action::Delete) {
      step = found ? Step::Delete : Step::None;
    } else if (!found) {
      step = Step::Insert;
    } else {
      step = record.action == Action::Resolve ? Step::Fill : Step::Update;
    }
  }

  switch (step) {
    case Step::None:
      return S_OK;
    case Step::Insert: {
      // An INSERT cannot have an empty column list, so a record without a matching field needs
      // this form.
      if (values.empty()) {
        sql = "INSERT INTO " + tableName + " DEFAULT VALUES";
      } else {
        std::string names;
        std::string marks;
        for (const Value& value : values) {
          if (!names.empty()) {
            names += ", ";
            marks += ", ";
          }
          names += sportsdb::QuoteIdentifier(value.column->name);
          marks += "?";
        }
        sql = "INSERT INTO " + tableName + " (" + names + ") VALUES (" + marks + ")";
      }
      int rc = Prepare(sql, statement);
      if (rc != SQLITE_OK) return SqlFailure(rc, "insert into " + table.name);
      // Plain ? marks are numbered from left to right, so the values have to be bound in the order
      // in which the names were joined.
      for (const Value& value : values) bind(statement, ++parameter, value);
      break;
    }
    case Step::Update:
    case Step::Fill: {
      std::vector<const Value*> set;
      for (const Value& value : values) {
        // The key columns located the row and already match. A fill also skips the record's empty
        // values, and if nothing remains to be set, no statement runs.
        if (value.column->keyPosition > 0) continue;
        if (step == Step::Fill && value.text->empty()) continue;
        set.push_back(&value);
      }
      if (set.empty()) return S_OK;
      std::string assignments;
      std::string anyEmpty;
      for (const Value* value : set) {
        const std::string name = sportsdb::QuoteIdentifier(value->column->name);
        if (!assignments.empty()) {
          assignments += ", ";
          anyEmpty += " OR ";
        }
        // A fill writes only into NULL or empty cells and gives the others their own value back. A
        // row with A = '' and B = 'x', given A = 'y' and B = 'z', ends as A = 'y' and B = 'x'.
        if (step == Step::Fill) {
          assignments += name + " = CASE WHEN " + name + " IS NULL OR " + name + " = '' THEN ? ELSE " +
                         name + " END";
          anyEmpty += name + " IS NULL OR " + name + " = ''";
        } else {
          assignments += name + " = ?";
        }
      }
      sql = "UPDATE " + tableName + " SET " + assignments + " WHERE rowid = ?";
      // Without this condition a row with nothing to fill would still count as updated, and its
      // table would be reported as changed.
      if (step == Step::Fill) sql += " AND (" + anyEmpty + ")";
      int rc = Prepare(sql, statement);
      if (rc != SQLITE_OK) return SqlFailure(rc, "update of " + table.name);
      for (const Value* value : set) bind(statement, ++parameter, *value);
      // The rowid follows the assigned values: with two columns set it is parameter 3.
      sqlite3_bind_int64(statement, ++parameter, rowid);
      break;
    }
    case Step::Delete: {
      if (!table.keyColumns.empty()) {
        sql = "DELETE FROM " + tableName + " WHERE rowid = ?";
        int rc = Prepare(sql, statement);
        if (rc != SQLITE_OK) return SqlFailure(rc, "delete from " + table.name);
        sqlite3_bind_int64(statement, ++parameter, rowid);
        break;
      }
      // Without a key: every non-empty field the record gives must match.
      std::string where;
      std::vector<const Value*> given;
      // Empty fields are ignored, not matched against empty cells, and every row that fits the
      // remaining ones is deleted. If none remain there is no condition to delete by, so the
      // document is refused.
      for (const Value& value : values) {
        if (value.text->empty()) continue;
        if (!where.empty()) where += " AND ";
        where += sportsdb::QuoteIdentifier(value.column->name) + " = ?";
        given.push_back(&value);
      }
      if (given.empty()) return Refuse("a delete from " + table.name + " names no field", record.index);
      sql = "DELETE FROM " + tableName + " WHERE " + where;
      int rc = Prepare(sql, statement);
      if (rc != SQLITE_OK) return SqlFailure(rc, "delete from " + table.name);
      for (const Value* value : given) BindText(statement, ++parameter, *value->text);
      break;
    }
  }
  const int rc = sqlite3_step(statement);
  if (rc != SQLITE_DONE) {
    return SqlFailure(rc, "record " + std::to_string(record.index) + " of " + table.name);
  }
  // SQLite counts the rows a statement hit, so an update that writes equal values still marks the
  // table, while a fill or keyless delete that hits none does not.
  if (sqlite3_changes(connection_.Handle()) > 0) changedTables.insert(sportsdb::LowerAscii(table.name));
  return S_OK;
}
