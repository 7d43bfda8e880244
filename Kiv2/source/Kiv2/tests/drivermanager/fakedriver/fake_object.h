// CFakeObject: an object of the core's category that is no driver; counts
// the instances created, so tests see that nothing made one.
#pragma once

#include "CKiv2ObjectImpl.h"
#include "FakeDriver.h"

class CFakeObject : public CKiv2ObjectImpl<CFakeObject, IFakeObject, zl_typeinfo::CFakeObject> {
 public:
  CFakeObject() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CFakeObject; }
  static const OLECHAR* XmlTagName() noexcept { return u"FakeObject"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static constexpr UINT kTypenameId = 103;

  HRESULT get_InstancesCreated(LONG* value) override;
};
