#include "fake_modem_lines.h"

#include <memory>

namespace platform::test {

FakeModemLines::FakeModemLines(std::string devicePath) : path_(std::move(devicePath)) {
  // The device holds its own reference through a non-owning alias: the fake
  // must outlive the devices opened while it was registered.
  std::shared_ptr<ModemLineSource> self(std::shared_ptr<void>(), this);
  SetModemLineSourceFactory(path_, [self](int) { return self; });
}

FakeModemLines::~FakeModemLines() { SetModemLineSourceFactory(path_, nullptr); }

bool FakeModemLines::Lines(DWORD& status) noexcept {
  std::lock_guard lock(mutex_);
  if (failQueries_) {
    if (queriesBeforeFailing_ == 0) return false;
    --queriesBeforeFailing_;
  }
  status = lines_;
  return true;
}

int FakeModemLines::SetDtr(bool on) noexcept {
  std::lock_guard lock(mutex_);
  dtr_ = on;
  requests_.push_back(on ? "DTR on" : "DTR off");
  return 0;
}

int FakeModemLines::SetRts(bool on) noexcept {
  std::lock_guard lock(mutex_);
  rts_ = on;
  requests_.push_back(on ? "RTS on" : "RTS off");
  return 0;
}

int FakeModemLines::SetBreak(bool on) noexcept {
  std::lock_guard lock(mutex_);
  requests_.push_back(on ? "BREAK on" : "BREAK off");
  return 0;
}

bool FakeModemLines::ReadCounts(Counts& counts) noexcept {
  std::lock_guard lock(mutex_);
  counts = counts_;
  return true;
}

void FakeModemLines::SetLines(DWORD status) {
  std::lock_guard lock(mutex_);
  lines_ = status;
}

void FakeModemLines::SetLine(DWORD bit, bool on) {
  std::lock_guard lock(mutex_);
  lines_ = on ? (lines_ | bit) : (lines_ & ~bit);
}

void FakeModemLines::AddErrors(unsigned frame, unsigned overrun, unsigned parity) {
  std::lock_guard lock(mutex_);
  counts_.frame += frame;
  counts_.overrun += overrun;
  counts_.parity += parity;
}

void FakeModemLines::SignalBreak() {
  std::lock_guard lock(mutex_);
  ++counts_.breaks;
}

void FakeModemLines::FailStatusQueriesAfter(unsigned successes) {
  std::lock_guard lock(mutex_);
  failQueries_ = true;
  queriesBeforeFailing_ = successes;
}

void FakeModemLines::SetLineAndFailQueriesAfter(DWORD bit, bool on, unsigned successes) {
  std::lock_guard lock(mutex_);
  lines_ = on ? (lines_ | bit) : (lines_ & ~bit);
  failQueries_ = true;
  queriesBeforeFailing_ = successes;
}

void FakeModemLines::FailStatusQueries(bool fail) {
  std::lock_guard lock(mutex_);
  failQueries_ = fail;
  queriesBeforeFailing_ = 0;
}

std::vector<std::string> FakeModemLines::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeModemLines::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool FakeModemLines::Rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

}  // namespace platform::test
