#include "CXColumn.h"

#include "XmlPropMapPages.h"

static_assert(sizeof(platform::Bstr) == sizeof(BSTR), "the map writes the name as a BSTR");

HRESULT CXColumn::CreateInstance(CXColumn** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  platform::ComObject<CXColumn>* object = nullptr;
  const HRESULT hr = platform::ComObject<CXColumn>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *out = object;
  return S_OK;
}

CXColumn::CXColumn() noexcept { InitializeCriticalSectionAndSpinCount(&lock_, 0); }

CXColumn::~CXColumn() {
  marshaler_.Reset();
  DeleteCriticalSection(&lock_);
}

// The marshaler is held for the threading model "both" and never handed out.
HRESULT CXColumn::FinalConstruct() noexcept {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(),
                                       marshaler_.ReleaseAndGetAddressOf());
}

// Outside a table any name is kept, duplicates and empty ones included: a
// loaded table keeps the names it stored.
HRESULT CXColumn::put_Name(BSTR name) {
  IKiv2TableParent* table = nullptr;
  {
    platform::CriticalSectionLock lock(&lock_);
    table = tableParent_;
  }
  platform::Bstr wanted;
  if (table) {
    const HRESULT hr =
        table->MakeUniqueColumnName(static_cast<IKiv2Column*>(this), name, wanted.Out());
    if (FAILED(hr)) return hr;
  } else if (name) {
    wanted = platform::Bstr(std::u16string_view(name, SysStringLen(name)));
    if (wanted.IsNull()) return E_OUTOFMEMORY;
  }
  platform::CriticalSectionLock lock(&lock_);
  name_ = std::move(wanted);
  return S_OK;
}

HRESULT CXColumn::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  platform::CriticalSectionLock lock(&lock_);
  return name_.CopyTo(name);
}

HRESULT CXColumn::put_Width(LONG width) {
  platform::CriticalSectionLock lock(&lock_);
  width_ = width;
  return S_OK;
}

HRESULT CXColumn::get_Width(LONG* width) {
  if (!width) return E_POINTER;
  platform::CriticalSectionLock lock(&lock_);
  *width = width_;
  return S_OK;
}

HRESULT CXColumn::get_Typename(BSTR* value) {
  if (!value) return E_INVALIDARG;
  *value = SysAllocString(kColumnIdentity.elementName);
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CXColumn::GetPages(CAUUID* pages) {
  return GetXmlPropMapPages(GetXmlPropMap(nullptr), pages);
}

HRESULT CXColumn::SetTableParent(void* tableParent) {
  platform::CriticalSectionLock lock(&lock_);
  tableParent_ = static_cast<IKiv2TableParent*>(tableParent);
  return S_OK;
}
