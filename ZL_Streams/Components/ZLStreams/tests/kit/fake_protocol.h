// The kit's fake protocol: what the stream object, the collections and the
// monitor pages use of a protocol. Attached to a stream it keeps display and
// capture buffers under the stream's named properties and reports every
// buffer change to the stream as command 10000; it creates commands over a
// three-entry table, records Open, Close and ProcessData in the kit's log
// and can echo received data through its site; SendCommand is logged too. `Script` is persisted in
// both forms. It names the kit's pages: FakePageA at level 0 and below,
// FakePageA and FakePageB above (and a third, unregistered class when the
// probe says so). Everything else answers E_NOTIMPL.
#pragma once

#include <span>

#include "CZLNamedPropertyStore.h"
#include "IZLXmlPersistImpl.h"
#include "ZLSTestKit.h"
#include "kit_probe.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"

namespace kit {

// What both fake protocol classes do; T gives its class data (XmlClsid,
// XmlTagName, Registration) and its TypeName.
template <class T>
class FakeProtocolImpl : public platform::ComObjectRoot<T>,
                         public platform::DispatchImpl<IZLSProtocol>,
                         public IZLSBufferSite,
                         public IZLSSpecifyPropPages,
                         public IZLXmlPersistImpl<T>,
                         public CZLNamedPropertyStore {
  using Root = platform::ComObjectRoot<T>;
  using Persist = IZLXmlPersistImpl<T>;

 public:
  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Root::template Interface<IZLSProtocol>(),
        Root::template Interface<IDispatch, IZLSProtocol>(),
        Root::template Interface<IZLSBufferSite>(),
        Root::template Interface<IZLSSpecifyPropPages>(),
        Root::template Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Root::template Interface<IZLXmlPersist>(),
        Root::template Interface<IPersist, IPersistStreamInit>(),
        Root::template Interface<IPersistStreamInit>(),
        Root::template Interface<IPersistStream>(),
    };
    return map;
  }

  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return StoreLock(); }

  void FinalRelease() noexcept;

  // Echo of ProcessData through the site: a named property "Echo" set true.
  HRESULT get_ProtocolID(BSTR* pVal) override;
  HRESULT get_EnablePacket(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_EnablePacket(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_TypeName(BSTR* pVal) override { return T::TypeName(pVal); }
  HRESULT get_Configuration(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Picture(IPicture**) override { return E_NOTIMPL; }
  HRESULT get_Command(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT get_CommandName(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_CommandDesc(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT get_CommandCount(LONG*) override { return E_NOTIMPL; }
  HRESULT get_Unicode(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT put_Unicode(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT get_NamedPropCount(LONG* pVal) override { return GetItemCount(pVal); }
  HRESULT put_NamedPropCount(LONG newVal) override { return SetItemCount(newVal); }
  HRESULT get_RxWait(LONG*) override { return E_NOTIMPL; }
  HRESULT put_RxWait(LONG) override { return E_NOTIMPL; }
  HRESULT get_Script(BSTR* pVal) override;
  HRESULT put_Script(BSTR newVal) override;
  HRESULT get_CommandCategory(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT SetProtocolSite(IZLSProtocolSite* pIProtocolSite) override;
  HRESULT CreateCommand(LONG lCmdID, IZLSProtocolCommand** pIProtocolCmd) override;
  HRESULT InitCommand(LONG, IZLSProtocolCommand*) override { return E_NOTIMPL; }
  // Logs "protocol:send:" and the protocol's Script, so a test can tell
  // which instance got the command.
  HRESULT SendCommand(IZLSProtocolCommand* pCommand, IZLSProtocolCommand** ppResponse) override;
  HRESULT ProcessData(VARIANT varData, LPWSTR pszClientAddr) override;
  HRESULT GetNamedProperty(VARIANT* pvarKey, VARIANT* pvarProperty) override {
    return AccessProperty(pvarKey, pvarProperty, true);
  }
  HRESULT PutNamedProperty(VARIANT* pvarKey, VARIANT varProperty) override {
    return AccessProperty(pvarKey, &varProperty, false);
  }
  HRESULT ExecuteNamed(BSTR, VARIANT*) noexcept override { return S_OK; }
  HRESULT ReceiveCommand(IZLSProtocolCommand**) override { return E_NOTIMPL; }
  HRESULT GetCmdInfoByName(BSTR, LONG*, LONG*, BSTR*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetCmdInfoById(LONG, LONG*, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  HRESULT Open() override;
  HRESULT Close() override;

  // IZLSBufferSite
  HRESULT OnBufferChange(IDispatch* pDispBuf, VARIANT_BOOL vbUpdate, LONG lOffset, LONG lLength,
                         VARIANT varData) override;

  // ISpecifyPropertyPages, IZLSSpecifyPropPages
  HRESULT GetPages(CAUUID* pPages) override { return GetPagesAdvanced(pPages, 0); }
  HRESULT GetPagesAdvanced(CAUUID* pPages, LONG lAdvLevel) override;

  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

 private:
  HRESULT AttachBuffers(IZLSProtocolSite* site) noexcept;
  void DetachBuffers() noexcept;

  Counted counted_{kProtocol};
  platform::Bstr script_;
  IZLSProtocolSite* site_ = nullptr;  // not counted: the stream holds the protocol
  platform::ComPtr<IZLSBuffer> buffers_[2];
};

}  // namespace kit

// Its TypeName is "Fake Protocol".
class FakeProtocol : public kit::FakeProtocolImpl<FakeProtocol> {
 public:
  static const platform::ClassRegistration& Registration() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_FakeProtocol; }
  static const OLECHAR* XmlTagName() noexcept { return u"FakeProtocol"; }
  static HRESULT TypeName(BSTR* pVal) noexcept {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(u"Fake Protocol");
    return *pVal ? S_OK : E_OUTOFMEMORY;
  }
};

// The same in another class of the protocol category; its TypeName is the
// probe's scripted text ("Fake Protocol 2" unless told otherwise; none makes
// it fail).
class FakeProtocol2 : public kit::FakeProtocolImpl<FakeProtocol2> {
 public:
  static const platform::ClassRegistration& Registration() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_FakeProtocol2; }
  static const OLECHAR* XmlTagName() noexcept { return u"FakeProtocol2"; }
  static HRESULT TypeName(BSTR* pVal) noexcept;
};
