// Message numbers registered by name, shared by every module of the process.
#include <mutex>
#include <string>
#include <unordered_map>

#include "kernel/KernelSupport.h"
#include "platform/window.h"
#include "platform/wstring.h"

namespace {

// Gives each message name a number that stays the same for the life of the process. Names are
// case-folded before the lookup, so "Refresh" and "REFRESH" share one number, and numbers are
// handed out in rising order under a lock.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

class RegisteredMessages {
 public:
  UINT Register(std::u16string_view name) {
    std::u16string key;
    key.reserve(name.size());
    for (char16_t c : name) key.push_back(platform::FoldCase(c));
    std::lock_guard lock(mutex_);
    auto it = numbers_.find(key);
    // Checked before the limit, so known names still resolve once the range is full.
    if (it != numbers_.end()) return it->second;
    // After 0xFFFF is handed out next_ is 0x10000, so 16,384 names fit and a further one gets 0.
    if (next_ > kLastRegisteredMessage) return 0;
    numbers_.emplace(std::move(key), next_);
    return next_++;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::u16string, UINT> numbers_;
  UINT next_ = kFirstRegisteredMessage;
};

RegisteredMessages& Messages() {
  static platform::kernel::NoDestructor<RegisteredMessages> messages;
  return *messages;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) noexcept {
  using platform::kernel::Fail;
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, UINT{0});
  try {
    const UINT number = Messages().Register(name);
    return number ? number : Fail(ERROR_NOT_ENOUGH_MEMORY, UINT{0});
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, UINT{0});
  }
}
