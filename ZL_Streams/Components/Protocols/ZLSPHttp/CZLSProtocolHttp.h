// CZLSProtocolHttp ("ZLSPHttp.ZLSProtocolHttp"): protocol commands over any
// stream as HTTP/1.0 messages. As a client it writes a request, waits for
// the response and answers one 401 or 407 challenge with Basic credentials;
// as a server its reader assembles requests, checks Basic credentials with
// the platform's account check when Authentication is AuthBasic, and hands
// them to the stream. Content travels raw or persisted (a VARIANT as the
// binary record or as XML).
#pragma once

#include <atomic>
#include <span>
#include <string>

#include "CZLSHttpReader.h"
#include "CZLSProtocolImpl.h"
#include "IZLXmlPersistImpl.h"
#include "Kiv2.h"
#include "ZLSPHttp.h"
#include "Zls.h"
#include "platform/object.h"
#include "platform/registrar.h"

class CZLSProtocolHttp : public CZLSProtocolImpl<CZLSProtocolHttp, IZLSProtocolHttp>,
                         public IZLXmlPersistImpl<CZLSProtocolHttp>,
                         public IZLSSpecifyPropPages,
                         public IZLCAMethodInfo {
  using Base = CZLSProtocolImpl<CZLSProtocolHttp, IZLSProtocolHttp>;
  using Persist = IZLXmlPersistImpl<CZLSProtocolHttp>;

 public:
  static constexpr LONG kDefaultAbortTimeout = 10000;
  static constexpr LONG kDefaultRxWait = 30000;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSProtocolHttp>(),
        Interface<IZLSProtocol, IZLSProtocolHttp>(),
        Interface<IDispatch, IZLSProtocolHttp>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IZLSSpecifyPropPages>(),
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Interface<IZLCAMethodInfo>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLSProtocolHttp; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLSProtocolHttp"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const ZLSCommandInfo* CommandInfo(ULONG* count) noexcept;

  CZLSProtocolHttp() noexcept;
  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept override;

  using Base::ObjectLock;

  // IZLSProtocol
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT get_TypeName(BSTR* pVal) override;
  HRESULT get_Configuration(BSTR* pVal) override;
  HRESULT get_Picture(IPicture** pVal) override;
  HRESULT put_EnablePacket(VARIANT_BOOL newVal) override;
  HRESULT SetProtocolSite(IZLSProtocolSite* pIProtocolSite) override;
  HRESULT InitCommand(LONG lCmdID, IZLSProtocolCommand* pIProtocolCmd) override;
  HRESULT SendCommand(IZLSProtocolCommand* pIProtocolCmd,
                      IZLSProtocolCommand** ppICmdResp) override;

  // IZLSProtocolHttp
  HRESULT get_PersistFormat(PersistContentFormat* pVal) override;
  HRESULT put_PersistFormat(PersistContentFormat newVal) override;
  HRESULT get_AbortTimeout(LONG* pVal) override;
  HRESULT put_AbortTimeout(LONG newVal) override;
  HRESULT get_Authentication(AuthenticationType* pVal) override;
  HRESULT put_Authentication(AuthenticationType newVal) override;
  HRESULT put_Authorization(BSTR bstrUserName, BSTR newVal) override;
  HRESULT put_ProxyAuthorization(BSTR bstrUserName, BSTR newVal) override;
  HRESULT SendHTTPCmd(LONG lCmdID, BSTR bstrHost, VARIANT varSourceID, VARIANT varDestID,
                      BSTR bstrName, BSTR bstrUserName, BSTR bstrPassword, LONG lFlags,
                      VARIANT varContent, IZLSProtocolCommand** ppCmdResp) override;
  HRESULT SendHTTPResponse(LONG lStatusCode, BSTR bstrStatusPhrase, VARIANT varSourceID,
                           VARIANT varDestID, BSTR bstrName, LONG lFlags, VARIANT varContent,
                           IZLSProtocolCommand** ppCmdResp) override;

  // IZLSSpecifyPropPages: the protocol has no pages.
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) override;

  // IZLCAMethodInfo: the general rules over IZLSProtocolHttp.
  HRESULT DescribeMethods(IZLCAMessage** ppMessage) override;

  // The named items travel with the settings.
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

  // For the reader: the server check of one complete message (S_OK or
  // S_FALSE to deliver it, a failure to drop it; a refused request has its
  // 401 reply sent here), the hand-over, and the settings it reads.
  HRESULT AuthorizeReceived(IZLSProtocolCommand* command) noexcept;
  HRESULT DeliverReceived(LONG kind, IZLSProtocolCommand* command) noexcept {
    return DeliverCommand(kind, command);
  }
  LONG AbortTimeoutValue() const noexcept { return abortTimeout_.load(); }
  bool PacketsEnabled() const noexcept { return EnablePacketValue() != VARIANT_FALSE; }

  // "Basic " and the Base64 of "user:password" in Windows-1252.
  static std::u16string MakeBasicCredentials(std::u16string_view user,
                                             std::u16string_view password);
  // The server side of Basic: the token of `credentials` checked with the
  // platform's account check.
  static HRESULT CheckBasicLogon(const VARIANT& credentials) noexcept;

  // The member rows of the persisted credentials.
  VARIANT authorization_;
  VARIANT proxyAuthorization_;
  LONG authentication_ = AuthNone;

 protected:
  void OnProcessData(const BYTE* data, ULONG length, BSTR clientAddress) override;

 private:
  struct Message {
    platform::Variant head;
    platform::Variant content;
  };
  HRESULT BuildMessage(IZLSProtocolCommand* command, Message& message) noexcept;
  HRESULT BuildHead(IZLSProtocolCommand* command, std::string& head) noexcept;
  HRESULT EncodeContent(const VARIANT& content, LONG format, bool wide, platform::Variant& out,
                        ULONG& length) noexcept;
  HRESULT SendHttpMessage(IZLSProtocolCommand* command, IZLSProtocolCommand** response) noexcept;
  HRESULT Transmit(IZLSProtocolCommand* command, IZLSProtocolCommand** response) noexcept;
  HRESULT PutCredentials(VARIANT& target, BSTR user, BSTR password) noexcept;

  PersistContentFormat persistFormat_ = PersistStream;  // under the object lock
  std::atomic<LONG> abortTimeout_{kDefaultAbortTimeout};
  IZLSProtocolSite* site_ = nullptr;        // under the object lock; not counted
  platform::ComPtr<IPictureDisp> picture_;  // under the object lock
  CZLSHttpReader reader_;
};
