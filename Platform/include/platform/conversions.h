// Conversions and comparisons of automation values, with Windows results in
// one fixed en-US locale whatever the process locale: "." as the decimal
// point, no digit grouping, English month names, "AM"/"PM", short date
// M/d/yyyy, long time h:mm:ss tt, two-digit years 00-29 as 2000-2029 and
// 30-99 as 1930-1999. LCID arguments are accepted and ignored.
//
// The text forms below are carried by every persisted file of the system
// (every writer converts with VariantChangeType or VariantToText and every
// reader back with VariantFromText), so they must not change:
//
//   type                         text form
//   integers (I1 ... UI8,        plain decimal, "-" for negatives, no grouping
//     INT, UINT)
//   R4, R8                       the shortest text that reads back to the same
//                                value; plain notation when the decimal
//                                exponent lies in [-5, 15), otherwise mantissa,
//                                "E", sign and at least two exponent digits
//                                ("1E+20", "1.5E-07"); "." as decimal point;
//                                "INF", "-INF", "NAN" for the special values
//   BOOL                         "-1" / "0"; with VARIANT_ALPHABOOL
//                                "True" / "False"
//   DATE                         "M/d/yyyy h:mm:ss tt"; the date alone at
//                                midnight; the time alone on day 0
//   CY                           up to 4 fraction digits, trailing zeros
//                                dropped ("12.5", "3")
//   DECIMAL                      exact decimal text with its scale's
//                                significant digits, trailing zeros dropped
//   ERROR                        the SCODE in decimal
//
// Text to number accepts: blanks and tabs, an optional sign, digits, an
// optional "." and fraction, for R4, R8, CY and DECIMAL an optional exponent,
// trailing blanks. Anything else (grouping, currency signs, hexadecimal, no
// digit at all) is DISP_E_TYPEMISMATCH; out of range is DISP_E_OVERFLOW. A
// fraction read into an integer type rounds half to even.
#pragma once

#include <string>
#include <string_view>

#include "platform/oleauto.h"
#include "platform/wstring.h"  // LOCALE_* and NORM_IGNORECASE

// VariantChangeType(Ex) flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;
constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x4;
constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Date text flags.
constexpr ULONG VAR_TIMEVALUEONLY = 0x1;
constexpr ULONG VAR_DATEVALUEONLY = 0x2;

constexpr HRESULT VARCMP_LT = 0;
constexpr HRESULT VARCMP_EQ = 1;
constexpr HRESULT VARCMP_GT = 2;
constexpr HRESULT VARCMP_NULL = 3;

// On success `dest` holds the value as `vt`; `dest` may be `src`, whose old
// content is then freed once. On failure `dest` is unchanged and the result is
// DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_BADVARTYPE. By-reference
// sources are dereferenced first. Objects never convert to scalars (no
// default-property call); arrays convert only to their own type.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags,
                          VARTYPE vt) noexcept;
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID lcid, USHORT flags,
                            VARTYPE vt) noexcept;

// Numbers of any type compare by value; strings by code unit (NORM_IGNORECASE
// folds case); EMPTY equals 0 and ""; NULL on either side gives VARCMP_NULL;
// a number is less than any string; objects and arrays are
// DISP_E_TYPEMISMATCH.
HRESULT VarCmp(LPVARIANT left, LPVARIANT right, LCID lcid, ULONG flags) noexcept;
// A null BSTR equals "".
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags) noexcept;

HRESULT VarBstrFromDate(DATE date, LCID lcid, ULONG flags, BSTR* out) noexcept;
// An optional date (M/D/Y, M-D-Y, Y-M-D with a four-digit year, "Mon D, YYYY",
// "D Mon YYYY") and an optional time H:MM[:SS] with an optional AM/PM, with
// blanks around; a date alone is midnight, a time alone is on day 0.
HRESULT VarDateFromStr(LPCOLESTR text, LCID lcid, ULONG flags, DATE* out) noexcept;

// Milliseconds are dropped; years 100-9999.
INT SystemTimeToVariantTime(LPSYSTEMTIME time, DOUBLE* date) noexcept;
// Rounds to the nearest second; milliseconds 0.
INT VariantTimeToSystemTime(DOUBLE date, LPSYSTEMTIME time) noexcept;

namespace platform {

// The text form of a value, exactly as VariantChangeType to VT_BSTR gives it
// (flags: VARIANT_ALPHABOOL). The XML layer uses this pair for attribute and
// text values so that what the writer produces the reader takes back.
HRESULT VariantToText(const VARIANT& value, std::u16string& text, USHORT flags = 0) noexcept;
// Reads `text` as a value of type `vt` into `out` (cleared first on success).
HRESULT VariantFromText(std::u16string_view text, VARTYPE vt, VARIANT* out) noexcept;

std::u16string RealToText(double value);
std::u16string DateToText(DATE date, ULONG flags);  // "" for a date out of range
bool ParseDate(std::u16string_view text, DATE& date);

}  // namespace platform
