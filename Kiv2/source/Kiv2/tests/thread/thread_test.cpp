// The worker thread: start and stop, the run loop's handlers and wait list,
// timers, events and change notifications, exceptions, and the bounded stop
// of a thread that ignores WM_QUIT.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "CZLThread.h"
#include "hold_bound.h"
#include "platform/affinity.h"
#include "platform/comptr.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/oleauto.h"
#include "platform/threads.h"
#include "registry_support.h"
#include "test_support.h"

namespace {

constexpr DWORD kBound = 10000;  // the bound of every wait that should succeed, in ms
constexpr DWORD kQuiet = 150;    // how long a wait for something that must not happen lasts

// An event owned by the test.
class TestEvent {
 public:
  explicit TestEvent(bool manualReset = false)
      : handle_(CreateEvent(nullptr, manualReset, FALSE, nullptr)) {}
  ~TestEvent() { CloseHandle(handle_); }
  TestEvent(const TestEvent&) = delete;
  TestEvent& operator=(const TestEvent&) = delete;
  HANDLE get() const { return handle_; }
  void Set() const { SetEvent(handle_); }
  bool WaitFor(DWORD ms = kBound) const {
    return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;
};

// Waits for the thread to end and answers its exit code (STILL_ACTIVE when it
// did not end within the bound).
DWORD ExitCodeAfterEnd(HANDLE thread) {
  if (WaitForSingleObject(thread, kBound) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(thread, &code);
  return code;
}

// A worker whose entry callbacks count and signal.
struct Counter {
  std::atomic<int> calls{0};
  TestEvent fired;
  bool Tick() {
    ++calls;
    fired.Set();
    return true;
  }
};

int owner;  // an owner address for callbacks that need none

TEST(CZLThreadRun, WithoutEntriesRunsUntilQuitAndAnswersZero) {
  CZLThread thread;
  HANDLE handle = thread.Start();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(WaitForSingleObject(handle, kQuiet), WAIT_TIMEOUT);
  PostThreadMessage(thread.ThreadId(), WM_QUIT, 0, 0);
  EXPECT_EQ(ExitCodeAfterEnd(handle), 0u);
}

// Starts with an infinite time-out and then shortens it, so the thread cannot
// end before Start has seen its queue.
HANDLE StartThenShorten(CZLThread& thread, DWORD timeout) {
  HANDLE handle = thread.Start();
  if (!handle) return nullptr;
  thread.SetWaitTimeout(timeout);
  PostThreadMessage(thread.ThreadId(), WM_USER, 0, 0);  // the next wait reads the time-out anew
  return handle;
}

TEST(CZLThreadRun, FiniteTimeOutWithoutHandlerEndsAtTheFirstTimeOut) {
  CZLThread thread;
  HANDLE handle = StartThenShorten(thread, 20);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ExitCodeAfterEnd(handle), 0u);
}

TEST(CZLThreadRun, TimeOutHandlerContinuesOnTrueEndsOnFalseAndSeesANewTimeOut) {
  {  // false ends the loop
    CZLThread thread;
    thread.SetTimeoutHandler(&owner, [] { return false; });
    HANDLE handle = StartThenShorten(thread, 10);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ExitCodeAfterEnd(handle), 0u);
  }
  {  // true keeps it; an infinite time-out set by the third call stops the calls
    CZLThread thread;
    std::atomic<int> calls{0};
    TestEvent third;
    thread.SetTimeoutHandler(&owner, [&] {
      if (++calls == 3) {
        thread.SetWaitTimeout(INFINITE);
        third.Set();
      }
      return true;
    });
    HANDLE handle = StartThenShorten(thread, 5);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(third.WaitFor());
    EXPECT_EQ(WaitForSingleObject(handle, kQuiet), WAIT_TIMEOUT);
    EXPECT_EQ(calls.load(), 3);
    PostThreadMessage(thread.ThreadId(), WM_QUIT, 0, 0);
    EXPECT_EQ(ExitCodeAfterEnd(handle), 0u);
  }
}

TEST(CZLThreadStart, RunningThreadKeepsItsHandleAndAnEndedOneIsReplaced) {
  CZLThread thread;
  HANDLE first = thread.Start();
  ASSERT_NE(first, nullptr);
  const DWORD firstId = thread.ThreadId();
  EXPECT_EQ(thread.Start(), first);
  EXPECT_EQ(thread.ThreadId(), firstId);
  PostThreadMessage(firstId, WM_QUIT, 0, 0);
  ASSERT_EQ(WaitForSingleObject(first, kBound), WAIT_OBJECT_0);
  HANDLE second = thread.Start();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_NE(thread.ThreadId(), firstId);
}

TEST(CZLThreadStart, SuspendedReturnsAtOnceAndStartsOnResume) {
  CZLThread thread;
  HANDLE handle = thread.Start(INFINITE, CREATE_SUSPENDED);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread.StartEvent(), 0), WAIT_TIMEOUT);
  ResumeThread(handle);
  EXPECT_EQ(WaitForSingleObject(thread.StartEvent(), kBound), WAIT_OBJECT_0);
}

TEST(CZLThreadStart, RefusedThreadStartGivesNoHandle) {
  struct Refusing : CZLThread {
    bool OnThreadStart() override { return false; }
  };
  Refusing thread;
  EXPECT_EQ(thread.Start(), nullptr);
  EXPECT_EQ(thread.ThreadHandle(), nullptr);
  EXPECT_EQ(thread.ThreadId(), 0u);
}

// A worker whose start calls home: Start serves the call while it waits, so
// the thread has started (not merely been given up on) when Start returns.
TEST(CZLThreadStartCallsHome, StartServesTheCallAndReturnsOnceStarted) {
  struct CallsHome : CZLThread {
    DWORD home = GetCurrentThreadId();
    std::atomic<HRESULT> result{E_FAIL};
    std::atomic<DWORD> servedOn{0};
    bool OnThreadStart() override {
      result = platform::InvokeOnHomeThread(home, [this] {
        servedOn = GetCurrentThreadId();
        return S_OK;
      });
      return true;
    }
  };
  CallsHome thread;
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_NE(thread.Start(), nullptr);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(WaitForSingleObject(thread.StartEvent(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(thread.result.load(), S_OK);
  EXPECT_EQ(thread.servedOn.load(), GetCurrentThreadId());
  // Far below Start's own bound (2 s), which a stalled start runs into.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_EQ(thread.Stop(), S_OK);
}

TEST(CZLThreadStart, ThreadNamesItselfAndMessageZeroReachesTheHandler) {
  std::vector<UINT> seen;  // outlive the thread whose handler fills them
  TestEvent got;
  CZLThread thread;
  thread.SetName(u"Output 7 worker");
  thread.SetMessageHandler(&owner, [&](HWND, UINT message, WPARAM, LPARAM) -> LONG {
    seen.push_back(message);
    got.Set();
    return 1;
  });
  ASSERT_NE(thread.Start(), nullptr);
  ASSERT_TRUE(got.WaitFor());
  EXPECT_EQ(platform::ThreadName(thread.ThreadId()), u"Output 7 worker");
  ASSERT_EQ(thread.Stop(), S_OK);
  EXPECT_EQ(seen.front(), 0u);
}

// Start ends as the new thread signals its start, not at the end of a
// pause between two tries of its first post: twenty starts hold their
// caller for far less than twenty such pauses (10 ms each), at any load.
TEST(CZLThreadStart, StartEndsAsTheThreadStartsNotAtThePauseBetweenTries) {
  std::chrono::milliseconds waited{0};
  for (int i = 0; i < 20; ++i) {
    CZLThread thread;
    {
      const platform::test::HoldMeter meter;
      ASSERT_NE(thread.Start(), nullptr);
      waited += meter.Waited();
    }
    ASSERT_EQ(thread.Stop(), S_OK);
  }
  EXPECT_LT(waited, std::chrono::milliseconds(100));
}

TEST(CZLThreadHelpers, SetThreadNameLimits) {
  const std::u16string longest(260, u'n');
  const std::u16string tooLong(261, u'n');
  EXPECT_EQ(SetThreadName(GetCurrentThreadId(), longest.c_str()), S_OK);
  EXPECT_EQ(SetThreadName(GetCurrentThreadId(), tooLong.c_str()), E_INVALIDARG);
  EXPECT_EQ(SetThreadName(GetCurrentThreadId(), nullptr), E_POINTER);
}

TEST(CZLThreadHelpers, ErrorMessageTextComesFromTheSystemTable) {
  EXPECT_EQ(GetErrorMessageText(static_cast<DWORD>(E_OUTOFMEMORY)),
            platform::GetSystemMessageText(E_OUTOFMEMORY));
  EXPECT_FALSE(GetErrorMessageText(static_cast<DWORD>(E_OUTOFMEMORY)).empty());
  EXPECT_EQ(GetErrorMessageText(0x2BADF00Du), u"");
}

TEST(CZLThreadHelpers, ResetWaitableTimerLeavesATimerUnsignalled) {
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, nullptr);
  LARGE_INTEGER now;
  now.QuadPart = 0;
  ASSERT_TRUE(SetWaitableTimer(timer, &now, 0));
  ASSERT_EQ(WaitForSingleObject(timer, kBound), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  CloseHandle(timer);
  EXPECT_FALSE(ResetWaitableTimer(timer));
  EXPECT_FALSE(ResetWaitableTimer(nullptr));
  EXPECT_FALSE(ResetWaitableTimer(INVALID_HANDLE_VALUE));
}

TEST(CZLThreadHelpers, ArmTimerTakesAwayTheFirstSignalUnlessKept) {
  struct Case {
    BOOL keep;
    LONG period;
    DWORD expected;
  } cases[] = {
      {FALSE, 60000, WAIT_TIMEOUT},  // due 0 with a period: first tick one period later
      {TRUE, 60000, WAIT_OBJECT_0},  // kept: signalled at once
      {FALSE, 0, WAIT_OBJECT_0},     // no period: the one signal stays
  };
  for (const Case& c : cases) {
    HANDLE timer = CreateWaitableTimer(nullptr, FALSE, nullptr);
    ASSERT_TRUE(CZLThread::ArmTimer(timer, c.period, 0, c.keep, FALSE));
    EXPECT_EQ(WaitForSingleObject(timer, c.expected == WAIT_OBJECT_0 ? kBound : kQuiet), c.expected)
        << "keep " << c.keep << " period " << c.period;
    CloseHandle(timer);
  }
  EXPECT_FALSE(CZLThread::ArmTimer(nullptr, 10, 0, FALSE, FALSE));
  EXPECT_FALSE(CZLThread::ArmTimer(INVALID_HANDLE_VALUE, 10, 0, FALSE, FALSE));
}

TEST(CZLThreadWaitList, RemoveWaitHandleChecksTheIndexAndKeepsTheEntry) {
  Counter counter;  // outlives the thread that ticks it
  CZLThread thread;
  HANDLE event = thread.AddWaitEvent(&counter, &Counter::Tick);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(thread.RemoveWaitHandle(-1), E_INVALIDARG);
  EXPECT_EQ(thread.RemoveWaitHandle(1), E_INVALIDARG);
  EXPECT_EQ(thread.RemoveWaitHandle(0), S_OK);
  EXPECT_EQ(thread.WaitEntryCount(), 1);
  EXPECT_FALSE(SetEvent(event));  // closed
  EXPECT_EQ(CZLThread::CloseWaitHandle(nullptr), E_POINTER);
}

TEST(CZLThreadWaitList, BuildWaitListCopiesHandlesInEntryOrder) {
  Counter counter;  // outlives the thread that ticks it
  CZLThread thread;
  std::unique_ptr<HANDLE[]> handles;
  LONG count = -1;
  EXPECT_FALSE(thread.BuildWaitList(nullptr, &count));
  EXPECT_FALSE(thread.BuildWaitList(&handles, nullptr));
  ASSERT_TRUE(thread.BuildWaitList(&handles, &count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(handles, nullptr);
  HANDLE a = thread.AddWaitEvent(&counter, &Counter::Tick);
  HANDLE b = thread.AddWaitTimer(&counter, &Counter::Tick, 0, 0, FALSE);
  ASSERT_TRUE(thread.BuildWaitList(&handles, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(handles[0], a);
  EXPECT_EQ(handles[1], b);
  EXPECT_EQ(thread.AddWaitTimer(static_cast<Counter*>(nullptr), &Counter::Tick, 10, 0, FALSE),
            nullptr);
  EXPECT_EQ(thread.AddWaitEvent(&counter, static_cast<bool (Counter::*)()>(nullptr)), nullptr);
}

TEST(CZLThreadWaitList, RebuildMessageTakesANewEntryAndNeverReachesTheHandler) {
  std::atomic<bool> sawRebuild{false};  // outlive the thread that sets them
  Counter counter;
  CZLThread thread;
  thread.SetMessageHandler(&owner, [&](HWND, UINT message, WPARAM, LPARAM) -> LONG {
    if (message == ZL_WM_REBUILD_WAIT_LIST) sawRebuild = true;
    return 1;
  });
  ASSERT_NE(thread.Start(), nullptr);
  HANDLE event = thread.AddWaitEvent(&counter, &Counter::Tick);
  ASSERT_NE(event, nullptr);
  PostThreadMessage(thread.ThreadId(), ZL_WM_REBUILD_WAIT_LIST, 0, 0);
  SetEvent(event);
  EXPECT_TRUE(counter.fired.WaitFor());
  EXPECT_EQ(thread.Stop(), S_OK);
  EXPECT_FALSE(sawRebuild);
}

TEST(CZLThreadWaitList, EventEntryFiresOnSetEvent) {
  Counter counter;  // outlives the thread that ticks it
  CZLThread thread;
  HANDLE event = thread.AddWaitEvent(&counter, &Counter::Tick);
  ASSERT_NE(thread.Start(), nullptr);
  for (int i = 1; i <= 3; ++i) {
    SetEvent(event);
    ASSERT_TRUE(counter.fired.WaitFor());
    EXPECT_EQ(counter.calls.load(), i);
  }
}

// The wait list's promise: a callback answering false ends the worker (exit
// code 0) and is not called again.
TEST(CZLThreadEntryAnswer, CallbackAnsweringFalseEndsTheWorker) {
  for (const LONG kind : {ZL_WAIT_EVENT, ZL_WAIT_TIMER}) {
    CZLThread thread;
    std::atomic<int> calls{0};
    auto refuse = [&calls] {
      ++calls;
      return false;
    };
    // Signalled once the thread runs: the event is set, the timer (filed
    // unarmed) fires at once and every 5 ms after.
    HANDLE entry = kind == ZL_WAIT_EVENT ? thread.AddWaitEvent(&owner, refuse)
                                         : thread.AddWaitTimer(&owner, refuse, 0, 0, FALSE);
    ASSERT_NE(entry, nullptr);
    HANDLE handle = thread.Start();
    ASSERT_NE(handle, nullptr);
    if (kind == ZL_WAIT_EVENT)
      SetEvent(entry);
    else
      ASSERT_TRUE(CZLThread::ArmTimer(entry, 5, 0, TRUE, FALSE));
    EXPECT_EQ(ExitCodeAfterEnd(handle), 0u) << "kind " << kind;
    EXPECT_EQ(calls.load(), 1) << "kind " << kind;
  }
}

TEST(CZLThreadWaitList, TimerWithDueTimeZeroFiresAtOnceOnlyWhenAskedTo) {
  {  // immediate flag 1: the signal of due time 0 is kept
    Counter counter;  // outlives the thread that ticks it
    CZLThread thread;
    ASSERT_NE(thread.AddWaitTimer(&counter, &Counter::Tick, 60000, 0, TRUE), nullptr);
    ASSERT_NE(thread.Start(), nullptr);
    EXPECT_TRUE(counter.fired.WaitFor());
  }
  {  // immediate flag 0: the first tick is one period away
    Counter counter;  // outlives the thread that ticks it
    CZLThread thread;
    ASSERT_NE(thread.AddWaitTimer(&counter, &Counter::Tick, 60000, 0, FALSE), nullptr);
    ASSERT_NE(thread.Start(), nullptr);
    EXPECT_FALSE(counter.fired.WaitFor(kQuiet));
  }
  {  // a short period ticks again and again
    Counter counter;  // outlives the thread that ticks it
    CZLThread thread;
    ASSERT_NE(thread.AddWaitTimer(&counter, &Counter::Tick, 5, 0, FALSE), nullptr);
    ASSERT_NE(thread.Start(), nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(counter.fired.WaitFor());
  }
}

TEST(CZLThreadWaitList, ChangeNotificationFiresOnEveryWrite) {
  platform::test::TempDir folder;
  HANDLE change =
      FindFirstChangeNotification(std::filesystem::path(folder.path()).u16string().c_str(), FALSE,
                                  FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  ASSERT_NE(change, nullptr);
  Counter counter;  // outlives the thread that ticks it
  CZLThread thread;
  ASSERT_EQ(thread.AddWaitEntry(CZLWaitEntry{CZLWaitEntry::Bind(&counter, &Counter::Tick), &counter,
                                             change, true, ZL_WAIT_CHANGE_NOTIFICATION}),
            0);
  ASSERT_NE(thread.Start(), nullptr);
  std::ofstream(folder / "first.txt") << "1";
  ASSERT_TRUE(counter.fired.WaitFor());
  std::ofstream(folder / "second.txt") << "2";
  EXPECT_TRUE(counter.fired.WaitFor());
}

// A file that arrives while the callback runs (before the loop re-arms the
// notification) gets a callback of its own. Files arrive by rename, one
// change each, so the count is exact.
struct FeedFolder {
  explicit FeedFolder(const std::filesystem::path& watched) : watched(watched) {}
  void Arrive(const std::string& name) {
    std::ofstream(staging.path() / name) << name;
    std::filesystem::rename(staging.path() / name, watched / name);
  }
  bool Callback() {
    const int call = ++calls;
    if (call == 1) Arrive("second.txt");
    (call == 2 ? second : call > 2 ? more : first).Set();
    return true;
  }
  std::filesystem::path watched;
  platform::test::TempDir staging;
  std::atomic<int> calls{0};
  TestEvent first, second, more;
};

TEST(CZLThreadWaitList, AChangeDuringTheCallbackCallsBackAgain) {
  platform::test::TempDir folder;
  HANDLE change =
      FindFirstChangeNotification(std::filesystem::path(folder.path()).u16string().c_str(), FALSE,
                                  FILE_NOTIFY_CHANGE_FILE_NAME);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  ASSERT_NE(change, nullptr);
  FeedFolder feed(folder.path());
  CZLThread thread;
  ASSERT_EQ(thread.AddWaitEntry(CZLWaitEntry{CZLWaitEntry::Bind(&feed, &FeedFolder::Callback),
                                             &feed, change, true, ZL_WAIT_CHANGE_NOTIFICATION}),
            0);
  ASSERT_NE(thread.Start(), nullptr);
  feed.Arrive("first.txt");
  ASSERT_TRUE(feed.first.WaitFor());
  ASSERT_TRUE(feed.second.WaitFor());
  EXPECT_FALSE(feed.more.WaitFor(kQuiet));
  EXPECT_EQ(feed.calls.load(), 2);
}

TEST(CZLThreadWaitList, RemoveWaitByHandleStopsTheCallbacks) {
  Counter counter;  // outlives the thread that ticks it
  CZLThread thread;
  TestEvent synced;
  thread.SetMessageHandler(&owner, [&](HWND, UINT message, WPARAM, LPARAM) -> LONG {
    if (message == WM_USER) synced.Set();
    return 1;
  });
  HANDLE timer = thread.AddWaitTimer(&counter, &Counter::Tick, 5, 0, TRUE);
  HANDLE event = thread.AddWaitEvent(&counter, &Counter::Tick);
  ASSERT_NE(thread.Start(), nullptr);
  ASSERT_TRUE(counter.fired.WaitFor());
  EXPECT_EQ(thread.RemoveWaitByHandle(timer), S_OK);
  EXPECT_EQ(thread.WaitEntryCount(), 1);
  PostThreadMessage(thread.ThreadId(), WM_USER, 0, 0);
  ASSERT_TRUE(synced.WaitFor());
  const int calls = counter.calls.load();
  TestEvent never;
  EXPECT_FALSE(never.WaitFor(kQuiet));  // a few dozen periods of the removed timer
  EXPECT_EQ(counter.calls.load(), calls);
  // The loop has taken the shorter list and still serves the other entry.
  ResetEvent(counter.fired.get());
  const int before = counter.calls.load();
  SetEvent(event);
  ASSERT_TRUE(counter.fired.WaitFor());
  EXPECT_EQ(counter.calls.load(), before + 1);
}

// ---- Owners held by their callbacks ----------------------------------------------------

// What a test shares with an owner whose callback outlives the stop bound.
struct OwnerSignals {
  TestEvent entered;
  TestEvent release{true};
  TestEvent ownerGone{true};
  std::atomic<bool> ranOnLiveOwner{false};
};

// An owner whose callback waits for the test to release it, then reads its
// own state.
class SlowOwner {
 public:
  explicit SlowOwner(std::shared_ptr<OwnerSignals> signals) : signals_(std::move(signals)) {}
  ~SlowOwner() {
    alive_ = false;
    signals_->ownerGone.Set();
  }
  SlowOwner(const SlowOwner&) = delete;
  SlowOwner& operator=(const SlowOwner&) = delete;

  bool Work() {
    signals_->entered.Set();
    WaitForSingleObject(signals_->release.get(), kBound);
    signals_->ranOnLiveOwner = alive_.load();
    return true;
  }
  // Counted as a COM object counts itself, for ComPtr.
  ULONG AddRef() { return ++refs_; }
  ULONG Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::shared_ptr<OwnerSignals> signals_;
  std::atomic<bool> alive_{true};
  std::atomic<ULONG> refs_{0};
};

// The owner of a callback that overruns the stop bound: the thread is
// abandoned and its object destroyed, the test lets go of the owner, and the
// callback still runs on a live owner, which goes once nothing runs on it.
template <class OwnerReference>
void CallbackOutlivingTheStopKeepsItsOwner(OwnerReference owner,
                                           const std::shared_ptr<OwnerSignals>& signals) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture log;
  {
    CZLThread thread;
    thread.SetStopTimeout(100);
    HANDLE event = thread.AddWaitEvent(owner, &SlowOwner::Work);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(thread.Start(), nullptr);
    SetEvent(event);
    ASSERT_TRUE(signals->entered.WaitFor());
    EXPECT_EQ(thread.Stop(), S_FALSE);
  }
  owner = nullptr;
  EXPECT_FALSE(signals->ownerGone.WaitFor(0));
  signals->release.Set();
  ASSERT_TRUE(signals->ownerGone.WaitFor());
  EXPECT_TRUE(signals->ranOnLiveOwner.load());
}

TEST(CZLThreadOwners, ComPtrOwnerLivesThroughACallbackThatOutlivesTheStop) {
  auto signals = std::make_shared<OwnerSignals>();
  CallbackOutlivingTheStopKeepsItsOwner(platform::ComPtr<SlowOwner>(new SlowOwner(signals)),
                                        signals);
}

TEST(CZLThreadOwners, SharedOwnerLivesThroughACallbackThatOutlivesTheStop) {
  auto signals = std::make_shared<OwnerSignals>();
  CallbackOutlivingTheStopKeepsItsOwner(std::make_shared<SlowOwner>(signals), signals);
}

TEST(CZLThreadOwners, HeldTimerAndTimeoutHandlerRunTheOwnersMembers) {
  struct Ticker {
    Counter timer;
    Counter timeout;
    bool OnTimer() { return timer.Tick(); }
    bool OnTimeout() { return timeout.Tick(); }
  };
  auto ticker = std::make_shared<Ticker>();
  CZLThread timerThread;
  ASSERT_NE(timerThread.AddWaitTimer(ticker, &Ticker::OnTimer, 5, 0, TRUE), nullptr);
  ASSERT_NE(timerThread.Start(), nullptr);
  EXPECT_TRUE(ticker->timer.fired.WaitFor());
  CZLThread timeoutThread;
  EXPECT_EQ(timeoutThread.SetTimeoutHandler(ticker, &Ticker::OnTimeout), S_OK);
  ASSERT_NE(timeoutThread.Start(5), nullptr);
  EXPECT_TRUE(ticker->timeout.fired.WaitFor());
  EXPECT_EQ(timerThread.Stop(), S_OK);
  EXPECT_EQ(timeoutThread.Stop(), S_OK);
  // Without an owner nothing is filed.
  EXPECT_EQ(timerThread.AddWaitTimer(std::shared_ptr<Ticker>(), &Ticker::OnTimer, 5, 0, TRUE),
            nullptr);
  EXPECT_EQ(timerThread.AddWaitEvent(platform::ComPtr<SlowOwner>(), &SlowOwner::Work), nullptr);
}

// An owner that holds its own worker and whose last reference goes inside its
// callback is destroyed on the worker: the thread object's stop cannot wait
// for its own thread, and the thread ends without being abandoned.
TEST(CZLThreadOwners, OwnerHoldingItsWorkerMayGoInsideItsCallback) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture log;
  struct EndProbe {
    HANDLE ended;
    ~EndProbe() { SetEvent(ended); }
  };
  struct Holder {
    explicit Holder(std::shared_ptr<OwnerSignals> s) : signals(std::move(s)) {}
    ~Holder() { signals->ownerGone.Set(); }
    std::shared_ptr<OwnerSignals> signals;
    CZLThread thread;
    bool Work() {
      signals->entered.Set();
      WaitForSingleObject(signals->release.get(), kBound);
      return true;
    }
  };
  auto signals = std::make_shared<OwnerSignals>();
  TestEvent threadGone{true};
  auto holder = std::make_shared<Holder>(signals);
  holder->thread.SetStopTimeout(1000);
  HANDLE work = holder->thread.AddWaitEvent(holder, &Holder::Work);
  ASSERT_NE(work, nullptr);
  // Its context (and this probe) goes once the thread has ended.
  auto probe = std::make_shared<EndProbe>(EndProbe{nullptr});
  probe->ended = threadGone.get();
  ASSERT_NE(holder->thread.AddWaitEvent(&owner, [probe] { return true; }), nullptr);
  probe.reset();
  ASSERT_NE(holder->thread.Start(), nullptr);
  SetEvent(work);
  ASSERT_TRUE(signals->entered.WaitFor());
  holder.reset();  // the running callback holds the last reference
  EXPECT_FALSE(signals->ownerGone.WaitFor(0));
  signals->release.Set();
  ASSERT_TRUE(signals->ownerGone.WaitFor());
  ASSERT_TRUE(threadGone.WaitFor());
  EXPECT_FALSE(log.Contains("abandoned"));
}

// ---- Exceptions ----------------------------------------------------------------------

struct Describer : CZLThread {
  static std::u16string Describe(std::exception_ptr e) { return DescribeStandardException(e); }
};

TEST(CZLThreadExceptions, ReportTextsFollowTheTable) {
  struct Case {
    std::exception_ptr error;
    std::u16string expected;
  } cases[] = {
      {std::make_exception_ptr(platform::ComException(E_OUTOFMEMORY)),
       u"ATL::CAtlException: " + platform::GetSystemMessageText(E_OUTOFMEMORY) +
           u", HRESULT=8007000e"},
      {std::make_exception_ptr(platform::ComError(E_FAIL)),
       u"_com_error: " + platform::ComError(E_FAIL).ErrorMessage() + u", HRESULT=80004005"},
      {std::make_exception_ptr(std::overflow_error("big")), u"std::overflow_error: big"},
      {std::make_exception_ptr(std::out_of_range("far")), u"std::out_of_range: far"},
      {std::make_exception_ptr(std::invalid_argument("bad")), u"std::invalid_argument: bad"},
      {std::make_exception_ptr(std::logic_error("odd")), u"std::logic_error: odd"},
      {std::make_exception_ptr(std::runtime_error("ran")), u"std::runtime_error: ran"},
      {std::make_exception_ptr(std::bad_alloc()), u"std::runtime_error: std::bad_alloc"},
      {std::make_exception_ptr(std::bad_cast()), u"std::exception: std::bad_cast"},
      {std::make_exception_ptr(true), u"true"},
      {std::make_exception_ptr(false), u"false"},
      {std::make_exception_ptr(static_cast<long>(E_OUTOFMEMORY)),
       platform::GetSystemMessageText(E_OUTOFMEMORY)},
      {std::make_exception_ptr(3.5), u"Unknown exception"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describer::Describe(c.error), c.expected);
}

TEST(CZLThreadExceptions, BadAllocFromACallbackEndsWith1000AndOneLogEntry) {
  platform::test::LogCapture log;
  CZLThread thread;
  thread.SetName(u"Thrower");
  HANDLE event = thread.AddWaitEvent(&owner, []() -> bool { throw std::bad_alloc(); });
  HANDLE handle = thread.Start();
  ASSERT_NE(handle, nullptr);
  SetEvent(event);
  EXPECT_EQ(ExitCodeAfterEnd(handle), ZL_THREAD_EXCEPTION_EXIT_CODE);
  std::vector<std::string> reports;
  for (const std::string& line : log.Lines()) {
    if (line.find("CZLThread Exception") != std::string::npos) reports.push_back(line);
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("Thrower : Exception occured"), std::string::npos);
  EXPECT_NE(reports[0].find("std::runtime_error: std::bad_alloc"), std::string::npos);
  EXPECT_NE(reports[0].find("Thread terminating."), std::string::npos);
}

TEST(CZLThreadExceptions, NoReportWhenReportingIsOff) {
  platform::test::LogCapture log;
  CZLThread thread;
  thread.SetReportExceptions(false);
  HANDLE event = thread.AddWaitEvent(&owner, []() -> bool { throw std::runtime_error("quiet"); });
  HANDLE handle = thread.Start();
  ASSERT_NE(handle, nullptr);
  SetEvent(event);
  EXPECT_EQ(ExitCodeAfterEnd(handle), ZL_THREAD_EXCEPTION_EXIT_CODE);
  EXPECT_FALSE(log.Contains("CZLThread Exception"));
}

// ---- The bounded stop ----------------------------------------------------------------

TEST(CZLThreadStop, ThreadIgnoringQuitIsAbandonedAfterTheBoundAndCallsNothingMore) {
  platform::test::ScopedEnv noAbort("ZL_ABORT_ON_ABANDON", std::nullopt);
  platform::test::LogCapture log;

  // What the callback uses is its own, so the abandoned thread runs on safely.
  struct Shared {
    TestEvent entered;
    TestEvent release{true};
    std::atomic<int> handlerCalls{0};
  };
  auto shared = std::make_shared<Shared>();
  // Signals once the thread has dropped its references to the callbacks.
  struct EndProbe {
    HANDLE ended;
    ~EndProbe() { SetEvent(ended); }
  };
  auto probe = std::make_shared<EndProbe>(EndProbe{nullptr});
  TestEvent threadGone{true};
  probe->ended = threadGone.get();

  {
    auto thread = std::make_unique<CZLThread>();
    thread->SetName(u"Stubborn");
    thread->SetStopTimeout(100);
    thread->SetMessageHandler(&owner, [shared](HWND, UINT message, WPARAM, LPARAM) -> LONG {
      if (message != 0) ++shared->handlerCalls;
      return 1;
    });
    HANDLE event = thread->AddWaitEvent(&owner, [shared, probe] {
      shared->entered.Set();
      WaitForSingleObject(shared->release.get(), kBound);
      return true;
    });
    probe.reset();
    ASSERT_NE(thread->Start(), nullptr);
    SetEvent(event);
    ASSERT_TRUE(shared->entered.WaitFor());
    PostThreadMessage(thread->ThreadId(), WM_USER, 0, 0);
    thread.reset();  // returns after the bound
  }
  EXPECT_TRUE(log.Contains("Stubborn"));
  EXPECT_TRUE(log.Contains("abandoned"));

  shared->release.Set();
  ASSERT_TRUE(threadGone.WaitFor());
  EXPECT_EQ(shared->handlerCalls.load(), 0);
}

}  // namespace
