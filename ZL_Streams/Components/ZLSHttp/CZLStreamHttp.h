// CZLStreamHttp: the HTTP transport on the stream base. Its client half
// sends every block written to the stream as the body of one request to
// `Url` and hands the response back as received data; StreamIO makes one
// request and returns the response to its caller. Its server half (a small
// HTTP/1.0 server on `Port`) listens here and serves in the listen thread.
//
// One request runs at a time on the client connection (the request lock);
// the object lock guards the settings only, so Close and the settings never
// wait for a server. A request ends with E_ABORT within about a second of
// the stream's stop event.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CZLInetConnection.h"
#include "CZLSocket.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "WinsockStartup.h"
#include "XmlPropMapEntry.h"
#include "ZLSHttp.h"
#include "platform/bstr.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

// The page that edits the HTTP settings.
inline constexpr CLSID CLSID_CZLSPPHttp = platform::MakeGuid("41083605-CFD4-4E2B-AC20-A51A48B81B5D");

inline constexpr const char16_t* kStreamHttpProgId = u"ZLSHttp.ZLStreamHttp";

class CZLStreamHttp : public CZLStreamImpl<CZLStreamHttp, IZLStreamHttp>,
                      public CZLTransportPages<CZLStreamHttp> {
  using Base = CZLStreamImpl<CZLStreamHttp, IZLStreamHttp>;

 public:
  // The icon of the class's `Picture`.
  static constexpr UINT kIconId = 201;
  // The largest request body and terminator set StreamIO takes.
  static constexpr ULONG kStreamIoLimit = 65536;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamHttp; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the HTTP page, then the HTTP settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamHttp"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamHttp ----
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_Verb(BSTR* pVal) override;
  HRESULT put_Verb(BSTR newVal) override;
  HRESULT get_Url(BSTR* pVal) override;
  HRESULT put_Url(BSTR newVal) override;
  HRESULT get_User(BSTR* pVal) override;
  HRESULT put_User(BSTR newVal) override;
  HRESULT get_Password(BSTR* pVal) override;
  HRESULT put_Password(BSTR newVal) override;
  HRESULT get_ProxyUser(BSTR* pVal) override;
  HRESULT put_ProxyUser(BSTR newVal) override;
  HRESULT get_ProxyPassword(BSTR* pVal) override;
  HRESULT put_ProxyPassword(BSTR newVal) override;
  HRESULT get_LocalIP(BSTR* pVal) override;
  HRESULT put_LocalIP(BSTR newVal) override;
  HRESULT get_KeepClientConnected(VARIANT_BOOL* pVal) override;
  HRESULT put_KeepClientConnected(VARIANT_BOOL newVal) override;
  HRESULT get_WebPath(BSTR* pVal) override;
  HRESULT put_WebPath(BSTR newVal) override;
  HRESULT get_Connections(LONG lIndex, BSTR* pVal) override;
  HRESULT get_ConnectionCount(LONG* pVal) override;

  // One request with the body, its response to the caller.
  HRESULT StreamIO(VARIANT varTxData, VARIANT* pvarRxData, VARIANT* pvarRxSize,
                   VARIANT varEnd) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;

  // Starts the thread that accepts the server half's connections. The
  // server half is not built yet: E_NOTIMPL, which _Open passes over.
  HRESULT StartListenThread();

  // ---- For tests ----
  using Base::SetThreadStopBound;
  CZLInetConnection& ClientForTest() noexcept { return *client_; }

 protected:
  CZLStreamHttp() = default;
  ~CZLStreamHttp() = default;

 private:
  // One connection of the server half.
  struct ServerConnection {
    std::u16string peer;  // dotted IPv4 address
    CZLSocket socket;
  };

  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  HRESULT GetText(const platform::Bstr& setting, BSTR* pVal) noexcept;
  HRESULT PutText(platform::Bstr& setting, BSTR newVal, DISPID dispid) noexcept;
  bool ClientUp() const;
  // The status "StreamIO" with `hr`, then `hr`.
  HRESULT StreamIoFailure(HRESULT hr);

  platform::Bstr verb_, url_, user_, password_, proxyUser_, proxyPassword_, localIp_, webPath_;
  WORD port_ = 80;
  VARIANT_BOOL keepClientConnected_ = VARIANT_FALSE;

  WinsockStartup winsock_;
  // Made at construction, shared so a request that outlives a release
  // keeps it.
  std::shared_ptr<CZLInetConnection> client_;
  // Serves one request at a time on the client connection.
  std::mutex requestLock_;
  // What the hooks that take no object lock read: the host of the client
  // connection (for the monitor while its connection handle is open) and a
  // copy of `Verb` (for writes).
  std::u16string monitorHost_;
  std::u16string writeVerb_ = u"POST";
  mutable std::mutex hookLock_;
  CZLSocket listener_;
  std::vector<std::unique_ptr<ServerConnection>> serverConnections_;
};
