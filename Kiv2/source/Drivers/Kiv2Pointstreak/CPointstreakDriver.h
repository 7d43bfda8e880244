// CPointstreakDriver: the data driver of the hockey scoreboards of seven
// minor and junior leagues. Each league's scoreboard document is polled over
// HTTP by a file stream of its own; the worker cuts what arrives into
// <schedule> blocks, translates them into the sports database
// "PointstreakSports" and answers the host's query commands from it. A
// one-second housekeeping pass reopens dropped streams, and a one-minute
// pass purges the schedule once a day.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CDailyClearRule.h"
#include "CFeedTranslator.h"
#include "CScheduleBlockCutter.h"
#include "CSportsDriverImpl.h"
#include "Kiv2Pointstreak.h"

class CPointstreakDriver : public CSportsDriverImpl<CPointstreakDriver, IPointstreakDriver,
                                                    zl_typeinfo::CPointstreakDriver> {
  using Base = CSportsDriverImpl<CPointstreakDriver, IPointstreakDriver,
                                 zl_typeinfo::CPointstreakDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CPointstreakDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"Pointstreak"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 101;
  static constexpr UINT kTypeDescriptionId = 102;
  static constexpr UINT kTypeImageId = 201;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder" and "FeedBaseAddress".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\Pointstreak";
  static constexpr const OLECHAR* kDatabaseName = u"PointstreakSports";
  static constexpr const OLECHAR* kRulesFile = u"trans_pointstreak.xml";
  static constexpr LONG kSlotCount = 7;
  static constexpr LONG kMinReadInt = 2;  // minutes

  // One league slot: its feed code (in the address and behind "Enabled" in
  // the configuration).
  static constexpr std::array<const OLECHAR*, kSlotCount> kFeedCodes = {
      u"CHL", u"USHL", u"SPHL", u"NAHL", u"OPJHL", u"CSHL", u"EMJHL"};

  CPointstreakDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();
  void OpenFeed();
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- IPointstreakDriver ----
  HRESULT get_Usn(BSTR* value) override;
  HRESULT put_Usn(BSTR value) override;
  HRESULT get_Psw(BSTR* value) override;
  HRESULT put_Psw(BSTR value) override;
  HRESULT get_SavePsw(LONG* value) override;
  HRESULT put_SavePsw(LONG value) override;
  HRESULT get_ReadInt(LONG* value) override;
  HRESULT put_ReadInt(LONG value) override;
  HRESULT get_StreamPtr(int index, IZLStreamFile** value) override;
  HRESULT get_URLEnabled(int index, LONG* value) override;
  HRESULT put_URLEnabled(int index, LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The feeds ----
  // The address of slot `slot`'s scoreboard: "FeedBaseAddress" followed by
  // the feed code and "/scoreboard.xml". E_INVALIDARG for a slot outside
  // 0-6; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the base address is
  // not configured, HRESULT_FROM_WIN32(ERROR_BAD_NETPATH) when it is not
  // "http://host[:port]/path/".
  static HRESULT GetFeedAddress(int slot, std::u16string& address);
  // The stream connection: every open stream closed, then each slot given
  // its address and interval, its notification registered once, and the
  // enabled ones opened with the account. Host, housekeeping and the
  // configuration page share it, one at a time.
  HRESULT Connect();
  using Base::Connect;
  // The base's worker with the seven slots and the database sink, then the
  // daily check and (with a database) the housekeeping on the worker.
  // S_FALSE without a database; E_POINTER when a timer cannot be set.
  HRESULT StartWorker();
  // One housekeeping tick: an enabled league whose stream is missing or
  // closed reconnects the streams, at most once per reconnect spacing.
  void OnHouseKeeping();
  // One daily-check tick: the schedule's purge is due at the first tick at
  // or after UpdateTime on a day not purged yet; the first block received
  // after it purges the schedule before it is stored, and the host hears
  // "DeleteSchedule".
  void OnDailyCheck();
  bool PurgeWaits() const noexcept { return clearRule_.Waiting(); }
  // Deletes the competitions and the change log: S_FALSE without a
  // database, the first failure otherwise.
  HRESULT PurgeSchedule();
  // One received-data event of slot `slot`: every whole block of the
  // slot's buffer translated and stored. E_FAIL when a block failed (it is
  // dropped; the others are stored).
  HRESULT OnReceiveData(UINT slot, const VARIANT& data);

  // ---- What the framework calls ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  UINT FeedSlotCount() { return kSlotCount; }
  HRESULT ReceiveFeedData(const VARIANT& data) { return OnReceiveData(0, data); }
  HRESULT ReceiveSlotData(UINT slot, const VARIANT& data);
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();
  void StopFeedStreams(CConnectionStop& stop, bool onlyOpen = false);
  void ReleaseDriverSteps() { releasing_ = true; }

  // ---- Periods (tests lower them before Connect) ----
  struct Timings {
    UINT houseKeepingMs = 1000;
    UINT dailyCheckMs = 60000;
    // The least time between two reconnects of the housekeeping.
    std::chrono::milliseconds reconnectSpacing{60000};
    // Seconds per minute of ReadInt in the streams' ReadInterval.
    LONG secondsPerMinute = 60;
    // The clock the reconnect spacing is measured on (the steady clock when
    // empty).
    std::function<std::chrono::steady_clock::time_point()> now;
  };
  void SetTimings(const Timings& timings);
  // The time now on the timings' clock.
  std::chrono::steady_clock::time_point Now();

  // ---- For tests ----
  using BlockTranslator =
      std::function<HRESULT(LPCOLESTR block, std::vector<platform::ComPtr<IXMLDOMDocument>>&)>;
  // Replaces the translation of a block (set before any data arrives).
  void SetBlockTranslatorForTest(BlockTranslator translator);
  // Called on the worker with each delivery before it is handled.
  void SetDataHookForTest(std::function<void(UINT, const VARIANT&)> hook) {
    dataHook_ = std::move(hook);
  }
  std::u16string PendingText(UINT slot);
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }
  CDailyClearRule& ClearRule() noexcept { return clearRule_; }
  LONG Reconnects() const noexcept { return reconnects_.load(); }

 private:
  HRESULT StoreSeed(UINT id);
  HRESULT ConnectStreamsLocked();
  HRESULT TranslateBlock(LPCOLESTR block, std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
  HRESULT TextSetting(BSTR value, platform::Bstr& field);
  HRESULT LoadHourAndMinute(LONG hour, LONG minute, bool todayUtc, const char16_t* where);
  void LogLine(const std::u16string& line);

  // The settings, under lock_; the worker, the timers and the stream
  // connection work on copies and never hold it across a call out.
  std::mutex lock_;
  platform::Bstr usn_;
  platform::Bstr psw_;  // held in clear, never logged
  LONG savePsw_ = 0;
  LONG readInt_ = kMinReadInt;
  LONG urlEnabled_[kSlotCount] = {1, 1, 1, 1, 1, 1, 1};
  LONG updateSchedule_ = 1;
  SYSTEMTIME updateTime_{};
  Timings timings_;

  // One opening of the streams at a time (the first open, a reconnect).
  // Recursive: a stream that opens runs the thread's loop while it waits,
  // and a page reached from that loop may reconnect on this thread. A stop
  // never takes it: it closes the streams while an open may hold it.
  std::recursive_mutex feedLock_;
  // Set once in FinalConstruct, before any thread uses them; the pointers
  // never change after, so a stop reads them without a lock.
  platform::ComPtr<IZLStreamFile> streams_[kSlotCount];
  std::atomic<std::chrono::steady_clock::rep> lastConnection_{0};
  std::atomic<bool> houseKeepingBusy_{false};
  std::atomic<bool> dailyCheckBusy_{false};
  std::atomic<LONG> reconnects_{0};
  std::atomic<bool> releasing_{false};
  CDailyClearRule clearRule_;

  // One receive buffer per league: the seven streams deliver in pieces,
  // and pieces of two leagues must never join.
  struct Slot {
    std::mutex lock;
    CScheduleBlockCutter cutter;
  };
  Slot slots_[kSlotCount];

  BlockTranslator blockTranslator_;
  std::function<void(UINT, const VARIANT&)> dataHook_;
  std::u16string driverFolder_;
  std::unique_ptr<CFeedTranslator> translator_;
};

// The class of the feed streams (the file transport of the stream library).
extern const CLSID CLSID_PointstreakFeedStream;
