/*
 * Checks the BSTR allocation functions and then the Bstr helper that owns such strings. The raw
 * tests compare lengths, contents and terminators, since a BSTR may hold embedded zeros or an odd
 * number of bytes. Strings made through the raw functions are freed by hand or handed to a Bstr,
 * and one is made in a loaded module to exercise allocation and release across a module boundary.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bstr.h"

namespace {

using platform::Bstr;

// `str` must not be null, because its bytes are read unconditionally. The terminator is two bytes
// even after an odd length, so a 3-byte string yields 5 bytes.
std::vector<unsigned char> BytesWithTerminator(BSTR str) {
  const auto* p = reinterpret_cast<const unsigned char*>(str);
  return {p, p + SysStringByteLen(str) + 2};
}

struct AllocCase {
  const char* name;
  BSTR (*make)();
  // Whole UTF-16 units, rounded down from the byte length: 3 bytes count as 1 unit.
  UINT units;
  UINT bytes;
  std::vector<unsigned char> content;  // the data and the two terminator bytes
};

TEST(Bstr, AllocationKeepsExactLengthsAndZeros) {
  const AllocCase cases[] = {
      {"embedded zero", [] { return SysAllocStringLen(u"A\0B", 3); }, 3, 6,
       {'A', 0, 0, 0, 'B', 0, 0, 0}},
      {"odd byte length", [] { return SysAllocStringByteLen("abc", 3); }, 1, 3,
       {0x61, 0x62, 0x63, 0, 0}},
      {"null source zero-fills", [] { return SysAllocStringLen(nullptr, 4); }, 4, 8,
       std::vector<unsigned char>(10, 0)},
      {"empty", [] { return SysAllocString(u""); }, 0, 0, {0, 0}},
      {"terminated", [] { return SysAllocString(u"Hi"); }, 2, 4, {'H', 0, 'i', 0, 0, 0}},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(c.name);
    BSTR str = c.make();
    ASSERT_NE(str, nullptr);
    EXPECT_EQ(SysStringLen(str), c.units);
    EXPECT_EQ(SysStringByteLen(str), c.bytes);
    EXPECT_EQ(BytesWithTerminator(str), c.content);
    SysFreeString(str);
  }
}

TEST(Bstr, NullIsNullEverywhere) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, ReAllocGrowsAndShrinksKeepingThePrefix) {
  BSTR str = SysAllocStringLen(u"a\0bc", 4);
  ASSERT_TRUE(SysReAllocStringLen(&str, str, 6));  // source inside the old string
  ASSERT_EQ(SysStringLen(str), 6u);
  // The explicit length matters: built from the pointer alone, the view would end at the embedded
  // zero, after "a".
  EXPECT_EQ(std::u16string_view(str, 4), std::u16string_view(u"a\0bc", 4));
  ASSERT_TRUE(SysReAllocStringLen(&str, str, 2));
  EXPECT_EQ(std::u16string_view(str, SysStringLen(str)), std::u16string_view(u"a\0", 2));
  EXPECT_EQ(str[2], u'\0');
  ASSERT_TRUE(SysReAllocString(&str, u"xyz"));
  EXPECT_EQ(std::u16string_view(str), u"xyz");
  // A null source still reports success but leaves the slot null, so nothing remains to free at
  // the end.
  ASSERT_TRUE(SysReAllocString(&str, nullptr));
  EXPECT_EQ(str, nullptr);
}

// Growing a string from its own text copies only the units it had; the new
// units are zeros, not whatever followed the old string in memory.
TEST(Bstr, ReAllocFromItsOwnTextZeroFillsTheGrowth) {
  // At most 4 - offset units come from "abcd" and zeros fill the rest: offset 2 with 7 units gives
  // "cd" and five zeros, while offset 4 starts at the terminator and copies no text.
  struct Case {
    UINT offset;  // where in the old string the source starts
    UINT units;
    std::u16string expected;
  } const cases[] = {
      {0, 40, u"abcd" + std::u16string(36, u'\0')},
      {2, 7, u"cd" + std::u16string(5, u'\0')},
      {4, 3, std::u16string(3, u'\0')},
      {1, 2, u"bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    BSTR str = SysAllocString(u"abcd");
    ASSERT_TRUE(SysReAllocStringLen(&str, str + c.offset, c.units));
    ASSERT_EQ(SysStringLen(str), c.units);
    EXPECT_EQ(std::u16string(str, SysStringLen(str)), c.expected);
    EXPECT_EQ(str[c.units], u'\0');
    SysFreeString(str);
  }
}

TEST(Bstr, StringFromAnotherModuleIsFreedHere) {
  void* module = dlopen(AUTOMATION_FIXTURE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(module) << dlerror();
  using Entry = HRESULT (*)(const void*, const void*, void**);
  auto entry = reinterpret_cast<Entry>(dlsym(module, "DllGetClassObject"));
  ASSERT_TRUE(entry);
  void* make = nullptr;
  // The fixture's entry point hands back a function pointer through the out parameter, not an
  // object; the call below makes the string with it.
  ASSERT_EQ(entry(nullptr, nullptr, &make), S_OK);
  BSTR str = reinterpret_cast<BSTR (*)()>(make)();
  EXPECT_EQ(SysStringLen(str), 11u);
  SysFreeString(str);  // the sanitizer reports a foreign free
}

TEST(BstrHelper, CopiesMovesAndCompares) {
  Bstr original(std::u16string_view(u"x\0y", 3));
  Bstr copy(original);
  EXPECT_NE(copy.Get(), original.Get());
  EXPECT_EQ(copy.ByteLength(), 6u);
  EXPECT_EQ(copy, original);

  Bstr odd;
  // The helper takes ownership here, so the test doesn't free the string. Copying by whole units
  // would lose its third byte.
  odd.Attach(SysAllocStringByteLen("abc", 3));
  Bstr oddCopy = odd;
  EXPECT_EQ(oddCopy.ByteLength(), 3u);
  EXPECT_EQ(std::memcmp(oddCopy.Get(), "abc", 3), 0);

  Bstr moved(std::move(copy));
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(moved, original);

  // Null and "" are equal to the helper, although they are different strings.
  Bstr null;
  Bstr empty(u"");
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(null, empty);
  EXPECT_EQ(null, u"");
  EXPECT_LT(Bstr(u"a"), Bstr(u"b"));
}

TEST(BstrHelper, OutSlotFreesTheOldStringAndDetachHandsOver) {
  Bstr holder(u"old");
  *holder.Out() = SysAllocString(u"new");
  EXPECT_EQ(holder, u"new");

  BSTR handed = nullptr;
  ASSERT_EQ(holder.CopyTo(&handed), S_OK);
  // The caller owns this separate copy and frees it, while the holder keeps its own.
  EXPECT_NE(handed, holder.Get());
  SysFreeString(handed);

  BSTR raw = holder.Detach();
  EXPECT_TRUE(holder.IsNull());
  // Between Detach and Attach only `raw` refers to the string; attaching it again returns
  // ownership to the holder.
  holder.Attach(raw);
  EXPECT_EQ(holder.View(), u"new");
}

}  // namespace
