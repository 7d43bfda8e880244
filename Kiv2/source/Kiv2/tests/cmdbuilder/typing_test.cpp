// The rule by which a value typed as text becomes a variant.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "TypeValueText.h"
#include "platform/unicode.h"
#include "platform/variant.h"

namespace {

// Checks how TypeValueText chooses a variant type for typed text. Type runs the conversion and
// flattens the variant into a Typed, so that a test can compare type, number and text separately.
// Members that do not belong to the resulting type keep 0 or an empty string.
struct Typed {
  VARTYPE vt;
  double number;
  std::u16string text;
};

Typed Type(std::u16string_view text) {
  platform::Variant value;
  EXPECT_EQ(TypeValueText(text, value.Out()), S_OK);
  Typed typed{value.vt, 0, {}};
  if (value.vt == VT_I4) typed.number = value.lVal;
  if (value.vt == VT_R4) typed.number = value.fltVal;
  // A null BSTR counts as the empty string, so it leaves text empty.
  if (value.vt == VT_BSTR && value.bstrVal)
    typed.text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  return typed;
}

TEST(TypeValueText, NumbersAndText) {
  const struct {
    const char16_t* text;
    VARTYPE vt;
    double number;
  } numbers[] = {{u"12", VT_I4, 12},  {u"007", VT_I4, 7},  {u"1.5", VT_R4, 1.5},
                 {u".5", VT_R4, 0.5}, {u"5.", VT_R4, 5}};
  for (const auto& c : numbers) {
    const Typed typed = Type(c.text);
    EXPECT_EQ(typed.vt, c.vt) << platform::Utf16ToUtf8(c.text);
    EXPECT_EQ(typed.number, c.number) << platform::Utf16ToUtf8(c.text);
  }
  // A sign, a comma, an exponent, a leading space, a second point, a lone point or a value beyond
  // 32 bits keeps the input as text, unchanged.
  for (const char16_t* text :
       {u"1.2.3", u"-5", u"1,5", u"1e5", u" 1", u"", u"99999999999", u"."}) {
    const Typed typed = Type(text);
    EXPECT_EQ(typed.vt, VT_BSTR) << platform::Utf16ToUtf8(text);
    EXPECT_EQ(typed.text, text);
  }
  EXPECT_EQ(TypeValueText(u"1", nullptr), E_POINTER);
}

TEST(TypeValueText, ReadsPointsWhateverTheProcessLocale) {
  const char* chosen = nullptr;
  // setlocale returns null for a locale that is not installed, so the first one present is taken.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      chosen = name;
      break;
    }
  }
  if (!chosen) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const Typed typed = Type(u"1.5");
  // The locale belongs to the whole process, so it is put back before the checks and before later
  // tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(typed.vt, VT_R4);
  EXPECT_EQ(typed.number, 1.5);
}

}  // namespace
