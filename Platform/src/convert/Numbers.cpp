/*
 * Parses decimal text, rounds values to a fixed number of fraction digits, and converts among
 * exact numbers, floating point and DECIMAL. Exact values stay in 128-bit integers with a decimal
 * scale, so integers, CY and DECIMAL lose no digits on the way. Text passes through
 * ParseDecimalText, whose digits and exponent feed RoundToScale, the floating conversions and
 * DecimalFromText; variants enter through NumberOfVariant. Values out of range come back as an
 * empty optional or false, and nothing is shared between calls.
 */
#include "convert/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace platform::convert {
namespace {

constexpr Int128 kMax96 = (static_cast<Int128>(1) << 96) - 1;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The lowest Int128 has no positive counterpart, so v must be above it.
Int128 Abs(Int128 v) { return v < 0 ? -v : v; }

}  // namespace

Int128 PowerOfTen(int n) {
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

std::string Int128ToString(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Negating after the cast to unsigned also gives the right magnitude for the lowest Int128.
  unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value)
                                         : static_cast<unsigned __int128>(value);
  std::string out;
  // Digits come out lowest first and the sign last, so -120 is collected as "021-" and then
  // reversed.
  while (magnitude) {
    out.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) out.push_back('-');
  return std::string(out.rbegin(), out.rend());
}

// Goes through decimal text so that rounding happens once, in the parser. Dividing a rounded
// mantissa by a power of ten could round twice. Mantissa 12345 with scale 2 is read as 12345e-2.
double Number::ToDouble() const {
  if (!exact) return real;
  DecimalText text;
  text.negative = mantissa < 0;
  text.digits = Int128ToString(Abs(mantissa));
  // Zero is represented by an empty digit string, which TextToFloating tests for.
  if (text.digits == "0") text.digits.clear();
  text.exponent = -scale;
  return DecimalTextToDouble(text).value_or(text.negative ? -HUGE_VAL : HUGE_VAL);
}

// Collects significant digits and moves the point into the exponent: " -12.50 " first gives "1250"
// with exponent -2, then "125" with -1 once the end zero is dropped.
std::optional<DecimalText> ParseDecimalText(std::u16string_view s, Grammar grammar) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  DecimalText t;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) t.negative = s[i++] == u'-';
  // Counts every digit read, including leading zeros that are not stored, so "0" is accepted while
  // "." and "-" are rejected.
  std::size_t count = 0;
  int fraction = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i, ++count)
    if (!t.digits.empty() || s[i] != u'0') t.digits.push_back(static_cast<char>(s[i]));
  if (i < s.size() && s[i] == u'.') {
    ++i;
    // Leading zeros are skipped in the digits but still counted in fraction: "0.05" gives "5" with
    // exponent -2.
    for (; i < s.size() && IsDigit(s[i]); ++i, ++count, ++fraction) {
      t.hasFraction = true;
      if (!t.digits.empty() || s[i] != u'0') t.digits.push_back(static_cast<char>(s[i]));
    }
  }
  if (count == 0) return std::nullopt;
  long exponent = -fraction;
  if (grammar == Grammar::Real && i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // An exponent letter without digits, as in "1e+", rejects the whole text.
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    long value = 0;
    // The cap keeps a long run of exponent digits from overflowing value.
    for (; i < s.size() && IsDigit(s[i]); ++i) value = std::min(value * 10 + (s[i] - u'0'), 100000L);
    exponent += negative ? -value : value;
    t.hasFraction = true;
  }
  while (i < s.size() && IsBlank(s[i])) ++i;
  if (i != s.size()) return std::nullopt;
  // Zeros the digit string dropped at its end would only scale the value.
  while (!t.digits.empty() && t.digits.back() == '0') {
    t.digits.pop_back();
    ++exponent;
  }
  // Zero gets one form whatever its fraction, though its sign is kept.
  if (t.digits.empty()) exponent = 0;
  t.exponent = static_cast<int>(exponent);
  return t;
}

// Keeps the digits left of the rounding position and rounds on the rest. For 12.345 at scale 2 the
// shift is -1 and four digits are kept; the dropped 5 is a tie and 1234 is even, so it stays.
std::optional<Int128> RoundToScale(const DecimalText& t, int scale) {
  if (t.digits.empty()) return Int128{0};
  const long shift = static_cast<long>(t.exponent) + scale;
  const long length = static_cast<long>(t.digits.size());
  const long integerDigits = length + shift;
  // Any 38-digit number is below 2^127, so neither the digits nor the power of ten below can
  // overflow.
  if (integerDigits > 38) return std::nullopt;
  Int128 value = 0;
  const long kept = std::min(length, std::max(0L, integerDigits));
  for (long i = 0; i < kept; ++i) value = value * 10 + (t.digits[i] - '0');
  if (shift > 0) value *= PowerOfTen(static_cast<int>(shift));
  // With integerDigits at 0 no digit is kept, but the first one still decides: 0.6 at scale 0
  // becomes 1.
  if (kept < length && integerDigits >= 0) {
    // Round half to even on the dropped digits.
    const int first = t.digits[kept] - '0';
    bool rest = false;
    for (long i = kept + 1; i < length; ++i) rest |= t.digits[i] != '0';
    if (first > 5 || (first == 5 && (rest || (value & 1)))) ++value;
  }
  // integerDigits < 0: below half of the last unit, rounds to zero.
  return t.negative ? -value : value;
}

std::optional<Int128> RoundToScale(const Number& n, int scale) {
  if (n.exact) {
    if (scale >= n.scale) {
      const Int128 factor = PowerOfTen(scale - n.scale);
      // Testing by division rules out overflow before the multiplication is done.
      if (Abs(n.mantissa) > (static_cast<Int128>(1) << 125) / factor) return std::nullopt;
      return n.mantissa * factor;
    }
    const Int128 divisor = PowerOfTen(n.scale - scale);
    Int128 q = n.mantissa / divisor;
    const Int128 r = Abs(n.mantissa % divisor);
    const Int128 twice = r * 2;
    // Division truncates toward zero, so rounding steps away from it. At scale 0, -2.5 has the
    // even quotient -2 and stays, while -3.5 goes from -3 to -4.
    if (twice > divisor || (twice == divisor && (q & 1))) q += n.mantissa < 0 ? -1 : 1;
    return q;
  }
  if (!std::isfinite(n.real)) return std::nullopt;
  const double scaled = n.real * std::pow(10.0, scale);
  // Written as a negated comparison so that a NaN is rejected too. The bound lies just below
  // 2^127, which keeps the cast in range.
  if (!(std::fabs(scaled) < 1.7e38)) return std::nullopt;
  // The default rounding mode is to nearest, ties to even.
  return static_cast<Int128>(std::nearbyint(scaled));
}

namespace {
template <typename T>
std::optional<T> TextToFloating(const DecimalText& t) {
  if (t.digits.empty()) return t.negative ? -T(0) : T(0);
  const std::string text = t.digits + "e" + std::to_string(t.exponent);
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports both directions with the same error. Digit count plus exponent tells them
  // apart: 1e400 gives 401 and fails, 1e-400 gives -399 and becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large overflows.
    if (static_cast<long>(t.digits.size()) + t.exponent > 0) return std::nullopt;
    value = T(0);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return t.negative ? -value : value;
}
}  // namespace

std::optional<double> DecimalTextToDouble(const DecimalText& t) { return TextToFloating<double>(t); }
std::optional<float> DecimalTextToFloat(const DecimalText& t) { return TextToFloating<float>(t); }

// Compares whole parts first and scales only the remainders, so full mantissas are never
// multiplied. For 1.5 and 1.25 the whole parts match and 50 is compared with 25. Remainders keep
// the mantissa's sign, so negative values order correctly.
int CompareNumbers(const Number& a, const Number& b) {
  if (a.exact && b.exact) {
    const int scale = std::max(a.scale, b.scale);
    const Int128 da = PowerOfTen(a.scale);
    const Int128 db = PowerOfTen(b.scale);
    const Int128 qa = a.mantissa / da;
    const Int128 qb = b.mantissa / db;
    if (qa != qb) return qa < qb ? -1 : 1;
    const Int128 ra = (a.mantissa % da) * PowerOfTen(scale - a.scale);
    const Int128 rb = (b.mantissa % db) * PowerOfTen(scale - b.scale);
    return ra == rb ? 0 : ra < rb ? -1 : 1;
  }
  const long double x = a.exact ? static_cast<long double>(a.mantissa) /
                                      static_cast<long double>(PowerOfTen(a.scale))
                                : a.real;
  const long double y = b.exact ? static_cast<long double>(b.mantissa) /
                                      static_cast<long double>(PowerOfTen(b.scale))
                                : b.real;
  // With a NaN on either side both tests fail and the result is 1.
  return x == y ? 0 : x < y ? -1 : 1;
}

Number FromDecimal(const DECIMAL& d) {
  // Sign and magnitude are stored apart in a DECIMAL, so a negative zero becomes plain zero.
  const Int128 magnitude = static_cast<Int128>(d.Hi32) << 64 | d.Lo64;
  return Number::Exact((d.sign & DECIMAL_NEG) ? -magnitude : magnitude, d.scale);
}

bool ToDecimal(Int128 mantissa, int scale, DECIMAL& out) {
  const Int128 magnitude = Abs(mantissa);
  if (magnitude > kMax96 || scale < 0 || scale > 28) return false;
  // Filled separately so that out stays untouched on failure.
  DECIMAL d{};
  d.scale = static_cast<BYTE>(scale);
  d.sign = mantissa < 0 ? DECIMAL_NEG : 0;
  d.Hi32 = static_cast<ULONG>(magnitude >> 64);
  d.Lo64 = static_cast<ULONGLONG>(magnitude);
  out = d;
  return true;
}

// Starts with all fraction digits, at most 28, and gives up one at a time until the mantissa fits.
// Each try rounds the original text again, so errors do not add up. Thirty digits with one after
// the point fail at scale 1 and are tried at scale 0.
bool DecimalFromText(const DecimalText& t, DECIMAL& out) {
  int scale = std::clamp(-t.exponent, 0, 28);
  for (;; --scale) {
    const auto m = RoundToScale(t, scale);
    if (m && ToDecimal(*m, scale, out)) return true;
    if (scale == 0) return false;
  }
}

Number NumberOfVariant(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return Number::Exact(v.cVal);
    case VT_I2: return Number::Exact(v.iVal);
    case VT_I4: return Number::Exact(v.lVal);
    case VT_INT: return Number::Exact(v.intVal);
    case VT_I8: return Number::Exact(v.llVal);
    case VT_UI1: return Number::Exact(v.bVal);
    case VT_UI2: return Number::Exact(v.uiVal);
    case VT_UI4: return Number::Exact(v.ulVal);
    case VT_UINT: return Number::Exact(v.uintVal);
    case VT_UI8: return Number::Exact(v.ullVal);
    case VT_ERROR: return Number::Exact(v.scode);
    // Any nonzero boolVal becomes -1, the value of VARIANT_TRUE.
    case VT_BOOL: return Number::Exact(v.boolVal ? -1 : 0);
    // CY counts ten-thousandths, so an int64 of 12345 means 1.2345.
    case VT_CY: return Number::Exact(v.cyVal.int64, 4);
    case VT_DECIMAL: return FromDecimal(v.decVal);
    case VT_R4: return Number::Real(v.fltVal);
    case VT_R8: return Number::Real(v.dblVal);
    case VT_DATE: return Number::Real(v.date);
    default: return Number::Exact(0);
  }
}

}  // namespace platform::convert
