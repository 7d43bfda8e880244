// CXMessages: an ordered list of messages.
#pragma once

#include "CZLCAElementsImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// The base list keeps the items, and the static functions here tell it which class and interface
// an item has and under which tag the list is written. The lookups add typed access: they cast
// stored elements to IZLCAMessage without a runtime check, so the list must hold nothing else.
class CXMessages : public CZLCAElementsImpl<CXMessages, IZLCAMessages>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CXMessages> {
 public:
  static constexpr OLECHAR kTypename[] = u"Elements";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The table is static because the returned span only points at it. Two-argument entries reach
    // a base interface by way of the derived one named second.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAMessages>(),
        Interface<IZLCAElements, IZLCAMessages>(),
        Interface<IZLCAElement, IZLCAMessages>(),
        Interface<IDispatch, IZLCAMessages>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IZLAttributes>(),
        Interface<ISpecifyPropertyPages>(),
        Interface<IPersistFile>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const CLSID& XmlClsid() noexcept { return CLSID_CXMessages; }
  static const OLECHAR* XmlTagName() noexcept { return u"Messages"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  static const CLSID* ItemClass() noexcept { return &CLSID_CXMessage; }
  static const IID& ItemIid() noexcept { return IID_IZLCAMessage; }
  static const CZLAllowedClasses& ItemClasses() noexcept;

  // ---- IZLCAMessages ----
  HRESULT get_Message(LONG index, IZLCAMessage** message) override;
  HRESULT GetMessageByID(VARIANT id, IZLCAMessage** message) override;
  HRESULT GetMessageByName(BSTR name, IZLCAMessage** message) override;

 private:
  // The position is not checked and no reference is added: the caller must hold the lock, have
  // tested the range, and add a reference before the pointer leaves the lock. The result can be
  // null.
  IZLCAMessage* MessageAt(size_t position) const noexcept {
    return static_cast<IZLCAMessage*>(items_[position].Get());
  }
};
