/*
 * Tests copying and clearing of VARIANTs, through the plain functions and through the Variant
 * wrapper, with ownership as the main question: strings and arrays must be duplicated, interface
 * pointers counted, and references passed on without owning their target. The copy rules form a
 * table of fill and check functions that one loop runs and cleans up after. CountedObject makes
 * interface ownership visible, since its count is compared after the steps that take or drop a
 * reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/com.h"
#include "platform/variant.h"

namespace {

using platform::Bstr;
using platform::Variant;

// Compares by byte length, so embedded zeros and odd lengths are covered. The length test comes
// first and keeps memcmp from running past the shorter string.
bool SameBytes(BSTR a, BSTR b) {
  return SysStringByteLen(a) == SysStringByteLen(b) &&
         std::memcmp(a, b, SysStringByteLen(a)) == 0;
}

// The caller owns the array; in the tests a variant takes it over and frees it with VariantClear.
SAFEARRAY* ByteArray(std::initializer_list<BYTE> bytes) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  std::memcpy(psa->pvData, bytes.begin(), bytes.size());
  return psa;
}

// The strings are put straight into the slots, so the array owns them and they are not freed here.
// SafeArrayPutElement would have stored copies instead.
SAFEARRAY* StringArray() {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  static_cast<BSTR*>(psa->pvData)[0] = SysAllocString(u"first");
  static_cast<BSTR*>(psa->pvData)[1] = SysAllocStringLen(u"x\0y", 3);
  return psa;
}

// Counts references without ever deleting itself, so tests read the count.
class CountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // The starting 1 is the test's own reference, so a balanced test ends at 1 again.
  ULONG refs = 1;
};

CountedObject g_object;
CountedObject g_dispatchObject;  // stands in for a dispatch object: same IUnknown slots

// Targets for the by-reference cases. They are globals because the table's functions capture
// nothing and the addresses must stay valid through copy and check.
LONG g_referencedLong = 42;
BSTR g_referencedString = nullptr;

// fill receives an initialised, empty variant. check may be null when result and type say
// everything, and it runs while source and destination are both alive.
struct CopyCase {
  const char* name;
  std::function<void(VARIANT&)> fill;
  HRESULT result;
  VARTYPE dstType;
  std::function<void(const VARIANT& dst, const VARIANT& src)> check;
};

// The last two rows hold types a variant cannot carry by value. They must be refused and still
// leave the destination empty, with its old string freed.
const CopyCase kCopyCases[] = {
    {"empty", [](VARIANT&) {}, S_OK, VT_EMPTY, nullptr},
    {"null", [](VARIANT& v) { v.vt = VT_NULL; }, S_OK, VT_NULL, nullptr},
    {"I4",
     [](VARIANT& v) {
       v.vt = VT_I4;
       v.lVal = -7;
     },
     S_OK, VT_I4, [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.lVal, -7); }},
    {"BSTR with embedded zero",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       v.bstrVal = SysAllocStringLen(u"a\0b", 3);
     },
     S_OK, VT_BSTR,
     [](const VARIANT& d, const VARIANT& s) {
       EXPECT_NE(d.bstrVal, s.bstrVal);
       EXPECT_TRUE(SameBytes(d.bstrVal, s.bstrVal));
     }},
    {"odd-length BSTR",
     [](VARIANT& v) {
       v.vt = VT_BSTR;
       // Three bytes are one and a half characters. A copy that counted in characters would lose
       // the last byte.
       v.bstrVal = SysAllocStringByteLen("abc", 3);
     },
     S_OK, VT_BSTR,
     [](const VARIANT& d, const VARIANT& s) {
       EXPECT_EQ(SysStringByteLen(d.bstrVal), 3u);
       EXPECT_TRUE(SameBytes(d.bstrVal, s.bstrVal));
     }},
    {"byte array",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_UI1;
       v.parray = ByteArray({1, 2, 3});
     },
     S_OK, VT_ARRAY | VT_UI1,
     [](const VARIANT& d, const VARIANT& s) {
       EXPECT_NE(d.parray, s.parray);
       // A new descriptor alone is not enough: with shared data, clearing one variant would free
       // the bytes of the other.
       EXPECT_NE(d.parray->pvData, s.parray->pvData);
       EXPECT_EQ(std::memcmp(d.parray->pvData, s.parray->pvData, 3), 0);
     }},
    {"string array",
     [](VARIANT& v) {
       v.vt = VT_ARRAY | VT_BSTR;
       v.parray = StringArray();
     },
     S_OK, VT_ARRAY | VT_BSTR,
     [](const VARIANT& d, const VARIANT& s) {
       for (int i = 0; i < 2; ++i) {
         BSTR a = static_cast<BSTR*>(d.parray->pvData)[i];
         BSTR b = static_cast<BSTR*>(s.parray->pvData)[i];
         EXPECT_NE(a, b);
         EXPECT_TRUE(SameBytes(a, b));
       }
     }},
    {"reference to I4",
     [](VARIANT& v) {
       v.vt = VT_BYREF | VT_I4;
       v.plVal = &g_referencedLong;
     },
     S_OK, VT_BYREF | VT_I4,
     [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.plVal, &g_referencedLong); }},
    {"reference to BSTR",
     [](VARIANT& v) {
       v.vt = VT_BYREF | VT_BSTR;
       v.pbstrVal = &g_referencedString;
     },
     S_OK, VT_BYREF | VT_BSTR,
     [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.pbstrVal, &g_referencedString); }},
    {"unknown",
     [](VARIANT& v) {
       // This reference belongs to the source variant and is dropped when the loop clears it.
       g_object.AddRef();
       v.vt = VT_UNKNOWN;
       v.punkVal = &g_object;
     },
     S_OK, VT_UNKNOWN,
     [](const VARIANT& d, const VARIANT&) {
       EXPECT_EQ(d.punkVal, &g_object);
       // One for the object itself, one for the source and one for the destination.
       EXPECT_EQ(g_object.refs, 3u);
     }},
    {"dispatch",
     [](VARIANT& v) {
       g_dispatchObject.AddRef();
       v.vt = VT_DISPATCH;
       v.pdispVal = reinterpret_cast<IDispatch*>(&g_dispatchObject);
     },
     S_OK, VT_DISPATCH,
     [](const VARIANT&, const VARIANT&) { EXPECT_EQ(g_dispatchObject.refs, 3u); }},
    {"decimal",
     [](VARIANT& v) {
       // The decimal starts at the first byte of the variant and shares its opening word with vt.
       // Scale, sign and Hi32 lie in bytes that other types leave reserved, so a copy of the value
       // field alone would lose them; the check therefore compares all 16 bytes.
       v.decVal.scale = 4;
       v.decVal.sign = DECIMAL_NEG;
       v.decVal.Hi32 = 0x01020304;
       v.decVal.Lo64 = 0x05060708090A0B0CULL;
       v.vt = VT_DECIMAL;
     },
     S_OK, VT_DECIMAL,
     [](const VARIANT& d, const VARIANT& s) { EXPECT_EQ(std::memcmp(&d, &s, 16), 0); }},
    {"currency",
     [](VARIANT& v) {
       v.vt = VT_CY;
       // Currency is an integer count of ten-thousandths, so this is -12345.6789.
       v.cyVal.int64 = -123456789;
     },
     S_OK, VT_CY, [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.cyVal.int64, -123456789); }},
    {"date",
     [](VARIANT& v) {
       v.vt = VT_DATE;
       // A date counts days, so the .25 is six in the morning. The fraction is exact in binary,
       // which allows a comparison for equality.
       v.date = 38000.25;
     },
     S_OK, VT_DATE, [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.date, 38000.25); }},
    {"error",
     [](VARIANT& v) {
       v.vt = VT_ERROR;
       v.scode = DISP_E_PARAMNOTFOUND;
     },
     S_OK, VT_ERROR,
     [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.scode, DISP_E_PARAMNOTFOUND); }},
    {"bool keeps any value",
     [](VARIANT& v) {
       v.vt = VT_BOOL;
       // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0): the copy must keep the stored value and
       // not normalise it.
       v.boolVal = 5;
     },
     S_OK, VT_BOOL, [](const VARIANT& d, const VARIANT&) { EXPECT_EQ(d.boolVal, 5); }},
    {"record type", [](VARIANT& v) { v.vt = VT_RECORD; }, DISP_E_BADVARTYPE, VT_EMPTY, nullptr},
    {"class-id marker", [](VARIANT& v) { v.vt = VT_CLSID; }, DISP_E_BADVARTYPE, VT_EMPTY, nullptr},
};

TEST(VariantCopy, CopiesEveryTypeByItsRule) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.name);
    VARIANT src;
    VariantInit(&src);
    c.fill(src);
    // A bitwise snapshot that owns nothing and is never cleared. It serves to show that the copy
    // left the source untouched.
    const VARIANT before = src;
    VARIANT dst;
    VariantInit(&dst);
    dst.vt = VT_BSTR;  // the destination's old value must be freed
    dst.bstrVal = SysAllocString(u"old");

    EXPECT_EQ(VariantCopy(&dst, &src), c.result);
    EXPECT_EQ(dst.vt, c.dstType);
    if (c.check) c.check(dst, src);
    EXPECT_EQ(std::memcmp(&src, &before, sizeof(VARIANT)), 0) << "source changed";

    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    // The refused rows set only a type and own nothing, so their source is left alone.
    if (c.result == S_OK) {
      EXPECT_EQ(VariantClear(&src), S_OK);
    }
  }
  // Both counts return to 1 only if each copy took one reference and each clear gave one back.
  EXPECT_EQ(g_object.refs, 1u);
  EXPECT_EQ(g_dispatchObject.refs, 1u);
}

TEST(VariantArrays, InterfaceElementsAreCounted) {
  // Declared before everything that refers to it, so it is still there when the last reference is
  // released.
  CountedObject object;
  // Only slot 1 is filled. Slot 0 stays null, so copy and destroy also have to cope with an empty
  // interface slot.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG index = 1;
  ASSERT_EQ(SafeArrayPutElement(psa, &index, static_cast<IUnknown*>(&object)), S_OK);
  EXPECT_EQ(object.refs, 2u);
  IUnknown* fetched = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &fetched), S_OK);
  EXPECT_EQ(fetched, &object);
  EXPECT_EQ(object.refs, 3u);
  fetched->Release();

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // The fetched reference is gone again, so the three are the object's own, the first array's and
  // the copy's.
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(object.refs, 1u);

  // Variant elements: copies in, copies out, cleared on destroy.
  psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  index = 0;
  // Raises the count from 1 to 2; the array's copy of the variant then makes it 3.
  Variant element(static_cast<IUnknown*>(&object));
  ASSERT_EQ(SafeArrayPutElement(psa, &index, &element), S_OK);
  EXPECT_EQ(object.refs, 3u);
  VARIANT out;
  // out is deliberately not initialised: the call fills it without first clearing what was there.
  ASSERT_EQ(SafeArrayGetElement(psa, &index, &out), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(object.refs, 4u);
  EXPECT_EQ(VariantClear(&out), S_OK);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  // The test's own reference and the one in element remain; element drops its reference when the
  // test ends.
  EXPECT_EQ(object.refs, 2u);
}

TEST(VariantCopyInd, CopiesTheReferencedValue) {
  LONG number = 99;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  Variant dst;
  // The result carries the plain type without VT_BYREF and holds the value itself, so it no longer
  // depends on number.
  ASSERT_EQ(VariantCopyInd(&dst, &ref), S_OK);
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 99);

  Variant inner(u"inner text");
  VARIANT refToVariant;
  VariantInit(&refToVariant);
  refToVariant.vt = VT_BYREF | VT_VARIANT;
  refToVariant.pvarVal = &inner;
  ASSERT_EQ(VariantCopyInd(&dst, &refToVariant), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  // Following the reference to a variant still makes a deep copy, so dst and inner each free a
  // string of their own.
  EXPECT_NE(dst.bstrVal, inner.bstrVal);
  EXPECT_EQ(std::u16string_view(dst.bstrVal), u"inner text");

  // In place: the destination is the source.
  VARIANT inPlace = refToVariant;
  // The reference has to be read before the destination is overwritten, as both are the same
  // variant. inPlace then owns a new string, while before it owned nothing.
  ASSERT_EQ(VariantCopyInd(&inPlace, &inPlace), S_OK);
  EXPECT_EQ(inPlace.vt, VT_BSTR);
  EXPECT_EQ(VariantClear(&inPlace), S_OK);

  // A reference to a reference is refused.
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  // ref is itself a by-reference variant, so following outer once would only lead to another
  // reference.
  outer.pvarVal = &ref;
  EXPECT_EQ(VariantCopyInd(&dst, &outer), E_INVALIDARG);
  // dst held a string from the copy before. On failure that string is released and dst is left
  // empty.
  EXPECT_EQ(dst.vt, VT_EMPTY);
}

TEST(VariantClear, LockedArrayStaysAndReferencesAreNotFreed) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = ByteArray({1, 2});
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  // After the refused clear the variant keeps its type and array, so it can be cleared again once
  // the lock is gone.
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
  EXPECT_EQ(VariantClear(&v), S_OK);

  BSTR owned = SysAllocString(u"stays");
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &owned;
  EXPECT_EQ(VariantClear(&v), S_OK);
  // Clearing a reference resets the variant only; the string still belongs to the test, which
  // frees it.
  EXPECT_EQ(std::u16string_view(owned), u"stays");
  SysFreeString(owned);

  v.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

TEST(VariantHelper, ConstructorsPickTheirTypes) {
  struct Case {
    Variant value;
    VARTYPE vt;
  };
  // The braces fix each argument's exact type, since a bare 1 is an int and picks VT_I4. The text
  // row also guards against a trap: without a string constructor, the literal's pointer would
  // convert to bool and give VT_BOOL.
  const Case cases[] = {
      {Variant(true), VT_BOOL},         {Variant(CHAR{1}), VT_I1},
      {Variant(BYTE{1}), VT_UI1},       {Variant(SHORT{1}), VT_I2},
      {Variant(USHORT{1}), VT_UI2},     {Variant(1), VT_I4},
      {Variant(1u), VT_UI4},            {Variant(LONGLONG{1}), VT_I8},
      {Variant(ULONGLONG{1}), VT_UI8},  {Variant(1.0f), VT_R4},
      {Variant(1.0), VT_R8},            {Variant::FromDate(1.0), VT_DATE},
      {Variant(u"text"), VT_BSTR},      {Variant(Bstr(u"text")), VT_BSTR},
      {Variant::Null(), VT_NULL},       {Variant::Missing(), VT_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.Type(), c.vt);
  // VARIANT_TRUE is -1, all bits set, so storing a C++ true as 1 would fail here.
  EXPECT_EQ(Variant(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(Variant::Missing().scode, DISP_E_PARAMNOTFOUND);
}

TEST(VariantHelper, CopiesAreDeepAndMovesTransfer) {
  // The explicit length of 3 keeps the zero in the middle; a bare literal pointer would be
  // measured only up to it.
  Variant text(std::u16string_view(u"a\0b", 3));
  Variant copy(text);
  EXPECT_NE(copy.bstrVal, text.bstrVal);
  EXPECT_TRUE(SameBytes(copy.bstrVal, text.bstrVal));

  // Remembers the address, so the checks below can tell a string that was handed on from one that
  // was copied.
  BSTR held = copy.bstrVal;
  Variant moved(std::move(copy));
  EXPECT_EQ(moved.bstrVal, held);
  // The moved-from variant must be empty, or both destructors would free the same string.
  EXPECT_EQ(copy.Type(), VT_EMPTY);

  VARIANT raw;
  // raw now owns the string and has no destructor, so it has to be attached again or cleared.
  // Attach takes the string back and empties raw, leaving one owner.
  ASSERT_EQ(moved.Detach(&raw), S_OK);
  EXPECT_EQ(moved.Type(), VT_EMPTY);
  ASSERT_EQ(moved.Attach(&raw), S_OK);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(moved.bstrVal, held);

  Variant out(5);
  // Out drops the value held so far and gives an empty slot for a callee to fill.
  VARIANT* slot = out.Out();
  EXPECT_EQ(slot->vt, VT_EMPTY);

  CountedObject object;
  {
    platform::ComPtr<IUnknown> pointer(&object);
    Variant held(pointer);
    EXPECT_EQ(held.Type(), VT_UNKNOWN);
    // One for the object, one for the ComPtr and one for the variant; the last two end with the
    // block.
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
