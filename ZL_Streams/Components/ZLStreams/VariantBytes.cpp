#include "VariantBytes.h"

#include <climits>
#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/comptr.h"
#include "platform/conversions.h"

namespace {

constexpr char kTrueText[] = "TRUE ";
constexpr char kFalseText[] = "FALSE";
constexpr ULONG kBoolTextLength = 5;
// The most bytes a count can hold (ULONG is 32 bits here; ULONG_MAX is the
// C library's own, 64 bits).
constexpr ULONG kMaxCount = std::numeric_limits<ULONG>::max();

// A task-memory copy of `size` bytes for the caller; nothing is allocated
// for no bytes.
bool HandOut(const void* data, ULONG size, BYTE** bytes) noexcept {
  if (!bytes || size == 0) return true;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return false;
  std::memcpy(block, data, size);
  *bytes = block;
  return true;
}

int Result(bool handedOut) noexcept {
  return handedOut ? kVariantBytesConverted : kVariantBytesFailed;
}

// What a VARIANT refers to or holds, through one level of reference.
template <class T>
const T* Payload(const VARIANT& value, const T& held, T* const& referred) noexcept {
  return (value.vt & VT_BYREF) ? referred : &held;
}

// Reads from the stream's current position, cut to `limit`.
int StreamToBytes(IStream* stream, BYTE** bytes, ULONG* count, ULONG limit) noexcept {
  const ULONGLONG remaining = GetStreamRemaining(stream);
  if (remaining == 0) return kVariantBytesConverted;
  int result = kVariantBytesConverted;
  ULONG size = 0;
  if (remaining > limit) {
    size = limit;
    result = kVariantBytesTruncated;
  } else {
    size = static_cast<ULONG>(remaining);
  }
  *count = size;
  if (!bytes) return kVariantBytesConverted;
  if (size == 0) return result;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
  if (!block) return kVariantBytesFailed;
  *bytes = block;
  ULONG read = 0;
  const HRESULT hr = stream->Read(block, size, &read);
  if (FAILED(hr) || read != size) return kVariantBytesFailed;
  return result;
}

// Arrays whose elements are pointers have no meaning as bytes.
bool HoldsPointers(VARTYPE vt, const SAFEARRAY& array) noexcept {
  constexpr USHORT kPointerFeatures = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
  if (array.fFeatures & kPointerFeatures) return true;
  return platform::PlainElementSize(vt & VT_TYPEMASK) == 0;
}

int ArrayToBytes(const VARIANT& value, BYTE** bytes, ULONG* count) noexcept {
  SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray ? *value.pparray : nullptr)
                                           : value.parray;
  if (!array || HoldsPointers(value.vt, *array)) return kVariantBytesFailed;
  const ULONGLONG size = SafeArrayByteSize(array);
  if (size > kMaxCount) return kVariantBytesFailed;
  if (size > 0 && !array->pvData) return kVariantBytesFailed;
  *count = static_cast<ULONG>(size);
  return Result(HandOut(array->pvData, *count, bytes));
}

int BoolToBytes(VARIANT_BOOL flag, BYTE** bytes, ULONG* count, BOOL unicode) noexcept {
  const char* text = flag ? kTrueText : kFalseText;
  if (!unicode) {
    *count = kBoolTextLength;
    return Result(HandOut(text, kBoolTextLength, bytes));
  }
  char16_t wide[kBoolTextLength];
  for (ULONG i = 0; i < kBoolTextLength; ++i) wide[i] = static_cast<char16_t>(text[i]);
  *count = sizeof wide;
  return Result(HandOut(wide, sizeof wide, bytes));
}

// The text rule: UTF-16 units, or Windows-1252 bytes, up to the first null.
int TextToBytes(VARIANT* value, BYTE** bytes, ULONG* count, BOOL unicode) noexcept {
  if (value->vt != VT_BSTR && FAILED(VariantChangeType(value, value, 0, VT_BSTR)))
    return kVariantBytesFailed;
  const BSTR text = value->bstrVal;
  const UINT stored = SysStringLen(text);
  UINT units = 0;
  while (units < stored && text[units] != 0) ++units;
  if (units == 0) return kVariantBytesConverted;
  if (unicode) {
    if (units > kMaxCount / sizeof(char16_t)) return kVariantBytesFailed;
    *count = units * static_cast<ULONG>(sizeof(char16_t));
    return Result(HandOut(text, *count, bytes));
  }
  if (units > static_cast<UINT>(INT_MAX)) return kVariantBytesFailed;
  // Windows-1252 never has more bytes than the text has units (a surrogate
  // pair becomes one "?"), so one conversion into a block of that size is
  // enough, and the block is the caller's buffer. Only the count is wanted:
  // the length is all that has to be converted.
  if (!bytes) {
    const int length = WideCharToMultiByte(CP_THREAD_ACP, 0, text, static_cast<int>(units),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) return kVariantBytesFailed;
    *count = static_cast<ULONG>(length);
    return kVariantBytesConverted;
  }
  char* block = static_cast<char*>(CoTaskMemAlloc(units));
  if (!block) return kVariantBytesFailed;
  *bytes = reinterpret_cast<BYTE*>(block);
  const int length = WideCharToMultiByte(CP_THREAD_ACP, 0, text, static_cast<int>(units), block,
                                         static_cast<int>(units), nullptr, nullptr);
  if (length <= 0) return kVariantBytesFailed;
  *count = static_cast<ULONG>(length);
  return kVariantBytesConverted;
}

}  // namespace

ULONGLONG SafeArrayByteSize(SAFEARRAY* array) noexcept {
  if (!array) return 0;
  ULONGLONG total = array->cbElements;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const ULONGLONG elements = array->rgsabound[i].cElements;
    if (elements == 0) return 0;
    // Saturates rather than wraps: no array that large can exist, and the
    // caller refuses anything above 32 bits.
    total = total > ULLONG_MAX / elements ? ULLONG_MAX : total * elements;
  }
  return total;
}

ULONGLONG GetStreamRemaining(IStream* stream) noexcept {
  if (!stream) return 0;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  ULARGE_INTEGER position{};
  LARGE_INTEGER zero{};
  if (FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) return 0;
  return stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

int VariantToBytes(VARIANT* value, BYTE** bytes, ULONG* count, BOOL unicode, ULONG limit) noexcept {
  if (!value || !count) return kVariantBytesFailed;
  *count = 0;
  if (bytes) *bytes = nullptr;

  const VARTYPE base = value->vt & VT_TYPEMASK;
  if (base == VT_EMPTY || base == VT_NULL || base == VT_ERROR) return kVariantBytesFailed;
  // Arrays first: the element type of an array of interfaces is an object
  // type, and its data is no interface pointer.
  if (value->vt & VT_ARRAY) return ArrayToBytes(*value, bytes, count);
  const bool byReference = (value->vt & VT_BYREF) != 0;
  if (base == VT_UNKNOWN || base == VT_DISPATCH) {
    IUnknown* object = byReference ? (value->ppunkVal ? *value->ppunkVal : nullptr)
                                   : value->punkVal;
    platform::ComPtr<IStream> stream;
    if (object &&
        SUCCEEDED(object->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf())) &&
        stream)
      return StreamToBytes(stream.Get(), bytes, count, limit);
    return TextToBytes(value, bytes, count, unicode);
  }
  if (byReference && !value->byref) return kVariantBytesFailed;
  if (base == VT_I1 || base == VT_UI1) {
    *count = 1;
    return Result(HandOut(Payload(*value, value->bVal, value->pbVal), 1, bytes));
  }
  if (unicode && (base == VT_I2 || base == VT_UI2)) {
    const SHORT unit = *Payload(*value, value->iVal, value->piVal);
    const BYTE pair[2] = {static_cast<BYTE>(unit & 0xFF), static_cast<BYTE>((unit >> 8) & 0xFF)};
    *count = 2;
    return Result(HandOut(pair, 2, bytes));
  }
  if (base == VT_BOOL)
    return BoolToBytes(*Payload(*value, value->boolVal, value->pboolVal), bytes, count, unicode);
  return TextToBytes(value, bytes, count, unicode);
}
