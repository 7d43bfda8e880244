// Sets HKLM\Software\Zanovar\Platform\Network "BroadcastAddress" in the
// test's registry while it lives (127.0.0.1 by default), so that everything
// "broadcast" stays on this machine; the previous value comes back after.
#pragma once

#include <optional>
#include <string>

namespace platform::test {

class ScopedBroadcastAddress {
 public:
  explicit ScopedBroadcastAddress(const std::string& address = "127.0.0.1");
  ~ScopedBroadcastAddress();
  ScopedBroadcastAddress(const ScopedBroadcastAddress&) = delete;
  ScopedBroadcastAddress& operator=(const ScopedBroadcastAddress&) = delete;

 private:
  std::optional<std::u16string> previous_;
};

}  // namespace platform::test
