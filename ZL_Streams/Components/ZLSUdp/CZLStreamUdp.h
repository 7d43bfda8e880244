// CZLStreamUdp: the UDP transport on the stream base. A write goes out as
// datagrams of at most MaxPacketSize bytes, to every address of the output
// list or, in broadcast mode (Broadcast set, or no output at all), to the
// system's broadcast address; the read thread delivers every datagram that
// reaches Port, with its sender's address.
//
// The object lock guards the settings. The write and read paths never take
// it: Open leaves them a copy of what they need (the destinations, the
// packet size, the local addresses) under a lock of their own.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CZLResolvedOutputs.h"
#include "CZLSocket.h"
#include "CZLSocketAddress.h"
#include "CZLStreamImpl.h"
#include "TransportPropMap.h"
#include "WinsockStartup.h"
#include "XmlPropMapEntry.h"
#include "ZLSUdp.h"
#include "platform/bstr.h"
#include "platform/propertypage.h"
#include "platform/registrar.h"

inline constexpr const char16_t* kStreamUdpProgId = u"ZLSUdp.ZLStreamUdp";

class CZLStreamUdp : public CZLStreamImpl<CZLStreamUdp, IZLStreamUdp>,
                     public CZLTransportPages<CZLStreamUdp> {
  using Base = CZLStreamImpl<CZLStreamUdp, IZLStreamUdp>;

 public:
  static constexpr UINT kIconId = 201;
  static constexpr LONG kDefaultMaxPacketSize = 512;
  // The largest datagram that fits one Ethernet frame unfragmented.
  static constexpr LONG kMaxPacketSize = MAX_UDP_PACKET_SIZE;
  // The most outputs the list holds (and a saved list may name).
  static constexpr LONG kMaxOutputs = 200;
  // The receive wait of one turn of the read thread.
  static constexpr long kReceiveSlice = 500;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept;
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLStreamUdp; }
  static const platform::ClassRegistration& Registration() noexcept;
  // The stream's common rows, the UDP page, then the UDP settings.
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  static const OLECHAR* XmlTagName() noexcept { return u"ZLStreamUdp"; }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // ---- IZLStreamUdp ----
  HRESULT get_Port(LONG* pVal) override;
  HRESULT put_Port(LONG newVal) override;
  HRESULT get_IgnoreLocal(VARIANT_BOOL* pVal) override;
  HRESULT put_IgnoreLocal(VARIANT_BOOL newVal) override;
  HRESULT get_Broadcast(VARIANT_BOOL* pVal) override;
  HRESULT put_Broadcast(VARIANT_BOOL newVal) override;
  HRESULT get_OutputList(LONG lIndex, BSTR* pVal) override;
  HRESULT put_OutputList(LONG lIndex, BSTR newVal) override;
  HRESULT get_OutputCount(LONG* pVal) override;
  HRESULT put_OutputCount(LONG newVal) override;
  HRESULT get_LocalIP(BSTR* pVal) override;
  HRESULT put_LocalIP(BSTR newVal) override;
  HRESULT get_MaxPacketSize(LONG* pVal) override;
  HRESULT put_MaxPacketSize(LONG newVal) override;

  // ---- Hooks ----
  HRESULT _Open() override;
  HRESULT _Close() override;
  HRESULT _GetDescription(BSTR* text) override;
  HRESULT _GetConfiguration(BSTR* text) override;
  HRESULT _GetTypeName(BSTR* text) override;
  HRESULT _Write(BYTE* bytes, ULONG count) override;
  DWORD _ReadThreadFunc() override;
  std::u16string _GetMonitorAddress() override;
  HRESULT SaveTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT LoadTransportXml(ULONG flags, IXMLDOMElement* element) override;
  HRESULT SaveTransportData(IStream* stream) override;
  HRESULT LoadTransportData(IStream* stream) override;

  // ---- For tests ----
  using Base::SetThreadStopBound;
  // The port the socket is bound to (network order turned around), 0 when closed.
  WORD BoundPortForTest() const noexcept;

 protected:
  CZLStreamUdp() = default;
  ~CZLStreamUdp() = default;

 private:
  // After a failed bind of Port: the socket made again on a port the system
  // picks. Under the object lock.
  HRESULT BindAnyPort(const CZLSocketAddress& local);
  static HRESULT BaseInterfaces(void* object, REFIID iid, void** out) noexcept;
  // Under the object lock.
  bool BroadcastMode() const noexcept { return broadcast_ != VARIANT_FALSE || outputs_.empty(); }

  WORD port_ = 0;
  VARIANT_BOOL ignoreLocal_ = VARIANT_FALSE;
  VARIANT_BOOL broadcast_ = VARIANT_TRUE;
  std::vector<std::u16string> outputs_;
  platform::Bstr localIp_;
  LONG maxPacketSize_ = kDefaultMaxPacketSize;

  WinsockStartup winsock_;
  CZLSocket socket_{AF_INET};
  // What Open leaves the write and read paths, under ioLock_.
  mutable std::mutex ioLock_;
  bool ioBroadcast_ = true;
  WORD ioPort_ = 0;
  // The output list as this open resolved it.
  CZLResolvedOutputs ioOutputs_;
  int ioPacketSize_ = kDefaultMaxPacketSize;
  bool ioIgnoreLocal_ = false;
  std::vector<in_addr_t> localAddresses_;
};
