// CDailyClearRule: when a driver empties the day's schedule. The clear is
// due once per local day, at the first check at or after the configured
// hour and minute, so a check that runs late (a busy worker, a blocking
// download) still clears that day. A driver connected after the day's time
// has nothing of that day to clear and waits for the next one.
//
// A driver whose clear is followed by a read of what replaces it (a feed
// that delivers the whole schedule again) lets the clear wait for that
// read: a read that fails then keeps the games stored instead of leaving
// the outputs with none.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

class CDailyClearRule {
 public:
  // Remembers today as cleared when it is at or after `hour`:`minute`
  // local time now, else the day before.
  void RememberAtConnect(int hour, int minute);
  // True once per local day: at the first call at or after `hour`:`minute`
  // on a day not cleared yet; that day is then remembered.
  bool Due(int hour, int minute);

  // The due clear waits for the read that replaces what it clears; that
  // read takes it (true once) and clears just before it stores.
  void Wait() noexcept { waiting_ = true; }
  bool Waiting() const noexcept { return waiting_.load(); }
  bool TakeWaiting() noexcept { return waiting_.exchange(false); }

  // The remembered day ("YYYY-MM-DD", local time; empty: none).
  std::string ClearedDate();
  void SetClearedDate(std::string date);

 private:
  std::mutex lock_;
  std::string cleared_;
  std::atomic<bool> waiting_{false};
};
