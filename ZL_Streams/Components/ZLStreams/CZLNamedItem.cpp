#include "CZLNamedItem.h"

std::unique_ptr<CZLNamedItem> CZLNamedItem::New() noexcept {
  try {
    return std::make_unique<CZLNamedItem>();
  } catch (...) {
    return nullptr;
  }
}

std::unique_ptr<CZLNamedItem> CZLNamedItem::NewEmpty() noexcept {
  std::unique_ptr<CZLNamedItem> item = New();
  if (!item) return nullptr;
  item->name_.Attach(SysAllocString(u""));
  if (item->name_.IsNull()) return nullptr;
  item->value_.vt = VT_I4;
  item->value_.lVal = 0;
  return item;
}

void CZLNamedItem::AttachValue(VARIANT* value) noexcept {
  value_.Clear();
  value_.Attach(value);
}

void CZLNamedItem::SetValue(const VARIANT& value) noexcept {
  const HRESULT hr = VariantCopy(&value_, &value);
  if (FAILED(hr)) {
    value_.Clear();
    value_.vt = VT_ERROR;
    value_.scode = hr;
  }
}
