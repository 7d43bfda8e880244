// CZLSProtocols ("ZLStreams.ZLSProtocols"): an ordered collection of
// protocol objects with named properties of its own, saved and loaded as
// one unit. It attaches nothing to any stream.
#pragma once

#include <span>

#include "CZLSCollectionImpl.h"
#include "Zls.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

// The work is done in the collection base; what stays here is class data and short forwards from
// the COM interface to that base.
class CZLSProtocols : public platform::ComObjectRoot<CZLSProtocols>,
                      public platform::DispatchImpl<IZLSProtocols>,
                      public CZLSCollectionImpl<CZLSProtocols, IZLSProtocol>,
                      public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSProtocols> {
  using Collection = CZLSCollectionImpl<CZLSProtocols, IZLSProtocol>;

 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    // Static, because the returned span still points into this array after the call ends. IPersist
    // is a base of both IPersistStream and IPersistStreamInit, so its entry has to name which of
    // the two to go through.
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocols>(),
        Interface<IDispatch, IZLSProtocols>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  static const CLSID& XmlClsid() noexcept { return CLSID_CZLSProtocols; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLSProtocols"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static const OLECHAR* ItemTagName() noexcept { return u"ZLSProtocol"; }
  static const OLECHAR* ItemIndexName() noexcept { return u"zlsprot_index"; }
  static const CZLAllowedClasses& ItemClasses() noexcept;

  // The qualifier matters: a plain FinalRelease() would find this method again and recurse without
  // end.
  void FinalRelease() noexcept { Collection::FinalRelease(); }

  // IZLSProtocols
  HRESULT get_Count(LONG* pVal) override { return EntryCount(pVal); }
  HRESULT get_Item(LONG lIndex, IZLSProtocol** pVal) override { return EntryAt(lIndex, pVal); }
  // Enumeration is refused, with the output cleared first, so a script's For Each fails; callers
  // walk the protocols with get_Count and get_Item.
  HRESULT get__NewEnum(IUnknown** pVal) override {
    if (pVal) *pVal = nullptr;
    return E_NOTIMPL;
  }
  // Counts the named properties, not the protocols, which get_Count reports.
  HRESULT get_NamedPropCount(LONG* pVal) override { return GetItemCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return SetItemCount(newVal); }
  HRESULT Add(IZLSProtocol* pIZLSProtocol) override { return AddEntry(pIZLSProtocol); }
  HRESULT Remove(LONG lIndex) override { return RemoveEntry(lIndex); }
  HRESULT RemoveAll() override { return RemoveAllEntries(); }
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return AccessProperty(pvarKey, pvarProperty, true);
  }
  // AccessProperty takes a pointer for both directions. Here it is the address of the by-value
  // parameter, which is valid only until this call returns.
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return AccessProperty(pvarKey, &varProperty, false);
  }
  // Qualified for the same reason as FinalRelease: the unqualified name is this override.
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) noexcept override {
    return Collection::ExecuteNamed(szMethod, pvarParam);
  }
};
