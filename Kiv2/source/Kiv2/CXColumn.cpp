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

// A loaded table keeps the names it stored: loading writes the member, not
// through here.
HRESULT CXColumn::put_Name(BSTR name) {
  std::shared_ptr<CTableAnchor> table;
  {
    platform::CriticalSectionLock lock(&lock_);
    table = tableParent_;
  }
  if (table) {
    // Chosen and stored under the table's lock, so a rename racing this one
    // reads either the old name or the new, and two never take one name.
    bool ran = false;
    const HRESULT hr = table->With(
        [&](IKiv2TableParent* parent) {
          ran = true;
          struct Step {
            CXColumn* column;
            IKiv2TableParent* parent;
            BSTR name;
          } step{this, parent, name};
          return parent->RunLocked(
              [](void* context) -> HRESULT {
                auto* s = static_cast<Step*>(context);
                platform::Bstr unique;
                const HRESULT chosen = s->parent->MakeUniqueColumnName(
                    static_cast<IKiv2Column*>(s->column), s->name, unique.Out());
                if (FAILED(chosen)) return chosen;
                platform::CriticalSectionLock lock(&s->column->lock_);
                s->column->name_ = std::move(unique);
                return S_OK;
              },
              &step);
        },
        S_OK);
    // A table released meanwhile: the column stands alone now.
    if (ran) return hr;
  }
  // Outside a table any name is kept, duplicates and empty ones included.
  platform::Bstr wanted;
  if (name) {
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
  auto* anchor = static_cast<CTableAnchor*>(tableParent);
  std::shared_ptr<CTableAnchor> held = anchor ? anchor->shared_from_this() : nullptr;
  platform::CriticalSectionLock lock(&lock_);
  tableParent_.swap(held);
  return S_OK;
}
