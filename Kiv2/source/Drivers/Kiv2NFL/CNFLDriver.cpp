#include "CNFLDriver.h"

#include <ctime>
#include <string_view>
#include <vector>

#include "DriverAttributeWriter.h"
#include "DriverHelpers.h"
#include "NFLFeedAddresses.h"
#include "XmlHelpers.h"
#include "XmlValueEncoding.h"
#include "platform/clock.h"
#include "platform/stream.h"

using platform::Bstr;
using platform::ComPtr;

const CLSID CLSID_NFLFeedStream = {
    0x754BFA20, 0xFAE6, 0x40CA, {0x8E, 0x76, 0xA7, 0xFB, 0x54, 0x33, 0x49, 0x4E}};

namespace {

using driver_helpers::Decimal;
using driver_helpers::GetUnder;
using driver_helpers::LeadingNumber;
using driver_helpers::PutUnder;
using driver_helpers::ReplaceAll;
using driver_helpers::View;
using driver_helpers::YesNo;

// This module's database client answers the NFL's competition list.
const struct NFLClient {
  NFLClient() { CNFLDriver::ConfigureSportsDBClient(CSportsDBClient::Instance()); }
} kNFLClient;

// The bytes of one delivery (a byte array; anything else carries none).
std::string DeliveryBytes(const VARIANT& data) {
  std::string bytes;
  if (data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return bytes;
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(data.parray, 1, &lower);
  SafeArrayGetUBound(data.parray, 1, &upper);
  if (upper < lower) return bytes;
  void* raw = nullptr;
  if (FAILED(SafeArrayAccessData(data.parray, &raw))) return bytes;
  bytes.assign(static_cast<const char*>(raw), static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(data.parray);
  return bytes;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CNFLDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CNFLPPConfig),
      XmlPageRow(&CLSID_CNFLPPConferences),
      XmlPageRow(&CLSID_CNFLPPDivisions),
      XmlPageRow(&CLSID_CNFLPPTeams),
      XmlPageRow(&CLSID_CNFLPPSchedule),
      XmlPageRow(&CLSID_CNFLPPFantasy),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CNFLDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CNFLDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, INFLDriver>(),
                                      Root::Interface<INFLFeedSettings>()});
  return map;
}

// The first regular-season week of the season running now: in January to
// May that is the season begun the autumn before, as the configuration page
// composes it.
std::u16string CNFLDriver::DefaultURL() {
  return FeedHost() + u"/" + Decimal(SeasonYear(platform::WallClockNow().tv_sec)) +
         u"/reg/01/scores.xml";
}

// ---- Life ------------------------------------------------------------------------------

CNFLDriver::CNFLDriver() = default;

HRESULT CNFLDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  // The archive copies go to "NFL_org_" and "NFL_trans_" folders, a raw
  // copy named by the block's "XML_File_ID" and first "h".
  translator_ = std::make_unique<CFeedTranslator>(u"NFL_", driverFolder_, u".//h");
  put_URL(Bstr(DefaultURL()).Get());
  put_Season(1);
  put_Week(0);
  put_UseBackupServer(0);
  put_ReadInt(kDefaultReadInt);
  hr = JoinModule(DriverLogPath(kSettingsKey, u"NFL.log"));
  if (FAILED(hr)) return hr;
  // Without the file transport there is no driver: the release undoes what
  // was done so far.
  ComPtr<IZLStreamFile> streams[kStreamCount];
  for (auto& stream : streams) {
    if (FAILED(CoCreateInstance(CLSID_NFLFeedStream, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf())) ||
        !stream) {
      LogLine(u"CNFLDriver(FinalConstruct): the feed streams are not available.");
      return E_POINTER;
    }
  }
  std::lock_guard<std::mutex> feeds(feedLock_);
  for (LONG slot = 0; slot < kStreamCount; ++slot) streams_[slot] = std::move(streams[slot]);
  return S_OK;
}

// Whatever FinalConstruct got to is undone here, also after it failed; the
// base stops the worker and the timers before anything they use goes.
void CNFLDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

void CNFLDriver::LogLine(const std::u16string& line) { DriverLog().WriteLine(line.c_str(), 1); }

ComPtr<IZLStreamFile> CNFLDriver::Stream(LONG slot) const {
  if (slot < 0 || slot >= kStreamCount) return {};
  return streams_[slot];
}

// ---- Connect ---------------------------------------------------------------------------

HRESULT CNFLDriver::StoreSeed(UINT id) {
  return CSportsDBClient::Instance().PersistResource(id);
}

HRESULT CNFLDriver::ConnectDriver(LONG* error) {
  // A second Connect first stops the first one's worker, so the thread is
  // started afresh and nothing is registered twice.
  if (WorkerEntryCount() > 0) DisconnectSportsDriver();
  // The tables and the rules are set up by the worker's first pass
  // (SetUpConnection), the feeds opened after them (OpenFeed): the
  // caller's thread is not held for them.
  HRESULT hr = StartWorker();
  if (FAILED(hr)) return hr;
  hr = StartWorkerThread();
  if (FAILED(hr)) return hr;
  return ConnectChildren(error);
}

HRESULT CNFLDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(206, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) return E_POINTER;
  hr = client.LoadSchema(schema.Get(), kDatabaseName);
  if (FAILED(hr)) return hr;
  for (UINT seed : {4u, 208u, 224u, 227u}) {
    if (stop_) return E_ABORT;
    if (FAILED(hr = StoreSeed(seed))) return hr;
  }

  // Without rules every block fails to translate; the driver still serves
  // what the database holds, and the log says why nothing arrives.
  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(u"trans_nfl.xml", &rulesFailure);
  if (hr != S_OK) LogLine(u"CNFLDriver(Connect): " + rulesFailure);

  ComPtr<IXMLDOMDocument> leagues, teams;
  hr = client.SelectLeagues(leagues.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!leagues) return E_POINTER;
  translator_->SetTranslatorLookup(u"Leagues", leagues.Get());
  hr = client.SelectTeamsOfLeague(u"1", teams.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (teams) translator_->SetTranslatorLookup(u"Teams", teams.Get());
  return S_OK;
}

// Once the connection is ready for queries. A feed that does not open now
// is retried by housekeeping a second later.
void CNFLDriver::OpenFeed() { Connect(); }

HRESULT CNFLDriver::StartWorker() {
  const HRESULT hr = Base::StartWorker();
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return E_POINTER;  // no database
  for (LONG slot = 0; slot < kStreamCount; ++slot)
    if (!FeedSlotEvent(static_cast<UINT>(slot))) return E_POINTER;
  if (!StartDriverTimer(kHouseKeepingMs, [this] { OnHouseKeeping(); })) return E_POINTER;
  return S_OK;
}

HRESULT CNFLDriver::Connect() {
  std::lock_guard<std::mutex> feeds(feedLock_);
  return OpenFeedsLocked();
}

HRESULT CNFLDriver::OpenFeedsLocked() {
  HRESULT hr = S_OK;
  for (const auto& stream : streams_)
    if (!stream) return E_POINTER;
  // The open ones close together: one bound for both.
  {
    auto failure = std::make_shared<std::atomic<HRESULT>>(S_OK);
    {
      CConnectionStop stop(StopBoundMs());
      StopFileStreams(stop, streams_, {}, true, failure);
    }
    if (FAILED(hr = failure->load())) return hr;
  }
  std::u16string url;
  LONG interval = kDefaultReadInt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    url = url_;
    interval = readInt_;
  }
  const std::u16string paths[kStreamCount] = {url, ReplaceAll(url, u"scores", u"leaders")};
  for (LONG slot = 0; slot < kStreamCount; ++slot) {
    if (FAILED(hr = streams_[slot]->put_ReadPath(Bstr(paths[slot]).Get()))) return hr;
    if (FAILED(hr = streams_[slot]->put_ReadInterval(interval))) return hr;
  }
  for (LONG slot = 0; slot < kStreamCount; ++slot) {
    // The slot's link comes before the open: the stream delivers its first
    // document as it opens, and events raised before the link exists are
    // lost. A stream keeps its sink across Close and Open, so a slot
    // registers once per connection.
    if (!FeedSlotSubscribed(static_cast<UINT>(slot))) {
      ComPtr<IZLEventNotify> notifier;
      if (FAILED(streams_[slot]->QueryInterface(IID_IZLEventNotify,
                                                notifier.ReleaseAndGetVoidAddressOf())) ||
          !notifier)
        return E_POINTER;
      if (FAILED(SubscribeFeedNotifier(notifier.Get(), static_cast<UINT>(slot)))) {
        LogLine(u"CNFLDriver(Connect): Setting the notify event failed!");
        return E_FAIL;
      }
    }
    if (FAILED(hr = streams_[slot]->Open())) return hr;
  }
  return S_OK;
}

// ---- The configuration page's Apply -------------------------------------------------------

HRESULT CNFLDriver::EmptyFeedTablesLocked() {
  // Two commands, as the page always sent them: the second clears the
  // leaders once more.
  const std::initializer_list<std::initializer_list<const char16_t*>> commands = {
      {u"DELETE FROM FB_COMPETITIONS", u"DELETE FROM FB_STATS", u"DELETE FROM NEWUPDATE",
       u"DELETE FROM PERIODSCORES"},
      {u"DELETE FROM FB_STATS"}};
  for (const auto& texts : commands) {
    ComPtr<IZLCACommand> command;
    HRESULT hr = QueryTemplate(command.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!command) return E_POINTER;
    for (const char16_t* text : texts) {
      if (FAILED(hr = command->put_CommandText(Bstr(text).Get()))) return hr;
      Bstr mime;
      VARIANT answer;
      VariantInit(&answer);
      hr = ExecuteCommand(command.Get(), mime.Out(), &answer);
      VariantClear(&answer);
      if (FAILED(hr)) return hr;
      // No database: nothing could be emptied, and the new address would
      // mix its games with the old ones.
      if (hr != S_OK) return E_FAIL;
    }
  }
  return S_OK;
}

// Everything runs under the feed lock: housekeeping cannot reopen a stream
// on the old address in the middle, and no delivery of the old address is
// stored once the change is made. The settings change only when both
// streams opened, so that a failure leaves the driver and its data as they
// were; the old address's games go only once the new address delivered a
// scores block that translates (HandleDelivery), so that an address that
// opens but serves nothing (a mistyped path) keeps them too.
HRESULT CNFLDriver::ApplyFeedSettings(BSTR url, LONG readInt, LONG season, LONG week,
                                      LONG useBackup, LONG* failedStream) {
  if (!failedStream) return E_POINTER;
  *failedStream = -1;
  const std::u16string newUrl(View(url));
  std::lock_guard<std::mutex> feeds(feedLock_);
  for (const auto& stream : streams_)
    if (!stream) return E_POINTER;
  std::u16string oldUrl;
  LONG oldInterval = kDefaultReadInt;
  {
    std::lock_guard<std::mutex> guard(lock_);
    oldUrl = url_;
    oldInterval = readInt_;
  }
  Bstr oldPaths[kStreamCount];
  for (LONG slot = 0; slot < kStreamCount; ++slot) streams_[slot]->get_ReadPath(oldPaths[slot].Out());

  const auto closeBoth = [this] {
    CConnectionStop stop(StopBoundMs());
    StopFileStreams(stop, streams_, {}, true);
  };
  closeBoth();

  const auto sameAddress = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char16_t x = a[i], y = b[i];
      if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
      if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
      if (x != y) return false;
    }
    return true;
  };
  // Leaving the address: what the old feeds delivered and is not stored
  // yet never will be (its handling waits for the feed lock, and the
  // emptying below must not be followed by it). Should the new address
  // fail, the old feeds reopen and deliver their documents whole again.
  const bool newAddress = !sameAddress(newUrl, oldUrl);
  const auto dropDelivered = [this, newAddress] {
    if (!newAddress) return;
    for (LONG slot = 0; slot < kStreamCount; ++slot) DropEarlierFeedData(static_cast<UINT>(slot));
    scoresBuffer_.Clear();
    leadersBuffer_.Clear();
  };
  dropDelivered();

  HRESULT hr = S_OK;
  LONG failed = -1;
  // A driver not connected yet opens its feeds when it connects.
  const bool connected = FeedSlotEvent(0) && FeedSlotEvent(1);
  {
    const std::u16string paths[kStreamCount] = {newUrl, LeadersAddress(newUrl)};
    for (LONG slot = 0; slot < kStreamCount && SUCCEEDED(hr); ++slot) {
      hr = streams_[slot]->put_ReadPath(Bstr(paths[slot]).Get());
      if (SUCCEEDED(hr)) hr = streams_[slot]->put_ReadInterval(readInt);
    }
    for (LONG slot = 0; connected && slot < kStreamCount && SUCCEEDED(hr); ++slot) {
      if (!FeedSlotSubscribed(static_cast<UINT>(slot))) {
        ComPtr<IZLEventNotify> notifier;
        if (FAILED(streams_[slot]->QueryInterface(IID_IZLEventNotify,
                                                  notifier.ReleaseAndGetVoidAddressOf())) ||
            !notifier ||
            FAILED(SubscribeFeedNotifier(notifier.Get(), static_cast<UINT>(slot)))) {
          LogLine(u"CNFLDriver(ApplyFeedSettings): Setting the notify event failed!");
          hr = E_FAIL;
          break;
        }
      }
      hr = streams_[slot]->Open();
      if (FAILED(hr)) failed = slot;
    }
  }
  if (SUCCEEDED(hr)) {
    if (newAddress) emptyWaits_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    season_ = season;
    week_ = week;
    url_ = newUrl;
    readInt_ = readInt;
    useBackupServer_ = useBackup ? 1 : 0;
    idleCount_ = 0;
    return S_OK;
  }

  // The old feeds again.
  *failedStream = failed;
  LogLine(u"CNFLDriver(ApplyFeedSettings): the new feed settings failed (" + HexCode(hr) +
          u"); the old feeds are reopened.");
  closeBoth();
  // A feed of the new address that did open may have delivered already:
  // its games would mix with the old ones kept in the tables.
  dropDelivered();
  for (LONG slot = 0; slot < kStreamCount; ++slot) {
    HRESULT restored = streams_[slot]->put_ReadPath(oldPaths[slot].Get());
    if (SUCCEEDED(restored)) restored = streams_[slot]->put_ReadInterval(oldInterval);
    if (SUCCEEDED(restored) && FeedSlotSubscribed(static_cast<UINT>(slot)))
      restored = streams_[slot]->Open();
    if (FAILED(restored))
      LogLine(u"CNFLDriver(ApplyFeedSettings): the old feed " + Decimal(slot) +
              u" did not reopen (" + HexCode(restored) + u").");
  }
  return hr;
}

// ---- Housekeeping and data -------------------------------------------------------------

void CNFLDriver::OnHouseKeeping() {
  const LONG idle = ++idleCount_;
  bool bothOpen = true;
  for (LONG slot = 0; slot < kStreamCount; ++slot) {
    VARIANT_BOOL open = VARIANT_FALSE;
    if (!streams_[slot] || FAILED(streams_[slot]->get_IsOpen(&open)) || open != VARIANT_TRUE)
      bothOpen = false;
  }
  if (bothOpen && idle <= kIdleLimit) return;
  LogLine(u"CNFLDriver(OnHouseKeeping): Connection failed, reconnect!");
  idleCount_ = 0;
  Connect();
}

HRESULT CNFLDriver::ReceiveSlotData(UINT slot, const VARIANT& data) {
  if (dataHook_) dataHook_(slot, data);
  return slot == 0 ? OnScoresReceived(data) : OnLeadersReceived(data);
}

// An empty event changes nothing, not even the idle count.
HRESULT CNFLDriver::OnScoresReceived(const VARIANT& data) {
  if (data.vt == VT_EMPTY) return S_OK;
  const HRESULT hr = HandleDelivery(0, data, scoresBuffer_, u"OnScoresReceived",
                                    &CNFLDriver::TranslateScoresBlock);
  ++arrivals_[0];
  return hr;
}

HRESULT CNFLDriver::OnLeadersReceived(const VARIANT& data) {
  if (data.vt == VT_EMPTY) return S_OK;
  const HRESULT hr = HandleDelivery(1, data, leadersBuffer_, u"OnLeadersReceived",
                                    &CNFLDriver::TranslateLeadersBlock);
  ++arrivals_[1];
  return hr;
}

HRESULT CNFLDriver::TranslateScoresBlock(const std::u16string& block,
                                         std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  return TranslateScores(*translator_, block.c_str(), documents);
}

HRESULT CNFLDriver::TranslateLeadersBlock(const std::u16string& block,
                                          std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  ComPtr<IXMLDOMDocument> translated;
  if (FAILED(translator_->TranslateText(u"Stats", block.c_str(),
                                        translated.ReleaseAndGetAddressOf())) ||
      !translated)
    return E_FAIL;
  documents.push_back(translated);
  return S_OK;
}

HRESULT CNFLDriver::Store(IXMLDOMDocument* document) {
  if (storeHook_) return storeHook_(document);
  return CSportsDBClient::Instance().PersistDocument(document);
}

// The whole delivery is handled under the feed lock, so the configuration
// page, which empties the feed tables and changes the address under the
// same lock, never sees a block of the old address stored after it; a
// delivery the worker took before the change is dropped here. The
// stream's events reach us through the worker's wait list, never inside
// the stream's Open or Close, so the lock cannot be awaited in a circle.
//
// A block that does not translate never will (the rules stay as they are
// between polls): it is dropped and the blocks after it still go in. A
// block the database refuses is kept for one more try after the next
// delivery, then dropped.
HRESULT CNFLDriver::HandleDelivery(
    UINT slot, const VARIANT& data, CFeedBlockBuffer& buffer, const char16_t* handler,
    HRESULT (CNFLDriver::*translate)(const std::u16string&,
                                     std::vector<ComPtr<IXMLDOMDocument>>&)) {
  // The stream hands a document over in pieces; the feed's documents carry
  // neither a byte-order mark nor a declaration, so each piece reads byte
  // for byte through Windows-1252 and pieces can be widened one by one.
  const std::u16string text = DecodeFeedText(DeliveryBytes(data));
  const std::u16string where = u"CNFLDriver(" + std::u16string(handler) + u"): ";
  std::lock_guard<std::mutex> feeds(feedLock_);
  // Taken before the address changed: the old address's data stays out.
  if (!FeedDeliveryIsCurrent(slot)) return S_OK;
  idleCount_ = 0;
  if (buffer.Append(text))
    LogLine(where + u"the unfinished feed text passed its limit; its oldest text was dropped.");
  HRESULT result = S_OK;
  while (std::optional<std::u16string> block = buffer.Next()) {
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    if (FAILED((this->*translate)(*block, documents))) {
      LogLine(where + u"a block that could not be translated was dropped.");
      result = E_FAIL;
      continue;
    }
    // The first scores block of a new address that translates replaces
    // what the old address stored. Its leaders wait for it (they come
    // again with the feed's next read): stored before, they would mix
    // with the old ones, or go with them.
    if (emptyWaits_) {
      if (slot != 0) continue;
      emptyWaits_ = false;
      const HRESULT emptied = EmptyFeedTablesLocked();
      if (FAILED(emptied))
        LogLine(where + u"the games of the earlier address could not be emptied: " +
                HexCode(emptied));
    }
    for (const auto& document : documents) {
      if (SUCCEEDED(Store(document.Get()))) continue;
      if (buffer.Retain(std::move(*block)))
        return E_FAIL;  // tried again after the next delivery
      LogLine(where + u"a block the database refused twice was dropped.");
      result = E_FAIL;
      break;
    }
  }
  return result;
}

// ---- Disconnect and release ------------------------------------------------------------

// The streams close together, with the stop's other parts; at the release
// each closing is logged, as CloseConnection does. No feed lock: an open or
// a delivery under way holds it, and this close is what ends that open.
void CNFLDriver::StopFeedStreams(CConnectionStop& stop, bool onlyOpen) {
  StopFileStreams(stop, streams_, releasing_ ? u"CNFLDriver" : u"", onlyOpen);
}

HRESULT CNFLDriver::CloseConnection() { return CloseFileStreams(streams_, u"CNFLDriver"); }

HRESULT CNFLDriver::QueryTemplate(IZLCACommand** command) {
  return CreateBlankCommand(command);
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

// Nothing reads the driver's information; the answer is an empty text.
HRESULT CNFLDriver::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  *info = SysAllocString(u"");
  return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNFLDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CNFLPPCommand, command, pages);
}

// ---- INFLDriver ------------------------------------------------------------------------

HRESULT CNFLDriver::get_URL(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  *value = SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CNFLDriver::put_URL(BSTR value) {
  std::u16string text(View(value));
  std::lock_guard<std::mutex> guard(lock_);
  url_ = std::move(text);
  return S_OK;
}

HRESULT CNFLDriver::get_Season(LONG* value) { return GetUnder(lock_, season_, value); }
HRESULT CNFLDriver::put_Season(LONG value) { return PutUnder(lock_, season_, value); }
HRESULT CNFLDriver::get_Week(LONG* value) { return GetUnder(lock_, week_, value); }
HRESULT CNFLDriver::put_Week(LONG value) { return PutUnder(lock_, week_, value); }
HRESULT CNFLDriver::get_UseBackupServer(LONG* value) {
  return GetUnder(lock_, useBackupServer_, value);
}
HRESULT CNFLDriver::put_UseBackupServer(LONG value) {
  return PutUnder(lock_, useBackupServer_, value);
}
HRESULT CNFLDriver::get_ReadInt(LONG* value) { return GetUnder(lock_, readInt_, value); }
HRESULT CNFLDriver::put_ReadInt(LONG value) { return PutUnder(lock_, readInt_, value); }

HRESULT CNFLDriver::get_StreamPtr(LONG index, IZLStreamFile** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (index < 0 || index >= kStreamCount) return E_FAIL;
  *value = Stream(index).Detach();
  return S_OK;
}

// ---- Persistence -----------------------------------------------------------------------

HRESULT CNFLDriver::Save(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL persist = VARIANT_FALSE;
  get_Persist(&persist);
  DriverAttributeWriter attributes;
  attributes.PersistFlag(persist);
  {
    std::lock_guard<std::mutex> guard(lock_);
    attributes.Text(u"@GSISPath", url_);
    attributes.Number(u"@ReadInt", readInt_);
    attributes.Number(u"@Season", season_);
    attributes.Number(u"@Week", week_);
    attributes.Text(u"@UseBackupServer", YesNo(useBackupServer_));
  }
  hr = attributes.WriteTo(flags, node);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CNFLDriver::Load(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"GSISPath", value))) return hr;
  put_URL(hr == S_OK ? value.bstrVal : Bstr(DefaultURL()).Get());
  struct Number {
    const OLECHAR* name;
    LONG absent;
    HRESULT (CNFLDriver::*put)(LONG);
  };
  for (const Number& number : {Number{u"ReadInt", kDefaultReadInt, &CNFLDriver::put_ReadInt},
                               Number{u"Season", 1, &CNFLDriver::put_Season},
                               Number{u"Week", 0, &CNFLDriver::put_Week}}) {
    if (FAILED(hr = ReadXmlNumber(element.Get(), number.name, VT_I4, value))) return hr;
    (this->*number.put)(hr == S_OK ? value.lVal : number.absent);
  }
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"UseBackupServer", value))) return hr;
  if (hr == S_OK) put_UseBackupServer(View(value.bstrVal) == u"yes" ? 1 : 0);
  return S_OK;
}

HRESULT CNFLDriver::Save(IStream* stream, BOOL clearDirty) {
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> texts;
  {
    std::lock_guard<std::mutex> guard(lock_);
    texts = {url_, Decimal(readInt_), Decimal(season_), Decimal(week_), YesNo(useBackupServer_)};
  }
  // An empty text is written as a count of 0 alone.
  for (const std::u16string& text : texts)
    if (FAILED(hr = platform::BstrWriteToStream(stream, text.empty() ? nullptr : Bstr(text).Get())))
      return hr;
  return S_OK;
}

// Each setting is taken as it is read, so a stream cut short leaves the
// settings before the cut changed and those after it as they were.
HRESULT CNFLDriver::Load(IStream* stream) {
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  for (int field = 0; field < 5; ++field) {
    Bstr text;
    if (FAILED(hr = platform::BstrReadFromStream(stream, text.Out()))) return hr;
    const std::u16string_view value = text.View();
    std::lock_guard<std::mutex> guard(lock_);
    switch (field) {
      case 0: url_ = std::u16string(value); break;
      case 1: readInt_ = LeadingNumber(value); break;
      case 2: season_ = LeadingNumber(value); break;
      case 3: week_ = LeadingNumber(value); break;
      case 4: useBackupServer_ = value == u"yes"; break;
    }
  }
  return S_OK;
}
