/*
 * Holds two variants and two LONG alignments that can be read and written through property
 * accessors or through XML. Both routes meet in the same members: the accessors touch them
 * directly, while the map from GetXmlPropMap gives the persistence base their offsets. The
 * constructor must make the variants valid before anything clears or copies into them, and the
 * destructor releases them before the lock goes.
 */
#include "CXStyle.h"

#include "XmlPropMapPages.h"

namespace {

// A style holds plain values: a "vt" that names an object creates nothing.
constexpr CZLAllowedClasses kNoClasses{};

constexpr XmlPropMapEntry ValueRow(const OLECHAR* path, ULONG offset) noexcept {
  XmlPropMapEntry row = XmlMemberRow(path, offset, sizeof(VARIANT), VT_VARIANT);
  row.allowedClasses = &kNoClasses;
  return row;
}

}  // namespace

XmlPropMapEntry* CXStyle::GetXmlPropMap(ULONG* count) noexcept {
  // Built on the first call and shared by later ones, so the rows carry offsets into a CXStyle
  // rather than addresses. The variants get ValueRow's class limit; the plain LONGs need none.
  static auto map = MakeXmlPropMap(std::array{
      ValueRow(u"bkgnd/color", ZL_XML_MEMBER_OFFSET(CXStyle, bkColor_)),
      ValueRow(u"bkgnd/img", ZL_XML_MEMBER_OFFSET(CXStyle, bkImage_)),
      XmlMemberRow(u"align/horizontal", ZL_XML_MEMBER_OFFSET(CXStyle, horizontalAlign_),
                   sizeof(LONG), VT_I4),
      XmlMemberRow(u"align/vertical", ZL_XML_MEMBER_OFFSET(CXStyle, verticalAlign_), sizeof(LONG),
                   VT_I4),
  });
  return XmlPropMapOf(map, count);
}

HRESULT CXStyle::CreateInstance(CXStyle** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  platform::ComObject<CXStyle>* object = nullptr;
  const HRESULT hr = platform::ComObject<CXStyle>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  *out = object;
  return S_OK;
}

CXStyle::CXStyle() noexcept {
  VariantInit(&bkColor_);
  VariantInit(&bkImage_);
  InitializeCriticalSectionAndSpinCount(&lock_, 0);
}

CXStyle::~CXStyle() {
  // Members are destroyed after this body, so without this reset the marshaler would be released
  // when the lock and both variants are already gone.
  marshaler_.Reset();
  VariantClear(&bkColor_);
  VariantClear(&bkImage_);
  DeleteCriticalSection(&lock_);
}

// The marshaler is held for the threading model "both" and never handed out.
HRESULT CXStyle::FinalConstruct() noexcept {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(),
                                       marshaler_.ReleaseAndGetAddressOf());
}

HRESULT CXStyle::GetValue(const VARIANT& held, VARIANT* value) noexcept {
  if (!value) return E_POINTER;
  // The out parameter may hold garbage, and VariantCopy clears its target first; without the init
  // it could free a random pointer.
  VariantInit(value);
  return VariantCopy(value, &held);
}

// A by-reference value is stored as what it refers to: a stored reference
// would point into the caller's memory once the call returns.
HRESULT CXStyle::PutValue(VARIANT& held, const VARIANT& value) noexcept {
  VariantClear(&held);
  return VariantCopyInd(&held, &value);
}

HRESULT CXStyle::get_bkColor(VARIANT* value) { return GetValue(bkColor_, value); }
HRESULT CXStyle::put_bkColor(VARIANT value) { return PutValue(bkColor_, value); }
HRESULT CXStyle::get_bkImage(VARIANT* value) { return GetValue(bkImage_, value); }
HRESULT CXStyle::put_bkImage(VARIANT value) { return PutValue(bkImage_, value); }

HRESULT CXStyle::get_HorizontalAlign(LONG* value) {
  if (!value) return E_POINTER;
  *value = horizontalAlign_;
  return S_OK;
}
HRESULT CXStyle::put_HorizontalAlign(LONG value) {
  horizontalAlign_ = value;
  return S_OK;
}
HRESULT CXStyle::get_VerticalAlign(LONG* value) {
  if (!value) return E_POINTER;
  *value = verticalAlign_;
  return S_OK;
}
HRESULT CXStyle::put_VerticalAlign(LONG value) {
  verticalAlign_ = value;
  return S_OK;
}

HRESULT CXStyle::Save(ULONG flags, IUnknown* node) {
  platform::ComPtr<IXMLDOMElement> element;
  // Both checks come before the write: a null node or a non-element gives E_NOINTERFACE, and an
  // element without an owner document gives E_FAIL, with nothing written.
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  platform::ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  // A value that cannot be written is skipped: the others still go out.
  Persist::Save(flags, node);
  return S_OK;
}

HRESULT CXStyle::Load(ULONG flags, IUnknown* node) { return Persist::Load(flags, node); }

HRESULT CXStyle::GetPages(CAUUID* pages) {
  return GetXmlPropMapPages(GetXmlPropMap(nullptr), pages);
}
