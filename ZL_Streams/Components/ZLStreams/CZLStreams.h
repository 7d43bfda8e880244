// CZLStreams ("ZLStreams.ZLStreams"): an ordered collection of streams with
// named properties of its own, saved and loaded as one configuration
// document. It only holds references: it never opens, closes or configures
// its streams.
#pragma once

#include <span>

#include "CZLSCollectionImpl.h"
#include "Zls.h"
#include "platform/connectionpoints.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CZLStreams : public platform::ComObjectRoot<CZLStreams>,
                   public platform::DispatchImpl<IZLStreams>,
                   public CZLSCollectionImpl<CZLStreams, IZLStream>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLStreams>,
                   public platform::ConnectionPointContainerImpl,
                   public IZLUnreadXml {
  using Collection = CZLSCollectionImpl<CZLStreams, IZLStream>;

 public:
  static constexpr bool kAggregatable = true;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IProvideClassInfo2>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
        Interface<IZLStreams>(),
        Interface<IDispatch, IZLStreams>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IConnectionPointContainer>(),
        Interface<IZLUnreadXml>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreams; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreams"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static const OLECHAR* ItemTagName() noexcept { return u"ZLStream"; }
  static const OLECHAR* ItemIndexName() noexcept { return u"zlstream_index"; }
  static const CZLAllowedClasses& ItemClasses() noexcept;

  void FinalRelease() noexcept { Collection::FinalRelease(); }

  // IZLStreams
  HRESULT get_Count(LONG* pVal) override { return EntryCount(pVal); }
  HRESULT get_Item(LONG lIndex, IZLStream** pVal) override { return EntryAt(lIndex, pVal); }
  HRESULT get__NewEnum(IUnknown** pVal) override;
  HRESULT get_NamedPropCount(LONG* pVal) override { return GetItemCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return SetItemCount(newVal); }
  HRESULT Add(IZLStream* pIZLStream) override { return AddEntry(pIZLStream); }
  HRESULT Remove(LONG lIndex) override { return RemoveEntry(lIndex); }
  HRESULT RemoveAll() override { return RemoveAllEntries(); }
  // The first item whose `Name` equals the name exactly (letter case
  // counts); items whose `Name` cannot be read are passed over.
  HRESULT GetItemByName(BSTR bstrName, IZLStream** ppVal) override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return AccessProperty(pvarKey, pvarProperty, true);
  }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return AccessProperty(pvarKey, &varProperty, false);
  }
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) noexcept override {
    return Collection::ExecuteNamed(szMethod, pvarParam);
  }

  // IZLUnreadXml
  HRESULT GetUnreadCount(LONG* pCount) override { return UnreadCount(pCount); }
  HRESULT GetUnread(LONG lIndex, IUnknown** ppElement, BSTR* pbstrCause) override {
    return UnreadAt(lIndex, ppElement, pbstrCause);
  }
  HRESULT KeepUnread(IUnknown* pElement, BSTR bstrCause) override {
    return Collection::KeepUnread(pElement, bstrCause);
  }

 private:
  // Offered for sinks; the collection fires nothing.
  platform::ConnectionPoint events_{*this, DIID__IZLStreamsEvents};
  platform::ConnectionPoint notify_{*this, IID_IPropertyNotifySink,
                                    platform::ConnectionPoint::Kind::kVtable};
};
