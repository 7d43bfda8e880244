#include "CSTATSDriver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "DriverHelpers.h"
#include "FileUtilities.h"
#include "XmlHelpers.h"
#include "XmlValueEncoding.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/curlglobal.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "platform/systemtime.h"
#include "platform/unicode.h"

using platform::Bstr;
using platform::ComPtr;
using platform::CriticalSectionLock;

namespace {

using driver_helpers::YesNo;

// The downloads' body writer; the transfers replace it with theirs.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

std::u16string_view View(BSTR text) { return std::u16string_view(text ? text : u"", SysStringLen(text)); }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
           return lower(x) == lower(y);
         });
}

std::u16string NameOf(IXMLDOMNode* node) {
  Bstr name;
  node->get_nodeName(name.Out());
  return std::u16string(View(name.Get()));
}

bool IsBlank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; });
}

// Takes the games that came without their id out of translated scores and
// answers how many. The database makes up a key for an empty one, so each
// pass over the same file would add every such game again as a new row that
// no later pass can update. A document that asks the database to look the id
// up (a Resolve naming COMPID) is left as it is.
size_t RemoveGamesWithoutId(IXMLDOMDocument* document) {
  ComPtr<IXMLDOMElement> root;
  if (FAILED(document->get_documentElement(root.ReleaseAndGetAddressOf())) || !root) return 0;
  std::vector<ComPtr<IXMLDOMNode>> games;
  std::u16string table;  // the nearest preceding Table element's
  ComPtr<IXMLDOMNode> child;
  root->get_firstChild(child.ReleaseAndGetAddressOf());
  while (child) {
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT) {
      const std::u16string name = NameOf(child.Get());
      Bstr text;
      if (name == u"Table") {
        if (GetXmlAttribute(child.Get(), u"name", text.Out()) == S_OK)
          table = std::u16string(View(text.Get()));
      } else if (name == u"Resolve") {
        if (GetXmlChildText(u"Field", child.Get(), text.Out()) == S_OK &&
            EqualsNoCase(View(text.Get()), u"COMPID"))
          return 0;
      } else if (name == u"Record") {
        std::u16string recordTable = table;
        if (GetXmlAttribute(child.Get(), u"Table", text.Out()) == S_OK && text.Length() > 0)
          recordTable = std::u16string(View(text.Get()));
        const std::u16string_view suffix = u"_COMPETITIONS";
        const bool game = recordTable.size() > suffix.size() &&
                          EqualsNoCase(std::u16string_view(recordTable).substr(
                                           recordTable.size() - suffix.size()),
                                       suffix);
        // The first element of the name, matched without case as the database does.
        ComPtr<IXMLDOMNode> field;
        if (game) child->get_firstChild(field.ReleaseAndGetAddressOf());
        while (field) {
          DOMNodeType fieldType = NODE_INVALID;
          field->get_nodeType(&fieldType);
          if (fieldType == NODE_ELEMENT && EqualsNoCase(NameOf(field.Get()), u"COMPID")) {
            Bstr id;
            field->get_text(id.Out());
            if (IsBlank(View(id.Get()))) games.push_back(child);
            break;
          }
          ComPtr<IXMLDOMNode> next;
          field->get_nextSibling(next.ReleaseAndGetAddressOf());
          field = next;
        }
      }
    }
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.ReleaseAndGetAddressOf());
    child = next;
  }
  for (const auto& game : games) {
    ComPtr<IXMLDOMNode> removed;
    root->removeChild(game.Get(), removed.ReleaseAndGetAddressOf());
  }
  return games.size();
}

// The current UTC date at the given hour and minute.
SYSTEMTIME TodayAt(WORD hour, WORD minute) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  now.wHour = hour;
  now.wMinute = minute;
  now.wSecond = 0;
  now.wMilliseconds = 0;
  return now;
}

HRESULT WriteAttribute(ULONG flags, IXMLDOMDocument* document, IXMLDOMElement* element,
                       const OLECHAR* path, const VARIANT& value) {
  return XmlWriteValue(flags, document, element, path, value, FALSE, nullptr, value.vt);
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CSTATSDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CSTATSPPConfig),
      XmlPageRow(&CLSID_CSTATSPPLeagues),
      XmlPageRow(&CLSID_CSTATSPPConferences),
      XmlPageRow(&CLSID_CSTATSPPDivisions),
      XmlPageRow(&CLSID_CSTATSPPTeams),
      XmlPageRow(&CLSID_CSTATSPPRosters),
      XmlPageRow(&CLSID_CSTATSPPSchedule),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CSTATSDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CSTATSDriver>;
  // The driver form: the object base's map and IKiv2Driver.
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, ISTATSDriver>()});
  return map;
}

const std::vector<std::u16string>& CSTATSDriver::StatsLeagueCodes() {
  static const std::vector<std::u16string> codes = {u"CBK", u"CFB", u"MLB", u"NBA", u"NFL",
                                                    u"NHL", u"WCBK", u"WNBA", u"MLS", u"CFL"};
  return codes;
}

// ---- Life ------------------------------------------------------------------------------

CSTATSDriver::CSTATSDriver() { updateTime_ = TodayAt(0, 0); }

HRESULT CSTATSDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;

  if (platform::CurlGlobalInit(CURL_GLOBAL_ALL) != CURLE_OK) return E_FAIL;
  curlStarted_ = true;
  curl_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!curl_ || !multi_) return E_OUTOFMEMORY;
  platform::CurlSetHandleDefaults(curl_);
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(curl_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(curl_, CURLOPT_HTTPPROXYTUNNEL, 1L);

  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  translator_ = std::make_unique<CFeedTranslator>(u"stats_", driverFolder_);

  // Made here rather than on the first data, so that Disconnect on another
  // thread can end a prompt wait under way.
  CFeedReceiver::Peer peer;
  peer.writeString = [this](const std::u16string& text) {
    ComPtr<IZLStreamTcp> stream = FeedStream();
    return stream ? stream->WriteString(Bstr(text).Get()) : E_POINTER;
  };
  peer.log = [this](const std::u16string& line) { LogLine(line); };
  peer.credentials = [this](std::u16string& user, std::u16string& password) {
    CriticalSectionLock lock(ObjectLock());
    user = std::u16string(usn_.View());
    password = std::u16string(psw_.View());
  };
  peer.newsEnabled = [this] {
    CriticalSectionLock lock(ObjectLock());
    return newsEnabled_ != 0;
  };
  peer.translator = translator_.get();
  peer.client = &CSportsDBClient::Instance();
  receiver_ = std::make_unique<CFeedReceiver>(std::move(peer));

  hr = JoinModule(DriverLogPath(kSettingsKey, u"stats.log"));
  if (FAILED(hr)) return hr;
  updateSchedule_ = 1;
  logInput_ = 0;

  ComPtr<IZLStreamTcp> stream;
  if (FAILED(CoCreateInstance(CLSID_CZLStreamTcp, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                              stream.ReleaseAndGetVoidAddressOf())) ||
      !stream)
    return E_POINTER;
  SetFeedStream(stream.Get());

  hr = PrepareInputFolders();
  if (FAILED(hr)) return hr;
  scoresPeriod_ = kDefaultScoresPeriod;
  teamsPeriod_ = kDefaultTeamsPeriod;
  return S_OK;
}

HRESULT CSTATSDriver::PrepareInputFolders() {
  const std::optional<std::string> common = platform::CommonAppDataFolder(true);
  if (!common) return E_FAIL;
  std::u16string base = platform::Utf8ToUtf16(*common);
  OLECHAR path[MAX_PATH] = {};
  const std::pair<const char16_t*, std::u16string*> folders[] = {{u"Latest", &latestFolder_},
                                                                  {u"Log", &logFolder_}};
  for (const auto& [leaf, target] : folders) {
    if (base.size() >= MAX_PATH) return E_FAIL;
    std::char_traits<char16_t>::copy(path, base.c_str(), base.size() + 1);
    for (const char16_t* part : {u"Zanovar", u"Kiv2", u"STATS", u"Input", leaf})
      if (!PathAppendW(path, part)) return E_FAIL;
    PathAddBackslashW(path);
    *target = path;
    const HRESULT hr = CreatePathDirectories(path);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Whatever FinalConstruct got to is undone here, also after it failed;
// the transfer handles go with the memory (the destructor).
void CSTATSDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

CSTATSDriver::~CSTATSDriver() {
  if (multi_) curl_multi_cleanup(multi_);
  multi_ = nullptr;
  if (curl_) curl_easy_cleanup(curl_);
  curl_ = nullptr;
  if (curlStarted_) platform::CurlGlobalCleanup();
  curlStarted_ = false;
}

HRESULT CSTATSDriver::CloseConnection() {
  bool wasOpen = false;
  const HRESULT hr = CloseFeedStream(&wasOpen);
  if (FAILED(hr)) return hr;
  if (wasOpen) {
    Bstr host;
    if (ComPtr<IZLStreamTcp> stream = FeedStream()) stream->get_OutputList(0, host.Out());
    LogLine(u"CSTATSDriver(CloseConnection): Connection to " + std::u16string(host.View()) +
            u" is closed.");
  }
  return S_OK;
}

void CSTATSDriver::LogLine(const std::u16string& line) { DriverLog().WriteLine(line.c_str(), 1); }

// ---- Connect ---------------------------------------------------------------------------

HRESULT CSTATSDriver::StoreSeed(UINT id, const char16_t* loading, const char16_t* persisting,
                                ComPtr<IXMLDOMDocument>& document) {
  LogLine(loading);
  HRESULT hr = LoadXmlResource(id, "XML", document.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !document) return E_POINTER;
  LogLine(persisting);
  return CSportsDBClient::Instance().PersistDocument(document.Get());
}

HRESULT CSTATSDriver::ConnectDriver(LONG* error) {
  ForgetMissingSettings();
  RememberClearAtConnect();
  receiver_->RearmPromptWaits();
  // The tables, seeds, rules and lookups are set up by the worker's first
  // pass (SetUpConnection): the caller's thread is not held for them. The
  // two passes posted here wait for that set-up on the download thread.
  HRESULT hr = StartWorker();
  if (FAILED(hr)) return hr;
  hr = StartWorkerThread();
  if (FAILED(hr)) return hr;
  RefreshTeams();
  RefreshScores();
  return ConnectChildren(error);
}

HRESULT CSTATSDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  LogLine(u"Loading database schema . . .");
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) return E_POINTER;
  hr = client.LoadSchema(schema.Get(), u"StatsSports");
  if (FAILED(hr)) return hr;

  ComPtr<IXMLDOMDocument> leagues, conferences, divisions;
  if (stop_) return E_ABORT;
  hr = StoreSeed(240, u"Loading league doc . . .", u"Persisting league doc to database . . .",
                 leagues);
  if (FAILED(hr)) return hr;
  if (stop_) return E_ABORT;
  hr = StoreSeed(216, u"Loading conferences doc . . .",
                 u"Persisting conferences doc to database . . .", conferences);
  if (FAILED(hr)) return hr;
  if (stop_) return E_ABORT;
  hr = StoreSeed(237, u"Loading divisions doc . . .",
                 u"Persisting divisions doc to database . . .", divisions);
  if (FAILED(hr)) return hr;
  LogLine(u"All internal docs persisted to database . . .");

  ComPtr<IZLCACommand> command;
  hr = CreateTextCommand(u"SELECT * FROM LEAGUES", command.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IZLXmlPersist> persist;
  hr = command->QueryInterface(IID_IZLXmlPersist, persist.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  Bstr commandXml;
  hr = persist->SaveXml(0, commandXml.Out());
  if (FAILED(hr)) return hr;

  // Without rules every later translation fails, so the operator learns
  // of it here.
  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(kRulesFile, &rulesFailure);
  if (hr != S_OK) LogLine(u"CSTATSDriver(Connect): " + rulesFailure);

  ComPtr<IXMLDOMDocument> selected;
  hr = client.SelectLeagues(selected.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!selected) return E_POINTER;
  {
    CriticalSectionLock lock(ObjectLock());
    leagues_ = selected;
  }
  translator_->SetTranslatorLookup(u"Leagues", selected.Get());
  translator_->SetTranslatorLookup(u"Divisions", divisions.Get());
  translator_->SetTranslatorLookup(u"Conferences", conferences.Get());
  if (stop_) return E_ABORT;
  // The teams stored so far serve the feed at once; the team pass hands
  // them over again when it has stored the service's.
  return HandTeamsToTranslator();
}

HRESULT CSTATSDriver::HandTeamsToTranslator() {
  ComPtr<IXMLDOMDocument> teams;
  HRESULT hr = CSportsDBClient::Instance().SelectAllTeams(teams.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!teams) return E_POINTER;
  return translator_->SetTranslatorLookup(u"Teams", teams.Get());
}

// New settings: both passes again, each behind a pass of its kind that
// started with the old ones. A driver that is not connected runs them at
// its Connect.
HRESULT CSTATSDriver::Reconnect() {
  ForgetMissingSettings();
  Bstr user, password;
  HRESULT hr = get_Usn(user.Out());
  if (FAILED(hr)) return hr;
  hr = get_Psw(password.Out());
  if (FAILED(hr)) return hr;
  PostPass("teams", &CSTATSDriver::TeamsPass, true);
  PostPass("scores", &CSTATSDriver::ScoresPass, true);
  return S_OK;
}

bool CSTATSDriver::PostPass(const char* key, bool (CSTATSDriver::*pass)(), bool behindRunning) {
  const bool teams = pass == &CSTATSDriver::TeamsPass;
  return PostDownload(
      key,
      [this, pass, teams](CDownloadCancel& cancel) {
        {
          std::lock_guard<std::recursive_mutex> guard(passLock_);
          cancel_ = &cancel;
          (this->*pass)();
          cancel_ = nullptr;
        }
        if (teams && !cancel.Cancelled()) HandTeamsToTranslator();
      },
      behindRunning);
}

bool CSTATSDriver::RefreshScores() { return PostPass("scores", &CSTATSDriver::ScoresPass, false); }
bool CSTATSDriver::RefreshTeams() { return PostPass("teams", &CSTATSDriver::TeamsPass, false); }
bool CSTATSDriver::RunTeamTimer() { return RefreshTeams(); }

// ---- The download passes ---------------------------------------------------------------

namespace {

// A transfer's memory stream: header text or body bytes up to a limit.
struct TransferBuffer {
  std::string* data;
  size_t limit;
  bool header;
  CURL* curl = nullptr;  // the body's transfer, whose announced length sizes it
  bool overflow = false;
};

// Appends what libcurl hands over; past the limit it answers 0, which
// fails the transfer. A new status line starts the header text afresh, so
// only the final answer of a redirect counts. A body whose length the
// answer announced is given its room at once rather than regrown and
// copied while a large file arrives; a length over the limit ends it before
// any memory is spent.
size_t AppendToBuffer(char* bytes, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<TransferBuffer*>(user);
  const size_t length = size * count;
  if (buffer->header && length >= 5 && std::string_view(bytes, 5) == "HTTP/") buffer->data->clear();
  if (buffer->curl && buffer->data->empty()) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(buffer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0) {
      if (static_cast<std::uint64_t>(announced) > buffer->limit) {
        buffer->overflow = true;
        return 0;
      }
      buffer->data->reserve(static_cast<size_t>(announced));
    }
  }
  if (buffer->data->size() + length > buffer->limit) {
    buffer->overflow = true;
    return 0;
  }
  buffer->data->append(bytes, length);
  return length;
}

// One transfer on `easy` through `multi`, whose wait a cancel can wake:
// Disconnect ends a transfer to a slow or silent host at once rather than
// after the transfer's time-outs. CURLE_ABORTED_BY_CALLBACK when cancelled
// before or during the transfer.
CURLcode RunTransfer(CURLM* multi, CURL* easy, CDownloadCancel* cancel) {
  if (cancel && !cancel->Arm([multi] { curl_multi_wakeup(multi); })) return CURLE_ABORTED_BY_CALLBACK;
  CURLcode result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
          if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
        break;
      }
      if (cancel && cancel->Cancelled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // The wait ends with the sockets, libcurl's own time-outs or a
      // cancel's wake-up, whichever comes first.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    curl_multi_remove_handle(multi, easy);
  }
  if (cancel) cancel->Disarm();
  return result;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}


std::tm LocalNow() {
  std::tm now{};
  platform::LocalTime(platform::WallClockNow().tv_sec, now);
  return now;
}

std::string DateText(const std::tm& day) { return platform::FormatTime("%Y-%m-%d", day); }

}  // namespace

void CSTATSDriver::LogLine(const std::string& line) { LogLine(platform::Utf8ToUtf16(line)); }

void CSTATSDriver::LogMissingSetting(const std::u16string& line, const std::u16string& key) {
  {
    std::lock_guard<std::mutex> guard(missingLock_);
    if (!missingSaid_.insert(line + u'\n' + key).second) return;
  }
  LogLine(line);
}

void CSTATSDriver::ForgetMissingSettings() {
  std::lock_guard<std::mutex> guard(missingLock_);
  missingSaid_.clear();
}

std::string CSTATSDriver::ServiceAddress(const std::u16string& fileName) {
  const std::u16string host = ReadSettingText(kSettingsKey, u"ServiceHost");
  if (host.empty()) {
    LogMissingSetting(u"STATS service host is not configured.");
    return {};
  }
  if (!IsServiceHost(host)) {
    LogMissingSetting(u"Invalid STATS service host.", host);
    return {};
  }
  std::u16string user;
  {
    CriticalSectionLock lock(ObjectLock());
    user = std::u16string(usn_.View());
  }
  bool unmappable = false;
  const std::string userBytes = platform::WideToAnsi(user, &unmappable);
  if (unmappable) {
    LogLine(u"The STATS user name holds a character the service cannot take.");
    return {};
  }
  char* escaped = curl_easy_escape(curl_, userBytes.data(), static_cast<int>(userBytes.size()));
  if (!escaped) return {};
  std::string address = "http://" + platform::Utf16ToUtf8(host) + "/" + escaped + "/";
  curl_free(escaped);
  if (!fileName.empty()) address += platform::Utf16ToUtf8(fileName) + ".XML";
  return address;
}

// One request on the driver's easy handle. The credentials go to libcurl
// apart from the address, so no address (and no log line) carries them.
HRESULT CSTATSDriver::Perform(const std::string& address, bool body, std::string& header,
                              std::string& bytes, long& code) {
  std::lock_guard<std::recursive_mutex> pass(passLock_);
  std::u16string user, password;
  {
    CriticalSectionLock lock(ObjectLock());
    user = std::u16string(usn_.View());
    password = std::u16string(psw_.View());
  }
  bool unmappable = false;
  const std::string userBytes = platform::WideToAnsi(user, &unmappable);
  bool passwordUnmappable = false;
  const std::string passwordBytes = platform::WideToAnsi(password, &passwordUnmappable);
  if (unmappable || passwordUnmappable) {
    LogLine(u"The STATS login holds a character the service cannot take.");
    return E_INVALIDARG;
  }
  char error[CURL_ERROR_SIZE] = {};
  TransferBuffer head{&header, limits_.maxHeaderBytes, true};
  TransferBuffer content{&bytes, limits_.maxBodyBytes, false, curl_};
  header.clear();
  bytes.clear();
  curl_easy_setopt(curl_, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl_, CURLOPT_USERNAME, userBytes.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, passwordBytes.c_str());
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &AppendToBuffer);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendToBuffer);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &content);
  if (body) {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, limits_.totalTimeoutMs);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, limits_.maxRedirects);
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl_, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = RunTransfer(multi_, curl_, cancel_);
  // Nothing of this request stays on the handle for the next one.
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, "");
  // A cancelled transfer is no failure of the service: nothing is logged.
  if (result == CURLE_ABORTED_BY_CALLBACK) return E_ABORT;
  if (head.overflow || content.overflow) {
    LogLine("Download of " + address + " stopped at the size limit.");
    return E_FAIL;
  }
  if (result != CURLE_OK) {
    LogLine(std::string("libcURL error: ") + (error[0] ? error : curl_easy_strerror(result)));
    return E_FAIL;
  }
  code = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
  return S_OK;
}

HRESULT CSTATSDriver::FetchHeader(const std::string& address, std::u16string& lastModified) {
  lastModified.clear();
  std::string header, bytes;
  long code = 0;
  HRESULT hr = Perform(address, false, header, bytes, code);
  if (FAILED(hr)) return hr;
  if (code != 200) {
    LogLine("Failed to get the header of " + address + " with http code: " + std::to_string(code) + ".");
    return E_FAIL;
  }
  size_t start = 0;
  while (start < header.size()) {
    size_t end = header.find("\r\n", start);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    if (name != "last-modified") continue;
    const size_t from = line.find(": ");
    std::string value = from == std::string::npos ? line.substr(colon + 1) : line.substr(from);
    const size_t first = value.find_first_not_of(" :");
    const size_t last = value.find_last_not_of(" :");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    lastModified = platform::Utf8ToUtf16(value);
    break;
  }
  return S_OK;
}

std::u16string CSTATSDriver::BodyText(const std::string& bytes) { return DecodeFeedText(bytes); }

HRESULT CSTATSDriver::FetchBody(const std::string& address, std::string& bytes,
                                std::u16string& text) {
  text.clear();
  try {
    std::string header;
    long code = 0;
    HRESULT hr = Perform(address, true, header, bytes, code);
    if (FAILED(hr)) return hr;
    if (code != 200) {
      LogLine("Failed to download file " + address + " with http code: " + std::to_string(code) + ".");
      return E_FAIL;
    }
    text = BodyText(bytes);
    return S_OK;
  } catch (const std::exception&) {
    const DWORD code = GetLastError();
    LogLine("A libcurl error has occurred. Message: " +
            platform::Utf16ToUtf8(GetErrorMessageText(code)) + ", Code: " + std::to_string(code));
    return E_FAIL;
  }
}

HRESULT CSTATSDriver::DownloadFile(const std::u16string& name, LONG& unchanged,
                                   std::u16string& text, std::u16string& modified) {
  unchanged = 0;
  text.clear();
  bool noUser;
  {
    CriticalSectionLock lock(ObjectLock());
    noUser = usn_.Length() == 0;
  }
  if (noUser) {
    LogMissingSetting(u"Invalid username.");
    return E_FAIL;
  }
  const std::string address = ServiceAddress(name);
  if (address.empty()) return E_FAIL;
  HRESULT hr = FetchHeader(address, modified);
  if (FAILED(hr)) return hr;
  {
    CriticalSectionLock lock(ObjectLock());
    const auto known = lastModified_.find(name);
    if (known != lastModified_.end() && !known->second.empty() && EqualNoCase(known->second, modified)) {
      unchanged = 1;
      return S_OK;
    }
  }
  LogLine("Downloading " + address);
  std::string bytes;
  hr = FetchBody(address, bytes, text);
  if (FAILED(hr)) return hr;
  if (const auto path = platform::NativePath((latestFolder_ + name + u".xml").c_str()))
    platform::WriteFileAtomically(*path, bytes.data(), bytes.size());
  SaveInputCopy(name, bytes);
  return S_OK;
}

// An answer without Last-Modified records nothing, so that file is fetched
// on every pass.
void CSTATSDriver::RecordModified(const std::u16string& name, const std::u16string& value) {
  if (value.empty()) return;
  CriticalSectionLock lock(ObjectLock());
  lastModified_[name] = value;
}

void CSTATSDriver::SaveInputCopy(const std::u16string& name, const std::string& bytes) {
  {
    CriticalSectionLock lock(ObjectLock());
    if (!logInput_) return;
  }
  const std::tm now = LocalNow();
  const std::u16string folder = logFolder_ + platform::Utf8ToUtf16(DateText(now)) + u"/";
  if (FAILED(CreatePathDirectories(folder.c_str()))) return;
  const std::u16string file =
      folder + platform::Utf8ToUtf16(platform::FormatTime("%H%M%S", now)) + u"-" + name + u".xml";
  if (const auto path = platform::NativePath(file.c_str()))
    platform::WriteFileAtomically(*path, bytes.data(), bytes.size());
}

// Only dated folders directly in the Log folder go; no link is followed.
void CSTATSDriver::PruneLogFolders() {
  const auto root = platform::NativePath(logFolder_.c_str());
  if (!root) return;
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(*root, error), end; !error && it != end; it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (!fs::is_directory(status)) continue;
    if (it->path().filename().string().find('.') != std::string::npos) continue;
    folders.push_back(it->path());
  }
  if (folders.size() <= 3) return;
  std::sort(folders.begin(), folders.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  for (size_t i = 0; i + 3 < folders.size(); ++i) {
    std::error_code ignored;
    for (fs::directory_iterator it(folders[i], ignored), end; !ignored && it != end; it.increment(ignored))
      if (!fs::is_directory(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
    fs::remove(folders[i], ignored);
  }
}

HRESULT CSTATSDriver::CheckConnection() {
  bool noUser;
  {
    CriticalSectionLock lock(ObjectLock());
    noUser = usn_.Length() == 0;
  }
  if (noUser) {
    LogMissingSetting(u"Invalid username.");
    return E_FAIL;
  }
  const std::string address = ServiceAddress(u"");
  if (address.empty()) return E_FAIL;
  std::string bytes;
  std::u16string text;
  const HRESULT hr = FetchBody(address, bytes, text);
  if (FAILED(hr)) return hr;
  return bytes.empty() ? E_FAIL : S_OK;
}

// A cancel (Disconnect) ends the pass after the transfer it woke; what was
// stored stays, the rest waits for the next connection.
bool CSTATSDriver::TeamsPass() {
  std::lock_guard<std::recursive_mutex> pass(passLock_);
  connectionState_ = 0;
  if (FAILED(CheckConnection())) return false;
  LONG unchanged = 0;
  std::u16string text, modified;
  const HRESULT listed = DownloadFile(u"FILE_LIST", unchanged, text, modified);
  if (PassCancelled()) return false;
  if (FAILED(listed)) {
    fileListText_.clear();
  } else if (!unchanged) {
    fileListText_ = text;
    RecordModified(u"FILE_LIST", modified);
  }
  if (unchanged || !fileListText_.empty()) fileListState_ = 1;
  for (const std::u16string& code : StatsLeagueCodes()) {
    const std::u16string name = code + u"_TEAM_INFO";
    if (FAILED(DownloadFile(name, unchanged, text, modified))) {
      if (PassCancelled()) return false;
      continue;
    }
    if (unchanged) {
      connectionState_ = 1;
      continue;
    }
    connectionState_ = 1;
    if (FAILED(UpdateTeams(text.c_str())))
      LogLine(u"Failed to update teams for " + code);
    else
      RecordModified(name, modified);
  }
  PruneLogFolders();
  return true;
}

// A failed file is logged and the pass goes on with the next one, so one
// bad file does not hold back every league after it.
bool CSTATSDriver::ScoresPass() {
  std::lock_guard<std::recursive_mutex> pass(passLock_);
  if (FAILED(CheckConnection())) {
    if (clearRule_.Waiting() && !clearWaitSaid_.exchange(true))
      LogLine(u"The daily clear of the schedule waits for the server; the games stored are kept.");
    return false;
  }
  // The day's clear, once due, is done by the first pass that has scores
  // in hand, just before it stores them: a server that cannot be reached
  // keeps the games stored instead of leaving the outputs with none.
  const bool clearing = clearRule_.Waiting();
  struct Scores {
    std::u16string name;
    ComPtr<IXMLDOMDocument> document;
    std::u16string modified;
  };
  std::vector<Scores> held;
  bool allStored = true;
  auto store = [&](const Scores& scores) {
    if (FAILED(CSportsDBClient::Instance().PersistDocument(scores.document.Get()))) {
      LogLine(u"Failed persist scores for " + scores.name);
      allStored = false;
      return;
    }
    RecordModified(scores.name, scores.modified);
  };
  for (const std::u16string& code : StatsLeagueCodes()) {
    for (const char16_t* kind : {u"LIVE", u"LIVE_PRE", u"SCORES", u"SCORES_PRE"}) {
      const std::u16string name = code + u"_" + kind;
      if (!fileListText_.empty() && fileListText_.find(name, 1) == std::u16string::npos) continue;
      LONG unchanged = 0;
      std::u16string text, modified;
      const HRESULT fetched = DownloadFile(name, unchanged, text, modified);
      if (PassCancelled()) return false;
      if (FAILED(fetched) || unchanged) continue;
      ComPtr<IXMLDOMDocument> translated;
      if (FAILED(translator_->TranslateText(u"Scores_Xml", text.c_str(),
                                            translated.ReleaseAndGetAddressOf())) ||
          !translated) {
        LogLine(u"Failed translate scores for " + name);
        allStored = false;
        continue;
      }
      DropGamesWithoutId(translated.Get(), name);
      Scores scores{name, std::move(translated), std::move(modified)};
      if (clearing)
        held.push_back(std::move(scores));
      else
        store(scores);
    }
  }
  if (!clearing) return allStored;
  if (held.empty()) {
    if (!clearWaitSaid_.exchange(true))
      LogLine(u"The daily clear of the schedule waits for a scores file that can be read; the "
              u"games stored are kept.");
    return allStored;
  }
  clearRule_.TakeWaiting();
  clearWaitSaid_ = false;
  const HRESULT cleared = CSportsDBClient::Instance().ClearCompetitions();
  if (FAILED(cleared)) LogLine(u"Failed to clear the schedule: " + HexCode(cleared));
  for (const Scores& scores : held) store(scores);
  FireTextEvent(u"DeleteSchedule", u"DeleteSchedule");
  return allStored;
}

// Once a day, at or after the configured time: a tick missed at the exact
// minute (a busy loop, a late start) still clears that day. The clear
// itself waits for the next scores pass that reads a file, which fetches
// every file again.
void CSTATSDriver::OnHouseKeeping() {
  WORD hour, minute;
  {
    CriticalSectionLock lock(ObjectLock());
    if (!updateSchedule_) return;
    hour = updateTime_.wHour;
    minute = updateTime_.wMinute;
  }
  if (!clearRule_.Due(hour, minute)) return;
  {
    CriticalSectionLock lock(ObjectLock());
    lastModified_.clear();
  }
  clearRule_.Wait();
}

// A driver connected after today's clear time has nothing of today to
// clear; one connected before it clears today.
void CSTATSDriver::RememberClearAtConnect() {
  WORD hour, minute;
  {
    CriticalSectionLock lock(ObjectLock());
    hour = updateTime_.wHour;
    minute = updateTime_.wMinute;
  }
  clearRule_.RememberAtConnect(hour, minute);
}

UINT CSTATSDriver::ScoresPeriod() {
  CriticalSectionLock lock(ObjectLock());
  return scoresPeriod_;
}

UINT CSTATSDriver::TeamsPeriod() {
  CriticalSectionLock lock(ObjectLock());
  return teamsPeriod_;
}

void CSTATSDriver::DropGamesWithoutId(IXMLDOMDocument* scores, const std::u16string& source) {
  const size_t dropped = RemoveGamesWithoutId(scores);
  if (dropped == 0) return;
  LogLine(u"Scores from " + source + u": " + platform::Utf8ToUtf16(std::to_string(dropped)) +
          u" game(s) without an id (COMPID) were not stored");
}

HRESULT CSTATSDriver::UpdateTeams(LPCOLESTR text) {
  ComPtr<IXMLDOMDocument> translated;
  HRESULT hr = translator_->TranslateText(u"Team_Info_Xml", text, translated.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!translated) return E_POINTER;
  return CSportsDBClient::Instance().PersistDocument(translated.Get());
}

HRESULT CSTATSDriver::ReceiveFeedData(const VARIANT& data) { return receiver_->ReceiveData(data); }

// A worker waiting to answer a prompt stops at once rather than after the
// prompt delay.
void CSTATSDriver::DisconnectDriverSteps() {
  if (receiver_) receiver_->CancelPromptWaits();
}

// The driver keeps no stored-query template.
HRESULT CSTATSDriver::QueryTemplate(IZLCACommand** command) {
  if (command) *command = nullptr;
  return E_NOINTERFACE;
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

// The information document is the module's XML resource, as the TSN and NHL
// drivers answer theirs; the string table has no such entry.
HRESULT CSTATSDriver::GetDriverInfo(BSTR* info) {
  return DriverInfoFromResource(kDriverInfoId, info);
}

HRESULT CSTATSDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CPPStatsCmd, command, pages);
}

// ---- ISTATSDriver ----------------------------------------------------------------------

HRESULT CSTATSDriver::get_Usn(BSTR* value) {
  if (!value) return E_INVALIDARG;
  CriticalSectionLock lock(ObjectLock());
  return usn_.CopyTo(value);
}

HRESULT CSTATSDriver::put_Usn(BSTR value) {
  Bstr copy(View(value));
  CriticalSectionLock lock(ObjectLock());
  usn_ = std::move(copy);
  return S_OK;
}

HRESULT CSTATSDriver::get_Psw(BSTR* value) {
  if (!value) return E_POINTER;
  CriticalSectionLock lock(ObjectLock());
  return psw_.CopyTo(value);
}

HRESULT CSTATSDriver::put_Psw(BSTR value) {
  Bstr copy(View(value));
  CriticalSectionLock lock(ObjectLock());
  psw_ = std::move(copy);
  return S_OK;
}

HRESULT CSTATSDriver::get_StreamPtr(IZLStreamTcp** value) {
  if (!value) return E_POINTER;
  *value = FeedStream().Detach();
  return S_OK;
}

HRESULT CSTATSDriver::get_LogInput(LONG* value) { return GetLocked(logInput_, value); }

HRESULT CSTATSDriver::put_LogInput(LONG value) {
  PutLocked(logInput_, value);
  translator_->SetCopyEnabled(value != 0);
  return S_OK;
}

HRESULT CSTATSDriver::get_UpdateSchedule(LONG* value) { return GetLocked(updateSchedule_, value); }
HRESULT CSTATSDriver::put_UpdateSchedule(LONG value) { return PutLocked(updateSchedule_, value); }
HRESULT CSTATSDriver::get_UpdateTime(SYSTEMTIME* value) { return GetLocked(updateTime_, value); }
HRESULT CSTATSDriver::put_UpdateTime(SYSTEMTIME value) { return PutLocked(updateTime_, value); }

HRESULT CSTATSDriver::DownloadRoster(BSTR, BSTR) { return E_NOTIMPL; }

// The operator's own choice of file: read, never written.
// A failure says why in the log and to the page that asked (the box).
HRESULT CSTATSDriver::ImportFile(BSTR path) {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  if (!path) return E_FAIL;
  const auto fail = [this, path](HRESULT hr, const std::u16string& cause) {
    LogLine(u"CSTATSDriver(ImportFile): " + std::u16string(path) + u": " + cause);
    CSportsDriverModule::Instance().SetCallFailure(cause);
    return hr;
  };
  ComPtr<IXMLDOMDocument> document;
  std::u16string cause;
  if (FAILED(LoadXmlFile(path, document.ReleaseAndGetAddressOf(), &cause)) || !document)
    return fail(E_FAIL, u"it could not be loaded: " + cause);
  ComPtr<IXMLDOMElement> root;
  if (FAILED(document->get_documentElement(root.ReleaseAndGetAddressOf())) || !root) return E_FAIL;
  // Rules put in place after the connection are taken now.
  if (!translator_->HasRule(u"Scores_Xml") || !translator_->HasRule(u"Team_Info_Xml")) {
    std::u16string rulesFailure;
    if (translator_->LoadTranslationRules(kRulesFile, &rulesFailure) != S_OK)
      return fail(E_FAIL, rulesFailure);
  }
  std::u16string upper(View(path));
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; });
  if (upper.find(u"TEAM_INFO") != std::u16string::npos) {
    Bstr text;
    HRESULT hr = document->get_xml(text.Out());
    if (FAILED(hr)) return hr;
    return UpdateTeams(text.Get() ? text.Get() : u"");
  }
  ComPtr<IXMLDOMDocument> translated;
  HRESULT hr = translator_->Translate(u"Scores_Xml", document.Get(), translated.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!translated) return E_POINTER;
  DropGamesWithoutId(translated.Get(), std::u16string(View(path)));
  hr = CSportsDBClient::Instance().PersistDocument(translated.Get());
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CSTATSDriver::get_NewsEnabled(LONG* value) { return GetLocked(newsEnabled_, value); }

HRESULT CSTATSDriver::put_NewsEnabled(LONG value) {
  CriticalSectionLock lock(ObjectLock());
  if (newsEnabled_ == value) return S_FALSE;
  newsEnabled_ = value;
  return S_OK;
}

HRESULT CSTATSDriver::get_ConnectionState(LONG* value) {
  if (!value) return E_POINTER;
  *value = connectionState_.load();
  return S_OK;
}

HRESULT CSTATSDriver::get_FileListState(LONG* value) {
  if (!value) return E_POINTER;
  *value = fileListState_.load();
  return S_OK;
}

// ---- Persistence -----------------------------------------------------------------------

HRESULT CSTATSDriver::Save(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  Bstr scrambled;
  HRESULT hr = ScrambleText(psw_.Get(), scrambled.Out());
  if (FAILED(hr)) return hr;
  // A code unit XML cannot carry would give a file whose password does
  // not load back.
  if (!IsXmlSafeText(scrambled.View())) {
    LogLine(u"CSTATSDriver(Save): the password holds a character that cannot be saved.");
    return E_INVALIDARG;
  }
  hr = Base::Save(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> document;
  hr = element->get_ownerDocument(document.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;

  VARIANT_BOOL persist = VARIANT_FALSE;
  get_Persist(&persist);
  platform::Variant value;
  auto text = [&](std::u16string_view t) {
    value.Clear();
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    return value.bstrVal ? S_OK : E_OUTOFMEMORY;
  };
  auto write = [&](const OLECHAR* path) {
    return WriteAttribute(flags, document.Get(), element.Get(), path, value);
  };
  value.vt = VT_BOOL;
  value.boolVal = persist;
  if (FAILED(hr = write(u"@PersistConfig"))) return hr;
  if (FAILED(hr = text(usn_.View())) || FAILED(hr = write(u"@Usn"))) return hr;
  if (FAILED(hr = text(scrambled.View())) || FAILED(hr = write(u"@Psw"))) return hr;
  if (FAILED(hr = text(YesNo(updateSchedule_))) || FAILED(hr = write(u"@UpdateSchedule")))
    return hr;
  value.Clear();
  value.vt = VT_I4;
  value.lVal = updateTime_.wHour;
  if (FAILED(hr = write(u"@UpdateTimeHour"))) return hr;
  value.lVal = updateTime_.wMinute;
  if (FAILED(hr = write(u"@UpdateTimeMinute"))) return hr;
  if (FAILED(hr = text(YesNo(newsEnabled_))) || FAILED(hr = write(u"@NewsEnabled"))) return hr;
  value.Clear();
  value.vt = VT_UI4;
  value.ulVal = scoresPeriod_;
  if (FAILED(hr = write(u"@IntervalDownloadScores"))) return hr;
  value.ulVal = teamsPeriod_;
  return write(u"@IntervalDownloadTeams");
}

HRESULT CSTATSDriver::Load(ULONG flags, IUnknown* node) {
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"Usn", value))) return hr;
  if (hr == S_OK) usn_ = Bstr(View(value.bstrVal));
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"LogInput", value))) return hr;
  if (hr == S_OK) {
    logInput_ = 0;
    translator_->SetCopyEnabled(false);
  }
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"Psw", value))) return hr;
  if (hr == S_OK) {
    Bstr password;
    if (FAILED(hr = UnscrambleText(value.bstrVal, password.Out()))) return hr;
    psw_ = std::move(password);
  }
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"UpdateSchedule", value))) return hr;
  if (hr == S_OK) updateSchedule_ = View(value.bstrVal) == u"yes" ? 1 : 0;

  // Out-of-range values would silently switch the daily clear off, or run
  // a pass at every turn of the connecting thread's loop.
  auto refuse = [this](const char16_t* attribute) {
    LogLine(u"CSTATSDriver(Load): the attribute " + std::u16string(attribute) +
            u" is out of range.");
    return E_INVALIDARG;
  };
  LONG hour = 0, minute = 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeHour", VT_I4, value))) return hr;
  if (hr == S_OK) hour = value.lVal;
  if (hour < 0 || hour > 23) return refuse(u"UpdateTimeHour");
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeMinute", VT_I4, value))) return hr;
  if (hr == S_OK) minute = value.lVal;
  if (minute < 0 || minute > 59) return refuse(u"UpdateTimeMinute");
  if (FAILED(hr = ReadXmlAttributeValue(element.Get(), u"NewsEnabled", value))) return hr;
  if (hr == S_OK) newsEnabled_ = View(value.bstrVal) == u"yes" ? 1 : 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"IntervalDownloadScores", VT_UI4, value))) return hr;
  if (hr == S_OK) {
    if (value.ulVal == 0) return refuse(u"IntervalDownloadScores");
    scoresPeriod_ = value.ulVal;
  }
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"IntervalDownloadTeams", VT_UI4, value))) return hr;
  if (hr == S_OK) {
    if (value.ulVal == 0) return refuse(u"IntervalDownloadTeams");
    teamsPeriod_ = value.ulVal;
  }
  updateTime_ = TodayAt(static_cast<WORD>(hour), static_cast<WORD>(minute));
  return S_OK;
}

HRESULT CSTATSDriver::Save(IStream* stream, BOOL clearDirty) {
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  Bstr scrambled;
  if (FAILED(hr = ScrambleText(psw_.Get(), scrambled.Out()))) return hr;
  const Bstr schedule(YesNo(updateSchedule_)), news(YesNo(newsEnabled_));
  for (BSTR text : {usn_.Get(), scrambled.Get(), schedule.Get(), news.Get()})
    if (FAILED(hr = platform::BstrWriteToStream(stream, text))) return hr;
  return S_OK;
}

HRESULT CSTATSDriver::Load(IStream* stream) {
  CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  Bstr user, scrambled, schedule, news;
  for (Bstr* text : {&user, &scrambled, &schedule, &news})
    if (FAILED(hr = platform::BstrReadFromStream(stream, text->Out()))) return hr;
  Bstr password;
  if (FAILED(hr = UnscrambleText(scrambled.Get(), password.Out()))) return hr;
  usn_ = std::move(user);
  psw_ = std::move(password);
  logInput_ = 0;
  translator_->SetCopyEnabled(false);
  updateSchedule_ = schedule.View() == u"yes" ? 1 : 0;
  newsEnabled_ = news.View() == u"yes" ? 1 : 0;
  return S_OK;
}
