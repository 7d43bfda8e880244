// CMLBDriver: the data driver of the MLB scoreboard feed. Eight levels of
// play (major league, the minor-league classes, international) each have a
// row of the level table and a file stream that polls the level's scoreboard
// for the day; the driver keeps the feed's data in the sports database
// "MLBSports" and answers the host's query commands from it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CFeedTranslator.h"
#include "CSportsDriverImpl.h"
#include "Kiv2MLB.h"

// One level of the table: its class name, its address and whether its
// stream is opened.
struct MLBLevel {
  std::u16string Class;
  std::u16string URL;
  LONG Enabled = 0;
};

class CMLBDriver : public CSportsDriverImpl<CMLBDriver, IMLBDriver, zl_typeinfo::CMLBDriver> {
  using Base = CSportsDriverImpl<CMLBDriver, IMLBDriver, zl_typeinfo::CMLBDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CMLBDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"MLB"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder", "FeedHost" and "RosterHost".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\MLB";
  static constexpr LONG kSlotCount = 8;
  static constexpr LONG kIdleLimit = 600;
  static constexpr const OLECHAR* kDatabaseName = u"MLBSports";

  CMLBDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();
  void OpenFeed();
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- IMLBDriver ----
  HRESULT get_URL(LONG index, BSTR* value) override;
  HRESULT put_URL(LONG index, BSTR value) override;
  HRESULT get_AutoGenURL(LONG* value) override;
  HRESULT put_AutoGenURL(LONG value) override;
  HRESULT get_ReadInt(LONG* value) override;
  HRESULT put_ReadInt(LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;
  HRESULT get_LogInput(LONG* value) override;
  HRESULT put_LogInput(LONG value) override;
  HRESULT get_StreamPtr(LONG index, IZLStreamFile** value) override;
  HRESULT get_URLEnabled(LONG index, LONG* value) override;
  HRESULT put_URLEnabled(LONG index, LONG value) override;
  HRESULT get_URLClass(LONG index, BSTR* value) override;
  HRESULT put_URLClass(LONG index, BSTR value) override;
  HRESULT DownloadRoster(BSTR mlbId, BSTR teamId) override;
  HRESULT GetTodaysData() override;
  HRESULT get_TBDText(BSTR* value) override;
  HRESULT put_TBDText(BSTR value) override;
  HRESULT get_DownloadMLBFantasyStats(LONG* value) override;
  HRESULT put_DownloadMLBFantasyStats(LONG value) override;
  HRESULT get_FantasyReadInt(LONG* value) override;
  HRESULT put_FantasyReadInt(LONG value) override;
  HRESULT StartFantasyStatsDownload() override;
  HRESULT StopFantasyStatsDownload() override;
  HRESULT get_ConfigPropPageHandle(LONG* value) override;
  HRESULT put_ConfigPropPageHandle(LONG value) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The level table ----
  // Re-arms slot 0-7, or all eight for -1 (stopping at the first failure).
  HRESULT Reconnect(LONG index);
  HRESULT LoadURLInfo();
  HRESULT SaveURLInfo();
  // "<data folder>URLInfo.dat"; empty when the data folder is unknown.
  std::u16string URLInfoPath() const;
  // The level's base address on `host`: "http://<host>/components/game/<code>/".
  static std::u16string LevelBase(const std::u16string& host, LONG slot);
  // The day's scoreboard under a level's base address.
  static std::u16string DayAddress(const std::u16string& base, int year, int month, int day);
  // The built-in levels with the addresses of the local day.
  std::vector<MLBLevel> BuiltInLevels() const;
  std::vector<MLBLevel> Levels();
  // "host" or "host:port" from the registry, "localhost" when not usable.
  const std::u16string& FeedHost() const noexcept { return feedHost_; }
  bool FeedHostConfigured() const noexcept { return feedHostConfigured_; }

  // ---- What the framework and the worker call ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  void OnHouseKeeping() { HouseKeepingPass(); }
  bool HouseKeepingPass();
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  UINT FeedSlotCount() { return kSlotCount; }
  HRESULT RegisterWorkerHandlers();
  HRESULT ReceiveFeedData(const VARIANT& data) { return ReceiveSlotData(0, data); }
  HRESULT ReceiveSlotData(UINT slot, const VARIANT& data);
  // One delivery of a level's stream: a piece of the day's scoreboard
  // document, joined with the slot's earlier pieces until the document is
  // whole, then cut, translated and stored. A delivery the worker took
  // before a day change is dropped.
  HRESULT ProcessScoreboardData(UINT slot, const VARIANT& data);
  bool OnDailyUpdate();
  // The new day: every level on its day address, what the old day's feeds
  // delivered and is not stored yet dropped before the new day's feeds
  // open, the major-league rosters posted to the download thread (the
  // clubs of league 103, then 104). The scores are emptied, and the host
  // told "DeleteSchedule", by the new day's first whole scoreboard, just
  // before it is stored: feeds that deliver none keep the games stored.
  HRESULT ChangeDay();
  // Whether the day changed and no scoreboard of the new day came yet.
  bool ClearWaits();
  // The rosters of `clubs` (MLBID, TMID), one after the other; a failing
  // one is passed over; a Disconnect ends the run after the club in
  // transfer and cancels that transfer.
  void DownloadRosters(const std::vector<std::pair<std::u16string, std::u16string>>& clubs,
                       CDownloadCancel& cancel);
  // One club's roster: fetched, translated, stamped with `team` and stored.
  HRESULT FetchRoster(std::u16string_view club, std::u16string_view team,
                      CDownloadCancel* cancel);
  // The fantasy timer's pass: the box scores on the download thread.
  bool ScheduleFantasyStats();
  // Every game's box score of leagues 103 and 104, one after the other; a
  // cancel ends the pass and the game in transfer.
  bool DownloadFantasyStats(CDownloadCancel* cancel = nullptr);
  // One GET of `address` through the stream library's HTTP stream: the
  // body decoded as a feed document and trimmed of white space at both
  // ends; the failing step's error otherwise (E_ABORT once cancelled). The
  // transfer is bounded by the HTTP stream's own limits.
  static HRESULT HttpGetText(const std::u16string& address, std::u16string& text,
                             CDownloadCancel* cancel = nullptr);
  // The box score of a game under slot 0's day folder: the folder (the
  // address up to "master_scoreboard.xml", else empty), "gid_", the COMPID
  // with "/" and "-" made "_", "/boxscore.xml". Empty when the COMPID then
  // holds anything but ASCII letters, digits, "_" and ".".
  static std::u16string BoxScoreAddress(std::u16string_view slotAddress, std::u16string_view compId);
  // "http://<roster host>/gen/stats/xml/clubs/t<club>_ros.xml"; empty
  // when the club id is not decimal digits.
  std::u16string RosterAddress(std::u16string_view clubId) const;
  // The handle of the fantasy timer registered last, for tests.
  HANDLE FantasyTimerForTest() {
    std::lock_guard<std::mutex> guard(lock_);
    return fantasyTimer_;
  }
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();
  void DisconnectDriverSteps();
  void StopFeedStreams(CConnectionStop& stop, bool onlyOpen = false);
  void ReleaseDriverSteps();

  // The file stream's read size: a shorter piece ends its file.
  static constexpr size_t kFeedPieceSize = 10000;
  // A document joined from pieces is dropped above this size.
  static constexpr size_t kMaxDocumentBytes = 16u << 20;

  // For tests.
  std::u16string LastReceivedText();
  bool StopRequested() const noexcept { return stop_; }
  // Called for each roster download of a day change in place of the
  // download (MLBID, TMID, the download's cancel), on the download thread;
  // set before Connect.
  using RosterHook = std::function<void(std::u16string, std::u16string, CDownloadCancel&)>;
  void SetRosterDownloadHookForTest(RosterHook hook) { rosterHook_ = std::move(hook); }
  std::u16string ScoreboardCopyPath() const;
  const std::u16string& RosterHost() const noexcept { return rosterHost_; }
  LONG IdleCount() const noexcept { return idleCount_.load(); }
  void ResetIdleCount() noexcept { idleCount_ = 0; }
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  const std::u16string& DataFolder() const noexcept { return dataFolder_; }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }
  // The worker's wait entries and slot events without its thread: the
  // levels can be armed, and nothing runs but what the test calls.
  HRESULT StartWorkerForTest() { return StartWorker(); }
  // Called on the worker with every level's received data, before it is
  // handled; set before Connect.
  void SetSlotDataHookForTest(std::function<void(UINT, const VARIANT&)> hook) {
    slotDataHook_ = std::move(hook);
  }

 private:
  HRESULT ReconnectSlot(LONG slot);
  platform::ComPtr<IZLStreamFile> Stream(LONG slot);
  HRESULT StoreSeed(UINT id, const char16_t* what);
  void LogLine(const std::u16string& line);
  void PostToConfigPage(UINT message);
  void ReadFeedHosts();
  void RememberDayAtConnect();
  HRESULT ProcessDocument(UINT slot, const std::string& bytes);
  // A scoreboard fragment's record sets (a game with an unknown team logged
  // and left out); E_FAIL when it does not translate.
  HRESULT TranslateFragment(UINT slot, const std::u16string& fragment,
                            std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
  HRESULT StoreDocuments(UINT slot, const std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);

  // Settings and the level table, under lock_; the worker and the host copy
  // what they need and never hold it across a stream or network call.
  std::mutex lock_;
  std::vector<MLBLevel> levels_;
  std::u16string url_;  // the "Url" setting, saved and read by the stream form
  std::u16string tbdText_;
  LONG autoGenURL_ = 0;
  LONG readInt_ = 0;
  LONG updateSchedule_ = 0;
  SYSTEMTIME updateTime_{};
  LONG logInput_ = 0;
  LONG downloadFantasy_ = 0;
  LONG fantasyReadInt_ = 15;
  LONG configPageHandle_ = 0;
  HANDLE fantasyTimer_ = nullptr;

  // One slot re-armed at a time: a host's Connect and the worker's
  // housekeeping never arm one stream at once. Taken before deliveryLock_.
  std::recursive_mutex armLock_;
  // Set once in FinalConstruct, before any thread uses them; the pointers
  // never change after, so a stop reads them without a lock.
  platform::ComPtr<IZLStreamFile> streams_[kSlotCount];
  std::atomic<LONG> idleCount_{0};
  std::function<void(UINT, const VARIANT&)> slotDataHook_;
  // A Connect undoing an earlier one keeps the stored scores.
  std::atomic<bool> reconnecting_{false};

  std::u16string driverFolder_;
  std::u16string dataFolder_;
  std::u16string feedHost_ = u"localhost";
  std::u16string rosterHost_ = u"localhost";
  bool feedHostConfigured_ = false;
  std::unique_ptr<CFeedTranslator> translator_;
  // A delivery is handled, and the day change leaves the old day, under
  // this lock: nothing of the old day is stored after its scores were
  // cleared.
  std::mutex deliveryLock_;
  // The pieces of each level's document so far; under deliveryLock_.
  std::string pending_[kSlotCount];
  // The day changed and the scores wait for the new day's first scoreboard
  // to be emptied; under deliveryLock_. The notice of the emptying goes to
  // the host after the delivery, without the lock.
  bool clearWaits_ = false;
  std::atomic<bool> clearNoticeDue_{false};
  std::u16string lastText_;  // under lock_
  RosterHook rosterHook_;
  // The local date (yyyymmdd) of the last day change; the worker's.
  std::atomic<int> lastDayChange_{0};
};

// The stream's class of the levels (the file transport of the stream library).
extern const CLSID CLSID_MLBLevelStream;
