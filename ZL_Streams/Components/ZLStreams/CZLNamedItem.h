// CZLNamedItem: one entry of a named-property store, a name and the value it
// owns.
#pragma once

#include <memory>

#include "platform/bstr.h"
#include "platform/variant.h"

class CZLNamedItem {
 public:
  CZLNamedItem() noexcept = default;
  CZLNamedItem(const CZLNamedItem&) = delete;
  CZLNamedItem& operator=(const CZLNamedItem&) = delete;

  // The item an empty position holds: named "" (not null), VT_I4 0.
  // Null when memory runs out.
  static std::unique_ptr<CZLNamedItem> NewEmpty() noexcept;
  static std::unique_ptr<CZLNamedItem> New() noexcept;

  BSTR Name() const noexcept { return name_.Get(); }
  const VARIANT& Value() const noexcept { return value_; }

  // Takes `name` over.
  void AttachName(BSTR name) noexcept { name_.Attach(name); }
  // Takes the content of `value` over, leaving it VT_EMPTY.
  void AttachValue(VARIANT* value) noexcept;
  // A copy of `value`; a value that cannot be copied is kept as VT_ERROR
  // holding the copy's failure, so the next get shows what happened.
  void SetValue(const VARIANT& value) noexcept;

 private:
  platform::Bstr name_;
  platform::Variant value_;
};
