#include "CNHLDriver.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "DriverAttributeWriter.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "XmlValueEncoding.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "platform/unicode.h"

using platform::Bstr;
using platform::ComPtr;

namespace {

using driver_helpers::Decimal;
using driver_helpers::LeadingNumber;
using driver_helpers::TodayUtcAt;
using driver_helpers::View;
using driver_helpers::YesNo;

// A game id names a file in the folder: only plain numbers may, so that no
// id from the schedule reaches a file outside it.
bool IsGameId(std::u16string_view text) {
  if (text.empty() || text.size() > 18) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Copies `from` over `to` for one read. The copy only isolates the read
// from the receiver's next write and is deleted after it, so it is written
// plainly, without the durable replace of CopyFileW (which flushes to disk
// on every copy, once per game and pass). False when either side fails: a
// copy left from an earlier read must not be read in its place.
bool CopyForReading(const std::u16string& from, const std::u16string& to) {
  const std::optional<std::string> source = platform::NativePath(from.c_str());
  const std::optional<std::string> target = platform::NativePath(to.c_str());
  if (!source || !target) return false;
  std::ifstream in(*source, std::ios::binary);
  if (!in) return false;
  std::ofstream out(*target, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // An empty file copies as one: inserting an empty buffer would fail.
  if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
  out.flush();
  return !in.bad() && out.good();
}

bool HoldsRecords(const std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  for (const auto& document : documents) {
    ComPtr<IXMLDOMNode> record;
    if (document->selectSingleNode(Bstr(u"//Record").Get(), record.ReleaseAndGetAddressOf()) ==
            S_OK &&
        record)
      return true;
  }
  return false;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CNHLDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CNHLPPConfig),
      XmlPageRow(&CLSID_CNHLPPConferences),
      XmlPageRow(&CLSID_CNHLPPDivisions),
      XmlPageRow(&CLSID_CNHLPPTeams),
      XmlPageRow(&CLSID_CNHLPPSchedule),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CNHLDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CNHLDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, INHLDriver>()});
  return map;
}

// ---- Life ------------------------------------------------------------------------------

CNHLDriver::CNHLDriver() = default;

HRESULT CNHLDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  translator_ = std::make_unique<CFeedTranslator>(u"nhl_", driverFolder_);
  put_URL(Bstr(DefaultFolder()).Get());
  put_ReadInt(kDefaultReadInt);
  return JoinModule(DriverLogPath(kSettingsKey, u"NHL.log"));
}

// Whatever FinalConstruct got to is undone here, also after it failed; the
// base stops the worker and the timers before anything they use goes.
void CNHLDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

void CNHLDriver::LogLine(const std::u16string& line) { DriverLog().WriteLine(line.c_str(), 1); }

// ---- Connect ---------------------------------------------------------------------------

HRESULT CNHLDriver::StoreSeed(UINT id) {
  return CSportsDBClient::Instance().PersistResource(id);
}

HRESULT CNHLDriver::ConnectDriver(LONG* error) {
  // A second Connect first stops the first one's worker, so the thread is
  // started afresh and nothing is registered twice.
  if (WorkerEntryCount() > 0) DisconnectSportsDriver();
  // The tables and the rules are set up by the worker's first pass
  // (SetUpConnection): the caller's thread is not held for them.
  HRESULT hr = StartTimers();
  if (FAILED(hr)) return hr;
  hr = StartWorkerThread();
  if (FAILED(hr)) return hr;
  ConnectChildren(error);
  return S_OK;
}

HRESULT CNHLDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(210, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) return E_POINTER;
  hr = client.LoadSchema(schema.Get(), kDatabaseName);
  if (FAILED(hr)) return hr;
  for (UINT seed : {4u, 207u, 208u, 209u}) {
    if (stop_) return E_ABORT;
    if (FAILED(hr = StoreSeed(seed))) return hr;
  }

  // Without rules every translation fails and nothing is stored; the
  // driver still serves what the database holds.
  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(u"trans_nhl.xml", &rulesFailure);
  if (hr != S_OK) LogLine(u"CNHLDriver(Connect): " + rulesFailure);

  ComPtr<IXMLDOMDocument> teams;
  hr = client.SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (teams) translator_->SetTranslatorLookup(u"Teams", teams.Get());
  return S_OK;
}

HRESULT CNHLDriver::QueryTemplate(IZLCACommand** command) {
  return CreateBlankCommand(command);
}

// ---- Timers ----------------------------------------------------------------------------

HRESULT CNHLDriver::StartTimers() {
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    readTimer_.reset();
  }
  const HRESULT worker = StartWorker();
  if (FAILED(worker)) return worker;
  if (!StartDriverTimer(schedulePeriodMs_.load(), [this] { OnScheduleTimer(); }))
    return E_POINTER;
  if (worker != S_OK) return S_FALSE;
  LONG interval = kDefaultReadInt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    interval = readInt_;
  }
  CDriverTimerService::RecordPtr record = StartDriverTimer(
      static_cast<UINT>(interval) * msPerIntervalSecond_.load(), [this] { ReadGameSummaries(); });
  if (!record) return E_POINTER;
  std::lock_guard<std::mutex> guard(timerLock_);
  readTimer_ = std::move(record);
  return S_OK;
}

bool CNHLDriver::HasReadTimer() {
  std::lock_guard<std::mutex> guard(timerLock_);
  return readTimer_ != nullptr;
}

void CNHLDriver::SetPeriodsForTest(UINT schedulePeriodMs, UINT msPerIntervalSecond, bool pauses) {
  schedulePeriodMs_ = schedulePeriodMs;
  msPerIntervalSecond_ = msPerIntervalSecond;
  pauses_ = pauses;
}

HRESULT CNHLDriver::Reconnect() {
  LONG interval = 0;
  HRESULT hr = get_ReadInt(&interval);
  if (FAILED(hr)) return hr;
  CDriverTimerService::RecordPtr current;
  {
    std::lock_guard<std::mutex> guard(timerLock_);
    current = readTimer_;
  }
  if (!current) return S_OK;
  // A restarted timer first fires one whole period later, so no pass runs
  // at once.
  CDriverTimerService::RecordPtr record =
      RestartDriverTimer(current, static_cast<UINT>(interval) * msPerIntervalSecond_.load());
  std::lock_guard<std::mutex> guard(timerLock_);
  if (record && readTimer_ == current) readTimer_ = std::move(record);
  return S_OK;
}

void CNHLDriver::DisconnectDriverSteps() {
  std::lock_guard<std::mutex> guard(timerLock_);
  readTimer_.reset();
}

void CNHLDriver::OnScheduleTimer() {
  LONG flag = 0;
  SYSTEMTIME at{};
  {
    std::lock_guard<std::mutex> guard(lock_);
    flag = updateSchedule_;
    at = updateTime_;
  }
  if (!flag) return;
  std::tm now{};
  platform::LocalTime(platform::WallClockNow().tv_sec, now);
  if (now.tm_hour != at.wHour || now.tm_min != at.wMinute) return;
  // A failed read keeps yesterday's schedule and its scores; the read
  // passes go on with them until a read succeeds.
  std::u16string failure;
  ReplaceSchedule(u"OnScheduleTimer", failure);
}

void CNHLDriver::FireDeleteSchedule() { FireTextEvent(nullptr, u"DeleteSchedule"); }

HRESULT CNHLDriver::RefreshSchedule() {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  // The page that asked reads the cause (CSportsDriverModule::TakeCallFailure).
  CSportsDriverModule::Instance().SetCallFailure({});
  std::u16string failure;
  const HRESULT hr = ReplaceSchedule(u"RefreshSchedule", failure);
  if (FAILED(hr)) {
    CSportsDriverModule::Instance().SetCallFailure(std::move(failure));
    return hr;
  }
  const std::u16string folder = Folder();
  std::lock_guard<std::mutex> reading(folderLock_);
  ReadGameSummariesLocked(folder, false);
  return S_OK;
}

// The host hears of the replaced tables without the folder lock held: its
// sink may call back into the driver.
HRESULT CNHLDriver::ReplaceSchedule(const char16_t* caller, std::u16string& failure) {
  const std::u16string folder = Folder();
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> reading(folderLock_);
    Documents documents;
    std::u16string cause;
    hr = LoadScheduleLocked(folder, documents, cause);
    if (FAILED(hr)) {
      failure = u"The schedule could not be read from the folder \"" + folder + u"\": " + cause +
                u" The games stored are kept.";
      LogLine(u"CNHLDriver(" + std::u16string(caller) + u"): " + failure);
      return hr;
    }
    CSportsDBClient& client = CSportsDBClient::Instance();
    hr = client.ClearHockeyTables();
    // The cleared summaries are read again at the next pass, changed or not.
    readSummaries_.clear();
    // Stored also when the clear failed: the schedule read is not lost, and
    // a game of the old one that stayed is only one more row.
    for (const auto& records : documents) client.PersistDocument(records.Get());
  }
  if (FAILED(hr)) {
    failure = u"The stored schedule could not be cleared before the new one was stored: " +
              HexCode(hr);
    LogLine(u"CNHLDriver(" + std::u16string(caller) + u"): " + failure);
  }
  FireDeleteSchedule();
  return hr;
}

// ---- The folder ------------------------------------------------------------------------

std::u16string CNHLDriver::Folder() {
  std::lock_guard<std::mutex> guard(lock_);
  return folder_;
}

std::u16string CNHLDriver::DefaultFolder() {
  const std::optional<std::string> common = platform::CommonAppDataFolder(true);
  if (!common) return u"C:\\IDS\\RINCSReceiver";
  return platform::Utf8ToUtf16(*common) + u"/Zanovar/Relaymark 4000/RINCSReceiver";
}

void CNHLDriver::LogFailureOnce(const std::u16string& key, const std::u16string& line) {
  if (failing_.insert(key).second) LogLine(line);
}

void CNHLDriver::Recovered(const std::u16string& key) { failing_.erase(key); }

HRESULT CNHLDriver::ReadSchedule() {
  const std::u16string folder = Folder();
  std::lock_guard<std::mutex> reading(folderLock_);
  Documents documents;
  std::u16string cause;
  const HRESULT hr = LoadScheduleLocked(folder, documents, cause);
  if (FAILED(hr)) return hr;
  for (const auto& records : documents) CSportsDBClient::Instance().PersistDocument(records.Get());
  return S_OK;
}

HRESULT CNHLDriver::LoadScheduleLocked(const std::u16string& folder, Documents& documents,
                                       std::u16string& cause) {
  if (folder.empty()) {
    cause = u"no folder is set.";
    return E_FAIL;
  }
  if (!PathIsDirectoryW(folder.c_str())) {
    cause = u"the folder does not exist.";
    return E_FAIL;
  }
  const std::u16string source = folder + u"\\schedule.xml";
  const std::u16string copy = folder + u"\\tempschedule.tmp";
  HRESULT result = E_FAIL;
  ComPtr<IXMLDOMDocument> document;
  std::u16string why;
  if (!PathFileExistsW(source.c_str())) {
    cause = u"\"schedule.xml\" is not there.";
  } else if (!CopyForReading(source, copy)) {
    cause = u"\"schedule.xml\" could not be read (copied to \"tempschedule.tmp\").";
  } else if (FAILED(LoadXmlFile(copy.c_str(), document.ReleaseAndGetAddressOf(), &why)) ||
             !document) {
    cause = u"\"schedule.xml\" is not a well-formed XML document: " + why;
  } else if (FAILED(TranslateFeedDocument(*translator_, u"Schedule", document.Get(), documents))) {
    documents.clear();
    cause = u"\"schedule.xml\" could not be translated with the rule \"Schedule\" of "
            u"\"trans_nhl.xml\".";
  } else if (!HoldsRecords(documents)) {
    // A season's schedule is never empty: one that names no game is a
    // file of another kind or one cut short, and must not empty the tables.
    documents.clear();
    cause = u"\"schedule.xml\" names no game.";
  } else {
    result = S_OK;
  }
  DeleteFileW(copy.c_str());
  return result;
}

void CNHLDriver::ReadGameSummaries() {
  const std::u16string folder = Folder();
  std::lock_guard<std::mutex> reading(folderLock_);
  ReadGameSummariesLocked(folder, true);
}

void CNHLDriver::ReadGameSummariesLocked(const std::u16string& folder, bool stoppable) {
  ++readPasses_;
  ComPtr<IXMLDOMDocument> games;
  if (FAILED(CSportsDBClient::Instance().QueryDocument(u"SELECT * FROM HK_COMPETITIONS",
                                                       games.ReleaseAndGetAddressOf())) ||
      !games)
    return;
  ComPtr<IXMLDOMNodeList> records;
  if (FAILED(games->selectNodes(Bstr(u"/child::node()/Record").Get(),
                                records.ReleaseAndGetAddressOf())) ||
      !records)
    return;
  // A folder that is not there is said once, not at every pass.
  if (folder.empty() || !PathIsDirectoryW(folder.c_str())) {
    if (failingFolder_ != folder)
      LogLine(u"CNHLDriver(ReadGameSummaries): the folder \"" + folder +
              u"\" does not exist; no game summary is read until it does.");
    failingFolder_ = folder;
    return;
  }
  failingFolder_.reset();
  const std::u16string copy = folder + u"\\temp-GS.tmp";
  LONG count = 0;
  records->get_length(&count);
  bool refusedLogged = false;
  bool storeFailureLogged = false;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
    Bstr id;
    if (FAILED(GetXmlNodeText(id.Out(), u"COMPID", record.Get()))) continue;
    if (!IsGameId(id.View())) {
      if (!refusedLogged)
        LogLine(u"CNHLDriver(ReadGameSummaries): a game id that is not a number was skipped.");
      refusedLogged = true;
      continue;
    }
    // A Disconnect ends a timer's pass between two games.
    if (stoppable && stop_) break;
    const std::u16string summary = folder + u"\\" + std::u16string(id.View()) + u"-GS.xml";
    struct _stat status {};
    if (_wstat(summary.c_str(), &status) != 0) continue;
    // A summary whose size and time are those of its last read is as it was
    // stored: only the games that changed are read, not the whole schedule
    // each pass.
    const SummaryStamp stamp{status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
    const std::u16string key(id.View());
    const auto known = readSummaries_.find(key);
    if (known != readSummaries_.end() && known->second == stamp) continue;
    // A summary that cannot be read is said once per run of failed reads
    // of it, and read again at the next pass.
    const std::u16string where = u"CNHLDriver(ReadGameSummaries): the summary \"" + summary + u"\"";
    if (!CopyForReading(summary, copy)) {
      LogFailureOnce(key, where + u" could not be read.");
      continue;
    }
    ComPtr<IXMLDOMDocument> document;
    std::u16string why;
    if (FAILED(LoadXmlFile(copy.c_str(), document.ReleaseAndGetAddressOf(), &why)) || !document) {
      LogFailureOnce(key, where + u" is not a well-formed XML document: " + why);
      continue;
    }
    // A summary without an element (an empty text, the receiver's game not
    // begun) is passed over; the loaded document goes to the rule as it
    // is, not parsed a second time.
    ComPtr<IXMLDOMElement> root;
    if (document->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) continue;
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    if (FAILED(TranslateFeedDocument(*translator_, u"Scores", document.Get(), documents))) {
      LogFailureOnce(key, where + u" could not be translated with the rule \"Scores\".");
      continue;
    }
    Recovered(key);
    HRESULT stored = S_OK;
    for (const auto& scores : documents) {
      const HRESULT hr = CSportsDBClient::Instance().PersistDocument(scores.Get());
      if (FAILED(hr) && SUCCEEDED(stored)) stored = hr;
      // Spreads the writes of a pass over many games.
      if (pauses_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A summary counts as read once its scores are in the database; one
    // whose store failed is read again at the next pass, not passed over
    // until the receiver happens to write it anew.
    if (FAILED(stored)) {
      if (!storeFailureLogged)
        LogLine(u"CNHLDriver(ReadGameSummaries): the database refused the scores of " + key +
                u"; the summary is read again at the next pass: " + HexCode(stored));
      storeFailureLogged = true;
      continue;
    }
    readSummaries_[key] = stamp;
    ++summariesRead_;
  }
  DeleteFileW(copy.c_str());
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

HRESULT CNHLDriver::GetDriverInfo(BSTR* info) {
  return DriverInfoFromResource(kDriverInfoId, info);
}

HRESULT CNHLDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CNHLPPCommand, command, pages);
}

// ---- INHLDriver ------------------------------------------------------------------------

HRESULT CNHLDriver::get_URL(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (folderNull_) {
    *value = nullptr;
    return S_OK;
  }
  *value = SysAllocStringLen(folder_.data(), static_cast<UINT>(folder_.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNHLDriver::put_URL(BSTR value) {
  std::u16string text(View(value));
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = std::move(text);
  folderNull_ = value == nullptr;
  return S_OK;
}

HRESULT CNHLDriver::get_ReadInt(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *value = readInt_;
  return S_OK;
}

// An interval of 0 would run one pass and then stop reading for good.
HRESULT CNHLDriver::put_ReadInt(LONG value) {
  if (value < 1) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  readInt_ = value;
  return S_OK;
}

HRESULT CNHLDriver::get_UpdateSchedule(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *value = updateSchedule_;
  return S_OK;
}

HRESULT CNHLDriver::put_UpdateSchedule(LONG value) {
  std::lock_guard<std::mutex> guard(lock_);
  updateSchedule_ = value;
  return S_OK;
}

HRESULT CNHLDriver::get_UpdateTime(SYSTEMTIME* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *value = updateTime_;
  return S_OK;
}

HRESULT CNHLDriver::put_UpdateTime(SYSTEMTIME value) {
  std::lock_guard<std::mutex> guard(lock_);
  updateTime_ = value;
  return S_OK;
}

// ---- Persistence -----------------------------------------------------------------------

HRESULT CNHLDriver::Save(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL persist = VARIANT_FALSE;
  get_Persist(&persist);
  DriverAttributeWriter attributes;
  attributes.PersistFlag(persist);
  {
    std::lock_guard<std::mutex> guard(lock_);
    attributes.Text(u"@NHLPath", folder_);
    attributes.Number(u"@ReadInt", readInt_);
    attributes.Text(u"@UpdateSchedule", YesNo(updateSchedule_));
    attributes.Number(u"@UpdateTimeHour", updateTime_.wHour);
    attributes.Number(u"@UpdateTimeMinute", updateTime_.wMinute);
  }
  hr = attributes.WriteTo(flags, node);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CNHLDriver::Load(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  std::u16string folder = DefaultFolder();
  LONG readInt = kDefaultReadInt, hour = 9, minute = 0, schedule = -1;
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"NHLPath", value))) return hr;
  if (hr == S_OK) folder = std::u16string(View(value.bstrVal));
  auto refuse = [this](const char16_t* attribute) {
    LogLine(u"CNHLDriver(Load): the attribute " + std::u16string(attribute) +
            u" is out of range.");
    return E_INVALIDARG;
  };
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"ReadInt", VT_I4, value))) return hr;
  if (hr == S_OK) readInt = value.lVal;
  if (readInt < 1) return refuse(u"ReadInt");
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"UpdateSchedule", value))) return hr;
  if (hr == S_OK) schedule = View(value.bstrVal) == u"yes" ? 1 : 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeHour", VT_I4, value))) return hr;
  if (hr == S_OK) hour = value.lVal;
  if (hour < 0 || hour > 23) return refuse(u"UpdateTimeHour");
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeMinute", VT_I4, value))) return hr;
  if (hr == S_OK) minute = value.lVal;
  if (minute < 0 || minute > 59) return refuse(u"UpdateTimeMinute");
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = std::move(folder);
  folderNull_ = false;
  readInt_ = readInt;
  if (schedule >= 0) updateSchedule_ = schedule;
  updateTime_ = TodayUtcAt(static_cast<WORD>(hour), static_cast<WORD>(minute));
  return S_OK;
}

HRESULT CNHLDriver::Save(IStream* stream, BOOL clearDirty) {
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> texts;
  {
    std::lock_guard<std::mutex> guard(lock_);
    texts = {folder_, Decimal(readInt_), YesNo(updateSchedule_), Decimal(updateTime_.wHour),
             Decimal(updateTime_.wMinute)};
  }
  for (const std::u16string& text : texts)
    if (FAILED(hr = platform::BstrWriteToStream(stream, Bstr(text).Get()))) return hr;
  return S_OK;
}

// The five settings are read whole before any is taken, so a stream cut
// short or holding a bad value leaves the settings as they were.
HRESULT CNHLDriver::Load(IStream* stream) {
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  Bstr texts[5];
  for (Bstr& text : texts)
    if (FAILED(hr = platform::BstrReadFromStream(stream, text.Out()))) return hr;
  const LONG readInt = LeadingNumber(texts[1].View());
  const LONG hour = LeadingNumber(texts[3].View());
  const LONG minute = LeadingNumber(texts[4].View());
  const char16_t* refused = readInt < 1                   ? u"ReadInt"
                            : hour < 0 || hour > 23       ? u"UpdateTimeHour"
                            : minute < 0 || minute > 59   ? u"UpdateTimeMinute"
                                                          : nullptr;
  if (refused) {
    LogLine(u"CNHLDriver(Load): the value " + std::u16string(refused) + u" is out of range.");
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> guard(lock_);
  folder_ = std::u16string(texts[0].View());
  folderNull_ = false;
  readInt_ = readInt;
  updateSchedule_ = texts[2].View() == u"yes";
  updateTime_.wHour = static_cast<WORD>(hour);
  updateTime_.wMinute = static_cast<WORD>(minute);
  return S_OK;
}
