// CDownloadQueue: a driver's downloads (team lists, rosters, box scores,
// schedules) on a thread of their own. A download can wait minutes for a
// slow host; on the thread that connected the driver it would freeze the
// window, on the driver's worker it would hold the feed. Jobs run one
// after the other in the order posted; a job whose key waits or runs
// already is not queued twice, so a timer that ticks faster than its
// download takes never piles them up. Stop drops what waits and cancels
// the job under way (its armed transfer is aborted) at once, then joins the
// thread, which ends within kStopBoundMs (abandoned only past that bound).
// A driver's Disconnect takes the two halves apart (Signal, Join), so that
// the download is stopped with the connection's other parts and waited for
// with them, under one bound.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CDownloadCancel.h"
#include "platform/types.h"

class CConnectionStop;
class CZLThread;

class CDownloadQueue {
 public:
  using Job = std::function<void(CDownloadCancel& cancel)>;
  static constexpr DWORD kStopBoundMs = 1000;

  CDownloadQueue();
  ~CDownloadQueue();
  CDownloadQueue(const CDownloadQueue&) = delete;
  CDownloadQueue& operator=(const CDownloadQueue&) = delete;

  // Starts the thread unless it runs; E_POINTER when it cannot start.
  HRESULT Start();
  // Queues `job` under `key`: false when a job of that key waits or runs
  // already, or when the queue is not started. With `behindRunning`, a job
  // of the key that runs already does not refuse it (one that waits still
  // does): a request made after new settings is then served by a run that
  // starts after it, not by one that started before.
  bool Post(std::string key, Job job, bool behindRunning = false);
  // Drops the waiting jobs, cancels the one under way and joins the
  // thread: S_OK, or S_FALSE when it had to be abandoned past the bound.
  HRESULT Stop();
  // Stop's first half: drops the waiting jobs, cancels the one under way
  // (its transfer's abort run through `stop` when given, so that an abort
  // that waits holds nobody) and asks the thread to end. Nothing is
  // posted from now on.
  void Signal(CConnectionStop* stop = nullptr);
  // Stop's second half: waits at most `ms` for the thread Signal asked to
  // end: S_OK, or S_FALSE when it had to be abandoned.
  HRESULT Join(DWORD ms);

  // Whether a job of `key` waits or runs.
  bool Pending(const std::string& key);
  // Jobs that ran to their end since the last start (for tests).
  long Completed();

 private:
  struct State {
    std::mutex lock;
    std::deque<std::pair<std::string, Job>> waiting;
    std::string running;
    bool busy = false;
    bool open = false;
    long completed = 0;
    std::shared_ptr<CDownloadCancel> cancel;
  };
  static bool RunJobs(const std::shared_ptr<State>& state, HANDLE event);
  std::shared_ptr<State> CurrentState(HANDLE* event);

  // Shared with the thread's callback, so that an abandoned thread runs on
  // memory of its own.
  std::shared_ptr<State> state_;
  std::mutex threadLock_;
  std::unique_ptr<CZLThread> thread_;
  // The threads Signal asked to end, until Join.
  std::vector<std::unique_ptr<CZLThread>> ending_;
  HANDLE event_ = nullptr;
};
