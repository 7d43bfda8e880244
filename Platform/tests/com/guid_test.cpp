// GUID text and byte forms, and random GUIDs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/com.h"

namespace {

// Checks a GUID's bytes in memory, its braced text in both directions, and newly generated values.
// The sample is the known value that the layout, parsing and writing tests compare with, while the
// random test sends each new GUID through text and back.
constexpr GUID kSample = platform::MakeGuid("6171FF66-9A30-11D7-BAF1-0020ED33F64B");

TEST(Guid, MemoryLayoutIsTheStreamLayout) {
  // The first three fields are little-endian, so 6171FF66 is stored as 66 FF 71 61 and 9A30 as 30
  // 9A; the last eight bytes keep their written order.
  const BYTE expected[16] = {0x66, 0xFF, 0x71, 0x61, 0x30, 0x9A, 0xD7, 0x11,
                             0xBA, 0xF1, 0x00, 0x20, 0xED, 0x33, 0xF6, 0x4B};
  EXPECT_EQ(std::memcmp(&kSample, expected, sizeof expected), 0);
}

TEST(Guid, ParsesOnlyTheBracedForm) {
  struct Case {
    const char16_t* text;
    HRESULT expected;
  };
  const Case cases[] = {
      {u"{6171FF66-9A30-11D7-BAF1-0020ED33F64B}", S_OK},
      {u"{6171ff66-9a30-11d7-baf1-0020ed33f64b}", S_OK},
      {u"{6171fF66-9A30-11d7-BaF1-0020eD33F64b}", S_OK},
      {u"6171FF66-9A30-11D7-BAF1-0020ED33F64B", CO_E_CLASSSTRING},
      {u"{6171FF66-9A30-11D7-BAF1-0020ED33F64}", CO_E_CLASSSTRING},    // 37 characters
      {u"{6171FF66-9A30-11D7-BAF1-0020ED33F64BB}", CO_E_CLASSSTRING},  // 39 characters
      {u"{6171FF66-9A30-11D7-BAF1-0020ED33F6G4}", CO_E_CLASSSTRING},
      {u"{6171FF669-A30-11D7-BAF1-0020ED33F64B}", CO_E_CLASSSTRING},
      {u"{6171FF66-9A30-11D7-BAF1-0020ED33F64B} ", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
      {u"Zanovar.Clock", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Narrows unit by unit, which is enough because the texts are plain ASCII.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Starts from the opposite of the expected result, so a call that leaves the output alone
    // fails the check: a rejected text must overwrite the sample with GUID_NULL.
    CLSID clsid = kSample;
    if (c.expected == S_OK) clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(c.text, &clsid), c.expected);
    EXPECT_EQ(clsid, c.expected == S_OK ? kSample : GUID_NULL);
    IID iid{};
    EXPECT_EQ(IIDFromString(c.text, &iid), c.expected);
  }
}

TEST(Guid, WritesBracedUpperCase) {
  OLECHAR buffer[39];
  // The text takes 38 characters plus a terminator, so a buffer of 38 is one short and yields 0;
  // the count returned on success includes the terminator.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(std::u16string(buffer), u"{6171FF66-9A30-11D7-BAF1-0020ED33F64B}");

  LPOLESTR text = nullptr;
  // The function allocates the string and the caller has to free it with CoTaskMemFree.
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_EQ(std::u16string(text), std::u16string(buffer));
  CoTaskMemFree(text);
  EXPECT_EQ(platform::GuidToUtf8(kSample), "{6171FF66-9A30-11D7-BAF1-0020ED33F64B}");
}

TEST(Guid, RandomGuidsAreVersion4AndRoundTrip) {
  std::unordered_set<GUID> seen;
  std::set<GUID> ordered;
  for (int i = 0; i < 1000; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    // The version is the top four bits of Data3: 0x4ABC shifted right by 12 gives 4.
    EXPECT_EQ(guid.Data3 >> 12, 4);
    // The variant is the top two bits, binary 10, so bytes 0x80 to 0xBF give 2.
    EXPECT_EQ(guid.Data4[0] >> 6, 2);
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, guid);
    seen.insert(guid);
    ordered.insert(guid);
  }
  // The two sets cover hashing with equality and the ordering separately.
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(ordered.size(), 1000u);
}

}  // namespace
