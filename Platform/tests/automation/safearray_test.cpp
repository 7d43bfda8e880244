/*
 * Exercises the SAFEARRAY functions: creation, bounds, element access, copying, resizing and the
 * platform's own in-place reshape. Arrays are mostly held in an ArrayPtr, which destroys them at
 * the end of the test and expects that to succeed, so a test has to undo its locks before the
 * pointer goes. Results are often checked against the descriptor's fields and raw data as well as
 * through the access functions, so that both views must agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/oleauto.h"

namespace {

// Turns a failed destroy into a test failure. An array that is still locked at scope end fails
// here with DISP_E_ARRAYISLOCKED. unique_ptr skips the deleter for a null pointer.
struct ArrayDeleter {
  void operator()(SAFEARRAY* psa) const { EXPECT_EQ(SafeArrayDestroy(psa), S_OK); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;

// Copies the raw element memory. The size comes from the first bound alone, so this fits
// one-dimensional arrays: three VT_I2 elements give 3 * 2 = 6 bytes.
std::vector<unsigned char> Bytes(SAFEARRAY* psa) {
  const auto* p = static_cast<const unsigned char*>(psa->pvData);
  return {p, p + psa->rgsabound[0].cElements * psa->cbElements};
}

// Builds a zero-based VT_BSTR vector. SysAllocString measures each text up to its first zero
// character, so a text with an embedded zero is stored only up to that point.
ArrayPtr StringVector(std::initializer_list<const char16_t*> texts) {
  ArrayPtr psa(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size())));
  LONG i = 0;
  for (const char16_t* text : texts) {
    BSTR str = SysAllocString(text);
    // For a string element the BSTR itself is passed, not its address, unlike the numeric elements
    // elsewhere, which are passed by pointer.
    EXPECT_EQ(SafeArrayPutElement(psa.get(), &i, str), S_OK);
    SysFreeString(str);  // the array keeps its own copy
    ++i;
  }
  return psa;
}

TEST(SafeArray, CreateRecordsKindSizeAndZeroedData) {
  struct Case {
    VARTYPE vt;
    ULONG size;
    USHORT kind;
  };
  // kind is the feature flag expected on top of FADF_HAVEVARTYPE. It is nonzero for elements that
  // own something, which destroy and copy must treat one by one, and 0 for plain values.
  const Case cases[] = {{VT_UI1, 1, 0},           {VT_I2, 2, 0},
                        {VT_BOOL, 2, 0},          {VT_R8, 8, 0},
                        {VT_DECIMAL, 16, 0},      {VT_BSTR, sizeof(BSTR), FADF_BSTR},
                        {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
                        {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
                        {VT_DISPATCH, sizeof(void*), FADF_DISPATCH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    // Lower bound 3 with four elements, so the upper bound is 3 + 4 - 1 = 6. A nonzero lower bound
    // tells a real bound from a plain count.
    ArrayPtr psa(SafeArrayCreateVector(c.vt, 3, 4));
    ASSERT_TRUE(psa);
    EXPECT_EQ(SafeArrayGetElemsize(psa.get()), c.size);
    EXPECT_EQ(psa->fFeatures, FADF_HAVEVARTYPE | c.kind);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    LONG lower = 0, upper = 0;
    EXPECT_EQ(SafeArrayGetLBound(psa.get(), 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa.get(), 1, &upper), S_OK);
    EXPECT_EQ(lower, 3);
    EXPECT_EQ(upper, 6);
    // Fresh slots must be zero: for strings and interfaces a zero slot is a null pointer, which
    // destroy can pass over. Four VT_R8 elements give 32 zero bytes.
    EXPECT_EQ(Bytes(psa.get()), std::vector<unsigned char>(4 * c.size, 0));
  }
  // A type code alone does not describe a record's layout, and VT_EMPTY has no element to store,
  // so both give null instead of an array.
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
}

TEST(SafeArray, ErrorsOfBoundsIndicesLocksAndTypes) {
  ArrayPtr psa(SafeArrayCreateVector(VT_I4, 0, 2));
  LONG bound = 0;
  // Dimensions are numbered from 1, so for a vector both 2 and 0 are out of range.
  EXPECT_EQ(SafeArrayGetLBound(psa.get(), 2, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa.get(), 0, &bound), DISP_E_BADINDEX);
  // The valid indices are 0 and 1; these two lie just outside on either side.
  LONG past = 2;
  LONG before = -1;
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(psa.get(), &past, &value), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayPutElement(psa.get(), &before, &value), DISP_E_BADINDEX);

  // An unlock without a matching lock is an error and must not drive the lock count below zero, or
  // the lock taken next would not count.
  EXPECT_EQ(SafeArrayUnlock(psa.get()), E_UNEXPECTED);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(psa.get(), &data), S_OK);
  EXPECT_EQ(data, psa->pvData);
  // The refused destroy has to leave the array whole, since it is still unlocked here and
  // destroyed by its ArrayPtr afterwards.
  EXPECT_EQ(SafeArrayDestroy(psa.get()), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa.get()), S_OK);

  SAFEARRAY* untyped = nullptr;
  // A bare descriptor has neither data nor a recorded element type, so asking for the type fails.
  // It is released with the descriptor call and not through an ArrayPtr.
  ASSERT_EQ(SafeArrayAllocDescriptor(1, &untyped), S_OK);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(untyped, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroyDescriptor(untyped), S_OK);
}

TEST(SafeArray, MultiDimensionalIndicesRunLeftMostFastest) {
  SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 10}};  // dimension 1: 1..2, dimension 2: 10..12
  ArrayPtr psa(SafeArrayCreate(VT_I4, 2, bounds));
  ASSERT_TRUE(psa);
  LONG lower = 0;
  ASSERT_EQ(SafeArrayGetLBound(psa.get(), 2, &lower), S_OK);
  EXPECT_EQ(lower, 10);
  for (LONG j = 10; j <= 12; ++j) {
    for (LONG i = 1; i <= 2; ++i) {
      LONG index[] = {i, j};
      // The value encodes both indices, so a misplaced element shows where it came from: i = 2, j
      // = 11 gives 211.
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(psa.get(), index, &value), S_OK);
    }
  }
  // Element (i, j) lies at (i - 1) + (j - 10) * 2, with the first index moving fastest. For (2,
  // 11) that is 1 + 2 = 3, where 211 is expected.
  const auto* data = static_cast<const LONG*>(psa->pvData);
  EXPECT_EQ(std::vector<LONG>(data, data + 6),
            (std::vector<LONG>{110, 210, 111, 211, 112, 212}));
}

TEST(SafeArray, StringElementsAreCopiedBothWays) {
  ArrayPtr psa = StringVector({u"one", u"two"});
  LONG index = 1;
  BSTR fetched = nullptr;
  ASSERT_EQ(SafeArrayGetElement(psa.get(), &index, &fetched), S_OK);
  // Reads the slot directly to get the array's own pointer; going through SafeArrayGetElement
  // would only yield another copy.
  BSTR stored = static_cast<BSTR*>(psa->pvData)[1];
  EXPECT_NE(fetched, stored);
  EXPECT_EQ(std::u16string_view(fetched), u"two");
  SysFreeString(fetched);
  // The array's string must still be readable after the fetched one was freed, which holds only if
  // the two are separate allocations.
  EXPECT_EQ(std::u16string_view(stored), u"two");

  // Putting over an element frees the old string (the leak checker sees it).
  BSTR replacement = SysAllocString(u"zwei");
  ASSERT_EQ(SafeArrayPutElement(psa.get(), &index, replacement), S_OK);
  SysFreeString(replacement);
  EXPECT_EQ(std::u16string_view(static_cast<BSTR*>(psa->pvData)[1]), u"zwei");
}

TEST(SafeArray, CopyIsDeep) {
  ArrayPtr strings = StringVector({u"a", u"b\0c"});
  SAFEARRAY* raw = nullptr;
  // The result arrives through a raw out pointer and is handed to an ArrayPtr at once, so a later
  // failed check cannot leak it.
  ASSERT_EQ(SafeArrayCopy(strings.get(), &raw), S_OK);
  ArrayPtr copy(raw);
  auto* from = static_cast<BSTR*>(strings->pvData);
  auto* to = static_cast<BSTR*>(copy->pvData);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(from[i], to[i]);
    EXPECT_EQ(std::u16string_view(from[i]), std::u16string_view(to[i]));
  }
  // The element type has to travel with the copy, as it decides how the copy's elements are freed.
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
}

TEST(SafeArray, RedimFreesCutStringsAndZeroesNewSlots) {
  ArrayPtr psa = StringVector({u"keep", u"cut1", u"cut2"});
  // A bound is written as element count, then lower bound: this keeps one element, starting at
  // index 0.
  SAFEARRAYBOUND smaller{1, 0};
  ASSERT_EQ(SafeArrayRedim(psa.get(), &smaller), S_OK);
  SAFEARRAYBOUND larger{4, 0};
  ASSERT_EQ(SafeArrayRedim(psa.get(), &larger), S_OK);
  auto* data = static_cast<BSTR*>(psa->pvData);
  EXPECT_EQ(std::u16string_view(data[0]), u"keep");
  // Slots 1 to 3 must be null after growing. A leftover pointer to "cut1" or "cut2" would be freed
  // a second time when the array is destroyed.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(data[i], nullptr);
}

TEST(SafeArray, RedimRefusesFixedAndLockedArrays) {
  unsigned char buffer[4] = {};
  // The array lies over the caller's buffer, which is declared first so that it outlives the
  // descriptor. Memory it does not own cannot be reallocated, hence the refusal, and the count
  // must stay at 4.
  ArrayPtr fixed(platform::SafeArrayCreateOver(VT_UI1, buffer, 4));
  SAFEARRAYBOUND bound{8, 0};
  EXPECT_EQ(SafeArrayRedim(fixed.get(), &bound), E_INVALIDARG);
  EXPECT_EQ(fixed->rgsabound[0].cElements, 4u);

  ArrayPtr locked(SafeArrayCreateVector(VT_UI1, 0, 4));
  ASSERT_EQ(SafeArrayLock(locked.get()), S_OK);
  EXPECT_EQ(SafeArrayRedim(locked.get(), &bound), DISP_E_ARRAYISLOCKED);
  // Without this unlock the ArrayPtr's destroy would fail.
  ASSERT_EQ(SafeArrayUnlock(locked.get()), S_OK);
}

TEST(SafeArray, NonOwningArrayFreesOnlyItsDescriptorAndCopiesOwn) {
  // Declared outside the inner block so that the copy is examined after the stack buffer and the
  // array over it are gone.
  VARIANT copy;
  VariantInit(&copy);
  {
    unsigned char buffer[16];
    for (int i = 0; i < 16; ++i) buffer[i] = static_cast<unsigned char>(i * 3);
    VARIANT over;
    VariantInit(&over);
    over.parray = platform::SafeArrayCreateOver(VT_UI1, buffer, 16);
    ASSERT_TRUE(over.parray);
    // The type is set only once the array is known to exist, so a failed creation leaves an empty
    // variant.
    over.vt = VT_ARRAY | VT_UI1;
    ASSERT_EQ(VariantCopy(&copy, &over), S_OK);
    EXPECT_NE(copy.parray->pvData, static_cast<void*>(buffer));
    EXPECT_EQ(VariantClear(&over), S_OK);  // a free of the stack buffer would be reported
  }
  std::vector<unsigned char> expected;
  for (int i = 0; i < 16; ++i) expected.push_back(static_cast<unsigned char>(i * 3));
  EXPECT_EQ(Bytes(copy.parray), expected);
  SAFEARRAYBOUND bound{32, 0};
  EXPECT_EQ(SafeArrayRedim(copy.parray, &bound), S_OK);  // the copy owns its data
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(SafeArrayReshape, TurnsElementsIntoBytesAndBackInPlace) {
  // Three 2-byte elements starting at index 1, six bytes in all. The reshape may change type,
  // element size and count, but not this total or the lower bound.
  ArrayPtr psa(SafeArrayCreateVector(VT_I2, 1, 3));
  const SHORT values[] = {1, -2, 300};
  std::memcpy(psa->pvData, values, sizeof values);
  void* data = psa->pvData;

  ASSERT_EQ(platform::SafeArrayReshapeVector(psa.get(), VT_UI1, 1, 6), S_OK);
  // The bytes are the little-endian form of the values: -2 is 0xFFFE, stored as FE FF, and 300 is
  // 0x012C, stored as 2C 01.
  EXPECT_EQ(Bytes(psa.get()), (std::vector<unsigned char>{0x01, 0x00, 0xFE, 0xFF, 0x2C, 0x01}));
  EXPECT_EQ(psa->rgsabound[0].lLbound, 1);
  // The same data pointer shows that the elements were reinterpreted where they lie, not moved to
  // a new allocation.
  EXPECT_EQ(psa->pvData, data);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);

  ASSERT_EQ(platform::SafeArrayReshapeVector(psa.get(), VT_I2, 2, 3), S_OK);
  EXPECT_EQ(SafeArrayGetVartype(psa.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_I2);
  EXPECT_EQ(SafeArrayGetElemsize(psa.get()), 2u);
  EXPECT_EQ(std::memcmp(psa->pvData, values, sizeof values), 0);
}

TEST(SafeArrayReshape, RefusesPointersWrongSizesAndLockedArrays) {
  ArrayPtr strings = StringVector({u"a", u"b"});
  ArrayPtr bytes(SafeArrayCreateVector(VT_UI1, 0, 8));
  ArrayPtr locked(SafeArrayCreateVector(VT_UI1, 0, 8));
  SAFEARRAYBOUND bounds[] = {{2, 0}, {4, 0}};
  ArrayPtr matrix(SafeArrayCreate(VT_UI1, 2, bounds));
  // The lock is held through the whole table and released after the loop, before the ArrayPtr
  // destroys the array.
  ASSERT_EQ(SafeArrayLock(locked.get()), S_OK);

  struct Case {
    const char* name;
    SAFEARRAY* psa;
    VARTYPE vt;
    ULONG size;
    ULONG count;
  };
  // Several rows keep the byte total so that only the named reason can cause the refusal: "locked"
  // asks for 2 * 4 = 8 of 8 bytes, and so does "element size not natural", where VT_I4 is paired
  // with size 2. "byte size changes" asks for 2 * 5 = 10 instead.
  const Case cases[] = {
      {"string array", strings.get(), VT_UI1, 1, 2 * sizeof(BSTR)},
      {"locked", locked.get(), VT_I2, 2, 4},
      {"element size not natural", bytes.get(), VT_I4, 2, 4},
      {"byte size changes", bytes.get(), VT_I2, 2, 5},
      {"to strings", bytes.get(), VT_BSTR, sizeof(BSTR), 1},
      {"to variants", bytes.get(), VT_VARIANT, 16, 1},
      {"to interfaces", bytes.get(), VT_UNKNOWN, sizeof(void*), 1},
      {"to records", bytes.get(), VT_RECORD, 8, 1},
      {"to a reference", bytes.get(), VT_BYREF | VT_I4, 4, 2},
      {"two dimensions", matrix.get(), VT_I2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the descriptor only, not the elements. It is compared afterwards to show that a
    // refusal leaves element size and count as they were.
    const SAFEARRAY before = *c.psa;
    VARTYPE vtBefore = VT_EMPTY;
    SafeArrayGetVartype(c.psa, &vtBefore);
    EXPECT_EQ(platform::SafeArrayReshapeVector(c.psa, c.vt, c.size, c.count), E_INVALIDARG);
    EXPECT_EQ(c.psa->cbElements, before.cbElements);
    EXPECT_EQ(c.psa->rgsabound[0].cElements, before.rgsabound[0].cElements);
    VARTYPE vtAfter = VT_EMPTY;
    SafeArrayGetVartype(c.psa, &vtAfter);
    EXPECT_EQ(vtAfter, vtBefore);
  }
  ASSERT_EQ(SafeArrayUnlock(locked.get()), S_OK);
}

}  // namespace
