// Exact and real numbers behind the automation conversions and comparisons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/oleauto.h"

namespace platform::convert {

using Int128 = __int128;

// A value as the conversions see it: exact (mantissa / 10^scale, for
// integers, CY and DECIMAL) or real (R4, R8, DATE).
struct Number {
  bool exact = true;
  Int128 mantissa = 0;
  int scale = 0;
  double real = 0.0;

  static Number Exact(Int128 m, int s = 0) { return Number{true, m, s, 0.0}; }
  static Number Real(double r) { return Number{false, 0, 0, r}; }
  double ToDouble() const;
};

// Decimal text read by the conversion grammar: value = digits * 10^exponent.
struct DecimalText {
  bool negative = false;
  std::string digits;  // no leading zeros; empty for zero
  int exponent = 0;
  bool hasFraction = false;
};

enum class Grammar { Integer, Real };
// Blanks, sign, digits, ".", fraction, (Real only) exponent, blanks.
std::optional<DecimalText> ParseDecimalText(std::u16string_view text, Grammar grammar);

// The value rounded half to even at `scale` fraction digits, as a mantissa;
// nullopt when it does not fit 127 bits.
std::optional<Int128> RoundToScale(const DecimalText& text, int scale);
std::optional<Int128> RoundToScale(const Number& number, int scale);

// Reads the text as a double (or float), correctly rounded; nullopt on
// overflow. Underflow gives zero.
std::optional<double> DecimalTextToDouble(const DecimalText& text);
std::optional<float> DecimalTextToFloat(const DecimalText& text);

// -1, 0 or 1: exact when both are exact.
int CompareNumbers(const Number& a, const Number& b);

Int128 PowerOfTen(int n);  // n in 0..38

std::string Int128ToString(Int128 value);

// The value of a numeric variant (by-reference sources are dereferenced
// already); other types give zero.
Number NumberOfVariant(const VARIANT& v);

// DECIMAL <-> Number. ToDecimal fails when the value needs more than 96 bits.
Number FromDecimal(const DECIMAL& d);
bool ToDecimal(Int128 mantissa, int scale, DECIMAL& out);
// The nearest DECIMAL to a text: fraction digits beyond 28, or beyond what
// 96 bits hold, are rounded off.
bool DecimalFromText(const DecimalText& text, DECIMAL& out);

}  // namespace platform::convert
