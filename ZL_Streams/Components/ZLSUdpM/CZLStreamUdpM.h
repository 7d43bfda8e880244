// CZLStreamUdpM: the UDP multicast transport on the stream base. With
// EnableRx the stream joins the group `Address` on every interface and hands
// each datagram sent to the group at `Port` to the stream, with its
// sender's address; with EnableTx it sends the stream's bytes to the group,
// in datagrams of at most 512 bytes, with the time-to-live `TTL`.
// `IgnoreLocal` keeps this host's own datagrams from its receivers (the
// multicast loopback option of the sending socket).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "CZLSocket.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "XmlPropMapEntry.h"
#include "ZLSUdpM.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

class CZLStreamUdpM : public CZLStreamImpl<CZLStreamUdpM, IZLStreamUdpM>,
                      public CZLTransportPages<CZLStreamUdpM> {
  using Base = CZLStreamImpl<CZLStreamUdpM, IZLStreamUdpM>;

 public:
  static constexpr UINT kIconId = 201;
  static constexpr LONG kDefaultPort = 4444;
  static constexpr LONG kMaxPort = 65535;
  static constexpr LONG kDefaultTtl = 64;
  static constexpr LONG kMaxTtl = 255;
  // The largest datagram a write sends.
  static constexpr ULONG kPiece = 512;
  // A write's limit when TxWait gives none.
  static constexpr LONG kDefaultSendWait = 60000;
  // How long one receive waits before the loop looks again.
  static constexpr long kReceiveWait = 500;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamUdpM; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the multicast page, then the multicast settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamUdpM"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamUdpM ----
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_Address(BSTR* pVal) override;
  HRESULT put_Address(BSTR newVal) override;
  HRESULT get_TTL(LONG* pVal) override;
  HRESULT put_TTL(LONG newVal) override;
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
  std::u16string _GetMonitorAddress() override { return {}; }

  // Test seams: whether the stream holds its receiving socket, and an
  // option of its sending socket (E_HANDLE without one).
  bool HasReceiveSocket() const noexcept { return receiver_.HasSocket(); }
  HRESULT GetSendOption(platform::ws::SocketOption option, int* value) const noexcept {
    return sender_.GetIntOption(option, value);
  }
  using Base::SetThreadStopBound;

 protected:
  CZLStreamUdpM() = default;
  ~CZLStreamUdpM() = default;

 private:
  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  bool Stopping() const noexcept;
  // Both sockets closed; closing the receiving one leaves the group.
  void CloseSockets() noexcept;
  // Binds the receiving socket to the port and joins the group; `step`
  // names the step that failed ("Bind" or "Join").
  HRESULT OpenReceiver(in_addr_t group, LONG port, std::u16string& step);

  std::atomic<LONG> port_{kDefaultPort};
  std::atomic<LONG> ttl_{kDefaultTtl};
  std::atomic<VARIANT_BOOL> ignoreLocal_{VARIANT_FALSE};
  std::u16string address_;  // under the object lock

  CZLSocket receiver_;
  CZLSocket sender_;
  // The group and port the sending socket sends to, set by _Open.
  sockaddr_in group_{};
};
