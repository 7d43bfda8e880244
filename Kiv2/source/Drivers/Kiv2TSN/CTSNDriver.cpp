#include "CTSNDriver.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <vector>

#include "CFeedOpenStatus.h"
#include "DriverHelpers.h"
#include "HttpDownload.h"
#include "OpenUnlessStopping.h"
#include "XmlHelpers.h"
#include "XmlValueEncoding.h"
#include "ZLSTcp.h"
#include "TsnWebText.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/registrar.h"
#include "platform/stream.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;

const CLSID CLSID_TSNFeedStream = {
    0xBDDDF081, 0x8FE7, 0x456D, {0x90, 0x0C, 0x6A, 0x09, 0xFA, 0x21, 0xD4, 0x6E}};

namespace {

using driver_helpers::YesNo;

// The conference leagues of this module's database: games between their
// teams are selected by the home team's conference.
const struct ConferenceLeagues {
  ConferenceLeagues() { CSportsDBClient::Instance().SetConferenceLeagues({u"103", u"104"}); }
} kConferenceLeagues;

// Today's local date at the given hour and minute.
SYSTEMTIME TodayAt(WORD hour, WORD minute) {
  std::tm now{};
  platform::LocalTime(platform::WallClockNow().tv_sec, now);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(now.tm_year + 1900);
  time.wMonth = static_cast<WORD>(now.tm_mon + 1);
  time.wDay = static_cast<WORD>(now.tm_mday);
  time.wDayOfWeek = static_cast<WORD>(now.tm_wday);
  time.wHour = hour;
  time.wMinute = minute;
  return time;
}

// "server a.example port 4500", as the feed's failures name where they were.
std::u16string Endpoint(const std::u16string& server, LONG port) {
  return u"server " + server + u" port " + driver_helpers::Decimal(port);
}

// A copy of `text` that keeps a null string null.
HRESULT CopyOf(BSTR text, Bstr& copy) {
  copy.Reset();
  if (!text) return S_OK;
  copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
  return copy.Get() ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- Class data ------------------------------------------------------------------------

XmlPropMapEntry* CTSNDriver::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(ObjectXmlRows(), std::array{
      XmlPageRow(&CLSID_CTSNPPConfig),
      XmlPageRow(&CLSID_CTSNPPLeagues),
      XmlPageRow(&CLSID_CTSNPPConferences),
      XmlPageRow(&CLSID_CTSNPPDivisions),
      XmlPageRow(&CLSID_CTSNPPTeams),
      XmlPageRow(&CLSID_CTSNPPRosters),
      XmlPageRow(&CLSID_CTSNPPSchedule),
      XmlPageRow(&CLSID_CTSNPPNews),
  });
  return XmlPropMapOf(map, count);
}

std::span<const platform::InterfaceEntry> CTSNDriver::InterfaceMap() noexcept {
  using Root = platform::ComObjectRoot<CTSNDriver>;
  static constexpr auto map =
      ObjectInterfaces({}, std::array{Root::Interface<IKiv2Driver, ITSNDriver>()});
  return map;
}

// ---- Life ------------------------------------------------------------------------------

// The settings get their values in FinalConstruct.
CTSNDriver::CTSNDriver() = default;

HRESULT CTSNDriver::FinalConstruct() noexcept {
  HRESULT hr = Base::FinalConstruct();
  if (FAILED(hr)) return hr;
  driverFolder_ = ResolveDriverFolder(kSettingsKey);
  if (driverFolder_.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  lastTeamListDay_ = -1;
  translator_ = std::make_unique<CFeedTranslator>(u"tsn_", driverFolder_);

  CFeedReceiver::Peer peer;
  // An answer waits for an Open under way: the stream raises the first
  // prompt before its Open has returned, and refuses writes until then.
  peer.writeString = [this](const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> opening(openLock_);
    ComPtr<IZLStreamTcp> stream = FeedStream();
    return stream ? stream->WriteString(Bstr(text).Get()) : E_POINTER;
  };
  peer.writeSecret = [this](const std::u16string& text) { return WritePasswordLine(text); };
  peer.log = [this](const std::u16string& line) { LogLine(line); };
  peer.credentials = [this](std::u16string& user, std::u16string& password) {
    std::lock_guard<std::mutex> guard(settingsLock_);
    user = std::u16string(usn_.View());
    password = std::u16string(psw_.View());
  };
  peer.newsEnabled = [this] { return NewsWanted(); };
  peer.translator = translator_.get();
  peer.client = &CSportsDBClient::Instance();
  peer.store = [this](IXMLDOMDocument* document) { return StoreFeedDocument(document); };
  peer.logPrefix = u"CTSNDriver(ReceiveData): ";
  peer.successLine = u"Login to TSN Server succeeded!";
  peer.afterBanner = [this] {
    // Logged in: the run of failures before is over.
    failures_.Ended(DriverLog());
    ScheduleTeamList();
  };
  peer.loginRefused = [this] {
    std::u16string server;
    LONG port = 0;
    StreamEndpoint(server, port);
    ReportFeedFailure(u"CTSNDriver(ReceiveData): The connection to " + Endpoint(server, port) +
                          u" failed: the login was refused.",
                      u"The login to " + Endpoint(server, port) + u" was refused.");
  };
  peer.idleCounter = &silence_;
  receiver_ = std::make_unique<CFeedReceiver>(std::move(peer));

  // The installation names its feed servers; without them nothing is
  // contacted until the operator enters one.
  if (FAILED(hr = put_Port(kDefaultPort))) return hr;
  if (FAILED(hr = put_SavePsw(0))) return hr;
  const OLECHAR* names[] = {u"DefaultServer1", u"DefaultServer2", u"DefaultServer3"};
  HRESULT (CTSNDriver::*setters[])(BSTR) = {&CTSNDriver::put_Ip1, &CTSNDriver::put_Ip2,
                                            &CTSNDriver::put_Ip3};
  for (int i = 0; i < 3; ++i) {
    const std::u16string server = ReadSettingText(kSettingsKey, names[i]);
    Bstr text;
    if (!server.empty()) {
      text.Attach(SysAllocStringLen(server.data(), static_cast<UINT>(server.size())));
      if (!text.Get()) return E_OUTOFMEMORY;
    }
    if (FAILED(hr = (this->*setters[i])(text.Get()))) return hr;
  }

  hr = JoinModule(DriverLogPath(kSettingsKey, u"tsn.log"));
  if (FAILED(hr)) return hr;

  silence_ = 0;
  connectionState_ = 0;
  login_ = 0;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    tunneling_ = 1;
    updateSchedule_ = 1;
    savePsw_ = 0;
    logInput_ = 0;
    updateTime_ = TodayAt(0, 0);
    newsEnabled_ = 0;
  }

  ComPtr<IZLStreamTcp> stream;
  if (FAILED(CoCreateInstance(CLSID_TSNFeedStream, nullptr, CLSCTX_INPROC_SERVER, IID_IZLStreamTcp,
                              stream.ReleaseAndGetVoidAddressOf())) ||
      !stream)
    return E_POINTER;
  SetFeedStream(stream.Get());
  return S_OK;
}

// Whatever FinalConstruct got to is undone here, also after it failed.
void CTSNDriver::FinalRelease() noexcept { ReleaseSportsDriver(); }

HRESULT CTSNDriver::CloseConnection() {
  std::lock_guard<std::recursive_mutex> connection(connectionLock_);
  bool wasOpen = false;
  HRESULT hr = CloseFeedStream(&wasOpen);
  if (FAILED(hr)) return hr;
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return S_OK;
  Bstr host;
  if (FAILED(hr = stream->get_OutputList(0, host.Out()))) return hr;
  if (wasOpen)
    LogLine(u"CTSNDriver(CloseConnection): Connection to " + std::u16string(host.View()) +
            u" is closed.");
  return S_OK;
}

void CTSNDriver::LogLine(const std::u16string& line) { DriverLog().WriteLine(line.c_str(), 1); }

void CTSNDriver::ReportFeedFailure(const std::u16string& line, const std::u16string& cause) {
  failures_.Failed(DriverLog(), line, cause);
}

bool CTSNDriver::ReportMissingSetting(const char16_t* where) {
  std::u16string user, password;
  LONG port = 0;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    user = std::u16string(usn_.View());
    password = std::u16string(psw_.View());
    port = port_;
  }
  const CTSNConnectionRules::Servers servers = ServerCopies();
  const std::u16string missing = CTSNConnectionRules::MissingSetting(user, password, port, servers);
  if (missing.empty()) return false;
  const std::u16string& server =
      !servers.ip1.empty() ? servers.ip1 : !servers.ip2.empty() ? servers.ip2 : servers.ip3;
  const std::u16string said = u"The feed is not connected" +
                             (server.empty() ? u"" : u" to " + Endpoint(server, port)) + u": " +
                             missing + u".";
  ReportFeedFailure(u"CTSNDriver(" + std::u16string(where) + u"): " + said, said);
  return true;
}

void CTSNDriver::StreamEndpoint(std::u16string& server, LONG& port) {
  server.clear();
  port = 0;
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return;
  Bstr host;
  if (SUCCEEDED(stream->get_OutputList(0, host.Out()))) server = std::u16string(host.View());
  stream->get_Port(&port);
}

// ---- The feed connection's entry points ------------------------------------------------

void CTSNDriver::SetTimings(const Timings& timings) {
  houseKeepingPeriod_ = timings.houseKeepingMs;
  scheduleCheckPeriod_ = timings.scheduleCheckMs;
  silenceLimit_ = timings.silenceLimit;
  receiver_->SetPromptDelay(timings.promptDelayMs);
}

CTSNConnectionRules::Servers CTSNDriver::ServerCopies() {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return {std::u16string(ip1_.View()), std::u16string(ip2_.View()), std::u16string(ip3_.View())};
}

HRESULT CTSNDriver::UpdateTunneling() {
  ++updateTunnelingCount_;
  std::lock_guard<std::recursive_mutex> connection(connectionLock_);
  // An open under way keeps the old route: it is closed once it returns.
  ++routeGeneration_;
  HRESULT hr = CloseConnection();
  if (FAILED(hr)) return hr;
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return E_POINTER;
  LONG tunneling = 0;
  get_Tunneling(&tunneling);
  if (!tunneling) {
    if (FAILED(hr = stream->put_Tunnel(nullptr))) return hr;
    LogLine(u"CTSNDriver(UpdateTunneling): Turned Internet Tunneling off.");
    return S_OK;
  }
  ComPtr<IZLStreamTcpHttpTunnel> tunnel;
  if (FAILED(CoCreateInstance(CLSID_CZLStreamTcpHttpTunnel, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IZLStreamTcpHttpTunnel, tunnel.ReleaseAndGetVoidAddressOf())) ||
      !tunnel)
    return E_POINTER;
  if (FAILED(hr = tunnel->put_IESettings(VARIANT_TRUE))) return hr;
  if (FAILED(hr = stream->put_Tunnel(tunnel.Get()))) return hr;
  LogLine(u"CTSNDriver(UpdateTunneling): Turned Internet Tunneling on.");
  return S_OK;
}

HRESULT CTSNDriver::ConnectToTelnetServer(const std::u16string& server, LONG port) {
  std::unique_lock<std::recursive_mutex> connection(connectionLock_);
  // A housekeeping pass on the worker must not open the feed again once
  // Disconnect has begun.
  if (stop_) return E_ABORT;
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return E_POINTER;
  HRESULT hr = CloseConnection();
  if (FAILED(hr)) return hr;
  receiver_->ResetLogin();
  const unsigned char previous = connectionState_.load();
  connectionState_ = static_cast<unsigned char>(
      CTSNConnectionRules::ServerBits(server, ServerCopies(), previous) |
      (previous & CTSNConnectionRules::kStateMask));

  if (FAILED(hr = stream->put_Port(port))) return hr;
  if (FAILED(hr = stream->put_OutputList(0, Bstr(server).Get()))) return hr;
  if (FAILED(hr = stream->put_BufferSize(65536))) return hr;
  if (FAILED(hr = stream->put_RxWait(20000))) return hr;
  if (FAILED(hr = stream->put_AsyncConnect(VARIANT_FALSE))) return hr;
  // The feed stream is a client only: a stream that also listened would
  // take connections on the feed's port from anywhere and hand their bytes
  // to the receive path as feed data.
  if (FAILED(hr = stream->put_EnableRx(VARIANT_FALSE))) return hr;
  // Armed before the stream opens: a prompt sent at once is not lost. The
  // close just run withdrew the earlier link, so this registers once.
  if (FAILED(SubscribeFeedStream())) {
    LogLine(u"CTSNDriver(Connect): Setting the notify event failed!");
    return E_FAIL;
  }
  LogLine(u"CTSNDriver(ConnectToTelnetServer): Attempting to open stream to server " + server);
  // The open waits for the network without the connection's lock: a page's
  // Tunneling change and a Disconnect close the stream, which ends the wait.
  // The answers to the first prompts wait for it under the open's lock.
  const LONG route = routeGeneration_.load();
  feedUp_ = false;
  // Why a connect failed comes as a status of the stream's connection.
  HRESULT reported = S_OK;
  {
    const CFeedOpenStatus status(stream.Get());
    std::lock_guard<std::recursive_mutex> opening(openLock_);
    connection.unlock();
    if (beforeFeedOpen_) beforeFeedOpen_();
    hr = OpenUnlessStopping(stream.Get(), [this] { return stop_.load(); });
    reported = status.Code();
  }
  connection.lock();
  if (stop_ || route != routeGeneration_.load()) {
    // Re-routed or stopping while it opened: the next pass connects anew.
    if (SUCCEEDED(hr)) stream->Close();
    LogLine(u"CTSNDriver(ConnectToTelnetServer): Open stream to server " + server +
            u" was given up.");
    return E_ABORT;
  }
  if (FAILED(hr) || hr == S_FALSE) {
    // S_FALSE: the stream would go on trying this server in the background
    // and hold the feed while another server is up: the next tick tries the
    // next.
    if (hr == S_FALSE) stream->Close();
    const std::u16string cause =
        CTSNConnectionRules::OpenFailureCause(FAILED(reported) ? reported : FAILED(hr) ? hr : E_FAIL);
    ReportFeedFailure(u"CTSNDriver(ConnectToTelnetServer): Open stream to " + Endpoint(server, port) +
                          u" failed: " + cause + u".",
                      u"The feed from " + Endpoint(server, port) + u" failed: " + cause + u".");
    return FAILED(hr) ? hr : E_FAIL;
  }
  feedUp_ = true;
  LogLine(u"CTSNDriver(ConnectToTelnetServer): Open stream to server " + server + u" succeeded!");
  return S_OK;
}

HRESULT CTSNDriver::Reconnect() {
  std::unique_lock<std::recursive_mutex> connection(connectionLock_);
  const CTSNConnectionRules::Servers servers = ServerCopies();
  LONG port = 0;
  get_Port(&port);
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return E_POINTER;
  Bstr current;
  HRESULT hr = stream->get_OutputList(0, current.Out());
  if (FAILED(hr)) return hr;
  const std::optional<std::u16string> next =
      CTSNConnectionRules::NextServer(servers, std::u16string(current.View()), [] {
        return CTSNConnectionRules::DrawSeeded(platform::WallClockNow().tv_sec);
      });
  if (!next) return E_FAIL;
  // The open releases the connection's lock while it waits, so it is not
  // held here.
  connection.unlock();
  hr = ConnectToTelnetServer(*next, port);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CTSNDriver::UpdateConnectionState() {
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return S_OK;
  Bstr current;
  if (FAILED(stream->get_OutputList(0, current.Out()))) return S_OK;
  const unsigned char previous = connectionState_.load();
  const unsigned char bits =
      CTSNConnectionRules::ServerBits(std::u16string(current.View()), ServerCopies(), previous);
  ++silence_;
  VARIANT_BOOL connected = VARIANT_FALSE;
  if (FAILED(stream->get_Connected(&connected))) return S_OK;
  const unsigned char state =
      CTSNConnectionRules::NextState(previous, connected == VARIANT_TRUE, receiver_->LoginState());
  connectionState_ = static_cast<unsigned char>(bits | state);
  return S_OK;
}

// A blocking open runs the thread's loop while it waits, so a tick can
// arrive inside the tick that opens: it finds the pass busy and leaves.
bool CTSNDriver::OnHouseKeeping() {
  if (houseKeepingBusy_.exchange(true)) return true;
  struct Done {
    std::atomic<bool>& busy;
    ~Done() { busy = false; }
  } done{houseKeepingBusy_};
  UpdateConnectionState();
  ComPtr<IZLStreamTcp> stream = FeedStream();
  VARIANT_BOOL open = VARIANT_FALSE;
  if (stream) stream->get_IsOpen(&open);
  VARIANT_BOOL connected = VARIANT_FALSE;
  if (open == VARIANT_TRUE && SUCCEEDED(stream->get_Connected(&connected))) {
    // The stream stays open when its server drops the connection (it
    // connects again by itself): a connection that was up and is not is
    // the feed's failure all the same.
    if (connected == VARIANT_TRUE) {
      feedUp_ = true;
    } else if (feedUp_.exchange(false)) {
      std::u16string server;
      LONG port = 0;
      StreamEndpoint(server, port);
      const std::u16string cause = CTSNConnectionRules::DropCause(receiver_->LoginState());
      ReportFeedFailure(u"CTSNDriver(OnHouseKeeping): The connection to " + Endpoint(server, port) +
                            u" failed: " + cause + u".",
                        u"The feed from " + Endpoint(server, port) + u" failed: " + cause + u".");
    }
  }
  const auto silence = CTSNConnectionRules::CheckSilence(open == VARIANT_TRUE, silence_.load(),
                                                         silenceLimit_.load(), connectionState_.load());
  if (silence == CTSNConnectionRules::Silence::Stay) return true;
  // Without a server or the account nothing reconnects: the missing setting
  // is said (once per run) instead of a reconnect every tick.
  if (ReportMissingSetting(u"OnHouseKeeping")) {
    silence_ = 0;
    ScheduleTeamList();
    return true;
  }
  LogLine(silence == CTSNConnectionRules::Silence::ReconnectSilent
              ? u"CTSNDriver(OnHouseKeeping): Didn't receive data over 10 minutes, reconnect!"
              : u"CTSNDriver(OnHouseKeeping): Connection is failed, reconnect!");
  silence_ = 0;
  ScheduleTeamList();
  Reconnect();
  return true;
}

bool CTSNDriver::DailyScheduleCheck() {
  if (scheduleCheckBusy_.exchange(true)) return true;
  struct Done {
    std::atomic<bool>& busy;
    ~Done() { busy = false; }
  } done{scheduleCheckBusy_};
  WORD hour = 0, minute = 0;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    if (!updateSchedule_) return true;
    hour = updateTime_.wHour;
    minute = updateTime_.wMinute;
  }
  if (!clearRule_.Due(hour, minute)) return true;
  if (const HRESULT hr = CSportsDBClient::Instance().ClearCompetitions(); FAILED(hr))
    LogLine(u"CTSNDriver(DailyScheduleCheck): clearing the schedule failed: " + HexCode(hr));
  FireTextEvent(u"DeleteSchedule", u"DeleteSchedule");
  return true;
}

// The password line never reaches the stream's monitor (the operator's
// port monitor shows everything else the stream writes).
HRESULT CTSNDriver::WritePasswordLine(const std::u16string& text) {
  std::lock_guard<std::recursive_mutex> opening(openLock_);
  ComPtr<IZLStreamTcp> stream = FeedStream();
  if (!stream) return E_POINTER;
  VARIANT_BOOL monitor = VARIANT_FALSE;
  stream->get_Monitor(&monitor);
  if (monitor == VARIANT_TRUE) {
    const HRESULT off = stream->put_Monitor(VARIANT_FALSE);
    if (FAILED(off)) return off;
  }
  const HRESULT hr = stream->WriteString(Bstr(text).Get());
  if (monitor == VARIANT_TRUE) stream->put_Monitor(VARIANT_TRUE);
  return hr;
}

// The base's timers first: they exist also when the database part answers
// S_FALSE (no database), so the feed is still kept connected.
HRESULT CTSNDriver::StartFeedWorker() {
  receiver_->RearmPromptWaits();
  const HRESULT hr = StartWorker();
  if (!StartDriverTimer(scheduleCheckPeriod_.load(), [this] { DailyScheduleCheck(); }))
    return E_POINTER;
  if (!StartDriverTimer(houseKeepingPeriod_.load(), [this] { OnHouseKeeping(); }))
    return E_POINTER;
  return hr;
}

// A worker waiting to answer a prompt stops at once rather than after the
// prompt delay.
void CTSNDriver::DisconnectDriverSteps() {
  if (receiver_) receiver_->CancelPromptWaits();
}

// ---- Downloads and the file import ------------------------------------------------------

HRESULT CTSNDriver::DownloadString(const std::u16string& address, std::u16string& text,
                                   CDownloadCancel* cancel) {
  text.clear();
  std::string bytes;
  const HRESULT hr = HttpGetBytes(address, kDownloadLimit + 1, cancel, bytes);
  if (FAILED(hr)) return hr;
  if (bytes.size() > static_cast<size_t>(kDownloadLimit)) {
    LogLine(u"Download of " + address + u" stopped at the size limit.");
    return E_FAIL;
  }
  text = platform::AnsiToWide(bytes);
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  text = text.substr(first, last - first);
  return S_OK;
}

HRESULT CTSNDriver::TeamListAddress(std::u16string& address) {
  address.clear();
  const std::u16string host = ReadSettingText(kSettingsKey, u"WebHost");
  const HRESULT check = CheckWebHost(host);
  if (check == S_OK) {
    address = u"http://" + host + kTeamListPath;
    std::lock_guard<std::mutex> guard(webHostLogLock_);
    webHostProblem_.clear();
    return S_OK;
  }
  const std::u16string problem = check == S_FALSE ? u"TSN web host is not configured."
                                                  : u"Invalid TSN web host.";
  bool log = false;
  {
    std::lock_guard<std::mutex> guard(webHostLogLock_);
    log = webHostProblem_ != problem;
    webHostProblem_ = problem;
  }
  if (log) LogLine(problem);
  return E_FAIL;
}

HRESULT CTSNDriver::DownloadTeamsString(std::u16string& text, CDownloadCancel* cancel) {
  text.clear();
  std::u16string address;
  HRESULT hr = TeamListAddress(address);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = DownloadString(address, text, cancel))) return hr;
  text = EscapeBareAmpersands(text);
  return S_OK;
}

// The download thread takes the list: a slow or silent web host holds
// neither the thread that connected nor the feed.
void CTSNDriver::ScheduleTeamList() {
  PostDownload("teams", [this](CDownloadCancel& cancel) { DownloadTeamsDaily(&cancel); });
}

HRESULT CTSNDriver::DownloadTeamsDaily(CDownloadCancel* cancel) {
  std::u16string address;
  // Nothing can be due without a web host; the ticks that call this twice a
  // second must not download or log each time.
  if (FAILED(TeamListAddress(address))) return S_FALSE;
  std::unique_lock<std::mutex> busy(teamListLock_, std::try_to_lock);
  if (!busy.owns_lock()) return S_FALSE;
  const time_t clock = platform::WallClockNow().tv_sec;
  std::tm now{};
  platform::LocalTime(clock, now);
  if (!IsTeamListDue(now.tm_yday, now.tm_hour, lastTeamListDay_.load())) return S_FALSE;
  // After a failure the host is asked again only once the back-off has
  // passed, not on every call.
  if (clock < teamListRetryAt_) return S_FALSE;
  LogLine(u"Calling DownloadTeamsString");
  const HRESULT hr = FetchTeamList(cancel);
  if (FAILED(hr)) {
    // A cancelled download says nothing of the host.
    if (hr == E_ABORT) return hr;
    LogLine(u"Download Teams Failed!");
    teamListRetryAt_ = clock + teamListBackoff_;
    teamListBackoff_ = std::min<time_t>(teamListBackoff_ * 2, kTeamListBackoffMaxSeconds);
    return hr;
  }
  teamListRetryAt_ = 0;
  teamListBackoff_ = kTeamListBackoffSeconds;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    lastTeamListDay_ = now.tm_yday;
  }
  return S_OK;
}

// A list that brings no team (a maintenance page answered with 200, an
// empty body) is a failure: storing it would mark the day done and leave
// the day's new teams unknown until tomorrow.
HRESULT CTSNDriver::FetchTeamList(CDownloadCancel* cancel) {
  std::u16string text;
  HRESULT hr = DownloadTeamsString(text, cancel);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> teams;
  hr = translator_->TranslateText(u"Teams", text.c_str(), teams.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!teams) return E_POINTER;
  ComPtr<IXMLDOMNodeList> records;
  LONG count = 0;
  if (FAILED(teams->selectNodes(Bstr(u"//Record").Get(), records.ReleaseAndGetAddressOf())) ||
      !records || FAILED(records->get_length(&count)) || count == 0)
    return E_FAIL;
  CSportsDBClient& client = CSportsDBClient::Instance();
  if (FAILED(hr = client.PersistDocument(teams.Get()))) return hr;
  // The feed's messages about a team of the new list find its id at once,
  // not only after the next Connect.
  ComPtr<IXMLDOMDocument> all;
  if (SUCCEEDED(client.SelectAllTeams(all.ReleaseAndGetAddressOf())) && all)
    translator_->SetTranslatorLookup(u"Teams", all.Get());
  return S_OK;
}

HRESULT CTSNDriver::ReceiveFeedData(const VARIANT& data) { return receiver_->ReceiveData(data); }

bool CTSNDriver::NewsWanted() {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return newsEnabled_ != 0;
}

// The driver keeps no stored-query template: a query starts from a new
// command.
HRESULT CTSNDriver::QueryTemplate(IZLCACommand** command) {
  return CreateBlankCommand(command);
}

// ---- Connect ---------------------------------------------------------------------------

HRESULT CTSNDriver::StoreSeed(UINT id, const char16_t* what, ComPtr<IXMLDOMDocument>& document) {
  LogLine(std::u16string(u"Loading ") + what + u" doc . . .");
  HRESULT hr = LoadXmlResource(id, "XML", document.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !document) return E_POINTER;
  LogLine(std::u16string(u"Persisting ") + what + u" doc to database . . .");
  return CSportsDBClient::Instance().PersistDocument(document.Get());
}

HRESULT CTSNDriver::RunSqlText(LPCOLESTR sql) {
  ComPtr<IZLCACommand> command;
  HRESULT hr = CreateTextCommand(sql, command.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  Bstr mime;
  platform::Variant answer;
  return ExecuteCommand(command.Get(), mime.Out(), answer.Out());
}

HRESULT CTSNDriver::ConnectDriver(LONG* error) {
  // A new connection starts without the failures of the last one.
  failures_.Ended(DriverLog());
  feedUp_ = false;
  HRESULT hr = UpdateTunneling();
  if (FAILED(hr)) return hr;
  UpdateConnectionState();
  {
    WORD hour = 0, minute = 0;
    {
      std::lock_guard<std::mutex> guard(settingsLock_);
      hour = updateTime_.wHour;
      minute = updateTime_.wMinute;
    }
    clearRule_.RememberAtConnect(hour, minute);
  }
  // The tables and the rules are set up by the worker's first pass
  // (SetUpConnection), and the feed's connection opened after them
  // (OpenFeed): the caller's thread waits neither for the database nor
  // for a feed server. The team list waits for the set-up on the download
  // thread.
  if (FAILED(hr = StartFeedWorker())) return hr;
  if (FAILED(hr = StartWorkerThread())) return hr;
  ScheduleTeamList();
  return ConnectChildren(error);
}

HRESULT CTSNDriver::SetUpConnection() {
  CSportsDBClient& client = CSportsDBClient::Instance();
  LogLine(u"Loading database schema . . .");
  ComPtr<IXMLDOMDocument> schema;
  HRESULT hr = LoadXmlResource(238, "XML", schema.ReleaseAndGetAddressOf());
  if (FAILED(hr) || !schema) return E_POINTER;
  if (FAILED(hr = client.LoadSchema(schema.Get(), kDatabaseName))) return hr;

  ComPtr<IXMLDOMDocument> leagues, conferences, divisions;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(240, u"league", leagues))) return hr;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(216, u"conferences", conferences))) return hr;
  if (stop_) return E_ABORT;
  if (FAILED(hr = StoreSeed(237, u"divisions", divisions))) return hr;
  LogLine(u"All internal docs persisted to database . . .");

  if (FAILED(hr = RunSqlText(u"SELECT * FROM LEAGUES"))) return hr;

  // Without rules every message of the feed is lost, so the operator
  // learns of it here.
  std::u16string rulesFailure;
  hr = translator_->LoadTranslationRules(u"trans_tsn.xml", &rulesFailure);
  if (hr != S_OK) LogLine(u"CTSNDriver(Connect): " + rulesFailure);

  ComPtr<IXMLDOMDocument> selected;
  if (FAILED(hr = client.SelectLeagues(selected.ReleaseAndGetAddressOf()))) return hr;
  if (!selected) return E_POINTER;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    leagues_ = selected;
  }
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Leagues", selected.Get()))) return hr;
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Divisions", divisions.Get()))) return hr;
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Conferences", conferences.Get()))) return hr;

  ComPtr<IXMLDOMDocument> teams;
  if (FAILED(hr = client.SelectAllTeams(teams.ReleaseAndGetAddressOf()))) return hr;
  if (!teams) return E_POINTER;
  if (FAILED(hr = translator_->SetTranslatorLookup(u"Teams", teams.Get()))) return hr;
  return S_OK;
}

// The connection is ready for queries: a feed server that drops connects
// holds only the worker, and a Disconnect ends the wait.
// The connection's first attempt is made whatever the account holds (a
// missing setting is said); only the housekeeping's reconnects wait for it.
void CTSNDriver::OpenFeed() {
  ReportMissingSetting(u"OpenFeed");
  Reconnect();
  UpdateConnectionState();
}

// ---- IKiv2Driver, IKiv2CommandPages ----------------------------------------------------

// ---- Feed documents -------------------------------------------------------------------

namespace {
bool AllDigits(std::u16string_view text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}
bool CompetitionsTable(std::u16string_view table) {
  for (std::u16string_view known : {u"BA_COMPETITIONS", u"BB_COMPETITIONS", u"FB_COMPETITIONS",
                                    u"HK_COMPETITIONS"})
    if (table == known) return true;
  return false;
}
}  // namespace

// A game whose team code the team list does not know comes without that
// team's id, so an update keeps the id stored; a game not stored yet is left
// out rather than added without its team.
HRESULT CTSNDriver::StoreFeedDocument(IXMLDOMDocument* document) {
  if (!document) return E_POINTER;
  ComPtr<IXMLDOMNodeList> marked;
  HRESULT hr = document->selectNodes(Bstr(u"/Records/Record[@TeamUnknown]").Get(),
                                     marked.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (marked) marked->get_length(&count);
  std::vector<ComPtr<IXMLDOMNode>> leftOut;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IXMLDOMNode> record;
    if (marked->get_item(i, record.ReleaseAndGetAddressOf()) != S_OK || !record) continue;
    Bstr table, game, league;
    GetXmlAttribute(record.Get(), u"Table", table.Out());
    GetXmlNodeText(game.Out(), u"COMPID", record.Get());
    GetXmlNodeText(league.Out(), u"LGID", record.Get());
    if (!GameStored(table.View(), game.View(), league.View())) leftOut.push_back(record);
  }
  for (const ComPtr<IXMLDOMNode>& record : leftOut) {
    ComPtr<IXMLDOMNode> parent, removed;
    if (record->get_parentNode(parent.ReleaseAndGetAddressOf()) == S_OK && parent)
      parent->removeChild(record.Get(), removed.ReleaseAndGetAddressOf());
  }
  return CSportsDBClient::Instance().PersistDocument(document);
}

bool CTSNDriver::GameStored(std::u16string_view table, std::u16string_view game,
                            std::u16string_view league) {
  // The texts come from the feed: only a known table and plain numbers
  // reach the statement.
  if (!CompetitionsTable(table) || !AllDigits(game) || !AllDigits(league)) return false;
  const std::u16string sql = u"SELECT COMPID FROM " + std::u16string(table) + u" WHERE COMPID = " +
                             std::u16string(game) + u" AND LGID = " + std::u16string(league);
  ComPtr<IXMLDOMDocument> answer;
  if (FAILED(CSportsDBClient::Instance().QueryDocument(sql.c_str(), answer.ReleaseAndGetAddressOf())) ||
      !answer)
    return false;
  ComPtr<IXMLDOMNode> row;
  return answer->selectSingleNode(Bstr(u"//Record").Get(), row.ReleaseAndGetAddressOf()) == S_OK && row;
}

HRESULT CTSNDriver::GetDriverInfo(BSTR* info) {
  return DriverInfoFromResource(kDriverInfoId, info);
}

HRESULT CTSNDriver::GetCommandPages(IZLCACommand* command, CAUUID* pages) {
  return SingleCommandPage(CLSID_CPPTsnCmd, command, pages);
}

// ---- ITSNDriver ------------------------------------------------------------------------

HRESULT CTSNDriver::GetText(const Bstr& field, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(settingsLock_);
  return field.CopyTo(value);
}

HRESULT CTSNDriver::PutText(Bstr& field, BSTR value) {
  Bstr copy;
  HRESULT hr = CopyOf(value, copy);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(settingsLock_);
  field = std::move(copy);
  return S_OK;
}

template <class V>
HRESULT CTSNDriver::GetValue(const V& field, V* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(settingsLock_);
  *value = field;
  return S_OK;
}

template <class V>
HRESULT CTSNDriver::PutValue(V& field, V value) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  field = value;
  return S_OK;
}

HRESULT CTSNDriver::get_Usn(BSTR* value) { return GetText(usn_, value); }
HRESULT CTSNDriver::put_Usn(BSTR value) { return PutText(usn_, value); }
HRESULT CTSNDriver::get_Psw(BSTR* value) { return GetText(psw_, value); }
HRESULT CTSNDriver::put_Psw(BSTR value) { return PutText(psw_, value); }
HRESULT CTSNDriver::get_Ip1(BSTR* value) { return GetText(ip1_, value); }
HRESULT CTSNDriver::put_Ip1(BSTR value) { return PutText(ip1_, value); }
HRESULT CTSNDriver::get_Ip2(BSTR* value) { return GetText(ip2_, value); }
HRESULT CTSNDriver::put_Ip2(BSTR value) { return PutText(ip2_, value); }
HRESULT CTSNDriver::get_Ip3(BSTR* value) { return GetText(ip3_, value); }
HRESULT CTSNDriver::put_Ip3(BSTR value) { return PutText(ip3_, value); }
HRESULT CTSNDriver::get_Port(LONG* value) { return GetValue(port_, value); }
HRESULT CTSNDriver::put_Port(LONG value) { return PutValue(port_, value); }
HRESULT CTSNDriver::get_SavePsw(LONG* value) { return GetValue(savePsw_, value); }
HRESULT CTSNDriver::put_SavePsw(LONG value) { return PutValue(savePsw_, value); }
HRESULT CTSNDriver::get_LogInput(LONG* value) { return GetValue(logInput_, value); }

HRESULT CTSNDriver::put_LogInput(LONG value) {
  PutValue(logInput_, value);
  translator_->SetCopyEnabled(value != 0);
  return S_OK;
}

HRESULT CTSNDriver::get_UpdateSchedule(LONG* value) { return GetValue(updateSchedule_, value); }
HRESULT CTSNDriver::put_UpdateSchedule(LONG value) { return PutValue(updateSchedule_, value); }
HRESULT CTSNDriver::get_UpdateTime(SYSTEMTIME* value) { return GetValue(updateTime_, value); }
HRESULT CTSNDriver::put_UpdateTime(SYSTEMTIME value) { return PutValue(updateTime_, value); }

HRESULT CTSNDriver::get_StreamPtr(IZLStreamTcp** value) {
  if (!value) return E_POINTER;
  *value = FeedStream().Detach();
  return S_OK;
}

HRESULT CTSNDriver::get_ConnectionState(unsigned char* value) {
  if (!value) return E_POINTER;
  *value = connectionState_.load();
  return S_OK;
}

HRESULT CTSNDriver::get_Tunneling(LONG* value) { return GetValue(tunneling_, value); }

// The tunnel follows at once: the current connection closes and the next
// one is made the new way.
HRESULT CTSNDriver::put_Tunneling(LONG value) {
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    if (tunneling_ == value) return S_FALSE;
    tunneling_ = value;
  }
  return UpdateTunneling();
}

HRESULT CTSNDriver::get_NewsEnabled(LONG* value) { return GetValue(newsEnabled_, value); }

HRESULT CTSNDriver::get_FeedFailure(BSTR* value) {
  if (!value) return E_POINTER;
  const std::u16string cause = failures_.Cause();
  *value = cause.empty() ? nullptr : SysAllocStringLen(cause.data(), static_cast<UINT>(cause.size()));
  return cause.empty() || *value ? S_OK : E_OUTOFMEMORY;
}

// The receive path reads the switch for each news message (NewsWanted).
HRESULT CTSNDriver::put_NewsEnabled(LONG value) { return PutValue(newsEnabled_, value); }

// Runs on the calling page's thread; the HTTP stream's time-outs bound it.
HRESULT CTSNDriver::DownloadRoster(BSTR address, BSTR team) {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  const std::u16string_view url(address ? address : u"", SysStringLen(address));
  const std::u16string_view id(team ? team : u"", SysStringLen(team));
  if (!IsTeamId(id) || !IsHttpAddress(url)) return E_INVALIDARG;
  std::u16string page;
  HRESULT hr = DownloadString(std::u16string(url), page);
  if (FAILED(hr)) return hr;
  std::u16string table;
  if (FAILED(hr = ReduceRosterPage(page, table))) return hr;
  ComPtr<IXMLDOMDocument> players;
  hr = translator_->TranslateTextWithParameter(u"Roster", u"TeamID", std::u16string(id).c_str(),
                                               table.c_str(), players.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!players) return E_POINTER;
  return CSportsDBClient::Instance().PersistDocument(players.Get());
}

// The file is the operator's choice and only read. A news message is stored
// whatever NewsEnabled says: the operator asked for this file.
// A failure says why in the log and to the page that asked (the box).
HRESULT CTSNDriver::ImportFile(BSTR path) {
  // A request right after Connect needs the tables and rules its set-up brings.
  if (const HRESULT ready = WaitSetUp(); ready == ZL_E_DRIVER_SET_UP_TIMEOUT) return ready;
  if (!path || !*path) return E_FAIL;
  const auto fail = [this, path](HRESULT hr, const std::u16string& cause) {
    LogLine(u"CTSNDriver(ImportFile): " + std::u16string(path) + u": " + cause);
    CSportsDriverModule::Instance().SetCallFailure(cause);
    return hr;
  };
  ComPtr<IXMLDOMDocument> document;
  std::u16string cause;
  if (FAILED(LoadXmlFile(path, document.ReleaseAndGetAddressOf(), &cause)) || !document)
    return fail(E_FAIL, u"it could not be loaded: " + cause);
  // Rules put in place after the connection are taken now.
  if (!translator_->HasRule(u"General")) {
    std::u16string rulesFailure;
    if (translator_->LoadTranslationRules(u"trans_tsn.xml", &rulesFailure) != S_OK)
      return fail(E_FAIL, rulesFailure);
  }
  ComPtr<IXMLDOMElement> root;
  if (document->get_documentElement(root.ReleaseAndGetAddressOf()) != S_OK || !root) return E_FAIL;
  Bstr text;
  HRESULT hr = document->get_xml(text.Out());
  if (FAILED(hr) || text.Length() == 0) return E_FAIL;
  std::vector<ComPtr<IXMLDOMDocument>> documents;
  if (FAILED(hr = translator_->TranslateMessage(text.Get(), documents))) return hr;
  for (const ComPtr<IXMLDOMDocument>& each : documents)
    if (FAILED(hr = StoreFeedDocument(each.Get()))) return hr;
  return S_OK;
}

// ---- Persistence -----------------------------------------------------------------------

HRESULT CTSNDriver::Save(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  // Everything saved is copied first, so no lock is held while writing.
  Bstr usn, scrambled, ip1, ip2, ip3;
  LONG port = 0, savePsw = 0, logInput = 0, schedule = 0, tunneling = 0, news = 0;
  SYSTEMTIME time{};
  HRESULT hr = S_OK;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    usn = usn_;
    ip1 = ip1_;
    ip2 = ip2_;
    ip3 = ip3_;
    port = port_;
    savePsw = savePsw_;
    logInput = logInput_;
    schedule = updateSchedule_;
    tunneling = tunneling_;
    news = newsEnabled_;
    time = updateTime_;
    hr = ScrambleText(savePsw_ ? psw_.Get() : u"", scrambled.Out());
  }
  if (FAILED(hr)) return hr;
  // A code unit XML cannot carry would give a file whose password does not
  // load back; the line names no character of it.
  if (!IsXmlSafeText(scrambled.View())) {
    LogLine(u"CTSNDriver(Save): the password holds a character that cannot be saved.");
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
  auto write = [&](const OLECHAR* path) {
    return XmlWriteValue(flags, document.Get(), element.Get(), path, value, FALSE, nullptr, value.vt);
  };
  auto text = [&](const OLECHAR* path, std::u16string_view t) {
    value.Clear();
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
    return value.bstrVal ? write(path) : E_OUTOFMEMORY;
  };
  auto number = [&](const OLECHAR* path, LONG n) {
    value.Clear();
    value.vt = VT_I4;
    value.lVal = n;
    return write(path);
  };
  value.vt = VT_I2;
  value.iVal = persist == VARIANT_TRUE ? -1 : 0;
  if (FAILED(hr = write(u"@PersistConfig"))) return hr;
  if (FAILED(hr = text(u"@Usn", usn.View()))) return hr;
  if (FAILED(hr = text(u"@SavePsw", YesNo(savePsw)))) return hr;
  if (FAILED(hr = text(u"@LogInput", YesNo(logInput)))) return hr;
  if (FAILED(hr = text(u"@Psw", scrambled.View()))) return hr;
  if (FAILED(hr = text(u"@ServerIP1", ip1.View()))) return hr;
  if (FAILED(hr = text(u"@ServerIP2", ip2.View()))) return hr;
  if (FAILED(hr = text(u"@ServerIP3", ip3.View()))) return hr;
  // The page lets the operator change the port and apply it: it has to
  // outlive the run like the servers it belongs to.
  if (FAILED(hr = number(u"@Port", port))) return hr;
  if (FAILED(hr = text(u"@UpdateSchedule", YesNo(schedule)))) return hr;
  if (FAILED(hr = number(u"@UpdateTimeHour", time.wHour))) return hr;
  if (FAILED(hr = number(u"@UpdateTimeMinute", time.wMinute))) return hr;
  if (FAILED(hr = text(u"@Tunneling", YesNo(tunneling)))) return hr;
  return text(u"@NewsEnabled", YesNo(news));
}

HRESULT CTSNDriver::Load(ULONG flags, IUnknown* node) {
  if (!node) return E_POINTER;
  HRESULT hr = Base::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  hr = node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;

  platform::Variant value;
  // Reads one attribute: S_FALSE when it is absent.
  auto read = [&](const OLECHAR* name) { return ReadXmlAttributeValue(element.Get(), name, value); };
  auto yes = [&] {
    return value.vt == VT_BSTR &&
                   std::u16string_view(value.bstrVal ? value.bstrVal : u"",
                                       SysStringLen(value.bstrVal)) == u"yes"
               ? 1
               : 0;
  };
  auto flag = [&](const OLECHAR* name, HRESULT (CTSNDriver::*setter)(LONG)) {
    HRESULT result = read(name);
    if (result == S_OK) (this->*setter)(yes());
    return FAILED(result) ? result : S_OK;
  };
  auto text = [&](const OLECHAR* name, HRESULT (CTSNDriver::*setter)(BSTR)) {
    HRESULT result = read(name);
    if (result == S_OK) result = (this->*setter)(value.vt == VT_BSTR ? value.bstrVal : nullptr);
    return FAILED(result) ? result : S_OK;
  };

  if (FAILED(hr = ReadXmlNumber(element.Get(), u"PersistConfig", VT_BOOL, value))) return hr;
  if (hr == S_OK) put_Persist(value.boolVal);
  if (FAILED(hr = text(u"Usn", &CTSNDriver::put_Usn))) return hr;
  if (FAILED(hr = flag(u"SavePsw", &CTSNDriver::put_SavePsw))) return hr;
  if (FAILED(hr = flag(u"LogInput", &CTSNDriver::put_LogInput))) return hr;
  if (FAILED(hr = read(u"Psw"))) return hr;
  if (hr == S_OK) {
    Bstr password;
    if (FAILED(hr = UnscrambleText(value.vt == VT_BSTR ? value.bstrVal : nullptr, password.Out())))
      return hr;
    if (FAILED(hr = put_Psw(password.Get()))) return hr;
  }
  if (FAILED(hr = text(u"ServerIP1", &CTSNDriver::put_Ip1))) return hr;
  if (FAILED(hr = text(u"ServerIP2", &CTSNDriver::put_Ip2))) return hr;
  if (FAILED(hr = text(u"ServerIP3", &CTSNDriver::put_Ip3))) return hr;

  // Out-of-range values would silently switch the daily clear off, or send
  // the feed to a port no server listens on.
  auto refuse = [this](const char16_t* attribute) {
    LogLine(u"CTSNDriver(Load): the attribute " + std::u16string(attribute) + u" is out of range.");
    return E_INVALIDARG;
  };
  // A file saved without it keeps the port every new driver starts with.
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"Port", VT_I4, value))) return hr;
  if (hr == S_OK) {
    if (value.lVal < 0 || value.lVal > 65535) return refuse(u"Port");
    put_Port(value.lVal);
  }
  if (FAILED(hr = flag(u"UpdateSchedule", &CTSNDriver::put_UpdateSchedule))) return hr;

  LONG hour = 0, minute = 0;
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeHour", VT_I4, value))) return hr;
  if (hr == S_OK) hour = value.lVal;
  if (hour < 0 || hour > 23) return refuse(u"UpdateTimeHour");
  if (FAILED(hr = ReadXmlNumber(element.Get(), u"UpdateTimeMinute", VT_I4, value))) return hr;
  if (hr == S_OK) minute = value.lVal;
  if (minute < 0 || minute > 59) return refuse(u"UpdateTimeMinute");
  put_UpdateTime(TodayAt(static_cast<WORD>(hour), static_cast<WORD>(minute)));

  if (FAILED(hr = flag(u"Tunneling", &CTSNDriver::put_Tunneling))) return hr;
  return flag(u"NewsEnabled", &CTSNDriver::put_NewsEnabled);
}

HRESULT CTSNDriver::Save(IStream* stream, BOOL clearDirty) {
  HRESULT hr = Base::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  Bstr texts[10];
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    hr = ScrambleText(savePsw_ ? psw_.Get() : u"", texts[3].Out());
    if (SUCCEEDED(hr)) {
      texts[0] = usn_;
      texts[1] = Bstr(YesNo(savePsw_));
      texts[2] = Bstr(YesNo(logInput_));
      texts[4] = ip1_;
      texts[5] = ip2_;
      texts[6] = ip3_;
      texts[7] = Bstr(YesNo(updateSchedule_));
      texts[8] = Bstr(YesNo(tunneling_));
      texts[9] = Bstr(YesNo(newsEnabled_));
    }
  }
  if (FAILED(hr)) return hr;
  for (const Bstr& text : texts)
    if (FAILED(hr = platform::BstrWriteToStream(stream, text.Get()))) return hr;
  return S_OK;
}

// The whole block is read before anything is taken, so a stream cut short
// changes no setting. LogInput and Tunneling are stored as they stand: the
// translator's copies and the tunnel follow at their next setter call.
HRESULT CTSNDriver::Load(IStream* stream) {
  HRESULT hr = Base::Load(stream);
  if (FAILED(hr)) return hr;
  Bstr texts[10];
  for (Bstr& text : texts)
    if (FAILED(hr = platform::BstrReadFromStream(stream, text.Out()))) return hr;
  Bstr password;
  if (FAILED(hr = UnscrambleText(texts[3].Get(), password.Out()))) return hr;
  auto yes = [&](int i) -> LONG { return texts[i].View() == u"yes" ? 1 : 0; };
  std::lock_guard<std::mutex> guard(settingsLock_);
  usn_ = std::move(texts[0]);
  savePsw_ = yes(1);
  logInput_ = yes(2);
  psw_ = std::move(password);
  ip1_ = std::move(texts[4]);
  ip2_ = std::move(texts[5]);
  ip3_ = std::move(texts[6]);
  updateSchedule_ = yes(7);
  tunneling_ = yes(8);
  newsEnabled_ = yes(9);
  return S_OK;
}
