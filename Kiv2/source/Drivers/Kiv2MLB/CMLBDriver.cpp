#include "CMLBDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "DriverAttributeWriter.h"
#include "DriverHelpers.h"
#include "HttpDownload.h"
#include "MLBMessages.h"
#include "ScoreboardFragments.h"
#include "FileUtilities.h"
#include "XmlHelpers.h"
#include "XmlValueEncoding.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registrar.h"
#include "platform/registry.h"
#include "platform/variant.h"
#include "platform/stream.h"
#include "platform/unicode.h"
#include "platform/window.h"

using platform::Bstr;
using platform::ComPtr;

const CLSID CLSID_MLBLevelStream = {
    0x754BFA20, 0xFAE6, 0x40CA, {0x8E, 0x76, 0xA7, 0xFB, 0x54, 0x33, 0x49, 0x4E}};

namespace {

using driver_helpers::Decimal;
using driver_helpers::GetUnder;
using driver_helpers::LeadingNumber;
using driver_helpers::PutUnder;
using driver_helpers::TodayUtcAt;
using driver_helpers::View;
using driver_helpers::YesNo;

struct BuiltInLevel {
  const char16_t* Class;
  const char16_t* Code;
};
constexpr BuiltInLevel kBuiltInLevels[CMLBDriver::kSlotCount] = {
    {u"MLB", u"mlb"},        {u"AAA", u"aaa"},     {u"AA", u"aax"},     {u"Advanced A", u"afa"},
    {u"Full A", u"afx"},     {u"Short A", u"asx"}, {u"Rookie", u"rok"}, {u"International", u"int"},
};

bool HoldsSeparator(std::u16string_view text) {
  return text.find_first_of(u",;") != std::u16string_view::npos;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CMLBDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CMLBPPConfig),
      XmlPageRow(&CLSID_CMLBPPLeagues),
      XmlPageRow(&CLSID_CMLBPPDivisions),
      XmlPageRow(&CLSID_CMLBPPTeams),
      XmlPageRow(&CLSID_CMLBPPRosters),
      XmlPageRow(&CLSID_CMLBPPSchedule),
      XmlPageRow(&CLSID_CMLBPPFantasy),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CMLBDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CMLBDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, IMLBDriver>()});
  return map;
}

// ---- Life ------------------------------------------------------------------------------

CMLBDriver::CMLBDriver() = default;

HRESULT CMLBDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  if (const std::optional<std::string> common = platform::CommonAppDataFolder(true))
    dataFolder_ = platform::Utf8ToUtf16(*common) + u"/Zanovar/Kiv2/MLB/";
  ReadFeedHosts();
  translator_ = std::make_unique<CFeedTranslator>(u"MLB_", driverFolder_, u".//h");
  {
    std::lock_guard<std::mutex> guard(lock_);
    readInt_ = 10;
    tbdText_ = u"TBD";
  }
  LoadURLInfo();
  hr = JoinModule(DriverLogPath(kSettingsKey, u"mlb.log"));
  if (FAILED(hr)) return hr;
  // Without the file transport there is no driver: the release undoes
  // what was done so far.
  ComPtr<IZLStreamFile> streams[kSlotCount];
  for (auto& stream : streams) {
    if (FAILED(CoCreateInstance(CLSID_MLBLevelStream, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IZLStreamFile, stream.ReleaseAndGetVoidAddressOf())) ||
        !stream) {
      LogLine(u"CMLBDriver(FinalConstruct): the level streams are not available.");
      return E_POINTER;
    }
  }
  std::lock_guard<std::recursive_mutex> arming(armLock_);
  for (LONG slot = 0; slot < kSlotCount; ++slot) streams_[slot] = std::move(streams[slot]);
  return S_OK;
}

void CMLBDriver::ReadFeedHosts() {
  const std::u16string feed = ReadSettingText(kSettingsKey, u"FeedHost");
  feedHostConfigured_ = IsServiceHost(feed);
  feedHost_ = feedHostConfigured_ ? feed : u"localhost";
  const std::u16string roster = ReadSettingText(kSettingsKey, u"RosterHost");
  rosterHost_ = IsServiceHost(roster) ? roster : feedHost_;
}

// Whatever FinalConstruct got to is undone here, also after it failed.
void CMLBDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

void CMLBDriver::ReleaseDriverSteps() {
  if (!dataFolder_.empty()) SaveURLInfo();
}

void CMLBDriver::DisconnectDriverSteps() {
  if (!reconnecting_) CSportsDBClient::Instance().PurgeScores();
}

// The level streams close together, with the stop's other parts. No arming
// lock: a re-arm under way holds it, and this close is what ends its open.
void CMLBDriver::StopFeedStreams(CConnectionStop& stop, bool onlyOpen) {
  StopFileStreams(stop, streams_, {}, onlyOpen);
}

HRESULT CMLBDriver::CloseConnection() {
  std::vector<ComPtr<IZLStreamFile>> streams;
  {
    std::lock_guard<std::recursive_mutex> arming(armLock_);
    streams.assign(std::begin(streams_), std::end(streams_));
  }
  return CloseFileStreams(streams, u"CMLBDriver");
}

void CMLBDriver::LogLine(const std::u16string& line) { DriverLog().WriteLine(line.c_str(), 1); }

// ---- Connect ---------------------------------------------------------------------------

HRESULT CMLBDriver::StoreSeed(UINT id, const char16_t* what) {
  LogLine(std::u16string(u"Loading ") + what + u" doc . . .");
  LogLine(std::u16string(u"Persisting ") + what + u" doc to database . . .");
  return CSportsDBClient::Instance().PersistResource(id);
}

HRESULT CMLBDriver::ConnectDriver(LONG* error) {
  // A second Connect first undoes the first one's worker, registrations and
  // database sink, so nothing is registered twice.
  if (WorkerEntryCount() > 0) {
    reconnecting_ = true;
    DisconnectSportsDriver();
    reconnecting_ = false;
  }
  if (!feedHostConfigured_) LogLine(u"MLB feed host is not configured.");
  // An unfinished document of the last connection would join the first
  // piece of this one.
  for (std::string& pending : pending_) pending.clear();
  RememberDayAtConnect();
  // The tables and the rules are set up by the worker's first pass
  // (SetUpConnection), the levels' streams armed after them (OpenFeed):
  // the caller's thread is not held for them.
  HRESULT hr = StartWorker();
  if (FAILED(hr)) return hr;
  hr = StartWorkerThread();
  if (FAILED(hr)) return hr;
  return ConnectChildren(error);
}

HRESULT CMLBDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  LogLine(u"Loading database schema . . .");
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(223, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) {
    LogLine(u"CMLBDriver(Connect): the database schema is missing.");
    return E_POINTER;
  }
  hr = client.LoadSchema(schema.Get(), kDatabaseName);
  if (FAILED(hr)) return hr;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(208, u"league"))) return hr;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(233, u"divisions"))) return hr;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(216, u"teams"))) return hr;

  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(u"trans_mlb.xml", &rulesFailure);
  if (hr != S_OK) LogLine(u"CMLBDriver(Connect): " + rulesFailure);

  ComPtr<IXMLDOMDocument> leagues, teams;
  hr = client.SelectLeagues(leagues.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!leagues) return E_POINTER;
  translator_->SetTranslatorLookup(u"Leagues", leagues.Get());
  if (SUCCEEDED(client.SelectAllTeams(teams.ReleaseAndGetAddressOf())) && teams)
    translator_->SetTranslatorLookup(u"Teams", teams.Get());

  std::u16string tbd;
  {
    std::lock_guard<std::mutex> guard(lock_);
    tbd = tbdText_;
  }
  translator_->SetTranslatorParameter(u"TBDText", tbd.c_str());
  translator_->SetTranslatorParameter(u"LeagueId", u"103");
  return S_OK;
}

// Once the connection is ready for queries: each level's stream armed.
void CMLBDriver::OpenFeed() {
  for (LONG slot = 0; slot < kSlotCount && !stop_; ++slot) {
    const HRESULT armed = Reconnect(slot);
    if (FAILED(armed))
      LogLine(u"CMLBDriver(Connect): level " + Decimal(slot) + u" could not be armed: " +
              HexCode(armed));
  }
}

// ---- The worker ------------------------------------------------------------------------

HRESULT CMLBDriver::RegisterWorkerHandlers() {
  LONG fantasyMinutes = 15;
  {
    std::lock_guard<std::mutex> guard(lock_);
    fantasyMinutes = std::max<LONG>(fantasyReadInt_, 1);
  }
  if (!AddWorkerTimer(60000, [this] { return OnDailyUpdate(); })) return E_POINTER;
  if (!AddWorkerTimer(1000, [this] { return HouseKeepingPass(); })) return E_POINTER;
  HANDLE fantasy = AddWorkerTimer(fantasyMinutes * 60000, [this] { return ScheduleFantasyStats(); });
  if (!fantasy) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  fantasyTimer_ = fantasy;
  return S_OK;
}

// A failed scoreboard is only logged: the next delivery brings the whole
// document again.
HRESULT CMLBDriver::ReceiveSlotData(UINT slot, const VARIANT& data) {
  if (slotDataHook_) slotDataHook_(slot, data);
  const HRESULT hr = ProcessScoreboardData(slot, data);
  if (FAILED(hr))
    LogLine(u"CMLBDriver(OnSlotEvent): level " + Decimal(static_cast<LONG>(slot)) +
            u": the scoreboard was not stored: " + HexCode(hr));
  if (clearNoticeDue_.exchange(false)) FireTextEvent(nullptr, u"DeleteSchedule");
  PostToConfigPage(WM_UPDATE_SCORES_TIMESTAMP());
  return S_OK;
}

namespace {
// Whether a piece opens a document: a declaration, a byte-order mark, or
// (the feed often sends neither) the scoreboard's root element, which only
// a document's start carries.
bool StartsDocument(std::string_view bytes) {
  for (std::string_view mark : {std::string_view("<?xml"), std::string_view("\xEF\xBB\xBF"),
                                std::string_view("\xFF\xFE"), std::string_view("\xFE\xFF")})
    if (bytes.substr(0, mark.size()) == mark) return true;
  const size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  constexpr std::string_view kRoot = "<games";
  const std::string_view rest = bytes.substr(first);
  if (rest.substr(0, kRoot.size()) != kRoot) return false;
  // "<games" followed by the end of the piece, a blank, ">" or "/": not a
  // "<game" child or another element that merely starts alike.
  if (rest.size() == kRoot.size()) return true;
  const char next = rest[kRoot.size()];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/';
}

// Whether the bytes so far end with the scoreboard's closing tag (an
// ASCII-compatible document whose size is a multiple of the read size).
bool EndsScoreboard(std::string_view bytes) {
  const size_t last = bytes.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos) return false;
  constexpr std::string_view kClose = "</games>";
  return last + 1 >= kClose.size() && bytes.substr(last + 1 - kClose.size(), kClose.size()) == kClose;
}
}  // namespace

// The stream hands a file over in pieces of its read size, each its own
// delivery; a piece shorter than that ends the file. A piece that opens a
// new document also ends an unfinished one (a file whose size was a
// multiple of the read size).
HRESULT CMLBDriver::ProcessScoreboardData(UINT slot, const VARIANT& data) {
  if (data.vt == VT_EMPTY || data.vt != (VT_ARRAY | VT_UI1) || !data.parray) return S_OK;
  if (slot >= static_cast<UINT>(kSlotCount)) return S_OK;
  std::lock_guard<std::mutex> delivering(deliveryLock_);
  if (!FeedDeliveryIsCurrent(slot)) return S_OK;
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(data.parray, 1, &lower);
  SafeArrayGetUBound(data.parray, 1, &upper);
  std::string piece;
  if (upper >= lower) {
    void* bytes = nullptr;
    if (FAILED(SafeArrayAccessData(data.parray, &bytes))) return E_FAIL;
    piece.assign(static_cast<const char*>(bytes), static_cast<size_t>(upper - lower + 1));
    SafeArrayUnaccessData(data.parray);
  }
  // Only bytes from the feed show that it is alive; the stream delivers
  // nothing for a failed download.
  if (piece.empty()) return S_OK;
  idleCount_ = 0;
  std::string& pending = pending_[slot];
  HRESULT hr = S_OK;
  if (!pending.empty() && StartsDocument(piece)) {
    std::string earlier;
    earlier.swap(pending);
    hr = ProcessDocument(slot, earlier);
  }
  if (pending.size() + piece.size() > kMaxDocumentBytes) {
    pending.clear();
    pending.shrink_to_fit();
    LogLine(u"CMLBDriver(ProcessScoreboardData): level " + Decimal(static_cast<LONG>(slot)) +
            u": a document over 16 MiB was dropped.");
    return hr;
  }
  pending += piece;
  if (piece.size() >= kFeedPieceSize && !EndsScoreboard(pending)) return hr;
  std::string document;
  document.swap(pending);
  const HRESULT processed = ProcessDocument(slot, document);
  return FAILED(hr) ? hr : processed;
}

HRESULT CMLBDriver::ProcessDocument(UINT slot, const std::string& bytes) {
  const std::u16string text = DecodeFeedText(bytes);
  {
    std::lock_guard<std::mutex> guard(lock_);
    lastText_ = text;
  }
  const ScoreboardFragments cut = CutScoreboardFragments(text);
  if (cut.fragments.empty()) return S_OK;
  // The desktop program's text output copies the latest major-league
  // scoreboard from here; the atomic write never lets it see half a file.
  if (slot == 0 && !dataFolder_.empty()) {
    const std::u16string path = ScoreboardCopyPath();
    CreatePathDirectories(path.c_str());
    const HRESULT written =
        platform::WriteFileAtomically(platform::Utf16ToUtf8(path), bytes.data(), bytes.size(), 0644);
    if (FAILED(written))
      LogLine(u"CMLBDriver(ProcessScoreboardData): MLBXml.xml was not written: " + HexCode(written));
  }
  // Every fragment is translated before anything changes; a fragment that
  // does not translate ends the document, as the fragments after it did.
  std::vector<std::vector<ComPtr<IXMLDOMDocument>>> translated;
  HRESULT result = S_OK;
  for (const std::u16string& fragment : cut.fragments) {
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    if (FAILED(TranslateFragment(slot, fragment, documents))) {
      result = E_FAIL;
      break;
    }
    translated.push_back(std::move(documents));
  }
  if (translated.empty()) return result;
  // The new day's first whole scoreboard that translates, a day without
  // games too, replaces the day before's scores; an answer without one
  // keeps them.
  if (clearWaits_) {
    clearWaits_ = false;
    if (const HRESULT cleared = CSportsDBClient::Instance().ClearScores(); FAILED(cleared))
      LogLine(u"CMLBDriver(ProcessScoreboardData): the scores of the day before could not be "
              u"emptied: " + HexCode(cleared));
    clearNoticeDue_ = true;
  }
  for (const auto& documents : translated) {
    const HRESULT hr = StoreDocuments(slot, documents);
    if (FAILED(hr)) return hr;
  }
  return result;
}

HRESULT CMLBDriver::TranslateFragment(UINT slot, const std::u16string& fragment,
                                      std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  documents.clear();
  if (FAILED(translator_->TranslateMessage(fragment.c_str(), documents))) return E_FAIL;

  LONG leftOut = 0;
  for (const ComPtr<IXMLDOMDocument>& document : documents) {
    ComPtr<IXMLDOMNodeList> games;
    if (SUCCEEDED(document->selectNodes(Bstr(u"/Records/LeftOut").Get(), games.ReleaseAndGetAddressOf())) &&
        games) {
      LONG count = 0;
      games->get_length(&count);
      leftOut += count;
    }
  }
  if (leftOut > 0)
    LogLine(u"CMLBDriver(ProcessScoreboardData): level " + Decimal(static_cast<LONG>(slot)) + u": " +
            Decimal(leftOut) + u" game(s) with an unknown team were not stored.");
  return S_OK;
}

HRESULT CMLBDriver::StoreDocuments(UINT slot,
                                   const std::vector<ComPtr<IXMLDOMDocument>>& documents) {
  for (const ComPtr<IXMLDOMDocument>& document : documents) {
    const HRESULT hr = CSportsDBClient::Instance().PersistDocument(document.Get());
    if (FAILED(hr)) {
      LogLine(u"CMLBDriver(ProcessScoreboardData): level " + Decimal(static_cast<LONG>(slot)) +
              u": the database refused a record set: " + HexCode(hr));
      return E_FAIL;
    }
  }
  return S_OK;
}

std::u16string CMLBDriver::LastReceivedText() {
  std::lock_guard<std::mutex> guard(lock_);
  return lastText_;
}

std::u16string CMLBDriver::ScoreboardCopyPath() const {
  return dataFolder_.empty() ? std::u16string() : dataFolder_ + u"MLBXml.xml";
}

// ---- Downloads -------------------------------------------------------------------------

namespace {
bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool AllDigits(std::u16string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}
std::u16string Trimmed(const std::u16string& text) {
  constexpr std::u16string_view kBlanks = u" \t\r\n\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::u16string::npos) return std::u16string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}
}  // namespace

void CMLBDriver::PostToConfigPage(UINT message) {
  LONG window = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    window = configPageHandle_;
  }
  if (window)
    PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<ULONG>(window))), message,
                 0, 0);
}

HRESULT CMLBDriver::HttpGetText(const std::u16string& address, std::u16string& text,
                                CDownloadCancel* cancel) {
  std::string bytes;
  const HRESULT hr = HttpGetBytes(address, 0, cancel, bytes);
  if (FAILED(hr)) return hr;
  text = Trimmed(DecodeFeedText(bytes));
  return S_OK;
}

std::u16string CMLBDriver::BoxScoreAddress(std::u16string_view slotAddress,
                                           std::u16string_view compId) {
  std::u16string game(compId);
  for (char16_t& c : game)
    if (c == u'/' || c == u'-') c = u'_';
  if (game.empty() || !std::all_of(game.begin(), game.end(), [](char16_t c) {
        return IsAsciiAlnum(c) || c == u'_' || c == u'.';
      }))
    return std::u16string();
  const size_t end = slotAddress.find(u"master_scoreboard.xml");
  const std::u16string folder(end == std::u16string_view::npos ? std::u16string_view()
                                                               : slotAddress.substr(0, end));
  return folder + u"gid_" + game + u"/boxscore.xml";
}

std::u16string CMLBDriver::RosterAddress(std::u16string_view clubId) const {
  if (!AllDigits(clubId)) return std::u16string();
  return u"http://" + rosterHost_ + u"/gen/stats/xml/clubs/t" + std::u16string(clubId) +
         u"_ros.xml";
}

// The box scores go to the download thread: one game can take minutes on a
// slow host, and on the worker it would hold every level's scoreboard.
bool CMLBDriver::ScheduleFantasyStats() {
  PostDownload("boxscores", [this](CDownloadCancel& cancel) { DownloadFantasyStats(&cancel); });
  return true;
}

bool CMLBDriver::DownloadFantasyStats(CDownloadCancel* cancel) {
  std::u16string slotAddress;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!downloadFantasy_) return true;
    if (!levels_.empty()) slotAddress = levels_[0].URL;
  }
  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> games;
  if (FAILED(client.QueryDocument(
          u"SELECT * FROM BA_COMPETITIONS WHERE BA_COMPETITIONS.LGID = 103 or "
          u"BA_COMPETITIONS.LGID = 104 ORDER BY BA_COMPETITIONS.GAMEDATETIME",
          games.ReleaseAndGetAddressOf())) ||
      !games)
    return true;
  ComPtr<IXMLDOMNodeList> records;
  if (games->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf()) != S_OK ||
      !records)
    return true;
  LONG count = 0;
  records->get_length(&count);
  for (LONG i = 0; i < count; ++i) {
    // A Disconnect ends the pass between two games; a cancel also ends the
    // game in transfer.
    if (stop_ || (cancel && cancel->Cancelled())) break;
    ComPtr<IXMLDOMNode> record;
    if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
    Bstr compId;
    if (FAILED(GetXmlNodeText(compId.Out(), u"COMPID", record.Get())) || compId.Length() == 0)
      continue;
    const std::u16string address = BoxScoreAddress(slotAddress, compId.View());
    if (address.empty()) {
      LogLine(u"CMLBDriver(DownloadFantasyStats): game \"" + std::u16string(compId.View()) +
              u"\" has no usable box-score address; skipped.");
      continue;
    }
    std::u16string text;
    HRESULT hr = HttpGetText(address, text, cancel);
    if (hr == E_ABORT) break;
    if (FAILED(hr)) {
      LogLine(u"CMLBDriver(DownloadFantasyStats): " + address + u" was not downloaded: " + HexCode(hr));
      continue;
    }
    PostToConfigPage(WM_UPDATE_STATS_TIMESTAMP());
    std::vector<ComPtr<IXMLDOMDocument>> documents;
    if (FAILED(hr = translator_->TranslateMessage(text.c_str(), documents))) {
      LogLine(u"CMLBDriver(DownloadFantasyStats): " + address + u" was not translated: " + HexCode(hr));
      continue;
    }
    for (const ComPtr<IXMLDOMDocument>& document : documents) {
      hr = client.PersistDocument(document.Get());
      if (FAILED(hr))
        LogLine(u"CMLBDriver(DownloadFantasyStats): the database refused a box score of " +
                std::u16string(compId.View()) + u": " + HexCode(hr));
    }
  }
  return true;
}

HRESULT CMLBDriver::StartFantasyStatsDownload() {
  // A driver that is not connected registers its timer at its next Connect.
  if (WorkerEntryCount() == 0) return S_OK;
  LONG minutes = 1;
  {
    std::lock_guard<std::mutex> guard(lock_);
    minutes = std::clamp<LONG>(fantasyReadInt_, 1, 0x7FFFFFFF / 60000);
  }
  HANDLE timer = AddWorkerTimer(minutes * 60000, [this] { return ScheduleFantasyStats(); });
  if (!timer) return S_OK;
  std::lock_guard<std::mutex> guard(lock_);
  fantasyTimer_ = timer;
  return S_OK;
}

// The handle is cleared once removed: the platform may hand the same value
// to another object later.
HRESULT CMLBDriver::StopFantasyStatsDownload() {
  HANDLE timer = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(timer, fantasyTimer_);
  }
  if (!timer) return E_FAIL;
  return RemoveWorkerEntry(timer) == S_OK ? S_OK : E_FAIL;
}

// The host's own request (the rosters page, on its thread): answered when
// the roster is stored.
HRESULT CMLBDriver::DownloadRoster(BSTR mlbId, BSTR teamId) {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  return FetchRoster(View(mlbId), View(teamId), nullptr);
}

HRESULT CMLBDriver::FetchRoster(std::u16string_view club, std::u16string_view team,
                                CDownloadCancel* cancel) {
  // Both reach an address or a statement.
  if (!AllDigits(club) || !CSportsDBClient::IsSqlInteger(team)) return E_INVALIDARG;
  std::u16string text;
  HRESULT hr = HttpGetText(RosterAddress(club), text, cancel);
  if (FAILED(hr)) return hr;
  CSportsDBClient& client = CSportsDBClient::Instance();
  ComPtr<IXMLDOMDocument> stored;
  const std::u16string teamText(team);
  hr = client.SelectRostersOfTeam(teamText.c_str(), stored.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  std::vector<ComPtr<IXMLDOMDocument>> documents;
  if (FAILED(translator_->TranslateMessage(text.c_str(), documents))) return E_FAIL;
  for (const ComPtr<IXMLDOMDocument>& document : documents) {
    ComPtr<IXMLDOMNodeList> records;
    hr = document->selectNodes(Bstr(u".//Record").Get(), records.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!records) return E_POINTER;
    LONG count = 0;
    records->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record, tmid;
      if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) return E_FAIL;
      if (record->selectSingleNode(Bstr(u"TMID").Get(), tmid.ReleaseAndGetAddressOf()) != S_OK || !tmid)
        return E_FAIL;
      if (FAILED(hr = tmid->put_text(Bstr(teamText).Get()))) return hr;
    }
    if (FAILED(client.PersistDocument(document.Get()))) return E_FAIL;
  }
  return S_OK;
}

// A silent or closed level is armed again; one re-arm per pass.
bool CMLBDriver::HouseKeepingPass() {
  const LONG idle = ++idleCount_;
  std::vector<LONG> enabled;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (LONG slot = 0; slot < kSlotCount && slot < static_cast<LONG>(levels_.size()); ++slot)
      if (levels_[slot].Enabled) enabled.push_back(slot);
  }
  for (LONG slot : enabled) {
    // Looked at and re-armed in one step: a day change closes the levels
    // for a moment under the same lock, and is not taken for a failure.
    std::lock_guard<std::recursive_mutex> arming(armLock_);
    ComPtr<IZLStreamFile> stream = Stream(slot);
    VARIANT_BOOL open = VARIANT_FALSE;
    if (stream) stream->get_IsOpen(&open);
    if (stream && open == VARIANT_TRUE && idle <= kIdleLimit) continue;
    LogLine(u"CMLBDriver(OnHouseKeeping): Connection failed, reconnect!");
    idleCount_ = 0;
    if (SUCCEEDED(Reconnect(slot))) break;
  }
  return true;
}

// The driver keeps no stored-query template: a query starts from a new
// command.
HRESULT CMLBDriver::QueryTemplate(IZLCACommand** command) {
  return CreateBlankCommand(command);
}

// ---- The day change --------------------------------------------------------------------

namespace {
// The local date as yyyymmdd and the minute of the day.
void LocalNow(int& date, int& minute, std::tm& now) {
  platform::LocalTime(platform::WallClockNow().tv_sec, now);
  date = (now.tm_year + 1900) * 10000 + (now.tm_mon + 1) * 100 + now.tm_mday;
  minute = now.tm_hour * 60 + now.tm_min;
}
}  // namespace

HRESULT CMLBDriver::ChangeDay() {
  int date = 0, minute = 0;
  std::tm today{};
  LocalNow(date, minute, today);
  // The day addresses carry the date: an operator's level address is
  // replaced by the built-in one of the new day.
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (LONG slot = 0; slot < kSlotCount && slot < static_cast<LONG>(levels_.size()); ++slot)
      levels_[slot].URL = DayAddress(LevelBase(feedHost_, slot), today.tm_year + 1900,
                                     today.tm_mon + 1, today.tm_mday);
  }
  CSportsDBClient& client = CSportsDBClient::Instance();
  {
    // The old day's feeds close, and what they delivered that is not
    // stored yet is dropped: none of it comes back after the day changed.
    // The scores go with the new day's first scoreboard (ProcessDocument),
    // so that feeds that deliver nothing keep them. Housekeeping waits
    // meanwhile.
    std::lock_guard<std::recursive_mutex> arming(armLock_);
    {
      std::lock_guard<std::mutex> delivering(deliveryLock_);
      {
        // Together: one bound for all the levels, not one each.
        CConnectionStop stop(StopBoundMs());
        StopFileStreams(stop, streams_, {}, true);
      }
      for (LONG slot = 0; slot < kSlotCount; ++slot) {
        DropEarlierFeedData(static_cast<UINT>(slot));
        pending_[slot].clear();
      }
      clearWaits_ = true;
    }
    for (LONG slot = 0; slot < kSlotCount; ++slot) Reconnect(slot);
  }
  // The clubs are read here; their rosters download on the download
  // thread, one after the other, so that neither the caller (a page, the
  // program's window) nor the feed on the worker waits for the roster host.
  std::vector<std::pair<std::u16string, std::u16string>> clubs;
  auto post = [this, &clubs] {
    if (clubs.empty()) return;
    PostDownload("rosters", [this, clubs = std::move(clubs)](CDownloadCancel& cancel) {
      DownloadRosters(clubs, cancel);
    });
  };
  for (const char16_t* league : {u"103", u"104"}) {
    ComPtr<IXMLDOMDocument> teams;
    HRESULT hr = client.SelectTeamsOfLeague(league, teams.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      post();
      return hr;
    }
    if (hr != S_OK || !teams) continue;
    ComPtr<IXMLDOMNodeList> records;
    if (FAILED(teams->selectNodes(Bstr(u"/child::node()/Record").Get(), records.ReleaseAndGetAddressOf())) ||
        !records)
      continue;
    LONG count = 0;
    records->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> record;
      if (records->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
      Bstr tmid, mlbid;
      if (FAILED(GetXmlNodeText(tmid.Out(), u"TMID", record.Get())) ||
          FAILED(GetXmlNodeText(mlbid.Out(), u"MLBID", record.Get())) || tmid.Length() == 0 ||
          mlbid.Length() == 0)
        continue;
      clubs.emplace_back(mlbid.View(), tmid.View());
    }
  }
  post();
  return S_OK;
}

void CMLBDriver::DownloadRosters(const std::vector<std::pair<std::u16string, std::u16string>>& clubs,
                                 CDownloadCancel& cancel) {
  for (const auto& [club, team] : clubs) {
    if (stop_ || cancel.Cancelled()) return;
    if (rosterHook_)
      rosterHook_(club, team, cancel);
    else
      FetchRoster(club, team, &cancel);
  }
}

bool CMLBDriver::ClearWaits() {
  std::lock_guard<std::mutex> delivering(deliveryLock_);
  return clearWaits_;
}

HRESULT CMLBDriver::GetTodaysData() {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  const HRESULT hr = ChangeDay();
  if (FAILED(hr)) return hr;
  return SaveURLInfo();
}

// The change runs at the first tick at or after the configured time on a
// day not yet changed: a worker held up by a long handler over the minute
// still changes the day.
bool CMLBDriver::OnDailyUpdate() {
  int date = 0, minute = 0;
  std::tm now{};
  LocalNow(date, minute, now);
  int at = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!updateSchedule_) return true;
    at = updateTime_.wHour * 60 + updateTime_.wMinute;
  }
  if (lastDayChange_ == date || minute < at) return true;
  lastDayChange_ = date;
  const HRESULT hr = ChangeDay();
  if (FAILED(hr)) LogLine(u"CMLBDriver(OnDailyUpdate): the day change failed: " + HexCode(hr));
  return true;
}

// A driver connected after the day's time has nothing to change that day.
void CMLBDriver::RememberDayAtConnect() {
  int date = 0, minute = 0;
  std::tm now{};
  LocalNow(date, minute, now);
  int at = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    at = updateTime_.wHour * 60 + updateTime_.wMinute;
  }
  lastDayChange_ = minute >= at ? date : 0;
}

// ---- The level table -------------------------------------------------------------------

ComPtr<IZLStreamFile> CMLBDriver::Stream(LONG slot) {
  if (slot < 0 || slot >= kSlotCount) return {};
  std::lock_guard<std::recursive_mutex> arming(armLock_);
  return streams_[slot];
}

HRESULT CMLBDriver::Reconnect(LONG index) {
  if (index == -1) {
    for (LONG slot = 0; slot < kSlotCount; ++slot) {
      const HRESULT hr = ReconnectSlot(slot);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  if (index < 0 || index >= kSlotCount) return S_OK;
  return ReconnectSlot(index);
}

HRESULT CMLBDriver::ReconnectSlot(LONG slot) {
  std::lock_guard<std::recursive_mutex> arming(armLock_);
  ComPtr<IZLStreamFile> stream = streams_[slot];
  if (!stream) return E_POINTER;
  MLBLevel level;
  LONG interval = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (slot >= static_cast<LONG>(levels_.size())) return E_INVALIDARG;
    level = levels_[slot];
    interval = readInt_;
  }
  VARIANT_BOOL open = VARIANT_FALSE;
  HRESULT hr = stream->get_IsOpen(&open);
  if (FAILED(hr)) return hr;
  if (open == VARIANT_TRUE && FAILED(hr = stream->Close())) return hr;
  if (FAILED(hr = stream->put_ReadPath(Bstr(level.URL).Get()))) return hr;
  if (FAILED(hr = stream->put_ReadInterval(interval))) return hr;
  // The slot's link comes before the open: the stream delivers its first
  // document as it opens, and events raised before the link exists are lost.
  if (!FeedSlotSubscribed(static_cast<UINT>(slot))) {
    ComPtr<IZLEventNotify> notifier;
    if (FAILED(stream->QueryInterface(IID_IZLEventNotify, notifier.ReleaseAndGetVoidAddressOf())) ||
        !notifier)
      return E_POINTER;
    if (FAILED(SubscribeFeedNotifier(notifier.Get(), static_cast<UINT>(slot)))) {
      LogLine(u"CMLBDriver(Reconnect): Setting the notify event failed!");
      return E_FAIL;
    }
  }
  if (level.Enabled && FAILED(hr = stream->Open())) return hr;
  return S_OK;
}

std::u16string CMLBDriver::LevelBase(const std::u16string& host, LONG slot) {
  if (slot < 0 || slot >= kSlotCount) return {};
  return u"http://" + host + u"/components/game/" + kBuiltInLevels[slot].Code + u"/";
}

std::u16string CMLBDriver::DayAddress(const std::u16string& base, int year, int month, int day) {
  char date[64];
  std::snprintf(date, sizeof date, "year_%4.4d/month_%2.2d/day_%2.2d/master_scoreboard.xml",
                year, month, day);
  return base + std::u16string(date, date + std::char_traits<char>::length(date));
}

std::vector<MLBLevel> CMLBDriver::BuiltInLevels() const {
  std::tm today{};
  platform::LocalTime(platform::WallClockNow().tv_sec, today);
  std::vector<MLBLevel> levels;
  for (LONG slot = 0; slot < kSlotCount; ++slot)
    levels.push_back({kBuiltInLevels[slot].Class,
                      DayAddress(LevelBase(feedHost_, slot), today.tm_year + 1900,
                                 today.tm_mon + 1, today.tm_mday),
                      1});
  return levels;
}

std::vector<MLBLevel> CMLBDriver::Levels() {
  std::lock_guard<std::mutex> guard(lock_);
  return levels_;
}

std::u16string CMLBDriver::URLInfoPath() const {
  return dataFolder_.empty() ? std::u16string() : dataFolder_ + u"URLInfo.dat";
}

HRESULT CMLBDriver::LoadURLInfo() {
  std::vector<MLBLevel> levels;
  const std::u16string path = URLInfoPath();
  std::string bytes;
  if (!path.empty()) {
    std::ifstream file(platform::Utf16ToUtf8(path), std::ios::binary);
    if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  size_t start = 0;
  for (size_t end = text.find(u';'); end != std::u16string::npos;
       start = end + 1, end = text.find(u';', start)) {
    const std::u16string_view entry(text.data() + start, end - start);
    const size_t first = entry.find(u',');
    const size_t second = first == std::u16string_view::npos ? first : entry.find(u',', first + 1);
    MLBLevel level;
    level.Class = std::u16string(entry.substr(0, first));
    if (first != std::u16string_view::npos)
      level.URL = std::u16string(entry.substr(first + 1, second == std::u16string_view::npos
                                                            ? std::u16string_view::npos
                                                            : second - first - 1));
    if (second != std::u16string_view::npos) level.Enabled = LeadingNumber(entry.substr(second + 1));
    levels.push_back(std::move(level));
  }
  if (levels.size() < static_cast<size_t>(kSlotCount)) levels = BuiltInLevels();
  std::lock_guard<std::mutex> guard(lock_);
  levels_ = std::move(levels);
  return S_OK;
}

HRESULT CMLBDriver::SaveURLInfo() {
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const MLBLevel& level : levels_)
      text += level.Class + u"," + level.URL + u"," + Decimal(level.Enabled) + u";";
  }
  const std::u16string path = URLInfoPath();
  if (path.empty()) return E_FAIL;
  CreatePathDirectories(path.c_str());
  if (!PathIsDirectoryW(dataFolder_.c_str())) {
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error ? error : ERROR_PATH_NOT_FOUND);
  }
  return platform::WriteFileAtomically(platform::Utf16ToUtf8(path), text.data(),
                                       text.size() * sizeof(char16_t), 0644);
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

// The information document stays a resource; nothing reads it from here.
HRESULT CMLBDriver::GetDriverInfo(BSTR* info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return S_OK;
}

HRESULT CMLBDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CMLBPPCommand, command, pages);
}

// ---- IMLBDriver ------------------------------------------------------------------------

namespace {
HRESULT CopyText(const std::u16string& text, BSTR* value) {
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}
}  // namespace

HRESULT CMLBDriver::get_URL(LONG index, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<LONG>(levels_.size())) return E_FAIL;
  return CopyText(levels_[index].URL, value);
}

HRESULT CMLBDriver::get_URLClass(LONG index, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<LONG>(levels_.size())) return E_FAIL;
  return CopyText(levels_[index].Class, value);
}

HRESULT CMLBDriver::get_URLEnabled(LONG index, LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || index >= static_cast<LONG>(levels_.size())) return E_FAIL;
  *value = levels_[index].Enabled;
  return S_OK;
}

// A field holding "," or ";" would break the cache file's rows at the next
// load, so such texts are refused.
HRESULT CMLBDriver::put_URL(LONG index, BSTR value) {
  if (index < 0) return E_FAIL;
  std::u16string text(View(value));
  if (HoldsSeparator(text)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= static_cast<LONG>(levels_.size())) levels_.resize(static_cast<size_t>(index) + 1);
  levels_[index].URL = std::move(text);
  return S_OK;
}

HRESULT CMLBDriver::put_URLClass(LONG index, BSTR value) {
  if (index < 0) return E_FAIL;
  std::u16string text(View(value));
  if (HoldsSeparator(text)) return E_INVALIDARG;
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= static_cast<LONG>(levels_.size())) levels_.resize(static_cast<size_t>(index) + 1);
  levels_[index].Class = std::move(text);
  return S_OK;
}

HRESULT CMLBDriver::put_URLEnabled(LONG index, LONG value) {
  if (index < 0) return E_FAIL;
  std::lock_guard<std::mutex> guard(lock_);
  if (index >= static_cast<LONG>(levels_.size())) levels_.resize(static_cast<size_t>(index) + 1);
  levels_[index].Enabled = value;
  return S_OK;
}

HRESULT CMLBDriver::get_StreamPtr(LONG index, IZLStreamFile** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (index < 0 || index >= kSlotCount) return E_INVALIDARG;
  *value = Stream(index).Detach();
  return S_OK;
}

HRESULT CMLBDriver::get_AutoGenURL(LONG* value) { return GetUnder(lock_, autoGenURL_, value); }
HRESULT CMLBDriver::put_AutoGenURL(LONG value) { return PutUnder(lock_, autoGenURL_, value); }
HRESULT CMLBDriver::get_ReadInt(LONG* value) { return GetUnder(lock_, readInt_, value); }
HRESULT CMLBDriver::put_ReadInt(LONG value) { return PutUnder(lock_, readInt_, value); }
HRESULT CMLBDriver::get_UpdateSchedule(LONG* value) {
  return GetUnder(lock_, updateSchedule_, value);
}
HRESULT CMLBDriver::put_UpdateSchedule(LONG value) {
  return PutUnder(lock_, updateSchedule_, value);
}
HRESULT CMLBDriver::get_UpdateTime(SYSTEMTIME* value) {
  return GetUnder(lock_, updateTime_, value);
}
HRESULT CMLBDriver::put_UpdateTime(SYSTEMTIME value) { return PutUnder(lock_, updateTime_, value); }
HRESULT CMLBDriver::get_LogInput(LONG* value) { return GetUnder(lock_, logInput_, value); }

HRESULT CMLBDriver::put_LogInput(LONG value) {
  PutUnder(lock_, logInput_, value);
  translator_->SetCopyEnabled(value != 0);
  return S_OK;
}

HRESULT CMLBDriver::get_TBDText(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  return CopyText(tbdText_, value);
}

HRESULT CMLBDriver::put_TBDText(BSTR value) {
  std::u16string text(View(value));
  std::lock_guard<std::mutex> guard(lock_);
  tbdText_ = std::move(text);
  return S_OK;
}

HRESULT CMLBDriver::get_DownloadMLBFantasyStats(LONG* value) {
  return GetUnder(lock_, downloadFantasy_, value);
}
HRESULT CMLBDriver::put_DownloadMLBFantasyStats(LONG value) {
  return PutUnder(lock_, downloadFantasy_, value);
}
HRESULT CMLBDriver::get_FantasyReadInt(LONG* value) {
  return GetUnder(lock_, fantasyReadInt_, value);
}
HRESULT CMLBDriver::put_FantasyReadInt(LONG value) {
  return PutUnder(lock_, fantasyReadInt_, value);
}
HRESULT CMLBDriver::get_ConfigPropPageHandle(LONG* value) {
  return GetUnder(lock_, configPageHandle_, value);
}
HRESULT CMLBDriver::put_ConfigPropPageHandle(LONG value) {
  return PutUnder(lock_, configPageHandle_, value);
}

// The roster and fantasy downloads and the day's refetch come with the
// download passes.

// ---- Persistence -----------------------------------------------------------------------

HRESULT CMLBDriver::Save(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL persist = VARIANT_FALSE;
  get_Persist(&persist);
  DriverAttributeWriter attributes;
  attributes.PersistFlag(persist);
  {
    std::lock_guard<std::mutex> guard(lock_);
    attributes.Text(u"@Url", url_);
    attributes.Text(u"@AutoGenURL", YesNo(autoGenURL_));
    attributes.Number(u"@ReadInt", readInt_);
    attributes.Text(u"@UpdateSchedule", YesNo(updateSchedule_));
    attributes.Number(u"@UpdateTimeHour", updateTime_.wHour);
    attributes.Number(u"@UpdateTimeMinute", updateTime_.wMinute);
    attributes.Text(u"@LogInput", YesNo(logInput_));
    attributes.Text(u"@TBDText", tbdText_);
    attributes.Text(u"@DownloadMLBFantasyStats", YesNo(downloadFantasy_));
    attributes.Number(u"@FantasyReadInt", fantasyReadInt_);
  }
  hr = attributes.WriteTo(flags, node);
  if (FAILED(hr)) return hr;
  return SaveURLInfo();
}

HRESULT CMLBDriver::Load(ULONG flags, IUnknown* node) {
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  LONG readInt = 10, hour = 0, minute = 0, fantasy = 0, fantasyInt = 15;
  std::u16string tbd = u"TBD";
  LONG schedule = -1;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"ReadInt", VT_I4, value))) return hr;
  if (hr == S_OK) readInt = value.lVal;
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"UpdateSchedule", value))) return hr;
  if (hr == S_OK) schedule = View(value.bstrVal) == u"yes" ? 1 : 0;
  // A damaged hour or minute would silently switch the daily update off.
  auto refuse = [this](const char16_t* attribute) {
    LogLine(u"CMLBDriver(Load): the attribute " + std::u16string(attribute) +
            u" is out of range.");
    return E_INVALIDARG;
  };
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeHour", VT_I4, value))) return hr;
  if (hr == S_OK) hour = value.lVal;
  if (hour < 0 || hour > 23) return refuse(u"UpdateTimeHour");
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeMinute", VT_I4, value))) return hr;
  if (hr == S_OK) minute = value.lVal;
  if (minute < 0 || minute > 59) return refuse(u"UpdateTimeMinute");
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"TBDText", value))) return hr;
  if (hr == S_OK) tbd = std::u16string(View(value.bstrVal));
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"DownloadMLBFantasyStats", value))) return hr;
  if (hr == S_OK) fantasy = View(value.bstrVal) == u"yes" ? 1 : 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"FantasyReadInt", VT_I4, value))) return hr;
  if (hr == S_OK) fantasyInt = value.lVal;
  {
    std::lock_guard<std::mutex> guard(lock_);
    readInt_ = readInt;
    if (schedule >= 0) updateSchedule_ = schedule;
    updateTime_ = TodayUtcAt(static_cast<WORD>(hour), static_cast<WORD>(minute));
    tbdText_ = std::move(tbd);
    downloadFantasy_ = fantasy;
    fantasyReadInt_ = fantasyInt;
  }
  return LoadURLInfo();
}

HRESULT CMLBDriver::Save(IStream* stream, BOOL clearDirty) {
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> texts;
  {
    std::lock_guard<std::mutex> guard(lock_);
    texts = {url_,
             YesNo(autoGenURL_),
             Decimal(readInt_),
             YesNo(updateSchedule_),
             Decimal(updateTime_.wHour),
             Decimal(updateTime_.wMinute),
             YesNo(logInput_),
             tbdText_,
             YesNo(downloadFantasy_),
             Decimal(fantasyReadInt_)};
  }
  for (const std::u16string& text : texts)
    if (FAILED(hr = platform::BstrWriteToStream(stream, Bstr(text).Get()))) return hr;
  return SaveURLInfo();
}

// Each setting is taken as it is read, so a stream cut short leaves the
// settings before the cut changed and those after it as they were.
HRESULT CMLBDriver::Load(IStream* stream) {
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  for (int field = 0; field < 10; ++field) {
    Bstr text;
    if (FAILED(hr = platform::BstrReadFromStream(stream, text.Out()))) return hr;
    const std::u16string_view value = text.View();
    const bool yes = value == u"yes";
    const LONG number = LeadingNumber(value);
    bool translatorCopy = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      switch (field) {
        case 0: url_ = std::u16string(value); break;
        case 1: autoGenURL_ = yes; break;
        case 2: readInt_ = number; break;
        case 3: updateSchedule_ = yes; break;
        case 4: updateTime_.wHour = static_cast<WORD>(number); break;
        case 5: updateTime_.wMinute = static_cast<WORD>(number); break;
        case 6: logInput_ = yes; translatorCopy = true; break;
        case 7: tbdText_ = std::u16string(value); break;
        case 8: downloadFantasy_ = yes; break;
        case 9: fantasyReadInt_ = number; break;
      }
    }
    if (translatorCopy) translator_->SetCopyEnabled(yes);
  }
  return LoadURLInfo();
}
