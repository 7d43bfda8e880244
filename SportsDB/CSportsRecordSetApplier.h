// Stores one record-set document (root Records; Table, Record and Resolve
// elements) in one transaction: every record is matched to its table and
// action, its empty keys are looked up by the document's Resolve rules or
// generated, and it is inserted, updated, filled or deleted by its key. Any
// refusal or failure rolls the whole document back.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CSportsCatalog.h"
#include "CSportsDbConnection.h"
#include "platform/types.h"

class CSportsRecordSetApplier {
 public:
  // The longest document taken, in UTF-16 units (16 MiB).
  static constexpr size_t kMaxDocumentLength = 8u * 1024u * 1024u;

  CSportsRecordSetApplier(CSportsDbConnection& connection, const CSportsCatalog& catalog) noexcept
      : connection_(connection), catalog_(catalog) {}

  // `text` is the caller's document, loaded as it is (no copy of a large
  // text). S_OK with the (lower-case) names of the tables whose rows changed;
  // E_INVALIDARG for a malformed or refused document, DB_E_INTEGRITYVIOLATION
  // for a broken constraint, the busy error, DB_E_ERRORSINCOMMAND for any
  // other SQLite failure. Nothing is stored unless S_OK.
  HRESULT Apply(BSTR text, std::set<std::string>& changedTables);

 private:
  enum class Action { Update, Delete, Resolve };

  struct Field {
    std::string name;
    std::string value;
  };
  struct Record {
    size_t index = 0;  // 1-based, in document order
    size_t position = 0;  // among the root's children
    std::string tableName;
    const SportsTable* table = nullptr;
    Action action = Action::Update;
    std::vector<Field> fields;  // first occurrence of each name, document order

    Field* Find(std::string_view name);
  };
  struct TableMark {
    size_t position = 0;
    std::string name;
    Action action = Action::Update;
  };
  struct Rule {
    std::string field;
    std::string table;
    std::vector<std::string> params;
  };

  HRESULT Collect(BSTR text);
  HRESULT ChooseActions();
  HRESULT Process(std::set<std::string>& changedTables);
  HRESULT ProcessRecord(Record& record, std::set<std::string>& changedTables);
  HRESULT ResolveFields(Record& record);
  // The index on the lookup's parameters in its table, made when missing.
  HRESULT EnsureLookupIndex(const SportsTable& table, const Rule& rule);
  // S_OK and `found` set when the rule's lookup hits; S_FALSE when it must
  // wait, is skipped or misses.
  HRESULT LookUp(const Record& record, const std::string& field, const std::vector<std::string>&
                 pending, std::string& found);
  const Rule* RuleFor(const std::string& field, const std::string& table) const;
  bool RuleUsable(const Rule& rule);
  HRESULT GenerateKey(const SportsTable& table, const std::string& column, std::string& key);
  // Keeps the next generated keys above a key the record wrote.
  void NoteWrittenKeys(const Record& record);
  HRESULT Write(const Record& record, std::set<std::string>& changedTables);
  HRESULT FindRow(const Record& record, sqlite3_int64& rowid, bool& found);
  // The value a stored record last gave for the field `name` (any table, or
  // a non-empty one from a table other than `otherThanTable`); null without.
  const Field* LastCarry(std::string_view name, std::string_view otherThanTable) const;

  // The document's statements, each prepared once and reset for every use:
  // a document repeats the same few statements for each of its records.
  int Prepare(const std::string& sql, sqlite3_stmt*& statement);
  void ResetStatements() noexcept;

  HRESULT Refuse(const std::string& reason, size_t recordIndex = 0);
  HRESULT SqlFailure(int rc, const std::string& what);

  CSportsDbConnection& connection_;
  const CSportsCatalog& catalog_;
  std::vector<Record> records_;
  std::vector<TableMark> marks_;
  std::vector<Rule> rules_;
  // The records stored so far, records_[0, stored_): their fields are what
  // later records carry, read in place rather than copied per field.
  size_t stored_ = 0;
  // The carry's index, by lower-case field name: the last stored field of
  // that name, and per table the last non-empty one with the record's
  // number. Searching the stored records instead made every record's empty
  // field cost a pass over all records before it.
  struct Carried {
    size_t stored = 0;
    const Field* field = nullptr;
  };
  std::map<std::string, Carried> lastCarried_;
  std::map<std::string, std::map<std::string, Carried>> lastFilledByTable_;
  void NoteCarry(const Record& record);
  std::set<std::string> unusableRules_;
  // The lookup indexes this applier has made sure of.
  std::set<std::string> indexedLookups_;
  std::map<std::string, CSportsDbConnection::Statement> statements_;
  // The next key to generate per "table.column", found by one scan of the
  // table at the first record that needs it and counted up from there: a
  // scan per record made a document of n new rows cost n full scans.
  std::map<std::string, sqlite3_int64> nextKeys_;
};
