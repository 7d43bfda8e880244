// CDriverTimerService: the thread timers of a module's drivers. A thread
// timer carries no owner and can be killed only on the thread that set it,
// so the module keeps one table from (thread, timer id) to the record of the
// driver that owns the timer. A tick finds its record and runs the driver's
// pass; a tick without a live record kills its timer on the spot (it runs on
// the right thread). A driver kills its own timers when it disconnects,
// connects again or goes, so no tick ever reaches a released driver.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/messages.h"
#include "platform/threads.h"
#include "platform/types.h"

class CDriverTimerService {
 public:
  // One timer of one driver. The service and the driver share it; the
  // driver marks it dead before anything the pass uses goes away.
  struct Record {
    explicit Record(std::function<void()> pass) : Pass(std::move(pass)) {}
    std::function<void()> Pass;
    DWORD ThreadId = 0;
    UINT_PTR TimerId = 0;
    std::atomic<bool> Dead{false};
    std::atomic<int> Running{0};
    std::atomic<DWORD> RunningOn{0};
    std::atomic<LONG> Passes{0};
  };
  using RecordPtr = std::shared_ptr<Record>;

  // The module's one service.
  static CDriverTimerService& Instance();

  // Sets a thread timer on the calling thread that runs `pass` every
  // `periodMs`; null when the timer cannot be set.
  RecordPtr Start(UINT periodMs, std::function<void()> pass);

  // Marks the records dead and takes them out of the table; their timers
  // are killed on the calling thread at once, on another thread through its
  // loop (a thread that has ended took its timers with it). Then waits for
  // a pass under way on another thread to end; a pass under way on the
  // calling thread (the kill comes from inside the tick) is not waited for.
  void Kill(std::vector<RecordPtr>& records);

  // The live records in the table (for tests).
  size_t LiveCount();
  std::vector<RecordPtr> LiveRecords();

 private:
  static void OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
  void Tick(UINT_PTR id);

  std::mutex lock_;
  std::map<std::pair<DWORD, UINT_PTR>, RecordPtr> records_;
};
