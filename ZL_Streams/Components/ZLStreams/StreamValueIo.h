// The stream and XML element steps the stream family's persisted objects
// share: whole reads and writes of an IStream, and attributes set and read
// by a plain name.
#pragma once

#include "platform/bstr.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "platform/xmldom.h"

namespace zlstreams {

// A short read or write is a failure: the persisted layouts have no
// optional tail.
inline HRESULT ReadExact(IStream* stream, void* data, ULONG size) noexcept {
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

inline HRESULT WriteExact(IStream* stream, const void* data, ULONG size) noexcept {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : E_FAIL;
}

inline HRESULT MakeBstr(const OLECHAR* text, platform::Bstr& out) noexcept {
  out.Attach(SysAllocString(text));
  return out.IsNull() ? E_OUTOFMEMORY : S_OK;
}

inline HRESULT SetAttribute(IXMLDOMElement* element, const OLECHAR* name,
                            const VARIANT& value) noexcept {
  platform::Bstr attribute;
  HRESULT hr = MakeBstr(name, attribute);
  if (FAILED(hr)) return hr;
  return element->setAttribute(attribute.Get(), value);
}

inline HRESULT GetAttribute(IXMLDOMElement* element, const OLECHAR* name,
                            platform::Variant& value) noexcept {
  platform::Bstr attribute;
  HRESULT hr = MakeBstr(name, attribute);
  if (FAILED(hr)) return hr;
  return element->getAttribute(attribute.Get(), value.Out());
}

}  // namespace zlstreams
