// The event-sink registry over a fixture object: registration and cookies,
// delivery by window message, thread message, event and callback, queues and
// their limit, information blocks, re-entrant callbacks and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CZLEventNotifyImpl.h"
#include "CZLThread.h"
#include "deadlock_watch.h"
#include "platform/affinity.h"
#include "platform/bstr.h"
#include "platform/comptr.h"
#include "platform/handles.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/object.h"
#include "platform/oleauto.h"
#include "platform/threads.h"
#include "platform/variant.h"
#include "platform/window.h"

namespace {

// Milliseconds. An upper limit for waits that should end much sooner, so a hang becomes a test
// failure; it is not an expected duration.
constexpr DWORD kBound = 10000;
constexpr UINT kNotifyMessage = WM_APP + 7;
constexpr UINT kStreamMonitorCode = 1506;
// What a raise reports for a sink registered with a null window, thread id zero or a null event.
const HRESULT kInvalidHandle = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);

// The object base's form: the default free hook.
class Notifier : public platform::ComObjectRoot<Notifier>, public CZLEventNotifyImpl {
 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLEventNotifyEx2>(), Interface<IZLEventNotifyEx>(), Interface<IZLEventNotify>()};
    return map;
  }
};

// A stream-like owner: its monitor records own two strings.
std::atomic<int> streamRecordsFreed{0};
// The code decides what type the block has, so other codes must return before the cast. Only the
// strings are freed here, not the block itself. A string left null is fine, since SysFreeString
// ignores null.
void FreeStreamEventInfo(UINT code, void* info) {
  if (code != kStreamMonitorCode) return;
  auto* record = static_cast<ZLSOnMonitor*>(info);
  SysFreeString(record->bstrAddr);
  SysFreeString(record->bstrTimeStamp);
  ++streamRecordsFreed;
}
class StreamNotifier : public platform::ComObjectRoot<StreamNotifier>, public CZLEventNotifyImpl {
 public:
  // Hands the free hook to the registry, which calls it when the last reference to a block goes.
  StreamNotifier() : CZLEventNotifyImpl(&FreeStreamEventInfo) {}
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {Interface<IZLEventNotifyEx2>()};
    return map;
  }
};

// A window of the test's thread that records what is posted to it.
class RecordingWindow : public platform::MessageWindow {
 public:
  struct Post {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  RecordingWindow() { EXPECT_TRUE(Create()); }
  // Runs inside DispatchMessage, so posts stays behind the raises until the test calls Pump.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    posts.push_back({message, wParam, lParam});
    return 0;
  }
  // Serves the thread's queue until nothing waits.
  static void Pump() {
    // The null window filter takes messages for all windows of the calling thread, so one call
    // serves several recording windows.
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  std::vector<Post> posts;
};

// Makes a zeroed information block with a reference count of 1. That one reference belongs to the
// raiser, who gives it up with FreeEventInfo after the raise. T needs a Hdr with lRefCount.
template <class T>
T* NewBlock() {
  auto* block = static_cast<T*>(CoTaskMemAlloc(sizeof(T)));
  *block = T{};
  block->Hdr.lRefCount = 1;
  return block;
}

// Gives each test a new Notifier, so cookies start at 1 and no sink is registered when the test
// body begins.
class EventRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingWindow::Pump();  // nothing left over from an earlier test
    ASSERT_EQ(platform::MakeComObject<Notifier>(&notify_), S_OK);
  }
  // Reaches methods that are not on the interface, such as HasSinks and FireTextEvent. The cast
  // holds because notify_ is created as a Notifier, which derives from CZLEventNotifyImpl.
  CZLEventNotifyImpl& Impl() { return *static_cast<CZLEventNotifyImpl*>(notify_.Get()); }

  // Raises an event with a VT_I4 parameter and no information block. Such a VARIANT owns nothing,
  // so it needs no clearing.
  HRESULT Raise(UINT code, LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return notify_->RaiseEvent(code, &v, nullptr);
  }

  platform::ComPtr<IZLEventNotifyEx2> notify_;
};

// ---- Registration ------------------------------------------------------------------------

TEST_F(EventRegistry, AnonymousSinkIsSetOnceUntilCleared) {
  RecordingWindow window;
  EXPECT_EQ(notify_->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 1), S_OK);
  EXPECT_EQ(notify_->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 1), E_ACCESSDENIED);
  // The anonymous slot is one for all kinds of target: a thread is refused while a window holds
  // it.
  EXPECT_EQ(notify_->SetNotifyThread(GetCurrentThreadId(), kNotifyMessage, 1), E_ACCESSDENIED);
  EXPECT_EQ(notify_->ClearNotify(), S_OK);
  EXPECT_EQ(notify_->ClearNotify(), E_INVALIDARG);
  // The clear above emptied the slot, and SetNotifyWindow2 fills the same one.
  EXPECT_EQ(notify_->SetNotifyWindow2(window.Hwnd(), kNotifyMessage, 1), S_OK);
}

TEST_F(EventRegistry, CookiesCountUpAndAreNeverReused) {
  RecordingWindow window;
  ULONG cookies[3] = {};
  for (ULONG& cookie : cookies)
    ASSERT_EQ(notify_->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &cookie), S_OK);
  EXPECT_EQ(cookies[0], 1u);
  EXPECT_EQ(cookies[1], 2u);
  EXPECT_EQ(cookies[2], 3u);
  // Clearing the middle sink must leave its neighbours alone. Below, cookies 1 and 3 answer
  // S_FALSE, registered but empty, while 2 is unknown and gives E_INVALIDARG.
  EXPECT_EQ(notify_->ClearNotifyEx(2), S_OK);
  EXPECT_EQ(notify_->ClearNotifyEx(2), E_INVALIDARG);
  UINT code = 0;
  EXPECT_EQ(notify_->GetEventEx(1, &code, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(notify_->GetEventEx(3, &code, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(notify_->GetEventEx(2, &code, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(notify_->ClearEventsEx(2), E_INVALIDARG);
  ULONG next = 0;
  EXPECT_EQ(notify_->SetNotifyWindowEx2(window.Hwnd(), kNotifyMessage, 0, &next), S_OK);
  // The freed number 2 is not handed out again, so a stale cookie cannot reach somebody else's
  // sink.
  EXPECT_EQ(next, 4u);
}

// Has the exact signature the registry calls through; the registration takes a void pointer, so
// the compiler cannot check it.
void IgnoreEvent(void*, LONG_PTR, UINT, VARIANT*, void*) {}

TEST_F(EventRegistry, NullCallbackIsRefusedBeforeAnythingIsFiled) {
  ULONG cookie = 99;
  EXPECT_EQ(notify_->SetNotifyCallbackEx(nullptr, nullptr, 0, &cookie), E_POINTER);
  EXPECT_EQ(notify_->SetNotifyCallback(nullptr, nullptr, 0), E_POINTER);
  EXPECT_FALSE(Impl().HasSinks());
  EXPECT_EQ(
      notify_->SetNotifyCallbackEx(nullptr, reinterpret_cast<void*>(&IgnoreEvent), 0, &cookie),
      S_OK);
  // The first cookie is still 1, so the refused registration above used none up.
  EXPECT_EQ(cookie, 1u);
  EXPECT_TRUE(Impl().HasSinks());
}

// ---- Delivery ------------------------------------------------------------------------------

TEST_F(EventRegistry, WindowSinkIsPostedOncePerEventAndDrainsOldestFirst) {
  RecordingWindow window;
  // The instance value 42 comes back as lParam of each post, and the event code as wParam.
  ASSERT_EQ(notify_->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 42), S_OK);
  const UINT codes[] = {0x08000001, 1503, 0x08000002};
  for (UINT i = 0; i < 3; ++i) EXPECT_EQ(Raise(codes[i], static_cast<LONG>(i)), S_OK);
  RecordingWindow::Pump();
  ASSERT_EQ(window.posts.size(), 3u);
  for (UINT i = 0; i < 3; ++i) {
    EXPECT_EQ(window.posts[i].message, kNotifyMessage);
    EXPECT_EQ(window.posts[i].wParam, codes[i]);
    EXPECT_EQ(window.posts[i].lParam, 42);
  }
  // The posts carry no parameter, so it has to be fetched from the queue. The values 0, 1 and 2
  // show that the order of the raises is kept.
  for (UINT i = 0; i < 3; ++i) {
    UINT code = 0;
    platform::Variant param;
    ASSERT_EQ(notify_->GetEvent(&code, &param, nullptr), S_OK);
    EXPECT_EQ(code, codes[i]);
    EXPECT_EQ(param.vt, VT_I4);
    EXPECT_EQ(param.lVal, static_cast<LONG>(i));
  }
  // Starts at 77 so that the zero written for an empty queue can be told from an untouched
  // variable.
  UINT code = 77;
  EXPECT_EQ(notify_->GetEvent(&code, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(notify_->GetEvent(nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(EventRegistry, FullQueueLosesTheEventButStillSignals) {
  RecordingWindow window;
  ASSERT_EQ(notify_->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 0), S_OK);
  // Values 0 to 999 fill the queue to its limit, so the next raise, with 1000, is the first that
  // finds no room.
  for (LONG i = 0; i < 1000; ++i) ASSERT_EQ(Raise(1503, i), S_OK);
  EXPECT_EQ(Raise(1503, 1000), E_ABORT);
  RecordingWindow::Pump();
  // 1000 stored events and the lost one each posted a message, so a receiver must not count posts
  // to learn how many events wait.
  EXPECT_EQ(window.posts.size(), 1001u);
  int queued = 0;
  UINT code = 0;
  platform::Variant param;
  while (notify_->GetEvent(&code, &param, nullptr) == S_OK) {
    // The queue yields 0 to 999 in order: the newest event was dropped, not the oldest.
    EXPECT_EQ(param.lVal, queued);
    ++queued;
  }
  EXPECT_EQ(queued, 1000);
}

TEST_F(EventRegistry, MissingOrDeadWindowKeepsTheEventAndReportsTheFailure) {
  ULONG nullCookie = 0;
  // A null window is accepted at registration and fails only at the raise. PostMessage with a null
  // window would post to the calling thread instead, which is why a plain success would be wrong
  // here.
  ASSERT_EQ(notify_->SetNotifyWindowEx(nullptr, kNotifyMessage, 0, &nullCookie), S_OK);
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(Raise(1503, i), kInvalidHandle);
  ULONG deadCookie = 0;
  HWND dead = nullptr;
  {
    // The window is destroyed at the end of this block, which leaves dead holding a handle to no
    // window.
    RecordingWindow window;
    dead = window.Hwnd();
  }
  ASSERT_EQ(notify_->SetNotifyWindowEx(dead, kNotifyMessage, 0, &deadCookie), S_OK);
  EXPECT_EQ(Raise(1503, 3), E_FAIL);  // the last failing sink's result
  int queued = 0;
  UINT code = 0;
  while (notify_->GetEventEx(nullCookie, &code, nullptr, nullptr) == S_OK) ++queued;
  // Three raises before the second sink was added and one after it make 4, although none of them
  // could be signalled.
  EXPECT_EQ(queued, 4);
  // This sink was registered before the last raise only, so that one event is what it holds.
  EXPECT_EQ(notify_->GetEventEx(deadCookie, &code, nullptr, nullptr), S_OK);
}

TEST_F(EventRegistry, ThreadSinkReachesALivePlatformThreadThatDrains) {
  // Shared between the test and the platform thread. The cookie is stored before the first raise,
  // and codes is read by the test only after the thread has been stopped.
  struct Host {
    IZLEventNotifyEx* notify = nullptr;
    ULONG cookie = 0;
    std::vector<UINT> codes;
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ~Host() { CloseHandle(done); }
  } host;
  host.notify = notify_.Get();
  // Declared after host and so destroyed before it, because the message handler keeps a reference
  // to host.
  CZLThread thread;
  thread.SetMessageHandler(&host, [&host](HWND, UINT message, WPARAM, LPARAM) -> LONG {
    if (message != kNotifyMessage) return 1;
    UINT code = 0;
    // Drains the whole queue at each message. If the first message already finds both events, the
    // second finds none, and done is merely set again.
    while (host.notify->GetEventEx(host.cookie, &code, nullptr, nullptr) == S_OK)
      host.codes.push_back(code);
    if (host.codes.size() == 2) SetEvent(host.done);
    return 1;
  });
  ASSERT_NE(thread.Start(), nullptr);
  ASSERT_EQ(notify_->SetNotifyThreadEx(thread.ThreadId(), kNotifyMessage, 5, &host.cookie), S_OK);
  EXPECT_EQ(Raise(0x08000001, 0), S_OK);
  EXPECT_EQ(Raise(0x08000002, 0), S_OK);
  ASSERT_EQ(WaitForSingleObject(host.done, kBound), WAIT_OBJECT_0);
  // The thread must be stopped before codes is compared, since its handler appends to that vector.
  EXPECT_EQ(thread.Stop(), S_OK);
  EXPECT_EQ(host.codes, (std::vector<UINT>{0x08000001, 0x08000002}));

  ULONG zeroCookie = 0;
  // Thread id zero is taken at registration, like a null window. As the later sink, its failure is
  // the one the raise reports.
  ASSERT_EQ(notify_->SetNotifyThreadEx(0, kNotifyMessage, 0, &zeroCookie), S_OK);
  EXPECT_EQ(Raise(1503, 0), kInvalidHandle);
}

TEST_F(EventRegistry, EventSinkIsSetAndDrainsToSFalse) {
  // An auto-reset event: two raises before a wait leave a single signal, so the consumer has to
  // fetch until S_FALSE rather than once per wait.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ULONG cookie = 0;
  ASSERT_EQ(notify_->SetNotifyEventEx(event, &cookie), S_OK);
  EXPECT_EQ(Raise(1505, 1), S_OK);
  EXPECT_EQ(Raise(1505, 2), S_OK);
  ASSERT_EQ(WaitForSingleObject(event, kBound), WAIT_OBJECT_0);
  UINT code = 0;
  EXPECT_EQ(notify_->GetEventEx(cookie, &code, nullptr, nullptr), S_OK);
  EXPECT_EQ(notify_->GetEventEx(cookie, &code, nullptr, nullptr), S_OK);
  EXPECT_EQ(notify_->GetEventEx(cookie, &code, nullptr, nullptr), S_FALSE);
  CloseHandle(event);
  EXPECT_EQ(Raise(1505, 3), E_FAIL);  // a closed event cannot be set
  ULONG nullCookie = 0;
  // Comes after the closed event's sink, so its invalid-handle result replaces that sink's E_FAIL.
  ASSERT_EQ(notify_->SetNotifyEventEx(nullptr, &nullCookie), S_OK);
  EXPECT_EQ(Raise(1505, 4), kInvalidHandle);
}

// ---- Callbacks -------------------------------------------------------------------------------

struct CallbackProbe {
  // Lets a test supply the callback as a lambda with captures, which cannot be turned into a plain
  // function pointer.
  std::function<void(LONG_PTR instance, UINT code, VARIANT* param, void* info)> body;
  // The object pointer given at registration must be the probe itself, and the probe has to stay
  // alive as long as its sink is registered.
  static void Call(void* object, LONG_PTR instance, UINT code, VARIANT* param, void* info) {
    static_cast<CallbackProbe*>(object)->body(instance, code, param, info);
  }
};
void* CallbackFunction() { return reinterpret_cast<void*>(&CallbackProbe::Call); }

TEST_F(EventRegistry, CallbackIsCalledAtOnceInTheRaisingThreadAndQueuesNothing) {
  int calls = 0;
  // Compared inside the callback with the running thread, to show that the call is direct and not
  // passed to another thread.
  const DWORD raiser = GetCurrentThreadId();
  CallbackProbe probe{[&](LONG_PTR instance, UINT code, VARIANT* param, void* info) {
    ++calls;
    EXPECT_EQ(GetCurrentThreadId(), raiser);
    EXPECT_EQ(instance, 9);
    EXPECT_EQ(code, 1504u);
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->vt, VT_I4);
    EXPECT_EQ(param->lVal, 1234);
    EXPECT_EQ(info, nullptr);
  }};
  ULONG cookie = 0;
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&probe, CallbackFunction(), 9, &cookie), S_OK);
  EXPECT_EQ(Raise(1504, 1234), S_OK);
  EXPECT_EQ(calls, 1);  // before the raise returned
  UINT code = 0;
  // S_FALSE rather than E_INVALIDARG: the cookie is valid, but an event delivered by callback
  // leaves nothing to fetch.
  EXPECT_EQ(notify_->GetEventEx(cookie, &code, nullptr, nullptr), S_FALSE);
}

TEST_F(EventRegistry, ThrowingCallbackGivesUnexpectedAndOthersAreStillServed) {
  // Registered ahead of the counter, so the counter's single call shows that the exception did not
  // end the round.
  CallbackProbe thrower{[](LONG_PTR, UINT, VARIANT*, void*) { throw 5; }};
  int served = 0;
  CallbackProbe counter{[&](LONG_PTR, UINT, VARIANT*, void*) { ++served; }};
  ULONG cookie = 0;
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&thrower, CallbackFunction(), 0, &cookie), S_OK);
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&counter, CallbackFunction(), 0, &cookie), S_OK);
  // The exception is caught inside the raise and comes back as a result code; it does not reach
  // the raiser.
  EXPECT_EQ(Raise(1, 0), E_UNEXPECTED);
  EXPECT_EQ(served, 1);
}

TEST_F(EventRegistry, CallbacksMayClearAndAddSinksDuringARaise) {
  // Records who was called with which code: 's' for self, 'o' for other and 'n' for the newly
  // added sink.
  std::vector<std::pair<char, UINT>> calls;
  ULONG selfCookie = 0, otherCookie = 0, addedCookie = 0;
  CallbackProbe added{[&](LONG_PTR, UINT code, VARIANT*, void*) { calls.push_back({'n', code}); }};
  CallbackProbe self{[&](LONG_PTR, UINT code, VARIANT*, void*) {
    calls.push_back({'s', code});
    // Clears the sink whose callback is running right now, on the same thread. The clear must not
    // wait for that callback, since it would be waiting for itself.
    EXPECT_EQ(notify_->ClearNotifyEx(selfCookie), S_OK);
    EXPECT_EQ(notify_->ClearNotifyEx(otherCookie), S_OK);
    EXPECT_EQ(notify_->SetNotifyCallbackEx(&added, CallbackFunction(), 0, &addedCookie), S_OK);
  }};
  CallbackProbe other{[&](LONG_PTR, UINT code, VARIANT*, void*) { calls.push_back({'o', code}); }};
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&self, CallbackFunction(), 0, &selfCookie), S_OK);
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&other, CallbackFunction(), 0, &otherCookie), S_OK);
  // In this raise self runs, removes other before its turn and adds the new sink, which must not
  // join the round in progress. The next raise finds only the new sink, which gives {s,1} and then
  // {n,2}.
  EXPECT_EQ(Raise(1, 0), S_OK);
  EXPECT_EQ(Raise(2, 0), S_OK);
  // The cleared sinks got nothing more; the new one only the next raise.
  EXPECT_EQ(calls, (std::vector<std::pair<char, UINT>>{{'s', 1}, {'n', 2}}));
  UINT code = 0;
  EXPECT_EQ(notify_->GetEventEx(selfCookie, &code, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(notify_->GetEventEx(addedCookie, &code, nullptr, nullptr), S_FALSE);
}

// A callback raised on a worker calls into the host thread while the host
// fetches its queued events and clears the callback's sink: neither waits on
// the other, and the cleared sink gets nothing more.
TEST_F(EventRegistry, CallbackCallingHomeWhileHomeUsesTheRegistryCompletes) {
  DeadlockWatch watch("a callback calling home while home uses the registry",
                      std::chrono::milliseconds(kBound));
  const DWORD home = GetCurrentThreadId();
  // Done before the worker starts, so that this thread has a message queue when the callback calls
  // in.
  platform::EnsureMessageQueue();
  HANDLE queued = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE inCallback = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ULONG queuedCookie = 0;
  ASSERT_EQ(notify_->SetNotifyEventEx(queued, &queuedCookie), S_OK);
  ULONG callbackCookie = 0;
  std::atomic<int> calls{0};
  // Both results start as a failure, so a call home that never ran cannot pass for a success.
  std::atomic<HRESULT> homeCall{E_FAIL};
  std::atomic<HRESULT> clearedAtHome{E_FAIL};
  CallbackProbe callsHome{[&](LONG_PTR, UINT, VARIANT*, void*) {
    ++calls;
    SetEvent(inCallback);
    // Blocks the worker inside the raise until the home thread has run the lambda. The clear
    // therefore happens on a thread other than the one running the callback, while that callback
    // is still active.
    homeCall = platform::InvokeOnHomeThread(home, [&] {
      clearedAtHome = notify_->ClearNotifyEx(callbackCookie);
      return S_OK;
    });
  }};
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&callsHome, CallbackFunction(), 0, &callbackCookie), S_OK);

  std::atomic<HRESULT> raised{E_FAIL};
  HANDLE raiser = platform::StartThread([&] {
    raised = Raise(1503, 7);
    return DWORD{0};
  });
  ASSERT_NE(raiser, nullptr);
  ASSERT_EQ(WaitForSingleObject(inCallback, kBound), WAIT_OBJECT_0);
  // The raise is inside the callback, waiting for this thread.
  UINT code = 0;
  // Must return although a raise is in the middle of a callback, so the registry may not hold a
  // lock across the call that fetching needs too.
  EXPECT_EQ(notify_->GetEventEx(queuedCookie, &code, nullptr, nullptr), S_OK);
  EXPECT_EQ(code, 1503u);
  // The callback's lambda can run only on this thread, so this wait has to serve calls. A plain
  // WaitForSingleObject here would leave both threads waiting for each other.
  ASSERT_EQ(platform::WaitForThread(raiser, kBound, true), WAIT_OBJECT_0);
  EXPECT_EQ(raised.load(), S_OK);
  EXPECT_EQ(homeCall.load(), S_OK);
  EXPECT_EQ(clearedAtHome.load(), S_OK);

  EXPECT_EQ(Raise(1504, 8), S_OK);
  // Still 1: the cleared callback is skipped, while the event sink below receives 1504 as usual.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(notify_->GetEventEx(queuedCookie, &code, nullptr, nullptr), S_OK);
  EXPECT_EQ(code, 1504u);
  CloseHandle(raiser);
  CloseHandle(inCallback);
  CloseHandle(queued);
}

// A callback's target as a field's relay is: freed by the withdrawing
// thread as soon as ClearNotifyEx has returned. A call still under way then
// would run in freed memory (the address sanitizer reports it; the count of
// calls inside shows it in any build).
struct FreedRelay {
  // Number of calls running right now. It can exceed 1, because several raisers may call the same
  // relay at once.
  std::atomic<int> inside{0};
  // Volatile keeps the compiler from dropping the loop's writes, which are there to take time and
  // to touch the relay's memory.
  volatile int payload[32] = {};
  static void Call(void* object, LONG_PTR, UINT, VARIANT*, void*) {
    auto* relay = static_cast<FreedRelay*>(object);
    // Raised before the first access to payload and lowered after the last, so zero means that no
    // call is still working on the array.
    relay->inside.fetch_add(1);
    // Long enough for the withdrawal to overlap the call.
    for (int pass = 0; pass < 200; ++pass) relay->payload[pass % 32] = relay->payload[pass % 32] + 1;
    relay->inside.fetch_sub(1);
  }
};

// 2,000 rounds: 10,000 took about 6 s under the address sanitizer on a busy
// machine; today's registry fails within the first few.
TEST_F(EventRegistry, NoCallIsUnderWayOnAnotherThreadOnceTheClearHasReturned) {
  constexpr int kRounds = 2000;
  constexpr int kRaisers = 4;
  DeadlockWatch watch("raises racing a clear", std::chrono::milliseconds(kBound));
  // Checked by the raisers before each raise; it is the only thing that ends their loops.
  std::atomic<bool> stop{false};
  std::vector<std::thread> raisers;
  for (int i = 0; i < kRaisers; ++i)
    raisers.emplace_back([&] {
      while (!stop.load()) Raise(1, 0);
    });
  int callsAfterClear = 0;
  int roundsWithACallUnderWay = 0;
  // One deadline of 5 seconds for all rounds together, half of the watch's limit. Once it has
  // passed, rounds no longer wait for a raiser to get inside.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound / 2);
  for (int round = 0; round < kRounds && callsAfterClear == 0; ++round) {
    // A new heap object each round, so a late call would touch memory already given back.
    auto relay = std::make_unique<FreedRelay>();
    ULONG cookie = 0;
    ASSERT_EQ(notify_->SetNotifyCallbackEx(relay.get(), reinterpret_cast<void*>(&FreedRelay::Call),
                                           0, &cookie),
              S_OK);
    // Withdrawn while a raiser is inside the callback, when one gets there.
    while (relay->inside.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    // Read again, because the loop above may also have ended at the deadline, or the call may have
    // finished in between.
    if (relay->inside.load() > 0) ++roundsWithACallUnderWay;
    ASSERT_EQ(notify_->ClearNotifyEx(cookie), S_OK);
    // The rule under test: once the clear has returned, no thread is inside the callback, so its
    // owner may free the target.
    if (relay->inside.load() != 0) {
      ++callsAfterClear;
      // Not freed under the call, so that the failure is reported, not a crash.
      while (relay->inside.load() != 0) std::this_thread::yield();
    }
    relay.reset();  // freed at once, as the field frees its relay
  }
  stop = true;
  for (std::thread& raiser : raisers) raiser.join();
  EXPECT_EQ(callsAfterClear, 0) << "a callback was still running after ClearNotifyEx returned";
  // Guards against an empty success: if no round had a call running at its clear, the zero above
  // would prove nothing.
  EXPECT_GT(roundsWithACallUnderWay, 0);
}

// A callback that does not end within the clear's bound is logged and left
// running; the clear fails so that its caller keeps the target, and the sink
// is gone for every later raise.
TEST_F(EventRegistry, AClearWaitsForARunningCallbackOnlyWithinItsBound) {
  // Static so that the log sink's lambda can reach it without a capture, and cleared because a
  // repeated run in the same process would find the old entries.
  static std::vector<std::string> warnings;
  warnings.clear();
  const platform::PlatformLogSink previous =
      platform::SetPlatformLogSink([](platform::LogLevel level, std::string_view text) {
        if (level == platform::LogLevel::Warning) warnings.emplace_back(text);
      });
  // A callback target that reports its entry and then stays inside until released. Both events are
  // manual-reset, so a signal is not lost if it comes before the wait.
  struct Stuck {
    HANDLE entered;
    HANDLE release;
    std::atomic<int> calls{0};
    static void Call(void* self, LONG_PTR, UINT, VARIANT*, void*) {
      auto* stuck = static_cast<Stuck*>(self);
      ++stuck->calls;
      SetEvent(stuck->entered);
      // Bounded, so the callback ends by itself even if the test never gets to set release.
      WaitForSingleObject(stuck->release, kBound);
    }
  } stuck{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ULONG cookie = 0;
  ASSERT_EQ(notify_->SetNotifyCallbackEx(&stuck, reinterpret_cast<void*>(&Stuck::Call), 0, &cookie),
            S_OK);
  // Shortens this object's wait to 200 ms, so that the timeout can be seen without a long test.
  Impl().SetCallbackWaitBound(200);
  std::thread raiser([&] { Raise(1, 0); });
  // The clear must start only once the callback is really running; otherwise it would have nothing
  // to wait for and would succeed.
  ASSERT_EQ(WaitForSingleObject(stuck.entered, kBound), WAIT_OBJECT_0);
  {
    DeadlockWatch watch("a clear waiting for a callback that does not end",
                        std::chrono::milliseconds(kBound / 2));
    const auto started = std::chrono::steady_clock::now();
    // The failure tells the caller that the target is still in use and must be kept. The lower
    // limit below shows that the clear waited its full 200 ms and did not give up at once.
    EXPECT_EQ(notify_->ClearNotifyEx(cookie), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("still running"), std::string::npos) << warnings[0];
  // The first callback is still stuck here, yet the raise succeeds at once because the sink is
  // already gone. The call count therefore stays at 1.
  EXPECT_EQ(Raise(1, 0), S_OK);
  SetEvent(stuck.release);
  // Joined before the handles are closed and stuck leaves the stack, since the raiser's callback
  // uses both.
  raiser.join();
  EXPECT_EQ(stuck.calls.load(), 1);
  // The sink is process-wide, so the earlier one is put back for the tests that follow.
  platform::SetPlatformLogSink(previous);
  CloseHandle(stuck.entered);
  CloseHandle(stuck.release);
}

// ---- Information blocks ------------------------------------------------------------------------

TEST_F(EventRegistry, EveryQueuedCopyHoldsOneReferenceOnTheBlock) {
  RecordingWindow window;
  ULONG first = 0, second = 0;
  ASSERT_EQ(notify_->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &first), S_OK);
  ASSERT_EQ(notify_->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &second), S_OK);
  auto* block = NewBlock<ZLTextEventInfo>();
  ASSERT_EQ(notify_->RaiseEvent(0x08000004, nullptr, block), S_OK);
  // The raiser's own reference and one for each of the two queued copies: 1 + 2 = 3.
  EXPECT_EQ(block->Hdr.lRefCount, 3);

  UINT code = 0;
  void* info = nullptr;
  ASSERT_EQ(notify_->GetEventEx(first, &code, nullptr, &info), S_OK);
  EXPECT_EQ(info, block);
  EXPECT_EQ(block->Hdr.lRefCount, 3);  // handed over, not released
  EXPECT_EQ(notify_->ClearEventsEx(second), S_OK);
  // Discarding the second sink's waiting event gives up its reference, 3 to 2. Releasing the
  // fetched one afterwards leaves 1, the raiser's.
  EXPECT_EQ(block->Hdr.lRefCount, 2);
  EXPECT_EQ(notify_->FreeEventInfo(code, info), S_OK);
  EXPECT_EQ(block->Hdr.lRefCount, 1);
  EXPECT_EQ(notify_->FreeEventInfo(code, block), S_OK);  // the raiser's: frees the block
  // Null is accepted, so a receiver can pass on whatever GetEventEx gave it without testing it
  // first.
  EXPECT_EQ(notify_->FreeEventInfo(code, nullptr), S_OK);
}

TEST_F(EventRegistry, DataBlockFreesItsStringWithTheLastReference) {
  RecordingWindow window;
  ASSERT_EQ(notify_->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 0), S_OK);
  auto* block = NewBlock<ZLTextEventInfo>();
  block->bstrText = SysAllocString(u"new game data");
  ASSERT_EQ(notify_->RaiseEvent(ZL_EVENT_DATA, nullptr, block), S_OK);
  // The raiser lets go right after the raise, and the block stays alive through the reference held
  // by the queue.
  EXPECT_EQ(notify_->FreeEventInfo(ZL_EVENT_DATA, block), S_OK);
  // The queue's reference is the last: fetching without a pointer releases
  // the block and its string (the sanitizer build reports a leak or a
  // second free).
  UINT code = 0;
  EXPECT_EQ(notify_->GetEvent(&code, nullptr, nullptr), S_OK);
  EXPECT_EQ(code, ZL_EVENT_DATA);
}

TEST(EventRegistryOwnerRule, StreamRecordReleasedByTwoSinksFreesItsStringsOnce) {
  platform::ComPtr<IZLEventNotifyEx2> notify;
  ASSERT_EQ(platform::MakeComObject<StreamNotifier>(&notify), S_OK);
  RecordingWindow window;
  ULONG first = 0, second = 0;
  ASSERT_EQ(notify->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &first), S_OK);
  ASSERT_EQ(notify->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &second), S_OK);
  auto* record = NewBlock<ZLSOnMonitor>();
  record->bstrAddr = SysAllocString(u"127.0.0.1:4001");
  record->bstrTimeStamp = SysAllocString(u"12:00:00.000");
  // The counter is shared by all tests of this file, so it is reset before the count that matters.
  streamRecordsFreed = 0;
  ASSERT_EQ(notify->RaiseEvent(kStreamMonitorCode, nullptr, record), S_OK);
  // Gives up the raiser's reference, 3 to 2. The strings must survive, because two queued copies
  // still point to them.
  EXPECT_EQ(notify->FreeEventInfo(kStreamMonitorCode, record), S_OK);
  EXPECT_EQ(streamRecordsFreed.load(), 0);
  UINT code = 0;
  void* info = nullptr;
  ASSERT_EQ(notify->GetEventEx(first, &code, nullptr, &info), S_OK);
  // The first receiver's release takes the count from 2 to 1, so the free hook still must not have
  // run.
  EXPECT_EQ(notify->FreeEventInfo(code, info), S_OK);
  EXPECT_EQ(streamRecordsFreed.load(), 0);
  // Removing a sink also releases what waits in its queue. This is the last reference, so the hook
  // runs now, once for the record and not once per sink.
  EXPECT_EQ(notify->ClearNotifyEx(second), S_OK);
  EXPECT_EQ(streamRecordsFreed.load(), 1);
  RecordingWindow::Pump();
}

TEST(EventRegistryOwnerRule, DestroyingTheObjectReleasesEveryWaitingEvent) {
  streamRecordsFreed = 0;
  {
    platform::ComPtr<IZLEventNotifyEx2> notify;
    ASSERT_EQ(platform::MakeComObject<StreamNotifier>(&notify), S_OK);
    RecordingWindow window;
    ULONG cookie = 0;
    ASSERT_EQ(notify->SetNotifyWindowEx(window.Hwnd(), kNotifyMessage, 0, &cookie), S_OK);
    // Adds the anonymous sink beside the cookie one, so both kinds of queue hold events when the
    // object goes.
    ASSERT_EQ(notify->SetNotifyWindow(window.Hwnd(), kNotifyMessage, 0), S_OK);
    for (int i = 0; i < 3; ++i) {
      auto* record = NewBlock<ZLSOnMonitor>();
      record->bstrAddr = SysAllocString(u"10.0.0.1");
      // Destroyed at the end of each pass, while the event raised with it is still waiting in the
      // queues.
      platform::Variant text(u"received bytes");
      ASSERT_EQ(notify->RaiseEvent(kStreamMonitorCode, &text, record), S_OK);
      // After this, each record is held only by its two queued copies.
      notify->FreeEventInfo(kStreamMonitorCode, record);
    }
    RecordingWindow::Pump();
  }
  // Leaving the block released the notifier with six queued copies of three records. The hook ran
  // once per record, which gives 3.
  EXPECT_EQ(streamRecordsFreed.load(), 3);
}

// ---- The registry's own raises
// --------------------------------------------------------------------

TEST_F(EventRegistry, TextEventGoesOutOnlyWithSinksAndReleasesItsBlock) {
  // With no sink registered, both raises succeed without doing anything.
  EXPECT_EQ(Impl().FireTextEvent(u"ignored", u"nobody listens"), S_OK);
  EXPECT_EQ(Impl().FireValueEvent(7), S_OK);

  std::vector<UINT> codes;
  CallbackProbe probe{[&](LONG_PTR, UINT code, VARIANT* param, void* info) {
    codes.push_back(code);
    // The parameter carries the second argument of FireTextEvent; the first does not reach the
    // sink in it.
    if (code == ZL_EVENT_TEXT) {
      ASSERT_EQ(param->vt, VT_BSTR);
      EXPECT_EQ(std::u16string(param->bstrVal), u"Download finished");
      ASSERT_NE(info, nullptr);
      // A callback is lent the block for the duration of the call. Nothing is queued, so the count
      // stays at the raiser's 1.
      EXPECT_EQ(static_cast<ZLTextEventInfo*>(info)->Hdr.lRefCount, 1);
      EXPECT_EQ(static_cast<ZLTextEventInfo*>(info)->bstrText, nullptr);
    } else {
      EXPECT_EQ(param->vt, VT_I4);
      EXPECT_EQ(param->lVal, 7);
      EXPECT_EQ(info, nullptr);
    }
  }};
  ASSERT_EQ(notify_->SetNotifyCallback(&probe, CallbackFunction(), 0), S_OK);
  EXPECT_EQ(Impl().FireTextEvent(u"ignored", u"Download finished"), S_OK);
  EXPECT_EQ(Impl().FireValueEvent(7), S_OK);
  EXPECT_EQ(codes, (std::vector<UINT>{ZL_EVENT_TEXT, ZL_EVENT_VALUE}));
}

// ---- Replaceable anonymous target (opt-in) ------------------------------------------------

class SharedNotifier : public platform::ComObjectRoot<SharedNotifier>, public CZLEventNotifyImpl {
 public:
  // The second argument turns on replacement of the anonymous target, which a plain Notifier
  // refuses with E_ACCESSDENIED.
  SharedNotifier() : CZLEventNotifyImpl(&FreeObjectEventInfo, true) {}
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLEventNotifyEx2>(), Interface<IZLEventNotifyEx>(), Interface<IZLEventNotify>()};
    return map;
  }
};

TEST(EventRegistryReplaceableTarget, APlainRegistrationTakesOverAndKeepsTheQueue) {
  platform::ComPtr<IZLEventNotifyEx2> notify;
  ASSERT_EQ(platform::MakeComObject<SharedNotifier>(&notify), S_OK);
  // Both events are auto-reset: each successful wait uses up the signal, so a later wait can only
  // succeed through a new one.
  HANDLE first = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE second = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 1;
  ASSERT_EQ(notify->SetNotifyEvent(first), S_OK);
  ASSERT_EQ(notify->RaiseEvent(1505, &v, nullptr), S_OK);
  ASSERT_EQ(WaitForSingleObject(first, kBound), WAIT_OBJECT_0);
  // The waiting event stays and the new target hears of it at once.
  ASSERT_EQ(notify->SetNotifyEvent(second), S_OK);
  // No time is allowed, because the registration itself must already have set the event for the
  // entry still waiting.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  ASSERT_EQ(notify->RaiseEvent(1505, &v, nullptr), S_OK);
  // The replaced target is no longer signalled; its earlier signal was used up by the wait above.
  EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);

  // A callback takes over as a fresh sink that still holds the two events.
  int calls = 0;
  CallbackProbe probe{[&](LONG_PTR, UINT, VARIANT*, void*) { ++calls; }};
  ASSERT_EQ(notify->SetNotifyCallback(&probe, CallbackFunction(), 0), S_OK);
  ASSERT_EQ(notify->RaiseEvent(1505, &v, nullptr), S_OK);
  // Only the new raise reaches the callback. The two events queued earlier are not replayed
  // through it and have to be fetched.
  EXPECT_EQ(calls, 1);
  UINT code = 0;
  EXPECT_EQ(notify->GetEvent(&code, nullptr, nullptr), S_OK);
  EXPECT_EQ(notify->GetEvent(&code, nullptr, nullptr), S_OK);
  // Two fetches empty the queue: the third raise went straight to the callback and was not stored.
  EXPECT_EQ(notify->GetEvent(&code, nullptr, nullptr), S_FALSE);
  // And an event sink takes over from the callback.
  ASSERT_EQ(notify->SetNotifyEvent(first), S_OK);
  // Signals the event sink alone, so the callback's count stays at 1.
  ASSERT_EQ(notify->RaiseEvent(1505, &v, nullptr), S_OK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(WaitForSingleObject(first, kBound), WAIT_OBJECT_0);
  // Cookies of Ex sinks are not touched by any of it.
  ULONG cookie = 0;
  ASSERT_EQ(notify->SetNotifyEventEx(second, &cookie), S_OK);
  // Still the first cookie, so the four plain registrations above used none.
  EXPECT_EQ(cookie, 1u);
  // The two kinds are removed separately: clearing the anonymous target leaves the cookie sink
  // registered, and the next clear still finds it.
  EXPECT_EQ(notify->ClearNotify(), S_OK);
  EXPECT_EQ(notify->ClearNotifyEx(cookie), S_OK);
  CloseHandle(first);
  CloseHandle(second);
}

}  // namespace
