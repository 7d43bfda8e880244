// The scoped lock of the object foundation: enters a critical section on
// construction and leaves it as often as it was entered when it goes out of
// scope, so an early return can never leave the section held.
#pragma once

#include "platform/sync.h"

class CZLCritSecLock : public platform::CriticalSectionLock {
 public:
  explicit CZLCritSecLock(CRITICAL_SECTION* section) noexcept : CriticalSectionLock(section) {}
  explicit CZLCritSecLock(platform::AutoCriticalSection& section) noexcept
      : CriticalSectionLock(section) {}
  ~CZLCritSecLock() override = default;
};
