// Automation types: length-prefixed strings, typed values, safe arrays and the
// storage types they carry, with the documented layouts and member names so
// that code written against the published automation API reads unchanged.
//
// Ownership follows the documented rules: a VARIANT owns its string, its
// interface reference and its array; a by-reference VARIANT owns nothing.
// Conversions between types belong to "platform/conversions.h".
#pragma once

#include "platform/types.h"

struct IUnknown;
struct IDispatch;
struct IRecordInfo;
struct ITypeInfo;

// ---- Storage types ------------------------------------------------------------
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;  // days since 1899-12-30, fraction = time of day

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: a 64-bit integer scaled by 10,000.
union CY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
};
using CURRENCY = CY;
static_assert(sizeof(CY) == 8);

// A 96-bit integer with a power-of-ten scale (0-28) and a sign.
struct DECIMAL {
  USHORT wReserved;
  union {
    struct {
      BYTE scale;
      BYTE sign;
    };
    USHORT signscale;
  };
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    ULONGLONG Lo64;
  };
};
static_assert(sizeof(DECIMAL) == 16);
constexpr BYTE DECIMAL_NEG = 0x80;

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

// 100-nanosecond intervals since 1601-01-01.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
using LPFILETIME = FILETIME*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// ---- Variant types ------------------------------------------------------------
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;  // by reference or as an array element only
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_DECIMAL = 14;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_INT = 22;
constexpr VARTYPE VT_UINT = 23;
// Type information only.
constexpr VARTYPE VT_VOID = 24;
constexpr VARTYPE VT_HRESULT = 25;
constexpr VARTYPE VT_PTR = 26;
constexpr VARTYPE VT_USERDEFINED = 29;
// A schema data type; never a stored value.
constexpr VARTYPE VT_RECORD = 36;
// A private marker of property maps; never stored in a VARIANT.
constexpr VARTYPE VT_CLSID = 72;
constexpr VARTYPE VT_ARRAY = 0x2000;
constexpr VARTYPE VT_BYREF = 0x4000;
constexpr VARTYPE VT_TYPEMASK = 0x0FFF;

// ---- SAFEARRAY ----------------------------------------------------------------
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
using LPSAFEARRAYBOUND = SAFEARRAYBOUND*;

// rgsabound holds cDims entries, the right-most dimension first (the
// dimension whose index varies slowest in memory).
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

constexpr USHORT FADF_AUTO = 0x1;
constexpr USHORT FADF_STATIC = 0x2;
constexpr USHORT FADF_EMBEDDED = 0x4;
constexpr USHORT FADF_FIXEDSIZE = 0x10;
constexpr USHORT FADF_HAVEVARTYPE = 0x80;
constexpr USHORT FADF_BSTR = 0x100;
constexpr USHORT FADF_UNKNOWN = 0x200;
constexpr USHORT FADF_DISPATCH = 0x400;
constexpr USHORT FADF_VARIANT = 0x800;

// ---- VARIANT ------------------------------------------------------------------
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
        struct {
          PVOID pvRecord;
          IRecordInfo* pRecInfo;
        };
      };
    };
    // Overlays the whole variant, vt included: assign vt after the value.
    DECIMAL decVal;
  };
};
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using LPVARIANTARG = VARIANT*;

// ---- Dispatch call records ------------------------------------------------------
// IDispatch itself is declared with dispatch and type information.
struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};
using LPEXCEPINFO = EXCEPINFO*;

// ---- BSTR -------------------------------------------------------------------------
// A BSTR points at UTF-16 data preceded by its 32-bit byte length and followed
// by a zero unit that the length does not count. Embedded zeros and odd byte
// lengths are kept; a null BSTR is distinct from an empty one here, although
// the helpers treat both as "".
BSTR SysAllocString(const OLECHAR* psz) noexcept;
// With a null `psz` the content is `cch` zero units.
BSTR SysAllocStringLen(const OLECHAR* psz, UINT cch) noexcept;
// Copies `cb` bytes (null: zeros); SysStringByteLen then answers exactly `cb`.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT cb) noexcept;
// Replace *pbstr with a new copy of `psz`; FALSE (and *pbstr unchanged) when
// memory runs out. `psz` may point into *pbstr.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) noexcept;
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT cch) noexcept;
void SysFreeString(BSTR bstr) noexcept;
UINT SysStringLen(BSTR bstr) noexcept;
UINT SysStringByteLen(BSTR bstr) noexcept;

// ---- VARIANT functions ------------------------------------------------------------
void VariantInit(VARIANTARG* pvarg) noexcept;
HRESULT VariantClear(VARIANTARG* pvarg) noexcept;
// Deep copy; by-reference values are copied as references.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) noexcept;
// As VariantCopy, but a by-reference source gives the value it refers to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) noexcept;

// ---- SAFEARRAY functions ------------------------------------------------------------
// Dimension numbers count from 1; index vectors list the left-most dimension
// first.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept;
HRESULT SafeArrayAllocDescriptor(UINT cDims, SAFEARRAY** ppsaOut) noexcept;
HRESULT SafeArrayAllocDescriptorEx(VARTYPE vt, UINT cDims, SAFEARRAY** ppsaOut) noexcept;
HRESULT SafeArrayAllocData(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayDestroyData(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept;
UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept;
UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept;
HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) noexcept;
// Strings, variants and interfaces are copied both ways: the caller owns what
// it gets and keeps what it put.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) noexcept;
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) noexcept;
// A deep copy that owns its data, also of an array that does not.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept;
// Changes the right-most dimension only.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) noexcept;

namespace platform {

// A one-dimensional array (lower bound 0) over `count` elements of `vt` at
// `data`, which it does not own: destroying it frees the descriptor only,
// copying it makes an owned copy. Plain (non-pointer) element types only;
// null for others.
SAFEARRAY* SafeArrayCreateOver(VARTYPE vt, void* data, ULONG count) noexcept;

// Reinterprets a one-dimensional array of plain elements in place as `count`
// elements of `vt`, each `elementSize` bytes, keeping the lower bound and the
// data. Refuses (E_INVALIDARG, array unchanged) a locked or multi-dimensional
// array, a byte size that would change, pointer-holding types on either side
// and an element size that is not the natural size of `vt`, so that bytes
// from a file or a peer never become pointers.
HRESULT SafeArrayReshapeVector(SAFEARRAY* psa, VARTYPE vt, ULONG elementSize, ULONG count) noexcept;

// The natural element size of a plain (non-pointer) automation type, or 0
// for pointer-holding and unknown types.
ULONG PlainElementSize(VARTYPE vt) noexcept;

}  // namespace platform
