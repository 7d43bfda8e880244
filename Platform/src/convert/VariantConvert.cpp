// VariantChangeType and the text forms of automation values.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/Numbers.h"
#include "platform/com.h"
#include "platform/conversions.h"
#include "platform/oledate.h"
#include "platform/wstring.h"

namespace platform {
namespace {

using convert::DecimalText;
using convert::Grammar;
using convert::Int128;
using convert::Number;

// The IID of IDispatch, as published.
constexpr IID kIID_IDispatch = {0x00020400, 0x0000, 0x0000,
                                {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool IsScalarType(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR:
    case VT_ERROR: case VT_BOOL: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsKnownType(VARTYPE vt) {
  if (vt & VT_ARRAY) vt &= VT_TYPEMASK;
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_DISPATCH || vt == VT_UNKNOWN ||
         vt == VT_VARIANT || IsScalarType(vt);
}

bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsNumericSource(VARTYPE vt) {
  return IsIntegerType(vt) || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DECIMAL ||
         vt == VT_BOOL || vt == VT_DATE || vt == VT_EMPTY || vt == VT_ERROR;
}


template <typename T>
bool InRange(Int128 value) {
  return value >= static_cast<Int128>(std::numeric_limits<T>::min()) &&
         value <= static_cast<Int128>(std::numeric_limits<T>::max());
}

// Stores an integer of type `vt` into `out`, range-checked.
HRESULT StoreInteger(Int128 value, VARTYPE vt, VARIANT& out) {
  bool ok = false;
  switch (vt) {
    case VT_I1: if ((ok = InRange<CHAR>(value))) out.cVal = static_cast<CHAR>(value); break;
    case VT_I2: if ((ok = InRange<SHORT>(value))) out.iVal = static_cast<SHORT>(value); break;
    case VT_I4: if ((ok = InRange<LONG>(value))) out.lVal = static_cast<LONG>(value); break;
    case VT_INT: if ((ok = InRange<INT>(value))) out.intVal = static_cast<INT>(value); break;
    case VT_I8: if ((ok = InRange<LONGLONG>(value))) out.llVal = static_cast<LONGLONG>(value); break;
    case VT_UI1: if ((ok = InRange<BYTE>(value))) out.bVal = static_cast<BYTE>(value); break;
    case VT_UI2: if ((ok = InRange<USHORT>(value))) out.uiVal = static_cast<USHORT>(value); break;
    case VT_UI4: if ((ok = InRange<ULONG>(value))) out.ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: if ((ok = InRange<UINT>(value))) out.uintVal = static_cast<UINT>(value); break;
    case VT_UI8: if ((ok = InRange<ULONGLONG>(value))) out.ullVal = static_cast<ULONGLONG>(value); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  if (!ok) return DISP_E_OVERFLOW;
  out.vt = vt;
  return S_OK;
}

HRESULT StoreReal(double value, VARTYPE vt, VARIANT& out) {
  if (vt == VT_R4) {
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
      return DISP_E_OVERFLOW;
    out.fltVal = static_cast<float>(value);
  } else if (vt == VT_DATE) {
    if (!(value >= kMinOleDate && value <= kMaxOleDate)) return DISP_E_OVERFLOW;
    out.date = value;
  } else {
    out.dblVal = value;
  }
  out.vt = vt;
  return S_OK;
}

HRESULT StoreCurrency(std::optional<Int128> value, VARIANT& out) {
  if (!value || !InRange<LONGLONG>(*value)) return DISP_E_OVERFLOW;
  out.cyVal.int64 = static_cast<LONGLONG>(*value);
  out.vt = VT_CY;
  return S_OK;
}

HRESULT StoreDecimal(const DECIMAL& d, VARIANT& out) {
  out.decVal = d;
  out.vt = VT_DECIMAL;  // after the DECIMAL, which overlays vt
  return S_OK;
}

// Number -> any numeric type, BOOL or DATE.
HRESULT NumberTo(const Number& n, VARTYPE vt, VARIANT& out) {
  if (IsIntegerType(vt)) {
    const auto value = convert::RoundToScale(n, 0);
    return value ? StoreInteger(*value, vt, out) : DISP_E_OVERFLOW;
  }
  switch (vt) {
    case VT_R4:
    case VT_R8:
    case VT_DATE:
      return StoreReal(n.ToDouble(), vt, out);
    case VT_CY:
      return StoreCurrency(convert::RoundToScale(n, 4), out);
    case VT_BOOL:
      out.boolVal = (n.exact ? n.mantissa != 0 : n.real != 0.0) ? VARIANT_TRUE : VARIANT_FALSE;
      out.vt = VT_BOOL;
      return S_OK;
    case VT_DECIMAL: {
      DECIMAL d{};
      if (n.exact) {
        if (!convert::ToDecimal(n.mantissa, n.scale, d)) return DISP_E_OVERFLOW;
        return StoreDecimal(d, out);
      }
      if (!std::isfinite(n.real)) return DISP_E_OVERFLOW;
      const auto text = convert::ParseDecimalText(RealToText(n.real), Grammar::Real);
      if (!text || !convert::DecimalFromText(*text, d)) return DISP_E_OVERFLOW;
      return StoreDecimal(d, out);
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---- Text -> value -----------------------------------------------------------------
HRESULT BoolFromText(std::u16string_view text, VARIANT& out) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
  while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
  const std::u16string_view word = text.substr(begin, end - begin);
  if (EqualsAsciiNoCase(word, u"true") || EqualsAsciiNoCase(word, u"false")) {
    out.boolVal = (word[0] | 0x20) == u't' ? VARIANT_TRUE : VARIANT_FALSE;
    out.vt = VT_BOOL;
    return S_OK;
  }
  const auto number = convert::ParseDecimalText(text, Grammar::Real);
  if (!number) return DISP_E_TYPEMISMATCH;
  out.boolVal = number->digits.empty() ? VARIANT_FALSE : VARIANT_TRUE;
  out.vt = VT_BOOL;
  return S_OK;
}

bool IsSpecialReal(std::u16string_view text, double& value) {
  if (text == u"INF") value = std::numeric_limits<double>::infinity();
  else if (text == u"-INF") value = -std::numeric_limits<double>::infinity();
  else if (text == u"NAN") value = std::numeric_limits<double>::quiet_NaN();
  else return false;
  return true;
}

// Four UTF-16 units read as one word, the first unit in the low bits.
std::uint64_t FourUnits(const char16_t* s) {
  std::uint64_t word = 0;
  std::memcpy(&word, s, sizeof word);
  return word;
}

// Whether all four units of `word` are '0'-'9': each is 0x30-0x3F, and
// adding 6 carries none of them to 0x40.
bool FourDigits(std::uint64_t word) {
  return (word & 0xFFF0FFF0FFF0FFF0u) == 0x0030003000300030u &&
         ((word + 0x0006000600060006u) & 0x0040004000400040u) == 0;
}

// The value of four digit units: pairs first, then the two pairs.
std::uint64_t FourDigitsValue(std::uint64_t word) {
  word &= 0x000F000F000F000Fu;
  word = (word * 10 + (word >> 16)) & 0x0000FFFF0000FFFFu;
  return (word * 100 + (word >> 32)) & 0xFFFFu;
}

// The common case of a short plain integer ("12", " -5 "), read without the
// general grammar; anything else (a fraction, 19 digits or more, no digit)
// is left to it. Digits are taken four at a time where there are four.
inline bool QuickInteger(const char16_t* s, std::size_t n, long long& result) {
  constexpr std::size_t kMaxDigits = 18;
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::size_t i = 0;
  while (i < n && blank(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  const std::size_t first = i;
  // Unsigned, so that a run too long to keep wraps harmlessly before it is
  // refused.
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 4 <= n && i - first <= kMaxDigits; i += 4) {
      const std::uint64_t word = FourUnits(s + i);
      if (!FourDigits(word)) break;
      value = value * 10000 + FourDigitsValue(word);
    }
  }
  for (; i < n && static_cast<char16_t>(s[i] - u'0') < 10 && i - first <= kMaxDigits; ++i)
    value = value * 10 + static_cast<unsigned>(s[i] - u'0');
  if (i == first || i - first > kMaxDigits) return false;
  while (i < n && blank(s[i])) ++i;
  if (i != n) return false;
  const auto magnitude = static_cast<long long>(value);
  result = negative ? -magnitude : magnitude;
  return true;
}

HRESULT FromText(std::u16string_view text, VARTYPE vt, VARIANT& out) {
  switch (vt) {
    case VT_BSTR:
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out.bstrVal) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      return S_OK;
    case VT_BOOL:
      return BoolFromText(text, out);
    case VT_DATE: {
      DATE date = 0;
      if (!ParseDate(text, date)) return DISP_E_TYPEMISMATCH;
      out.date = date;
      out.vt = VT_DATE;
      return S_OK;
    }
    case VT_R4:
    case VT_R8: {
      double special = 0;
      if (IsSpecialReal(text, special)) return StoreReal(special, vt, out);
      const auto number = convert::ParseDecimalText(text, Grammar::Real);
      if (!number) return DISP_E_TYPEMISMATCH;
      if (vt == VT_R4) {
        const auto value = convert::DecimalTextToFloat(*number);
        if (!value) return DISP_E_OVERFLOW;
        out.fltVal = *value;
        out.vt = VT_R4;
        return S_OK;
      }
      const auto value = convert::DecimalTextToDouble(*number);
      return value ? StoreReal(*value, vt, out) : DISP_E_OVERFLOW;
    }
    case VT_CY: {
      const auto number = convert::ParseDecimalText(text, Grammar::Real);
      if (!number) return DISP_E_TYPEMISMATCH;
      return StoreCurrency(convert::RoundToScale(*number, 4), out);
    }
    case VT_DECIMAL: {
      const auto number = convert::ParseDecimalText(text, Grammar::Real);
      if (!number) return DISP_E_TYPEMISMATCH;
      DECIMAL d{};
      if (!convert::DecimalFromText(*number, d)) return DISP_E_OVERFLOW;
      return StoreDecimal(d, out);
    }
    default:
      break;
  }
  if (!IsIntegerType(vt)) return DISP_E_TYPEMISMATCH;
  if (long long quick = 0; QuickInteger(text.data(), text.size(), quick))
    return StoreInteger(quick, vt, out);
  const auto number = convert::ParseDecimalText(text, Grammar::Integer);
  if (!number) return DISP_E_TYPEMISMATCH;
  const auto value = convert::RoundToScale(*number, 0);
  return value ? StoreInteger(*value, vt, out) : DISP_E_OVERFLOW;
}

// ---- Value -> text ----------------------------------------------------------------
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string ExactToText(Int128 mantissa, int scale) {
  std::string digits = convert::Int128ToString(mantissa < 0 ? -mantissa : mantissa);
  if (scale > 0) {
    if (static_cast<int>(digits.size()) <= scale)
      digits.insert(0, static_cast<std::size_t>(scale + 1 - static_cast<int>(digits.size())), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (mantissa < 0) digits.insert(0, 1, '-');
  return Widen(digits);
}

// The longest run of digits a real's shortest text has (17 for a double),
// rounded up: digit runs are copied at this fixed size, without a branch on
// their length, and the bytes past a run are overwritten or ignored.
constexpr std::size_t kDigitRun = 24;
// Room for a real's text together with a whole copied run.
constexpr std::size_t kRealChars = 64;

// Writes the text form of a real into `out` (kRealChars chars); returns the
// length, at most 32.
template <typename T>
std::size_t RealChars(T value, char* out) {
  const auto copy = [out](std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return s.size();
  };
  if (std::isnan(value)) return copy("NAN");
  if (std::isinf(value)) return copy(value < 0 ? "-INF" : "INF");
  // The shortest digits as d.ddde+XX (or e+XXX); zeroed so that a whole run
  // past the end reads defined bytes.
  char sci[kRealChars] = {};
  const char* end = std::to_chars(sci, sci + 32, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  const char* e = end[-4] == 'e' ? end - 4 : end - 5;
  const char* fraction = p[1] == '.' ? p + 2 : p + 1;
  const auto fractionCount = static_cast<int>(e - fraction);
  int exponent = 0;
  for (const char* q = e + 2; q != end; ++q) exponent = exponent * 10 + (*q - '0');
  if (e[1] == '-') exponent = -exponent;
  const auto run = [&o](const char* from, int count) {
    std::memcpy(o, from, kDigitRun);
    o += count;
  };
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      // "0." and the zeros before the first digit.
      std::memcpy(o, "0.0000", 6);
      o += 1 - exponent;
      *o++ = *p;
      run(fraction, fractionCount);
    } else if (exponent >= fractionCount) {
      *o++ = *p;
      run(fraction, fractionCount);
      std::memset(o, '0', 16);
      o += exponent - fractionCount;
    } else {
      *o++ = *p;
      run(fraction, exponent);
      *o++ = '.';
      run(fraction + exponent, fractionCount - exponent);
    }
    return static_cast<std::size_t>(o - out);
  }
  *o++ = *p;
  if (fractionCount > 0) {
    *o++ = '.';
    run(fraction, fractionCount);
  }
  // E, the sign and at least two digits, as the scientific form has them.
  *o++ = 'E';
  std::memcpy(o, e + 1, 4);
  o += end - e - 1;
  return static_cast<std::size_t>(o - out);
}

// Widens the ASCII text of a number (at most 32 chars, in a buffer of
// kRealChars) into `out` (as long).
void WidenShortText(const char* text, std::size_t n, char16_t* out) {
#ifdef __SSE2__
  (void)n;
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t i = 0; i < 32; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
  }
#else
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(text[i]);
#endif
}

template <typename T>
std::u16string ShortestRealText(T value) {
  char buffer[kRealChars];
  return Widen(std::string_view(buffer, RealChars(value, buffer)));
}

// The text of a real or integer written straight into a new BSTR, without
// intermediate strings: these run at every save and output tick.
// Returns false, leaving `hr` alone, for the other types.
bool QuickNumberText(const VARIANT& v, VARIANT& out, HRESULT& hr) {
  char buffer[kRealChars] = {};
  std::size_t n = 0;
  switch (v.vt) {
    case VT_R8: n = RealChars(v.dblVal, buffer); break;
    case VT_R4: n = RealChars(v.fltVal, buffer); break;
    case VT_I4: n = static_cast<std::size_t>(std::to_chars(buffer, buffer + 48, v.lVal).ptr - buffer); break;
    case VT_I2: n = static_cast<std::size_t>(std::to_chars(buffer, buffer + 48, v.iVal).ptr - buffer); break;
    default: return false;
  }
  char16_t wide[kRealChars];
  WidenShortText(buffer, n, wide);
  out.bstrVal = SysAllocStringLen(wide, static_cast<UINT>(n));
  if (!out.bstrVal) {
    hr = E_OUTOFMEMORY;
    return true;
  }
  out.vt = VT_BSTR;
  hr = S_OK;
  return true;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::u16string& text) {
  if (IsIntegerType(v.vt) || v.vt == VT_ERROR) {
    text = ExactToText(convert::NumberOfVariant(v).mantissa, 0);
    return S_OK;
  }
  switch (v.vt) {
    case VT_EMPTY: text.clear(); return S_OK;
    case VT_BSTR: text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)); return S_OK;
    case VT_BOOL:
      text = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? u"True" : u"False")
                                         : (v.boolVal ? u"-1" : u"0");
      return S_OK;
    case VT_R4: text = ShortestRealText(v.fltVal); return S_OK;
    case VT_R8: text = ShortestRealText(v.dblVal); return S_OK;
    case VT_CY: text = ExactToText(v.cyVal.int64, 4); return S_OK;
    case VT_DECIMAL: {
      const Number n = convert::FromDecimal(v.decVal);
      text = ExactToText(n.mantissa, n.scale);
      return S_OK;
    }
    case VT_DATE:
      text = DateToText(v.date, 0);
      return text.empty() ? DISP_E_OVERFLOW : S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---- The conversion -------------------------------------------------------------------
HRESULT ObjectTo(const VARIANT& src, VARTYPE vt, VARIANT& out) {
  if (vt != VT_UNKNOWN && vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  // A dispatch interface begins with IUnknown (single inheritance, the
  // binary layout every interface has), so both pointers read as IUnknown.
  IUnknown* unknown = src.vt == VT_UNKNOWN ? src.punkVal : reinterpret_cast<IUnknown*>(src.pdispVal);
  if (!unknown) {
    out.punkVal = nullptr;
    out.vt = vt;
    return S_OK;
  }
  void* result = nullptr;
  const IID& iid = vt == VT_DISPATCH ? kIID_IDispatch : IID_IUnknown;
  if (FAILED(unknown->QueryInterface(iid, &result)) || !result) return DISP_E_TYPEMISMATCH;
  out.punkVal = static_cast<IUnknown*>(result);
  out.vt = vt;
  return S_OK;
}

// Converts a dereferenced `src` into the empty `out`.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT& out) {
  if (src.vt == vt) return VariantCopy(&out, &src);
  if (vt == VT_EMPTY) return S_OK;
  if ((src.vt & VT_ARRAY) || (vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_NULL || vt == VT_NULL || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_UNKNOWN || src.vt == VT_DISPATCH) return ObjectTo(src, vt, out);
  if (vt == VT_BSTR) {
    if (HRESULT quick = S_OK; QuickNumberText(src, out, quick)) return quick;
    std::u16string text;
    const HRESULT hr = ToText(src, flags, text);
    if (FAILED(hr)) return hr;
    return FromText(text, VT_BSTR, out);
  }
  if (src.vt == VT_BSTR)
    return FromText(std::u16string_view(src.bstrVal ? src.bstrVal : u"", SysStringLen(src.bstrVal)),
                    vt, out);
  if (src.vt == VT_ERROR && (vt == VT_BOOL || vt == VT_DATE)) return DISP_E_TYPEMISMATCH;
  if (!IsNumericSource(src.vt)) return DISP_E_TYPEMISMATCH;
  return NumberTo(convert::NumberOfVariant(src), vt, out);
}

}  // namespace

std::u16string RealToText(double value) { return ShortestRealText(value); }

HRESULT VariantToText(const VARIANT& value, std::u16string& text, USHORT flags) noexcept {
  try {
    if (value.vt & VT_BYREF) {
      VARIANT direct;
      VariantInit(&direct);
      HRESULT hr = VariantCopyInd(&direct, &value);
      if (SUCCEEDED(hr)) hr = ToText(direct, flags, text);
      VariantClear(&direct);
      return hr;
    }
    return ToText(value, flags, text);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantFromText(std::u16string_view text, VARTYPE vt, VARIANT* out) noexcept {
  if (!out) return E_POINTER;
  if (!IsKnownType(vt)) return DISP_E_BADVARTYPE;
  try {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = FromText(text, vt, result);
    if (FAILED(hr)) return hr;
    const HRESULT cleared = VariantClear(out);
    if (FAILED(cleared)) {
      VariantClear(&result);
      return cleared;
    }
    *out = result;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform

namespace platform {
namespace {

// Whether `vt` holds nothing to free.
bool HoldsNothing(VARTYPE vt) {
  return vt < VT_BSTR || (vt > VT_UNKNOWN && vt <= VT_UINT) || vt == VT_BOOL || vt == VT_ERROR;
}

// Puts a finished `result` into `dest`, freeing what `dest` held. `dest` is
// touched only here, so it may be the source and stays as it was when a
// conversion fails.
HRESULT Deliver(VARIANTARG* dest, VARIANT& result) noexcept {
  const HRESULT hr = HoldsNothing(dest->vt) ? S_OK : VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

// Text to an integer in its plain form ("12", " -5 ") is the conversion of
// every stored and fed number; it is read in place, with no copy of the
// source and no allocation. Returns false when the text needs the general
// path.
bool QuickTextToInteger(VARIANTARG* dest, const VARIANTARG* src, VARTYPE vt, HRESULT& hr) {
  const BSTR text = src->bstrVal;
  long long value = 0;
  if (!text || !QuickInteger(text, SysStringLen(text), value)) return false;
  if (HoldsNothing(dest->vt)) {
    // Stored straight into `dest`, which a range failure leaves untouched.
    hr = StoreInteger(value, vt, *dest);
    if (SUCCEEDED(hr)) dest->wReserved1 = dest->wReserved2 = dest->wReserved3 = 0;
    return true;
  }
  VARIANT result;
  VariantInit(&result);
  hr = StoreInteger(value, vt, result);
  if (SUCCEEDED(hr)) hr = Deliver(dest, result);
  return true;
}

HRESULT ChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) noexcept {
  if (!dest || !src) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (src->vt == VT_BSTR && IsIntegerType(vt) && QuickTextToInteger(dest, src, vt, hr)) return hr;
  if (vt == VT_BSTR) {
    // A number's text, at every save and output tick.
    VARIANT text;
    text.vt = VT_EMPTY;
    text.wReserved1 = text.wReserved2 = text.wReserved3 = 0;
    if (QuickNumberText(*src, text, hr)) return SUCCEEDED(hr) ? Deliver(dest, text) : hr;
  }
  const VARTYPE sourceType = src->vt & ~VT_BYREF;
  if (!IsKnownType(vt) || vt == VT_VARIANT || !IsKnownType(sourceType)) return DISP_E_BADVARTYPE;
  try {
    // The result is built apart and handed over only on success. A
    // by-reference source is read through a dereferenced copy.
    VARIANT result;
    VariantInit(&result);
    if (src->vt & VT_BYREF) {
      VARIANT direct;
      VariantInit(&direct);
      hr = VariantCopyInd(&direct, src);
      if (FAILED(hr)) return hr;
      hr = Convert(direct, flags, vt, result);
      VariantClear(&direct);
    } else {
      hr = Convert(*src, flags, vt, result);
    }
    if (FAILED(hr)) {
      VariantClear(&result);
      return hr;
    }
    return Deliver(dest, result);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace
}  // namespace platform

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID /*lcid*/, USHORT flags,
                            VARTYPE vt) noexcept {
  return platform::ChangeType(dest, src, flags, vt);
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                          VARTYPE vt) noexcept {
  return platform::ChangeType(dest, src, flags, vt);
}
