// VariantChangeType, the text forms, VarCmp, and dates as text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fake_clock.h"
#include "platform/com.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/oledate.h"
#include "platform/systemtime.h"
#include "platform/clock.h"
#include "platform/variant.h"
#include "test_support.h"

namespace {

using platform::Bstr;
using platform::Variant;

// The length comes from the view, so an empty literal still gives a string variant, which is a
// different source from a default Variant: empty text to VT_I4 is a type mismatch, while an empty
// Variant gives 0.
Variant Text(std::u16string_view s) { return Variant(s); }

// Sets the tag and the raw bits by hand, for types that no constructor argument here selects, such
// as VT_INT beside VT_I4. The bits go in through the 8-byte member and a narrower type reads the
// low bytes, so Typed(VT_UI4, 0xFFFFFFFF) is 4294967295. Use it for plain values only: with a
// pointer type the bits would be taken as a pointer to own.
Variant Typed(VARTYPE vt, LONGLONG bits) {
  Variant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}

Variant Real(double d) { return Variant(d); }

Variant Bool(bool b) { return Variant(b); }

// Takes the raw 64-bit count of ten-thousandths, not the amount: Currency(125000) is 12.5 and
// Currency(-1) is -0.0001.
Variant Currency(LONGLONG scaled) {
  CY cy;
  cy.int64 = scaled;
  return Variant(cy);
}

// Same type and the same value (strings by content, reals by bits).
::testing::AssertionResult SameValue(const VARIANT& actual, const VARIANT& expected) {
  // The types must match before anything else is read, because every later step picks one union
  // member for both sides.
  if (actual.vt != expected.vt)
    return ::testing::AssertionFailure() << "vt " << actual.vt << " != " << expected.vt;
  if (actual.vt == VT_BSTR) {
    // The length comes from the BSTR and not from a terminator, so embedded nulls are compared
    // too. A null BSTR has length 0 and therefore equals an empty one.
    const std::u16string_view a(actual.bstrVal, SysStringLen(actual.bstrVal));
    const std::u16string_view e(expected.bstrVal, SysStringLen(expected.bstrVal));
    if (a == e) return ::testing::AssertionSuccess();
    // Each UTF-16 unit is narrowed to one char here. That only affects the message, since the
    // comparison is already done.
    return ::testing::AssertionFailure() << "text \"" << std::string(a.begin(), a.end()) << "\" != \""
                                         << std::string(e.begin(), e.end()) << "\"";
  }
  // Decimals are compared as raw bytes, so the scale counts: 15 at scale 1 and 150 at scale 2 are
  // the same number but differ here. The row that turns "-1.50" into a decimal relies on this to
  // show that the trailing zero is dropped.
  if (actual.vt == VT_DECIMAL)
    return std::memcmp(&actual.decVal, &expected.decVal, sizeof(DECIMAL)) == 0
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure() << "decimal differs";
  // Eight bytes suit the types not listed below, such as VT_R8, VT_DATE, VT_CY and VT_I8. Narrower
  // types compare only their own bytes, since the rest of the union may hold leftovers. A new
  // narrow type needs a case here, or its check depends on those leftovers.
  std::size_t size = 8;
  switch (actual.vt) {
    // These carry no value. A memcmp of size 0 reports equality, so the matching tag decides.
    case VT_EMPTY: case VT_NULL: size = 0; break;
    case VT_I1: case VT_UI1: size = 1; break;
    case VT_I2: case VT_UI2: case VT_BOOL: size = 2; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: size = 4; break;
    default: break;
  }
  // Comparing bits tells -0.0 from 0.0, which the round-trip test needs for its negative zeros.
  if (std::memcmp(&actual.llVal, &expected.llVal, size) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "value bits " << actual.llVal << " != " << expected.llVal;
}

// The value is the 96-bit integer hi:lo divided by 10 to the power of scale, so MakeDecimal(1,
// true, 0, 15) is -1.5. The sign is a separate flag and the integer itself is never negative.
DECIMAL MakeDecimal(BYTE scale, bool negative, ULONG hi, ULONGLONG lo) {
  DECIMAL d{};
  d.scale = scale;
  d.sign = negative ? DECIMAL_NEG : 0;
  d.Hi32 = hi;
  d.Lo64 = lo;
  return d;
}

// One conversion to try. Both table tests below share it; name only labels a failure.
struct ConversionCase {
  const char* name;
  Variant source;
  VARTYPE target;
  USHORT flags;
  HRESULT result;
  Variant expected;  // ignored on failure
};

// Each row is converted into a destination that already holds a string, so one run checks the
// result code, the new value and what becomes of the old content.
TEST(VariantChangeType, ConversionMatrix) {
  // Ties go to the even neighbour: "2.5" gives 2 and "3.5" gives 4. Currency rounds the same way
  // after scaling: 1.03125 becomes 10312.5 and then 10312, while 1.09375 becomes 10937.5 and then
  // 10938. Both inputs are exact in binary, so they are true ties. The missing value converts as
  // its error code, DISP_E_PARAMNOTFOUND, which is -2147352572 as a signed number.
  const ConversionCase cases[] = {
      {"text 12", Text(u"12"), VT_I4, 0, S_OK, Variant(12)},
      {"text 007", Text(u"007"), VT_I4, 0, S_OK, Variant(7)},
      {"text blanks", Text(u" -5 "), VT_I4, 0, S_OK, Variant(-5)},
      {"grouping", Text(u"1,5"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"exponent to integer", Text(u"1e5"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"empty text", Text(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"letters", Text(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"hexadecimal", Text(u"0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"currency sign", Text(u"$5"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"too large for 32 bits", Text(u"4294967296"), VT_I4, 0, DISP_E_OVERFLOW, {}},
      {"half to even down", Text(u"2.5"), VT_I4, 0, S_OK, Variant(2)},
      {"half to even up", Text(u"3.5"), VT_I4, 0, S_OK, Variant(4)},
      {"negative half", Real(-2.5), VT_I4, 0, S_OK, Variant(-2)},
      {"text to R4", Text(u"1.5"), VT_R4, 0, S_OK, Variant(1.5f)},
      {"leading point", Text(u".5"), VT_R4, 0, S_OK, Variant(0.5f)},
      {"exponent to R8", Text(u"1e5"), VT_R8, 0, S_OK, Real(100000.0)},
      {"empty to I4", Variant(), VT_I4, 0, S_OK, Variant(0)},
      {"empty to BSTR", Variant(), VT_BSTR, 0, S_OK, Text(u"")},
      {"empty to BOOL", Variant(), VT_BOOL, 0, S_OK, Bool(false)},
      {"empty to DATE", Variant(), VT_DATE, 0, S_OK, Variant::FromDate(0.0)},
      {"null to I4", Variant::Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"null to null", Variant::Null(), VT_NULL, 0, S_OK, Variant::Null()},
      {"bool to I4", Bool(true), VT_I4, 0, S_OK, Variant(-1)},
      {"bool to BSTR", Bool(true), VT_BSTR, 0, S_OK, Text(u"-1")},
      {"bool alpha", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Text(u"True")},
      {"true", Text(u"true"), VT_BOOL, 0, S_OK, Bool(true)},
      {"FALSE", Text(u"FALSE"), VT_BOOL, 0, S_OK, Bool(false)},
      {"1 to bool", Text(u"1"), VT_BOOL, 0, S_OK, Bool(true)},
      {"0 to bool", Text(u"0"), VT_BOOL, 0, S_OK, Bool(false)},
      {"yes", Text(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
      {"I4 overflow I2", Variant(70000), VT_I2, 0, DISP_E_OVERFLOW, {}},
      {"negative to UI4", Variant(-1), VT_UI4, 0, DISP_E_OVERFLOW, {}},
      {"I2 to BSTR", Variant(static_cast<SHORT>(65)), VT_BSTR, 0, S_OK, Text(u"65")},
      {"R8 0.1", Real(0.1), VT_BSTR, 0, S_OK, Text(u"0.1")},
      {"R8 1e20", Real(1e20), VT_BSTR, 0, S_OK, Text(u"1E+20")},
      {"R8 1.5e-7", Real(1.5e-7), VT_BSTR, 0, S_OK, Text(u"1.5E-07")},
      {"R8 large", Real(123456789012345678.0), VT_BSTR, 0, S_OK, Text(u"1.2345678901234568E+17")},
      {"R8 plain", Real(-123456.25), VT_BSTR, 0, S_OK, Text(u"-123456.25")},
      {"R8 0.00001", Real(0.00001), VT_BSTR, 0, S_OK, Text(u"0.00001")},
      {"R4 0.1", Variant(0.1f), VT_BSTR, 0, S_OK, Text(u"0.1")},
      {"CY 12.5", Currency(125000), VT_BSTR, 0, S_OK, Text(u"12.5")},
      {"CY 3", Currency(30000), VT_BSTR, 0, S_OK, Text(u"3")},
      {"CY from real, half even", Real(1.03125), VT_CY, 0, S_OK, Currency(10312)},
      {"CY from real, half up", Real(1.09375), VT_CY, 0, S_OK, Currency(10938)},
      {"decimal from text", Text(u"-1.50"), VT_DECIMAL, 0, S_OK, Variant(MakeDecimal(1, true, 0, 15))},
      {"CY to I4", Currency(25000), VT_I4, 0, S_OK, Variant(2)},
      {"text to UI2", Text(u"8"), VT_UI2, 0, S_OK, Variant(static_cast<USHORT>(8))},
      {"error to I4", Variant::Missing(), VT_I4, 0, S_OK, Variant(-2147352572)},
      {"error to BSTR", Variant::Missing(), VT_BSTR, 0, S_OK, Text(u"-2147352572")},
      {"text to UI4 max", Text(u"4294967295"), VT_UI4, 0, S_OK, Typed(VT_UI4, 0xFFFFFFFF)},
      {"text to I8", Text(u"-9223372036854775808"), VT_I8, 0, S_OK, Variant(std::numeric_limits<LONGLONG>::min())},
      {"date to text", Variant::FromDate(38717.5), VT_BSTR, 0, S_OK, Text(u"12/31/2005 12:00:00 PM")},
      {"text to date", Text(u"12/31/2005"), VT_DATE, 0, S_OK, Variant::FromDate(38717.0)},
      {"date out of range", Real(1e7), VT_DATE, 0, DISP_E_OVERFLOW, {}},
      {"R8 to R4 overflow", Real(1e300), VT_R4, 0, DISP_E_OVERFLOW, {}},
      {"unknown target", Variant(1), 15, 0, DISP_E_BADVARTYPE, {}},
      {"record target", Variant(1), VT_RECORD, 0, DISP_E_BADVARTYPE, {}},
      {"to EMPTY", Variant(1), VT_EMPTY, 0, S_OK, Variant()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant dest(Text(u"untouched"));
    const HRESULT hr = VariantChangeType(&dest, &c.source, c.flags, c.target);
    EXPECT_EQ(hr, c.result);
    // The branch follows the expected result and not hr, so a call that wrongly succeeds is still
    // held to the unchanged destination.
    if (SUCCEEDED(c.result))
      EXPECT_TRUE(SameValue(dest, c.expected));
    else
      EXPECT_TRUE(SameValue(dest, Text(u"untouched")));  // unchanged on failure
  }
}

// A live object that offers IUnknown only.
class PlainObject final : public IUnknown {
 public:
  // Answers IUnknown alone, so a conversion that asks for IDispatch is refused with E_NOINTERFACE.
  // The out pointer is nulled before the check, and a reference is counted only on success.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count; }
  // Only counts and never deletes, because the object lives on the test's stack.
  ULONG Release() override { return --count; }
  // Starts at the test's own reference, so 2 means that exactly one other holder exists.
  ULONG count = 1;
};

TEST(VariantChangeType, ObjectsArraysReferencesAndInPlace) {
  PlainObject object;  // not owned by the variants below: counts are exact
  VARIANT disp;
  VariantInit(&disp);
  disp.vt = VT_DISPATCH;
  // The object has no IDispatch behind this pointer. Only the three IUnknown slots, which come
  // first in both vtables, may be called through it.
  disp.pdispVal = reinterpret_cast<IDispatch*>(static_cast<IUnknown*>(&object));
  VARIANT unknown;
  VariantInit(&unknown);
  Variant out;
  EXPECT_EQ(VariantChangeType(&out, &disp, 0, VT_I4), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.punkVal, &object);
  EXPECT_EQ(object.count, 2u);  // the reference the result holds
  // Moves the reference by hand: the struct is copied without an AddRef, then VariantInit makes
  // out forget it without a Release. The count stays at 2 with a single holder.
  unknown = out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &unknown, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(out.vt, VT_EMPTY);
  EXPECT_EQ(object.count, 2u);  // nothing taken by the failed query
  // Gives back the moved reference. unknown is a plain VARIANT, so no destructor does it.
  unknown.punkVal->Release();

  Variant array;
  // The tag must name the element type that the vector on the next line is created with, since the
  // tag is what tells a reader how to treat parray.
  array.vt = VT_ARRAY | VT_UI1;
  array.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&out, &array, 0, VT_ARRAY | VT_UI1), S_OK);
  EXPECT_NE(out.parray, array.parray);  // a copy

  LONG five = 5;
  VARIANT ref;
  VariantInit(&ref);
  // The variant only points at five and owns nothing, so five has to outlive the call that reads
  // through it.
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &five;
  EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(SameValue(out, Text(u"5")));

  // In place: the old string is freed exactly once (the sanitizer build
  // reports a double free or a leak).
  Variant inPlace(Text(u"12"));
  EXPECT_EQ(VariantChangeType(&inPlace, &inPlace, 0, VT_I4), S_OK);
  EXPECT_TRUE(SameValue(inPlace, Variant(12)));
  Variant failing(Text(u"x"));
  // Source and destination are the same variant and the text is no number. The old string may be
  // freed only once the conversion has succeeded, or there would be nothing left to keep.
  EXPECT_EQ(VariantChangeTypeEx(&failing, &failing, 1033, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(SameValue(failing, Text(u"x")));
}

// Plain digit texts and number texts take shorter paths than the general
// grammar; the edges of those paths give what the general rules give, and a
// destination that held a plain value is left alone on failure.
TEST(VariantChangeType, ShortPathsKeepTheGeneralRules) {
  // The rows sit on the edges of a fast path. ':' is the character right after '9', and U+0663 is
  // a digit outside ASCII; both must be refused. Any 18 digits fit 64 bits, 19 may or may not, and
  // 20 without leading zeros do not. A long run of zeros before 12 must still give -12, so length
  // alone cannot mean overflow. For reals, 1e14 is written out while 1e15 takes an exponent, and
  // 0.000015 is written out while 0.000001 does not stay plain.
  const ConversionCase cases[] = {
      {"eight digits", Text(u"12345678"), VT_I4, 0, S_OK, Variant(12345678)},
      {"non-digit inside a block", Text(u"1234:678"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"digit beyond ASCII", Text(u"12\u0663"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"sign and tabs", Text(u"\t+42\t"), VT_I4, 0, S_OK, Variant(42)},
      {"sign alone", Text(u"-"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
      {"minimum I4", Text(u"-2147483648"), VT_I4, 0, S_OK, Variant(std::numeric_limits<LONG>::min())},
      {"18 digits", Text(u"-123456789012345678"), VT_I8, 0, S_OK, Variant(LONGLONG{-123456789012345678})},
      {"19 digits", Text(u"1234567890123456789"), VT_I8, 0, S_OK, Variant(LONGLONG{1234567890123456789})},
      {"long zero run", Text(u"-0000000000000000000012"), VT_I4, 0, S_OK, Variant(-12)},
      {"20 digits overflow", Text(u"12345678901234567890"), VT_I8, 0, DISP_E_OVERFLOW, {}},
      {"negative to UI1", Text(u"-1"), VT_UI1, 0, DISP_E_OVERFLOW, {}},
      {"R8 exponent 14", Real(123456789012345.6), VT_BSTR, 0, S_OK, Text(u"123456789012345.6")},
      {"R8 trailing zeros", Real(1e14), VT_BSTR, 0, S_OK, Text(u"100000000000000")},
      {"R8 1e15", Real(1e15), VT_BSTR, 0, S_OK, Text(u"1E+15")},
      {"R8 small plain", Real(-0.000015), VT_BSTR, 0, S_OK, Text(u"-0.000015")},
      {"R8 1e-6", Real(0.000001), VT_BSTR, 0, S_OK, Text(u"1E-06")},
      {"R8 three-digit exponent", Real(-1.25e-300), VT_BSTR, 0, S_OK, Text(u"-1.25E-300")},
      {"R8 largest", Real(std::numeric_limits<double>::max()), VT_BSTR, 0, S_OK,
       Text(u"1.7976931348623157E+308")},
      {"R8 negative zero", Real(-0.0), VT_BSTR, 0, S_OK, Text(u"-0")},
      {"R8 whole", Real(-42.0), VT_BSTR, 0, S_OK, Text(u"-42")},
      {"R4 exponent", Variant(3e-20f), VT_BSTR, 0, S_OK, Text(u"3E-20")},
      {"I4 minimum", Variant(std::numeric_limits<LONG>::min()), VT_BSTR, 0, S_OK, Text(u"-2147483648")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs every row twice, as the destination's old content decides whether there is anything to
    // free: an integer holds no resource, a string does.
    for (const bool plainDestination : {true, false}) {
      Variant dest = plainDestination ? Variant(7) : Text(u"untouched");
      // A twin of dest made before the call, to compare with when the conversion fails.
      const Variant before = plainDestination ? Variant(7) : Text(u"untouched");
      const HRESULT hr = VariantChangeType(&dest, &c.source, c.flags, c.target);
      EXPECT_EQ(hr, c.result);
      EXPECT_TRUE(SameValue(dest, SUCCEEDED(c.result) ? c.expected : before));
    }
  }
  // In place, a number to its text: the number is read before it is replaced.
  Variant real(Real(2.5));
  EXPECT_EQ(VariantChangeType(&real, &real, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(SameValue(real, Text(u"2.5")));
}

// Writes each value as text, reads the text back as the same type and compares the bits. The text
// must therefore carry enough digits to single out one real, and keep the sign of zero and the
// scale of a decimal.
TEST(VariantChangeType, EveryScalarRoundTripsThroughItsText) {
  // Mostly the ends of each range, where a digit is most easily lost. The decimals are 1 at scale
  // 28, the smallest step there is, and the full 96-bit integer at both scales. The date -1.25
  // lies before day 0, where the fraction does not simply add to the day.
  const Variant values[] = {
      Real(0.1), Real(-0.0), Real(std::numeric_limits<double>::max()),
      Real(std::numeric_limits<double>::denorm_min()), Real(-1.0 / 3.0), Real(1e15), Real(123456.7),
      Variant(0.1f), Variant(-0.0f), Variant(std::numeric_limits<float>::max()),
      Variant(std::numeric_limits<float>::denorm_min()), Variant(3.14159274f),
      Currency(std::numeric_limits<LONGLONG>::max()), Currency(std::numeric_limits<LONGLONG>::min()),
      Currency(-1), Variant::FromDate(38717.5), Variant::FromDate(-1.25), Variant::FromDate(0.0),
      Variant::FromDate(2958465.0), Variant(MakeDecimal(28, false, 0, 1)),
      Variant(MakeDecimal(28, true, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)),
      Variant(MakeDecimal(0, false, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)),
      Variant(static_cast<CHAR>(-128)), Variant(static_cast<BYTE>(255)),
      Variant(static_cast<SHORT>(-32768)), Variant(static_cast<USHORT>(65535)),
      Variant(std::numeric_limits<INT>::min()), Typed(VT_UI4, 0xFFFFFFFF), Typed(VT_INT, -7),
      Typed(VT_UINT, 7), Variant(std::numeric_limits<LONGLONG>::min()),
      Variant(std::numeric_limits<ULONGLONG>::max()), Bool(true), Bool(false),
  };
  for (const auto& value : values) {
    std::u16string text;
    ASSERT_EQ(platform::VariantToText(value, text), S_OK);
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    Variant back;
    // The text does not say what it came from, so the type has to be passed along: "7" could be
    // VT_INT, VT_UINT or others.
    ASSERT_EQ(platform::VariantFromText(text, value.vt, &back), S_OK);
    EXPECT_TRUE(SameValue(back, value));
    // VariantChangeType agrees with the text pair.
    Variant viaChange;
    ASSERT_EQ(VariantChangeType(&viaChange, &value, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::u16string_view(viaChange.bstrVal, SysStringLen(viaChange.bstrVal)), text);
  }
}

TEST(VariantChangeType, TextIgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the pointer from setlocale may refer to storage that the next
  // setlocale call overwrites.
  const std::string saved = previous ? previous : "C";
  // A comma-decimal locale, where one is installed; the C locale otherwise.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  Variant out;
  const Variant text = Text(u"1.5");
  EXPECT_EQ(VariantChangeType(&out, &text, 0, VT_R4), S_OK);
  EXPECT_EQ(out.fltVal, 1.5f);
  const Variant real = Real(2.5);
  EXPECT_EQ(VariantChangeType(&out, &real, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(SameValue(out, Text(u"2.5")));
  // 2.25 is exact in binary and so a true tie at one decimal; it goes to the even digit, 2.2. The
  // point must stay a point under a comma locale.
  EXPECT_EQ(platform::FormatWide(u"%.1f", 2.25), u"2.2");
  // The locale belongs to the whole process, so it must be put back for later tests. The checks
  // above are EXPECT and not ASSERT, which would return before this line.
  std::setlocale(LC_ALL, saved.c_str());
  (void)comma;
}

// The rows fix the order between types as well as within them. A number sorts before a text
// whatever the text says, so 5 is less than "5", and a null on either side gives VARCMP_NULL. The
// largest VT_UI8 must not be read as signed, where it would be -1 and sort below the largest
// VT_I8. 25 at scale 1 and 25000 ten-thousandths are both 2.5.
TEST(VarCmp, ComparisonTable) {
  struct Case {
    const char* name;
    Variant left;
    Variant right;
    ULONG flags;
    HRESULT expected;
  } const cases[] = {
      {"I2 vs I4", Variant(static_cast<SHORT>(5)), Variant(5), 0, VARCMP_EQ},
      {"I4 vs R8", Variant(5), Real(5.0), 0, VARCMP_EQ},
      {"I4 vs R8 less", Variant(5), Real(5.5), 0, VARCMP_LT},
      {"empty vs 0", Variant(), Variant(0), 0, VARCMP_EQ},
      {"empty vs text", Variant(), Text(u""), 0, VARCMP_EQ},
      {"null vs null", Variant::Null(), Variant::Null(), 0, VARCMP_NULL},
      {"null vs 1", Variant(1), Variant::Null(), 0, VARCMP_NULL},
      {"number vs text", Variant(5), Text(u"5"), 0, VARCMP_LT},
      {"text vs number", Text(u"5"), Variant(5), 0, VARCMP_GT},
      {"a vs A", Text(u"a"), Text(u"A"), 0, VARCMP_GT},
      {"a vs A folded", Text(u"a"), Text(u"A"), NORM_IGNORECASE, VARCMP_EQ},
      {"é vs É folded", Text(u"é"), Text(u"É"), NORM_IGNORECASE, VARCMP_EQ},
      {"bool vs I2", Bool(true), Variant(static_cast<SHORT>(-1)), 0, VARCMP_EQ},
      {"CY vs R8", Currency(25000), Real(2.5), 0, VARCMP_EQ},
      {"decimal vs CY", Variant(MakeDecimal(1, false, 0, 25)), Currency(25000), 0, VARCMP_EQ},
      {"I8 vs UI8", Variant(std::numeric_limits<LONGLONG>::max()),
       Variant(std::numeric_limits<ULONGLONG>::max()), 0, VARCMP_LT},
      {"date vs R8", Variant::FromDate(2.0), Real(1.0), 0, VARCMP_GT},
      {"object", Variant(static_cast<IUnknown*>(nullptr)), Variant(1), 0, DISP_E_TYPEMISMATCH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // VarCmp takes non-const pointers and the row is const, so it gets plain copies. They share
    // the row's strings and are not cleared; the row still owns them.
    VARIANT left = c.left;
    VARIANT right = c.right;
    EXPECT_EQ(VarCmp(&left, &right, LOCALE_USER_DEFAULT, c.flags), c.expected);
  }
  Bstr empty(u"");
  // A null BSTR counts as the empty string.
  EXPECT_EQ(VarBstrCmp(nullptr, empty.Get(), LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
  Bstr abc(u"abc");
  Bstr abd(u"ABD");
  // Without folding, the first letters decide: 'a' is 0x61 and 'A' is 0x41, so the left is
  // greater. Folded, the first two letters are equal and c before d makes it less.
  EXPECT_EQ(VarBstrCmp(abc.Get(), abd.Get(), 0x400, 0), VARCMP_GT);
  EXPECT_EQ(VarBstrCmp(abc.Get(), abd.Get(), 0x400, NORM_IGNORECASE), VARCMP_LT);
}

// A failed conversion is reported here, and the caller still gets a string to compare.
std::u16string DateText(DATE date, ULONG flags = 0) {
  Bstr text;
  EXPECT_EQ(VarBstrFromDate(date, LOCALE_USER_DEFAULT, flags, text.Out()), S_OK);
  return std::u16string(text.View());
}

// A failed parse returns NaN, which equals nothing and is near nothing, so the caller's own
// comparison fails. Returning 0 would hide the failure, since 0 is a valid date value.
DATE ParseOrNan(const char16_t* text) {
  DATE date = 0;
  return VarDateFromStr(text, LOCALE_USER_DEFAULT, 0, &date) == S_OK ? date : std::nan("");
}

TEST(OleDateText, ParseAndFormat) {
  const DATE sevenPast = ParseOrNan(u" 19:05:00");
  // A time without a date falls on day 0, so the value is the bare fraction: 1145 minutes of 1440,
  // about 0.795.
  EXPECT_NEAR(sevenPast, (19 * 60 + 5) / 1440.0, 1e-12);
  const std::u16string time = DateText(sevenPast, VAR_TIMEVALUEONLY);
  EXPECT_EQ(time, u"7:05:00 PM");
  EXPECT_EQ(time.substr(0, time.rfind(u':')), u"7:05");  // cut before the last colon

  struct Clock {
    const char16_t* text;
    const char* twelve;
    const char* twentyFour;
  } const clocks[] = {
      {u"12/31/2005 07:05", "7:05", "07:05"},
      {u"12/31/2005 12:30", "12:30", "12:30"},
      {u"12/31/2005 19:05", "7:05", "19:05"},
  };
  for (const auto& c : clocks) {
    std::tm tm{};
    ASSERT_TRUE(platform::DateToTm(ParseOrNan(c.text), tm));
    std::string twelve = platform::FormatTime("%I:%M", tm);
    twelve.erase(0, twelve.find_first_not_of('0'));
    EXPECT_EQ(twelve, c.twelve);
    EXPECT_EQ(platform::FormatTime("%H:%M", tm), c.twentyFour);
  }

  // Six spellings of one day. With no time part the value is a whole number, so exact equality is
  // right.
  for (const char16_t* text : {u"2005-12-31", u"Dec 31, 2005", u"31 December 2005", u"12-31-05",
                               u"12/31/2005", u"  dec 31 2005  "})
    EXPECT_EQ(ParseOrNan(text), 38717.0);
  SYSTEMTIME st{};
  // Two-digit years split between 29 and 30: 29 is 2029, and 30 is 1930.
  ASSERT_TRUE(VariantTimeToSystemTime(ParseOrNan(u"1/2/29"), &st));
  EXPECT_EQ(st.wYear, 2029);
  ASSERT_TRUE(VariantTimeToSystemTime(ParseOrNan(u"1/2/30"), &st));
  EXPECT_EQ(st.wYear, 1930);
  EXPECT_NEAR(ParseOrNan(u"7:05pm"), sevenPast, 1e-12);
  EXPECT_NEAR(ParseOrNan(u"7:05 PM"), sevenPast, 1e-12);
  // 12 AM is hour 0, so nothing is added to the day.
  EXPECT_NEAR(ParseOrNan(u"12/31/2005 12:00:00 AM"), 38717.0, 1e-12);
  // Among the refused texts, "7:5" has a one-digit minute, "13:00 PM" an hour that no 12-hour
  // clock shows, and "2/30/2005" a day that does not exist. "1,000" must not be taken as a number
  // of days.
  for (const char16_t* bad : {u"not a date", u"", u"   ", u"13/1/2005", u"2/30/2005", u"25:00",
                              u"7:5", u"13:00 PM", u"12/31/2005 x", u"1,000"}) {
    DATE date = 0;
    EXPECT_EQ(VarDateFromStr(bad, LOCALE_USER_DEFAULT, 0, &date), DISP_E_TYPEMISMATCH)
        << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }

  // The text leaves out the part that says nothing: midnight drops the time and day 0 drops the
  // date. For 0.0 both would go, so the time is kept. The last row is the earliest date, with its
  // year padded to four digits.
  EXPECT_EQ(DateText(38717.0), u"12/31/2005");
  EXPECT_EQ(DateText(38717.5), u"12/31/2005 12:00:00 PM");
  EXPECT_EQ(DateText(0.5), u"12:00:00 PM");
  EXPECT_EQ(DateText(0.0), u"12:00:00 AM");
  EXPECT_EQ(DateText(38717.5, VAR_DATEVALUEONLY), u"12/31/2005");
  EXPECT_EQ(DateText(-657434.0), u"1/1/0100");
}

TEST(OleDateText, SystemTimeConversions) {
  SYSTEMTIME st{};
  // Day -1 is 29 December 1899 and the quarter day runs forward from its midnight, giving 06:00.
  // Plain arithmetic on -1.25 would give 18:00 on the 28th.
  ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
  EXPECT_EQ(st.wYear, 1899);
  EXPECT_EQ(st.wMonth, 12);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 6);
  EXPECT_EQ(st.wMinute, 0);
  EXPECT_EQ(st.wMilliseconds, 0);

  // Both ways: a time on day 0 stays positive (before day 0 the time of day
  // is counted forward from a negative whole day); the day after 28 Feb
  // 1900 is 1 Mar, as 1900 is no leap year.
  struct Row {
    DOUBLE date;
    WORD year, month, day, hour, minute;
  } const rows[] = {
      {0.25, 1899, 12, 30, 6, 0},   {-1.25, 1899, 12, 29, 6, 0}, {60.0, 1900, 2, 28, 0, 0},
      {61.0, 1900, 3, 1, 0, 0},     {36585.0, 2000, 2, 29, 0, 0}, {73109.0, 2100, 2, 28, 0, 0},
      {73110.0, 2100, 3, 1, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    ASSERT_TRUE(VariantTimeToSystemTime(row.date, &st));
    EXPECT_EQ(st.wYear, row.year);
    EXPECT_EQ(st.wMonth, row.month);
    EXPECT_EQ(st.wDay, row.day);
    EXPECT_EQ(st.wHour, row.hour);
    EXPECT_EQ(st.wMinute, row.minute);
    // The third field is the day of the week. It is 0 for every row, whatever day the date falls
    // on, so the result must not depend on it.
    SYSTEMTIME given{row.year, row.month, 0, row.day, row.hour, row.minute, 0, 0};
    DOUBLE back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&given, &back));
    // The fractions used are 0 and a quarter, both exact in binary, so the way back can be
    // compared exactly.
    EXPECT_EQ(back, row.date);
  }
  // Days that do not exist.
  for (const SYSTEMTIME& missing : {SYSTEMTIME{1900, 2, 0, 29, 0, 0, 0, 0},
                                    SYSTEMTIME{2100, 2, 0, 29, 0, 0, 0, 0},
                                    SYSTEMTIME{2005, 2, 0, 29, 0, 0, 0, 0}}) {
    DOUBLE none = 0;
    SYSTEMTIME copy = missing;
    EXPECT_FALSE(SystemTimeToVariantTime(&copy, &none)) << missing.wYear;
  }

  SYSTEMTIME withMillis{2005, 12, 6, 31, 9, 3, 7, 999};
  DOUBLE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&withMillis, &date));
  ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
  EXPECT_EQ(st.wSecond, 7);  // the milliseconds are dropped, not rounded up
  SYSTEMTIME tooEarly{99, 1, 0, 1, 0, 0, 0, 0};
  // The year 99 is one below the first year allowed. date is passed again and read below, so the
  // text check at the end also needs this failed call to leave it alone.
  EXPECT_FALSE(SystemTimeToVariantTime(&tooEarly, &date));

  Variant dateValue = Variant::FromDate(date);
  Variant text;
  ASSERT_EQ(VariantChangeType(&text, &dateValue, 0, VT_BSTR), S_OK);
  EXPECT_TRUE(SameValue(text, Text(u"12/31/2005 9:03:07 AM")));
}

TEST(WallClockWin32, FakeClockReachesTheWin32Shapes) {
  // Five hours behind UTC, four from the second Sunday in March to the first Sunday in November. 1
  // July is in that span, so 12:00 UTC reads as 08:00 local.
  platform::test::ScopedEnv zone("TZ", "EST5EDT,M3.2.0,M11.1.0");
  platform::test::ScopedFakeClock clock(2024, 7, 1, 12, 0, 0, 345);
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wHour, 12);
  EXPECT_EQ(utc.wMilliseconds, 345);
  EXPECT_EQ(utc.wDayOfWeek, 1);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(local.wDay, 1);

  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  // Compares the whole struct, so the day of the week and the 345 milliseconds must survive the
  // FILETIME too. It can hold only because the fake clock gives the same instant to both reads.
  EXPECT_EQ(std::memcmp(&back, &utc, sizeof back), 0);
  FILETIME again{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &again));
  EXPECT_EQ(again.dwLowDateTime, ft.dwLowDateTime);
  EXPECT_EQ(again.dwHighDateTime, ft.dwHighDateTime);
  FILETIME localFt{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &localFt));
  // localFt holds local time in the form of a UTC value, so the plain conversion shows the local
  // hour with no further shift.
  ASSERT_TRUE(FileTimeToSystemTime(&localFt, &back));
  EXPECT_EQ(back.wHour, 8);
  SYSTEMTIME epoch{1601, 1, 1, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &again));
  // FILETIME counts from the start of 1601, so that moment is zero in both halves.
  EXPECT_EQ(again.dwLowDateTime | again.dwHighDateTime, 0u);
}

}  // namespace
