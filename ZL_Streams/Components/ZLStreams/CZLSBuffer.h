// CZLSBuffer ("ZLStreams.ZLSBuffer"): a growable block of 16-bit characters
// that a protocol and its clients share by reference, addressed in
// characters, bytes or array elements, telling every registered site about
// each change, and persisting itself with its content.
//
// The size is the capacity: 0, or 512 doubled as often as a request needs,
// never beyond kMaxBufferChars. Every operation holds the buffer's
// re-entrant lock, also while it calls the sites; a site may call back into
// the buffer on the same thread but must not wait for another thread that
// uses it.
#pragma once

#include <span>
#include <vector>

#include "IZLXmlPersistImpl.h"
#include "Zls.h"
#include "platform/comptr.h"
#include "platform/dispatchimpl.h"
#include "platform/object.h"
#include "platform/sync.h"

class CZLSBuffer : public platform::ComObjectRoot<CZLSBuffer>,
                   public platform::DispatchImpl<IZLSBuffer>,
                   public IZLSBufferEx,
                   public IZLXmlPersistImpl<CZLSBuffer>,
                   public platform::ProvideClassInfo2Impl<zl_typeinfo::CZLSBuffer> {
  using Persist = IZLXmlPersistImpl<CZLSBuffer>;

 public:
  // 512 × 2^15 characters (32 MiB): no request, stored size or stream may
  // make a buffer larger.
  static constexpr ULONG kMaxBufferChars = 16777216;
  static constexpr ULONG kMinGrowth = 512;

  static std::span<const platform::InterfaceEntry> InterfaceMap() noexcept {
    static constexpr platform::InterfaceEntry map[] = {
        Interface<IZLSBuffer>(),
        Interface<IDispatch, IZLSBuffer>(),
        Interface<IZLSBufferEx>(),
        Interface<IZLXmlPersist>(),
        Interface<IPersist, IPersistStreamInit>(),
        Interface<IPersistStreamInit>(),
        Interface<IPersistStream>(),
        Interface<IProvideClassInfo, IProvideClassInfo2>(),
    };
    return map;
  }

  static const platform::ClassRegistration& Registration() noexcept;

  // The persistence template's class data.
  static const CLSID& XmlClsid() noexcept { return CLSID_CZLSBuffer; }
  static const OLECHAR* XmlTagName() noexcept { return u"ZLSBuffer"; }
  static const OLECHAR* XmlNamespace() noexcept { return kZLStreamsXmlNamespace; }
  static XmlPropMapEntry* GetXmlPropMap(ULONG* count) noexcept;
  CRITICAL_SECTION* ObjectLock() noexcept { return lock_.get(); }

  HRESULT FinalConstruct() noexcept;
  void FinalRelease() noexcept;

  // IZLSBuffer
  HRESULT get_TypeName(BSTR* pVal) override;
  HRESULT put_TypeName(BSTR newVal) override;
  HRESULT get_Size(LONG* pVal) override;
  HRESULT get_Buffer(BSTR* pVal) override;
  HRESULT GetData(LONG lOffset, LONG lLength, LONG lVarType, VARIANT* pvarData) override;
  HRESULT GetString(LONG lOffset, LONG lLength, BSTR* pbstrData) override;
  HRESULT GetChar(LONG lOffset, SHORT* pCh) override;
  HRESULT GetByte(LONG lByteOffset, BYTE* pByte) override;
  HRESULT SetData(LONG lOffset, LONG lLength, VARIANT varData, VARIANT_BOOL vbUpdate) override;
  HRESULT SetString(LONG lOffset, LONG lLength, BSTR bstrData, VARIANT_BOOL vbUpdate) override;
  HRESULT SetChar(LONG lOffset, SHORT Ch, VARIANT_BOOL vbUpdate) override;
  HRESULT SetByte(LONG lByteOffset, BYTE by, VARIANT_BOOL vbUpdate) override;
  HRESULT SetRange(LONG lOffset, LONG lLength, SHORT Ch, VARIANT_BOOL vbUpdate) override;
  HRESULT SetByteRange(LONG lByteOffset, LONG lLength, BYTE by, VARIANT_BOOL vbUpdate) override;
  HRESULT ClearData(LONG lOffset, LONG lLength, VARIANT_BOOL vbUpdate) override;
  HRESULT InsertData(LONG lOffset, LONG lLength, VARIANT varData, VARIANT_BOOL vbUpdate) override;
  HRESULT DeleteData(LONG lOffset, LONG lLength, VARIANT_BOOL vbUpdate) override;
  HRESULT CopyBuffer(LONG lOffsetDst, IZLSBuffer* pBuffer, LONG lOffsetSrc, LONG lLength,
                     VARIANT_BOOL vbUpdate) override;
  HRESULT SetBufferSite(IZLSBufferSite* pSite) override;
  HRESULT RemoveBufferSite(IZLSBufferSite* pSite) override;

  // IZLSBufferEx
  HRESULT ReadAt(ULONG ulOffset, void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT WriteAt(ULONG ulOffset, void* pv, ULONG cb, VARIANT_BOOL vbUpdate,
                  ULONG* pcbWritten) override;

  // IZLXmlPersist: the map ("@TypeName"), then the content as "Buffer".
  using Persist::Load;
  using Persist::Save;
  HRESULT Save(ULONG flags, IUnknown* node) override;
  HRESULT Load(ULONG flags, IUnknown* node) override;

  // IPersistStreamInit and IPersistStream: size, content, then the map's
  // state block.
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT Load(IStream* stream) override;

 private:
  BYTE* Bytes() noexcept { return reinterpret_cast<BYTE*>(content_.data()); }
  ULONGLONG ByteSize() const noexcept { return 2ull * content_.size(); }
  // Grows to hold `chars` characters; E_INVALIDARG beyond the cap,
  // E_OUTOFMEMORY when the memory cannot be had.
  HRESULT EnsureSize(ULONGLONG chars) noexcept;
  HRESULT WriteValue(LONG offset, LONG length, const VARIANT& value, VARIANT_BOOL update) noexcept;
  HRESULT WriteArray(LONG offset, LONG length, const VARIANT& value, VARIANT_BOOL update) noexcept;
  HRESULT WriteStream(LONG offset, LONG length, const VARIANT& value, VARIANT_BOOL update) noexcept;
  HRESULT WriteText(LONG offset, LONG length, const VARIANT& value, VARIANT_BOOL update) noexcept;
  HRESULT MakeValue(LONG offset, LONG length, VARTYPE type, VARIANT* result) noexcept;
  // Fills `count` characters and notifies a copy of them.
  HRESULT FillRange(LONG offset, LONG length, OLECHAR ch, VARIANT_BOOL update) noexcept;
  // Tells every site about a change, in registration order.
  void NotifySites(VARIANT_BOOL update, LONG offset, LONG length, const VARIANT& data) noexcept;
  // Notifies `count` bytes from `byteOffset` as a VT_UI1 array over the
  // buffer's own memory.
  void NotifyBytes(VARIANT_BOOL update, ULONGLONG byteOffset, ULONGLONG count) noexcept;
  void ReleaseContent() noexcept;

  platform::AutoCriticalSection lock_;
  std::vector<OLECHAR> content_;
  platform::Bstr typeName_;
  std::vector<platform::ComPtr<IZLSBufferSite>> sites_;
};
