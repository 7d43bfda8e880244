// CZLStreamIpx: the IPX transport on the stream base. The stream sends its
// bytes as IPX broadcast datagrams (at most 545 bytes each) to the socket
// number `Socket` and, with EnableRx, receives every datagram sent to that
// socket number, naming its sender by the IPX address text
// "NNNNNNNN.NNNNNNNNNNNN.SSSS". `IgnoreLocal` drops the datagrams this
// host sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "CZLSocket.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "XmlPropMapEntry.h"
#include "ZLSIpx.h"
#include "platform/ipx.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

class CZLStreamIpx : public CZLStreamImpl<CZLStreamIpx, IZLStreamIpx>,
                     public CZLTransportPages<CZLStreamIpx> {
  using Base = CZLStreamImpl<CZLStreamIpx, IZLStreamIpx>;

 public:
  static constexpr UINT kIconId = 201;
  static constexpr LONG kMaxSocket = 65535;
  // The largest piece a write sends.
  static constexpr ULONG kPiece = 545;
  // The largest datagram when the socket cannot tell.
  static constexpr int kFallbackMaxMessage = 512;
  static constexpr LONG kDefaultSendWait = 60000;
  static constexpr long kReceiveWait = 500;
  // The pace of the displays: after an open, and after each datagram sent.
  static constexpr DWORD kOpenPause = 100;
  static constexpr DWORD kPiecePause = 10;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamIpx; }
  static const platform::ClassRegistration& Registration() noexcept;
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamIpx"; }

  // The address text: network, node and socket number in upper-case
  // hexadecimal, two digits per byte in the order they lie, "." between.
  static std::u16string AddressText(const platform::SOCKADDR_IPX& address);

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamIpx ----
  HRESULT get_Socket(LONG* pVal) override;
  HRESULT put_Socket(LONG newVal) override;
  HRESULT get_IgnoreLocal(VARIANT_BOOL* pVal) override;
  HRESULT put_IgnoreLocal(VARIANT_BOOL newVal) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;

  // Test seams.
  bool HasSocket() const noexcept { return socket_.HasSocket(); }
  int MaxMessageSize() const noexcept { return maxMessage_.load(); }
  using Base::SetThreadStopBound;

 protected:
  CZLStreamIpx() = default;
  ~CZLStreamIpx() = default;

 private:
  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  bool Stopping() const noexcept;

  std::atomic<LONG> socketNumber_{0};
  std::atomic<VARIANT_BOOL> ignoreLocal_{VARIANT_FALSE};

  CZLSocket socket_{platform::ws::kAfIpx};
  // Set by _Open, read by the hooks that run beside it.
  mutable std::mutex addressLock_;
  platform::SOCKADDR_IPX destination_{};
  platform::SOCKADDR_IPX local_{};
  std::atomic<int> maxMessage_{platform::ipx::kMaxData};
};
