// Small helpers over the registry functions for the platform's own writers
// and readers (the registrar, the categories manager, ProgID look-ups).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace platform::registry {

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() { Reset(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY get() const { return key_; }
  HKEY* Receive() {
    Reset();
    return &key_;
  }
  void Reset() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

 private:
  HKEY key_ = nullptr;
};

// Creates `path` below `parent` and sets its value `name` (null: the default
// value) to `text` as REG_SZ with its terminator.
LONG WriteString(HKEY parent, const std::u16string& path, const char16_t* name,
                 std::u16string_view text);

// The REG_SZ (or REG_EXPAND_SZ) value `name` of `path` below `parent`,
// without its terminator; false when the key or the value is missing or is
// not a string.
bool ReadString(HKEY parent, const std::u16string& path, const char16_t* name, std::u16string& text);

// Deletes `path` below `parent` with everything below it; a missing key is
// not an error.
LONG DeleteTreeIfPresent(HKEY parent, const std::u16string& path);

// True when `path` below `parent` exists.
bool KeyExists(HKEY parent, const std::u16string& path);

}  // namespace platform::registry
