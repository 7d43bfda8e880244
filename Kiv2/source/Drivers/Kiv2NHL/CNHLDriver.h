// CNHLDriver: the data driver of the NHL receiver's folder. An outside
// receiver keeps the season's schedule ("schedule.xml") and one game summary
// per game ("<COMPID>-GS.xml") there; the driver reads them on timers,
// translates them into the sports database "NHLSports" and answers the
// host's query commands from it. It opens no stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CFeedTranslator.h"
#include "CSportsDriverImpl.h"
#include "Kiv2NHL.h"

class CNHLDriver : public CSportsDriverImpl<CNHLDriver, INHLDriver, zl_typeinfo::CNHLDriver> {
  using Base = CSportsDriverImpl<CNHLDriver, INHLDriver, zl_typeinfo::CNHLDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CNHLDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"NHL"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 102;
  static constexpr UINT kTypeDescriptionId = 103;
  static constexpr UINT kTypeImageId = 201;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\NHL";
  static constexpr const OLECHAR* kDatabaseName = u"NHLSports";
  // The folder a driver starts with and Restore Defaults puts back: the
  // receiver's folder among the program's files under the data root. A
  // saved folder is read as it was saved.
  static std::u16string DefaultFolder();
  static constexpr LONG kDefaultReadInt = 10;
  static constexpr UINT kSchedulePeriodMs = 60000;
  static constexpr UINT kDriverInfoId = 212;

  CNHLDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- INHLDriver ----
  HRESULT get_URL(BSTR* value) override;
  HRESULT put_URL(BSTR value) override;
  HRESULT get_ReadInt(LONG* value) override;
  HRESULT put_ReadInt(LONG value) override;
  HRESULT get_UpdateSchedule(LONG* value) override;
  HRESULT put_UpdateSchedule(LONG value) override;
  HRESULT get_UpdateTime(SYSTEMTIME* value) override;
  HRESULT put_UpdateTime(SYSTEMTIME value) override;
  HRESULT Reconnect() override;
  HRESULT RefreshSchedule() override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The folder ----
  // The base's worker, then the schedule timer and (with a database) the
  // read-pass timer on it: the passes run whether or not the host's thread
  // turns a message loop. S_FALSE without a database.
  HRESULT StartTimers();
  // The daily refresh when the flag is set and the local hour and minute
  // are those of UpdateTime.
  void OnScheduleTimer();
  // "schedule.xml" through its copy "tempschedule.tmp", rule "Schedule",
  // stored over what the tables hold.
  HRESULT ReadSchedule();
  // One read pass: the summary of every game in HK_COMPETITIONS whose file
  // changed since it was last read.
  void ReadGameSummaries();
  // 0x8000005 "DeleteSchedule" to the host's sinks.
  void FireDeleteSchedule();

  // ---- What the framework calls ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  void OnHouseKeeping() {}
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  UINT FeedSlotCount() { return 0; }
  HRESULT ReceiveFeedData(const VARIANT&) { return S_OK; }
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection() { return S_OK; }
  void DisconnectDriverSteps();

  // ---- For tests ----
  // Lowers the schedule period and the milliseconds of one interval second
  // (taking effect at the next Connect or Reconnect); `pauses` switches the
  // pause after each stored summary.
  void SetPeriodsForTest(UINT schedulePeriodMs, UINT msPerIntervalSecond, bool pauses = true);
  // Read passes begun since the driver was made.
  LONG ReadPassCount() const noexcept { return readPasses_.load(); }
  // Summaries read and translated since the driver was made.
  LONG SummariesRead() const noexcept { return summariesRead_.load(); }
  bool HasReadTimer();
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }

 private:
  std::u16string Folder();
  HRESULT StoreSeed(UINT id);
  using Documents = std::vector<platform::ComPtr<IXMLDOMDocument>>;
  // Reads and translates the folder's schedule without storing it; on
  // failure `cause` says why.
  HRESULT LoadScheduleLocked(const std::u16string& folder, Documents& documents,
                             std::u16string& cause);
  // The stored schedule is replaced only by one that was read whole: a
  // folder or file that cannot be read keeps the games stored, and the
  // failure is logged with the folder and the cause (in `failure` too).
  HRESULT ReplaceSchedule(const char16_t* caller, std::u16string& failure);
  // A read failure of the passes is logged when its run begins: once for
  // `key` until a read of it succeeds again (Recovered).
  void LogFailureOnce(const std::u16string& key, const std::u16string& line);
  void Recovered(const std::u16string& key);
  // `stoppable`: a pass of the timer, which a Disconnect ends.
  void ReadGameSummariesLocked(const std::u16string& folder, bool stoppable);
  void LogLine(const std::u16string& line);

  // The settings, under lock_; the worker and the timers copy what they
  // need and never hold it across a file or database call.
  std::mutex lock_;
  std::u16string folder_;
  bool folderNull_ = false;
  LONG readInt_ = kDefaultReadInt;
  LONG updateSchedule_ = 0;
  SYSTEMTIME updateTime_{};

  // The host's RefreshSchedule and the timers' passes share the temporary
  // copies in the folder: one of them at a time.
  std::mutex folderLock_;
  // Each game's summary as it was when last read (size and modification
  // time), under folderLock_.
  struct SummaryStamp {
    std::int64_t Size = 0;
    std::int64_t Seconds = 0;
    long Nanoseconds = 0;
    bool operator==(const SummaryStamp&) const = default;
  };
  std::map<std::u16string, SummaryStamp> readSummaries_;
  // The games whose read failed and was logged, and the missing folder
  // that was, under folderLock_.
  std::set<std::u16string> failing_;
  std::optional<std::u16string> failingFolder_;

  std::mutex timerLock_;
  CDriverTimerService::RecordPtr readTimer_;
  std::atomic<UINT> schedulePeriodMs_{kSchedulePeriodMs};
  std::atomic<UINT> msPerIntervalSecond_{1000};
  std::atomic<bool> pauses_{true};
  std::atomic<LONG> readPasses_{0};
  std::atomic<LONG> summariesRead_{0};

  std::u16string driverFolder_;
  std::unique_ptr<CFeedTranslator> translator_;
};
