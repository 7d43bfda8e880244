// Safe arrays. A descriptor is allocated with a hidden header that records
// the element type; the data block is separate, so a descriptor can also
// point at memory it does not own (FADF_STATIC, FADF_AUTO, FADF_EMBEDDED).
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "automation/InterfaceRefs.h"
#include "platform/oleauto.h"

using platform::automation::AddRefInterface;
using platform::automation::ReleaseInterface;

namespace {

// Sits just before the descriptor; 16 bytes keep the descriptor aligned.
struct alignas(16) DescriptorHeader {
  // Holds a real type only while FADF_HAVEVARTYPE is set in fFeatures; SafeArrayAllocDescriptor by
  // itself leaves it zero.
  VARTYPE vt;
};
static_assert(sizeof(DescriptorHeader) == 16);

// Kinds whose elements can own something and so need release and deep copies; elements without
// these bits are moved with memcpy.
constexpr USHORT kPointerKinds = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT;
// Any one of these bits means pvData belongs to someone else: SafeArrayDestroyData does not free
// it and SafeArrayRedim refuses the array.
constexpr USHORT kForeignData = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
// The descriptor stores cDims in a USHORT, so a larger count would be cut off.
constexpr UINT kMaxDims = 0xFFFF;

struct ElementKind {
  ULONG size = 0;
  USHORT feature = 0;
};

// Element size and kind flag of the types an array may hold; size 0 for
// any other type.
ElementKind KindOf(VARTYPE vt) noexcept {
  if (ULONG size = platform::PlainElementSize(vt)) return {size, 0};
  switch (vt) {
    case VT_BSTR: return {sizeof(BSTR), FADF_BSTR};
    case VT_UNKNOWN: return {sizeof(IUnknown*), FADF_UNKNOWN};
    case VT_DISPATCH: return {sizeof(IDispatch*), FADF_DISPATCH};
    case VT_VARIANT: return {sizeof(VARIANT), FADF_VARIANT};
    default: return {};
  }
}

// Needs a descriptor that came from SafeArrayAllocDescriptor, which puts the header in front. The
// result is also the start of the allocated block, the address std::free must get.
DescriptorHeader* HeaderOf(SAFEARRAY* psa) noexcept {
  return reinterpret_cast<DescriptorHeader*>(reinterpret_cast<std::byte*>(psa) -
                                             sizeof(DescriptorHeader));
}

// SAFEARRAY already contains one bound, so three dimensions add two more. cDims must be at least
// 1, as 0 would wrap round in the unsigned subtraction.
std::size_t DescriptorBytes(UINT cDims) noexcept {
  return sizeof(DescriptorHeader) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
}

// Read through atomic_ref to match the atomic updates that SafeArrayLock and SafeArrayUnlock make
// to this plain field.
bool IsLocked(SAFEARRAY* psa) noexcept {
  return std::atomic_ref<ULONG>(psa->cLocks).load() != 0;
}

bool OwnsData(const SAFEARRAY* psa) noexcept { return (psa->fFeatures & kForeignData) == 0; }

// Number of elements over all dimensions; false on overflow.
bool ElementCount(const SAFEARRAY* psa, std::size_t* count) noexcept {
  // Bounds of 3 and 4 give 12, and one dimension without elements makes the count 0. The product
  // is built in n, so *count stays untouched on overflow.
  std::size_t n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i)
    if (__builtin_mul_overflow(n, psa->rgsabound[i].cElements, &n)) return false;
  *count = n;
  return true;
}

// An element count that fits can still overflow once it is multiplied by cbElements, so both steps
// are checked.
bool ByteSize(const SAFEARRAY* psa, std::size_t* bytes) noexcept {
  std::size_t n = 0;
  return ElementCount(psa, &n) && !__builtin_mul_overflow(n, psa->cbElements, bytes);
}

// Does no range check: index must come from FlatIndex or lie within the count the block was
// allocated for.
std::byte* ElementAt(SAFEARRAY* psa, std::size_t index) noexcept {
  return static_cast<std::byte*>(psa->pvData) + index * psa->cbElements;
}

// Frees what elements [first, first + count) hold and zeroes them.
void ReleaseElements(SAFEARRAY* psa, std::size_t first, std::size_t count) noexcept {
  if (!(psa->fFeatures & kPointerKinds) || !psa->pvData) return;
  // Slots are emptied as they are released because the block may live on, as when SafeArrayRedim
  // cannot shrink it.
  for (std::size_t i = first; i < first + count; ++i) {
    std::byte* element = ElementAt(psa, i);
    if (psa->fFeatures & FADF_BSTR) {
      auto* str = reinterpret_cast<BSTR*>(element);
      SysFreeString(*str);
      *str = nullptr;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      auto* unk = reinterpret_cast<IUnknown**>(element);
      ReleaseInterface(*unk);
      *unk = nullptr;
    } else {
      VariantClear(reinterpret_cast<VARIANT*>(element));
    }
  }
}

// Copies one element into uninitialised storage with the copy rules of the
// array's kind.
HRESULT CopyElement(USHORT features, std::byte* to, const std::byte* from, ULONG size) noexcept {
  if (features & FADF_BSTR) {
    // Copying by byte length keeps embedded nulls and odd lengths. A null string stays null. On
    // failure the target is not written, which SafeArrayPutElement relies on to keep the old
    // string.
    BSTR source = *reinterpret_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source) {
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
      if (!copy) return E_OUTOFMEMORY;
    }
    *reinterpret_cast<BSTR*>(to) = copy;
    return S_OK;
  }
  if (features & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* unk = *reinterpret_cast<IUnknown* const*>(from);
    AddRefInterface(unk);
    *reinterpret_cast<IUnknown**>(to) = unk;
    return S_OK;
  }
  if (features & FADF_VARIANT) {
    auto* dst = reinterpret_cast<VARIANT*>(to);
    // VariantCopy clears its destination first, so raw storage must become VT_EMPTY or its stray
    // bytes would be released as a value.
    VariantInit(dst);
    return VariantCopy(dst, reinterpret_cast<const VARIANT*>(from));
  }
  std::memcpy(to, from, size);
  return S_OK;
}

// The flat element index of an index vector (left-most dimension first,
// varying fastest in memory).
HRESULT FlatIndex(const SAFEARRAY* psa, const LONG* rgIndices, std::size_t* index) noexcept {
  if (!rgIndices) return E_INVALIDARG;
  std::size_t flat = 0;
  std::size_t stride = 1;
  // The descriptor stores the right-most dimension first, hence the reversed index. With extents 3
  // and 4 and lower bounds of 0, indices (2, 1) give 2 + 1 * 3 = 5.
  for (USHORT d = 0; d < psa->cDims; ++d) {
    const SAFEARRAYBOUND& bound = psa->rgsabound[psa->cDims - 1 - d];
    // Widened to 64 bits because the difference of two LONG values can leave the 32-bit range. An
    // extent of 0 rejects any index.
    const std::int64_t offset = std::int64_t{rgIndices[d]} - bound.lLbound;
    if (offset < 0 || offset >= std::int64_t{bound.cElements}) return DISP_E_BADINDEX;
    flat += static_cast<std::size_t>(offset) * stride;
    stride *= bound.cElements;
  }
  *index = flat;
  return S_OK;
}

// Dimensions are numbered from 1 at the left-most: with three of them, nDim 1 reads rgsabound[2]
// and nDim 3 reads rgsabound[0]. The result points into the descriptor and lives as long as it
// does.
HRESULT DimensionBound(SAFEARRAY* psa, UINT nDim, const SAFEARRAYBOUND** bound) noexcept {
  if (!psa) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *bound = &psa->rgsabound[psa->cDims - nDim];
  return S_OK;
}

// Keeps an array locked for the length of a scope.
class ScopedArrayLock {
 public:
  // While the count is raised, SafeArrayRedim and the destroy functions refuse the array, so code
  // run by a reference count or a variant copy cannot take the block away. The array must not be
  // null, which is the one case where SafeArrayLock fails.
  explicit ScopedArrayLock(SAFEARRAY* psa) noexcept : psa_(psa) { SafeArrayLock(psa_); }
  ~ScopedArrayLock() { SafeArrayUnlock(psa_); }
  ScopedArrayLock(const ScopedArrayLock&) = delete;
  ScopedArrayLock& operator=(const ScopedArrayLock&) = delete;

 private:
  SAFEARRAY* psa_;
};

// The order matters: the descriptor fixes the element size, the bounds give the count, and
// SafeArrayAllocData needs both. Its zeroed block reads as null strings, null interfaces, VT_EMPTY
// variants or zero numbers, so new elements can be read or released at once.
SAFEARRAY* CreateTyped(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) noexcept {
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, cDims, &psa))) return nullptr;
  // Callers list bounds left-most dimension first; the descriptor keeps the
  // right-most first.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = bounds[i];
  if (FAILED(SafeArrayAllocData(psa))) {
    SafeArrayDestroyDescriptor(psa);
    return nullptr;
  }
  return psa;
}

}  // namespace

namespace platform {

// Doubles as the test for types that own nothing: strings, interfaces, variants and values with
// VT_ARRAY or VT_BYREF set give 0, so a non-zero size means the value can be copied as bytes.
ULONG PlainElementSize(VARTYPE vt) noexcept {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_DECIMAL: return 16;
    default: return 0;
  }
}

// Wraps the caller's memory in a zero-based vector without copying it, so the memory must outlive
// the array. Being limited to plain types, the array has no elements to release. Null data is
// accepted only with a count of 0.
SAFEARRAY* SafeArrayCreateOver(VARTYPE vt, void* data, ULONG count) noexcept {
  if (PlainElementSize(vt) == 0 || (!data && count != 0)) return nullptr;
  SAFEARRAY* psa = nullptr;
  if (FAILED(SafeArrayAllocDescriptorEx(vt, 1, &psa))) return nullptr;
  // FADF_STATIC protects the memory alone; SafeArrayDestroyDescriptor still frees the descriptor.
  psa->fFeatures |= FADF_STATIC | FADF_FIXEDSIZE;
  psa->rgsabound[0] = {count, 0};
  psa->pvData = data;
  return psa;
}

// Relabels the same bytes as another plain type: 8 VT_UI1 elements can become 2 VT_I4 elements,
// but not 3. A locked array is refused, as a holder of its data pointer may rely on the old type
// and count.
HRESULT SafeArrayReshapeVector(SAFEARRAY* psa, VARTYPE vt, ULONG elementSize, ULONG count) noexcept {
  if (!psa || psa->cDims != 1 || IsLocked(psa)) return E_INVALIDARG;
  VARTYPE current = VT_EMPTY;
  // For a plain array this succeeds only when the type is recorded in the header, so the write to
  // HeaderOf below has a header to go to.
  if (FAILED(SafeArrayGetVartype(psa, &current))) return E_INVALIDARG;
  if ((psa->fFeatures & kPointerKinds) || PlainElementSize(current) != psa->cbElements)
    return E_INVALIDARG;
  if (PlainElementSize(vt) == 0 || PlainElementSize(vt) != elementSize) return E_INVALIDARG;
  // The products are 64-bit, since 32-bit ones could wrap and compare equal by accident.
  const std::uint64_t wanted = std::uint64_t{count} * elementSize;
  const std::uint64_t held = std::uint64_t{psa->rgsabound[0].cElements} * psa->cbElements;
  if (wanted != held) return E_INVALIDARG;
  psa->cbElements = elementSize;
  psa->rgsabound[0].cElements = count;
  HeaderOf(psa)->vt = vt;
  return S_OK;
}

}  // namespace platform

HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) noexcept {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  if (cDims == 0 || cDims > kMaxDims) return E_INVALIDARG;
  // Zero filling leaves no feature bits, no locks and a null pvData, the state SafeArrayAllocData
  // expects. cbElements stays 0 until someone sets it.
  void* block = std::calloc(1, DescriptorBytes(cDims));
  if (!block) return E_OUTOFMEMORY;
  auto* psa = reinterpret_cast<SAFEARRAY*>(static_cast<std::byte*>(block) + sizeof(DescriptorHeader));
  psa->cDims = static_cast<USHORT>(cDims);
  *ppsaOut = psa;
  return S_OK;
}

HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) noexcept {
  if (!ppsaOut) return E_POINTER;
  *ppsaOut = nullptr;
  const ElementKind kind = KindOf(vt);
  if (kind.size == 0) return E_INVALIDARG;
  SAFEARRAY* psa = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(cDims, &psa);
  if (FAILED(hr)) return hr;
  psa->cbElements = kind.size;
  psa->fFeatures = FADF_HAVEVARTYPE | kind.feature;
  HeaderOf(psa)->vt = vt;
  *ppsaOut = psa;
  return S_OK;
}

// Bounds and cbElements must be set before the call. An array that already has a block is refused,
// as replacing the pointer would lose that block.
HRESULT SafeArrayAllocData(SAFEARRAY* psa) noexcept {
  if (!psa || psa->pvData) return E_INVALIDARG;
  std::size_t bytes = 0;
  if (!ByteSize(psa, &bytes)) return E_OUTOFMEMORY;
  // Empty arrays still get a block, so that their data pointer is not null.
  psa->pvData = std::calloc(1, bytes ? bytes : 1);
  return psa->pvData ? S_OK : E_OUTOFMEMORY;
}

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) noexcept {
  if (!rgsabound) return nullptr;
  return CreateTyped(vt, cDims, rgsabound);
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept {
  const SAFEARRAYBOUND bound{cElements, lLbound};
  return CreateTyped(vt, 1, &bound);
}

// Does not look at pvData, so data the array owns has to go through SafeArrayDestroyData first.
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) noexcept {
  if (!psa) return S_OK;
  if (IsLocked(psa)) return DISP_E_ARRAYISLOCKED;
  // Descriptors on the stack or inside another structure are their owner's.
  if (psa->fFeatures & (FADF_AUTO | FADF_EMBEDDED)) return S_OK;
  std::free(HeaderOf(psa));
  return S_OK;
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) noexcept {
  if (!psa) return S_OK;
  if (IsLocked(psa)) return DISP_E_ARRAYISLOCKED;
  std::size_t count = 0;
  if (ElementCount(psa, &count)) ReleaseElements(psa, 0, count);
  // Memory the array does not own is left exactly as it was.
  if (OwnsData(psa)) {
    std::free(psa->pvData);
    // A null pointer lets SafeArrayAllocData give the same descriptor a new block.
    psa->pvData = nullptr;
  }
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
  if (!psa) return S_OK;
  if (IsLocked(psa)) return DISP_E_ARRAYISLOCKED;
  // The data goes first, because releasing it needs the bounds and feature bits in the descriptor.
  HRESULT hr = SafeArrayDestroyData(psa);
  if (FAILED(hr)) return hr;
  return SafeArrayDestroyDescriptor(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept {
  if (!plLbound) return E_INVALIDARG;
  const SAFEARRAYBOUND* bound = nullptr;
  HRESULT hr = DimensionBound(psa, nDim, &bound);
  if (FAILED(hr)) return hr;
  *plLbound = bound->lLbound;
  return S_OK;
}

// The upper bound is inclusive: lower bound 1 with 5 elements gives 5, and an empty dimension
// gives one less than its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept {
  if (!plUbound) return E_INVALIDARG;
  const SAFEARRAYBOUND* bound = nullptr;
  HRESULT hr = DimensionBound(psa, nDim, &bound);
  if (FAILED(hr)) return hr;
  *plUbound = static_cast<LONG>(std::int64_t{bound->lLbound} + bound->cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept {
  if (!psa || !pvt) return E_INVALIDARG;
  // The header is read only under this flag. Without it the kind bits still name a type, but a
  // plain array has none and the call fails.
  if (psa->fFeatures & FADF_HAVEVARTYPE) {
    *pvt = HeaderOf(psa)->vt;
  } else if (psa->fFeatures & FADF_BSTR) {
    *pvt = VT_BSTR;
  } else if (psa->fFeatures & FADF_UNKNOWN) {
    *pvt = VT_UNKNOWN;
  } else if (psa->fFeatures & FADF_DISPATCH) {
    *pvt = VT_DISPATCH;
  } else if (psa->fFeatures & FADF_VARIANT) {
    *pvt = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG>(psa->cLocks).fetch_add(1);
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG current = locks.load();
  // A compare and swap keeps the count from wrapping below zero: if two threads unlock a count of
  // 1, one brings it to 0 and the other reloads current and gets E_UNEXPECTED.
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return S_OK;
}

// The lock keeps the pointer valid until the matching SafeArrayUnaccessData. The pointer is null
// if the array has no data block.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  if (FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept { return SafeArrayUnlock(psa); }

// Takes no lock, so the pointer lasts only until the block is resized or freed; hold SafeArrayLock
// to keep it longer.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) noexcept {
  if (!psa || !ppvData || !psa->pvData) return E_INVALIDARG;
  std::size_t index = 0;
  HRESULT hr = FlatIndex(psa, rgIndices, &index);
  if (FAILED(hr)) return hr;
  *ppvData = ElementAt(psa, index);
  return S_OK;
}

// pv receives a copy the caller owns, and whatever it held before is overwritten without being
// released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) noexcept {
  if (!psa || !pv || !psa->pvData) return E_INVALIDARG;
  std::size_t index = 0;
  HRESULT hr = FlatIndex(psa, rgIndices, &index);
  if (FAILED(hr)) return hr;
  ScopedArrayLock lock(psa);
  return CopyElement(psa->fFeatures, static_cast<std::byte*>(pv), ElementAt(psa, index),
                     psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) noexcept {
  if (!psa || !psa->pvData) return E_INVALIDARG;
  std::size_t index = 0;
  HRESULT hr = FlatIndex(psa, rgIndices, &index);
  if (FAILED(hr)) return hr;
  ScopedArrayLock lock(psa);
  std::byte* element = ElementAt(psa, index);
  // Strings and interfaces are passed by value, everything else by address.
  if (psa->fFeatures & FADF_BSTR) {
    BSTR source = static_cast<BSTR>(pv);
    std::byte* from = reinterpret_cast<std::byte*>(&source);
    BSTR old = *reinterpret_cast<BSTR*>(element);
    hr = CopyElement(psa->fFeatures, element, from, psa->cbElements);
    // Freed only after the copy succeeded, so a failure keeps the old string and an element can be
    // assigned its own string.
    if (SUCCEEDED(hr)) SysFreeString(old);
    return hr;
  }
  if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* slot = reinterpret_cast<IUnknown**>(element);
    IUnknown* old = *slot;
    // The new reference comes before the old one is released; with the same object on both sides,
    // the reverse order could destroy it.
    AddRefInterface(static_cast<IUnknown*>(pv));
    *slot = static_cast<IUnknown*>(pv);
    ReleaseInterface(old);
    return S_OK;
  }
  if (psa->fFeatures & FADF_VARIANT) {
    if (!pv) return E_INVALIDARG;
    return VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
  }
  if (!pv) return E_INVALIDARG;
  std::memcpy(element, pv, psa->cbElements);
  return S_OK;
}

// A null source is a success with a null result, which lets variants that hold a null array be
// copied.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  std::size_t count = 0;
  if (!ElementCount(psa, &count)) return E_OUTOFMEMORY;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayAllocDescriptor(psa->cDims, &copy);
  if (FAILED(hr)) return hr;
  // The copy owns its data and may be resized, whatever the source was.
  copy->fFeatures = psa->fFeatures & (FADF_HAVEVARTYPE | kPointerKinds);
  copy->cbElements = psa->cbElements;
  if (psa->fFeatures & FADF_HAVEVARTYPE) HeaderOf(copy)->vt = HeaderOf(psa)->vt;
  std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
  hr = SafeArrayAllocData(copy);
  if (FAILED(hr)) {
    SafeArrayDestroyDescriptor(copy);
    return hr;
  }
  // A source without a data block gives a copy whose elements are zeroed.
  if (psa->pvData && count != 0) {
    if (!(psa->fFeatures & kPointerKinds)) {
      std::memcpy(copy->pvData, psa->pvData, count * psa->cbElements);
    } else {
      ScopedArrayLock lock(psa);
      for (std::size_t i = 0; i < count && SUCCEEDED(hr); ++i)
        hr = CopyElement(psa->fFeatures, ElementAt(copy, i), ElementAt(psa, i), psa->cbElements);
    }
  }
  if (FAILED(hr)) {
    // Works on a half-done copy because the block began zeroed: elements past the failed one are
    // still empty.
    SafeArrayDestroy(copy);
    return hr;
  }
  *ppsaOut = copy;
  return S_OK;
}

// Replaces the extent and lower bound of the right-most dimension. With extents 3 and 4, a new
// right-most extent of 6 gives inner 3 and takes the count from 12 to 18, the six new elements
// zeroed.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) noexcept {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (IsLocked(psa)) return DISP_E_ARRAYISLOCKED;
  if ((psa->fFeatures & FADF_FIXEDSIZE) || !OwnsData(psa)) return E_INVALIDARG;
  // Elements of the right-most dimension are the outermost blocks in
  // memory, so changing it adds or cuts whole blocks at the end of the data.
  std::size_t oldCount = 0;
  std::size_t inner = 1;
  std::size_t newCount = 0;
  std::size_t newBytes = 0;
  // Starts at 1 because entry 0 is the dimension being replaced.
  for (USHORT i = 1; i < psa->cDims; ++i)
    if (__builtin_mul_overflow(inner, psa->rgsabound[i].cElements, &inner)) return E_INVALIDARG;
  if (!ElementCount(psa, &oldCount) ||
      __builtin_mul_overflow(inner, psaboundNew->cElements, &newCount) ||
      __builtin_mul_overflow(newCount, psa->cbElements, &newBytes))
    return E_OUTOFMEMORY;

  if (newCount < oldCount) {
    // Must come before realloc, after which the cut elements are out of reach.
    ReleaseElements(psa, newCount, oldCount - newCount);
    // A block that cannot shrink is still large enough.
    if (void* data = std::realloc(psa->pvData, newBytes ? newBytes : 1)) psa->pvData = data;
  } else if (newCount > oldCount) {
    void* data = std::realloc(psa->pvData, newBytes);
    // The old block and bounds are still in place, so the array stays usable at its old size.
    if (!data) return E_OUTOFMEMORY;
    psa->pvData = data;
    // realloc leaves the added bytes undefined, and a later release or copy would take them for
    // pointers.
    std::memset(ElementAt(psa, oldCount), 0, (newCount - oldCount) * psa->cbElements);
  }
  psa->rgsabound[0] = *psaboundNew;
  return S_OK;
}
