// CZLSProtocolCommand ("ZLStreams.ZLSProtocolCommand"): one command of a
// stream protocol: an id with the name, description and category its
// protocol's command table gives it, an ordered list of named or positional
// parameters, the raw packet and a set of named properties.
//
// A protocol creates its commands in-process and hands over its table:
//
//   platform::ComObject<CZLSProtocolCommand>* command = nullptr;
//   HRESULT hr = platform::ComObject<CZLSProtocolCommand>::CreateInstance(&command);
//   platform::ComPtr<IZLSProtocolCommand> held(command);   // the first reference
//   command->SetCommandTable(protocolId, kTable, std::size(kTable));
//
// A command created by ProgID has no table and no protocol id.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "CZLNamedItem.h"
#include "CZLNamedPropertyStore.h"
#include "IZLXmlPersistImpl.h"
#include "ZLSCommandInfo.h"
#include "Zls.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

class CZLSProtocolCommand : public platform::ComObjectRoot<CZLSProtocolCommand>,
                            public platform::DispatchImpl<IZLSProtocolCommand>,
                            public IZLXmlPersistImpl<CZLSProtocolCommand>,
                            public IZLSSpecifyPropPages,
                            public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSProtocolCommand>,
                            public CZLNamedPropertyStore {
  using Persist = IZLXmlPersistImpl<CZLSProtocolCommand>;

 public:
  // Positions a put by number may name (and SetParamName may grow to).
  static constexpr LONG kMaxParamPosition = 100;
  // Bounds of the saved forms: a stream holds at most this many
  // parameters, an XML "Params" element fewer children than this, and an
  // "itemindex" runs from 1 to this.
  static constexpr LONG kMaxStoredParams = 200;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocolCommand>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersistStream>(),
        Interface<IPersistStreamInit>(),
        Interface<IZLSSpecifyPropPages>(),
        Interface<IDispatch, IZLSProtocolCommand>(),
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // The persistence template's class data.
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLSProtocolCommand; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLSProtocolCommand"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return StoreLock(); }

  // The creating protocol's id and command table (not owned; it must
  // outlive the command). An empty table counts as none.
  HRESULT SetCommandTable(BSTR protocolId, const ZLSCommandInfo* table, ULONG count) noexcept;

  // IZLSProtocolCommand
  HRESULT get_ProtocolID(BSTR* pVal) override;
  HRESULT get_CommandID(LONG* pVal) override;
  HRESULT put_CommandID(LONG newVal) override;
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT get_TypeName(BSTR* pVal) override;
  HRESULT get_Configuration(BSTR* pVal) override;
  HRESULT get_Params(VARIANT varKey, VARIANT* pVal) override;
  HRESULT put_Params(VARIANT varKey, VARIANT newVal) override;
  HRESULT get_ParamName(LONG lIndex, BSTR* pVal) override;
  HRESULT get_ParamCount(LONG* pVal) override;
  HRESULT get_Packet(VARIANT* pVal) override;
  HRESULT put_Packet(VARIANT newVal) override;
  HRESULT get_NamedPropCount(LONG* pVal) override;
  HRESULT put_NamedPropCount(LONG newVal) override;
  HRESULT get_Category(LONG* pVal) override;
  HRESULT ClearParams() override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override;
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override;
  // The store's named-action handler and the interface member at once.
  HRESULT ExecuteNamed(BSTR szMethod, VARIANT* pvarParam) noexcept override;
  HRESULT SetParamName(LONG lIndex, BSTR bstrName) override;
  HRESULT Clone(IZLSProtocolCommand** ppClone) override;

  // CZLNamedPropertyStore
  HRESULT AccessProperty(VARIANT* key, VARIANT* value, bool get) noexcept override;

  // IZLXmlPersist: the named properties, the parameters, then the map.
  using Persist::Clone;
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;

  // IPersistStreamInit and IPersistStream: the store, the parameters, then
  // the map's state block. The save leaves the dirty flag alone.
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

  // IZLSSpecifyPropPages
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) override;

 private:
  // The position `key` names, or -1.
  LONG FindParamIndex(const VARIANT& key) noexcept;
  // Appends a parameter taking `name` over; false when memory runs out
  // (`name` is then freed).
  bool AppendParam(BSTR name, const VARIANT& value) noexcept;
  // Unnamed empty parameters until there are `count`.
  bool GrowParams(LONG count) noexcept;
  HRESULT SaveParamsToXml(IXMLDOMElement* element) noexcept;
  HRESULT LoadParamsFromXml(IXMLDOMElement* element) noexcept;
  HRESULT LoadParamFromXml(IXMLDOMNode* child) noexcept;
  HRESULT SaveParamsToStream(IStream* stream) noexcept;
  HRESULT LoadParamsFromStream(IStream* stream) noexcept;

  platform::Bstr protocolId_;
  const ZLSCommandInfo* table_ = nullptr;
  ULONG tableCount_ = 0;
  LONG commandId_ = 0;
  platform::Bstr name_;
  platform::Bstr description_;
  LONG category_ = 0;
  platform::Variant packet_;
  std::vector<std::unique_ptr<CZLNamedItem>> params_;
};
