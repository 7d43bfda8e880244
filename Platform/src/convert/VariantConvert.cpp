// VariantChangeType and the text forms of automation values.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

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

// The common case of a short plain integer ("12", " -5 "), read without the
// general grammar; anything else (a fraction, 19 digits or more, no digit)
// is left to it.
std::optional<Int128> QuickInteger(std::u16string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  const std::size_t first = i;
  long long value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    if (i - first == 18) return std::nullopt;
    value = value * 10 + (s[i] - u'0');
  }
  if (i == first) return std::nullopt;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  if (i != s.size()) return std::nullopt;
  return negative ? -value : value;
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
  if (const auto quick = QuickInteger(text)) return StoreInteger(*quick, vt, out);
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

// Writes the text form of a real into `out` (at least 48 chars); returns
// the length.
template <typename T>
std::size_t RealChars(T value, char* out) {
  const auto copy = [out](std::string_view s) {
    std::memcpy(out, s.data(), s.size());
    return s.size();
  };
  if (std::isnan(value)) return copy("NAN");
  if (std::isinf(value)) return copy(value < 0 ? "-INF" : "INF");
  char sci[48];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  // The shortest digits, without the point, and the decimal exponent.
  char digits[24];
  int count = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  ++p;
  const bool negativeExponent = *p == '-';
  int exponent = 0;
  std::from_chars(p + 1, end, exponent);
  if (negativeExponent) exponent = -exponent;
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int i = -1; i > exponent; --i) *o++ = '0';
      for (int i = 0; i < count; ++i) *o++ = digits[i];
    } else {
      for (int i = 0; i <= exponent; ++i) *o++ = i < count ? digits[i] : '0';
      if (count > exponent + 1) {
        *o++ = '.';
        for (int i = exponent + 1; i < count; ++i) *o++ = digits[i];
      }
    }
    return static_cast<std::size_t>(o - out);
  }
  *o++ = digits[0];
  if (count > 1) {
    *o++ = '.';
    for (int i = 1; i < count; ++i) *o++ = digits[i];
  }
  *o++ = 'E';
  *o++ = negativeExponent ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *o++ = '0';
  o = std::to_chars(o, o + 4, magnitude).ptr;
  return static_cast<std::size_t>(o - out);
}

template <typename T>
std::u16string ShortestRealText(T value) {
  char buffer[48];
  return Widen(std::string_view(buffer, RealChars(value, buffer)));
}

// The text of a real or integer written straight into a new BSTR, without
// intermediate strings: these run at every save and output tick.
bool QuickNumberText(const VARIANT& v, VARIANT& out) {
  char buffer[48];
  std::size_t n = 0;
  switch (v.vt) {
    case VT_R8: n = RealChars(v.dblVal, buffer); break;
    case VT_R4: n = RealChars(v.fltVal, buffer); break;
    case VT_I4: n = static_cast<std::size_t>(std::to_chars(buffer, buffer + 48, v.lVal).ptr - buffer); break;
    case VT_I2: n = static_cast<std::size_t>(std::to_chars(buffer, buffer + 48, v.iVal).ptr - buffer); break;
    default: return false;
  }
  char16_t wide[48];
  for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(buffer[i]);
  out.bstrVal = SysAllocStringLen(wide, static_cast<UINT>(n));
  if (!out.bstrVal) throw std::bad_alloc();
  out.vt = VT_BSTR;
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
    if (QuickNumberText(src, out)) return S_OK;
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

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID /*lcid*/, USHORT flags,
                            VARTYPE vt) noexcept {
  if (!dest || !src) return E_INVALIDARG;
  const VARTYPE sourceType = src->vt & ~VT_BYREF;
  if (!platform::IsKnownType(vt) || vt == VT_VARIANT || !platform::IsKnownType(sourceType))
    return DISP_E_BADVARTYPE;
  try {
    // The result is built apart and `dest` cleared only on success, so `dest`
    // may be `src` and stays as it was when the conversion fails. A
    // by-reference source is read through a dereferenced copy.
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = S_OK;
    if (src->vt & VT_BYREF) {
      VARIANT direct;
      VariantInit(&direct);
      hr = VariantCopyInd(&direct, src);
      if (FAILED(hr)) return hr;
      hr = platform::Convert(direct, flags, vt, result);
      VariantClear(&direct);
    } else {
      hr = platform::Convert(*src, flags, vt, result);
    }
    if (FAILED(hr)) {
      VariantClear(&result);
      return hr;
    }
    // A destination that holds nothing to free needs no clearing call.
    const bool plain = dest->vt < VT_BSTR || (dest->vt > VT_UNKNOWN && dest->vt <= VT_UINT) ||
                       dest->vt == VT_BOOL || dest->vt == VT_ERROR;
    hr = plain ? S_OK : VariantClear(dest);
    if (FAILED(hr)) {
      VariantClear(&result);
      return hr;
    }
    *dest = result;
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                          VARTYPE vt) noexcept {
  return VariantChangeTypeEx(dest, src, LOCALE_USER_DEFAULT, flags, vt);
}
