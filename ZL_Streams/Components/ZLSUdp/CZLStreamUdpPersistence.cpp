// The UDP part of both saved forms: the output list, as the TCP stream
// keeps its own.
#include "CZLStreamUdp.h"

#include "OutputListRecords.h"
#include "StreamPersistence.h"
#include "platform/conversions.h"

// The output list under "Udp", which the map's save has made: one "Output"
// per entry, numbered from 1.
HRESULT CZLStreamUdp::SaveTransportXml(ULONG, IXMLDOMElement* element) {
  std::vector<std::u16string> outputs;
  {
    CZLCritSecLock lock(objectLock_);
    try {
      outputs = outputs_;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  const platform::ComPtr<IXMLDOMElement> udp = output_list::ChildElement(element, u"Udp");
  if (!udp) return E_FAIL;
  return output_list::SaveXml(udp.Get(), outputs);
}

// The entries in document order: the index only says which elements count.
HRESULT CZLStreamUdp::LoadTransportXml(ULONG, IXMLDOMElement* element) {
  std::vector<std::u16string> outputs;
  HRESULT result = S_OK;
  {
    const platform::ComPtr<IXMLDOMElement> udp = output_list::ChildElement(element, u"Udp");
    if (!udp) {
      CZLCritSecLock lock(objectLock_);
      outputs_.clear();
      return E_FAIL;
    }
    result = output_list::LoadXml(udp.Get(), outputs);
  }
  CZLCritSecLock lock(objectLock_);
  outputs_ = std::move(outputs);
  return result;
}

// The output list: its count, then each text as its byte count (the
// terminator included; 0 and nothing more for an empty entry), its UTF-16
// characters and a 2-byte terminator.
HRESULT CZLStreamUdp::SaveTransportData(IStream* stream) {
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
HRESULT CZLStreamUdp::LoadTransportData(IStream* stream) {
  std::vector<std::u16string> outputs;
  const HRESULT hr = output_list::LoadBinary(stream, static_cast<ULONG>(kMaxOutputs), outputs);
  if (FAILED(hr)) return hr;
  CZLCritSecLock lock(objectLock_);
  outputs_ = std::move(outputs);
  return S_OK;
}
