/*
 * Exercises thread start, resume, ids, names and priorities, then the calls a thread can still
 * make while it exits, and finally StopOrAbandonThread. Threads report through captured locals, so
 * a thread must be waited for or joined before those locals go. In the stop tests a thread that is
 * to be posted to makes its message queue first and then signals an event. An abandoned thread
 * reports exit code 1, whatever its body returns later.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/messages.h"
#include "platform/threads.h"
#include "registry_support.h"
#include "test_support.h"

using platform::test::kSoonMs;
using platform::test::ScopedHandle;

namespace {

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  std::atomic<bool> ran{false};
  DWORD id = 0;
  ScopedHandle thread(platform::StartThread(
      [&] {
        ran = true;
        return DWORD{7};
      },
      CREATE_SUSPENDED, &id));
  ASSERT_TRUE(thread.get());
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread.get()), id);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 100), WAIT_TIMEOUT);
  EXPECT_FALSE(ran.load());

  // ResumeThread returns the suspend count from before the call: CREATE_SUSPENDED made it 1, and
  // the drop to 0 lets the body run.
  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ran.load());
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 7u);
  // The handle of an ended thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

unsigned CountingEntry(void* argument) {
  ++*static_cast<std::atomic<int>*>(argument);
  return 3;
}

TEST(Thread, RunTimeLibraryStartReturnsAWaitableHandle) {
  std::atomic<int> calls{0};
  unsigned id = 0;
  UINT_PTR raw = _beginthreadex(nullptr, 0, CountingEntry, &calls, 0, &id);
  ASSERT_NE(raw, 0u);
  ScopedHandle thread(reinterpret_cast<HANDLE>(raw));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(GetThreadId(thread.get()), id);
}

TEST(Thread, IdsAreNeverReused) {
  std::set<DWORD> ids;
  // 20 rounds of 50 threads give 1000 ids while at most 50 of their handles are open. The threads
  // of earlier rounds have ended by then, so recycled numbers would show up as a smaller set.
  constexpr int kBatch = 50;
  for (int round = 0; round < 1000 / kBatch; ++round) {
    std::vector<HANDLE> handles;
    std::vector<DWORD> seen(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      // The slot is captured by value because i may move on before the thread runs; seen is sized
      // in advance, so its elements stay put.
      DWORD* slot = &seen[i];
      handles.push_back(platform::StartThread([slot] {
        *slot = GetCurrentThreadId();
        return DWORD{0};
      }));
      ASSERT_TRUE(handles.back());
    }
    for (int i = 0; i < kBatch; ++i) {
      ASSERT_EQ(WaitForSingleObject(handles[i], kSoonMs), WAIT_OBJECT_0);
      EXPECT_EQ(seen[i], GetThreadId(handles[i]));
      CloseHandle(handles[i]);
      ids.insert(seen[i]);
    }
  }
  // Threads the platform did not start get ids from the same sequence.
  DWORD foreign = 0;
  std::thread([&] { foreign = GetCurrentThreadId(); }).join();
  ids.insert(foreign);
  ids.insert(GetCurrentThreadId());
  // 1000 started threads, one std::thread and this thread make 1002.
  EXPECT_EQ(ids.size(), 1002u);
}

// Names a fresh thread and returns the name Linux then reports for it, so the test thread's own
// name is left alone. The wait has to come before result is read. The buffer exceeds the 16 bytes
// that pthread_getname_np needs.
std::string LinuxNameAfter(const std::string& name) {
  std::string result;
  ScopedHandle thread(platform::StartThread([&] {
    platform::SetCurrentThreadName(name);
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    result = buffer;
    return DWORD{0};
  }));
  EXPECT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  return result;
}

TEST(Thread, NamesAreCutToFifteenBytesAtACharacterBoundary) {
  EXPECT_EQ(LinuxNameAfter("CZLSProtocolImpl Processing and more text!"), "CZLSProtocolImp");
  EXPECT_EQ(LinuxNameAfter("CZLThread"), "CZLThread");
  // "é" takes bytes 15 and 16: it does not fit and is left out whole.
  EXPECT_EQ(LinuxNameAfter("abcdefghijklmn\xC3\xA9xyz"), "abcdefghijklmn");
}

TEST(Thread, PriorityIsBestEffort) {
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_FALSE(SetThreadPriority(nullptr, THREAD_PRIORITY_HIGHEST));
}

// The system reuses an ended thread's Linux id; its handle must not reach
// whichever thread has it now.
TEST(Thread, PriorityOfAnEndedThreadIsRefused) {
  ScopedHandle thread(platform::StartThread([] { return DWORD{0}; }));
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetThreadPriority(thread.get(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- Late in a thread's exit ----------------------------------------------------------
// Code that runs after the thread's body (thread_local destructors, pthread-key
// destructors) may still call the platform; it must meet a valid answer, and
// the sanitizers see no freed record.

// The home thread's view of one message posted to it, taken within the bound.
MSG TakeMessage() {
  // On a timeout the zeroed message is returned, so the caller's check of its number fails instead
  // of the test hanging.
  MSG msg{};
  if (MsgWaitForMultipleObjects(0, nullptr, FALSE, kSoonMs, QS_ALLINPUT) != WAIT_OBJECT_0)
    return msg;
  PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
  return msg;
}

// home also arms the destructor: while it is 0, nothing is posted. The object is thread_local, so
// it is destroyed as its thread exits, after the body has returned.
struct PostsHomeOnExit {
  DWORD home = 0;
  ~PostsHomeOnExit() {
    if (home) PostThreadMessage(home, WM_APP, GetCurrentThreadId(), 0);
  }
};
thread_local PostsHomeOnExit postsHomeOnExit;

TEST(ThreadExit, AThreadLocalMadeBeforeTheFirstPlatformCallPostsHome) {
  platform::EnsureMessageQueue();
  const DWORD home = GetCurrentThreadId();
  DWORD seen = 0;
  std::thread([&] {
    // C++ destroys a thread's thread_local objects in reverse order of construction, so this one,
    // touched first, goes after any that the later calls construct on this thread.
    postsHomeOnExit.home = home;  // constructed before the platform knows the thread
    seen = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // and a queue to end
  }).join();
  const MSG msg = TakeMessage();
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(msg.wParam, seen);
  EXPECT_NE(seen, 0u);
}

std::atomic<DWORD> exitHome{0};

// A key destructor gets only the key's value, so the target id comes through the global, set
// before the thread starts. glibc runs these destructors after the thread_local ones, which makes
// this the later of the two exit points tested.
void PostIdHome(void*) {
  const DWORD self = GetCurrentThreadId();
  PostThreadMessage(exitHome.load(), WM_APP + 1, self, 0);
  // The thread has ended for the platform: nothing can be posted to it.
  EXPECT_FALSE(PostThreadMessage(self, WM_APP, 0, 0));
}

TEST(ThreadExit, APthreadKeyDestructorGetsTheThreadsId) {
  platform::EnsureMessageQueue();
  exitHome = GetCurrentThreadId();
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, &PostIdHome), 0);
  DWORD seen = 0;
  std::thread([&] {
    seen = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // A key's destructor runs only if the value is not null; the address of seen merely arms it,
    // and PostIdHome ignores its argument.
    pthread_setspecific(key, &seen);
  }).join();
  // Deleting the key before the thread has exited would keep its destructor from running.
  pthread_key_delete(key);
  const MSG msg = TakeMessage();
  EXPECT_EQ(msg.message, WM_APP + 1);
  EXPECT_EQ(msg.wParam, seen);
  EXPECT_NE(seen, 0u);
}

// ---- Stopping: never kill ------------------------------------------------------------

struct Context {
  // 64 values of 42 add up to 2688, the sum the thread must still find after the test has dropped
  // its own reference.
  std::vector<int> data = std::vector<int>(64, 42);
};

// A thread that ignores WM_QUIT until the test releases it, then touches its
// context; returns its handle.
HANDLE StartStubbornThread(std::shared_ptr<Context> context, HANDLE release, HANDLE started,
                           std::atomic<int>* sum) {
  // The closure owns a share of the context. The two events and sum are only borrowed, so the
  // caller keeps them until the thread has ended.
  return platform::StartThread([context = std::move(context), release, started, sum] {
    platform::SetCurrentThreadName("Stubborn");
    platform::EnsureMessageQueue();
    // Signalled only after the name is set and the queue exists, as the log line of the stop shows
    // the one and its WM_QUIT needs the other.
    SetEvent(started);
    WaitForSingleObject(release, 30000);
    int total = 0;
    for (int v : context->data) total += v;
    *sum = total;
    return DWORD{0};
  });
}

TEST(StopHelper, AbandonsAThreadThatIgnoresQuitAndItsContextStaysAlive) {
  ScopedHandle release(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle started(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> sum{0};
  auto context = std::make_shared<Context>();
  DWORD id = 0;
  ScopedHandle thread(StartStubbornThread(context, release.get(), started.get(), &sum));
  id = GetThreadId(thread.get());
  context.reset();  // the thread holds the only reference now
  ASSERT_EQ(WaitForSingleObject(started.get(), kSoonMs), WAIT_OBJECT_0);

  platform::test::LogCapture log;
  auto start = std::chrono::steady_clock::now();
  // The thread waits on release and never reads its queue, so WM_QUIT goes unanswered and the 200
  // ms run out.
  auto result = platform::StopOrAbandonThread(
      thread.get(), [id] { PostThreadMessage(id, WM_QUIT, 0, 0); }, 200, false);
  auto elapsed = platform::test::ElapsedSince(start).count();

  EXPECT_EQ(result, platform::ThreadStopResult::Abandoned);
  // The call must use up its limit, yet return long before the thread's own 30000 ms wait would
  // end.
  EXPECT_GE(elapsed, 200);
  EXPECT_LT(elapsed, 2000);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"thread Stubborn " + std::to_string(id) +
                                                  " abandoned: did not stop within 200 ms"});
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 1u);

  // The abandoned thread is still running and uses this test's events and sum, so it must be
  // released and waited for before they go.
  SetEvent(release.get());
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  EXPECT_EQ(sum.load(), 64 * 42);
  ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 1u);  // as after a terminate
}

TEST(StopHelper, AbortsInsteadWhenAskedTo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stop is expected to end the process, so it runs in a death-test child; the threadsafe
  // style starts that child by running the test binary afresh, which suits a program with threads.
  EXPECT_DEATH(
      {
        platform::test::ScopedEnv abort("ZL_ABORT_ON_ABANDON", "1");
        HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        HANDLE started = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> sum{0};
        HANDLE thread =
            StartStubbornThread(std::make_shared<Context>(), release, started, &sum);
        WaitForSingleObject(started, kSoonMs);
        platform::StopOrAbandonThread(thread, nullptr, 200, false);
      },
      "abandoned");
}

TEST(StopHelper, CooperativeThreadEnds) {
  ScopedHandle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD id = 0;
  ScopedHandle thread(platform::StartThread(
      [&ready] {
        MSG msg;
        // Makes the queue before ready is signalled; otherwise WM_QUIT could be posted to a thread
        // that has none.
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready.get());
        // GetMessage returns 0 for WM_QUIT and -1 on failure, so both end the loop. The wParam
        // posted with WM_QUIT, 5 here, becomes the exit code.
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        }
        return static_cast<DWORD>(msg.wParam);
      },
      0, &id));
  ASSERT_EQ(WaitForSingleObject(ready.get(), kSoonMs), WAIT_OBJECT_0);
  auto result = platform::StopOrAbandonThread(
      thread.get(), [id] { PostThreadMessage(id, WM_QUIT, 5, 0); }, kSoonMs, true);
  EXPECT_EQ(result, platform::ThreadStopResult::Ended);
  DWORD code = 0;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, 5u);
}

TEST(StopHelper, AStopActionThatThrowsIsLoggedAndTheStopGoesOn) {
  ScopedHandle ready(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  DWORD id = 0;
  ScopedHandle thread(platform::StartThread(
      [&ready] {
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(ready.get());
        while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        }
        return static_cast<DWORD>(msg.wParam);
      },
      0, &id));
  ASSERT_EQ(WaitForSingleObject(ready.get(), kSoonMs), WAIT_OBJECT_0);
  platform::test::LogCapture log;
  auto result = platform::StopOrAbandonThread(
      thread.get(),
      [id] {
        // The post comes before the throw, so the thread can still end by itself; exit code 6
        // proves that it did and that the helper went on waiting.
        PostThreadMessage(id, WM_QUIT, 6, 0);
        throw std::runtime_error("stop bookkeeping failed");
      },
      kSoonMs, true);
  EXPECT_EQ(result, platform::ThreadStopResult::Ended);
  EXPECT_TRUE(log.Contains("stop bookkeeping failed"));
  DWORD code = 0;
  GetExitCodeThread(thread.get(), &code);
  EXPECT_EQ(code, 6u);
}

TEST(StopHelper, AbandonedSuspendedThreadNeverRunsItsBody) {
  std::atomic<bool> ran{false};
  ScopedHandle thread(platform::StartThread(
      [&ran] {
        ran = true;
        return DWORD{0};
      },
      CREATE_SUSPENDED));
  {
    platform::test::LogCapture quiet;
    EXPECT_EQ(platform::StopOrAbandonThread(thread.get(), nullptr, 0, false),
              platform::ThreadStopResult::Abandoned);
  }
  // The test never resumes the thread, yet its handle must become signalled with ran still false:
  // it ends without entering the body.
  ASSERT_EQ(WaitForSingleObject(thread.get(), kSoonMs), WAIT_OBJECT_0);
  EXPECT_FALSE(ran.load());
}

}  // namespace
