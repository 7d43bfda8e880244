// CZLStreamTcpHttpTunnel ("ZLSTcp.ZLStreamTcpHttpTunnel"): the HTTP proxy a
// TCP stream's outgoing connections go through. It holds the proxy's
// address and port, the Basic credentials, the list of destinations reached
// directly and whether the platform's proxy settings are used instead; the
// stream picks and connects the proxy (CZLStreamTcp::ConnectThroughTunnel)
// and then has Open ask the proxy for the path with "CONNECT".
//
// The password is write-only: it has no getter, and neither it nor the
// credentials built from it reach a log line, a status or an error text. Both
// saved forms hold it as written, since stored configurations and the copy a
// connection stream makes of its parent's state (through the binary form)
// read it back; the file layer keeps such files private.
//
// Every field is read and written under the object lock; Open copies what it
// needs under the lock and talks to the proxy without it.
#pragma once

#include <atomic>

#include <functional>
#include <span>
#include <string>

#include "IZLXmlPersistImpl.h"
#include "ZLSTcp.h"
#include "Zls.h"
#include "platform/bstr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/registrar.h"
#include "platform/sync.h"

class CZLSocket;

class CZLStreamTcpHttpTunnel : public platform::ComObjectRoot<CZLStreamTcpHttpTunnel>,
                               public platform::DispatchImpl<IZLStreamTcpHttpTunnel>,
                               public IZLSSpecifyPropPages,
                               public IZLXmlPersistImpl<CZLStreamTcpHttpTunnel>,
                               public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLStreamTcpHttpTunnel> {
  using Persist = IZLXmlPersistImpl<CZLStreamTcpHttpTunnel>;

 public:
  static constexpr LONG kDefaultPort = 80;
  // Every wait of the exchange with the proxy.
  static constexpr long kProxyWait = 400;
  // The whole exchange, the connect's own bound.
  static constexpr DWORD kReplyDeadline = 10000;
  // The proxy's reply after its status, read one byte at a time up to the
  // blank line: a proxy that never ends it is given up past this many bytes.
  static constexpr size_t kMaxProxyReplyHead = 8192;
  // A refused reply is read away before the next request or the end; a
  // proxy that keeps sending is given up past this many bytes.
  static constexpr size_t kMaxProxyDrain = 65536;
  static constexpr int kDrainPiece = 4096;
  // "HTTP/1.1 200": the status code is the three digits at 9-11.
  static constexpr int kStatusBytes = 12;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSSpecifyPropPages>(),
        Interface<IZLStreamTcpHttpTunnel>(),
        Interface<IZLStreamTcpTunnel, IZLStreamTcpHttpTunnel>(),
        Interface<IDispatch, IZLStreamTcpHttpTunnel>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<ISpecifyPropertyPages, IZLSSpecifyPropPages>(),
        Interface<IProvideClassInfo2>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // The persistence template's class data: the six fields in table order.
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamTcpHttpTunnel; }
  static const OLECHAR* XmlTagName() noexcept { return u"HttpTunnel"; }
  static const OLECHAR* XmlNamespace() noexcept;
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  // ---- IZLStreamTcpTunnel ----
  HRESULT get_Address(BSTR* pVal) override;
  HRESULT put_Address(BSTR newVal) override;
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_UserName(BSTR* pVal) override;
  HRESULT put_UserName(BSTR newVal) override;
  HRESULT put_Bypass(BSTR newVal) override;
  HRESULT get_Bypass(BSTR* pVal) override;
  HRESULT SetPassword(BSTR newVal) override;
  HRESULT Open(LONG lSocket, BSTR bstrAddress, LONG lPort) override;
  HRESULT Close(LONG lSocket) override;

  // ---- IZLStreamTcpHttpTunnel ----
  HRESULT get_IESettings(VARIANT_BOOL* pVal) override;
  HRESULT put_IESettings(VARIANT_BOOL newVal) override;

  // ---- ISpecifyPropertyPages / IZLSSpecifyPropPages ----
  HRESULT GetPages(CAUUID* pPages) override;
  HRESULT GetPagesAdvanced(tagCAUUID* pPages, LONG lAdvLevel) override;

  // The tests shorten the reply's deadline.
  void SetReplyDeadlineForTest(DWORD milliseconds) noexcept { replyDeadline_.store(milliseconds); }
  // How long the proxy's answer is waited for: the request's send, its
  // status and each byte of its head (kProxyWait unless set). Tests on a
  // loaded machine set a longer one where the wait is not what they test;
  // a refusal is still read away until kProxyWait of silence.
  void SetReplyWait(long milliseconds) noexcept { replyWait_.store(milliseconds); }

 protected:
  CZLStreamTcpHttpTunnel() = default;
  ~CZLStreamTcpHttpTunnel() = default;

 private:
  // The CONNECT exchange on a socket connected to the proxy: S_OK with the
  // socket at the first byte after the proxy's reply. `credentials` gives
  // the whole "Basic ..." value, made only when the proxy asks for it.
  HRESULT RunConnectExchange(CZLSocket& socket, const std::string& destination, LONG port,
                             const std::function<std::string()>& credentials, long wait);
  static HRESULT CopyText(const platform::Bstr& text, BSTR* out) noexcept;
  static HRESULT StoreText(platform::Bstr& field, BSTR text) noexcept;
  // "Basic " and the Base64 of the ANSI text "user:password".
  std::string BuildCredentials();

  platform::AutoCriticalSection lock_;
  std::atomic<DWORD> replyDeadline_{kReplyDeadline};
  // The fields, in the order of the property map.
  platform::Bstr address_;
  LONG port_ = kDefaultPort;
  platform::Bstr userName_;
  platform::Bstr password_;
  platform::Bstr bypass_;
  VARIANT_BOOL useSystemSettings_ = VARIANT_FALSE;
  std::atomic<long> replyWait_{kProxyWait};
};
