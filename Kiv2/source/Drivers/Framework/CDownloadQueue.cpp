#include "CDownloadQueue.h"

#include <chrono>
#include <vector>

#include "CConnectionStop.h"
#include "CZLThread.h"
#include "platform/sync.h"

CDownloadQueue::CDownloadQueue() : state_(std::make_shared<State>()) {}

std::shared_ptr<CDownloadQueue::State> CDownloadQueue::CurrentState(HANDLE* event) {
  std::lock_guard<std::mutex> guard(threadLock_);
  if (event) *event = event_;
  return state_;
}

CDownloadQueue::~CDownloadQueue() { Stop(); }

HRESULT CDownloadQueue::Start() {
  std::lock_guard<std::mutex> guard(threadLock_);
  if (thread_) return S_OK;
  // A fresh state on every start: a thread abandoned by an earlier stop
  // keeps the old one and takes nothing posted from now on.
  auto state = std::make_shared<State>();
  state->open = true;
  state->cancel = std::make_shared<CDownloadCancel>();
  auto thread = std::make_unique<CZLThread>();
  thread->SetStopTimeout(kStopBoundMs);
  // The event's handle is known only once it is added; the callback reads
  // it from this shared slot.
  auto handle = std::make_shared<HANDLE>(nullptr);
  HANDLE event = thread->AddWaitEvent(
      state.get(), [state, handle] { return RunJobs(state, *handle); }, nullptr, nullptr, TRUE,
      FALSE);
  if (!event) return E_POINTER;
  *handle = event;
  if (!thread->Start(10000)) return E_POINTER;
  state_ = std::move(state);
  event_ = event;
  thread_ = std::move(thread);
  return S_OK;
}

bool CDownloadQueue::Post(std::string key, Job job, bool behindRunning) {
  if (!job) return false;
  HANDLE event = nullptr;
  std::shared_ptr<State> state = CurrentState(&event);
  {
    std::lock_guard<std::mutex> queue(state->lock);
    if (!state->open || !event) return false;
    if (!behindRunning && state->busy && state->running == key) return false;
    for (const auto& waiting : state->waiting)
      if (waiting.first == key) return false;
    state->waiting.emplace_back(std::move(key), std::move(job));
  }
  SetEvent(event);
  return true;
}

HRESULT CDownloadQueue::Stop() {
  Signal();
  return Join(kStopBoundMs);
}

void CDownloadQueue::Signal(CConnectionStop* stop) {
  std::unique_ptr<CZLThread> thread;
  std::shared_ptr<State> state;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    thread = std::move(thread_);
    event_ = nullptr;
    state = state_;
  }
  std::deque<std::pair<std::string, Job>> dropped;
  std::shared_ptr<CDownloadCancel> cancel;
  {
    std::lock_guard<std::mutex> queue(state->lock);
    state->open = false;
    dropped.swap(state->waiting);
    cancel = state->cancel;
  }
  // The dropped jobs go here, not under the queue's lock: they may hold
  // the last keep-alive of their driver.
  dropped.clear();
  // The transfer under way ends as soon as its stream sees the close; a
  // job that waits for the driver's set-up was woken by the driver's stop.
  if (cancel) {
    if (stop)
      stop->Run([cancel] { cancel->Cancel(); });
    else
      cancel->Cancel();
  }
  if (!thread) return;
  if (thread->ThreadId()) PostThreadMessage(thread->ThreadId(), WM_QUIT, 0, 0);
  std::lock_guard<std::mutex> guard(threadLock_);
  ending_.push_back(std::move(thread));
}

HRESULT CDownloadQueue::Join(DWORD ms) {
  std::vector<std::unique_ptr<CZLThread>> threads;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    threads.swap(ending_);
  }
  // Joined here, so none outlives its driver (nor its module), within the
  // bound, and abandoned only after it.
  HRESULT result = S_OK;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto& thread : threads) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    thread->SetStopTimeout(left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
    if (thread->Stop() != S_OK) result = S_FALSE;
  }
  return result;
}

bool CDownloadQueue::Pending(const std::string& key) {
  std::shared_ptr<State> state = CurrentState(nullptr);
  std::lock_guard<std::mutex> queue(state->lock);
  // A stopped queue has nothing pending: its cancelled job is ending.
  if (!state->open) return false;
  if (state->busy && state->running == key) return true;
  for (const auto& waiting : state->waiting)
    if (waiting.first == key) return true;
  return false;
}

long CDownloadQueue::Completed() {
  std::shared_ptr<State> state = CurrentState(nullptr);
  std::lock_guard<std::mutex> queue(state->lock);
  return state->completed;
}

// The event is reset before the queue is read, so a job posted meanwhile
// signals it again.
bool CDownloadQueue::RunJobs(const std::shared_ptr<State>& state, HANDLE event) {
  if (event) ResetEvent(event);
  for (;;) {
    Job job;
    std::shared_ptr<CDownloadCancel> cancel;
    {
      std::lock_guard<std::mutex> queue(state->lock);
      if (!state->open || state->waiting.empty()) return state->open;
      state->running = std::move(state->waiting.front().first);
      job = std::move(state->waiting.front().second);
      state->waiting.pop_front();
      state->busy = true;
      cancel = state->cancel;
    }
    job(*cancel);
    job = nullptr;
    std::lock_guard<std::mutex> queue(state->lock);
    state->busy = false;
    state->running.clear();
    ++state->completed;
  }
}
