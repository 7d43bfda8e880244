#include "CPointstreakDriver.h"

#include <ctime>
#include <string_view>

#include "CNFLDriver.h"
#include "DriverAttributeWriter.h"
#include "DriverHelpers.h"
#include "XmlHelpers.h"
#include "platform/clock.h"
#include "platform/stream.h"

using platform::Bstr;
using platform::ComPtr;

const CLSID CLSID_PointstreakFeedStream = {
    0x754BFA20, 0xFAE6, 0x40CA, {0x8E, 0x76, 0xA7, 0xFB, 0x54, 0x33, 0x49, 0x4E}};

namespace {

using driver_helpers::Decimal;
using driver_helpers::GetUnder;
using driver_helpers::LeadingNumber;
using driver_helpers::PutUnder;
using driver_helpers::TodayUtcAt;
using driver_helpers::View;
using driver_helpers::YesNo;

using Clock = std::chrono::steady_clock;

// "/" followed by path segments of letters, digits, ".", "-", "_" and "~",
// ending in "/": the address can name a folder on the feed host and nothing
// else (no query, no fragment, no blank).
bool IsFeedPath(std::u16string_view path) {
  if (path.empty() || path.front() != u'/' || path.back() != u'/') return false;
  for (char16_t c : path) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || c == u'.' || c == u'-' || c == u'_' ||
                       c == u'~' || c == u'/';
    if (!plain) return false;
  }
  return path.find(u"/../") == std::u16string_view::npos;
}

bool IsFeedBaseAddress(std::u16string_view value) {
  constexpr std::u16string_view scheme = u"http://";
  if (value.size() <= scheme.size() || value.substr(0, scheme.size()) != scheme) return false;
  const std::u16string_view rest = value.substr(scheme.size());
  const size_t slash = rest.find(u'/');
  if (slash == std::u16string_view::npos) return false;
  return IsServiceHost(std::u16string(rest.substr(0, slash))) && IsFeedPath(rest.substr(slash));
}

// The received bytes of a data event; S_FALSE for a parameter that holds none.
HRESULT BytesOf(const VARIANT& data, std::string& bytes) {
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return S_FALSE;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(data.parray, 1, &lower);
  SafeArrayGetUBound(data.parray, 1, &upper);
  if (upper < lower) return S_FALSE;
  void* raw = nullptr;
  if (FAILED(SafeArrayAccessData(data.parray, &raw))) return E_FAIL;
  bytes.assign(static_cast<const char*>(raw), static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(data.parray);
  return S_OK;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CPointstreakDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CPointstreakPPConfig),
      XmlPageRow(&CLSID_CPointstreakPPLeagues),
      XmlPageRow(&CLSID_CPointstreakPPConferences),
      XmlPageRow(&CLSID_CPointstreakPPDivisions),
      XmlPageRow(&CLSID_CPointstreakPPTeams),
      XmlPageRow(&CLSID_CPointstreakPPSchedule),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CPointstreakDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CPointstreakDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, IPointstreakDriver>()});
  return map;
}

HRESULT CPointstreakDriver::GetFeedAddress(int slot, std::u16string& address) {
  if (slot < 0 || slot >= kSlotCount) return E_INVALIDARG;
  const std::u16string base = ReadSettingText(kSettingsKey, u"FeedBaseAddress");
  if (base.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (!IsFeedBaseAddress(base)) return HRESULT_FROM_WIN32(ERROR_BAD_NETPATH);
  address = base + kFeedCodes[static_cast<size_t>(slot)] + u"/scoreboard.xml";
  return S_OK;
}

// ---- Life ------------------------------------------------------------------------------

// The settings get their values in FinalConstruct.
CPointstreakDriver::CPointstreakDriver() = default;

HRESULT CPointstreakDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  if (driverFolder_.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  // The copy switch stays off: the football driver's archive copies
  // ("NFL_org_", "NFL_trans_") are never written by this driver.
  translator_ = std::make_unique<CFeedTranslator>(u"NFL_", driverFolder_, u".//h");
  if (FAILED(hr = put_ReadInt(kMinReadInt))) return hr;
  for (int slot = 0; slot < kSlotCount; ++slot)
    if (FAILED(hr = put_URLEnabled(slot, 1))) return hr;
  if (FAILED(hr = put_UpdateSchedule(1))) return hr;
  if (FAILED(hr = put_SavePsw(0))) return hr;
  if (FAILED(hr = put_UpdateTime(TodayUtcAt(0, 0)))) return hr;
  hr = JoinModule(DriverLogPath(kSettingsKey, u"pointstreak.log"));
  if (FAILED(hr)) return hr;
  // Without the file transport there is no driver: the release undoes what
  // was done so far.
  ComPtr<IZLStreamFile> streams[kSlotCount];
  for (auto& stream : streams) {
    if (FAILED(CoCreateInstance(CLSID_PointstreakFeedStream, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf())) ||
        !stream) {
      LogLine(u"CPointstreakDriver(FinalConstruct): the feed streams are not available.");
      return E_POINTER;
    }
  }
  std::lock_guard<std::recursive_mutex> feeds(feedLock_);
  for (LONG slot = 0; slot < kSlotCount; ++slot) streams_[slot] = std::move(streams[slot]);
  return S_OK;
}

// Whatever FinalConstruct got to is undone here, also after it failed; the
// base stops the worker and the timers before anything they use goes.
void CPointstreakDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

void CPointstreakDriver::LogLine(const std::u16string& line) {
  DriverLog().WriteLine(line.c_str(), 1);
}

void CPointstreakDriver::SetTimings(const Timings& timings) {
  std::lock_guard<std::mutex> guard(lock_);
  timings_ = timings;
}

Clock::time_point CPointstreakDriver::Now() {
  std::function<Clock::time_point()> now;
  {
    std::lock_guard<std::mutex> guard(lock_);
    now = timings_.now;
  }
  return now ? now() : Clock::now();
}

void CPointstreakDriver::SetBlockTranslatorForTest(BlockTranslator translator) {
  blockTranslator_ = std::move(translator);
}

std::u16string CPointstreakDriver::PendingText(UINT slot) {
  if (slot >= kSlotCount) return {};
  std::lock_guard<std::mutex> guard(slots_[slot].lock);
  return slots_[slot].cutter.Pending();
}

// ---- Connect ---------------------------------------------------------------------------

HRESULT CPointstreakDriver::StoreSeed(UINT id) {
  return CSportsDBClient::Instance().PersistResource(id);
}

HRESULT CPointstreakDriver::ConnectDriver(LONG* error) {
  // A second Connect first stops the first one's worker, so the thread is
  // started afresh and nothing is registered twice.
  if (WorkerEntryCount() > 0) DisconnectSportsDriver();
  {
    WORD hour = 0, minute = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      hour = updateTime_.wHour;
      minute = updateTime_.wMinute;
    }
    clearRule_.RememberAtConnect(hour, minute);
  }
  // The housekeeping starts with the worker: it must see the connection
  // the set-up makes as the last one, not reconnect before it is made.
  lastConnection_ = Now().time_since_epoch().count();
  // The tables and the rules are set up by the worker's first pass
  // (SetUpConnection), the leagues' streams opened after them (OpenFeed):
  // the caller's thread is not held for them.
  HRESULT hr = S_OK;
  if (FAILED(hr = StartWorker())) return hr;
  if (FAILED(hr = StartWorkerThread())) return hr;
  return ConnectChildren(error);
}

HRESULT CPointstreakDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(4, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) return E_POINTER;
  if (FAILED(hr = client.LoadSchema(schema.Get(), kDatabaseName))) return hr;
  for (UINT seed : {205u, 206u, 210u, 211u}) {
    if (stop_) return E_ABORT;
    if (FAILED(hr = StoreSeed(seed))) return hr;
  }

  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(kRulesFile, &rulesFailure);
  if (hr != S_OK) LogLine(u"CPointstreakDriver(Connect): " + rulesFailure);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> leagues, teams;
  if (FAILED(hr = client.SelectLeagues(leagues.ReleaseAndGetAddressOf()))) return hr;
  if (!leagues) return E_POINTER;
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Leagues", leagues.Get()))) return hr;
  if (FAILED(hr = client.SelectAllTeams(teams.ReleaseAndGetAddressOf()))) return hr;
  if (!teams) return E_POINTER;
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Teams", teams.Get()))) return hr;
  return S_OK;
}

// Once the connection is ready for queries. A league that does not open now
// is retried by housekeeping.
void CPointstreakDriver::OpenFeed() { Connect(); }

// The daily check exists also without a database (it then purges nothing);
// the housekeeping only with one.
HRESULT CPointstreakDriver::StartWorker() {
  UINT dailyCheckMs = 0, houseKeepingMs = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    dailyCheckMs = timings_.dailyCheckMs;
    houseKeepingMs = timings_.houseKeepingMs;
  }
  const HRESULT hr = Base::StartWorker();
  if (FAILED(hr)) return hr;
  if (!StartDriverTimer(dailyCheckMs, [this] { OnDailyCheck(); })) return E_POINTER;
  if (hr != S_OK) return hr;
  if (!StartDriverTimer(houseKeepingMs, [this] { OnHouseKeeping(); })) return E_POINTER;
  return S_OK;
}

HRESULT CPointstreakDriver::Connect() {
  std::lock_guard<std::recursive_mutex> feeds(feedLock_);
  lastConnection_ = Now().time_since_epoch().count();
  return ConnectStreamsLocked();
}

HRESULT CPointstreakDriver::ConnectStreamsLocked() {
  HRESULT hr = S_OK;
  for (const auto& stream : streams_)
    if (!stream) return E_POINTER;
  // The open ones close together: one bound for all, not one per league.
  {
    auto failure = std::make_shared<std::atomic<HRESULT>>(S_OK);
    {
      CConnectionStop stop(StopBoundMs());
      StopFileStreams(stop, streams_, {}, true, failure);
    }
    if (FAILED(hr = failure->load())) return hr;
  }
  Bstr usn, psw;
  LONG interval = 0;
  LONG enabled[kSlotCount] = {};
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (FAILED(hr = usn_.CopyTo(usn.Out()))) return hr;
    if (FAILED(hr = psw_.CopyTo(psw.Out()))) return hr;
    interval = std::max(readInt_, kMinReadInt) * timings_.secondsPerMinute;
    std::copy(std::begin(urlEnabled_), std::end(urlEnabled_), std::begin(enabled));
  }
  std::u16string addresses[kSlotCount];
  for (int slot = 0; slot < kSlotCount; ++slot) {
    hr = GetFeedAddress(slot, addresses[slot]);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      LogLine(u"Pointstreak feed address is not configured.");
      return hr;
    }
    if (FAILED(hr)) {
      LogLine(u"Invalid Pointstreak feed address.");
      return hr;
    }
  }
  for (int slot = 0; slot < kSlotCount; ++slot) {
    IZLStreamFile* stream = streams_[slot].Get();
    if (FAILED(hr = stream->put_ReadPath(Bstr(addresses[slot]).Get()))) return hr;
    if (FAILED(hr = stream->put_ReadInterval(interval))) return hr;
    if (enabled[slot]) {
      if (FAILED(hr = stream->put_ReadUser(usn.Get()))) return hr;
      if (FAILED(hr = stream->put_ReadPassword(psw.Get()))) return hr;
    }
    // The slot's link comes before the open: the stream delivers its first
    // document as it opens, and events raised before the link exists are
    // lost. The base registers a slot only while it holds no link, so a
    // reconnect does not ask the stream for a second target.
    ComPtr<IZLEventNotify> notifier;
    if (FAILED(stream->QueryInterface(IID_IZLEventNotify, notifier.ReleaseAndGetVoidAddressOf())) ||
        !notifier)
      return E_POINTER;
    if (FAILED(SubscribeFeedNotifier(notifier.Get(), static_cast<UINT>(slot)))) {
      LogLine(u"CPointstreakDriver(Connect): Setting the notify event failed!");
      return E_FAIL;
    }
    if (enabled[slot] && FAILED(hr = stream->Open())) return hr;
  }
  return S_OK;
}

// ---- Housekeeping and the daily check --------------------------------------------------

// The stream connection runs the thread's loop while a stream opens, so a
// tick can arrive inside the tick that reconnects: it finds the pass busy.
void CPointstreakDriver::OnHouseKeeping() {
  if (houseKeepingBusy_.exchange(true)) return;
  struct Done {
    std::atomic<bool>& busy;
    ~Done() { busy = false; }
  } done{houseKeepingBusy_};
  LONG enabled[kSlotCount] = {};
  std::chrono::milliseconds spacing{};
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::copy(std::begin(urlEnabled_), std::end(urlEnabled_), std::begin(enabled));
    spacing = timings_.reconnectSpacing;
  }
  bool dropped = false;
  for (int slot = 0; slot < kSlotCount && !dropped; ++slot) {
    if (!enabled[slot]) continue;
    VARIANT_BOOL open = VARIANT_FALSE;
    if (!streams_[slot] || FAILED(streams_[slot]->get_IsOpen(&open)) || open != VARIANT_TRUE)
      dropped = true;
  }
  if (!dropped) return;
  const Clock::time_point last{Clock::duration(lastConnection_.load())};
  if (Now() - last < spacing) return;
  LogLine(u"CPointstreakDriver(OnHouseKeeping): Connection failed, reconnect!");
  ++reconnects_;
  Connect();
}

void CPointstreakDriver::OnDailyCheck() {
  if (dailyCheckBusy_.exchange(true)) return;
  struct Done {
    std::atomic<bool>& busy;
    ~Done() { busy = false; }
  } done{dailyCheckBusy_};
  WORD hour = 0, minute = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!updateSchedule_) return;
    hour = updateTime_.wHour;
    minute = updateTime_.wMinute;
  }
  if (!clearRule_.Due(hour, minute)) return;
  // The feeds deliver the whole schedule at every read: the purge waits for
  // the first block of it (OnReceiveData), so that feeds that deliver
  // nothing keep the games stored instead of leaving the outputs with none.
  clearRule_.Wait();
}

HRESULT CPointstreakDriver::PurgeSchedule() {
  ComPtr<IZanSportsDB> database;
  HRESULT hr = CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return S_FALSE;
  if (!database) return E_POINTER;
  for (const OLECHAR* sql : {u"DELETE FROM HK_COMPETITIONS ", u"DELETE FROM NEWUPDATE "}) {
    Bstr answer;
    if (FAILED(hr = database->Query(Bstr(sql).Get(), answer.Out()))) return hr;
  }
  return S_OK;
}

// ---- Received data ---------------------------------------------------------------------

HRESULT CPointstreakDriver::ReceiveSlotData(UINT slot, const VARIANT& data) {
  if (dataHook_) dataHook_(slot, data);
  return OnReceiveData(slot, data);
}

HRESULT CPointstreakDriver::TranslateBlock(
    LPCOLESTR block, std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  if (blockTranslator_) return blockTranslator_(block, documents);
  return CNFLDriver::TranslateScores(*translator_, block, documents);
}

HRESULT CPointstreakDriver::OnReceiveData(UINT slot, const VARIANT& data) {
  if (slot >= kSlotCount) return E_INVALIDARG;
  if (data.vt == VT_EMPTY) return S_OK;
  std::string bytes;
  HRESULT hr = BytesOf(data, bytes);
  if (hr != S_OK) return hr;
  // Each piece is widened on its own: the feed's Windows-1252 is one byte
  // per character, so no character straddles two pieces.
  const std::u16string text = DecodeFeedText(bytes);
  CScheduleBlockCutter::Cut cut;
  {
    std::lock_guard<std::mutex> guard(slots_[slot].lock);
    cut = slots_[slot].cutter.Append(text);
  }
  const std::u16string where =
      u" of slot " + Decimal(static_cast<LONG>(slot)) + u" (" + kFeedCodes[slot] + u")";
  if (cut.abandoned)
    LogLine(u"CPointstreakDriver(OnReceiveData): an unfinished block" + where + u" was dropped.");
  if (cut.overflowed)
    LogLine(u"CPointstreakDriver(OnReceiveData): the receive buffer" + where +
            u" went past its limit without a whole block and was emptied.");
  HRESULT result = S_OK;
  for (const std::u16string& block : cut.blocks) {
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    hr = TranslateBlock(block.c_str(), documents);
    if (FAILED(hr)) {
      LogLine(u"CPointstreakDriver(OnReceiveData): a block" + where +
              u" could not be translated and was dropped: " + HexCode(hr));
      result = E_FAIL;
      continue;
    }
    // The day's purge, once due, goes just before the first block read.
    const bool purging = clearRule_.TakeWaiting();
    if (purging) {
      if (const HRESULT purged = PurgeSchedule(); FAILED(purged))
        LogLine(u"CPointstreakDriver(OnReceiveData): purging the schedule failed: " +
                HexCode(purged));
    }
    for (const auto& document : documents) {
      hr = CSportsDBClient::Instance().PersistDocument(document.Get());
      if (FAILED(hr)) {
        LogLine(u"CPointstreakDriver(OnReceiveData): a block" + where +
                u" could not be stored and was dropped: " + HexCode(hr));
        result = E_FAIL;
        break;
      }
    }
    if (purging) FireTextEvent(u"DeleteSchedule", u"DeleteSchedule");
  }
  return result;
}

// ---- Disconnect and release ------------------------------------------------------------

// The streams close together, with the stop's other parts; at the release
// each closing is logged, as CloseConnection does. No feed lock: an open
// under way holds it, and this close is what ends that open.
void CPointstreakDriver::StopFeedStreams(CConnectionStop& stop, bool onlyOpen) {
  StopFileStreams(stop, streams_, releasing_ ? u"CPointstreakDriver" : u"", onlyOpen);
}

HRESULT CPointstreakDriver::CloseConnection() {
  return CloseFileStreams(streams_, u"CPointstreakDriver");
}

// The driver keeps no stored-query template: a query starts from a new
// command.
HRESULT CPointstreakDriver::QueryTemplate(IZLCACommand** command) {
  return CreateBlankCommand(command);
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

// The driver-information resource is not handed out; the answer is a null
// text.
HRESULT CPointstreakDriver::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return S_OK;
}

HRESULT CPointstreakDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CPointstreakPPCommand, command, pages);
}

// ---- IPointstreakDriver ----------------------------------------------------------------

// A copy of `value` (a null string stays null) replaces the field.
HRESULT CPointstreakDriver::TextSetting(BSTR value, Bstr& field) {
  Bstr copy;
  if (value) {
    copy.Attach(SysAllocStringLen(value, SysStringLen(value)));
    if (!copy.Get()) return E_OUTOFMEMORY;
  }
  std::lock_guard<std::mutex> guard(lock_);
  field = std::move(copy);
  return S_OK;
}

HRESULT CPointstreakDriver::get_Usn(BSTR* value) {
  if (!value) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  return usn_.CopyTo(value);
}
HRESULT CPointstreakDriver::put_Usn(BSTR value) { return TextSetting(value, usn_); }

HRESULT CPointstreakDriver::get_Psw(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  return psw_.CopyTo(value);
}
HRESULT CPointstreakDriver::put_Psw(BSTR value) { return TextSetting(value, psw_); }

HRESULT CPointstreakDriver::get_SavePsw(LONG* value) { return GetUnder(lock_, savePsw_, value); }
HRESULT CPointstreakDriver::put_SavePsw(LONG value) { return PutUnder(lock_, savePsw_, value); }
HRESULT CPointstreakDriver::get_ReadInt(LONG* value) { return GetUnder(lock_, readInt_, value); }
HRESULT CPointstreakDriver::put_ReadInt(LONG value) { return PutUnder(lock_, readInt_, value); }
HRESULT CPointstreakDriver::get_UpdateSchedule(LONG* value) {
  return GetUnder(lock_, updateSchedule_, value);
}
HRESULT CPointstreakDriver::put_UpdateSchedule(LONG value) {
  return PutUnder(lock_, updateSchedule_, value);
}
HRESULT CPointstreakDriver::get_UpdateTime(SYSTEMTIME* value) {
  return GetUnder(lock_, updateTime_, value);
}
HRESULT CPointstreakDriver::put_UpdateTime(SYSTEMTIME value) {
  return PutUnder(lock_, updateTime_, value);
}

HRESULT CPointstreakDriver::get_StreamPtr(int index, IZLStreamFile** value) {
  if (index < 0 || index >= kSlotCount) return E_FAIL;
  if (!value) return E_POINTER;
  ComPtr<IZLStreamFile> stream = streams_[index];
  *value = stream.Detach();
  return S_OK;
}

HRESULT CPointstreakDriver::get_URLEnabled(int index, LONG* value) {
  if (index < 0 || index >= kSlotCount) return E_FAIL;
  return GetUnder(lock_, urlEnabled_[index], value);
}

HRESULT CPointstreakDriver::put_URLEnabled(int index, LONG value) {
  if (index < 0 || index >= kSlotCount) return E_FAIL;
  return PutUnder(lock_, urlEnabled_[index], value);
}

// ---- Persistence -----------------------------------------------------------------------

HRESULT CPointstreakDriver::Save(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  // Everything saved is copied first, so no lock is held while writing.
  Bstr usn, scrambled;
  LONG savePsw = 0, readInt = 0, schedule = 0;
  LONG enabled[kSlotCount] = {};
  SYSTEMTIME time{};
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> guard(lock_);
    usn = usn_;
    savePsw = savePsw_;
    readInt = readInt_;
    schedule = updateSchedule_;
    time = updateTime_;
    std::copy(std::begin(urlEnabled_), std::end(urlEnabled_), std::begin(enabled));
    hr = ScrambleText(savePsw_ ? psw_.Get() : u"", scrambled.Out());
  }
  if (FAILED(hr)) return hr;
  // A code unit XML cannot carry would give a file whose password does not
  // load back; the line names no character of it.
  if (!IsXmlSafeText(scrambled.View())) {
    LogLine(u"CPointstreakDriver(Save): the password holds a character that cannot be saved.");
    return E_INVALIDARG;
  }
  hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL persist = VARIANT_FALSE;
  get_Persist(&persist);
  DriverAttributeWriter attributes;
  attributes.PersistFlag(persist);
  attributes.Text(u"@Usn", usn.View());
  attributes.Text(u"@SavePsw", YesNo(savePsw));
  attributes.Text(u"@Psw", scrambled.View());
  attributes.Number(u"@ReadInt", readInt);
  const std::u16string names[kSlotCount] = {
      std::u16string(u"@Enabled") + kFeedCodes[0], std::u16string(u"@Enabled") + kFeedCodes[1],
      std::u16string(u"@Enabled") + kFeedCodes[2], std::u16string(u"@Enabled") + kFeedCodes[3],
      std::u16string(u"@Enabled") + kFeedCodes[4], std::u16string(u"@Enabled") + kFeedCodes[5],
      std::u16string(u"@Enabled") + kFeedCodes[6]};
  for (int slot = 0; slot < kSlotCount; ++slot)
    attributes.Text(names[slot].c_str(), YesNo(enabled[slot]));
  attributes.Text(u"@UpdateSchedule", YesNo(schedule));
  attributes.Number(u"@UpdateTimeHour", time.wHour);
  attributes.Number(u"@UpdateTimeMinute", time.wMinute);
  return attributes.WriteTo(flags, node);
}

// An hour or minute out of range would silently switch the daily purge off.
HRESULT CPointstreakDriver::LoadHourAndMinute(LONG hour, LONG minute, bool todayUtc,
                                              const char16_t* where) {
  const char16_t* refused = nullptr;
  if (hour < 0 || hour > 23) refused = u"UpdateTimeHour";
  else if (minute < 0 || minute > 59) refused = u"UpdateTimeMinute";
  if (refused) {
    LogLine(u"CPointstreakDriver(" + std::u16string(where) + u"): the value of " + refused +
            u" is out of range.");
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (todayUtc) updateTime_ = TodayUtcAt(0, 0);
  updateTime_.wHour = static_cast<WORD>(hour);
  updateTime_.wMinute = static_cast<WORD>(minute);
  updateTime_.wSecond = 0;
  updateTime_.wMilliseconds = 0;
  return S_OK;
}

HRESULT CPointstreakDriver::Load(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  auto read = [&](const OLECHAR* name) { return ReadXmlAttributeValue(element.Get(), name, value); };
  auto yes = [&] { return value.vt == VT_BSTR && View(value.bstrVal) == u"yes" ? 1 : 0; };

  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  if (FAILED(hr = read(u"Usn"))) return hr;
  if (hr == S_OK && FAILED(hr = put_Usn(value.vt == VT_BSTR ? value.bstrVal : nullptr))) return hr;
  if (FAILED(hr = read(u"SavePsw"))) return hr;
  if (hr == S_OK) put_SavePsw(yes());
  if (FAILED(hr = read(u"Psw"))) return hr;
  if (hr == S_OK) {
    Bstr password;
    if (FAILED(hr = UnscrambleText(value.vt == VT_BSTR ? value.bstrVal : nullptr, password.Out())))
      return hr;
    if (FAILED(hr = put_Psw(password.Get()))) return hr;
  }
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"ReadInt", VT_I4, value))) return hr;
  put_ReadInt(hr == S_OK ? std::max(value.lVal, kMinReadInt) : kMinReadInt);
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const std::u16string name = std::u16string(u"Enabled") + kFeedCodes[slot];
    if (FAILED(hr = read(name.c_str()))) return hr;
    if (hr == S_OK) put_URLEnabled(slot, yes());
  }
  if (FAILED(hr = read(u"UpdateSchedule"))) return hr;
  if (hr == S_OK) put_UpdateSchedule(yes());
  LONG hour = 0, minute = 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeHour", VT_I4, value))) return hr;
  if (hr == S_OK) hour = value.lVal;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeMinute", VT_I4, value))) return hr;
  if (hr == S_OK) minute = value.lVal;
  return LoadHourAndMinute(hour, minute, true, u"Load");
}

namespace {
constexpr int kStreamTexts = 7 + CPointstreakDriver::kSlotCount;
}

HRESULT CPointstreakDriver::Save(IStream* stream, BOOL clearDirty) {
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  std::u16string texts[kStreamTexts];
  Bstr usn, scrambled;
  {
    std::lock_guard<std::mutex> guard(lock_);
    hr = ScrambleText(savePsw_ ? psw_.Get() : u"", scrambled.Out());
    usn = usn_;
    texts[1] = YesNo(savePsw_);
    texts[3] = Decimal(readInt_);
    for (int slot = 0; slot < kSlotCount; ++slot) texts[4 + slot] = YesNo(urlEnabled_[slot]);
    texts[4 + kSlotCount] = YesNo(updateSchedule_);
    texts[5 + kSlotCount] = Decimal(updateTime_.wHour);
    texts[6 + kSlotCount] = Decimal(updateTime_.wMinute);
  }
  if (FAILED(hr)) return hr;
  // The user name and the scramble go as they are (a null string as a
  // count of 0); the other texts are never empty.
  for (int i = 0; i < kStreamTexts; ++i) {
    BSTR text = i == 0 ? usn.Get() : i == 2 ? scrambled.Get() : nullptr;
    Bstr owned;
    if (i != 0 && i != 2) {
      owned = Bstr(texts[i]);
      text = owned.Get();
    }
    if (FAILED(hr = platform::BstrWriteToStream(stream, text))) return hr;
  }
  return S_OK;
}

// The whole block is read before anything is taken, so a stream cut short
// changes no setting. ReadInt is taken as read; the stream connection floors
// it where it is used.
HRESULT CPointstreakDriver::Load(IStream* stream) {
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  Bstr texts[kStreamTexts];
  for (Bstr& text : texts)
    if (FAILED(hr = platform::BstrReadFromStream(stream, text.Out()))) return hr;
  Bstr password;
  if (FAILED(hr = UnscrambleText(texts[2].Get(), password.Out()))) return hr;
  const LONG hour = LeadingNumber(texts[5 + kSlotCount].View());
  const LONG minute = LeadingNumber(texts[6 + kSlotCount].View());
  if (FAILED(hr = LoadHourAndMinute(hour, minute, false, u"Load"))) return hr;
  auto yes = [&](int i) -> LONG { return texts[i].View() == u"yes" ? 1 : 0; };
  std::lock_guard<std::mutex> guard(lock_);
  usn_ = std::move(texts[0]);
  savePsw_ = yes(1);
  psw_ = std::move(password);
  readInt_ = LeadingNumber(texts[3].View());
  for (int slot = 0; slot < kSlotCount; ++slot) urlEnabled_[slot] = yes(4 + slot);
  updateSchedule_ = yes(4 + kSlotCount);
  return S_OK;
}
