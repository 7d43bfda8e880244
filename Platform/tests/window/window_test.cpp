// Window targets served by platform loops: posting, sending, owned payloads,
// destruction, parents and owners, registered messages and window timers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "window_test_support.h"

namespace {

using window_test::kBound;
using window_test::LoopThread;

constexpr UINT kData = WM_USER + 100;

// Shared by the tests that post with CountingDeleter; each of them sets it to 0 before its posts,
// since the count outlives a test. Atomic, because the deleter can run on a loop's thread while
// the test thread reads.
std::atomic<int> freedPayloads{0};

// Serves as a plain function pointer for PostMessageOwned, so it can capture nothing and counts in
// a global. The lParam must hold a pointer from `new int`.
void CountingDeleter(UINT, WPARAM, LPARAM lParam) {
  delete reinterpret_cast<int*>(lParam);
  freedPayloads.fetch_add(1);
}

// Records every message; signals `done` once `expected` have arrived.
class Recorder : public platform::MessageWindow {
 public:
  // The lock covers the recording and is released before the hook runs. A hook that sends to its
  // own window enters this method again on the same thread, and holding the non-recursive mutex
  // across that call would deadlock.
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    {
      std::lock_guard lock(mutex);
      messages.push_back(MSG{nullptr, message, wParam, lParam, 0, POINT{0, 0}});
      // Pushed under the same lock as the message, so threads[i] is the thread that received
      // messages[i].
      threads.push_back(GetCurrentThreadId());
      // Compared after the push, so the size is at least 1 here and an `expected` of 0 leaves
      // `done` unsignalled. The event is manual-reset: a test that starts waiting after the last
      // message still finds it set.
      if (messages.size() == expected) SetEvent(done);
    }
    if (onMessage) return onMessage(message, wParam, lParam);
    return 0;
  }

  std::mutex mutex;
  std::vector<MSG> messages;
  std::vector<DWORD> threads;
  // Set this before messages can arrive; OnMessage compares for equality, so a count already
  // passed would not signal.
  size_t expected = 0;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::function<LRESULT(UINT, WPARAM, LPARAM)> onMessage;

  ~Recorder() { CloseHandle(done); }
};

TEST(WindowTargets, PostsFromThreeThreadsKeepEachSendersOrder) {
  constexpr int kPerSender = 2000;
  LoopThread owner;
  Recorder recorder;
  recorder.expected = 3 * kPerSender;
  // Creating the window inside Run makes the loop thread its owner, which the thread check at the
  // end relies on.
  owner.Run([&] { ASSERT_TRUE(recorder.Create()); });
  const HWND window = recorder.Hwnd();

  std::vector<std::thread> senders;
  for (WPARAM sender = 0; sender < 3; ++sender) {
    // Captures by value: each thread needs its own copy of `sender`, which the loop goes on
    // changing.
    senders.emplace_back([=] {
      for (LPARAM i = 0; i < kPerSender; ++i) ASSERT_TRUE(PostMessageW(window, kData, sender, i));
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_EQ(WaitForSingleObject(recorder.done, kBound), WAIT_OBJECT_0);

  LPARAM next[3] = {0, 0, 0};
  // Read without the mutex: the event came with message 6000 (3 * 2000), and the joined senders
  // can post no more.
  for (const MSG& msg : recorder.messages) {
    // One counter per sender, so senders may interleave freely. The order 0:0, 1:0, 0:1 passes,
    // while 0:1 ahead of 0:0 fails, as does a lost or doubled message.
    ASSERT_EQ(msg.lParam, next[msg.wParam]++) << "sender " << msg.wParam;
  }
  for (DWORD thread : recorder.threads) ASSERT_EQ(thread, owner.Id());
  owner.Run([&] { recorder.Destroy(); });
}

TEST(WindowTargets, DestroyWindowFreesPendingPayloadsAndNeverReusesTheHandle) {
  LoopThread owner;
  Recorder recorder;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  owner.Run([&] { ASSERT_TRUE(recorder.Create()); });
  const HWND window = recorder.Hwnd();

  // Hold the owner's loop in a call, so the posts stay queued.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Posted rather than passed to Run: Run waits for the body to finish, and this body waits for
  // `release`, which the test sets further down.
  platform::ThreadLoopOf(owner.Id())->post([&] {
    SetEvent(held);
    WaitForSingleObject(release, kBound);
    // Runs on the owner's thread, as DestroyWindow requires, with the 100 posts still waiting
    // behind this call.
    EXPECT_TRUE(DestroyWindow(window));
  });
  ASSERT_EQ(WaitForSingleObject(held, kBound), WAIT_OBJECT_0);
  freedPayloads = 0;
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(platform::PostMessageOwned(window, kData, 0, reinterpret_cast<LPARAM>(new int(i)),
                                           &CountingDeleter));
  SetEvent(release);
  owner.Run([] {});  // the loop has served the destroy and the discarded posts

  // The count and the empty recorder belong together: the payloads went through the deleter and
  // none was handed to OnMessage on the way.
  EXPECT_EQ(freedPayloads.load(), 100);
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_FALSE(IsWindow(window));

  // A late post fails and leaves the payload with the poster.
  auto payload = std::make_unique<int>(7);
  EXPECT_FALSE(platform::PostMessageOwned(window, kData, 0, payload));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The pointer is still set, so a refused post did not take the payload and the unique_ptr frees
  // it.
  ASSERT_TRUE(payload);

  Recorder next;
  owner.Run([&] { ASSERT_TRUE(next.Create()); });
  // Made on the same thread right after the destroy, where a reused value would be most likely to
  // show. A stale handle must not reach a new window.
  EXPECT_NE(next.Hwnd(), window);
  EXPECT_FALSE(IsWindow(window));
  owner.Run([&] { next.Destroy(); });
  CloseHandle(held);
  CloseHandle(release);
}

TEST(WindowTargets, PayloadsQueuedForAThreadThatEndsAreFreed) {
  auto owner = std::make_unique<LoopThread>();
  Recorder recorder;
  owner->Run([&] { ASSERT_TRUE(recorder.Create()); });
  const HWND window = recorder.Hwnd();
  freedPayloads = 0;
  // Hold the loop in a call; WM_QUIT first, so the loop ends before it
  // reaches the payloads.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  platform::ThreadLoopOf(owner->Id())->post([&] {
    SetEvent(held);
    WaitForSingleObject(release, kBound);
  });
  // Once `held` is set the loop is inside the call, so the quit and the payloads are queued in
  // exactly the order posted below.
  ASSERT_EQ(WaitForSingleObject(held, kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(PostThreadMessageW(owner->Id(), WM_QUIT, 0, 0));
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(platform::PostMessageOwned(window, kData, 0, reinterpret_cast<LPARAM>(new int(i)),
                                           &CountingDeleter));
  SetEvent(release);
  // The destructor posts one more WM_QUIT and waits for the thread to end, so the count read below
  // is final. The recorder is still alive here: its window has to go with the thread, not with an
  // explicit Destroy.
  owner.reset();
  CloseHandle(held);
  CloseHandle(release);
  EXPECT_EQ(freedPayloads.load(), 50);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessageW(window, kData, 0, 0));
}

// One owner at a time: the retriever of an owned message owns its payload.
TEST(WindowTargets, ARetrievedPayloadBelongsToTheRetriever) {
  freedPayloads = 0;
  {  // handled without DispatchMessage: the retriever frees it, nothing else
    // Created on the test thread, which runs no loop, so the message stays queued until
    // PeekMessageW takes it.
    Recorder recorder;
    ASSERT_TRUE(recorder.Create());
    ASSERT_TRUE(platform::PostMessageOwned(recorder.Hwnd(), kData, 0,
                                           reinterpret_cast<LPARAM>(new int(1)), &CountingDeleter));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, recorder.Hwnd());
    // Stands for a retriever that handles the message itself. If the queue still owned the
    // payload, the Destroy below would free it again and the count would be 2 instead of 1.
    CountingDeleter(msg.message, msg.wParam, msg.lParam);
    recorder.Destroy();
    EXPECT_EQ(freedPayloads.load(), 1);
  }
  {  // dispatched after its window ended: the dispatch frees it
    Recorder recorder;
    ASSERT_TRUE(recorder.Create());
    ASSERT_TRUE(platform::PostMessageOwned(recorder.Hwnd(), kData, 0,
                                           reinterpret_cast<LPARAM>(new int(2)), &CountingDeleter));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The message is already out of the queue, so destroying the window must leave its payload
    // alone: the count stays at 1 until the dispatch makes it 2.
    recorder.Destroy();
    EXPECT_EQ(freedPayloads.load(), 1);
    DispatchMessageW(&msg);
    EXPECT_EQ(freedPayloads.load(), 2);
    EXPECT_TRUE(recorder.messages.empty());
    DispatchMessageW(&msg);  // a second dispatch of the same message frees nothing
    EXPECT_EQ(freedPayloads.load(), 2);
  }
}

// Destroyed from another thread, a message window goes on its own thread:
// nothing is left in the registry that points at the destroyed object.
TEST(WindowTargets, AMessageWindowDestroyedFromAnotherThread) {
  LoopThread owner;
  auto recorder = std::make_unique<Recorder>();
  owner.Run([&] { ASSERT_TRUE(recorder->Create()); });
  const HWND window = recorder->Hwnd();
  // No Destroy first: deleting the object on the test thread has to take down a window that
  // belongs to the owner's thread.
  recorder.reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(PostMessageW(window, kData, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  owner.Run([] {});  // the owner's loop is still well

  // Its thread has ended meanwhile.
  auto gone = std::make_unique<LoopThread>();
  auto orphan = std::make_unique<Recorder>();
  gone->Run([&] { ASSERT_TRUE(orphan->Create()); });
  const HWND orphanWindow = orphan->Hwnd();
  // The thread goes before the object, so deleting the orphan must cope with a home thread that
  // can no longer run anything.
  gone.reset();
  orphan.reset();
  EXPECT_FALSE(IsWindow(orphanWindow));
}

TEST(WindowTargets, InvalidHandles) {
  EXPECT_FALSE(PostMessageW(nullptr, kData, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7fffffff), kData, 0, 0));
  // A send has no separate error result: 0 is also what a handler may answer.
  EXPECT_EQ(SendMessageW(nullptr, kData, 0, 0), 0);
  EXPECT_FALSE(IsWindow(nullptr));
  EXPECT_FALSE(DestroyWindow(nullptr));
  EXPECT_EQ(platform::TopLevelWindow(nullptr), nullptr);
}

TEST(WindowTargets, SendOnTheOwnerThreadIsADirectCall) {
  // The window belongs to the test thread, which runs no loop here, so only a direct call can
  // answer the sends.
  Recorder recorder;
  ASSERT_TRUE(recorder.Create());
  int depth = 0;
  recorder.onMessage = [&](UINT message, WPARAM wParam, LPARAM) -> LRESULT {
    ++depth;
    // One level deeper: the handler sends to itself and uses the answer.
    LRESULT inner = wParam > 0 ? SendMessageW(recorder.Hwnd(), message, wParam - 1, 0) : 0;
    return inner + 10;
  };
  // The outer call gets wParam 1 and sends 0 to itself; the inner call returns 0 + 10 = 10, the
  // outer 10 + 10 = 20. That makes two levels of depth.
  EXPECT_EQ(SendMessageW(recorder.Hwnd(), kData, 1, 0), 20);
  EXPECT_EQ(depth, 2);
  recorder.Destroy();
  // With wParam 0 the hook would answer 10, so a 0 shows that it was not entered after the
  // destroy.
  EXPECT_EQ(SendMessageW(recorder.Hwnd(), kData, 0, 0), 0);
}

TEST(WindowTargets, DestroyWindowOnlyOnTheOwnerThread) {
  LoopThread owner;
  Recorder recorder;
  owner.Run([&] { ASSERT_TRUE(recorder.Create()); });
  EXPECT_FALSE(DestroyWindow(recorder.Hwnd()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The refused call must have no effect: the window lives until its own thread destroys it.
  EXPECT_TRUE(IsWindow(recorder.Hwnd()));
  owner.Run([&] { recorder.Destroy(); });
}

TEST(WindowTargets, TopLevelFollowsParentsThenOwners) {
  Recorder top, owned, child, grandchild, loose;
  ASSERT_TRUE(top.Create());
  // The first argument of Create is the parent, the second the owner. The chain is grandchild to
  // child to owned by parent, then owned to top by owner.
  ASSERT_TRUE(owned.Create(nullptr, top.Hwnd()));
  ASSERT_TRUE(child.Create(owned.Hwnd()));
  ASSERT_TRUE(grandchild.Create(child.Hwnd()));
  ASSERT_TRUE(loose.Create());

  EXPECT_EQ(GetParent(child.Hwnd()), owned.Hwnd());
  EXPECT_EQ(GetWindow(owned.Hwnd(), GW_OWNER), top.Hwnd());
  // An owner is not a parent: GetParent stops here, while TopLevelWindow goes on to `top`.
  EXPECT_EQ(GetParent(owned.Hwnd()), nullptr);
  EXPECT_EQ(platform::TopLevelWindow(grandchild.Hwnd()), top.Hwnd());
  EXPECT_EQ(platform::TopLevelWindow(child.Hwnd()), top.Hwnd());
  EXPECT_EQ(platform::TopLevelWindow(loose.Hwnd()), loose.Hwnd());
}

TEST(RegisteredMessages, OneNumberPerNameWithoutRegardToCase) {
  const UINT a = RegisterWindowMessageW(u"WM_CHANGEDATA");
  // 0xC000 to 0xFFFF is the range Windows documents for registered messages.
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"wm_changedata"), a);
  const UINT b = RegisterWindowMessageW(u"WM_CHANGEMLBDATA");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);

  std::vector<UINT> numbers(8);
  std::vector<std::thread> threads;
  // Eight threads register the same new name at once. Each writes its own element, so the vector
  // needs no lock.
  for (size_t i = 0; i < numbers.size(); ++i)
    threads.emplace_back([&, i] { numbers[i] = RegisterWindowMessageW(u"WM_SHOW_STREAM_MON"); });
  for (auto& t : threads) t.join();
  for (UINT n : numbers) EXPECT_EQ(n, numbers[0]);
  // Without this, eight failures would all be 0 and pass as equal.
  EXPECT_NE(numbers[0], 0u);
}

TEST(WindowTimers, TicksReachTheTargetOnItsThreadUntilKilled) {
  LoopThread owner;
  Recorder recorder;
  recorder.expected = 2;
  owner.Run([&] {
    ASSERT_TRUE(recorder.Create());
    EXPECT_NE(SetTimer(recorder.Hwnd(), 1, 50, nullptr), 0u);
  });
  // Another thread may not set the window's timers.
  EXPECT_EQ(SetTimer(recorder.Hwnd(), 2, 50, nullptr), 0u);
  ASSERT_EQ(WaitForSingleObject(recorder.done, kBound), WAIT_OBJECT_0);
  size_t ticks = 0;
  // Killing and counting happen in one call on the owner's thread, so no tick can be dispatched
  // between them. `ticks` may be more than 2, as the timer ran on after the event was set.
  owner.Run([&] {
    EXPECT_TRUE(KillTimer(recorder.Hwnd(), 1));
    std::lock_guard lock(recorder.mutex);
    ticks = recorder.messages.size();
  });
  for (size_t i = 0; i < ticks; ++i) {
    EXPECT_EQ(recorder.messages[i].message, WM_TIMER);
    EXPECT_EQ(recorder.messages[i].wParam, 1u);
    EXPECT_EQ(recorder.threads[i], owner.Id());
  }
  // Five periods with the timer killed: no further tick.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 250), WAIT_TIMEOUT);
  CloseHandle(never);
  owner.Run([&] {
    std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.messages.size(), ticks);
    // The timer is already gone, so a second kill reports failure.
    EXPECT_FALSE(KillTimer(recorder.Hwnd(), 1));
    recorder.Destroy();
  });
}

TEST(WindowTimers, DestroyingTheTargetKillsItsTimers) {
  LoopThread owner;
  Recorder recorder;
  owner.Run([&] {
    ASSERT_TRUE(recorder.Create());
    // Set and destroyed within one call, so the loop cannot dispatch a tick in between. The wait
    // of 100 ms below leaves room for ten periods of 10 ms.
    ASSERT_NE(SetTimer(recorder.Hwnd(), 5, 10, nullptr), 0u);
    recorder.Destroy();
  });
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, 100), WAIT_TIMEOUT);
  CloseHandle(never);
  // Run goes through the owner's loop, so the list is read on the thread that would have filled
  // it.
  owner.Run([&] { EXPECT_TRUE(recorder.messages.empty()); });
}

}  // namespace
