// A fake modem-line source for a device path (a pseudo-terminal has no modem
// lines): records what the code under test asked of DTR, RTS and break, and
// lets the test change CTS, DSR, RING and RLSD, add line errors and signal
// breaks. Registered for the path while it lives; devices opened meanwhile
// use it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace platform::test {

class FakeModemLines final : public platform::ModemLineSource {
 public:
  explicit FakeModemLines(std::string devicePath);
  ~FakeModemLines() override;
  FakeModemLines(const FakeModemLines&) = delete;
  FakeModemLines& operator=(const FakeModemLines&) = delete;

  bool Lines(DWORD& status) noexcept override;
  int SetDtr(bool on) noexcept override;
  int SetRts(bool on) noexcept override;
  int SetBreak(bool on) noexcept override;
  bool ReadCounts(Counts& counts) noexcept override;

  // MS_* bits as the device would report them.
  void SetLines(DWORD status);
  void SetLine(DWORD bit, bool on);
  void AddErrors(unsigned frame, unsigned overrun, unsigned parity);
  void SignalBreak();
  // The next `successes` status queries answer; every later one fails (the
  // device cannot tell its lines) until FailStatusQueries(false).
  void FailStatusQueriesAfter(unsigned successes);
  void FailStatusQueries(bool fail);
  // SetLine and FailStatusQueriesAfter in one step, so that no query falls
  // between the change and the count.
  void SetLineAndFailQueriesAfter(DWORD bit, bool on, unsigned successes);

  // "DTR on", "DTR off", "RTS on", "RTS off", "BREAK on", "BREAK off", in order.
  std::vector<std::string> Requests() const;
  bool Dtr() const;
  bool Rts() const;

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  DWORD lines_ = 0;
  bool failQueries_ = false;
  unsigned queriesBeforeFailing_ = 0;
  Counts counts_;
  bool dtr_ = false;
  bool rts_ = false;
  std::vector<std::string> requests_;
};

}  // namespace platform::test
