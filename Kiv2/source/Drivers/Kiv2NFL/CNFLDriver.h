// CNFLDriver: the data driver of the football game-statistics feed. It polls
// two documents of one provider over HTTP, the scores document and the
// leaders document, each through a file stream, keeps what they carry in the
// sports database "NFLSports" and answers the host's query commands from it.
// A once-a-second housekeeping pass reopens a feed that closed or fell
// silent for ten minutes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CFeedBlockBuffer.h"
#include "CFeedTranslator.h"
#include "CSportsDBClient.h"
#include "CSportsDriverImpl.h"
#include "Kiv2NFL.h"

class CNFLDriver : public CSportsDriverImpl<CNFLDriver, INFLDriver, zl_typeinfo::CNFLDriver>,
                   public INFLFeedSettings {
  using Base = CSportsDriverImpl<CNFLDriver, INFLDriver, zl_typeinfo::CNFLDriver>;

 public:
  // ---- Class data ----
  static const CLSID& XmlClsid() noexcept { return CLSID_CNFLDriver; }
  static const OLECHAR* XmlTagName() noexcept { return u"Driver"; }
  static const OLECHAR* DefaultName() noexcept { return u"NFL"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 102;
  static constexpr UINT kTypeDescriptionId = 103;
  static constexpr UINT kTypeImageId = 201;
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;

  // The registry key of "DriverFolder", "FeedHost" and "BackupFeedHost".
  static constexpr const OLECHAR* kSettingsKey = u"Software\\Zanovar\\Kiv2\\NFL";
  static constexpr const OLECHAR* kDatabaseName = u"NFLSports";
  // The reserved ".invalid" domain never resolves: a fresh installation
  // polls nothing until its feed hosts are configured.
  static constexpr const OLECHAR* kDefaultFeedHost = u"http://primary.nfl-feed.invalid";
  static constexpr const OLECHAR* kDefaultBackupFeedHost = u"http://backup.nfl-feed.invalid";
  static constexpr LONG kStreamCount = 2;  // 0 scores, 1 leaders
  static constexpr LONG kIdleLimit = 600;  // housekeeping ticks without data
  static constexpr UINT kHouseKeepingMs = 1000;
  static constexpr LONG kDefaultReadInt = 10;

  CNFLDriver();
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IKiv2Driver, IKiv2Object, IKiv2CommandPages ----
  HRESULT GetDriverInfo(BSTR* info) override;
  HRESULT ConnectDriver(LONG* error);
  HRESULT SetUpConnection();
  void OpenFeed();
  HRESULT GetCommandPages(IZLCACommand* command, CAUUID* pages) override;

  // ---- INFLDriver ----
  HRESULT get_URL(BSTR* value) override;
  HRESULT put_URL(BSTR value) override;
  HRESULT get_Season(LONG* value) override;
  HRESULT put_Season(LONG value) override;
  HRESULT get_Week(LONG* value) override;
  HRESULT put_Week(LONG value) override;
  HRESULT get_UseBackupServer(LONG* value) override;
  HRESULT put_UseBackupServer(LONG value) override;
  HRESULT get_ReadInt(LONG* value) override;
  HRESULT put_ReadInt(LONG value) override;
  HRESULT get_StreamPtr(LONG index, IZLStreamFile** value) override;

  // ---- INFLFeedSettings ----
  HRESULT ApplyFeedSettings(BSTR url, LONG readInt, LONG season, LONG week, LONG useBackup,
                            LONG* failedStream) override;

  // ---- Persistence: the object base's part, then the settings ----
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  using Base::Load;
  using Base::Save;

  // ---- The feeds ----
  // (Re)opens both feeds from the current settings: each open stream is
  // closed, both get their address and interval, and each is opened with its
  // slot's event registered once. Host, housekeeping and the configuration
  // page share it under the feed lock.
  HRESULT Connect();
  using Base::Connect;
  // The base's worker with the two feed slots and the database sink, then
  // the housekeeping timer on the worker; E_POINTER when any of them
  // is missing.
  HRESULT StartWorker();
  // One housekeeping tick: a closed or long-silent feed is reopened.
  void OnHouseKeeping();
  // The received bytes of the scores and the leaders document.
  HRESULT OnScoresReceived(const VARIANT& data);
  HRESULT OnLeadersReceived(const VARIANT& data);
  // The feed host's address ("http://host[:port]") from the registry, the
  // reserved default when unset or unusable; read at each composition.
  static std::u16string FeedHost();
  static std::u16string BackupFeedHost();

  // ---- Shared with the drivers built on this one ----
  // One scores block: loaded (its load failure answered), archived raw when
  // the translator's copy switch is on, translated by the rule "Scores",
  // the translation archived too, and the record-set document appended to
  // `documents`. E_FAIL when the text holds no element or the rule yields
  // no document.
  static HRESULT TranslateScores(CFeedTranslator& translator, LPCOLESTR text,
                                 std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
  // The raw archive copy: the document's XML text in
  // <folder>NFL_org_<mm_dd_yy>/<XML_File_ID>_<first h>.txt under the
  // translator's folder, whatever the translator's own copy prefix; the
  // safe file name handed back for the translated copy.
  static HRESULT SaveOriginalFeedCopy(CFeedTranslator& translator, IXMLDOMNode* document,
                                      BSTR* fileName);
  // The translated copy: <folder>NFL_trans_<mm_dd_yy>/<name>.
  static HRESULT SaveTransformedFeedCopy(CFeedTranslator& translator, LPCOLESTR name,
                                         IXMLDOMNode* document);
  // Makes `client` the NFL's: no conference leagues, the games of
  // SelectCompetitions read from FB_COMPETITIONS.
  static void ConfigureSportsDBClient(CSportsDBClient& client);
  // The scores address on the primary host for the local year of now.
  static std::u16string DefaultURL();

  // ---- What the framework calls ----
  bool RefreshScores() { return true; }
  bool RefreshTeams() { return true; }
  UINT HouseKeepingPeriod() { return 0; }
  UINT ScoresPeriod() { return 0; }
  UINT TeamsPeriod() { return 0; }
  UINT FeedSlotCount() { return kStreamCount; }
  HRESULT ReceiveFeedData(const VARIANT& data) { return OnScoresReceived(data); }
  HRESULT ReceiveSlotData(UINT slot, const VARIANT& data);
  HRESULT QueryTemplate(IZLCACommand** command);
  HRESULT CloseConnection();
  void StopFeedStreams(CConnectionStop& stop, bool onlyOpen = false);
  void ReleaseDriverSteps() { releasing_ = true; }

  // ---- For tests ----
  LONG IdleCount() const noexcept { return idleCount_.load(); }
  // Deliveries with data that the scores (0) or the leaders (1) handler has
  // finished with: what they brought is stored (or was dropped) by then.
  LONG Arrivals(LONG slot) const noexcept { return arrivals_[slot & 1].load(); }
  // Called on the worker with each delivery of slot 0 or 1 before it is
  // handled; set before Connect.
  void SetDataHookForTest(std::function<void(UINT, const VARIANT&)> hook) {
    dataHook_ = std::move(hook);
  }
  const std::u16string& DriverFolder() const noexcept { return driverFolder_; }
  // The text a stream has delivered that forms no complete block yet:
  // 0 scores, 1 leaders. Only while no delivery is being handled.
  CFeedBlockBuffer& BufferForTest(LONG slot) { return slot == 0 ? scoresBuffer_ : leadersBuffer_; }
  // Stands in front of the database for each document a handler stores.
  void SetStoreHookForTest(std::function<HRESULT(IXMLDOMDocument*)> hook) {
    storeHook_ = std::move(hook);
  }
  CFeedTranslator* Translator() noexcept { return translator_.get(); }

 private:
  HRESULT StoreSeed(UINT id);
  HRESULT OpenFeedsLocked();
  // Empties the tables the feeds fill, through the driver's own command
  // execution; under the feed lock.
  HRESULT EmptyFeedTablesLocked();
  platform::ComPtr<IZLStreamFile> Stream(LONG slot) const;
  void LogLine(const std::u16string& line);
  // Widens one delivery, appends it to `buffer` and handles every complete
  // block with `translate`; under the feed lock.
  HRESULT HandleDelivery(UINT slot, const VARIANT& data, CFeedBlockBuffer& buffer,
                         const char16_t* handler,
                         HRESULT (CNFLDriver::*translate)(
                             const std::u16string&,
                             std::vector<platform::ComPtr<IXMLDOMDocument>>&));
  HRESULT TranslateScoresBlock(const std::u16string& block,
                               std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
  HRESULT TranslateLeadersBlock(const std::u16string& block,
                                std::vector<platform::ComPtr<IXMLDOMDocument>>& documents);
  HRESULT Store(IXMLDOMDocument* document);

  // The settings, under lock_; the worker, the timers and the feed opening
  // work on copies and never hold it across a stream or database call.
  std::mutex lock_;
  std::u16string url_;
  LONG season_ = 1;
  LONG week_ = 0;
  LONG useBackupServer_ = 0;
  LONG readInt_ = kDefaultReadInt;

  // One opening or closing of the feeds at a time: the host's Connect,
  // housekeeping and the configuration page share the two streams. A
  // stop never takes it: it closes the streams while an open may hold it.
  std::mutex feedLock_;
  // Set once at construction; the pointers themselves never change after,
  // so a stop reads them without a lock.
  platform::ComPtr<IZLStreamFile> streams_[kStreamCount];
  // A new address was applied and its first scores block that translates
  // has not come yet: the tables still hold the old address's games.
  // Under feedLock_.
  bool emptyWaits_ = false;
  std::atomic<LONG> idleCount_{0};
  std::atomic<LONG> arrivals_[kStreamCount] = {0, 0};
  // At the release the stop logs each stream's closing.
  std::atomic<bool> releasing_{false};
  std::function<void(UINT, const VARIANT&)> dataHook_;
  std::function<HRESULT(IXMLDOMDocument*)> storeHook_;
  // The text of each stream not yet cut into blocks; the worker's handlers
  // use them under the feed lock.
  CFeedBlockBuffer scoresBuffer_{u"<Scoreboard>", u"</Scoreboard>"};
  CFeedBlockBuffer leadersBuffer_{u"<Leaderboard>", u"</Leaderboard>"};

  std::u16string driverFolder_;
  std::unique_ptr<CFeedTranslator> translator_;
};

// The class of the feed streams (the file transport of the stream library).
extern const CLSID CLSID_NFLFeedStream;
