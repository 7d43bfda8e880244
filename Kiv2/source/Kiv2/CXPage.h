// CXPage: a data object describing one page: an ordered list of data
// objects (its elements) and one style, kept and persisted for automation
// clients. Elements are not children: the page gives them no parent or
// name, never connects them, and keeps them in its own list ("Elements").
//
// Locks: the object lock guards the list and the style; elements and the
// style are handed out with a reference taken under it. Loading creates an
// element only from the classes the page accepts as children.
#pragma once

#include <vector>

#include "CKiv2ObjectImpl.h"
#include "Kiv2.h"
#include "platform/comptr.h"

class CXPage : public CKiv2ObjectImpl<CXPage, IKiv2Page, zl_typeinfo::CXPage> {
  using Base = CKiv2ObjectImpl<CXPage, IKiv2Page, zl_typeinfo::CXPage>;

 public:
  static constexpr bool kAggregatable = true;
  static constexpr UINT kTypenameId = 118;
  static constexpr UINT kTypeImageId = 266;
  static constexpr UINT kFilterTextId = 117;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXPage; }
  static const OLECHAR* XmlTagName() noexcept { return u"Page"; }
  static const OLECHAR* FilePattern() noexcept { return u"*.xpag"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  void FinalRelease() noexcept;

  // ---- IKiv2Page ----
  HRESULT get_Style(IKiv2Style** style) override;
  HRESULT put_Style(IKiv2Style* style) override;
  HRESULT get_ElementCount(LONG* count) override;
  HRESULT get_Element(LONG position, IKiv2Object** element) override;
  HRESULT CreateElement(Kiv2DataObject type, IKiv2Object** element) override;
  HRESULT InsertElement(LONG position, IKiv2Object* element) override;
  HRESULT AddElement(IKiv2Object* element) override;
  HRESULT DeleteElement(LONG position) override;

  // ---- Persistence: the map, then the elements; children are not saved ----
  using Base::Load;
  using Base::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

 protected:
  CXPage() noexcept = default;

 private:
  friend Base;
  using Persist = IZLXmlPersistImpl<CXPage>;

  void TakeElements(std::vector<platform::ComPtr<IUnknown>>& items);

  std::vector<platform::ComPtr<IKiv2Object>> elements_;  // a null entry is empty
  platform::ComPtr<IKiv2Style> style_;
};
