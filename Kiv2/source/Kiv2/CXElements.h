// CXElements: an ordered list of any message-model elements.
#pragma once

#include "CZLCAElementsImpl.h"
#include "Kiv2.h"
#include "platform/dispatchimpl.h"

// Unlike CXCommands, adds no methods for its items and no BeforeAdd of its own: it only fills in
// the static hooks, and the list behaviour comes from the base.
class CXElements : public CZLCAElementsImpl<CXElements, IZLCAElements>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CXElements> {
 public:
  static constexpr OLECHAR kTypename[] = u"Elements";

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // The collection is itself an element, so IZLCAElement and IDispatch are both reached through
    // IZLCAElements, which keeps one path to each.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLCAElements>(),
        Interface<IZLCAElement, IZLCAElements>(),
        Interface<IDispatch, IZLCAElements>(),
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

  static const CLSID& XmlClsid() noexcept { return CLSID_CXElements; }
  static const OLECHAR* XmlTagName() noexcept { return u"Elements"; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;

  // Null because the items share no single class; CXCommands names one here. What the items have
  // in common is the interface ItemIid returns, and ItemClasses sets the limits.
  static const CLSID* ItemClass() noexcept { return nullptr; }
  static const IID& ItemIid() noexcept { return IID_IZLCAElement; }
  // The element classes the element base creates, but the schema.
  static const CZLAllowedClasses& ItemClasses() noexcept;
};
