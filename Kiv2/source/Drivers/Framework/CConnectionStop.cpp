/*
 * Starts each close on its own thread and keeps the thread handles in closing_ until Wait takes
 * the whole list, joins the threads in order and closes each handle. Starting a close leaves the
 * deadline alone; the first Wait or RemainingMs fixes it, and a later Wait draws on the same
 * remainder.
 */
#include "CConnectionStop.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/com.h"
#include "platform/handles.h"
#include "platform/threads.h"

CConnectionStop::~CConnectionStop() { Wait(); }

void CConnectionStop::Run(std::function<void()> closing) {
  if (!closing) return;
  // The body owns the close: a thread that started keeps it, one that did
  // not start leaves it here to run in place.
  auto body = std::make_shared<std::function<void()>>(std::move(closing));
  HANDLE thread = platform::StartThread([body]() -> DWORD {
    platform::SetCurrentThreadName("driver stop");
    static_cast<void>(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (*body)();
    *body = nullptr;
    // Comes after the body is emptied, so that stream references it captured are released while
    // COM is still initialised on this thread.
    CoUninitialize();
    return 0;
  });
  if (!thread) {
    (*body)();
    return;
  }
  closing_.push_back(thread);
}

std::chrono::steady_clock::time_point CConnectionStop::Deadline() {
  // Set once and not moved: with a bound of 1000 ms, if the first thread takes 300 ms, the second
  // is given about 700.
  if (!deadline_) deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs_);
  return *deadline_;
}

DWORD CConnectionStop::RemainingMs() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      Deadline() - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

bool CConnectionStop::Wait() {
  // Taking the list out leaves closing_ empty, so the destructor's Wait cannot close the same
  // handles again.
  std::vector<HANDLE> closing = std::exchange(closing_, {});
  bool all = true;
  for (HANDLE thread : closing) {
    if (platform::WaitForThread(thread, RemainingMs(), true) != WAIT_OBJECT_0) {
      all = false;
      platform::AbandonThread(thread, "a close of the driver's connection did not end within " +
                                          std::to_string(boundMs_) + " ms");
    }
    CloseHandle(thread);
  }
  return all;
}
