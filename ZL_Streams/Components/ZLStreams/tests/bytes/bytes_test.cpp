// The byte form of values handed to the stream family: one table of values
// and flags, the helpers, and a large string on a thread with a small stack.
#include <gtest/gtest.h>

#include <numeric>

#include "VariantBytes.h"
#include "platform/threads.h"
#include "platform/sync.h"
#include "../zls_test_support.h"

namespace {

using namespace zls_test;

struct Converted {
  int result = -1;
  ULONG count = 0;
  std::vector<BYTE> bytes;
  bool gotBuffer = false;
};

Converted Convert(VARIANT* value, bool unicode, ULONG limit, bool wantBytes = true) {
  Converted out;
  BYTE* bytes = nullptr;
  out.result = VariantToBytes(value, wantBytes ? &bytes : nullptr, &out.count, unicode, limit);
  if (bytes) {
    out.gotBuffer = true;
    out.bytes.assign(bytes, bytes + out.count);
    CoTaskMemFree(bytes);
  }
  return out;
}

std::vector<BYTE> Ascii(const char* text) { return {text, text + std::strlen(text)}; }

std::vector<BYTE> Range(BYTE first, size_t count) {
  std::vector<BYTE> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

Variant ByteArray(size_t count) {
  Variant value;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
  for (size_t i = 0; i < count; ++i) static_cast<BYTE*>(value.parray->pvData)[i] = BYTE(i * 7);
  value.vt = VT_ARRAY | VT_UI1;
  return value;
}

Variant StreamAt(ULONGLONG position) {
  ComPtr<IStream> stream = StreamOf(Range(0, 100));
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<LONGLONG>(position);
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  return Variant(static_cast<IUnknown*>(stream.Get()));
}

class VariantBytes : public Registered {};

TEST_F(VariantBytes, ValuesBecomeTheirBytes) {
  Variant i2;
  i2.vt = VT_I2;
  i2.iVal = 65;
  SHORT referred = 65;
  Variant byRef;
  byRef.vt = VT_I2 | VT_BYREF;
  byRef.piVal = &referred;
  Variant strings;
  strings.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  strings.vt = VT_ARRAY | VT_BSTR;
  std::vector<BYTE> thousand(1000);
  for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = BYTE(i * 7);

  struct Case {
    const char* value;
    Variant input;
    bool unicode;
    ULONG limit;
    std::vector<BYTE> bytes;
    int result;
  } cases[] = {
      {"BOOL true", Variant(true), false, 100, Ascii("TRUE "), 0},
      {"BOOL false", Variant(false), false, 100, Ascii("FALSE"), 0},
      {"BOOL true as UTF-16", Variant(true), true, 100,
       {'T', 0, 'R', 0, 'U', 0, 'E', 0, ' ', 0}, 0},
      {"I2 65 Unicode", i2, true, 100, {0x41, 0x00}, 0},
      {"I2 65 ANSI", i2, false, 100, {0x36, 0x35}, 0},
      {"a NUL b Unicode", Variant(std::u16string_view(u"a\0b", 3)), true, 100, {0x61, 0x00}, 0},
      {"a NUL b ANSI", Variant(std::u16string_view(u"a\0b", 3)), false, 100, {0x61}, 0},
      {"e-acute euro", Variant(u"\u00E9\u20AC"), false, 100, {0xE9, 0x80}, 0},
      {"CJK", Variant(u"\u4E2D"), false, 100, {0x3F}, 0},
      {"surrogate pair", Variant(u"\U0001F600"), false, 100, {0x3F}, 0},
      {"stream at 40, limit 50", StreamAt(40), false, 50, Range(40, 50), 2},
      {"stream at 40, limit 0x10000", StreamAt(40), false, 0x10000, Range(40, 60), 0},
      {"stream at its end", StreamAt(100), false, 50, {}, 0},
      {"1,000 bytes, limit 10", ByteArray(1000), false, 10, thousand, 0},
      {"UI1", Variant(BYTE(0x80)), false, 0, {0x80}, 0},
      {"I4", Variant(-12), false, 100, Ascii("-12"), 0},
      {"EMPTY", Variant(), false, 100, {}, 1},
      {"NULL", Variant::Null(), true, 100, {}, 1},
      {"ERROR", Variant::FromError(E_FAIL), false, 100, {}, 1},
      {"array of strings", strings, false, 100, {}, 1},
      {"object that is no stream", NewFixture(CLSID_FixtureDriver), false, 100, {}, 1},
      {"I2 by reference", byRef, true, 100, {0x41, 0x00}, 0},
  };
  for (Case& c : cases) {
    const Converted out = Convert(&c.input, c.unicode, c.limit);
    EXPECT_EQ(out.result, c.result) << c.value;
    if (c.result != 1) {
      EXPECT_EQ(out.bytes, c.bytes) << c.value;
    } else {
      EXPECT_EQ(out.count, 0u) << c.value;
    }
  }
}

TEST_F(VariantBytes, CountOnlyOfACutStreamIsNoCut) {
  Variant stream = StreamAt(40);
  const Converted out = Convert(&stream, false, 50, false);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.count, 50u);
  EXPECT_FALSE(out.gotBuffer);
}

TEST_F(VariantBytes, TheTextRuleConvertsTheCallersValueInPlace) {
  Variant number(12);
  Convert(&number, false, 100);
  EXPECT_EQ(Describe(number), "8:12");
}

TEST_F(VariantBytes, MissingCountIsAFailure) {
  Variant value(u"x");
  BYTE* bytes = nullptr;
  EXPECT_EQ(VariantToBytes(&value, &bytes, nullptr, FALSE, 10), 1);
  EXPECT_EQ(VariantToBytes(nullptr, &bytes, nullptr, FALSE, 10), 1);
}

TEST(ByteHelpers, SizesAndRemainders) {
  SAFEARRAYBOUND bounds[] = {{3, 0}, {4, 1}};
  SAFEARRAY* grid = SafeArrayCreate(VT_I2, 2, bounds);
  EXPECT_EQ(SafeArrayByteSize(grid), 24u);
  SafeArrayDestroy(grid);
  SAFEARRAYBOUND emptyBounds[] = {{3, 0}, {0, 0}};
  SAFEARRAY* empty = SafeArrayCreate(VT_I4, 2, emptyBounds);
  EXPECT_EQ(SafeArrayByteSize(empty), 0u);
  SafeArrayDestroy(empty);
  EXPECT_EQ(SafeArrayByteSize(nullptr), 0u);

  EXPECT_EQ(GetStreamRemaining(nullptr), 0u);
  ComPtr<IStream> stream = StreamOf(Range(0, 10));
  LARGE_INTEGER move{};
  move.QuadPart = 4;
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(GetStreamRemaining(stream.Get()), 6u);
}

// A 4 MiB string once overflowed a stack buffer sized from it; the work
// buffer is on the heap now.
struct LargeText {
  int result = -1;
  ULONG count = 0;
  bool allA = false;
};

DWORD ConvertLargeText(void* context) {
  auto& out = *static_cast<LargeText*>(context);
  Variant text(std::u16string(2097152, u'A'));
  BYTE* bytes = nullptr;
  out.result = VariantToBytes(&text, &bytes, &out.count, FALSE, 0x100000);
  out.allA = bytes && std::all_of(bytes, bytes + out.count, [](BYTE b) { return b == 'A'; });
  CoTaskMemFree(bytes);
  return 0;
}

TEST(ByteHelpers, ALargeStringConvertsOnASmallStack) {
  LargeText out;
  HANDLE thread = CreateThread(nullptr, 64 * 1024, &ConvertLargeText, &out, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.count, 2097152u);
  EXPECT_TRUE(out.allA);
}

}  // namespace
