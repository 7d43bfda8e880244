// Basic Windows types, result codes and identifiers, with Windows widths on
// 64-bit Linux. Everything here is declared from the public documentation of
// the types; values are the published ones because other code compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// ---- Integer and character types -------------------------------------------
using BYTE = std::uint8_t;
using BOOLEAN = std::uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORDLONG = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using FLOAT = float;
using DOUBLE = double;

using HRESULT = std::int32_t;
using SCODE = std::int32_t;
using LCID = DWORD;
using LANGID = WORD;
using DISPID = LONG;
using MEMBERID = DISPID;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;

// Handles are pointer-sized. A module handle is the module's load base.
using HANDLE = void*;
// Only declared, so HWND is a pointer type of its own: a void* such as HANDLE or HMODULE does not
// convert to it without a cast, and nothing can be read through it.
struct HWND__;
using HWND = HWND__*;
using HMODULE = void*;
using HINSTANCE = void*;

// BOOL is a 32-bit integer, so a nonzero result other than 1 also counts as true. Test for
// nonzero, because comparing with TRUE would miss such values.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// ---- HRESULT ----------------------------------------------------------------
constexpr bool SUCCEEDED(HRESULT hr) noexcept { return hr >= 0; }
// Only the sign bit decides, so S_FALSE (1) is a success and a code with bit 31 set is a failure.
constexpr bool FAILED(HRESULT hr) noexcept { return hr < 0; }

// Lets the codes below be written in their usual unsigned hex form, which is too large for a
// signed 32-bit value. The cast keeps the bits: 0x80004005 becomes -2147467259, which FAILED sees
// as negative.
constexpr HRESULT MakeHResult(std::uint32_t value) noexcept {
  return static_cast<HRESULT>(value);
}

constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED just as S_OK does, so a caller that must tell the two apart has to compare with
// the constant itself.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
constexpr HRESULT E_PENDING = MakeHResult(0x8000000Au);
// Same value as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED): 0x80070000 | 5. E_HANDLE (6) and
// E_INVALIDARG (0x57 = 87) match their Win32 codes in the same way.
constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
// Carries code 14, not ERROR_NOT_ENOUGH_MEMORY (8). Converting the latter gives 0x80070008, which
// does not compare equal to this constant.
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3u);
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202u);
// The DISP_E codes have facility 2, so their low halves are not Win32 codes: DISP_E_MEMBERNOTFOUND
// ends in 3, the number of ERROR_PATH_NOT_FOUND, yet the two are unrelated.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHResult(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHResult(0x80020003u);
// Also serves as a value and not just a result: Variant::Missing wraps it to mark an omitted
// optional argument.
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHResult(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHResult(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHResult(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHResult(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = MakeHResult(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = MakeHResult(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = MakeHResult(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHResult(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHResult(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHResult(0x8002000Fu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHResult(0x8002802Bu);
constexpr HRESULT RPC_E_DISCONNECTED = MakeHResult(0x80010108u);
constexpr HRESULT STG_E_INVALIDFUNCTION = MakeHResult(0x80030001u);
constexpr HRESULT STG_E_READFAULT = MakeHResult(0x8003001Eu);

// Nothing is masked, so severity must be 0 or 1 and code must fit in 16 bits; a larger code would
// spill into the facility. For example, (1, 7, 5) gives 0x80070005.
constexpr SCODE MAKE_SCODE(ULONG severity, ULONG facility, ULONG code) noexcept {
  return static_cast<SCODE>((severity << 31) | (facility << 16) | code);
}
// The unsigned cast makes the shift bring in zeros, and the 13-bit mask drops the severity bit:
// 0x80070005 becomes 0x8007, then 7.
constexpr ULONG HRESULT_FACILITY(HRESULT hr) noexcept {
  return (static_cast<ULONG>(hr) >> 16) & 0x1FFFu;
}
// The result is a Win32 code only when HRESULT_FACILITY is FACILITY_WIN32, so check that first.
// E_INVALIDARG gives 87, ERROR_INVALID_PARAMETER.
constexpr ULONG HRESULT_CODE(HRESULT hr) noexcept { return static_cast<ULONG>(hr) & 0xFFFFu; }
constexpr ULONG FACILITY_WIN32 = 7;

// ---- Win32 error codes ------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_LOGON_FAILURE = 1326;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// Winsock error codes (also Win32 codes, as on Windows).
constexpr DWORD WSAEINTR = 10004;
// These numbers differ from Linux errno values (EBADF is 9 there), so an errno has to be
// translated before it is reported as one of them.
constexpr DWORD WSAEBADF = 10009;
constexpr DWORD WSAEACCES = 10013;
constexpr DWORD WSAEFAULT = 10014;
constexpr DWORD WSAEINVAL = 10022;
constexpr DWORD WSAEMFILE = 10024;
constexpr DWORD WSAEWOULDBLOCK = 10035;
constexpr DWORD WSAEINPROGRESS = 10036;
constexpr DWORD WSAEALREADY = 10037;
constexpr DWORD WSAENOTSOCK = 10038;
constexpr DWORD WSAEDESTADDRREQ = 10039;
constexpr DWORD WSAEMSGSIZE = 10040;
constexpr DWORD WSAEPROTOTYPE = 10041;
constexpr DWORD WSAENOPROTOOPT = 10042;
constexpr DWORD WSAEPROTONOSUPPORT = 10043;
constexpr DWORD WSAESOCKTNOSUPPORT = 10044;
constexpr DWORD WSAEOPNOTSUPP = 10045;
constexpr DWORD WSAEAFNOSUPPORT = 10047;
constexpr DWORD WSAEADDRINUSE = 10048;
constexpr DWORD WSAEADDRNOTAVAIL = 10049;
constexpr DWORD WSAENETDOWN = 10050;
constexpr DWORD WSAENETUNREACH = 10051;
constexpr DWORD WSAENETRESET = 10052;
constexpr DWORD WSAECONNABORTED = 10053;
constexpr DWORD WSAECONNRESET = 10054;
constexpr DWORD WSAENOBUFS = 10055;
constexpr DWORD WSAEISCONN = 10056;
constexpr DWORD WSAENOTCONN = 10057;
constexpr DWORD WSAESHUTDOWN = 10058;
constexpr DWORD WSAETIMEDOUT = 10060;
constexpr DWORD WSAECONNREFUSED = 10061;
constexpr DWORD WSAEHOSTUNREACH = 10065;
constexpr DWORD WSASYSNOTREADY = 10091;
constexpr DWORD WSANOTINITIALISED = 10093;
constexpr DWORD WSASYSCALLFAILURE = 10107;
constexpr DWORD WSAHOST_NOT_FOUND = 11001;
constexpr DWORD WSATRY_AGAIN = 11002;
constexpr DWORD WSANO_RECOVERY = 11003;
constexpr DWORD WSANO_DATA = 11004;

// Zero and values with the top bit set pass through, so ERROR_SUCCESS becomes S_OK and an existing
// failure HRESULT is not wrapped twice. Others keep just their low 16 bits: 2 becomes 0x80070002,
// and 10060 (0x274C) becomes 0x8007274C.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) noexcept {
  return static_cast<LONG>(e) <= 0
             ? static_cast<HRESULT>(e)
             : static_cast<HRESULT>(0x80070000u | (e & 0xFFFFu));
}

// The calling thread's last Win32 error code.
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;

// ---- GUID -------------------------------------------------------------------
// The in-memory layout is also the byte layout in stream records.
struct GUID {
  // The integer fields are in host byte order, so on a little-endian machine a Data1 of 0x00020400
  // is stored as 00 04 02 00. Reordering or widening a field would change the stream format.
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
// The widths 4 + 2 + 2 + 8 leave no room for padding; the build stops here if a change adds any.
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;
using REFCATID = const GUID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

// Compares field by field because memcmp cannot be used in a constant expression.
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
// IID and CLSID are aliases of GUID, so the compiler does not object when one kind is compared
// with the other.
constexpr bool IsEqualIID(REFIID a, REFIID b) noexcept { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) noexcept { return IsEqualGUID(a, b); }

// A strict weak ordering so that GUIDs can key ordered containers.
constexpr bool operator<(REFGUID a, REFGUID b) noexcept {
  // The first differing field decides, compared as a number. On a little-endian machine this is
  // not memcmp order, so do not mix the two for sorted data.
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
  // Equal GUIDs must answer false both ways round; ordered containers take that to mean the same
  // key.
  return false;
}

// Together with operator== this lets GUIDs key unordered containers. Both read the same fields, so
// equal GUIDs hash alike.
template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t low = 0;
    for (int i = 0; i < 8; ++i) low = (low << 8) | g.Data4[i];
    // Data1 is widened before the shift because shifting a 32-bit value by 32 is undefined. The
    // three fields then fill bits 63-32, 31-16 and 15-0 without overlap.
    std::uint64_t high = (std::uint64_t{g.Data1} << 32) | (std::uint64_t{g.Data2} << 16) | g.Data3;
    // Without the multiplication, GUIDs whose two halves are equal would all cancel to 0 in the
    // XOR. The odd multiplier loses nothing modulo 2^64, so GUIDs that differ only in Data4 still
    // feed different values to the final hash.
    return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ull));
  }
};

// Being inline, each of these constants is one object across all source files of a module. All
// three are zero and compare equal to one another.
inline constexpr GUID GUID_NULL{};
inline constexpr GUID CLSID_NULL{};
inline constexpr GUID IID_NULL{};

// ---- Module identity ----------------------------------------------------------
extern "C" {
// Defined by the C runtime in every shared object and executable, hidden:
// its address lies inside the module that refers to it.
extern void* __dso_handle __attribute__((visibility("hidden")));
}

namespace platform {
// The module handle (load base) of the module that contains `address`, or
// null when the address belongs to no loaded module.
HMODULE ModuleFromAddress(const void* address) noexcept;
}  // namespace platform

// The handle of the module whose code calls this: inline so that the address
// taken is the caller's own module's.
inline HMODULE ThisModule() noexcept { return platform::ModuleFromAddress(&__dso_handle); }
