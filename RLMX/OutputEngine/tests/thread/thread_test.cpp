// The output's worker thread: the exception texts and the report that the
// desktop program's variant gives, and the word to its output when the
// loop ends without a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CRLMXOutputThread.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/unicode.h"
#include "registry_support.h"

namespace {

constexpr DWORD kBoundMs = 20000;

struct Report {
  std::u16string caption;
  std::u16string text;
};

class ThrowingThread {
 public:
  explicit ThrowingThread(std::function<void()> thrower, bool withReporter = true) {
    if (withReporter) {
      thread_.SetExceptionReporter([this](const std::u16string& caption, const std::u16string& text) {
        std::lock_guard guard(lock_);
        reports_.push_back({caption, text});
      });
    }
    // The entry owns the event; signalled once the thread runs, so the
    // thrower runs inside the loop.
    go_ = thread_.AddWaitEvent(&owner_, [thrower] {
      thrower();
      return true;
    });
    EXPECT_TRUE(go_);
  }

  CRLMXOutputThread& Thread() { return thread_; }

  // Runs the thread to its end and answers its exit code.
  DWORD RunToEnd() {
    EXPECT_TRUE(thread_.StartWorker());
    SetEvent(go_);
    EXPECT_EQ(WaitForSingleObject(thread_.ThreadHandle(), kBoundMs), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread_.ThreadHandle(), &code);
    return code;
  }

  std::vector<Report> Reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  int owner_ = 0;
  HANDLE go_ = nullptr;
  std::mutex lock_;
  std::vector<Report> reports_;
  CRLMXOutputThread thread_;  // last: stopped before the rest goes
};

struct ExceptionRow {
  const char* name;
  std::function<void()> thrower;
  std::u16string expected;
};

TEST(OutputThreadTest, ReportsEachExceptionWithItsOwnText) {
  const std::u16string allocationText = platform::Utf8ToUtf16(std::bad_alloc().what());
  const std::vector<ExceptionRow> rows = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, u"std::bad_alloc: " + allocationText},
      {"ComException", [] { throw platform::ComException(E_FAIL); },
       u"ATL::CAtlException: " + GetErrorMessageText(static_cast<DWORD>(E_FAIL)) +
           u", HRESULT=80004005"},
      {"ComError", [] { throw platform::ComError(E_FAIL, u"disk gone"); },
       u"_com_error: disk gone, HRESULT=80004005"},
      {"out_of_range", [] { throw std::out_of_range("x"); }, u"std::out_of_range: x"},
      {"runtime_error", [] { throw std::runtime_error("y"); }, u"std::runtime_error: y"},
      {"DWORD", [] { throw DWORD{5}; }, GetErrorMessageText(5)},
      {"LONG", [] { throw LONG{2}; }, GetErrorMessageText(2)},
      {"bool", [] { throw true; }, u"true"},
      {"double", [] { throw 1.5; }, u"Unknown exception"},
  };
  for (const ExceptionRow& row : rows) {
    SCOPED_TRACE(row.name);
    ThrowingThread thread(row.thrower);
    EXPECT_EQ(thread.RunToEnd(), ZL_THREAD_EXCEPTION_EXIT_CODE);
    const std::vector<Report> reports = thread.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text,
              u"CZLThread : Exception occured\n\n     " + row.expected +
                  u"\n\n     Thread terminating.\n\n");
    EXPECT_EQ(reports[0].caption, u"CZLThread Exception");
  }
}

TEST(OutputThreadTest, ClearedReportFlagCallsNoReporter) {
  ThrowingThread thread([] { throw std::out_of_range("x"); });
  thread.Thread().SetReportExceptions(false);
  EXPECT_EQ(thread.RunToEnd(), ZL_THREAD_EXCEPTION_EXIT_CODE);
  EXPECT_TRUE(thread.Reports().empty());
}

TEST(OutputThreadTest, WithoutReporterTheReportGoesToThePlatformLog) {
  platform::test::LogCapture log;
  {
    ThrowingThread thread([] { throw std::out_of_range("x"); }, false);
    EXPECT_EQ(thread.RunToEnd(), ZL_THREAD_EXCEPTION_EXIT_CODE);
  }
  size_t entries = 0;
  for (const std::string& line : log.Lines())
    if (line.find("CZLThread Exception") != std::string::npos) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(log.Contains("std::out_of_range: x"));
}

// The loop-end word: a stop is asked for and says nothing; a wait that fails
// with the list unchanged ends the loop and says so once.
TEST(OutputThreadTest, LoopEndWithoutStopIsReportedAndAStopIsNot) {
  std::atomic<int> ended{0};
  HANDLE endedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int owner = 0;
  {
    CRLMXOutputThread thread;
    thread.SetLoopEndHandler([&] {
      ++ended;
      SetEvent(endedEvent);
    });
    ASSERT_TRUE(thread.AddWaitTimer(&owner, [] { return true; }, 60000, 0, FALSE));
    ASSERT_TRUE(thread.StartWorker());
    EXPECT_EQ(thread.StopWorker(), S_OK);
    EXPECT_EQ(ended.load(), 0);

    ASSERT_TRUE(thread.StartWorker());
    // The timer's handle goes while the loop waits on it; the rebuilt list
    // holds a dead handle, so the next wait fails with the list unchanged.
    ASSERT_EQ(thread.RemoveWaitHandle(0), S_OK);
    // The worker makes its message queue as its loop begins; a post before
    // that is refused, so the post is retried until the queue is there. A
    // worker that first waited after the close has ended its loop already,
    // with nothing left to post to.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!PostThreadMessage(thread.ThreadId(), ZL_WM_REBUILD_WAIT_LIST, 0, 0)) {
      if (WaitForSingleObject(thread.ThreadHandle(), 0) == WAIT_OBJECT_0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker never took a message";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(WaitForSingleObject(endedEvent, kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread.ThreadHandle(), kBoundMs), WAIT_OBJECT_0);
    EXPECT_EQ(thread.StopWorker(), S_OK);
  }
  EXPECT_EQ(ended.load(), 1);
  CloseHandle(endedEvent);
}

}  // namespace
