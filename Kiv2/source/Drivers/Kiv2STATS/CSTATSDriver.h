// CSTATSDriver: the data driver of the STATS sports feed. It keeps the
// feed's data in the sports database, answers the host's query commands from
// it and tells the host when an advised query's answer changes. The
// download passes are entry points here; the transfers fill them.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CDailyClearRule.h"
#include "CFeedReceiver.h"
#include "CFeedTranslator.h"
#include "CSportsDriverImpl.h"
#include "Kiv2STATS.h"

class CSTATSDriver
    : public CSportsDriverImpl<CSTATSDriver, ISTATSDriver, zl_typeinfo::CSTATSDriver> {
  using Base = CSportsDriverImpl<CSTATSDriver, ISTATSDriver, zl_typeinfo::CSTATSDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CSTATSDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"STATS"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static constexpr UINT kDriverInfoId = 207;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key whose "DriverFolder" names the folder of the driver's
  // log, rules and feed copies in place of the module's folder.
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\STATS";
  // The translation rules, beside the module (or in "DriverFolder").
  static constexpr const OLECHAR* kRulesFile = u"trans_statsinc.xml";
  static constexpr UINT kDefaultScoresPeriod = 10000;
  static constexpr UINT kDefaultTeamsPeriod = 21600000;

  CSTATSDriver();
  ~CSTATSDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver ----
  HRESULT GetDriverInfo(BSTR* info) override;

  // ---- IKiv2Object ----
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();

  // ---- IKiv2CommandPages ----
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- ISTATSDriver ----
  HRESULT get_Usn(BSTR* value) override;
  HRESULT put_Usn(BSTR value) override;
  HRESULT get_Psw(BSTR* value) override;
  HRESULT put_Psw(BSTR value) override;
  HRESULT get_StreamPtr(IZLStreamTcp** value) override;
  HRESULT get_LogInput(LONG* value) override;
  HRESULT put_LogInput(LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;
  HRESULT DownloadRoster(BSTR address, BSTR team) override;
  HRESULT ImportFile(BSTR path) override;
  HRESULT get_NewsEnabled(LONG* value) override;
  HRESULT put_NewsEnabled(LONG value) override;
  HRESULT Reconnect() override;
  HRESULT get_ConnectionState(LONG* value) override;
  HRESULT get_FileListState(LONG* value) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The download passes and what the framework calls ----
  // The passes run on the driver's download thread, one after the other:
  // a slow or silent service host holds neither the thread that connected
  // (the program's window) nor the feed on the worker. Connect, Reconnect
  // and the timers post them; false when a pass of the kind waits already
  // or the driver is not connected. The team pass hands the translator
  // the stored teams after it.
  bool RefreshScores();
  bool RefreshTeams();
  bool RunTeamTimer();
  // The passes themselves, on the calling thread: each answers true, or
  // false when the connection check fails (the scores pass also when a
  // file could not be translated or stored) or the pass was cancelled.
  bool ScoresPass();
  bool TeamsPass();
  // At the daily clear's time: the clear is due, and done by the next
  // scores pass that reads a file (ScoresPass).
  void OnHouseKeeping();
  bool ClearWaits() const noexcept { return clearRule_.Waiting(); }
  HRESULT CheckConnection();
  // Translates a team-information text and stores the result.
  HRESULT UpdateTeams(LPCOLESTR text);
  UINT ScoresPeriod();
  UINT TeamsPeriod();
  HRESULT ReceiveFeedData(const VARIANT& data);
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();
  void DisconnectDriverSteps();
  // The feed's receive path (its prompt delay is lowered by tests).
  CFeedReceiver& Receiver() noexcept { return *receiver_; }

  // ---- The downloads ----
  // The transfer limits; members so that tests lower them.
  struct TransferLimits {
    long connectTimeoutMs = 10000;
    long lowSpeedSeconds = 30;  // below 1 byte/s for this long aborts
    long totalTimeoutMs = 300000;
    long maxRedirects = 5;
    size_t maxHeaderBytes = 64u * 1024u;
    size_t maxBodyBytes = 32u * 1024u * 1024u;
  };
  TransferLimits& Limits() noexcept { return limits_; }
  // The service's address of a file ("/<user>/<name>.XML") or, for an empty
  // name, of the user's folder; empty after logging why when the host or the
  // user name cannot form one.
  std::string ServiceAddress(const std::u16string& fileName);
  HRESULT FetchHeader(const std::string& address, std::u16string& lastModified);
  HRESULT FetchBody(const std::string& address, std::string& bytes, std::u16string& text);
  // Fetches a file when its Last-Modified changed: `unchanged` 1 and no
  // text when not; `modified` the new value, which the caller records once
  // its own work succeeded.
  HRESULT DownloadFile(const std::u16string& name, LONG& unchanged, std::u16string& text,
                       std::u16string& modified);
  void SaveInputCopy(const std::u16string& name, const std::string& bytes);
  void PruneLogFolders();
  // The body's text: a byte-order mark or an XML declaration naming UTF-8
  // decides, else Windows-1252.
  static std::u16string BodyText(const std::string& bytes);
  // The date whose clear is done ("YYYY-MM-DD", local time).
  void SetClearedDate(std::string date) { clearRule_.SetClearedDate(std::move(date)); }

  // The folder of the log, the rules and the feed copies (trailing separator).
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  // The input folders of the downloads.
  const std::u16string& LatestFolder() const noexcept { return latestFolder_; }
  const std::u16string& LogFolder() const noexcept { return logFolder_; }
  static const std::vector<std::u16string>& StatsLeagueCodes();

 private:
  HRESULT PrepareInputFolders();
  HRESULT StoreSeed(UINT id, const char16_t* loading, const char16_t* persisting,
                    platform::ComPtr<IXMLDOMDocument>& document);
  HRESULT HandTeamsToTranslator();
  void LogLine(const std::u16string& line);
  // Takes id-less games out of translated scores, with one log line naming the source.
  void DropGamesWithoutId(IXMLDOMDocument* scores, const std::u16string& source);
  void LogLine(const std::string& line);
  // A setting the passes need and lack (user name, service host): said once
  // per connection (Connect or Reconnect), not at every pass; `key` tells
  // apart what the same line is said of (the refused host, say).
  void LogMissingSetting(const std::u16string& line, const std::u16string& key = {});
  void ForgetMissingSettings();
  HRESULT Perform(const std::string& address, bool body, std::string& header, std::string& bytes,
                  long& code);
  // Posts `pass` under `key` (behind one that runs when `behindRunning`).
  bool PostPass(const char* key, bool (CSTATSDriver::*pass)(), bool behindRunning);
  // Whether the posted pass under way was cancelled (Disconnect).
  bool PassCancelled() const noexcept { return cancel_ && cancel_->Cancelled(); }
  void RememberClearAtConnect();
  void RecordModified(const std::u16string& name, const std::u16string& value);

  // Settings, under the object lock.
  platform::Bstr usn_;
  platform::Bstr psw_;
  LONG logInput_ = 0;
  LONG updateSchedule_ = 1;
  SYSTEMTIME updateTime_{};
  LONG newsEnabled_ = 0;
  UINT scoresPeriod_ = kDefaultScoresPeriod;
  UINT teamsPeriod_ = kDefaultTeamsPeriod;

  // State of the passes.
  std::atomic<LONG> connectionState_{0};
  std::atomic<LONG> fileListState_{0};
  std::u16string fileListText_;
  std::map<std::u16string, std::u16string> lastModified_;
  std::u16string driverFolder_;
  std::u16string latestFolder_;
  std::u16string logFolder_;
  platform::ComPtr<IXMLDOMDocument> leagues_;
  std::unique_ptr<CFeedTranslator> translator_;
  std::unique_ptr<CFeedReceiver> receiver_;
  // The transfer handles go with the driver's memory, not with its final
  // release: a pass that Disconnect cancelled may still be leaving its
  // transfer on the download thread then.
  CURL* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  bool curlStarted_ = false;
  // One pass at a time on the easy handle: a posted one and a test's.
  std::recursive_mutex passLock_;
  // The cancel of the posted pass under way, under passLock_: Disconnect
  // wakes its transfer, which then ends at once.
  CDownloadCancel* cancel_ = nullptr;
  TransferLimits limits_;
  std::mutex missingLock_;
  std::set<std::u16string> missingSaid_;  // the lines (and keys) said this connection
  CDailyClearRule clearRule_;
  // Whether the waiting of the day's clear was logged.
  std::atomic<bool> clearWaitSaid_{false};
};
