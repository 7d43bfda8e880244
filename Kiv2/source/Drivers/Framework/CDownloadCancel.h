// CDownloadCancel: how a driver's download learns that it is no longer
// wanted. The download arms the abort of the transfer under way (closing
// its stream ends a request that waits for a slow host); Cancel marks the
// download cancelled and runs that abort from the cancelling thread, so a
// Disconnect does not wait for the host's time-outs.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

class CDownloadCancel {
 public:
  bool Cancelled() const noexcept { return cancelled_.load(); }

  // Marks the download cancelled and aborts the armed transfer. The abort
  // runs without the lock held: it calls into the transfer's stream.
  void Cancel();

  // Arms `abort` for the transfer under way; false, with nothing armed,
  // once the download is cancelled (the transfer must not start).
  bool Arm(std::function<void()> abort);
  // The transfer ended: its abort is no longer wanted.
  void Disarm();

  // A fresh start for the next download of the same owner.
  void Reset();

 private:
  std::mutex lock_;
  std::atomic<bool> cancelled_{false};
  std::function<void()> abort_;
};
