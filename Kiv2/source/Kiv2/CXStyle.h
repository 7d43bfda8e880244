// CXStyle: the display style of a field or a page: a background colour and
// image and two alignments. A small persistent value, not a tree object: it
// has no name, parent or children.
#pragma once

#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "XmlPropMapEntry.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"
#include "platform/variant.h"

class CXStyle : public platform::ComObjectRoot<CXStyle>,
                public platform::DispatchImpl<IKiv2Style>,
                public IZLXmlPersistImpl<CXStyle>,
                public ISpecifyPropertyPages,
                public platform::ProvideClassInfo2Impl<zl_typeinfo::CXStyle> {
  using Persist = IZLXmlPersistImpl<CXStyle>;

 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IKiv2Style>(),
        Interface<IDispatch, IKiv2Style>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  // Created in process by the core's own code (template import, pages):
  // the object comes back with a count of 0 and the caller takes the first
  // reference.
  static HRESULT CreateInstance(CXStyle** out) noexcept;

  static const CLSID& XmlClsid() noexcept { return CLSID_CXStyle; }
  static const OLECHAR* XmlTagName() noexcept { return u"Style"; }
  static const OLECHAR* XmlNamespace() noexcept { return kKiv2XmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  CRITICAL_SECTION* ObjectLock() noexcept { return &lock_; }

  HRESULT FinalConstruct() noexcept;

  // ---- IKiv2Style ----
  // The accessors take no lock: a caller that shares one style between
  // threads serialises its own calls.
  HRESULT get_bkColor(VARIANT* value) override;
  HRESULT put_bkColor(VARIANT value) override;
  HRESULT get_bkImage(VARIANT* value) override;
  HRESULT put_bkImage(VARIANT value) override;
  HRESULT get_HorizontalAlign(LONG* value) override;
  HRESULT put_HorizontalAlign(LONG value) override;
  HRESULT get_VerticalAlign(LONG* value) override;
  HRESULT put_VerticalAlign(LONG value) override;

  // ---- IZLXmlPersist: an element without a document cannot take values ----
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;

  // ---- ISpecifyPropertyPages: the map names no page ----
  HRESULT GetPages(CAUUID* pages) override;

 protected:
  CXStyle() noexcept;
  ~CXStyle();

 private:
  static HRESULT GetValue(const VARIANT& held, VARIANT* value) noexcept;
  static HRESULT PutValue(VARIANT& held, const VARIANT& value) noexcept;

  VARIANT bkColor_;
  VARIANT bkImage_;
  LONG horizontalAlign_ = 0;
  LONG verticalAlign_ = 0;
  CRITICAL_SECTION lock_;
  platform::ComPtr<IUnknown> marshaler_;
};
