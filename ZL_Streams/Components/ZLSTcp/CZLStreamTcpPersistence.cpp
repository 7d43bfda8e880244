// The TCP part of both saved forms: the output list, and the property map
// with the TCP settings, the tunnel and the pages.
#include "CZLStreamTcp.h"

#include "OutputListRecords.h"
#include "StreamPersistence.h"
#include "VariantBytes.h"
#include "platform/conversions.h"

// ---- Persistence of the TCP part ----------------------------------------------------------

namespace {

constexpr const OLECHAR* kMaxConnectionsAttribute = u"MaxConnections";

// A stored output list longer than this is refused: a file cannot make the
// stream open any number of connections.
constexpr ULONG kMaxStoredOutputs = 200;

}  // namespace

XmlPropMapEntry* CZLStreamTcp::GetXmlPropMap(ULONG* count) noexcept {
  // The HTTP tunnel is the only class a saved "Tunnel" may name.
  static const CZLAllowedClasses tunnelClasses = CZLAllowedClasses::Only(CLSID_CZLStreamTcpHttpTunnel);
  static auto map = MakeXmlPropMap(
      StreamXmlRows(),
      std::array{
          XmlDispatchRow(u"Tcp/@Port", DISPID_ZLSTCP_PORT, &IID_IZLStreamTcp, VT_I4),
          XmlDispatchRow(u"Tcp/@LocalIP", DISPID_ZLSTCP_LOCALIP, &IID_IZLStreamTcp, VT_BSTR),
          XmlDispatchRow(u"Tcp/@ReconnectWait", DISPID_ZLSTCP_RECONNECTWAIT, &IID_IZLStreamTcp, VT_I4),
          XmlDispatchRow(u"Tcp/@AsyncConnect", DISPID_ZLSTCP_ASYNC_CONNECT, &IID_IZLStreamTcp, VT_BOOL),
          XmlObjectRow(u"Tcp/Tunnel", DISPID_ZLSTCP_TUNNEL, &IID_IZLStreamTcp, VT_DISPATCH, nullptr, true,
                       false, &tunnelClasses),
          // Last of the values: a binary record saved before it existed ends
          // here. In the XML form the transport's part writes it.
          XmlDispatchRow(u"Tcp/@MaxConnections", kMaxConnectionsDispid, &IID_IZLStreamTcpLimits, VT_I4),
          XmlPageRow(&CLSID_CZLSPPTcp),
          XmlPageRow(&CLSID_CZLSPPHttpTunnel),
      });
  return XmlPropMapOf(map, count);
}

// The output list under "Tcp", which the map's save has made: one "Output"
// per entry, numbered from 1.
HRESULT CZLStreamTcp::SaveTransportXml(ULONG, IXMLDOMElement* element) {
  std::vector<std::u16string> outputs;
  {
    CZLCritSecLock lock(objectLock_);
    try {
      outputs = outputs_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  const platform::ComPtr<IXMLDOMElement> tcp = output_list::ChildElement(element, u"Tcp");
  if (!tcp) return E_FAIL;
  // The map's walk writes through the stream's own IDispatch, which does not
  // carry the limit: it is written here.
  HRESULT written = tcp->setAttribute(platform::Bstr(kMaxConnectionsAttribute).Get(),
                                      platform::Variant(maxConnections_.load()));
  if (FAILED(written)) return written;
  return output_list::SaveXml(tcp.Get(), outputs);
}

// The entries in document order: the index only says which elements count.
HRESULT CZLStreamTcp::LoadTransportXml(ULONG, IXMLDOMElement* element) {
  TakeBuffers();
  std::vector<std::u16string> outputs;
  HRESULT result = S_OK;
  {
    const platform::ComPtr<IXMLDOMElement> tcp = output_list::ChildElement(element, u"Tcp");
    if (!tcp) {
      CZLCritSecLock lock(objectLock_);
      outputs_.clear();
      return E_FAIL;
    }
    // A document without the limit keeps the one the stream has.
    platform::Variant limit;
    platform::Variant number;
    if (tcp->getAttribute(platform::Bstr(kMaxConnectionsAttribute).Get(), limit.Out()) == S_OK &&
        SUCCEEDED(VariantChangeType(&number, &limit, 0, VT_I4)))
      put_MaxConnections(number.lVal);
    result = output_list::LoadXml(tcp.Get(), outputs);
  }
  CZLCritSecLock lock(objectLock_);
  outputs_ = std::move(outputs);
  return result;
}

// The output list: its count, then each text as its byte count (the
// terminator included; 0 and nothing more for an empty entry), its UTF-16
// characters and a 2-byte terminator.
HRESULT CZLStreamTcp::SaveTransportData(IStream* stream) {
  std::vector<std::u16string> outputs;
  {
    CZLCritSecLock lock(objectLock_);
    try {
      outputs = outputs_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  return output_list::SaveBinary(stream, outputs);
}

// The buffers are taken again first: the protocols read before may have
// brought other objects under their names. The list read replaces the one
// held, so loading a configuration twice does not double its outputs.
HRESULT CZLStreamTcp::LoadTransportData(IStream* stream) {
  TakeBuffers();
  std::vector<std::u16string> outputs;
  const HRESULT hr = output_list::LoadBinary(stream, kMaxStoredOutputs, outputs);
  if (FAILED(hr)) return hr;
  CZLCritSecLock lock(objectLock_);
  outputs_ = std::move(outputs);
  return S_OK;
}

bool CZLStreamTcp::RecordMayEndBefore(const XmlPropMapEntry& row) {
  return row.dispid == kMaxConnectionsDispid;
}
