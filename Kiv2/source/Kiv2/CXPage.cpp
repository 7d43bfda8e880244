/*
 * Keeps a page's ordered elements and its style, and saves and loads them with the page's own
 * properties. Positions matter: an insertion beyond the end leaves empty entries, and these travel
 * as nulls through the positional lists used for XML and streams. Both forms handle the mapped
 * properties first and the elements second, and loading must follow the order of saving. A load
 * reads the elements into a temporary list, restricted to the page's child classes, and
 * TakeElements then moves them into the page by position.
 */
#include "CXPage.h"

#include <span>
#include <utility>

#include "CXField.h"
#include "CZLPositionRule.h"
#include "PositionalLists.h"
#include "XmlValueEncoding.h"

namespace {

// The classes a page accepts as children, as the set a load may create an
// element from; an element must be a data object.
class ElementClasses {
 public:
  // If the page cannot name its child types, `types_` is zeroed, so the class list is empty and
  // the destructor frees a null pointer, which does nothing.
  explicit ElementClasses(IZLBindContextPrivate* page) noexcept {
    if (FAILED(page->GetChildTypes(&types_))) types_ = {};
    set_.classes = std::span<const CLSID>(types_.pElems, types_.pElems ? types_.cElems : 0);
    set_.requiredInterface = &IID_IKiv2Object;
  }
  // The array from GetChildTypes belongs to this object, and the span in `set_` points into it.
  // The pointer from Set() is therefore good only while this object lives, and a copy would free
  // the array twice.
  ~ElementClasses() { CoTaskMemFree(types_.pElems); }
  ElementClasses(const ElementClasses&) = delete;
  ElementClasses& operator=(const ElementClasses&) = delete;
  const CZLAllowedClasses* Set() const noexcept { return &set_; }

 private:
  CAUUID types_{};
  CZLAllowedClasses set_{};
};

}  // namespace

XmlPropMapEntry* CXPage::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(
      ObjectXmlRows(), std::array{
                           XmlObjectRow(u"Style", 0x100d, &IID_IKiv2Page, VT_DISPATCH,
                                        &CLSID_CXStyle, false, false, nullptr),
                       });
  return XmlPropMapOf(map, count);
}

// The locals are declared before the lock, so they are destroyed after it is released. The final
// Release calls on elements and style, which may run other objects' code, thus happen outside the
// lock.
void CXPage::FinalRelease() noexcept {
  std::vector<platform::ComPtr<IKiv2Object>> elements;
  platform::ComPtr<IKiv2Style> style;
  platform::CriticalSectionLock lock(ObjectLock());
  elements.swap(elements_);
  style = std::move(style_);
}

// The temporary pointer adds a reference and Detach passes it to the caller. A page without a
// style gives null and S_OK.
HRESULT CXPage::get_Style(IKiv2Style** style) {
  if (!style) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *style = platform::ComPtr<IKiv2Style>(style_).Detach();
  return S_OK;
}

HRESULT CXPage::put_Style(IKiv2Style* style) {
  // Declared before the lock so that the old style is released only after unlocking. A null
  // argument removes the style.
  platform::ComPtr<IKiv2Style> previous;
  platform::CriticalSectionLock lock(ObjectLock());
  previous = std::exchange(style_, platform::ComPtr<IKiv2Style>(style));
  return S_OK;
}

HRESULT CXPage::get_ElementCount(LONG* count) {
  if (!count) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  *count = static_cast<LONG>(elements_.size());
  return S_OK;
}

// S_OK does not promise an element: an empty entry inside the list gives null, while a position
// outside it gives E_INVALIDARG.
HRESULT CXPage::get_Element(LONG position, IKiv2Object** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  platform::CriticalSectionLock lock(ObjectLock());
  if (position < 0 || static_cast<size_t>(position) >= elements_.size()) return E_INVALIDARG;
  *element = platform::ComPtr<IKiv2Object>(elements_[position]).Detach();
  return S_OK;
}

// Only data fields are made here; the caller adds the new one.
HRESULT CXPage::CreateElement(Kiv2DataObject type, IKiv2Object** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  if (type != Kiv2DataField) return E_INVALIDARG;
  CXField* created = nullptr;
  HRESULT hr = CXField::CreateInstance(&created);
  if (FAILED(hr)) return hr;
  if (!created) return E_FAIL;
  platform::ComPtr<IKiv2Object> field;
  hr = static_cast<IKiv2Field*>(created)->QueryInterface(IID_IKiv2Object,
                                                         field.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // A new field is initialised before it is handed out, as IPersistStreamInit expects; a field
  // without that interface is returned as it is.
  platform::ComPtr<IPersistStreamInit> persist;
  if (SUCCEEDED(field->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    persist->InitNew();
  *element = field.Detach();
  return S_OK;
}

// A position far beyond the end (more than kPositionLimit empty entries) is
// a list that cannot grow.
HRESULT CXPage::InsertElement(LONG position, IKiv2Object* element) {
  if (!element) return E_INVALIDARG;
  // A negative position means append, so -1 on a list of three puts the element at position 3.
  if (position < 0) return AddElement(element);
  platform::CriticalSectionLock lock(ObjectLock());
  try {
    // Inside the list, later entries move up: inserting at 1 in a list of three makes four
    // entries, and the old entry 1 becomes entry 2.
    if (static_cast<size_t>(position) < elements_.size()) {
      elements_.insert(elements_.begin() + position, platform::ComPtr<IKiv2Object>(element));
      return S_OK;
    }
    // The limit is tested before resizing, so a refused position leaves the list unchanged. With
    // three entries, an accepted position 5 resizes to six: entries 3 and 4 are empty and 5 holds
    // the element. Position 3 simply appends.
    if (!CZLPositionRule::AcceptsPut(position, elements_.size())) return E_OUTOFMEMORY;
    elements_.resize(static_cast<size_t>(position) + 1);
    elements_[position] = element;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CXPage::AddElement(IKiv2Object* element) {
  if (!element) return E_INVALIDARG;
  platform::CriticalSectionLock lock(ObjectLock());
  try {
    elements_.emplace_back(element);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Later entries move down by one, so positions a caller remembers past the deleted one are no
// longer right. `removed` outlives the lock and releases the element after it.
HRESULT CXPage::DeleteElement(LONG position) {
  platform::ComPtr<IKiv2Object> removed;
  platform::CriticalSectionLock lock(ObjectLock());
  if (position < 0 || static_cast<size_t>(position) >= elements_.size()) return E_INVALIDARG;
  removed = std::move(elements_[position]);
  elements_.erase(elements_.begin() + position);
  return S_OK;
}

// ---- Persistence ----------------------------------------------------------------------------

void CXPage::TakeElements(std::vector<platform::ComPtr<IUnknown>>& items) {
  // The caller holds the lock and catches bad_alloc from the resize. Each item keeps its position;
  // a null item, or one that does not offer IKiv2Object, becomes an empty entry instead of
  // shifting the rest.
  elements_.clear();
  elements_.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i])
      items[i]->QueryInterface(IID_IKiv2Object, elements_[i].ReleaseAndGetVoidAddressOf());
}

HRESULT CXPage::Save(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  const HRESULT hr = Persist::Save(flags, node);
  if (FAILED(hr)) return hr;
  ZLPositionalList items(elements_.begin(), elements_.end());
  return SavePositionalListToXml(node, u"Elements", items, true);
}

HRESULT CXPage::Load(ULONG flags, IUnknown* node) {
  platform::CriticalSectionLock lock(ObjectLock());
  HRESULT hr = Persist::Load(flags, node);
  if (FAILED(hr)) return hr;
  // Elements are dropped only once the mapped properties have loaded, so a failure there keeps the
  // old list; a failure after this point leaves the page with no elements.
  elements_.clear();
  const ElementClasses allowed(this);
  ZLPositionalList items;
  hr = LoadPositionalListFromXml(
      node, u"Elements",
      [&allowed](IXMLDOMNode* child, IUnknown** object) {
        return CreateObjectFromXml(child, object, nullptr, allowed.Set());
      },
      IID_IKiv2Object, items);
  if (FAILED(hr)) return hr;
  try {
    TakeElements(items);
  } catch (const std::bad_alloc&) {
    elements_.clear();
    return E_OUTOFMEMORY;
  }
  return hr;
}

HRESULT CXPage::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  const HRESULT hr = Persist::Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  ZLPositionalList items(elements_.begin(), elements_.end());
  return SavePositionalListToStream(stream, items);
}

HRESULT CXPage::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  platform::CriticalSectionLock lock(ObjectLock());
  // The base must read first: it leaves the stream where the element list begins. As in the XML
  // form, old elements survive a failure here but not a later one.
  HRESULT hr = Persist::Load(stream);
  if (FAILED(hr)) return hr;
  elements_.clear();
  const ElementClasses allowed(this);
  ZLPositionalList items;
  hr = LoadPositionalListFromStream(stream, allowed.Set(), IID_IKiv2Object, items);
  if (FAILED(hr)) return hr;
  try {
    TakeElements(items);
  } catch (const std::bad_alloc&) {
    elements_.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
