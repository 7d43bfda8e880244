/*
 * Opens or builds one SQLite database at a time in a folder taken from the registry, and runs
 * statements, record-set documents and watches against it. Open and Build go through OpenLocked,
 * which replaces whatever was open, so connection, catalogue, watches and current name change
 * together under the mutex. Query and Apply need an open database; after a write they evaluate the
 * watches under the mutex and hand the cookies that fire to RaiseWatchEvents once the lock is
 * gone.
 */
#include "CZanSportsDB.h"

#include <filesystem>
#include <system_error>

#include "CSportsRecordSetApplier.h"
#include "CSportsRecordWriter.h"
#include "CSportsSchemaBuilder.h"
#include "CSportsStatementGate.h"
#include "SportsDbErrors.h"
#include "SportsDbText.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/log.h"
#include "platform/oleauto.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

// Shared by the whole process, so setting it touches the opens of all objects; a database that is
// already open is not checked again until it is reopened.
std::atomic<bool> gForceNamingCheckFailure{false};

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZanSportsDatabase.ZanSportsDB.1",
    .versionIndependentProgId = PROGID_ZanSportsDB,
    .friendlyName = u"ZanSportsDB Object",
    .threadingModel = THREADING_ZanSportsDB,
    .typeLibId = &LIBID_ZanSportsDatabase,
    .typeLibName = u"ZanSportsDatabase 1.0 Type Library",
};

void Log(platform::LogLevel level, const char* operation, const std::string& text) {
  platform::PlatformLog(level, std::string("ZanSportsDB ") + operation + ": " + text);
}

std::u16string View(BSTR text) { return std::u16string(text ? text : u"", SysStringLen(text)); }

// A REG_SZ value under HKEY_LOCAL_MACHINE; empty when missing.
std::u16string MachineString(const char16_t* key, const char16_t* name) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD bytes = 0;
  std::u16string value;
  // The first read asks for the size in bytes alone, the second fetches the text. AB stored with
  // its terminator has 6 bytes, so the string gets 3 units and the loop below trims it to 2; a
  // value stored without a terminator loses nothing.
  if (RegQueryValueExW(opened, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_SZ && bytes >= sizeof(char16_t)) {
    value.resize(bytes / sizeof(char16_t));
    if (RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &bytes) != ERROR_SUCCESS)
      value.clear();
    while (!value.empty() && value.back() == u'\0') value.pop_back();
  }
  RegCloseKey(opened);
  return value;
}

// The command's change query: its element attribute, else a parameter of
// set 0, both named "UpdateSql".
std::u16string UpdateSqlOf(IZLCACommand* query) {
  ComPtr<IZLAttributes> attributes;
  if (SUCCEEDED(query->QueryInterface(IID_IZLAttributes, attributes.ReleaseAndGetVoidAddressOf())) &&
      attributes) {
    platform::Variant value;
    if (attributes->GetAttribute(Bstr(u"UpdateSql").Get(), &value) == S_OK &&
        value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0)
      return View(value.bstrVal);
  }
  platform::Variant value;
  if (query->get_ParamValue(0, Bstr(u"UpdateSql").Get(), &value) == S_OK && value.vt == VT_BSTR)
    return View(value.bstrVal);
  return {};
}

}  // namespace

const platform::ClassRegistration& CZanSportsDB::Registration() noexcept { return kRegistration; }

void CZanSportsDB::ForceNamingCheckFailureForTesting(bool fail) noexcept {
  gForceNamingCheckFailure = fail;
}

void CZanSportsDB::FinalRelease() noexcept {
  const platform::CriticalSectionLock guard(lock_);
  CloseLocked();
}

std::string CZanSportsDB::DataFolder() {
  std::u16string folder = MachineString(u"Software\\Zanovar\\ZanSportsDB", u"DataFolder");
  if (folder.empty()) {
    OLECHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                SHGFP_TYPE_CURRENT, common)))
      return {};
    folder = std::u16string(common) + u"/Zanovar/ZanSportsDB";
  }
  for (char16_t& c : folder) {
    if (c == u'\\') c = u'/';
  }
  return sportsdb::ToUtf8(folder);
}

bool CZanSportsDB::NamingCheckPasses() {
  if (gForceNamingCheckFailure) return false;
  CSportsDbConnection::Statement check;
  // The statement is prepared but not stepped, since column names are known after preparing.
  // SQLite promises no fixed name for a column without an AS clause, so the check asks for the
  // dotted form X.A; a build that answers plain A fails it.
  if (connection_.Prepare("SELECT X.A FROM (SELECT 1 AS A) X", check) != SQLITE_OK) return false;
  const char* name = sqlite3_column_name(check.Get(), 0);
  return name && std::string_view(name) == "X.A";
}

// The old database is given up first, so a failure here does not bring it back; current_ is set
// last and stays empty unless the catalogue was read.
HRESULT CZanSportsDB::OpenLocked(const std::u16string& name, bool create, const char* operation) {
  CloseLocked();
  const std::string folder = DataFolder();
  if (folder.empty()) {
    Log(platform::LogLevel::Error, operation, "no data folder");
    return E_FAIL;
  }
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      Log(platform::LogLevel::Error, operation, "cannot make " + folder + ": " + error.message());
      return E_FAIL;
    }
  }
  // Open and Build let through names of letters, digits, underscore and hyphen, so the name adds
  // no folder level: Bench gives Bench.sqlite3 in the data folder.
  const std::string path = folder + "/" + sportsdb::ToUtf8(name) + ".sqlite3";
  if (!create && !std::filesystem::exists(path)) {
    Log(platform::LogLevel::Error, operation, "no database " + path);
    return E_FAIL;
  }
  HRESULT hr = connection_.Open(path, create, busyTimeoutMs_);
  if (FAILED(hr)) {
    Log(platform::LogLevel::Error, operation, "cannot open " + path + " as a database");
    return hr;
  }
  if (!NamingCheckPasses()) {
    Log(platform::LogLevel::Error, operation, "column naming unsupported by this SQLite build");
    connection_.Close();
    return E_FAIL;
  }
  if (FAILED(catalog_.Load(connection_))) {
    Log(platform::LogLevel::Error, operation, "cannot read the catalogue: " + connection_.LastError());
    connection_.Close();
    return E_FAIL;
  }
  current_ = name;
  return S_OK;
}

// The mutex must be held. Clearing the watches drops their cookies, so a later Unwatch with one of
// them answers S_FALSE; the list itself lives on and keeps counting, so old cookies do not come
// back after a reopen.
void CZanSportsDB::CloseLocked() noexcept {
  watches_.Clear();
  catalog_.Clear();
  connection_.Close();
  current_.clear();
}

HRESULT CZanSportsDB::Open(BSTR name) {
  const std::u16string wanted = View(name);
  if (!name || !sportsdb::IsDatabaseName(wanted)) return E_INVALIDARG;
  const platform::CriticalSectionLock guard(lock_);
  // Opening the open database again changes nothing and keeps its watches. Names are compared with
  // case, so bench after Bench goes through a full reopen.
  if (connection_.IsOpen() && current_ == wanted) return S_OK;
  return OpenLocked(wanted, false, "Open");
}

HRESULT CZanSportsDB::Build(IUnknown* schemaDocument, BSTR name) {
  if (!schemaDocument) return E_POINTER;
  const std::u16string wanted = View(name);
  if (!name || !sportsdb::IsDatabaseName(wanted)) return E_INVALIDARG;
  CSportsSchemaBuilder schema;
  // The document is read before the lock and before anything is closed, so a schema that cannot be
  // read leaves the open database and its watches alone.
  HRESULT hr = schema.Read(schemaDocument);
  if (FAILED(hr)) return hr;
  const platform::CriticalSectionLock guard(lock_);
  const bool again = connection_.IsOpen() && current_ == wanted;
  if (!again) {
    hr = OpenLocked(wanted, true, "Build");
    if (FAILED(hr)) return hr;
  }
  hr = schema.Apply(connection_);
  if (FAILED(hr)) {
    // A database opened by this call is closed again when the schema fails; one that was open
    // before stays open.
    if (!again) CloseLocked();
    return hr;
  }
  // OpenLocked read the catalogue before the schema was applied, so it is read again for Apply to
  // work with the new tables.
  if (FAILED(catalog_.Load(connection_))) {
    Log(platform::LogLevel::Error, "Build", "cannot read the catalogue: " + connection_.LastError());
    CloseLocked();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CZanSportsDB::Query(BSTR sql, BSTR* xml) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  if (!sql || SysStringLen(sql) == 0) return E_INVALIDARG;
  // Lives outside the locked block, so the cookies outlast the lock and the events can be raised
  // after it.
  std::vector<LONG> fired;
  {
    const platform::CriticalSectionLock guard(lock_);
    if (!connection_.IsOpen()) return E_UNEXPECTED;
    GatedStatement gated;
    std::string error;
    const HRESULT hr = CSportsStatementGate::Prepare(
        connection_, View(sql), CSportsStatementGate::Mode::ReadOrDelete, gated, error);
    if (FAILED(hr)) {
      Log(platform::LogLevel::Error, "Query", error);
      return hr;
    }
    std::u16string answer;
    if (!gated.deletedTable.empty()) {
      const int rc = sqlite3_step(gated.statement.Get());
      if (rc != SQLITE_DONE) {
        Log(platform::LogLevel::Error, "Query", connection_.LastError());
        return CSportsDbConnection::ResultOf(rc, DB_E_ERRORSINCOMMAND);
      }
      // Read before the watches run, as sqlite3_changes speaks of the latest write on the
      // connection. A DELETE that matched no row gives 0 and evaluates nothing.
      const bool changed = sqlite3_changes(connection_.Handle()) > 0;
      gated.statement.Reset();
      answer = u"<Records/>";
      if (changed) fired = watches_.Evaluate(connection_, {gated.deletedTable});
    } else {
      const int rc = CSportsRecordWriter::Write(gated.statement.Get(), answer);
      if (rc != SQLITE_DONE) {
        Log(platform::LogLevel::Error, "Query", connection_.LastError());
        return CSportsDbConnection::ResultOf(rc, DB_E_ERRORSINCOMMAND);
      }
    }
    *xml = SysAllocStringLen(answer.data(), static_cast<UINT>(answer.size()));
    if (!*xml) return E_OUTOFMEMORY;
  }
  RaiseWatchEvents(fired);
  return S_OK;
}

HRESULT CZanSportsDB::Apply(BSTR recordSetXml) {
  if (!recordSetXml || SysStringLen(recordSetXml) == 0) return E_INVALIDARG;
  std::vector<LONG> fired;
  {
    const platform::CriticalSectionLock guard(lock_);
    if (!connection_.IsOpen()) return E_UNEXPECTED;
    CSportsRecordSetApplier applier(connection_, catalog_);
    std::set<std::string> changed;
    const HRESULT hr = applier.Apply(recordSetXml, changed);
    // A refused document returns before the watches are looked at; a stored one is evaluated once
    // for the whole set of changed tables, not once per record.
    if (FAILED(hr)) return hr;
    if (!changed.empty()) fired = watches_.Evaluate(connection_, changed);
  }
  RaiseWatchEvents(fired);
  return S_OK;
}

HRESULT CZanSportsDB::Close() {
  const platform::CriticalSectionLock guard(lock_);
  if (!connection_.IsOpen()) return S_FALSE;
  CloseLocked();
  return S_OK;
}

HRESULT CZanSportsDB::Watch(IZLCACommand* query, LONG* cookie) {
  if (!query || !cookie) return E_POINTER;
  *cookie = 0;
  Bstr text;
  // The command is the caller's object, so its text and change query are read before the mutex is
  // taken.
  HRESULT hr = query->get_CommandText(text.Out());
  if (FAILED(hr)) return hr;
  if (text.Length() == 0) return E_INVALIDARG;
  CSportsWatchList::Watch watch;
  watch.commandText = std::u16string(text.View());
  watch.updateSql = UpdateSqlOf(query);

  const platform::CriticalSectionLock guard(lock_);
  if (!connection_.IsOpen()) return E_UNEXPECTED;
  GatedStatement gated;
  std::string error;
  hr = CSportsStatementGate::Prepare(connection_, watch.commandText,
                                     CSportsStatementGate::Mode::ReadOnly, gated, error);
  if (FAILED(hr)) {
    Log(platform::LogLevel::Error, "Watch", error);
    // DB_E_ERRORSINCOMMAND reaches the caller as it is; other refusals become E_INVALIDARG.
    return hr == DB_E_ERRORSINCOMMAND ? hr : E_INVALIDARG;
  }
  watch.tables = gated.tablesRead;
  // The answer at filing time is what later answers are compared with. A first run that fails
  // still files the watch: partial text is dropped and failing set, so that a later working answer
  // counts as a change.
  if (CSportsRecordWriter::Write(gated.statement.Get(), watch.lastAnswer) != SQLITE_DONE) {
    Log(platform::LogLevel::Warning, "Watch", "first evaluation failed: " + connection_.LastError());
    watch.lastAnswer.clear();
    watch.failing = true;
  }
  *cookie = watches_.Add(std::move(watch));
  return S_OK;
}

HRESULT CZanSportsDB::Unwatch(LONG cookie) {
  if (cookie < 1) return E_INVALIDARG;
  const platform::CriticalSectionLock guard(lock_);
  return watches_.Remove(cookie) ? S_OK : S_FALSE;
}

void CZanSportsDB::RaiseWatchEvents(const std::vector<LONG>& cookies) {
  for (LONG cookie : cookies) {
    VARIANT param;
    VariantInit(&param);
    param.vt = VT_I4;
    param.lVal = cookie;
    FireEvent(ZANSPORTSDB_EVENT_WATCH_CHANGED, &param, nullptr);
  }
}
