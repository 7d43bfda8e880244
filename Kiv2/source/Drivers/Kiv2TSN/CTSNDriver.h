// CTSNDriver: the data driver of the TSN live XML feed. It keeps the feed's
// data in the sports database "TsnSports", answers the host's query commands
// from it and tells the host when an advised query's answer changes. The
// feed is one TCP connection (directly or through an HTTP CONNECT tunnel) to
// one of three servers, kept by a one-second housekeeping pass; a
// one-minute pass empties the day's schedule once a day.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "CDailyClearRule.h"
#include "CFeedReceiver.h"
#include "CFeedTranslator.h"
#include "CTSNConnectionRules.h"
#include "CTSNFeedFailures.h"
#include "CSportsDriverImpl.h"
#include "Kiv2TSN.h"

class CTSNDriver : public CSportsDriverImpl<CTSNDriver, ITSNDriver, zl_typeinfo::CTSNDriver> {
  using Base = CSportsDriverImpl<CTSNDriver, ITSNDriver, zl_typeinfo::CTSNDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CTSNDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"TSN"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static constexpr UINT kDriverInfoId = 207;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder" and of the installation's feed
  // servers "DefaultServer1" to "DefaultServer3".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\TSN";
  static constexpr const OLECHAR* kDatabaseName = u"TsnSports";
  static constexpr LONG kDefaultPort = 4500;

  CTSNDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();
  void OpenFeed();
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- ITSNDriver ----
  HRESULT get_Usn(BSTR* value) override;
  HRESULT put_Usn(BSTR value) override;
  HRESULT get_Psw(BSTR* value) override;
  HRESULT put_Psw(BSTR value) override;
  HRESULT get_Ip1(BSTR* value) override;
  HRESULT put_Ip1(BSTR value) override;
  HRESULT get_Ip2(BSTR* value) override;
  HRESULT put_Ip2(BSTR value) override;
  HRESULT get_Ip3(BSTR* value) override;
  HRESULT put_Ip3(BSTR value) override;
  HRESULT get_Port(LONG* value) override;
  HRESULT put_Port(LONG value) override;
  HRESULT get_StreamPtr(IZLStreamTcp** value) override;
  HRESULT get_SavePsw(LONG* value) override;
  HRESULT put_SavePsw(LONG value) override;
  HRESULT get_LogInput(LONG* value) override;
  HRESULT put_LogInput(LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;
  HRESULT get_ConnectionState(unsigned char* value) override;
  HRESULT get_Tunneling(LONG* value) override;
  HRESULT put_Tunneling(LONG value) override;
  HRESULT DownloadRoster(BSTR address, BSTR team) override;
  HRESULT ImportFile(BSTR path) override;
  HRESULT get_NewsEnabled(LONG* value) override;
  HRESULT put_NewsEnabled(LONG value) override;
  HRESULT get_FeedFailure(BSTR* value) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The feed connection ----
  // Applies the Tunneling setting to the feed stream; the connection is
  // closed and the next housekeeping tick connects the new way.
  HRESULT UpdateTunneling();
  // Recomputes the ConnectionState byte from the stream and counts one
  // silent tick.
  HRESULT UpdateConnectionState();
  // Opens the feed stream on the next server of the rotation.
  HRESULT Reconnect();
  // Closes the stream and opens it on `server`: E_FAIL when the server
  // could not be reached (the stream is then closed).
  HRESULT ConnectToTelnetServer(const std::u16string& server, LONG port);
  // Stores the day's team list once a day, from 09:00 local time: S_FALSE
  // when nothing was due (also without a usable web host, while another
  // team-list download runs, or before the back-off after a failure has
  // passed). A failure ("Download Teams Failed!") keeps the day due and
  // waits one minute before the next request, doubling up to 15 minutes.
  HRESULT DownloadTeamsDaily(CDownloadCancel* cancel = nullptr);
  // DownloadTeamsDaily on the download thread.
  void ScheduleTeamList();
  // One GET of `address` through a client-only HTTP stream: the body as
  // text (Windows-1252, white space trimmed), or the failing step's result.
  // A body that reaches kDownloadLimit is refused with E_FAIL.
  HRESULT DownloadString(const std::u16string& address, std::u16string& text,
                         CDownloadCancel* cancel = nullptr);
  // The team list of the configured web host, its bare ampersands escaped;
  // E_FAIL without a usable "WebHost".
  HRESULT DownloadTeamsString(std::u16string& text, CDownloadCancel* cancel = nullptr);
  static constexpr time_t kTeamListBackoffSeconds = 60;
  static constexpr time_t kTeamListBackoffMaxSeconds = 15 * 60;
  static constexpr LONG kDownloadLimit = 8 * 1024 * 1024;
  // The one-second pass: the state byte, the silence rule, reconnects.
  bool OnHouseKeeping();
  // The one-minute pass: the daily clear of the schedule.
  bool DailyScheduleCheck();

  // The connection's timings; the defaults are the provider's pacing and
  // tests lower them before Connect. Nothing persists them.
  struct Timings {
    UINT houseKeepingMs = 1000;
    UINT scheduleCheckMs = 60000;
    LONG silenceLimit = 600;  // housekeeping ticks without data
    DWORD promptDelayMs = 2000;
  };
  void SetTimings(const Timings& timings);

  // ---- What the framework calls ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  HRESULT ReceiveFeedData(const VARIANT& data);
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();
  void DisconnectDriverSteps();

  // ---- For the feed passes and tests ----
  // The news switch as the receive path reads it.
  bool NewsWanted();
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }
  LONG UpdateTunnelingCount() const noexcept { return updateTunnelingCount_.load(); }
  LONG LoginState() const noexcept { return receiver_ ? receiver_->LoginState() : 0; }
  bool InPromptWait() const noexcept { return receiver_ && receiver_->InPromptWait(); }
  LONG Silence() const noexcept { return silence_.load(); }
  CDailyClearRule& ClearRule() noexcept { return clearRule_; }
  int LastTeamListDay() const noexcept { return lastTeamListDay_.load(); }
  // Run on the worker right before each open of the feed, once the open's
  // checks for a stop have passed; set before Connect. A test parks the
  // open there.
  void SetBeforeFeedOpenForTest(std::function<void()> hook) { beforeFeedOpen_ = std::move(hook); }

 private:
  HRESULT StoreSeed(UINT id, const char16_t* what, platform::ComPtr<IXMLDOMDocument>& document);
  HRESULT RunSqlText(LPCOLESTR sql);
  HRESULT FetchTeamList(CDownloadCancel* cancel);
  HRESULT GetText(const platform::Bstr& field, BSTR* value);
  HRESULT PutText(platform::Bstr& field, BSTR value);
  template <class V>
  HRESULT GetValue(const V& field, V* value);
  template <class V>
  HRESULT PutValue(V& field, V value);
  void LogLine(const std::u16string& line);
  // One feed failure of the run: `line` for the log (it names the server,
  // the port and the cause), `cause` for the settings page.
  void ReportFeedFailure(const std::u16string& line, const std::u16string& cause);
  // The settings the feed needs that are missing, said once per run;
  // false when none is missing.
  bool ReportMissingSetting(const char16_t* where);
  // The stream's current server and port (a failure reported by the receive
  // path names where the stream is).
  void StreamEndpoint(std::u16string& server, LONG& port);
  HRESULT StartFeedWorker();
  HRESULT WritePasswordLine(const std::u16string& text);
  CTSNConnectionRules::Servers ServerCopies();
  // "http://<WebHost>/teams3.asp"; E_FAIL (logged once for each new
  // problem) when "WebHost" is unset or malformed.
  HRESULT TeamListAddress(std::u16string& address);
  // Stores a translated feed document; a game record marked TeamUnknown is
  // kept only when the game is stored already.
  HRESULT StoreFeedDocument(IXMLDOMDocument* document);
  // Whether `table` holds the game COMPID `game` of league `league`.
  bool GameStored(std::u16string_view table, std::u16string_view game, std::u16string_view league);

  // Settings, under settingsLock_: the worker and every pass take copies
  // and never hold it across a stream, database or network call.
  std::mutex settingsLock_;
  platform::Bstr usn_;
  platform::Bstr psw_;
  platform::Bstr ip1_;
  platform::Bstr ip2_;
  platform::Bstr ip3_;
  LONG port_ = 0;
  LONG savePsw_ = 0;
  LONG logInput_ = 0;
  LONG updateSchedule_ = 0;
  SYSTEMTIME updateTime_{};
  LONG tunneling_ = 0;
  LONG newsEnabled_ = 0;
  platform::ComPtr<IXMLDOMDocument> leagues_;

  // The feed connection's state.
  std::atomic<LONG> silence_{0};
  std::atomic<unsigned char> connectionState_{0};
  std::atomic<unsigned char> login_{0};
  std::atomic<int> lastTeamListDay_{-1};
  std::atomic<LONG> updateTunnelingCount_{0};
  // Whether the feed's connection was seen up since it was opened: the
  // stream stays open when its server drops the connection, so a drop shows
  // only as a connection that is no longer up.
  std::atomic<bool> feedUp_{false};
  CTSNFeedFailures failures_;
  // One team-list download at a time; the others find nothing due.
  std::mutex teamListLock_;
  // The back-off of the team list, under teamListLock_.
  time_t teamListRetryAt_ = 0;
  time_t teamListBackoff_ = kTeamListBackoffSeconds;
  // The web-host problem last logged, so a ticking caller logs it once.
  std::mutex webHostLogLock_;
  std::u16string webHostProblem_;

  // Held by whatever closes, opens or re-routes the feed stream, so that the
  // page thread's Tunneling setter and the housekeeping never interleave.
  // Recursive: a reconnect closes the connection it replaces. Never held
  // across the stream's Open, which waits for the network.
  std::recursive_mutex connectionLock_;
  // Held across the stream's Open and by the writes to the stream, which the
  // stream refuses until its Open has returned.
  std::recursive_mutex openLock_;
  std::function<void()> beforeFeedOpen_;
  // Counts the re-routes (Tunneling changes): an open begun before one is
  // closed when it returns.
  std::atomic<LONG> routeGeneration_{0};
  std::atomic<UINT> houseKeepingPeriod_{1000};
  std::atomic<UINT> scheduleCheckPeriod_{60000};
  std::atomic<LONG> silenceLimit_{600};
  std::atomic<bool> houseKeepingBusy_{false};
  std::atomic<bool> scheduleCheckBusy_{false};
  CDailyClearRule clearRule_;

  std::u16string driverFolder_;
  std::unique_ptr<CFeedTranslator> translator_;
  std::unique_ptr<CFeedReceiver> receiver_;
};

// The TCP transport's class, which gives the feed stream.
extern const CLSID CLSID_TSNFeedStream;
