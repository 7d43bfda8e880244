// CDailyClearRule: when a driver empties the day's schedule. The clear is
// due once per local day, at the first check at or after the configured
// hour and minute, so a check that runs late (a busy worker, a blocking
// download) still clears that day. A driver connected after the day's time
// has nothing of that day to clear and waits for the next one.
#pragma once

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

  // The remembered day ("YYYY-MM-DD", local time; empty: none).
  std::string ClearedDate();
  void SetClearedDate(std::string date);

 private:
  std::mutex lock_;
  std::string cleared_;
};
