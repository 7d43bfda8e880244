/*
 * Exercises the platform layer's Win32-style message queues on real threads: posting, owned
 * payloads, combined waits, timers, posted calls, dispatching waits and a complete worker loop.
 * Tests of a thread's own queue run their body through OnFreshThread, while those that need a peer
 * mostly use QueueThread, whose constructor returns once the peer has made its queue. Events pass
 * control between threads, and plain variables written by another thread are read after waiting
 * for that thread to end. Tick counts are thread-local, so they show a callback that ran on the
 * testing thread.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "registry_support.h"
#include "platform/affinity.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/threads.h"

using platform::test::kSoonMs;
using platform::test::ScopedHandle;

namespace {

// Tells a running Worker to copy its entries again. The posting tests send it as an ordinary
// message to check that its parameters arrive intact.
constexpr UINT kRebuildWaitList = 0x13FFD;
constexpr UINT kWriteBlock = 1124;

// Runs `body` on a fresh platform thread and waits for it, so that every test
// starts from an empty queue.
void OnFreshThread(std::function<void()> body) {
  // The lambda refers to the `body` parameter rather than copying it, so it relies on the wait
  // below to keep this call's frame in place while the thread runs.
  ScopedHandle thread(platform::StartThread([&body] {
    body();
    return DWORD{0};
  }));
  ASSERT_TRUE(thread.get());
  // The bound is 4 * 5000 ms = 20 s, so a hung body becomes a test failure instead of blocking the
  // run.
  ASSERT_EQ(WaitForSingleObject(thread.get(), 4 * kSoonMs), WAIT_OBJECT_0);
}

// A thread that creates its queue, reports ready, then runs `body`.
struct QueueThread {
  explicit QueueThread(std::function<void()> body)
      : ready(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    // The thread gets the event's raw value, so its lambda does not depend on `this`.
    HANDLE readyEvent = ready.get();
    handle = platform::StartThread(
        [readyEvent, body = std::move(body)] {
          MSG msg;
          // Peeking creates the thread's queue as a side effect, and PM_NOREMOVE leaves anything
          // already posted for `body`. It has to come before SetEvent, because the creator may
          // post as soon as it sees the event.
          PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
          SetEvent(readyEvent);
          body();
          return DWORD{0};
        },
        0, &id);
    EXPECT_EQ(WaitForSingleObject(ready.get(), kSoonMs), WAIT_OBJECT_0);
  }
  // Waits for `body` to finish before closing the handle. Whatever `body` captures by reference
  // must therefore be declared before the QueueThread, and a body blocked on an event needs that
  // event set before the scope ends.
  ~QueueThread() {
    EXPECT_EQ(WaitForSingleObject(handle, 4 * kSoonMs), WAIT_OBJECT_0);
    CloseHandle(handle);
  }
  ScopedHandle ready;
  HANDLE handle = nullptr;
  DWORD id = 0;
};

// ---- Posting ----------------------------------------------------------------------

TEST(ThreadMessages, PostsNeedALiveQueue) {
  ScopedHandle go(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  MSG received{};
  DWORD id = 0;
  // QueueThread would not do here: it creates the queue at once, and this test needs a running
  // thread that has none until `go` is set.
  ScopedHandle thread(platform::StartThread(
      [&] {
        WaitForSingleObject(go.get(), kSoonMs);
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        // Skips the starter's pings and leaves with the first non-zero message still in `msg`. A
        // quit or an error from GetMessage ends the loop too.
        while (GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message == 0) {
        }
        received = msg;
        return DWORD{0};
      },
      0, &id));

  // The thread is still held at `go`, so its id is valid but there is no queue to post to.
  EXPECT_FALSE(PostThreadMessage(id, kRebuildWaitList, 1, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  SetEvent(go.get());
  // As a starter does: ping with message 0 until the queue exists.
  auto start = std::chrono::steady_clock::now();
  // Failed pings queue nothing. The one that succeeds is skipped by the receiver's loop, so the
  // next post is the message it keeps.
  while (!PostThreadMessage(id, 0, 0, 0))
    ASSERT_LT(platform::test::ElapsedSince(start).count(), kSoonMs);
  ASSERT_TRUE(PostThreadMessage(id, kRebuildWaitList, 1, 2));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  EXPECT_EQ(received.message, kRebuildWaitList);
  EXPECT_EQ(received.wParam, 1u);
  EXPECT_EQ(received.lParam, 2);
  EXPECT_EQ(received.hwnd, nullptr);

  // The thread has ended and its queue with it, which gives the same error as a queue not yet
  // created.
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// The message number names the poster and wParam carries its sequence number. Poster 2's third
// post arrives as WM_USER + 2 with wParam 2 and must meet next[2] == 2. Interleaving between
// posters is not checked.
TEST(ThreadMessages, KeepEachPostersOrder) {
  constexpr int kPosters = 4, kEach = 2500;
  std::vector<int> next(kPosters, 0);
  int outOfOrder = 0;
  QueueThread receiver([&] {
    MSG msg;
    for (int got = 0; got < kPosters * kEach; ++got) {
      ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
      int poster = static_cast<int>(msg.message - WM_USER);
      // The increment happens on a mismatch too, so next[poster] ends as the number received and
      // `outOfOrder` alone reports ordering errors.
      if (static_cast<int>(msg.wParam) != next[poster]++) ++outOfOrder;
    }
  });
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(PostThreadMessage(receiver.id, WM_USER + p, i, 0));
    });
  for (auto& t : posters) t.join();
  // `next` and `outOfOrder` are unsynchronised; the receiver's end is what makes them readable
  // here.
  ASSERT_EQ(WaitForSingleObject(receiver.handle, 4 * kSoonMs), WAIT_OBJECT_0);
  EXPECT_EQ(outOfOrder, 0);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kEach);
}

TEST(ThreadMessages, RefuseThePostBeyondTheQuota) {
  ScopedHandle release(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  // This thread has a queue but does not retrieve from it, so every post below stays queued and
  // counts against the quota.
  QueueThread idle([&] { WaitForSingleObject(release.get(), kSoonMs); });
  for (size_t i = 0; i < MESSAGE_QUEUE_LIMIT; ++i)
    ASSERT_TRUE(PostThreadMessage(idle.id, WM_APP, i, 0)) << i;
  EXPECT_FALSE(PostThreadMessage(idle.id, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  // Lets the idle thread end now; otherwise its destructor would sit out the rest of the 5 s wait.
  SetEvent(release.get());
}

// ---- Payload ownership --------------------------------------------------------------

std::atomic<int> payloadsFreed{0};

// Takes the string back from the integer and deletes it on return. The counter covers payloads
// that come through here, not those a receiver adopts itself.
void FreeStringPayload(UINT, WPARAM, LPARAM lParam) {
  std::unique_ptr<std::string> owned(reinterpret_cast<std::string*>(lParam));
  ++payloadsFreed;
}

// Ownership passes into the returned integer, so exactly one party must later turn it back into a
// unique_ptr.
LPARAM NewPayload(const char* text) {
  return reinterpret_cast<LPARAM>(std::make_unique<std::string>(text).release());
}

TEST(OwnedPayloads, AreFreedOnceWhoeverEndsUpWithThem) {
  payloadsFreed = 0;
  ScopedHandle release(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::string firstText;
  QueueThread receiver([&] {
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    // Retrieving the message makes the receiver the owner, so FreeStringPayload must not run for
    // this one.
    std::unique_ptr<std::string> mine(reinterpret_cast<std::string*>(msg.lParam));
    firstText = *mine;
    // Ends without draining the rest.
    WaitForSingleObject(release.get(), kSoonMs);
  });
  // The receiver is held by `release` while these posts are made, so they all find a live queue.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(platform::PostThreadMessageOwned(receiver.id, kWriteBlock, 0,
                                                 NewPayload(i == 0 ? "first" : "later"),
                                                 FreeStringPayload));
  SetEvent(release.get());
  // The undrained payloads are freed as the thread goes away, so the count is read after its end:
  // 10 posted - 1 taken = 9.
  ASSERT_EQ(WaitForSingleObject(receiver.handle, kSoonMs), WAIT_OBJECT_0);
  EXPECT_EQ(firstText, "first");
  EXPECT_EQ(payloadsFreed.load(), 9);

  // After a failed post the poster still owns the payload.
  LPARAM payload = NewPayload("kept");
  // The receiver has ended, so the post is refused. A count still at 9 shows that the cleanup was
  // not called on the failure path.
  EXPECT_FALSE(platform::PostThreadMessageOwned(receiver.id, kWriteBlock, 0, payload,
                                                FreeStringPayload));
  EXPECT_EQ(payloadsFreed.load(), 9);
  FreeStringPayload(kWriteBlock, 0, payload);
}

// ---- Waiting with the queue ---------------------------------------------------------

TEST(MsgWait, ReportsInputQueuedBeforeOrDuringTheWait) {
  OnFreshThread([] {
    ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE list[] = {never.get()};
    platform::EnsureMessageQueue();
    EXPECT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
    // Handles take results 0 to count - 1 and the queue takes count itself, so with one handle
    // pending input reads as WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, list, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);

    ScopedHandle signalled(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    HANDLE both[] = {signalled.get(), never.get()};
    // The message is still queued, yet the signalled handle wins: the result is index 0, not the
    // queue's index 2.
    EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);

    MSG msg;
    EXPECT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, list, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

    DWORD self = GetCurrentThreadId();
    // The id is taken beforehand because GetCurrentThreadId inside the lambda would name the
    // poster. Whether the post lands before or during the wait, the expected result is the same.
    std::thread poster([self] { PostThreadMessage(self, WM_USER, 0, 0); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, list, FALSE, kSoonMs, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
  });
}

TEST(MsgWait, QueueDescriptorPollsReadableWhileSomethingWaits) {
  OnFreshThread([] {
    int fd = platform::MessageQueueFd();
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes poll report the present state: 0 for an empty queue, 1 while a message
    // waits, and 0 again once it is removed.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(::poll(&p, 1, 0), 1);
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
    EXPECT_EQ(::poll(&p, 1, 0), 0);
  });
}

// ---- Thread timers --------------------------------------------------------------------

thread_local int ticksOnThisThread = 0;
// Counts in a thread-local, so a tick run on the wrong thread would leave the test's count
// unchanged.
void CountTick(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++ticksOnThisThread;
}

// Each thread has its own copy, so it must be set on the thread that runs the timer, before
// SignalTick can fire there.
thread_local HANDLE tickSeen = nullptr;
void SignalTick(HWND, UINT, UINT_PTR, DWORD) { SetEvent(tickSeen); }
// Has an address different from CountTick but raises the same counter, so a wrongly accepted
// procedure would show up in the test.
void SignalTickForTimerTests(HWND, UINT, UINT_PTR, DWORD) { ++ticksOnThisThread; }

TEST(ThreadTimers, RunOnTheirThreadThroughDispatch) {
  OnFreshThread([] {
    // With no window the requested id 0 is not kept; the returned id is the one that arrives in
    // wParam and that KillTimer needs.
    UINT_PTR id = SetTimer(nullptr, 0, 20, CountTick);
    ASSERT_NE(id, 0u);
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, id);
    // Retrieving the tick does not run the callback; dispatching does.
    DispatchMessage(&msg);
    EXPECT_EQ(ticksOnThisThread, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
  });
}

TEST(ThreadTimers, MissedTicksCoalesceAndComeAfterPostedMessages) {
  OnFreshThread([] {
    // A period long enough that no second tick falls due while the queue is
    // being emptied, even on a loaded machine.
    UINT_PTR id = SetTimer(nullptr, 0, 100, CountTick);
    // Blocked outside a pump for more than five periods.
    ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    // This wait does not serve the queue, so ticks due at 100, 200, 300, 400 and 500 ms pass
    // unretrieved and must merge into one.
    EXPECT_EQ(WaitForSingleObject(never.get(), 550), WAIT_TIMEOUT);
    // Both posts are made after the tick fell due and are still expected ahead of it.
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 1, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER, 2, 0);

    std::vector<UINT> order;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      order.push_back(msg.message);
      // Killed as soon as the tick is taken, so a stall here cannot bring
      // a second one.
      if (msg.message == WM_TIMER) {
        EXPECT_TRUE(KillTimer(nullptr, id));
      }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER, WM_USER, WM_TIMER}));

    // Waits one more full period to show that neither a merged tick nor the killed timer leaves
    // anything behind.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT), WAIT_TIMEOUT);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  });
}

// A timer whose next tick is not scheduled would keep the loop's wait
// waking (at full load) while its ticks still come on time: count the
// wake-ups, not only the ticks.
TEST(ThreadTimers, TheLoopWakesOnlyForTheTicks) {
  OnFreshThread([] {
    constexpr int kTicks = 5;
    ticksOnThisThread = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 20, CountTick);
    ASSERT_NE(id, 0u);
    const size_t before = platform::QueueWakeupsForTesting();
    const auto start = std::chrono::steady_clock::now();
    MSG msg;
    while (ticksOnThisThread < kTicks && platform::test::ElapsedSince(start).count() < kSoonMs) {
      if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessage(&msg);
        continue;
      }
      // The 100 ms limit exceeds the 20 ms period, so normally a tick ends the wait rather than
      // the timeout.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    const size_t wakeups = platform::QueueWakeupsForTesting() - before;
    EXPECT_TRUE(KillTimer(nullptr, id));
    ASSERT_EQ(ticksOnThisThread, kTicks);
    // Allows two wake-ups per tick, 10 for 5 ticks. A wait that kept waking without a tick would
    // go far past that.
    EXPECT_LE(wakeups, static_cast<size_t>(2 * kTicks));
  });
}

// Only a live timer of the thread runs code: a WM_TIMER posted as a message
// names an address, not a timer.
TEST(ThreadTimers, APostedTimerMessageRunsNothing) {
  OnFreshThread([] {
    ticksOnThisThread = 0;
    // A 60 s period keeps the real timer from coming due during the test, so any count must come
    // from a posted message.
    const UINT_PTR live = SetTimer(nullptr, 0, 60000, CountTick);
    ASSERT_NE(live, 0u);
    struct Case {
      UINT_PTR id;
      TIMERPROC procedure;
    };
    const Case cases[] = {
        {live + 1000, &CountTick},  // no such timer
        {live, &SignalTickForTimerTests},  // the live timer's id, another address
    };
    for (const Case& c : cases) {
      // Laid out like a real tick, with the id in wParam and the procedure's address in lParam.
      // Dispatch must match both against a live timer before calling anything.
      ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_TIMER, c.id,
                                    reinterpret_cast<LPARAM>(c.procedure)));
      MSG msg;
      ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
      DispatchMessage(&msg);
    }
    EXPECT_EQ(ticksOnThisThread, 0);
    // A killed timer's tick, retrieved before the kill, runs nothing either.
    ASSERT_TRUE(KillTimer(nullptr, live));
    // Rebuilds by hand the tick that would have been retrieved before the kill: its id and address
    // were both right until then.
    const MSG stale{nullptr, WM_TIMER, live, reinterpret_cast<LPARAM>(&CountTick), 0, POINT{0, 0}};
    DispatchMessage(&stale);
    EXPECT_EQ(ticksOnThisThread, 0);
  });
}

// ---- Posted calls -----------------------------------------------------------------------

TEST(PostedCalls, OneThatThrowsIsLoggedAndTheRestRun) {
  OnFreshThread([] {
    auto loop = platform::CurrentThreadLoop();
    ASSERT_TRUE(loop);
    int ran = 0;
    platform::test::LogCapture log;
    // Served by a retrieval, and by a dispatching wait.
    for (int round = 0; round < 2; ++round) {
      // One call throws a std::exception and one a plain int, so both kinds must be caught for the
      // third call to run.
      ASSERT_TRUE(loop->post([] { throw std::runtime_error("feed went away"); }));
      ASSERT_TRUE(loop->post([] { throw 42; }));
      ASSERT_TRUE(loop->post([&ran] { ++ran; }));
      if (round == 0) {
        MSG msg;
        // Posted calls run inside the retrieval but are not messages, so the peek still reports an
        // empty queue.
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
      } else {
        ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
        // The handle stays unsignalled, so the timeout is expected; the calls are served while it
        // runs down.
        EXPECT_EQ(platform::WaitForSingleObjectDispatching(never.get(), 50), WAIT_TIMEOUT);
      }
      EXPECT_EQ(ran, round + 1);
    }
    // Two throwing calls in each of two rounds give four lines, so the int, which has no text of
    // its own, is logged too.
    EXPECT_EQ(log.Lines().size(), 4u);
    EXPECT_TRUE(log.Contains("feed went away"));
  });
}

TEST(PostedCalls, AreCappedLikeMessagesAndLoggedOncePerBurst) {
  OnFreshThread([] {
    auto loop = platform::CurrentThreadLoop();
    ASSERT_TRUE(loop);
    size_t ran = 0;
    platform::test::LogCapture log;
    for (int burst = 1; burst <= 2; ++burst) {
      for (size_t i = 0; i < MESSAGE_QUEUE_LIMIT; ++i) ASSERT_TRUE(loop->post([&ran] { ++ran; })) << i;
      for (int refused = 0; refused < 3; ++refused) {
        // Clears the error so that each refusal has to set the quota code itself.
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(loop->post([&ran] { ++ran; }));
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
      }
      // Three refusals add one line per burst. The drain below ends the burst, so the next
      // overflow is logged again: 1 line, then 2.
      EXPECT_EQ(log.Lines().size(), static_cast<size_t>(burst));
      MSG msg;
      // A single peek runs the whole backlog. Refused calls must not be among them, hence exactly
      // burst * MESSAGE_QUEUE_LIMIT.
      PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
      EXPECT_EQ(ran, burst * MESSAGE_QUEUE_LIMIT);
    }
  });
}

// ---- Dispatching waits ------------------------------------------------------------------


TEST(DispatchingWait, ServesCallsAndTimersUntilTheHandleIsSignalled) {
  ScopedHandle done(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle callServed(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle timerServed(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::atomic<DWORD> callThread{0};
  DWORD result = 0;
  QueueThread waiter([&] {
    // Set here, on the waiter's own thread, because SignalTick reads that thread's copy.
    tickSeen = timerServed.get();
    SetTimer(nullptr, 0, 20, SignalTick);
    result = platform::WaitForSingleObjectDispatching(done.get(), 4 * kSoonMs);
  });
  auto loop = platform::ThreadLoopOf(waiter.id);
  ASSERT_TRUE(loop);
  EXPECT_FALSE(loop->isGui());
  ASSERT_TRUE(loop->post([&] {
    callThread = GetCurrentThreadId();
    SetEvent(callServed.get());
  }));
  // `done` is set after both events are seen, so serving a call or a tick must not have ended the
  // wait. The events are manual-reset, so one signalled early is not missed.
  HANDLE served[] = {callServed.get(), timerServed.get()};
  ASSERT_EQ(WaitForSingleObject(served[0], kSoonMs), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(served[1], kSoonMs), WAIT_OBJECT_0);
  SetEvent(done.get());
  ASSERT_EQ(WaitForSingleObject(waiter.handle, kSoonMs), WAIT_OBJECT_0);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(callThread.load(), waiter.id);
}

// A thread that has seen its quit still serves the calls addressed to it, so
// a worker that calls home while the thread waits for it can end.
TEST(DispatchingWait, AfterAQuitStillServesCallsIntoTheThread) {
  OnFreshThread([] {
    platform::EnsureMessageQueue();
    const DWORD home = GetCurrentThreadId();
    PostQuitMessage(4);
    ScopedHandle worker(platform::StartThread([home] {
      DWORD ranOn = 0;
      // Needs the home thread to run the lambda while that thread is waiting for this worker. If
      // the quit stopped calls from being served, each would wait for the other.
      const HRESULT hr = platform::InvokeOnHomeThread(home, [&ranOn] {
        ranOn = GetCurrentThreadId();
        return S_OK;
      });
      // Exit code 9 means the call succeeded and ran on the home thread; anything else gives 1.
      return hr == S_OK && ranOn == home ? DWORD{9} : DWORD{1};
    }));
    ASSERT_TRUE(worker.get());
    EXPECT_EQ(platform::WaitForSingleObjectDispatching(worker.get(), 4 * kSoonMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(worker.get(), &code);
    EXPECT_EQ(code, 9u);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);  // the quit is still there
    EXPECT_EQ(msg.wParam, 4u);
  });
}

TEST(DispatchingWait, LeavesQuitForTheThreadsOwnLoop) {
  OnFreshThread([] {
    ScopedHandle never(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    PostQuitMessage(3);
    // The pending quit must neither cut the wait short nor be consumed by it: the wait times out,
    // and GetMessage then still finds the quit with its exit code 3.
    EXPECT_EQ(platform::WaitForSingleObjectDispatching(never.get(), 100), WAIT_TIMEOUT);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
  });
}

// ---- A worker in the shape of the system's message-loop thread ---------------------

// Waits on its wait list and its queue at once; rebuilds the list on the
// private message; stops on WM_QUIT or when a failed wait has no list change.
class Worker {
 public:
  using Callback = std::function<bool()>;

  // May be called while run() is active on another thread. The loop works on its own copy, so the
  // entry takes effect at the next rebuild. The handle is not closed by Worker and must outlast
  // its use in the wait.
  void add(HANDLE handle, Callback callback) {
    platform::CriticalSectionLock lock(section_);
    entries_.push_back({handle, std::move(callback)});
    // Raised under the same lock as the insertion, so run() can tell that its copy is out of date
    // when a wait fails.
    InterlockedExchange(&listChanged_, 1);
  }

  // `handles` and `callbacks` are parallel local copies, so a wait result indexes both and
  // callbacks run without holding `section_`. Each pass takes a queued message first and waits on
  // the handles once the queue is empty.
  DWORD run() {
    std::vector<HANDLE> handles;
    std::vector<Callback> callbacks;
    rebuild(handles, callbacks);
    for (;;) {
      MSG msg;
      if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 0;
        if (msg.message == kRebuildWaitList) {
          rebuild(handles, callbacks);
          continue;
        }
        // Counts messages that are neither quit nor rebuild, including a start ping with message
        // 0.
        ++messages;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        continue;
      }
      DWORD count = static_cast<DWORD>(handles.size());
      // With two handles, results 0 and 1 select a callback and 2 means queue input, which the
      // next pass retrieves.
      DWORD result = MsgWaitForMultipleObjects(count, handles.data(), FALSE, INFINITE, QS_ALLINPUT);
      if (result < count) {
        // A callback ends the worker by returning false.
        if (!callbacks[result]()) return 0;
      } else if (result != count) {
        // The wait is infinite, so this is not a timeout. If the list changed, the failure may
        // come from an outdated handle and a fresh copy is tried; if not, retrying would only
        // spin.
        if (listChanged_ < 1) return 0;
        rebuild(handles, callbacks);
      }
    }
  }

  std::atomic<int> messages{0};

 private:
  void rebuild(std::vector<HANDLE>& handles, std::vector<Callback>& callbacks) {
    platform::CriticalSectionLock lock(section_);
    handles.clear();
    callbacks.clear();
    for (auto& e : entries_) {
      handles.push_back(e.handle);
      callbacks.push_back(e.callback);
    }
    // Cleared while the lock is still held, so an add() cannot slip between the copy and the reset
    // and have its flag lost.
    InterlockedExchange(&listChanged_, 0);
  }

  struct Entry {
    HANDLE handle;
    Callback callback;
  };
  platform::AutoCriticalSection section_;
  std::vector<Entry> entries_;
  LONG volatile listChanged_ = 0;
};

TEST(WorkerLoop, WaitsOnTimerEventAndQueueRebuildsAndStops) {
  auto worker = std::make_shared<Worker>();
  ScopedHandle timer(CreateWaitableTimer(nullptr, FALSE, nullptr));
  ScopedHandle wake(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle added(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle ticked(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle woke(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle addedServed(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> ticks{0};
  // The event is set on exactly the third tick; returning true keeps the worker running through
  // later ones.
  worker->add(timer.get(), [&] {
    if (++ticks == 3) SetEvent(ticked.get());
    return true;
  });
  worker->add(wake.get(), [&] { return SetEvent(woke.get()) == TRUE; });
  platform::test::DueTime now(0);
  ASSERT_TRUE(SetWaitableTimer(timer.get(), now.get(), 10));

  DWORD id = 0;
  // The lambda holds its own shared_ptr, so the Worker lives at least as long as the thread's use
  // of it.
  ScopedHandle thread(platform::StartThread([worker] { return worker->run(); }, 0, &id));
  auto start = std::chrono::steady_clock::now();
  while (!PostThreadMessage(id, 0, 0, 0)) ASSERT_LT(platform::test::ElapsedSince(start).count(), kSoonMs);

  EXPECT_EQ(WaitForSingleObject(ticked.get(), kSoonMs), WAIT_OBJECT_0);
  SetEvent(wake.get());
  EXPECT_EQ(WaitForSingleObject(woke.get(), kSoonMs), WAIT_OBJECT_0);

  // The entry is added before the rebuild message is posted, so that rebuild is sure to find it.
  // `added` stays signalled until a wait takes it, so setting it before the rebuild is harmless.
  worker->add(added.get(), [&] { return SetEvent(addedServed.get()) == TRUE; });
  ASSERT_TRUE(PostThreadMessage(id, kRebuildWaitList, 0, 0));
  SetEvent(added.get());
  EXPECT_EQ(WaitForSingleObject(addedServed.get(), kSoonMs), WAIT_OBJECT_0);

  auto result = platform::StopOrAbandonThread(
      thread.get(), [id] { PostThreadMessage(id, WM_QUIT, 0, 0); }, kSoonMs, true);
  EXPECT_EQ(result, platform::ThreadStopResult::Ended);
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, 0u);
  // The rebuild and quit messages are handled before the counter, and pings that failed were never
  // queued.
  EXPECT_EQ(worker->messages.load(), 1);  // the start ping only
  CancelWaitableTimer(timer.get());
}

TEST(WorkerLoop, IsAbandonedWhenACallbackIgnoresQuit) {
  auto worker = std::make_shared<Worker>();
  ScopedHandle stuck(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle entered(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle release(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  // The callback copies the raw handles, so it does not refer to this test's ScopedHandle
  // variables.
  HANDLE enteredEvent = entered.get(), releaseEvent = release.get();
  worker->add(stuck.get(), [enteredEvent, releaseEvent] {
    SetEvent(enteredEvent);
    WaitForSingleObject(releaseEvent, 30000);
    return false;
  });
  DWORD id = 0;
  ScopedHandle thread(platform::StartThread([worker] { return worker->run(); }, 0, &id));
  // No start ping is needed: the event is manual-reset and will still be signalled when the worker
  // reaches its wait.
  SetEvent(stuck.get());
  // Makes sure the worker is inside the callback before the stop begins. From there it cannot
  // retrieve WM_QUIT, so the 200 ms limit must expire.
  ASSERT_EQ(WaitForSingleObject(entered.get(), kSoonMs), WAIT_OBJECT_0);

  platform::test::LogCapture log;
  auto result = platform::StopOrAbandonThread(
      thread.get(), [id] { PostThreadMessage(id, WM_QUIT, 0, 0); }, 200, true);
  EXPECT_EQ(result, platform::ThreadStopResult::Abandoned);
  EXPECT_TRUE(log.Contains("abandoned"));

  // The abandoned worker still finds its own objects alive when it goes on.
  worker.reset();
  SetEvent(release.get());
  // Abandoning left the thread running and its handle usable: the callback returns false, run()
  // returns, and the thread ends normally.
  EXPECT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
}

}  // namespace
