#include "CZLSBuffer.h"

#include <algorithm>
#include <cstring>

#include "CZLCritSecLock.h"
#include "StreamValueIo.h"
#include "VariantBytes.h"
#include "VariantXml.h"
#include "platform/conversions.h"
#include "platform/registrar.h"
#include "platform/stream.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;
using zlstreams::ReadExact;
using zlstreams::WriteExact;

namespace {

constexpr OLECHAR kBufferTag[] = u"Buffer";
constexpr OLECHAR kBlank = u' ';

// The content comes back from XML only as a memory stream.
constexpr CZLAllowedClasses kContentClasses{{}, {}, nullptr, true};

constexpr platform::ClassRegistration kRegistration{
    .progId = u"ZLStreams.ZLSBuffer.1",
    .versionIndependentProgId = u"ZLStreams.ZLSBuffer",
    .friendlyName = u"CZLSBuffer Object",
    .threadingModel = u"both",
    .typeLibId = &LIBID_Zls,
    .typeLibName = u"ZLStreams 1.0 Type Library",
};

bool IsObject(VARTYPE vt) noexcept { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// The element size of an array type whose elements are plain data; 0 for
// elements that hold pointers (strings, variants, objects, records) or are
// by reference, which buffer bytes must never become.
ULONG PlainArrayElementSize(VARTYPE arrayType) noexcept {
  if (arrayType & VT_BYREF) return 0;
  return platform::PlainElementSize(arrayType & VT_TYPEMASK);
}

HRESULT Rewind(IStream* stream) noexcept {
  LARGE_INTEGER zero{};
  return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

}  // namespace

const platform::ClassRegistration& CZLSBuffer::Registration() noexcept { return kRegistration; }

XmlPropMapEntry* CZLSBuffer::GetXmlPropMap(ULONG* count) noexcept {
  static auto map = MakeXmlPropMap(std::array{
      XmlDispatchRow(u"@TypeName", DISPID_ZLSBUF_TYPENAME, &IID_IZLSBuffer, VT_BSTR),
  });
  return XmlPropMapOf(map, count);
}

HRESULT CZLSBuffer::FinalConstruct() noexcept {
  typeName_.Attach(SysAllocString(u""));
  return typeName_.IsNull() ? E_OUTOFMEMORY : S_OK;
}

void CZLSBuffer::FinalRelease() noexcept {
  CZLCritSecLock lock(lock_);
  sites_.clear();
  ReleaseContent();
}

void CZLSBuffer::ReleaseContent() noexcept {
  content_.clear();
  content_.shrink_to_fit();
}

HRESULT CZLSBuffer::EnsureSize(ULONGLONG chars) noexcept {
  if (chars > kMaxBufferChars) return E_INVALIDARG;
  if (chars <= content_.size()) return S_OK;
  ULONGLONG size = std::max<ULONGLONG>(content_.size(), kMinGrowth);
  while (size < chars) size *= 2;
  try {
    content_.resize(static_cast<size_t>(size), 0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ---- Reading -----------------------------------------------------------------------------

HRESULT CZLSBuffer::get_TypeName(BSTR* pVal) {
  CZLCritSecLock lock(lock_);
  if (!pVal) return S_OK;
  return typeName_.CopyTo(pVal);
}

HRESULT CZLSBuffer::put_TypeName(BSTR newVal) {
  CZLCritSecLock lock(lock_);
  if (!newVal) {
    typeName_.Reset();
    return S_OK;
  }
  BSTR copy = SysAllocStringLen(newVal, SysStringLen(newVal));
  if (!copy) return E_OUTOFMEMORY;
  typeName_.Attach(copy);
  return S_OK;
}

HRESULT CZLSBuffer::get_Size(LONG* pVal) {
  CZLCritSecLock lock(lock_);
  if (!pVal) return E_POINTER;
  *pVal = static_cast<LONG>(content_.size());
  return S_OK;
}

HRESULT CZLSBuffer::get_Buffer(BSTR* pVal) {
  CZLCritSecLock lock(lock_);
  if (!pVal) return E_POINTER;
  *pVal = SysAllocStringLen(content_.data(), static_cast<UINT>(content_.size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSBuffer::GetString(LONG lOffset, LONG lLength, BSTR* pbstrData) {
  CZLCritSecLock lock(lock_);
  if (!pbstrData) return E_POINTER;
  *pbstrData = nullptr;
  if (lOffset < 0 || lLength < 0) return E_INVALIDARG;
  if (static_cast<ULONGLONG>(lOffset) + static_cast<ULONGLONG>(lLength) > content_.size())
    return E_INVALIDARG;
  if (lLength == 0) return S_OK;
  *pbstrData = SysAllocStringLen(content_.data() + lOffset, static_cast<UINT>(lLength));
  return *pbstrData ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZLSBuffer::GetChar(LONG lOffset, SHORT* pCh) {
  CZLCritSecLock lock(lock_);
  if (!pCh) return E_POINTER;
  if (lOffset < 0 || static_cast<ULONGLONG>(lOffset) >= content_.size()) return E_INVALIDARG;
  *pCh = static_cast<SHORT>(content_[static_cast<size_t>(lOffset)]);
  return S_OK;
}

HRESULT CZLSBuffer::GetByte(LONG lByteOffset, BYTE* pByte) {
  CZLCritSecLock lock(lock_);
  if (!pByte) return E_POINTER;
  if (lByteOffset < 0 || static_cast<ULONGLONG>(lByteOffset) >= ByteSize()) return E_INVALIDARG;
  *pByte = Bytes()[lByteOffset];
  return S_OK;
}

HRESULT CZLSBuffer::GetData(LONG lOffset, LONG lLength, LONG lVarType, VARIANT* pvarData) {
  CZLCritSecLock lock(lock_);
  if (!pvarData) return E_POINTER;
  VariantInit(pvarData);
  if (lOffset < 0 || lLength < 0 || lVarType < 0 || lVarType > 0xFFFF) return E_INVALIDARG;
  const VARTYPE type = static_cast<VARTYPE>(lVarType);
  const ULONGLONG offset = static_cast<ULONGLONG>(lOffset);
  const ULONGLONG length = static_cast<ULONGLONG>(lLength);
  if (type & VT_ARRAY) {
    const ULONG elementSize = PlainArrayElementSize(type);
    if (elementSize == 0 || (offset + length) * elementSize > ByteSize()) return E_INVALIDARG;
  } else if (IsObject(type)) {
    if (offset + length > ByteSize()) return E_INVALIDARG;
  } else if (type == VT_I1 || type == VT_UI1) {
    if (offset >= ByteSize()) return E_INVALIDARG;
  } else if (offset + length > content_.size()) {
    return E_INVALIDARG;
  }
  if (lLength == 0) return S_OK;
  return MakeValue(lOffset, lLength, type, pvarData);
}

HRESULT CZLSBuffer::MakeValue(LONG offset, LONG length, VARTYPE type, VARIANT* result) noexcept {
  Variant value;
  if (type & VT_ARRAY) {
    const VARTYPE elementType = type & VT_TYPEMASK;
    const ULONG elementSize = PlainArrayElementSize(type);
    SAFEARRAY* array = SafeArrayCreateVector(elementType, 0, static_cast<ULONG>(length));
    if (!array) return E_OUTOFMEMORY;
    std::memcpy(array->pvData, Bytes() + static_cast<size_t>(offset) * elementSize,
                static_cast<size_t>(length) * elementSize);
    value.vt = type;
    value.parray = array;
  } else if (type == VT_UNKNOWN) {
    ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    hr = WriteExact(stream.Get(), Bytes() + offset, static_cast<ULONG>(length));
    if (FAILED(hr)) return hr;
    hr = Rewind(stream.Get());
    if (FAILED(hr)) return hr;
    value.vt = VT_UNKNOWN;
    value.punkVal = stream.Detach();
  } else if (type == VT_I2 || type == VT_UI2) {
    value.vt = type;
    value.uiVal = content_[static_cast<size_t>(offset)];
  } else if (type == VT_I1 || type == VT_UI1) {
    value.vt = type;
    value.bVal = Bytes()[offset];
  } else {
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(content_.data() + offset, static_cast<UINT>(length));
    if (!value.bstrVal) {
      value.vt = VT_EMPTY;
      return E_OUTOFMEMORY;
    }
    if (type != VT_BSTR) {
      const HRESULT hr = VariantChangeType(&value, &value, 0, type);
      if (FAILED(hr)) return hr;
    }
  }
  return value.Detach(result);
}

HRESULT CZLSBuffer::ReadAt(ULONG ulOffset, void* pv, ULONG cb, ULONG* pcbRead) {
  CZLCritSecLock lock(lock_);
  if (!pv || cb == 0) return E_INVALIDARG;
  if (static_cast<ULONGLONG>(ulOffset) + cb > ByteSize()) return E_INVALIDARG;
  std::memcpy(pv, Bytes() + ulOffset, cb);
  if (pcbRead) *pcbRead = cb;
  return S_OK;
}

// ---- Writing -----------------------------------------------------------------------------

HRESULT CZLSBuffer::SetData(LONG lOffset, LONG lLength, VARIANT varData, VARIANT_BOOL vbUpdate) {
  return WriteValue(lOffset, lLength, varData, vbUpdate);
}

HRESULT CZLSBuffer::SetString(LONG lOffset, LONG lLength, BSTR bstrData, VARIANT_BOOL vbUpdate) {
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = bstrData;  // borrowed: WriteValue copies what it keeps
  return WriteValue(lOffset, lLength, value, vbUpdate);
}

HRESULT CZLSBuffer::WriteValue(LONG offset, LONG length, const VARIANT& value,
                               VARIANT_BOOL update) noexcept {
  CZLCritSecLock lock(lock_);
  // A negative length means the whole value; a negative offset nothing.
  if (offset < 0) return E_INVALIDARG;
  const VARTYPE base = value.vt & ~VT_BYREF;
  if (value.vt & VT_ARRAY) return WriteArray(offset, length, value, update);
  if (base == VT_I2 || base == VT_UI2) {
    HRESULT hr = EnsureSize(static_cast<ULONGLONG>(offset) + 1);
    if (FAILED(hr)) return hr;
    content_[static_cast<size_t>(offset)] = (value.vt & VT_BYREF) ? *value.puiVal : value.uiVal;
    NotifySites(update, offset, length, value);
    return S_OK;
  }
  if (IsObject(base)) return WriteStream(offset, length, value, update);
  if (base == VT_I1 || base == VT_UI1) {
    HRESULT hr = EnsureSize(static_cast<ULONGLONG>(offset) / 2 + 1);
    if (FAILED(hr)) return hr;
    Bytes()[offset] = (value.vt & VT_BYREF) ? *value.pbVal : value.bVal;
    NotifySites(update, offset, length, value);
    return S_OK;
  }
  return WriteText(offset, length, value, update);
}

HRESULT CZLSBuffer::WriteArray(LONG offset, LONG length, const VARIANT& value,
                               VARIANT_BOOL update) noexcept {
  SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr)
                                            : value.parray;
  if (!array) return E_INVALIDARG;
  // Only plain data of its natural size: the bytes land where a peer may
  // read them back as any type.
  const ULONG elementSize = PlainArrayElementSize(value.vt & ~VT_BYREF & ~VT_ARRAY);
  if (elementSize == 0 || array->cbElements != elementSize) return E_INVALIDARG;
  const ULONGLONG arrayBytes = SafeArrayByteSize(array);
  const ULONGLONG elements = arrayBytes / elementSize;
  const ULONGLONG bytes = (length < 0 || static_cast<ULONGLONG>(length) > elements)
                              ? arrayBytes
                              : static_cast<ULONGLONG>(length) * elementSize;
  const ULONGLONG byteOffset = static_cast<ULONGLONG>(offset) * elementSize;
  HRESULT hr = EnsureSize(byteOffset / 2 + bytes / 2 + 1);
  if (FAILED(hr)) return hr;
  void* data = nullptr;
  hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  if (bytes > 0) std::memcpy(Bytes() + byteOffset, data, static_cast<size_t>(bytes));
  SafeArrayUnaccessData(array);
  NotifySites(update, offset, length, value);
  return S_OK;
}

HRESULT CZLSBuffer::WriteStream(LONG offset, LONG length, const VARIANT& value,
                                VARIANT_BOOL update) noexcept {
  IUnknown* object = (value.vt & VT_BYREF) ? (value.ppunkVal ? *value.ppunkVal : nullptr)
                                            : value.punkVal;
  ComPtr<IStream> stream;
  if (!object || FAILED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  STATSTG stat{};
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.cbSize.QuadPart >= 0x100000000ull) return E_INVALIDARG;
  const ULONGLONG size = stat.cbSize.QuadPart;
  const ULONGLONG count =
      (length < 0 || static_cast<ULONGLONG>(length) > size) ? size : static_cast<ULONGLONG>(length);
  hr = EnsureSize(static_cast<ULONGLONG>(offset) / 2 + count / 2 + 1);
  if (FAILED(hr)) return hr;
  ULONG read = 0;
  hr = stream->Read(Bytes() + offset, static_cast<ULONG>(count), &read);
  if (FAILED(hr)) return hr;
  NotifySites(update, offset, static_cast<LONG>(count), value);
  return hr;
}

HRESULT CZLSBuffer::WriteText(LONG offset, LONG length, const VARIANT& value,
                              VARIANT_BOOL update) noexcept {
  Variant text;
  HRESULT hr = VariantChangeType(&text, &value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  const ULONG available = SysStringLen(text.bstrVal);
  const ULONG count = (length < 0 || static_cast<ULONG>(length) > available)
                          ? available
                          : static_cast<ULONG>(length);
  hr = EnsureSize(static_cast<ULONGLONG>(offset) + count);
  if (FAILED(hr)) return hr;
  if (count > 0) std::memcpy(content_.data() + offset, text.bstrVal, count * sizeof(OLECHAR));
  NotifySites(update, offset, static_cast<LONG>(count), text);
  return S_OK;
}

HRESULT CZLSBuffer::SetChar(LONG lOffset, SHORT Ch, VARIANT_BOOL vbUpdate) {
  CZLCritSecLock lock(lock_);
  if (lOffset < 0) return E_INVALIDARG;
  HRESULT hr = EnsureSize(static_cast<ULONGLONG>(lOffset) + 1);
  if (FAILED(hr)) return hr;
  content_[static_cast<size_t>(lOffset)] = static_cast<OLECHAR>(Ch);
  Variant data(Ch);
  NotifySites(vbUpdate, lOffset, 1, data);
  return S_OK;
}

HRESULT CZLSBuffer::SetByte(LONG lByteOffset, BYTE by, VARIANT_BOOL vbUpdate) {
  CZLCritSecLock lock(lock_);
  if (lByteOffset < 0) return E_INVALIDARG;
  HRESULT hr = EnsureSize(static_cast<ULONGLONG>(lByteOffset) / 2 + 1);
  if (FAILED(hr)) return hr;
  Bytes()[lByteOffset] = by;
  Variant data(by);
  NotifySites(vbUpdate, lByteOffset, 1, data);
  return S_OK;
}

HRESULT CZLSBuffer::SetRange(LONG lOffset, LONG lLength, SHORT Ch, VARIANT_BOOL vbUpdate) {
  return FillRange(lOffset, lLength, static_cast<OLECHAR>(Ch), vbUpdate);
}

HRESULT CZLSBuffer::ClearData(LONG lOffset, LONG lLength, VARIANT_BOOL vbUpdate) {
  return FillRange(lOffset, lLength, kBlank, vbUpdate);
}

HRESULT CZLSBuffer::FillRange(LONG offset, LONG length, OLECHAR ch, VARIANT_BOOL update) noexcept {
  CZLCritSecLock lock(lock_);
  if (offset < 0 || length < 0) return E_INVALIDARG;
  HRESULT hr = EnsureSize(static_cast<ULONGLONG>(offset) + static_cast<ULONGLONG>(length));
  if (FAILED(hr)) return hr;
  OLECHAR* const start = content_.data() + offset;
  std::fill(start, start + length, ch);
  // The range stays written when its copy cannot be had; nobody is told.
  Variant data;
  data.bstrVal = SysAllocStringLen(start, static_cast<UINT>(length));
  if (!data.bstrVal) return E_OUTOFMEMORY;
  data.vt = VT_BSTR;
  NotifySites(update, offset, length, data);
  return S_OK;
}

HRESULT CZLSBuffer::SetByteRange(LONG lByteOffset, LONG lLength, BYTE by, VARIANT_BOOL vbUpdate) {
  CZLCritSecLock lock(lock_);
  if (lByteOffset < 0 || lLength < 0) return E_INVALIDARG;
  const ULONGLONG end = static_cast<ULONGLONG>(lByteOffset) + static_cast<ULONGLONG>(lLength);
  HRESULT hr = EnsureSize((end + 1) / 2);
  if (FAILED(hr)) return hr;
  std::memset(Bytes() + lByteOffset, by, static_cast<size_t>(lLength));
  NotifyBytes(vbUpdate, static_cast<ULONGLONG>(lByteOffset), static_cast<ULONGLONG>(lLength));
  return S_OK;
}

HRESULT CZLSBuffer::WriteAt(ULONG ulOffset, void* pv, ULONG cb, VARIANT_BOOL vbUpdate,
                            ULONG* pcbWritten) {
  CZLCritSecLock lock(lock_);
  if (!pv || cb == 0) return E_INVALIDARG;
  HRESULT hr = EnsureSize(static_cast<ULONGLONG>(ulOffset) / 2 + cb / 2 + 1);
  if (FAILED(hr)) return hr;
  std::memmove(Bytes() + ulOffset, pv, cb);
  if (pcbWritten) *pcbWritten = cb;
  NotifyBytes(vbUpdate, ulOffset, cb);
  return S_OK;
}

HRESULT CZLSBuffer::InsertData(LONG, LONG, VARIANT, VARIANT_BOOL) { return E_NOTIMPL; }

HRESULT CZLSBuffer::DeleteData(LONG, LONG, VARIANT_BOOL) { return E_NOTIMPL; }

HRESULT CZLSBuffer::CopyBuffer(LONG lOffsetDst, IZLSBuffer* pBuffer, LONG lOffsetSrc,
                               LONG lLength, VARIANT_BOOL vbUpdate) {
  if (!pBuffer) return E_POINTER;
  // The source is read before this buffer's lock is taken: two buffers
  // copying into each other on two threads never hold one lock each while
  // waiting for the other.
  Bstr text;
  HRESULT hr = pBuffer->GetString(lOffsetSrc, lLength, text.Out());
  if (FAILED(hr)) return hr;
  CZLCritSecLock lock(lock_);
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = text.Get();
  return WriteValue(lOffsetDst, lLength, value, vbUpdate);
}

// ---- Sites ---------------------------------------------------------------------------------

HRESULT CZLSBuffer::SetBufferSite(IZLSBufferSite* pSite) {
  CZLCritSecLock lock(lock_);
  if (!pSite) return E_POINTER;
  for (const auto& site : sites_) {
    if (site.Get() == pSite) return S_OK;
  }
  try {
    sites_.emplace_back(pSite);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CZLSBuffer::RemoveBufferSite(IZLSBufferSite* pSite) {
  CZLCritSecLock lock(lock_);
  if (!pSite) return E_POINTER;
  const auto found = std::find_if(sites_.begin(), sites_.end(),
                                  [pSite](const auto& site) { return site.Get() == pSite; });
  if (found != sites_.end()) sites_.erase(found);
  return S_OK;
}

void CZLSBuffer::NotifySites(VARIANT_BOOL update, LONG offset, LONG length,
                             const VARIANT& data) noexcept {
  IDispatch* self = static_cast<IDispatch*>(static_cast<IZLSBuffer*>(this));
  // By position, each site held for its call: a site may register or
  // remove sites from inside its call without invalidating the walk.
  for (size_t i = 0; i < sites_.size(); ++i) {
    const ComPtr<IZLSBufferSite> site = sites_[i];
    site->OnBufferChange(self, update, offset, length, data);
  }
}

void CZLSBuffer::NotifyBytes(VARIANT_BOOL update, ULONGLONG byteOffset, ULONGLONG count) noexcept {
  if (sites_.empty()) return;
  // Valid for the calls only; a site that keeps the value copies it.
  VARIANT data;
  data.vt = VT_ARRAY | VT_UI1;
  data.parray = platform::SafeArrayCreateOver(VT_UI1, Bytes() + byteOffset, static_cast<ULONG>(count));
  if (!data.parray) return;
  NotifySites(update, static_cast<LONG>(byteOffset), static_cast<LONG>(count), data);
  SafeArrayDestroy(data.parray);
}

// ---- XML form ------------------------------------------------------------------------------

HRESULT CZLSBuffer::Save(ULONG flags, IUnknown* node) {
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  CZLCritSecLock lock(lock_);
  HRESULT hr = Persist::Save(flags, node);
  if (FAILED(hr)) return hr;
  if (content_.empty()) return S_OK;

  Variant content;
  hr = MakeValue(0, static_cast<LONG>(ByteSize()), VT_UNKNOWN, content.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMDocument> document;
  if (FAILED(element->get_ownerDocument(document.ReleaseAndGetAddressOf())) || !document)
    return E_FAIL;
  ComPtr<IXMLDOMElement> child;
  hr = document->createElement(Bstr(kBufferTag).Get(), child.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!child) return E_FAIL;
  ComPtr<IXMLDOMNode> appended;
  hr = element->appendChild(child.Get(), appended.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return SaveVariantToXml(flags, content, child.Get());
}

HRESULT CZLSBuffer::Load(ULONG flags, IUnknown* node) {
  CZLCritSecLock lock(lock_);
  ReleaseContent();
  HRESULT hr = Persist::Load(flags, node);
  if (FAILED(hr)) return hr;
  ComPtr<IXMLDOMElement> element;
  if (!node ||
      FAILED(node->QueryInterface(IID_IXMLDOMElement, element.ReleaseAndGetVoidAddressOf())) ||
      !element)
    return E_NOINTERFACE;
  ComPtr<IXMLDOMNode> child;
  hr = element->selectSingleNode(Bstr(kBufferTag).Get(), child.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!child) return S_OK;

  Variant value;
  hr = LoadVariantFromXml(flags, child.Get(), &value, &kContentClasses);
  if (FAILED(hr)) return hr;
  if (value.vt != VT_UNKNOWN) return E_UNEXPECTED;
  ComPtr<IStream> stream;
  if (!value.punkVal ||
      FAILED(value.punkVal->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  hr = Rewind(stream.Get());
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  const ULONGLONG bytes = stat.cbSize.QuadPart;
  if (bytes > 2ull * kMaxBufferChars) return E_FAIL;
  hr = EnsureSize((bytes + 1) / 2);
  if (FAILED(hr)) return hr;
  hr = ReadExact(stream.Get(), Bytes(), static_cast<ULONG>(bytes));
  if (FAILED(hr)) {
    ReleaseContent();
    return E_FAIL;
  }
  return S_OK;
}

// ---- Stream form ---------------------------------------------------------------------------

HRESULT CZLSBuffer::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(lock_);
  const ULONG size = static_cast<ULONG>(content_.size());
  HRESULT hr = WriteExact(stream, &size, sizeof size);
  if (FAILED(hr)) return hr;
  if (size > 0) {
    hr = WriteExact(stream, Bytes(), static_cast<ULONG>(ByteSize()));
    if (FAILED(hr)) return hr;
  }
  return Persist::Save(stream, clearDirty);
}

HRESULT CZLSBuffer::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  CZLCritSecLock lock(lock_);
  ReleaseContent();
  ULONG size = 0;
  HRESULT hr = ReadExact(stream, &size, sizeof size);
  if (FAILED(hr)) return hr;
  // A stored size is believed only as far as the cap and the bytes the
  // stream still holds.
  const ULONGLONG bytes = 2ull * size;
  if (size > kMaxBufferChars || bytes > GetStreamRemaining(stream)) return E_FAIL;
  hr = EnsureSize(size);
  if (FAILED(hr)) return hr;
  if (bytes > 0) {
    hr = ReadExact(stream, Bytes(), static_cast<ULONG>(bytes));
    if (FAILED(hr)) {
      ReleaseContent();
      return E_FAIL;
    }
  }
  // The content is the payload; the owner sets the type name again.
  Persist::Load(stream);
  return S_OK;
}
