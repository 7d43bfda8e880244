/*
 * Saves the state of COM objects as binary records in an IStream and loads it back. A state block
 * is a format word followed by the rows of a property map, and one shared walker serves both
 * directions, so the reader needs the map the writer used. Values take the plain, array or object
 * form by their VARTYPE, and an object record can hold further state blocks. Since rows carry no
 * names, a reader must consume just what its writer produced. Loading stages the rows and applies
 * them after the last has read. The copy functions run an object's own Save and Load through a
 * memory stream.
 */
#include "StreamPersistence.h"

#include <cstring>
#include <memory>
#include <vector>

#include "CHGlobalBuffer.h"
#include "platform/bstr.h"
#include "platform/conversions.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/variant.h"

using platform::Bstr;
using platform::ComPtr;
using platform::Variant;

namespace {

// Largest byte count accepted for one record. IStream transfers take a 32-bit ULONG size, so a
// count within this limit casts to ULONG without losing bits.
constexpr ULONGLONG kMaxRecordBytes = 0xFFFFFFFFull;

// ---- raw transfers --------------------------------------------------------

HRESULT WriteExact(IStream* stream, const void* data, ULONG size) noexcept {
  if (size == 0) return S_OK;
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : E_FAIL;
}

HRESULT ReadExact(IStream* stream, void* data, ULONG size) noexcept {
  if (size == 0) return S_OK;
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  // A stream that ends early can answer success with a smaller count; without this test the caller
  // would use bytes that were never filled in.
  return read == size ? S_OK : E_FAIL;
}

template <class T>
HRESULT WriteScalar(IStream* stream, T value) noexcept {
  return WriteExact(stream, &value, sizeof(T));
}

template <class T>
HRESULT ReadScalar(IStream* stream, T& value) noexcept {
  return ReadExact(stream, &value, sizeof(T));
}

// What the stream holds after its position; 0 when it cannot tell.
ULONGLONG RemainingBytes(IStream* stream) noexcept {
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return 0;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  // A position past the end would wrap the unsigned subtraction, hence the comparison: size 100 at
  // position 40 leaves 60, at position 120 leaves 0. As an unknown size also gives 0, callers then
  // refuse any non-empty record.
  return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

HRESULT SkipBytes(IStream* stream, ULONGLONG count) noexcept {
  // Seeking past the end can succeed, so the bound is tested here; otherwise a truncated record
  // would seem skipped and fail only at a later read.
  if (count > RemainingBytes(stream)) return E_FAIL;
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<LONGLONG>(count);
  return stream->Seek(move, STREAM_SEEK_CUR, nullptr);
}

// Takes the class-id place of a record to say that there is no object. Such a record is these 16
// bytes alone, with no count after them, so readers must test for it before they read a count.
constexpr CLSID kNullClsid{};

HRESULT WriteNullObject(IStream* stream) noexcept {
  return WriteExact(stream, &kNullClsid, sizeof(CLSID));
}

// Reads the byte count of an object record and checks it against the bytes
// the stream still holds.
HRESULT ReadRecordCount(IStream* stream, ULONGLONG& count) noexcept {
  HRESULT hr = ReadScalar(stream, count);
  if (FAILED(hr)) return hr;
  // Checked before callers allocate or cast: a count of 500 with 200 bytes left fails here instead
  // of leading to a 500-byte buffer.
  if (count > kMaxRecordBytes || count > RemainingBytes(stream)) return E_FAIL;
  return S_OK;
}

// After the class id: steps over the count and the state bytes.
HRESULT SkipRecordBody(IStream* stream) noexcept {
  ULONGLONG count = 0;
  const HRESULT hr = ReadRecordCount(stream, count);
  if (FAILED(hr)) return hr;
  return SkipBytes(stream, count);
}

// ---- plain value record ---------------------------------------------------

ULONG FixedSize(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    default:
      // Zero sends a type down the text path: VT_DECIMAL, for instance, is stored as its string
      // and converted back on load.
      return 0;
  }
}

bool IsObjectType(VARTYPE vt) noexcept { return vt == VT_UNKNOWN || vt == VT_DISPATCH; }

// Writes a type word, then the raw bytes of a fixed-size type or a BSTR for the rest, so a VT_I4
// takes 2 + 4 bytes. This type word is the record's own, in addition to the one
// WriteVariantToStream puts in front.
HRESULT WritePlainValue(IStream* stream, const VARIANT& value) noexcept {
  HRESULT hr = WriteScalar<VARTYPE>(stream, value.vt);
  if (FAILED(hr)) return hr;
  if (const ULONG size = FixedSize(value.vt)) return WriteExact(stream, &value.llVal, size);
  if (value.vt == VT_BSTR) return platform::BstrWriteToStream(stream, value.bstrVal);
  // No value has no text: the empty string the reader steps over.
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    const Bstr empty(u"");
    if (empty.IsNull()) return E_OUTOFMEMORY;
    return platform::BstrWriteToStream(stream, empty.Get());
  }
  Variant text;
  hr = VariantChangeType(&text, &value, VARIANT_NOVALUEPROP, VT_BSTR);
  if (FAILED(hr)) return hr;
  return platform::BstrWriteToStream(stream, text.bstrVal);
}

HRESULT ReadPlainValue(IStream* stream, VARIANT* value) noexcept {
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = ReadScalar(stream, vt);
  if (FAILED(hr)) return hr;
  if ((vt & (VT_ARRAY | VT_BYREF)) != 0 || IsObjectType(vt)) return E_FAIL;
  Variant result;
  if (const ULONG size = FixedSize(vt)) {
    hr = ReadExact(stream, &result.llVal, size);
    if (FAILED(hr)) return hr;
    // The type is set only after the bytes are in: if the read fails, result is still VT_EMPTY and
    // its cleanup has nothing to free.
    result.vt = vt;
    result.Detach(value);
    return S_OK;
  }
  Variant text;
  hr = platform::BstrReadFromStream(stream, &text.bstrVal);
  if (FAILED(hr)) return hr;
  text.vt = VT_BSTR;
  if (vt == VT_BSTR) {
    text.Detach(value);
    return S_OK;
  }
  // The empty string written for these types has been consumed above, which is what puts the
  // stream at the next record; only the type is kept.
  if (vt == VT_EMPTY || vt == VT_NULL) {
    value->vt = vt;
    return S_OK;
  }
  hr = VariantChangeType(&result, &text, VARIANT_NOVALUEPROP, vt);
  if (FAILED(hr)) return hr;
  result.Detach(value);
  return S_OK;
}

// ---- arrays ---------------------------------------------------------------

// The element size of an array type that has a byte form (the array flag,
// no other flag, one element type that holds no pointer), else 0. A type
// with any other flag bit would give a VARIANT that VariantClear refuses to
// free, so such records are never rebuilt.
ULONG ArrayElementSize(VARTYPE vt) noexcept {
  if ((vt & VT_ARRAY) == 0 || (vt & ~(VT_ARRAY | VT_TYPEMASK)) != 0) return 0;
  return platform::PlainElementSize(vt & VT_TYPEMASK);
}

// ---- objects --------------------------------------------------------------

HRESULT QueryOptional(IUnknown* object, REFIID iid, void** out) noexcept {
  const HRESULT hr = object->QueryInterface(iid, out);
  if (hr == E_NOINTERFACE) return S_FALSE;
  return hr;
}

// Emits one object record: 16 bytes of class id, 8 of count, then the block's bytes, so a 40-byte
// block takes 64. The count comes first so that a reader can step over a record it cannot use.
HRESULT WriteBlock(IStream* stream, REFCLSID clsid, HGLOBAL block) noexcept {
  const ULONGLONG count = GlobalSize(block);
  HRESULT hr = WriteExact(stream, &clsid, sizeof(CLSID));
  if (FAILED(hr)) return hr;
  hr = WriteScalar(stream, count);
  if (FAILED(hr)) return hr;
  // The record is complete with its zero count. S_FALSE is a success code, which the value writers
  // further out turn into S_OK.
  if (count == 0) return S_FALSE;
  if (count > kMaxRecordBytes) return E_FAIL;
  const void* data = GlobalLock(block);
  if (!data) return E_FAIL;
  hr = WriteExact(stream, data, static_cast<ULONG>(count));
  GlobalUnlock(block);
  return hr;
}

HRESULT WriteNullRecordValue(IStream* stream) noexcept { return WriteNullObject(stream); }

// The object part of a variant, property or attribute value.
HRESULT WriteObjectValue(IStream* stream, IUnknown* object) noexcept {
  return object ? WriteObjectToStream(object, stream) : WriteNullRecordValue(stream);
}

// Picks the form by value.vt, and ReadValueBody makes the same tests in the same order on the type
// it is given. A change to one must be made in the other, or saved values can no longer be read.
HRESULT WriteValueBody(IStream* stream, const VARIANT& value) noexcept {
  if (IsObjectType(value.vt)) return WriteObjectValue(stream, value.punkVal);
  if (value.vt & VT_ARRAY) return WriteSafeArrayToStream(value, stream);
  return WritePlainValue(stream, value);
}

// Reads an object value of type `vt` (VT_UNKNOWN or VT_DISPATCH).
HRESULT ReadObjectValue(IStream* stream, VARTYPE vt, VARIANT* value,
                        const CZLAllowedClasses* allowed) noexcept {
  ComPtr<IUnknown> object;
  const HRESULT hr = ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, allowed);
  if (FAILED(hr)) return hr;
  VariantInit(value);
  value->vt = vt;
  if (vt == VT_DISPATCH) {
    IDispatch* dispatch = nullptr;
    if (object) object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    value->pdispVal = dispatch;
  } else {
    value->punkVal = object.Detach();
  }
  return hr;
}

// Here vt only selects the branch: plain and array records carry a type word of their own, and
// that one sets the type of value.
HRESULT ReadValueBody(IStream* stream, VARTYPE vt, VARIANT* value,
                      const CZLAllowedClasses* allowed) noexcept {
  if (IsObjectType(vt)) return ReadObjectValue(stream, vt, value, allowed);
  if (vt & VT_ARRAY) return ReadSafeArrayFromStream(value, stream);
  return ReadPlainValue(stream, value);
}

ComPtr<IStream> NewMemoryStream() noexcept {
  ComPtr<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()))) return {};
  return stream;
}

// Loads `object` from `count` bytes of `stream`, through a copy so that a
// Load that reads less leaves the outer stream after the record.
HRESULT LoadFromBytes(IUnknown* object, IStream* stream, ULONGLONG count) noexcept {
  CHGlobalBuffer buffer;
  if (!buffer.Allocate(static_cast<SIZE_T>(count))) return E_OUTOFMEMORY;
  if (count > 0) {
    void* data = buffer.Lock();
    if (!data) return E_POINTER;
    const HRESULT hr = ReadExact(stream, data, static_cast<ULONG>(count));
    if (FAILED(hr)) return hr;
  }
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  buffer.Unlock();
  ComPtr<IStream> memory;
  // FALSE leaves the block owned by buffer, which is declared earlier and so outlives the stream
  // built on it.
  HRESULT hr = CreateStreamOnHGlobal(buffer.Handle(), FALSE, memory.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  return persist->Load(memory.Get());
}

HRESULT GetDispatchFor(IUnknown* object, const IID* iid, ComPtr<IDispatch>& dispatch) noexcept {
  // A row without an interface id, or with IID_NULL, is served through IDispatch. Any other id
  // must name an interface derived from IDispatch, because the result is kept in an IDispatch
  // pointer.
  const IID& wanted = (iid && !IsEqualIID(*iid, IID_NULL)) ? *iid : IID_IDispatch;
  if (!object || FAILED(object->QueryInterface(wanted, dispatch.ReleaseAndGetVoidAddressOf())) ||
      !dispatch)
    return E_FAIL;
  return S_OK;
}

HRESULT InvokeGet(IDispatch* dispatch, DISPID dispid, Variant& value) noexcept {
  DISPPARAMS none{};
  return dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                          value.Out(), nullptr, nullptr);
}

HRESULT InvokePut(IDispatch* dispatch, DISPID dispid, Variant& value) noexcept {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  // Objects, arrays and references go out as PROPERTYPUTREF, so the property must accept that
  // form; no plain put is tried if it refuses.
  const bool byReference = IsObjectType(value.vt) || (value.vt & (VT_ARRAY | VT_BYREF)) != 0;
  const WORD kind = byReference ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
  return dispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, nullptr, nullptr,
                          nullptr);
}

bool IsMapEnd(const XmlPropMapEntry& row) noexcept { return row.pageClsid == nullptr; }

// The record's bytes become the whole content of `target`, as loading the
// XML form does: an earlier, longer content must not survive behind them.
HRESULT ReplaceStreamBytes(IStream* target, IStream* source, ULONGLONG count) noexcept {
  if (count > kMaxRecordBytes || count > RemainingBytes(source)) return E_FAIL;
  // Writing starts at the first byte and SetSize cuts off the rest: a 40-byte record over 100 old
  // bytes leaves 40. A zero count copies nothing, and SetSize then empties the target.
  HRESULT hr = target->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  hr = ReadStreamObjectBytes(target, source, count);
  if (FAILED(hr)) return hr;
  ULARGE_INTEGER size{};
  size.QuadPart = count;
  return target->SetSize(size);
}

// Raw members are copied through a buffer of this size on load.
constexpr ULONG kMaxRawMember = 64;

HRESULT SaveMember(IStream* stream, const XmlPropMapEntry& row,
                   const unsigned char* member) noexcept {
  if (row.valueType == VT_BSTR)
    return platform::BstrWriteToStream(stream, *reinterpret_cast<const BSTR*>(member));
  if (row.valueType == VT_VARIANT)
    return WriteVariantToStream(*reinterpret_cast<const VARIANT*>(member), stream);
  // What could never be loaded back is not written either.
  if (row.memberSize > kMaxRawMember) return E_INVALIDARG;
  return WriteExact(stream, member, row.memberSize);
}

// One row's value as read from a state block, held until the whole block
// has read cleanly.
struct StagedRow {
  const XmlPropMapEntry* row = nullptr;
  Variant value;                          // string and VARIANT members, properties
  unsigned char raw[kMaxRawMember] = {};  // other members
  bool put = false;                       // a property value to put
  ComPtr<IDispatch> dispatch;             // where it is put
  CZLAttributeMap attributes;             // the attribute group
};

// Reads into staged only. The object's member stays untouched until ApplyMember, whose memcpy
// relies on the kMaxRawMember test made here.
HRESULT ReadMember(IStream* stream, const XmlPropMapEntry& row, StagedRow& staged) noexcept {
  if (row.valueType == VT_BSTR) {
    BSTR text = nullptr;
    const HRESULT hr = platform::BstrReadFromStream(stream, &text);
    if (FAILED(hr)) return hr;
    staged.value.vt = VT_BSTR;
    staged.value.bstrVal = text;
    return S_OK;
  }
  CZLAllowedClasses fixed;
  if (row.valueType == VT_VARIANT)
    return ReadVariantFromStream(stream, &staged.value, XmlRowClasses(row, fixed));
  if (row.memberSize > kMaxRawMember) return E_FAIL;
  return ReadExact(stream, staged.raw, row.memberSize);
}

void ApplyMember(const XmlPropMapEntry& row, StagedRow& staged, unsigned char* member) noexcept {
  if (row.valueType == VT_BSTR) {
    BSTR* slot = reinterpret_cast<BSTR*>(member);
    SysFreeString(*slot);
    *slot = staged.value.bstrVal;
    // The string now belongs to the member; emptying the staged side keeps its destructor from
    // freeing it as well.
    staged.value.vt = VT_EMPTY;
    staged.value.bstrVal = nullptr;
  } else if (row.valueType == VT_VARIANT) {
    VARIANT* slot = reinterpret_cast<VARIANT*>(member);
    VariantClear(slot);
    staged.value.Detach(slot);
  } else {
    std::memcpy(member, staged.raw, row.memberSize);
  }
}

// The state of an object loaded in place, kept so that a block failing
// after it can put the object back as it was.
struct InPlaceBackup {
  ComPtr<IUnknown> object;
  ComPtr<IStream> state;
};

// Saves an object with IStream as its bytes and any other through IPersistStreamInit. Restore
// tests the interfaces in this same order and must go on doing so, or it would read the state in
// the wrong form.
HRESULT BackUp(IUnknown* object, InPlaceBackup& backup) noexcept {
  backup.object = object;
  backup.state = NewMemoryStream();
  if (!backup.state) return E_OUTOFMEMORY;
  ComPtr<IStream> held;
  if (SUCCEEDED(object->QueryInterface(IID_IStream, held.ReleaseAndGetVoidAddressOf()))) {
    STATSTG stat{};
    HRESULT hr = held->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return hr;
    hr = held->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    return held->CopyTo(backup.state.Get(), stat.cbSize, nullptr, nullptr);
  }
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    return S_OK;  // nothing the record could change
  return persist->Save(backup.state.Get(), FALSE);
}

// Best effort: the load has already failed, so results are dropped here and the first error stays
// the one reported.
void Restore(const InPlaceBackup& backup) noexcept {
  if (!backup.object || !backup.state) return;
  STATSTG stat{};
  if (FAILED(backup.state->Stat(&stat, STATFLAG_NONAME))) return;
  // Writing left the backup at its end; without the rewind ReplaceStreamBytes would find no bytes
  // remaining.
  backup.state->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  ComPtr<IStream> held;
  if (SUCCEEDED(backup.object->QueryInterface(IID_IStream, held.ReleaseAndGetVoidAddressOf()))) {
    ReplaceStreamBytes(held.Get(), backup.state.Get(), stat.cbSize.QuadPart);
    return;
  }
  ComPtr<IPersistStreamInit> persist;
  if (stat.cbSize.QuadPart != 0 &&
      SUCCEEDED(
          backup.object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    persist->Load(backup.state.Get());
}

}  // namespace

// ---- variants and properties ----------------------------------------------

HRESULT WriteVariantToStream(const VARIANT& value, IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  // This outer type word lets the reader choose a branch, and plain and array bodies repeat it. A
  // VT_I4 thus takes 2 + 2 + 4 = 8 bytes, a null object 2 + 16 = 18.
  const HRESULT hr = WriteScalar<VARTYPE>(stream, value.vt);
  if (FAILED(hr)) return hr;
  const HRESULT body = WriteValueBody(stream, value);
  return FAILED(body) ? body : S_OK;
}

HRESULT ReadVariantFromStream(IStream* stream, VARIANT* value,
                              const CZLAllowedClasses* allowed) noexcept {
  if (!value || !stream) return E_POINTER;
  // Overwrites without freeing, so value must own nothing yet. It stays VT_EMPTY when the read
  // fails, as the parts are gathered in result.
  VariantInit(value);
  VARTYPE vt = VT_EMPTY;
  HRESULT hr = ReadScalar(stream, vt);
  if (FAILED(hr)) return hr;
  Variant result;
  hr = ReadValueBody(stream, vt, &result, allowed);
  if (FAILED(hr)) return hr;
  result.Detach(value);
  return S_OK;
}

// Adds an outer type word only for a property declared VT_VARIANT; otherwise the reader knows the
// branch from the map. A VT_I4 value takes 6 bytes when declared VT_I4 and 8 when declared
// VT_VARIANT. Under a fixed declared type the value must be of the same kind (object, array or
// plain), since the reader branches on the declaration.
HRESULT WritePropertyToStream(IStream* stream, VARTYPE declaredType,
                              const VARIANT& value) noexcept {
  if (!stream) return E_INVALIDARG;
  if (declaredType == VT_VARIANT && FAILED(WriteScalar<VARTYPE>(stream, value.vt))) return E_FAIL;
  const HRESULT hr = WriteValueBody(stream, value);
  return FAILED(hr) ? hr : S_OK;
}

// With loadInPlace an object record is loaded into the object the property already holds; plain
// values and arrays ignore that flag. dispatch and dispid are used only on the in-place path, so
// other callers may pass null and 0.
HRESULT ReadPropertyFromStream(IDispatch* dispatch, DISPID dispid, IStream* stream,
                               BOOL loadInPlace, VARTYPE declaredType, VARIANT* value,
                               const CZLAllowedClasses* allowed) noexcept {
  if (!value) return E_POINTER;
  if (!stream) return E_INVALIDARG;
  VariantInit(value);
  VARTYPE actual = declaredType;
  if (declaredType == VT_VARIANT && FAILED(ReadScalar(stream, actual))) return E_FAIL;
  if (!IsObjectType(actual)) return ReadValueBody(stream, actual, value, allowed);
  if (!loadInPlace) return ReadObjectValue(stream, actual, value, allowed);
  if (!dispatch) return E_INVALIDARG;
  Variant current;
  HRESULT hr = InvokeGet(dispatch, dispid, current);
  if (FAILED(hr)) return hr;
  if (!IsObjectType(current.vt)) return E_UNEXPECTED;
  if (!current.punkVal) {
    // Nothing to load into: the record must still be passed over.
    CLSID clsid{};
    hr = ReadExact(stream, &clsid, sizeof(CLSID));
    if (FAILED(hr)) return hr;
    if (IsEqualCLSID(clsid, kNullClsid)) return S_OK;
    hr = SkipRecordBody(stream);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  hr = LoadObjectFromStreamRecord(current.punkVal, stream);
  if (FAILED(hr)) return hr;
  current.Detach(value);
  return S_OK;
}

// ---- objects --------------------------------------------------------------

HRESULT WriteObjectToStream(IUnknown* object, IStream* stream) noexcept {
  if (!object) return E_POINTER;
  if (!stream) return E_POINTER;
  ComPtr<IPersistStreamInit> persist;
  HRESULT hr = QueryOptional(object, IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (persist) {
    // The state goes to memory first because its byte count stands before it in the record; a
    // failing Save also leaves the outer stream untouched.
    ComPtr<IStream> memory = NewMemoryStream();
    if (!memory) return E_OUTOFMEMORY;
    hr = persist->Save(memory.Get(), TRUE);
    if (hr == S_FALSE) return E_FAIL;
    if (hr != S_OK) return hr;
    CLSID clsid{};
    hr = persist->GetClassID(&clsid);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    HGLOBAL block = nullptr;
    // The block still belongs to memory, which therefore has to live until WriteBlock returns.
    hr = GetHGlobalFromStream(memory.Get(), &block);
    if (FAILED(hr)) return hr;
    return WriteBlock(stream, clsid, block);
  }
  ComPtr<IStream> value;
  hr = QueryOptional(object, IID_IStream, value.ReleaseAndGetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // An object that offers neither interface is written as a null object, without an error, and
  // comes back as a null pointer.
  if (!value) return WriteNullObject(stream);
  HGLOBAL block = nullptr;
  // GetHGlobalFromStream works only on streams made by CreateStreamOnHGlobal; another IStream
  // implementation fails here, before anything is written.
  hr = GetHGlobalFromStream(value.Get(), &block);
  if (FAILED(hr)) return hr;
  // IID_IStream in the class-id place marks the bytes as plain stream content;
  // LoadObjectFromStreamRecord looks for the same id.
  return WriteBlock(stream, IID_IStream, block);
}

HRESULT WriteAbsentObjectToStream(IStream* stream) noexcept {
  return stream ? WriteNullObject(stream) : E_POINTER;
}

HRESULT ReadObjectFromStream(IUnknown** object, IStream* stream,
                             const CZLAllowedClasses* allowed) noexcept {
  if (!object || !stream) return E_POINTER;
  *object = nullptr;
  CLSID clsid{};
  HRESULT hr = ReadExact(stream, &clsid, sizeof(CLSID));
  if (FAILED(hr)) return hr;
  if (IsEqualCLSID(clsid, kNullClsid)) return S_OK;
  ComPtr<IUnknown> created;
  hr = CZLAllowedClasses::Create(allowed, clsid, created.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    // The record stays a record: step over it so the next one is read
    // from its own first byte.
    const HRESULT skipped = SkipRecordBody(stream);
    return FAILED(skipped) ? skipped : hr;
  }
  LARGE_INTEGER back{};
  // Goes back over the 16 bytes of the class id, because LoadObjectFromStreamRecord reads the
  // record from its start.
  back.QuadPart = -static_cast<LONGLONG>(sizeof(CLSID));
  hr = stream->Seek(back, STREAM_SEEK_CUR, nullptr);
  if (FAILED(hr)) return hr;
  hr = LoadObjectFromStreamRecord(created.Get(), stream);
  if (FAILED(hr)) return hr;
  *object = created.Detach();
  return hr;
}

// Loads a record into an existing object of the same class, or stream content into an object with
// IStream. A null record leaves the object as it is. On a mismatch the body is stepped over before
// E_INVALIDARG is returned, so that a caller can go on with the next record.
HRESULT LoadObjectFromStreamRecord(IUnknown* object, IStream* stream) noexcept {
  if (!object || !stream) return E_POINTER;
  CLSID clsid{};
  HRESULT hr = ReadExact(stream, &clsid, sizeof(CLSID));
  if (FAILED(hr)) return hr;
  if (IsEqualCLSID(clsid, kNullClsid)) return S_OK;
  ULONGLONG count = 0;
  hr = ReadRecordCount(stream, count);
  if (FAILED(hr)) return hr;
  if (IsEqualCLSID(clsid, IID_IStream)) {
    ComPtr<IStream> target;
    if (FAILED(object->QueryInterface(IID_IStream, target.ReleaseAndGetVoidAddressOf()))) {
      SkipBytes(stream, count);
      return E_INVALIDARG;
    }
    return ReplaceStreamBytes(target.Get(), stream, count);
  }
  // An IPersist pointer can take IID_IPersistStreamInit because that interface derives from
  // IPersist; only GetClassID is needed here.
  ComPtr<IPersist> persist;
  CLSID own{};
  if (FAILED(
          object->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())) ||
      persist->GetClassID(&own) != S_OK || !IsEqualCLSID(own, clsid)) {
    SkipBytes(stream, count);
    return E_INVALIDARG;
  }
  // An ordinary class always writes its format word: an empty record is unusable.
  if (count == 0) return E_FAIL;
  return LoadFromBytes(object, stream, count);
}

// Copies count bytes between the current positions of two stream objects; it neither rewinds nor
// trims the target, which ReplaceStreamBytes does around it. A zero count gives S_FALSE before the
// pointers are looked at.
HRESULT ReadStreamObjectBytes(IUnknown* target, IUnknown* source, ULONGLONG count) noexcept {
  if (count == 0) return S_FALSE;
  ComPtr<IStream> to;
  ComPtr<IStream> from;
  if (!target || !source ||
      FAILED(target->QueryInterface(IID_IStream, to.ReleaseAndGetVoidAddressOf())) ||
      FAILED(source->QueryInterface(IID_IStream, from.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  if (count > kMaxRecordBytes || count > RemainingBytes(from.Get())) return E_FAIL;
  CHGlobalBuffer buffer;
  if (!buffer.Allocate(static_cast<SIZE_T>(count))) return E_OUTOFMEMORY;
  void* data = buffer.Lock();
  if (!data) return E_OUTOFMEMORY;
  HRESULT hr = ReadExact(from.Get(), data, static_cast<ULONG>(count));
  if (FAILED(hr)) return hr;
  return WriteExact(to.Get(), data, static_cast<ULONG>(count));
}

// ---- arrays ---------------------------------------------------------------

HRESULT WriteSafeArrayToStream(const VARIANT& value, IStream* stream) noexcept {
  if (!stream) return E_POINTER;
  const ULONG elementSize = ArrayElementSize(value.vt);
  if (elementSize == 0) return E_INVALIDARG;
  SAFEARRAY* array = value.parray;
  // The record has one count: further dimensions would be cut off.
  if (array && SafeArrayGetDim(array) != 1) return E_INVALIDARG;
  // A null array is written as size 0 and count 0; the reader gives it back as an array without
  // elements.
  ULONGLONG size = array ? array->cbElements : 0;
  ULONGLONG count = array ? array->rgsabound[0].cElements : 0;
  if (array && size != elementSize) return E_INVALIDARG;
  HRESULT hr = WriteScalar<VARTYPE>(stream, value.vt);
  if (SUCCEEDED(hr)) hr = WriteScalar(stream, size);
  if (SUCCEEDED(hr)) hr = WriteScalar(stream, count);
  // Without elements the header alone is the full record. Otherwise the bytes follow: three VT_I4
  // elements take 2 + 8 + 8 + 12 = 30 bytes. The lower bound is not stored, and the loaded array
  // starts at index 0.
  if (FAILED(hr) || !array || size * count == 0) return hr;
  if (size * count > kMaxRecordBytes) return E_FAIL;
  return WriteExact(stream, array->pvData, static_cast<ULONG>(size * count));
}

HRESULT ReadSafeArrayFromStream(VARIANT* value, IStream* stream) noexcept {
  if (!value || !stream) return E_POINTER;
  VariantInit(value);
  VARTYPE vt = VT_EMPTY;
  ULONGLONG size = 0;
  ULONGLONG count = 0;
  HRESULT hr = ReadScalar(stream, vt);
  if (SUCCEEDED(hr)) hr = ReadScalar(stream, size);
  if (SUCCEEDED(hr)) hr = ReadScalar(stream, count);
  if (FAILED(hr)) return hr;
  // Both factors are bounded before the product, so it cannot wrap.
  if (count > kMaxRecordBytes || size > kMaxRecordBytes || count * size > RemainingBytes(stream))
    return E_FAIL;
  const VARTYPE element = vt & VT_TYPEMASK;
  const ULONG elementSize = ArrayElementSize(vt);
  // The stored size must match the type exactly, except for the pair of zeros written for a null
  // array.
  if (elementSize == 0 || (size != elementSize && !(size == 0 && count == 0))) {
    // A refused record is stepped over whole, nothing allocated for it.
    SkipBytes(stream, count * size);
    return E_FAIL;
  }
  Variant result;
  result.parray = SafeArrayCreateVector(element, 0, static_cast<ULONG>(count));
  if (!result.parray) return E_OUTOFMEMORY;
  result.vt = vt;
  hr = ReadExact(stream, result.parray->pvData, static_cast<ULONG>(count * size));
  if (FAILED(hr)) return hr;
  result.Detach(value);
  return S_OK;
}

// ---- named values and child lists ------------------------------------------

HRESULT SaveNamedValuesToStream(IStream* stream, const CZLAttributeMap* attributes) noexcept {
  if (!stream) return E_INVALIDARG;
  const ULONG count = attributes ? static_cast<ULONG>(attributes->Count()) : 0;
  if (FAILED(WriteScalar(stream, count))) return E_FAIL;
  if (count == 0) return S_OK;
  HRESULT result = S_OK;
  attributes->Entries().ForEach([&](const std::u16string& key, const platform::Variant& value) {
    // The callback has no result through which to stop ForEach, so after a failure the remaining
    // entries are passed over here.
    if (FAILED(result)) return;
    Bstr name(std::u16string_view{key});
    result = platform::BstrWriteToStream(stream, name.Get());
    if (FAILED(result)) return;
    // A value that cannot be written would shift every later pair, so it
    // fails the list rather than being passed over.
    result = WriteScalar<VARTYPE>(stream, value.vt);
    if (SUCCEEDED(result)) result = WriteValueBody(stream, value);
    if (SUCCEEDED(result)) result = S_OK;
  });
  return result;
}

HRESULT LoadNamedValuesFromStream(IStream* stream, CZLAttributeMap* attributes) noexcept {
  if (!stream || !attributes) return E_INVALIDARG;
  // Read whole into a new set first: a list failing half-way changes nothing.
  CZLAttributeMap loaded;
  ULONG count = 0;
  if (FAILED(ReadScalar(stream, count))) return E_FAIL;
  for (ULONG i = 0; i < count; ++i) {
    Bstr name;
    HRESULT hr = platform::BstrReadFromStream(stream, name.Out());
    if (FAILED(hr)) return hr;
    Variant value;
    // VT_VARIANT matches the type word written in front of each value, and with loadInPlace FALSE
    // the null dispatch is not used.
    hr = ReadPropertyFromStream(nullptr, 0, stream, FALSE, VT_VARIANT, &value,
                                &CZLAllowedClasses::AttributeValues());
    if (FAILED(hr)) return hr;
    // A name the set refuses (no XML element name) is passed over; the
    // pairs after it are still in place.
    hr = loaded.SetAttribute(name.View(), value);
    if (FAILED(hr) && hr != E_INVALIDARG) return hr;
  }
  attributes->Swap(loaded);
  return S_OK;
}

// Names are written as plain records with a type word, unlike attribute names, which are bare
// strings. A failing entry does not stop the others; the list as a whole then reports E_FAIL.
HRESULT SaveChildObjectsToStream(IStream* stream, const ZLChildObjectMap& children) noexcept {
  if (!stream) return E_INVALIDARG;
  HRESULT hr = WriteScalar(stream, static_cast<ULONG>(children.Count()));
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  children.ForEach([&](const std::u16string& key, const ComPtr<IZLBindContext>& child) {
    Variant name(std::u16string_view{key});
    if (FAILED(WritePlainValue(stream, name))) result = E_FAIL;
    const HRESULT written =
        child ? WriteObjectToStream(child.Get(), stream) : WriteNullObject(stream);
    if (FAILED(written)) result = E_FAIL;
  });
  return result;
}

HRESULT LoadChildObjectsFromStream(IStream* stream, ZLChildObjectMap& children,
                                   const CZLAllowedClasses* allowed) noexcept {
  if (!stream) return E_INVALIDARG;
  // Emptied at once, unlike the attribute list: after a failure children holds the entries that
  // could be read.
  children.RemoveAll();
  LONG count = 0;
  HRESULT hr = ReadScalar(stream, count);
  if (FAILED(hr)) return hr;
  if (count == 0) return S_OK;
  // The smallest entry: an empty-string name (2 + 4 + 2) and a null object.
  constexpr ULONGLONG kSmallestEntry = 8 + sizeof(CLSID);
  // Bounds the count by what the stream can hold: with 100 bytes left and 24 per entry, more than
  // 4 entries are refused.
  if (count < 0 || static_cast<ULONGLONG>(count) > RemainingBytes(stream) / kSmallestEntry)
    return E_FAIL;
  HRESULT result = S_OK;
  for (LONG i = 0; i < count; ++i) {
    Variant name;
    const HRESULT named = ReadPlainValue(stream, &name);
    if (FAILED(named) || name.vt != VT_BSTR) return E_FAIL;  // the rest cannot be found
    ComPtr<IUnknown> object;
    if (FAILED(ReadObjectFromStream(object.ReleaseAndGetAddressOf(), stream, allowed))) {
      result = E_FAIL;
      continue;
    }
    ComPtr<IZLBindContext> child;
    // A null object, or one without IZLBindContext, is left out of children without an error.
    if (object &&
        SUCCEEDED(object->QueryInterface(IID_IZLBindContext, child.ReleaseAndGetVoidAddressOf())))
      children.Set(CZLAttributeMap::KeyOf(name.bstrVal), std::move(child));
  }
  return result;
}

// ---- state blocks -----------------------------------------------------------

namespace {

// The dispatch interface a property row is read or written through; asked
// for again only when a row names another interface than the one before.
class RowDispatch {
 public:
  explicit RowDispatch(IUnknown* object) noexcept : object_(object) {}
  IDispatch* For(const XmlPropMapEntry& row) noexcept {
    // Compares the addresses of the interface ids, not their contents; equal ids at two addresses
    // only cost another query. dispatch_ has to be tested too, because iid_ starts as null, which
    // a row may also hold.
    if (!dispatch_ || iid_ != row.dispatchIid) {
      if (FAILED(GetDispatchFor(object_, row.dispatchIid, dispatch_))) return nullptr;
      iid_ = row.dispatchIid;
    }
    return dispatch_.Get();
  }

 private:
  IUnknown* object_;
  const IID* iid_ = nullptr;
  ComPtr<IDispatch> dispatch_;
};

// Saving and loading walk the map alike: every row with a path in map
// order, each kind of row to its own step, stopping at the first failure.
template <class Member, class Attributes, class Property>
HRESULT WalkStreamRows(const XmlPropMapEntry* map, const XmlPersistTarget& target, Member&& member,
                       Attributes&& attributes, Property&& property) noexcept {
  RowDispatch rows(target.object);
  for (const XmlPropMapEntry* row = map; row && !IsMapEnd(*row); ++row) {
    if (!row->path) continue;
    HRESULT hr;
    // The order of the tests decides: a row with a memberSize is a member whatever its other
    // fields say, then attributeGroup counts, and what is left is a property.
    if (row->memberSize != 0) {
      hr = member(*row, target.memberBase + row->memberOffset);
    } else if (row->attributeGroup) {
      hr = attributes(*row);
    } else {
      IDispatch* dispatch = rows.For(*row);
      if (!dispatch) return E_FAIL;
      hr = property(*row, dispatch);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace

HRESULT SavePropertiesToStream(IStream* stream, const XmlPropMapEntry* map,
                               const XmlPersistTarget& target) noexcept {
  if (!stream) return E_POINTER;
  // The block holds neither row names nor a row count, so inserting, removing or reordering map
  // rows that have a path changes the format.
  return WalkStreamRows(
      map, target,
      [&](const XmlPropMapEntry& row, auto* member) { return SaveMember(stream, row, member); },
      [&](const XmlPropMapEntry&) { return SaveNamedValuesToStream(stream, target.attributes); },
      [&](const XmlPropMapEntry& row, IDispatch* dispatch) {
        Variant value;
        if (FAILED(InvokeGet(dispatch, row.dispid, value))) return E_FAIL;
        return WritePropertyToStream(stream, row.valueType, value);
      });
}

HRESULT LoadPropertiesFromStream(IStream* stream, const XmlPropMapEntry* map,
                                 const XmlPersistTarget& target) noexcept {
  if (!stream) return E_POINTER;
  // Every row is read first into its own slot; the object changes only
  // once the whole block has read cleanly. Objects loaded in place change
  // as they are read and are put back from a backup when a later row fails.
  std::vector<std::unique_ptr<StagedRow>> staged;
  std::vector<InPlaceBackup> backups;
  // The growing vectors can throw, and an exception must not leave this noexcept function, so the
  // reading runs inside CallAtBoundary.
  const HRESULT read = platform::CallAtBoundary([&]() -> HRESULT {
    auto next = [&](const XmlPropMapEntry& row) -> StagedRow& {
      staged.push_back(std::make_unique<StagedRow>());
      staged.back()->row = &row;
      return *staged.back();
    };
    return WalkStreamRows(
        map, target,
        [&](const XmlPropMapEntry& row, auto*) { return ReadMember(stream, row, next(row)); },
        [&](const XmlPropMapEntry& row) {
          return LoadNamedValuesFromStream(stream, &next(row).attributes);
        },
        [&](const XmlPropMapEntry& row, IDispatch* dispatch) -> HRESULT {
          StagedRow& slot = next(row);
          CZLAllowedClasses fixed;
          if (row.loadInPlace) {
            Variant held;
            // The backup has to be taken before ReadPropertyFromStream loads into the object. A
            // property that holds null or no object needs none, as the in-place read then has
            // nothing to change.
            if (SUCCEEDED(InvokeGet(dispatch, row.dispid, held)) && IsObjectType(held.vt) &&
                held.punkVal) {
              backups.emplace_back();
              const HRESULT saved = BackUp(held.punkVal, backups.back());
              if (FAILED(saved)) return saved;
            }
          }
          const HRESULT hr =
              ReadPropertyFromStream(dispatch, row.dispid, stream, row.loadInPlace, row.valueType,
                                     &slot.value, XmlRowClasses(row, fixed));
          if (FAILED(hr)) return hr;
          // An object loaded in place is already in the property, so it is not put; nor is a value
          // whose load answered S_FALSE.
          slot.put = !row.loadInPlace && hr != S_FALSE;
          // The slot takes its own reference because the RowDispatch that lent this pointer ends
          // with the walk, before the puts.
          slot.dispatch = ComPtr<IDispatch>(dispatch);
          return S_OK;
        });
  });
  if (FAILED(read)) {
    // Last backup first: if two rows loaded into the same object, its oldest state is restored
    // last and stays.
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) Restore(*it);
    return read;
  }
  // Applies the rows in map order. Nothing is undone from here on: when a put fails, the rows
  // before it keep their new values.
  for (const std::unique_ptr<StagedRow>& slot : staged) {
    const XmlPropMapEntry& row = *slot->row;
    if (row.memberSize != 0) {
      ApplyMember(row, *slot, target.memberBase + row.memberOffset);
    } else if (row.attributeGroup) {
      // The group was read even without a map to receive it, because its bytes had to be consumed
      // to reach the next row.
      if (target.attributes) target.attributes->Swap(slot->attributes);
    } else if (slot->put && FAILED(InvokePut(slot->dispatch.Get(), row.dispid, slot->value))) {
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT SaveStateBlock(IStream* stream, const XmlPropMapEntry* map,
                       const XmlPersistTarget& target) noexcept {
  if (!stream) return E_POINTER;
  // The word also keeps the block of an object without rows from being empty, which
  // LoadObjectFromStreamRecord would refuse.
  const HRESULT hr = WriteScalar(stream, kStreamFormatWord);
  if (FAILED(hr)) return hr;
  return SavePropertiesToStream(stream, map, target);
}

HRESULT LoadStateBlock(IStream* stream, const XmlPropMapEntry* map,
                       const XmlPersistTarget& target) noexcept {
  if (!stream) return E_POINTER;
  DWORD format = 0;  // any value is read the same way
  const HRESULT hr = ReadScalar(stream, format);
  if (FAILED(hr)) return hr;
  return LoadPropertiesFromStream(stream, map, target);
}

// ---- copies -----------------------------------------------------------------

HRESULT CopyObjectState(IUnknown* target, IUnknown* source) noexcept {
  if (!target || !source) return E_POINTER;
  ComPtr<IStream> memory = NewMemoryStream();
  if (!memory) return E_OUTOFMEMORY;
  ComPtr<IPersistStreamInit> from;
  ComPtr<IPersistStreamInit> to;
  if (FAILED(source->QueryInterface(IID_IPersistStreamInit, from.ReleaseAndGetVoidAddressOf())) ||
      FAILED(target->QueryInterface(IID_IPersistStreamInit, to.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  HRESULT hr = from->Save(memory.Get(), FALSE);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  LARGE_INTEGER start{};
  // Save left the position at the end of the state; Load has to start at its first byte.
  memory->Seek(start, STREAM_SEEK_SET, nullptr);
  return to->Load(memory.Get());
}

HRESULT CloneByStream(IUnknown* source, IUnknown** clone) noexcept {
  if (!clone) return E_POINTER;
  *clone = nullptr;
  if (!source) return E_POINTER;
  ComPtr<IPersistStreamInit> persist;
  if (FAILED(source->QueryInterface(IID_IPersistStreamInit, persist.ReleaseAndGetVoidAddressOf())))
    return E_NOINTERFACE;
  CLSID clsid{};
  if (persist->GetClassID(&clsid) != S_OK) return E_FAIL;
  HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(clone));
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  // When the copy fails, *clone still holds the new object, so the caller has to release it even
  // then.
  return CopyObjectState(*clone, source);
}

// Clones, then hands out the requested interface. A failure code can come with clone set, and
// clone is not written when no object was created, so a caller starts with a null pointer there
// and releases whatever it finds afterwards.
HRESULT CloneByStream(IUnknown* source, IUnknown** clone, REFIID iid) noexcept {
  if (!clone) return E_POINTER;
  ComPtr<IUnknown> copy;
  const HRESULT hr = CloneByStream(source, copy.ReleaseAndGetAddressOf());
  if (!copy) return hr;
  IUnknown* wanted = nullptr;
  // The copy exists but does not offer iid: the caller gets it as IUnknown together with
  // E_NOINTERFACE.
  if (FAILED(copy->QueryInterface(iid, reinterpret_cast<void**>(&wanted))) || !wanted) {
    *clone = copy.Detach();
    return E_NOINTERFACE;
  }
  *clone = wanted;
  return hr;
}
