// CSportsDriverImpl<T, I, Coclass>: what every data driver on the sports
// database shares, on top of the object base: commands run as SQL on the
// database, query advise with the database's watches, the worker that turns
// the database's change events into the driver's value events, the
// driver's timers on that worker, the download thread, and the release that
// takes all of it down in an order that leaves nothing running on freed
// state. The rule every driver follows is written in this folder's
// README.md.
//
// A driver class supplies, beside the object base's class data:
//   bool RefreshScores(); bool RefreshTeams(); void OnHouseKeeping();
//   bool RunTeamTimer() (optional: the team timer's pass, RefreshTeams by default);
//   UINT ScoresPeriod(); UINT TeamsPeriod();
//   UINT HouseKeepingPeriod() (optional; 0 for any of the three periods: no
//     thread timer);
//   HRESULT ReceiveFeedData(const VARIANT& data);   the feed stream's 1503 events
//   UINT FeedSlotCount() (optional, 1 by default: how many feed streams
//     signal the worker, each on its own slot; 0: none);
//   HRESULT ReceiveSlotData(UINT slot, const VARIANT& data) (optional: by
//     default slot 0's data goes to ReceiveFeedData);
//   HRESULT RegisterWorkerHandlers() (optional: the driver's own wait
//     entries, added with AddWorkerTimer and AddWorkerEvent);
//   HRESULT QueryTemplate(IZLCACommand** command);  E_NOINTERFACE: none
//   HRESULT ConnectDriver(LONG* error);  the driver's Connect
//   HRESULT SetUpConnection() (optional: the connection's local set-up, run
//     on the worker before any other pass of it: the database's tables and
//     seeds, the rules, the lookups; its end makes the connection ready for
//     queries)
//   void OpenFeed() (optional: the feed's first open, run on the worker once
//     the connection is ready for queries; nothing a caller waits for
//     includes it)
//   void StopFeedStreams(CConnectionStop& stop, bool onlyOpen) (optional:
//     the driver's own feed streams, handed to the connection's one stop,
//     which closes them together with its other parts and waits once)
// and calls StartWorker and StartWorkerThread from its ConnectDriver,
// DisconnectSportsDriver from its Disconnect, and ReleaseSportsDriver from
// its FinalRelease.
//
// Threads: Connect starts the worker and answers; the worker's first pass
// is the driver's SetUpConnection (tables, seeds, rules, lookups), then its
// OpenFeed. What needs the tables waits for this connection's set-up only,
// never for the feed nor another connection's (WaitSetUp); an advise taken
// before it is watched once the connection is ready. The driver's own
// timers (StartDriverTimer, AddWorkerTimer) run on the worker, which also
// takes the feed and raises the value events;
// downloads run on the download thread (PostDownload). Only the three
// periods of the base (HouseKeepingPeriod, ScoresPeriod, TeamsPeriod) are
// thread timers of the thread that connected, kept for the one driver whose
// passes are written for them. The worker's and the download thread's
// callbacks hold a keep-alive on the driver's memory, so a thread that had
// to be abandoned finds the driver closed and does nothing.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CConnectionStop.h"
#include "CDownloadQueue.h"
#include "CDriverTimerService.h"
#include "CHoldWatch.h"
#include "CKiv2ObjectImpl.h"
#include "CSportsDBClient.h"
#include "CSportsDriverModule.h"
#include "CZLThread.h"
#include "DriverHelpers.h"
#include "StreamPersistence.h"
#include "platform/holdtime.h"
#include "platform/olectl.h"
#include "platform/sync.h"

// The database's event for a changed watch; its parameter is the cookie.
constexpr UINT ZL_SPORTSDB_EVENT_CHANGED = 3001;
// The feed stream's event for received data.
constexpr UINT ZL_STREAM_EVENT_DATA = 1503;
// Posted to a driver's worker to run the connection's set-up.
constexpr UINT ZL_WM_DRIVER_SET_UP = 0x13FFC;
// A call that waited its whole bound for the connection's set-up
// (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
constexpr HRESULT ZL_E_DRIVER_SET_UP_TIMEOUT = static_cast<HRESULT>(0x800705B4L);

template <class T, class I, const platform::TypeInfoObject& Coclass>
class CSportsDriverImpl : public CKiv2ObjectImpl<T, I, Coclass> {
  using Base = CKiv2ObjectImpl<T, I, Coclass>;

 public:
  static constexpr bool kKeepAlive = true;
  static constexpr LONG kHouseKeepingPeriod = 60000;
  static constexpr LONG kIdleTickPeriod = 1000;
  // The most feed slots a driver can have.
  static constexpr UINT kMaxFeedSlots = 16;
  // How long a query or a download waits for the connection's set-up on
  // the worker (the tables it needs) before it fails with
  // ZL_E_DRIVER_SET_UP_TIMEOUT. The set-up is local work (no network).
  static constexpr DWORD kSetUpWaitMs = CSportsDBClient::kTablesWaitMs;

  // One advised query: the command (one reference), the database's watch
  // cookie and the cookie the host got.
  struct AdviseEntry {
    platform::ComPtr<IZLCACommand> Command;
    LONG DatabaseCookie = 0;
    LONG HostCookie = 0;
  };

  // ---- IKiv2Object ---------------------------------------------------------------------
  using Base::ExecuteCommand;

  // The command's text runs as SQL on the database; the database's gate
  // decides what may run. A failing query is answered and nothing written.
  HRESULT ExecuteCommand(IZLCACommand* command, BSTR* mimeType, VARIANT* result) override {
    CHoldWatch watch("ExecuteCommand");
    if (!command || !result) return E_POINTER;
    platform::Bstr text;
    if (FAILED(command->get_CommandText(text.Out())) || text.Length() == 0) return E_FAIL;
    // A query right after Connect reads the tables the set-up makes; a
    // connection whose set-up failed or was stopped serves none, as an
    // advise is refused then. The set-up's bound is the call's only wait.
    if (const HRESULT ready = WaitSetUp(); FAILED(ready)) return ready;
    platform::ComPtr<IZanSportsDB> database;
    HRESULT hr =
        CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf(), false);
    if (hr != S_OK || !database) return S_FALSE;
    platform::Bstr answer;
    hr = database->Query(text.Get(), answer.Out());
    if (FAILED(hr)) return hr;
    if (mimeType) {
      BSTR mime = SysAllocString(u"text/xml");
      if (!mime) return E_OUTOFMEMORY;
      SysFreeString(*mimeType);
      *mimeType = mime;
    }
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = answer.Detach();
    if (!result->bstrVal) result->bstrVal = SysAllocString(u"");
    return S_OK;
  }

  // Type 0 is a command of the object base; type 1 a stored query.
  HRESULT CreateCommand(ZLCACommandType type, IZLCACommand** command) override {
    if (!command) return E_INVALIDARG;
    if (*command) {
      (*command)->Release();
      *command = nullptr;
    }
    if (type == 0) return Base::CreateCommand(type, command);
    if (type == 1) return Self()->CreateQuery(command);
    return E_INVALIDARG;
  }

  // A clone of the driver's stored-query template, edited by the operator
  // in the command's pages, handed out as a clone of the edited copy.
  HRESULT CreateQuery(IZLCACommand** query) override {
    if (!query) return E_INVALIDARG;
    *query = nullptr;
    platform::ComPtr<IZLCACommand> stored;
    HRESULT hr = Self()->QueryTemplate(stored.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (!stored) return E_NOINTERFACE;
    platform::ComPtr<IUnknown> edited;
    hr = CloneByStream(stored.Get(), edited.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    platform::ComPtr<IZLCACommand> editedCommand;
    hr = edited->QueryInterface(IID_IZLCACommand, editedCommand.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    CAUUID pages{};
    hr = Self()->GetCommandPages(editedCommand.Get(), &pages);
    if (FAILED(hr)) return hr;
    IUnknown* objects[] = {edited.Get()};
    hr = OleCreatePropertyFrame(nullptr, 50, 50, u"Stored", 1, objects, pages.cElems,
                                pages.pElems, 0, 0, nullptr);
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IUnknown> copy;
    hr = CloneByStream(edited.Get(), copy.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    return copy->QueryInterface(IID_IZLCACommand, reinterpret_cast<void**>(query));
  }

  HRESULT GetSchema(IZLCACommand* command, IZLCASchema** schema) override {
    if (!command) return E_POINTER;
    if (!schema) return E_INVALIDARG;
    if (*schema) {
      (*schema)->Release();
      *schema = nullptr;
    }
    return command->get_Schema(schema);
  }

  // Never waits: an advise taken while the connection's set-up is due is
  // filed unwatched, watched once the connection is ready, and answered
  // then by the usual change event.
  HRESULT AdviseQuery(IZLCACommand* command, LONG* cookie) override {
    CHoldWatch watch("AdviseQuery");
    if (!IsServing()) return E_FAIL;
    if (!command || !cookie) return E_POINTER;
    LONG replaced = 0;
    bool filed = false;
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      // A connection whose set-up failed serves no query, as a Connect
      // that failed did not.
      if (setUp_ == SetUpState::Ready && FAILED(setUpResult_)) return setUpResult_;
      if (setUp_ == SetUpState::Pending || setUp_ == SetUpState::Running) {
        // Filed under the set-up's lock: the set-up's end either finds it
        // or came before, and then it is watched below.
        replaced = FileAdvise(command, 0, cookie);
        filed = true;
      }
    }
    if (filed) {
      if (replaced) CSportsDBClient::Instance().Unadvise(replaced);
      return S_OK;
    }
    LONG databaseCookie = 0;
    HRESULT hr = CSportsDBClient::Instance().Advise(command, &databaseCookie);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return E_FAIL;
    // The replaced watch would otherwise run on for the life of the
    // connection with nobody taking its events.
    if (const LONG replaced = FileAdvise(command, databaseCookie, cookie))
      CSportsDBClient::Instance().Unadvise(replaced);
    return S_OK;
  }

  HRESULT UnadviseQuery(LONG cookie) override {
    CHoldWatch watch("UnadviseQuery");
    if (!IsServing()) return E_FAIL;
    if (cookie < 1) return E_INVALIDARG;
    AdviseEntry entry;
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      const auto found = advised_.find(cookie);
      if (found == advised_.end()) return S_FALSE;
      entry = std::move(found->second);
      advised_.erase(found);
    }
    // An advise not watched yet has no watch to end.
    if (entry.DatabaseCookie) CSportsDBClient::Instance().Unadvise(entry.DatabaseCookie);
    return S_OK;
  }

  // The driver's own Connect, watched for how long it holds the caller.
  // Connect waits for the worker to start, Disconnect for it and the
  // closes to end, each through a wait on the thread's handle: that
  // thread's own work is not the caller's hold (measured only where a hold
  // limit is set).
  HRESULT Connect(LONG* error) override {
    CHoldWatch watch("Connect");
    return Self()->ConnectDriver(error);
  }
  HRESULT Disconnect() override {
    CHoldWatch watch("Disconnect");
    return DisconnectSportsDriver();
  }

  // Only the object base's two kinds of information block exist here.
  HRESULT FreeEventInfo(UINT code, void* info) override {
    if (info && code != ZL_EVENT_TEXT && code != ZL_EVENT_DATA) return E_INVALIDARG;
    return Base::FreeEventInfo(code, info);
  }

  // Waits (at most `ms`) until this connection is ready for queries (its
  // set-up's local steps have run; the feed's open is not waited for), and
  // answers the set-up's result: S_OK when none is due, E_ABORT when
  // Disconnect came first, ZL_E_DRIVER_SET_UP_TIMEOUT (and a line in the
  // log) when the bound passed first. On the worker it runs the set-up
  // itself. Never called by Connect, which only posts it.
  HRESULT WaitSetUp(DWORD ms = kSetUpWaitMs) {
    {
      std::unique_lock<std::mutex> guard(setUpLock_);
      if (setUp_ == SetUpState::None) return S_OK;
      if (setUp_ == SetUpState::Ready) return setUpResult_;
    }
    if (stop_) return E_ABORT;
    if (OnWorker()) {
      RunSetUp();
      std::lock_guard<std::mutex> guard(setUpLock_);
      // Running here: the set-up's own steps ask.
      return setUp_ == SetUpState::Ready ? setUpResult_ : S_OK;
    }
    // No worker runs yet (a test drives the passes itself): nothing to
    // wait for.
    if (!WorkerRunning()) return S_OK;
    {
      // The set-up is the worker's local work: its running and queueing,
      // which a busy machine draws out, are not the caller's hold; what
      // the worker waits on meanwhile is.
      platform::OtherThreadsWait workOfTheWorker{WorkerThreadId()};
      std::unique_lock<std::mutex> guard(setUpLock_);
      setUpDone_.wait_for(guard, std::chrono::milliseconds(ms), [this] {
        return setUp_ == SetUpState::None || setUp_ == SetUpState::Ready || stop_;
      });
      if (setUp_ == SetUpState::Ready) return setUpResult_;
      if (setUp_ == SetUpState::None) return S_OK;
      if (stop_) return E_ABORT;
    }
    DriverLog().WriteLine((u"A call waited " + driver_helpers::Decimal(static_cast<LONG>(ms)) +
                           u" ms for the connection's set-up, which has not ended; it fails: " +
                           HexCode(ZL_E_DRIVER_SET_UP_TIMEOUT))
                              .c_str(),
                          1);
    return ZL_E_DRIVER_SET_UP_TIMEOUT;
  }
  // Whether the worker's set-up pass has ended: ready for queries, and the
  // feed's first open (which nothing waits for) done. For tests that look
  // at the feed's streams right after Connect.
  bool SetUpPassEnded() {
    std::lock_guard<std::mutex> guard(setUpLock_);
    return setUp_ == SetUpState::Ready && !openingFeed_;
  }

  // ---- For tests and the driver class --------------------------------------------------
  size_t AdviseCount() {
    std::lock_guard<std::mutex> guard(adviseLock_);
    return advised_.size();
  }
  // The thread timers of the base's periods, then the driver's own timers
  // on the worker, in the order they were started.
  std::vector<CDriverTimerService::RecordPtr> TimerRecords() {
    std::lock_guard<std::mutex> guard(workerLock_);
    std::vector<CDriverTimerService::RecordPtr> records = timers_;
    for (const auto& [record, handle] : workerTimers_) records.push_back(record);
    return records;
  }
  // Whether a download of `key` waits or runs; downloads run to their end
  // since the last StartWorker.
  bool DownloadPending(const std::string& key) { return downloads_.Pending(key); }
  long DownloadsCompleted() { return downloads_.Completed(); }
  // Events drained from a feed slot's notifier since the driver was made.
  LONG FeedSlotDrained(UINT slot) const noexcept {
    return slot < kMaxFeedSlots ? slots_[slot].Drained.load() : 0;
  }
  // The worker's wait entries (0 without a worker).
  LONG WorkerEntryCount() {
    std::lock_guard<std::mutex> guard(workerLock_);
    return worker_ ? worker_->WaitEntryCount() : 0;
  }
  // How long Disconnect waits for the worker before abandoning it: the one
  // bound of a connection's stop.
  void SetWorkerStopTimeout(DWORD milliseconds) noexcept { stopTimeout_ = milliseconds; }
  DWORD StopBoundMs() const noexcept { return stopTimeout_; }
  // Objects of the class whose memory still exists: an abandoned worker
  // holds it until the worker ends.
  static LONG LiveObjects() noexcept { return liveObjects_.load(); }

 protected:
  CSportsDriverImpl() noexcept { ++liveObjects_; }
  ~CSportsDriverImpl() { --liveObjects_; }

  T* Self() noexcept { return static_cast<T*>(this); }
  // The object base's Connect, for a class without one of its own.
  HRESULT ConnectDriver(LONG* error) { return Base::Connect(error); }
  // The team timer's pass; a driver with work after it hides this.
  bool RunTeamTimer() { return Self()->RefreshTeams(); }
  UINT HouseKeepingPeriod() { return kHouseKeepingPeriod; }
  UINT FeedSlotCount() { return 1; }
  HRESULT ReceiveSlotData(UINT slot, const VARIANT& data) {
    return slot == 0 ? Self()->ReceiveFeedData(data) : S_OK;
  }
  HRESULT RegisterWorkerHandlers() { return S_OK; }
  CZLLogFile& DriverLog() noexcept { return CSportsDriverModule::Instance().Log(); }

  bool IsServing() {
    VARIANT_BOOL enabled = VARIANT_FALSE;
    Kiv2ObjectState state = Kiv2StateNone;
    this->get_Enabled(&enabled);
    this->get_State(&state);
    return enabled == VARIANT_TRUE && state == Kiv2StateConnected;
  }

  // Counts the driver in its module (database and log); `logPath` is the
  // module's driver log. The release uncounts only what this counted.
  HRESULT JoinModule(const std::u16string& logPath) {
    const HRESULT hr = CSportsDriverModule::Instance().AddDriver(logPath);
    if (SUCCEEDED(hr)) counted_ = true;
    return hr;
  }

  // The timers on the calling thread and the worker's wait entries, after
  // undoing what an earlier call set. S_FALSE without a database (the
  // timers stay).
  HRESULT StartWorker() {
    StopTimers();
    WithdrawWorkerEntries();
    stop_ = false;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      if (!worker_) {
        worker_ = std::make_unique<CZLThread>();
        worker_->SetStopTimeout(stopTimeout_);
        std::shared_ptr<platform::KeepAlive<T>> keep = KeepAliveHold();
        T* self = Self();
        worker_->SetMessageHandler(self, [keep, self](HWND, UINT message, WPARAM, LPARAM) -> LONG {
          if (self->closed_) return 0;
          if (message == ZL_WM_DRIVER_SET_UP) self->RunSetUp();
          return 1;
        });
      }
    }
    if (FAILED(downloads_.Start())) return E_POINTER;
    StartTimers();
    std::shared_ptr<platform::KeepAlive<T>> keep = KeepAliveHold();
    T* self = Self();
    // The connection's set-up is the worker's first pass: a message posted
    // once the worker runs (StartWorkerThread) asks for it, and every other
    // pass runs it first if it has not run yet.
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      setUpResult_ = S_OK;
      if (setUp_ == SetUpState::Running)
        setUpAgain_ = true;
      else
        setUp_ = SetUpState::Pending;
    }

    slotCount_ = std::min<UINT>(Self()->FeedSlotCount(), kMaxFeedSlots);
    for (UINT slot = 0; slot < slotCount_; ++slot) {
      HANDLE event = worker_->AddWaitEvent(
          self, [keep, self, slot] { return self->RunFeedStreamEvents(slot); }, nullptr, nullptr,
          TRUE, FALSE);
      std::lock_guard<std::mutex> guard(workerLock_);
      slots_[slot].Event = event;
    }
    platform::ComPtr<IZanSportsDB> database;
    HRESULT found = S_FALSE;
    {
      // Connect never waits for a set-up, this connection's or another's.
      CSportsDBClient::SetUpThread connecting;
      found = CSportsDBClient::Instance().GetDatabase(database.ReleaseAndGetAddressOf());
    }
    if (found != S_OK || !database) {
      Self()->RegisterWorkerHandlers();
      RebuildWaitList();
      return S_FALSE;
    }
    platform::ComPtr<IZLEventNotifyEx> notifier;
    if (FAILED(database->QueryInterface(IID_IZLEventNotifyEx,
                                        notifier.ReleaseAndGetVoidAddressOf())) ||
        !notifier) {
      RebuildWaitList();
      return E_POINTER;
    }
    databaseEvent_ = worker_->AddWaitEvent(
        self, [keep, self] { return self->RunDatabaseEvents(); }, nullptr, nullptr, TRUE, FALSE);
    ULONG sinkCookie = 0;
    HRESULT hr = notifier->SetNotifyEventEx(databaseEvent_, &sinkCookie);
    if (FAILED(hr)) {
      RebuildWaitList();
      return hr;
    }
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      databaseNotifier_ = notifier;
      databaseSink_ = sinkCookie;
    }
    idleTimer_ = worker_->AddWaitTimer(
        self, [keep, self] { return self->RunIdleTick(); }, kIdleTickPeriod, 0, FALSE, true,
        nullptr, FALSE, nullptr, TRUE);
    if (!idleTimer_) {
      RebuildWaitList();
      return E_POINTER;
    }
    hr = Self()->RegisterWorkerHandlers();
    RebuildWaitList();
    return FAILED(hr) ? hr : S_OK;
  }

  // A periodic entry of the driver's own on the worker (first pass one
  // period later); its handle, null when it cannot be added. The pass runs
  // only while the driver exists and is not disconnecting.
  HANDLE AddWorkerTimer(LONG periodMs, std::function<bool()> pass) {
    std::lock_guard<std::mutex> guard(workerLock_);
    if (!worker_ || !pass || periodMs <= 0) return nullptr;
    std::shared_ptr<platform::KeepAlive<T>> keep = KeepAliveHold();
    T* self = Self();
    HANDLE handle = worker_->AddWaitTimer(
        self,
        [keep, self, pass = std::move(pass)] {
          if (self->closed_) return false;
          if (self->stop_) return true;
          self->RunSetUp();
          return self->stop_ ? true : pass();
        },
        periodMs, 0, FALSE, true, nullptr, FALSE, nullptr, TRUE);
    if (handle) ownEntries_.push_back(handle);
    PostRebuildLocked();
    return handle;
  }
  // A manual-reset event of the driver's own on the worker; its handle.
  HANDLE AddWorkerEvent(std::function<bool()> pass) {
    std::lock_guard<std::mutex> guard(workerLock_);
    if (!worker_ || !pass) return nullptr;
    std::shared_ptr<platform::KeepAlive<T>> keep = KeepAliveHold();
    T* self = Self();
    HANDLE handle = worker_->AddWaitEvent(
        self,
        [keep, self, pass = std::move(pass)] {
          if (self->closed_) return false;
          self->RunSetUp();
          return pass();
        },
        nullptr, nullptr, TRUE, FALSE);
    if (handle) ownEntries_.push_back(handle);
    PostRebuildLocked();
    return handle;
  }
  // Takes one of the driver's own entries away (and closes its handle).
  HRESULT RemoveWorkerEntry(HANDLE handle) {
    std::lock_guard<std::mutex> guard(workerLock_);
    const auto found = std::find(ownEntries_.begin(), ownEntries_.end(), handle);
    if (!handle || found == ownEntries_.end()) return S_FALSE;
    ownEntries_.erase(found);
    HRESULT hr = worker_ ? worker_->RemoveWaitByHandle(handle) : S_FALSE;
    PostRebuildLocked();
    return hr;
  }

  // A periodic pass of the driver's own on the worker (first pass one
  // period later), taken away with the worker's other entries; its record
  // counts the passes. Null for a period of 0 or when it cannot be added.
  CDriverTimerService::RecordPtr StartDriverTimer(UINT periodMs, std::function<void()> pass) {
    if (periodMs == 0 || periodMs > 0x7FFFFFFF || !pass) return nullptr;
    auto record = std::make_shared<CDriverTimerService::Record>(std::move(pass));
    HANDLE handle = AddWorkerTimer(static_cast<LONG>(periodMs), [record] {
      if (record->Dead.load()) return true;
      ++record->Passes;
      record->Pass();
      return true;
    });
    if (!handle) return nullptr;
    std::lock_guard<std::mutex> guard(workerLock_);
    workerTimers_.emplace_back(record, handle);
    return record;
  }
  // Sets the pass of `record` again with a new period (its first run one
  // period later); the new record, null when it cannot be set.
  CDriverTimerService::RecordPtr RestartDriverTimer(const CDriverTimerService::RecordPtr& record,
                                                    UINT periodMs) {
    if (!record) return nullptr;
    HANDLE handle = nullptr;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      const auto found = std::find_if(workerTimers_.begin(), workerTimers_.end(),
                                      [&](const auto& entry) { return entry.first == record; });
      if (found == workerTimers_.end()) return nullptr;
      handle = found->second;
      workerTimers_.erase(found);
    }
    record->Dead = true;
    RemoveWorkerEntry(handle);
    return StartDriverTimer(periodMs, record->Pass);
  }

  // Runs `job` on the driver's download thread, after the downloads posted
  // before it; false when a job of `key` waits or runs already or the
  // driver is not connected. With `behindRunning` only a waiting job of
  // `key` refuses it (CDownloadQueue::Post). The job is handed the
  // download's cancel, which Disconnect fires: a transfer armed on it ends
  // at once.
  bool PostDownload(std::string key, std::function<void(CDownloadCancel&)> job,
                    bool behindRunning = false) {
    if (!job || stop_) return false;
    std::shared_ptr<platform::KeepAlive<T>> keep = KeepAliveHold();
    T* self = Self();
    return downloads_.Post(
        std::move(key),
        [keep, self, job = std::move(job)](CDownloadCancel& cancel) {
          if (self->closed_ || self->stop_) return;
          // A download stores into the tables and reads the rules the
          // set-up brings.
          if (FAILED(self->WaitSetUp())) return;
          if (self->closed_ || self->stop_) return;
          job(cancel);
        },
        behindRunning);
  }

  // The start waits with the thread's loop served, so a timer of this
  // driver can run meanwhile and take the worker lock: it is not held here.
  // The worker object goes only with Disconnect or the release, which run
  // on this thread too.
  HRESULT StartWorkerThread() {
    CZLThread* worker = nullptr;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      worker = worker_.get();
    }
    if (!worker) return E_POINTER;
    // Until the module's first set-up has ended, the database's users that
    // hold no connection wait for the tables (counted before the start,
    // which may run it at once).
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      if (setUp_ == SetUpState::Pending && !setUpCounted_) {
        setUpCounted_ = true;
        CSportsDBClient::Instance().BeginSetUp();
      }
    }
    if (worker->Start(10000)) {
      PostThreadMessage(worker->ThreadId(), ZL_WM_DRIVER_SET_UP, 0, 0);
      return S_OK;
    }
    // No worker runs the set-up: nobody is to wait for it.
    EndSetUpWait();
    return E_POINTER;
  }

  // One stop per connection: the stop mark first, so that the pump raises
  // nothing more and every wait for the set-up gives up; then every part
  // is signalled (the downloads cancelled, the timers killed, the feed
  // streams' closes begun each on a thread of its own, the worker asked to
  // end), and only then all of them are waited for, once, under one bound
  // (the worker's stop timeout): a close that waits for its transfer or
  // its name look-up costs that bound once, however many streams wait. No
  // lock a host's call or the worker takes is held meanwhile. The advise
  // map stays: the host unadvises or releases.
  HRESULT DisconnectSportsDriver() {
    {
      // Under the set-up's lock: a call that waits for the set-up sees the
      // mark, or is woken below, and gives up.
      std::lock_guard<std::mutex> guard(setUpLock_);
      stop_ = true;
    }
    setUpDone_.notify_all();
    // A set-up the worker has not begun never runs now (a released driver's
    // worker drops its message): nothing below waits for it.
    EndSetUpWait();
    CConnectionStop stop(stopTimeout_);
    downloads_.Signal(&stop);
    StopTimers();
    this->DisconnectChildren();
    Self()->DisconnectDriverSteps();
    Self()->StopFeedStreams(stop);
    platform::ComPtr<IZLStreamTcp> stream = FeedStream();
    stop.Close(stream);
    std::unique_ptr<CZLThread> worker;
    std::vector<HANDLE> entries;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      worker = std::move(worker_);
      entries = TakeWorkerHandlesLocked();
    }
    if (worker && worker->ThreadId()) PostThreadMessage(worker->ThreadId(), WM_QUIT, 0, 0);
    // Everything is signalled: now the one wait.
    stop.Wait();
    WithdrawFeedNotifiers();
    downloads_.Join(stop.RemainingMs());
    HRESULT result = E_HANDLE;
    bool abandoned = false;
    if (worker && worker->ThreadHandle()) {
      worker->SetStopTimeout(stop.RemainingMs());
      result = worker->Stop();
      abandoned = result == S_FALSE;
      if (abandoned)
        DriverLog().WriteLine(u"The driver's worker did not stop in time and was abandoned.", 1);
    }
    // A pass on the worker that opened a feed again while this ran has
    // ended now: the feeds stay closed.
    if (!abandoned) {
      CConnectionStop again(stopTimeout_);
      again.Close(stream, true);
      Self()->StopFeedStreams(again, true);
    }
    WithdrawDatabaseSink();
    // An abandoned worker still waits on its entries and closes them itself
    // when it ends; otherwise they go with the worker object.
    if (worker && !abandoned)
      for (HANDLE handle : entries) worker->RemoveWaitByHandle(handle);
    worker.reset();
    // A set-up the worker never began is not waited for.
    EndSetUpWait();
    return result;
  }

  // The release every sports driver shares, in an order that leaves nothing
  // running on what goes: the connection first, then the advise map, the
  // database, its notifier and the log.
  void ReleaseSportsDriver() {
    Self()->ReleaseDriverSteps();
    closed_ = true;
    DisconnectSportsDriver();
    Self()->CloseConnection();
    WithdrawFeedNotifiers();
    std::map<LONG, AdviseEntry> advised;
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      advised.swap(advised_);
    }
    advised.clear();
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      databaseNotifier_.Reset();
    }
    if (counted_) {
      counted_ = false;
      CSportsDriverModule::Instance().RemoveDriver();
    }
  }

  // A driver's own step of Disconnect, after the children and before the
  // feed and the worker are signalled (purging stale rows, waking its own
  // waits). It closes no stream: StopFeedStreams does.
  void DisconnectDriverSteps() {}
  // A driver's feed streams, each closed through `stop` (StopFileStreams),
  // so that they stop together; with `onlyOpen`, only those that are open
  // (a pass that opened one again before the worker ended). Runs without a
  // lock of the driver's held while a stream closes.
  void StopFeedStreams(CConnectionStop& stop, bool onlyOpen = false) {
    static_cast<void>(stop);
    static_cast<void>(onlyOpen);
  }
  // A driver's own step of the release before anything is taken down
  // (saving what must outlive it).
  void ReleaseDriverSteps() {}

  // Takes the feed stream's events on the worker, for drivers that read
  // their feed from the stream.
  HRESULT SubscribeFeedStream() {
    platform::ComPtr<IZLStreamTcp> stream = FeedStream();
    if (!stream) return E_POINTER;
    platform::ComPtr<IZLEventNotify> notifier;
    const HRESULT hr =
        stream->QueryInterface(IID_IZLEventNotify, notifier.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) return hr;
    return SubscribeFeedNotifier(notifier.Get());
  }
  // The same for the notifier that raises slot `slot`'s events. A slot
  // registers once: a stream keeps its sinks across Close and Open and
  // refuses a second one, so a slot that holds its link answers S_OK.
  HRESULT SubscribeFeedNotifier(IZLEventNotify* notifier, UINT slot = 0) {
    if (!notifier || slot >= kMaxFeedSlots) return E_POINTER;
    HANDLE event = nullptr;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      if (slots_[slot].Notifier) return S_OK;
      event = slots_[slot].Event;
    }
    if (!event) return E_POINTER;
    const HRESULT hr = notifier->SetNotifyEvent(event);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> guard(workerLock_);
    slots_[slot].Notifier = platform::ComPtr<IZLEventNotify>(notifier);
    return S_OK;
  }
  // Whether slot `slot` holds its notifier link.
  bool FeedSlotSubscribed(UINT slot) {
    std::lock_guard<std::mutex> guard(workerLock_);
    return slot < kMaxFeedSlots && slots_[slot].Notifier;
  }
  // The worker's event of slot `slot` (null before StartWorker).
  HANDLE FeedSlotEvent(UINT slot) {
    std::lock_guard<std::mutex> guard(workerLock_);
    return slot < kMaxFeedSlots ? slots_[slot].Event : nullptr;
  }

  // Drops what slot `slot` delivered so far and was not handled yet: the
  // events still queued at its notifier go, and a delivery the worker took
  // before this call is no longer current (FeedDeliveryIsCurrent). A driver
  // calls it after closing the slot's stream and before it empties what the
  // old address filled, holding the lock its receive path checks under, so
  // that nothing of the old address is stored after the emptying.
  void DropEarlierFeedData(UINT slot) {
    if (slot >= kMaxFeedSlots) return;
    platform::ComPtr<IZLEventNotify> notifier;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      notifier = slots_[slot].Notifier;
    }
    std::lock_guard<std::mutex> taking(slots_[slot].TakeLock);
    for (UINT code = 0; notifier;) {
      platform::Variant parameter;
      void* info = nullptr;
      if (notifier->GetEvent(&code, parameter.Out(), &info) != S_OK) break;
      notifier->FreeEventInfo(code, info);
      ++slots_[slot].Drained;
    }
    ++slots_[slot].Generation;
  }
  // Whether the delivery of slot `slot` in hand on the worker was taken
  // after the last DropEarlierFeedData of the slot; data handed in other
  // than by the worker is always current.
  bool FeedDeliveryIsCurrent(UINT slot) const noexcept {
    if (slot >= kMaxFeedSlots) return true;
    const LONG inHand = slots_[slot].InHand.load();
    return inHand == kNoDelivery || inHand == slots_[slot].Generation.load();
  }

  // Withdraws every slot's link, so that the next subscription registers
  // afresh.
  void WithdrawFeedNotifiers() {
    std::vector<platform::ComPtr<IZLEventNotify>> notifiers;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      for (FeedSlot& slot : slots_)
        if (slot.Notifier) notifiers.push_back(std::move(slot.Notifier));
    }
    for (auto& notifier : notifiers) notifier->ClearNotify();
  }

  // Gives up the held feed notifiers and closes an open feed stream.
  HRESULT CloseFeedStream(bool* wasOpen) {
    if (wasOpen) *wasOpen = false;
    WithdrawFeedNotifiers();
    platform::ComPtr<IZLStreamTcp> stream = FeedStream();
    if (!stream) return S_OK;
    VARIANT_BOOL open = VARIANT_FALSE;
    if (FAILED(stream->get_IsOpen(&open)) || open != VARIANT_TRUE) return S_OK;
    if (wasOpen) *wasOpen = true;
    return stream->Close();
  }

  // A driver's CloseConnection over its file streams: every slot's link
  // withdrawn, then the open streams closed together (one bound for all),
  // each with the line "<logClass>(CloseConnection): Connection to <read
  // path> is closed."; the first failure is answered.
  HRESULT CloseFileStreams(std::span<const platform::ComPtr<IZLStreamFile>> streams,
                           std::u16string_view logClass) {
    WithdrawFeedNotifiers();
    auto failure = std::make_shared<std::atomic<HRESULT>>(S_OK);
    {
      CConnectionStop stop(stopTimeout_);
      StopFileStreams(stop, streams, logClass, true, failure);
    }
    return failure->load();
  }
  // Closes each of `streams` through `stop` (with `onlyOpen`, those that
  // are open); with a `logClass`, each stream that was open when its close
  // began gets the closing line of CloseFileStreams. A failed close is kept
  // in `failure`, the first one only.
  void StopFileStreams(CConnectionStop& stop,
                       std::span<const platform::ComPtr<IZLStreamFile>> streams,
                       std::u16string_view logClass = {}, bool onlyOpen = false,
                       std::shared_ptr<std::atomic<HRESULT>> failure = nullptr) {
    for (const auto& stream : streams) {
      if (!stream) continue;
      VARIANT_BOOL open = VARIANT_FALSE;
      const bool isOpen = SUCCEEDED(stream->get_IsOpen(&open)) && open == VARIANT_TRUE;
      if (onlyOpen && !isOpen) continue;
      std::u16string line;
      if (isOpen && !logClass.empty()) {
        platform::Bstr path;
        stream->get_ReadPath(path.Out());
        line = std::u16string(logClass) + u"(CloseConnection): Connection to " +
               std::u16string(path.View()) + u" is closed.";
      }
      stop.Run([stream, line = std::move(line), failure] {
        const HRESULT hr = stream->Close();
        if (FAILED(hr)) {
          HRESULT none = S_OK;
          if (failure) failure->compare_exchange_strong(none, hr);
          return;
        }
        if (!line.empty()) CSportsDriverModule::Instance().Log().WriteLine(line.c_str(), 1);
      });
    }
  }

  platform::ComPtr<IZLStreamTcp> FeedStream() {
    std::lock_guard<std::mutex> guard(workerLock_);
    return feedStream_;
  }
  void SetFeedStream(IZLStreamTcp* stream) {
    std::lock_guard<std::mutex> guard(workerLock_);
    feedStream_ = platform::ComPtr<IZLStreamTcp>(stream);
  }

  // ---- The worker's callbacks ----------------------------------------------------------
  // The database's events for this driver's sink: the event is reset before
  // the queue is drained, so a change signalled meanwhile is not lost. Each
  // changed watch of this driver's map raises the command, then the value 0.
  bool OnDatabaseEvents() {
    if (stop_) return false;
    platform::ComPtr<IZLEventNotifyEx> notifier;
    ULONG sink = 0;
    HANDLE event = nullptr;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      notifier = databaseNotifier_;
      sink = databaseSink_;
      event = databaseEvent_;
    }
    if (event) ResetEvent(event);
    if (!notifier) return true;
    for (;;) {
      UINT code = 0;
      platform::Variant parameter;
      void* info = nullptr;
      if (notifier->GetEventEx(sink, &code, parameter.Out(), &info) != S_OK) break;
      platform::ComPtr<IZLCACommand> command;
      if (code == ZL_SPORTSDB_EVENT_CHANGED && parameter.vt == VT_I4) {
        std::lock_guard<std::mutex> guard(adviseLock_);
        for (const auto& [host, entry] : advised_)
          if (entry.DatabaseCookie == parameter.lVal) {
            command = entry.Command;
            break;
          }
      }
      notifier->FreeEventInfo(code, info);
      if (!command) continue;
      if (stop_) return false;
      RaiseChanged(command.Get());
      if (stop_) return false;
    }
    return true;
  }

  // The host's change event of an advised query: the command, then 0.
  void RaiseChanged(IZLCACommand* command) {
    platform::Variant raised;
    if (FAILED(command->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&raised.pdispVal))))
      return;
    raised.vt = VT_DISPATCH;
    this->FireEvent(ZL_EVENT_VALUE, &raised, nullptr);
    if (stop_) return;
    this->FireValueEvent(0);
  }

  // A feed slot's events: the event is reset before the queue is drained;
  // received data goes to the driver's receive path for the slot.
  bool OnFeedStreamEvents(UINT slot = 0) {
    if (stop_ || slot >= kMaxFeedSlots) return false;
    platform::ComPtr<IZLEventNotify> notifier;
    HANDLE event = nullptr;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      notifier = slots_[slot].Notifier;
      event = slots_[slot].Event;
    }
    if (event) ResetEvent(event);
    if (!notifier) return true;
    FeedSlot& feed = slots_[slot];
    for (;;) {
      UINT code = 0;
      platform::Variant parameter;
      void* info = nullptr;
      LONG generation = 0;
      {
        // Taken and stamped in one step: a drop either finds the event
        // still queued or finds it stamped with the generation it ends.
        std::lock_guard<std::mutex> taking(feed.TakeLock);
        generation = feed.Generation.load();
        if (notifier->GetEvent(&code, parameter.Out(), &info) != S_OK) break;
      }
      if (code == ZL_STREAM_EVENT_DATA && !stop_) {
        feed.InHand = generation;
        Self()->ReceiveSlotData(slot, parameter);
        feed.InHand = kNoDelivery;
      }
      notifier->FreeEventInfo(code, info);
      ++feed.Drained;
    }
    return !stop_;
  }

  // Runs the connection's set-up once on the worker, if it is due: the
  // driver's SetUpConnection (its failure logged), after which the
  // connection is ready for queries and the advises taken meanwhile are
  // watched; then the driver's OpenFeed, which nobody waits for. A
  // Disconnect under way ends it (the driver checks stop_ between its
  // steps, and the feed's open ends on the stream's close).
  void RunSetUp() {
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      if (setUp_ != SetUpState::Pending) return;
      setUp_ = SetUpState::Running;
    }
    HRESULT hr = E_ABORT;
    LONG unserved = 0;
    if (!stop_) {
      CSportsDBClient::SetUpThread settingUp;
      hr = Self()->SetUpConnection();
    }
    if (FAILED(hr) && hr != E_ABORT)
      DriverLog().WriteLine((u"The connection's set-up failed: " + HexCode(hr)).c_str(), 1);
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      // A Connect while this ran posted the set-up again: it stays due.
      if (std::exchange(setUpAgain_, false)) {
        setUp_ = SetUpState::Pending;
        return;
      }
      setUp_ = SetUpState::Ready;
      setUpResult_ = hr;
      openingFeed_ = SUCCEEDED(hr) && !stop_;
      // Only a set-up that succeeded leaves the tables standing.
      if (std::exchange(setUpCounted_, false))
        CSportsDBClient::Instance().EndSetUp(SUCCEEDED(hr));
      if (FAILED(hr)) unserved = FiledAdviseCount();
    }
    if (unserved > 0) {
      DriverLog().WriteLine((driver_helpers::Decimal(unserved) +
                             u" advised queries taken during the connection's set-up are not "
                             u"served: the set-up failed: " + HexCode(hr))
                                .c_str(),
                            1);
      // The host had S_OK for them: each gets its change event, which the
      // host answers by running the command, and the run fails with the
      // set-up's cause, which the host shows with the command's name.
      if (!stop_) RaiseFiledAdvises();
    }
    if (!openingFeed_) {
      setUpDone_.notify_all();
      return;
    }
    setUpDone_.notify_all();
    WatchFiledAdvises();
    if (!stop_) Self()->OpenFeed();
    std::lock_guard<std::mutex> guard(setUpLock_);
    openingFeed_ = false;
  }
  // The connection's local set-up, on the worker; a driver with one hides
  // this.
  HRESULT SetUpConnection() { return S_OK; }
  // The feed's first open, on the worker once the connection is ready for
  // queries; a driver with a feed hides this.
  void OpenFeed() {}

  // Reads the feed stream's state and the idle counter; changes nothing.
  bool OnIdleTick() {
    if (stop_) return false;
    platform::ComPtr<IZLStreamTcp> stream = FeedStream();
    VARIANT_BOOL open = VARIANT_FALSE;
    if (stream) stream->get_IsOpen(&open);
    return true;
  }

  std::atomic<bool> stop_{false};

 private:
  // The callbacks hold the driver's memory, not its COM count: once it is
  // released they do nothing.
  // Each runs the connection's set-up first if it is still due.
  bool RunDatabaseEvents() {
    if (closed_) return false;
    RunSetUp();
    return OnDatabaseEvents();
  }
  bool RunFeedStreamEvents(UINT slot) {
    if (closed_) return false;
    RunSetUp();
    return Self()->OnFeedStreamEvents(slot);
  }
  bool RunIdleTick() {
    if (closed_) return false;
    RunSetUp();
    return OnIdleTick();
  }

  bool WorkerRunning() { return WorkerThreadId() != 0; }
  // The worker's thread id, 0 while none runs.
  DWORD WorkerThreadId() {
    std::lock_guard<std::mutex> guard(workerLock_);
    return worker_ ? worker_->ThreadId() : 0;
  }
  // Whether the calling thread is the driver's worker.
  bool OnWorker() {
    std::lock_guard<std::mutex> guard(workerLock_);
    return worker_ && worker_->ThreadId() == GetCurrentThreadId();
  }
  // A set-up that no worker will run (none started, or it stopped first)
  // stops being waited for.
  void EndSetUpWait() {
    {
      std::lock_guard<std::mutex> guard(setUpLock_);
      if (setUp_ != SetUpState::Pending) return;
      setUp_ = SetUpState::None;
      if (std::exchange(setUpCounted_, false)) CSportsDBClient::Instance().EndSetUp(false);
    }
    setUpDone_.notify_all();
  }

  std::shared_ptr<platform::KeepAlive<T>> KeepAliveHold() {
    return std::make_shared<platform::KeepAlive<T>>(this->TakeKeepAlive());
  }

  static platform::ComPtr<IUnknown> IdentityOf(IUnknown* object) {
    platform::ComPtr<IUnknown> identity;
    if (object) object->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddressOf());
    return identity;
  }

  // Files `command` in the advise map with the watch `databaseCookie` (0:
  // not watched yet), under the host's cookie it has there or a new one;
  // answers the watch it replaces (0: none).
  LONG FileAdvise(IZLCACommand* command, LONG databaseCookie, LONG* cookie) {
    std::lock_guard<std::mutex> guard(adviseLock_);
    platform::ComPtr<IUnknown> identity = IdentityOf(command);
    for (auto& [host, entry] : advised_) {
      if (IdentityOf(entry.Command.Get()) != identity) continue;
      *cookie = host;
      return std::exchange(entry.DatabaseCookie, databaseCookie);
    }
    const LONG host = nextHostCookie_++;
    AdviseEntry& entry = advised_[host];
    entry.Command = platform::ComPtr<IZLCACommand>(command);
    entry.DatabaseCookie = databaseCookie;
    entry.HostCookie = host;
    *cookie = host;
    return 0;
  }

  // On the worker once the connection is ready: each advise filed
  // meanwhile gets its watch, and its first answer comes as the change
  // event the host answers every change with. One the host took back
  // meanwhile gives its new watch up.
  // The advises filed unwatched during the set-up.
  LONG FiledAdviseCount() {
    std::lock_guard<std::mutex> guard(adviseLock_);
    LONG count = 0;
    for (const auto& entry : advised_) count += entry.second.DatabaseCookie ? 0 : 1;
    return count;
  }
  // After a failed set-up: each advise filed meanwhile gets its change
  // event, so that the host runs it and learns why it is not served.
  void RaiseFiledAdvises() {
    std::vector<platform::ComPtr<IZLCACommand>> filed;
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      for (const auto& [host, entry] : advised_)
        if (!entry.DatabaseCookie) filed.push_back(entry.Command);
    }
    for (const auto& command : filed) {
      if (stop_) return;
      RaiseChanged(command.Get());
    }
  }
  void WatchFiledAdvises() {
    std::vector<std::pair<LONG, platform::ComPtr<IZLCACommand>>> filed;
    {
      std::lock_guard<std::mutex> guard(adviseLock_);
      for (const auto& [host, entry] : advised_)
        if (!entry.DatabaseCookie) filed.emplace_back(host, entry.Command);
    }
    for (const auto& [host, command] : filed) {
      if (stop_) return;
      LONG databaseCookie = 0;
      const HRESULT hr = CSportsDBClient::Instance().Advise(command.Get(), &databaseCookie);
      if (hr != S_OK) {
        DriverLog().WriteLine(
            (u"A query advised during the connection's set-up cannot be watched: " +
             HexCode(FAILED(hr) ? hr : E_FAIL))
                .c_str(),
            1);
        continue;
      }
      bool kept = false;
      {
        std::lock_guard<std::mutex> guard(adviseLock_);
        const auto found = advised_.find(host);
        if (found != advised_.end() && !found->second.DatabaseCookie &&
            found->second.Command.Get() == command.Get()) {
          found->second.DatabaseCookie = databaseCookie;
          kept = true;
        }
      }
      if (!kept) {
        CSportsDBClient::Instance().Unadvise(databaseCookie);
        continue;
      }
      RaiseChanged(command.Get());
    }
  }

  void StartTimers() {
    T* self = Self();
    auto& service = CDriverTimerService::Instance();
    std::vector<CDriverTimerService::RecordPtr> started;
    if (const UINT period = self->HouseKeepingPeriod())
      started.push_back(service.Start(period, [self] { self->OnHouseKeeping(); }));
    if (const UINT period = self->ScoresPeriod())
      started.push_back(service.Start(period, [self] { self->RefreshScores(); }));
    if (const UINT period = self->TeamsPeriod())
      started.push_back(service.Start(period, [self] { self->RunTeamTimer(); }));
    std::lock_guard<std::mutex> guard(workerLock_);
    for (auto& record : started)
      if (record) timers_.push_back(std::move(record));
  }

  void StopTimers() {
    std::vector<CDriverTimerService::RecordPtr> timers;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      timers.swap(timers_);
      // The driver's own timers go with the worker's entries; a pass under
      // way finishes, none starts.
      for (auto& [record, handle] : workerTimers_) record->Dead = true;
      workerTimers_.clear();
    }
    CDriverTimerService::Instance().Kill(timers);
  }

  void WithdrawDatabaseSink() {
    platform::ComPtr<IZLEventNotifyEx> notifier;
    ULONG sink = 0;
    {
      std::lock_guard<std::mutex> guard(workerLock_);
      notifier = databaseNotifier_;
      sink = std::exchange(databaseSink_, 0);
    }
    if (notifier && sink) notifier->ClearNotifyEx(sink);
  }

  // Undoes an earlier StartWorker's entries on a worker that is kept.
  void WithdrawWorkerEntries() {
    WithdrawDatabaseSink();
    std::lock_guard<std::mutex> guard(workerLock_);
    std::vector<HANDLE> entries = TakeWorkerHandlesLocked();
    if (!worker_) return;
    for (HANDLE handle : entries) worker_->RemoveWaitByHandle(handle);
    PostRebuildLocked();
  }

  // Every wait handle the base and the driver added, cleared in place.
  std::vector<HANDLE> TakeWorkerHandlesLocked() {
    std::vector<HANDLE> entries;
    entries.swap(ownEntries_);
    for (HANDLE* handle : {&databaseEvent_, &idleTimer_}) {
      if (*handle) entries.push_back(*handle);
      *handle = nullptr;
    }
    for (FeedSlot& slot : slots_) {
      if (slot.Event) entries.push_back(slot.Event);
      slot.Event = nullptr;
    }
    return entries;
  }

  void RebuildWaitList() {
    std::lock_guard<std::mutex> guard(workerLock_);
    PostRebuildLocked();
  }
  void PostRebuildLocked() {
    if (worker_ && worker_->ThreadId())
      PostThreadMessage(worker_->ThreadId(), ZL_WM_REBUILD_WAIT_LIST, 0, 0);
  }

  // One feed stream's place on the worker: its event, the notifier link
  // that signals it, the events drained from it, and what tells a delivery
  // of an address the driver has since left.
  // Generation counts the slot's drops; InHand is the generation the
  // delivery being handled was taken in (kNoDelivery between deliveries).
  static constexpr LONG kNoDelivery = -1;
  struct FeedSlot {
    HANDLE Event = nullptr;
    platform::ComPtr<IZLEventNotify> Notifier;
    std::atomic<LONG> Drained{0};
    std::mutex TakeLock;
    std::atomic<LONG> Generation{0};
    std::atomic<LONG> InHand{kNoDelivery};
  };

  // The connection's set-up: due from StartWorker, run once on the worker;
  // Ready once its local steps have run (the feed's open comes after).
  enum class SetUpState { None, Pending, Running, Ready };
  std::mutex setUpLock_;
  std::condition_variable setUpDone_;
  SetUpState setUp_ = SetUpState::None;
  bool setUpAgain_ = false;
  // The set-up pass goes on past readiness: the advises filed meanwhile,
  // then the feed's open.
  bool openingFeed_ = false;
  // Whether the database client counts this set-up as due.
  bool setUpCounted_ = false;
  HRESULT setUpResult_ = S_OK;

  std::mutex adviseLock_;
  std::map<LONG, AdviseEntry> advised_;
  LONG nextHostCookie_ = 1;

  std::mutex workerLock_;
  std::unique_ptr<CZLThread> worker_;
  std::vector<CDriverTimerService::RecordPtr> timers_;
  std::vector<std::pair<CDriverTimerService::RecordPtr, HANDLE>> workerTimers_;
  CDownloadQueue downloads_;
  platform::ComPtr<IZLEventNotifyEx> databaseNotifier_;
  ULONG databaseSink_ = 0;
  platform::ComPtr<IZLStreamTcp> feedStream_;
  FeedSlot slots_[kMaxFeedSlots];
  UINT slotCount_ = 0;
  std::vector<HANDLE> ownEntries_;
  HANDLE databaseEvent_ = nullptr;
  HANDLE idleTimer_ = nullptr;
  std::atomic<DWORD> stopTimeout_{5000};
  std::atomic<bool> closed_{false};
  bool counted_ = false;
  static inline std::atomic<LONG> liveObjects_{0};
};
