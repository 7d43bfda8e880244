/*
 * Runs periodic passes from thread timers. Start files a record under its thread and timer id, and
 * each tick looks its record up and runs the pass without holding the table's lock. Kill marks and
 * removes records under that lock, then kills the timers, then waits for passes on other threads.
 * Because Tick checks Dead and sets Running under the same lock, a tick is either refused or
 * visible to Kill's wait.
 */
#include "CDriverTimerService.h"

#include "CHoldWatch.h"

CDriverTimerService& CDriverTimerService::Instance() {
  static CDriverTimerService service;
  return service;
}

CDriverTimerService::RecordPtr CDriverTimerService::Start(UINT periodMs,
                                                          std::function<void()> pass) {
  auto record = std::make_shared<Record>(std::move(pass));
  // The table's lock is held across SetTimer so that a tick, which can only
  // come on this thread once this call has returned, always finds the record.
  std::lock_guard<std::mutex> guard(lock_);
  const UINT_PTR id = SetTimer(nullptr, 0, periodMs, &CDriverTimerService::OnTimer);
  if (id == 0) return nullptr;
  record->ThreadId = GetCurrentThreadId();
  record->TimerId = id;
  records_[{record->ThreadId, id}] = record;
  return record;
}

void CDriverTimerService::Kill(std::vector<RecordPtr>& records) {
  const DWORD self = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const RecordPtr& record : records) {
      if (!record) continue;
      record->Dead = true;
      const auto found = records_.find({record->ThreadId, record->TimerId});
      // The system can reuse a timer id, so the entry goes only if it still holds this very
      // record.
      if (found != records_.end() && found->second == record) records_.erase(found);
    }
  }
  for (const RecordPtr& record : records) {
    if (!record) continue;
    if (record->ThreadId == self) {
      KillTimer(nullptr, record->TimerId);
    } else if (auto loop = platform::ThreadLoopOf(record->ThreadId)) {
      // Only the id travels to the other thread; a tick that comes before the posted kill finds no
      // record and kills the timer itself.
      const UINT_PTR id = record->TimerId;
      loop->post([id] { KillTimer(nullptr, id); });
    }
  }
  // A pass started before the mark runs to its end (its transfers are
  // bounded by their own time-outs); nothing new starts after it.
  for (const RecordPtr& record : records) {
    if (!record) continue;
    // Waiting for a pass on the calling thread would never end, as that pass cannot return until
    // Kill does.
    while (record->Running.load() != 0 && record->RunningOn.load() != self)
      record->Running.wait(1);
  }
  records.clear();
}

size_t CDriverTimerService::LiveCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return records_.size();
}

std::vector<CDriverTimerService::RecordPtr> CDriverTimerService::LiveRecords() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<RecordPtr> live;
  for (const auto& entry : records_) live.push_back(entry.second);
  return live;
}

void CDriverTimerService::OnTimer(HWND, UINT, UINT_PTR id, DWORD) { Instance().Tick(id); }

void CDriverTimerService::Tick(UINT_PTR id) {
  const DWORD self = GetCurrentThreadId();
  RecordPtr record;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = records_.find({self, id});
    if (found != records_.end() && !found->second->Dead.load()) {
      // This shared copy keeps the record and its pass alive even if the pass makes its owner drop
      // its own reference.
      record = found->second;
      record->RunningOn = self;
      record->Running = 1;
    }
  }
  if (!record) {
    KillTimer(nullptr, id);
    return;
  }
  ++record->Passes;
  {
    CHoldWatch watch("a timer pass");
    record->Pass();
  }
  record->RunningOn = 0;
  record->Running = 0;
  record->Running.notify_all();
}
