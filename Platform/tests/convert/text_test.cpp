// Code pages, string comparison and case, C-runtime number parsing, rand.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "platform/crt.h"
#include "platform/wstring.h"


namespace {

// Covers the text functions in three groups: code page conversion with Win32 length and error
// rules, comparison and case mapping, and number parsing together with the random sequence.
// Conversions are checked in both directions, and failures by return value plus GetLastError.
// Comparison cases run through several functions that must agree on one expected sign. The random
// test relies on a generator state kept per thread.
TEST(CodePage, EveryAnsiByteRoundTrips) {
  std::string all;
  // Starts at 1, so byte b lands at index b - 1, which explains the offsets in the checks below.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  char16_t wide[256] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.data(), 255, wide, 256), 255);
  EXPECT_EQ(wide[0x80 - 1], u'\u20AC');
  EXPECT_EQ(wide[0x81 - 1], u'\u0081');
  EXPECT_EQ(wide[0x9D - 1], u'\u009D');
  EXPECT_EQ(wide[0xE9 - 1], u'é');
  char back[256] = {};
  // Starts as TRUE so that a later FALSE proves the call wrote it: no character needed the
  // default.
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, wide, 255, back, 256, nullptr, &used), 255);
  EXPECT_FALSE(used);
  EXPECT_EQ(std::string(back, 255), all);
}

// The 32 bytes where Windows-1252 differs from Latin-1, each way, one at a
// time and as one run (the bulk path widens 16 bytes at once). The five
// bytes the code page leaves unmapped stand for the C1 controls of the same
// value, as on Windows.
TEST(CodePage, Windows1252HighControlsBothWays) {
  const char16_t kExpected[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  std::string run;
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(0x80 + i);
    const char byte = static_cast<char>(0x80 + i);
    run.push_back(byte);
    char16_t wide = 0;
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &byte, 1, &wide, 1), 1);
    EXPECT_EQ(wide, kExpected[i]);
    char back = 0;
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &kExpected[i], 1, &back, 1, nullptr, &used), 1);
    EXPECT_EQ(back, byte);
    EXPECT_FALSE(used);
  }
  // The same bytes now go through in one call, so a fast path for runs must agree with the single
  // conversions above.
  char16_t wide[32] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, run.data(), 32, wide, 32), 32);
  EXPECT_EQ(std::u16string(wide, 32), std::u16string(kExpected, 32));
  char back[32] = {};
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, kExpected, 32, back, 32, nullptr, &used), 32);
  EXPECT_EQ(std::string(back, 32), run);
  EXPECT_FALSE(used);
}

TEST(CodePage, UnmappableBecomesQuestionMarkWithoutBestFit) {
  const char16_t text[] = u"a\u4E2D\u0100b";  // U+0100 would best-fit to "A"
  char out[8] = {};
  BOOL used = FALSE;
  // A source length of -1 includes the terminator, hence four characters plus one.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, sizeof out, nullptr, &used), 5);
  EXPECT_STREQ(out, "a??b");
  EXPECT_TRUE(used);
}

TEST(CodePage, Win32LengthRules) {
  // -1 counts the terminator; size 0 asks; a short buffer fails.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);
  char16_t small[3];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The letter takes two bytes in UTF-8 and the terminator one, so three are needed and the
  // two-byte buffer below fails.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, nullptr, 0, nullptr, nullptr), 3);
  char tiny[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, tiny, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A source length of zero is an error, not an empty conversion. Both a short buffer and a bad
  // argument return 0, so GetLastError is what tells them apart.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(1251, 0, "abc", 3, small, 3), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, Utf8ReplacesUnpairedSurrogates) {
  const char16_t text[] = {u'a', 0xD800, u'b', 0};
  char out[16] = {};
  // 'a', three bytes for the replacement character, 'b' and the terminator add up to six.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b");
  char16_t wide[8] = {};
  // C3 A9 forms one character and FF can never occur in UTF-8, so three bytes give two units.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xC3\xA9\xFF", 3, wide, 8), 2);
  EXPECT_EQ(wide[0], u'é');
  EXPECT_EQ(wide[1], u'\uFFFD');
}

TEST(CrtText, NarrowWideConversionIsUtf8) {
  char16_t wide[8] = {};
  // A null target asks for the length. The count of zero is ignored, and the result leaves out the
  // terminator.
  EXPECT_EQ(mbstowcs(static_cast<char16_t*>(nullptr), "Gr\xC3\xB6\xC3\x9F" "e", 0), 5u);
  EXPECT_EQ(mbstowcs(wide, "Gr\xC3\xB6\xC3\x9F" "e", 8), 5u);
  EXPECT_EQ(std::u16string(wide), u"Größe");
  char narrow[8] = {};
  // Never cuts a character: "Grö" needs 4 bytes, so 3 bytes hold "Gr".
  EXPECT_EQ(wcstombs(narrow, u"Größe", 3), 2u);
  EXPECT_STREQ(narrow, "Gr");
}

// One pair of strings with the expected sign for ordinal comparison, for folding ASCII letters
// only, and for simple Unicode folding.
struct CompareCase {
  const char16_t* a;
  const char16_t* b;
  int ordinal;
  int ascii;
  int simple;
};

// Comparison functions promise a sign and not a particular number, so results are reduced to -1, 0
// or 1 before they are compared.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(StringCompare, FourKinds) {
  // In the last case '_' (0x5F) lies above 'B' (0x42) but below 'b' (0x62), so folding to lower
  // case turns the order round. Folding to upper case would give the opposite sign.
  const CompareCase cases[] = {
      {u"ABC", u"abc", -1, 0, 0},
      {u"Äb", u"äB", -1, -1, 0},  // only simple folding equates Ä and ä
      {u"abc", u"abd", -1, -1, -1},
      {u"ab", u"abc", -1, -1, -1},
      {u"a_", u"aB", 1, -1, -1},  // '_' sorts between upper and lower case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::u16string(c.a).size());
    EXPECT_EQ(Sign(platform::CompareOrdinal(c.a, c.b)), c.ordinal);
    EXPECT_EQ(Sign(lstrcmpW(c.a, c.b)), c.ordinal);
    // CompareStringW returns 1, 2 or 3 for less, equal and greater, which is the sign plus 2. Zero
    // is left for failure.
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, c.a, -1, c.b, -1), c.ordinal + 2);
    EXPECT_EQ(Sign(platform::CompareAsciiNoCase(c.a, c.b)), c.ascii);
    EXPECT_EQ(Sign(_wcsicmp(c.a, c.b)), c.simple);
    EXPECT_EQ(Sign(lstrcmpiW(c.a, c.b)), c.simple);
    EXPECT_EQ(CompareStringW(1033, NORM_IGNORECASE, c.a, -1, c.b, -1), c.simple + 2);
  }
  // A null string compares equal to an empty one.
  EXPECT_EQ(lstrcmpW(nullptr, u""), 0);
  // The limit of 11 stops the comparison just before the extra exclamation mark.
  EXPECT_EQ(_wcsnicmp(u"HELLO world", u"hello WORLD!", 11), 0);
}

TEST(StringCase, SimpleUnicodeMapping) {
  EXPECT_EQ(towupper(u'é'), u'É');
  EXPECT_EQ(towlower(u'Ä'), u'ä');
  EXPECT_EQ(towupper(u'ß'), u'ß');  // no one-to-one upper case
  char16_t text[] = u"Größe ñ";
  // Converts in place and returns its argument, so the lower-case check that follows starts from
  // the upper-case text.
  EXPECT_EQ(std::u16string(_wcsupr(text)), u"GRÖßE Ñ");
  EXPECT_EQ(std::u16string(CharLowerW(text)), u"größe ñ");
  // A pointer whose upper bits are zero carries a single character in its low word. The result
  // comes back the same way, and no memory is read.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(u'é'))), u'É');
  EXPECT_EQ(platform::AsciiToLower(u"ÄBC"), u"Äbc");
}

TEST(CrtNumbers, WindowsParsingRules) {
  struct Case {
    const char16_t* text;
    int expected;
  } const cases[] = {
      {u"  -12ab", -12}, {u"abc", 0},        {u"99999999999", INT_MAX}, {u"-99999999999", INT_MIN},
      {u"\t+7", 7},      {u"", 0},           {u"- 5", 0},               {u"0x10", 0},
      {u"2147483647", INT_MAX}, {u"-2147483648", INT_MIN},
  };
  // Values out of range stop at INT_MAX or INT_MIN. Parsing ends at the first character that does
  // not fit, so "0x10" in base 10 gives 0, and a sign followed by a space gives 0 as well.
  for (const auto& c : cases) {
    EXPECT_EQ(_wtoi(c.text), c.expected) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(_wtol(c.text), c.expected);
  }
  EXPECT_EQ(platform::Atoi("  -12ab"), -12);
  EXPECT_EQ(platform::Atoi("99999999999"), INT_MAX);
  char16_t* end = nullptr;
  const char16_t hex[] = u"0x1Fz";
  // Base 16 accepts the 0x prefix, 1F is 31, and end is left on the first character not used.
  EXPECT_EQ(wcstol(hex, &end, 16), 31);
  EXPECT_EQ(*end, u'z');
  // 2 to the power of 32 is one too large and saturates. The next line reaches the same value
  // differently: "-1" is parsed as 1 and then negated in 32 bits.
  EXPECT_EQ(wcstoul(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(platform::Strtoul("-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(platform::Strtoul("300", nullptr, 10) & 0xFF, 44u);  // a start byte's low byte
  EXPECT_DOUBLE_EQ(_wtof(u" 1.5e2x"), 150.0);
  char16_t digits[40];
  EXPECT_EQ(std::u16string(_itow(-255, digits, 10)), u"-255");
  // Base 10 writes a minus sign, while other bases show the value's 32 bits as unsigned.
  EXPECT_EQ(std::u16string(_itow(-1, digits, 16)), u"ffffffff");
}

TEST(CrtRand, WindowsSequencePerThread) {
  // Sets the seed explicitly, because an earlier test on this thread could have moved the sequence
  // on.
  platform::Srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169};
  for (int v : expected) EXPECT_EQ(platform::Rand(), v);
  int first = 0;
  // The join comes before first is read, so the write in the other thread is complete and visible.
  std::thread([&] { first = platform::Rand(); }).join();
  EXPECT_EQ(first, 41);  // each thread starts from seed 1
  // The server choice computes in single precision, where the top of the
  // range reaches 4.
  EXPECT_EQ(static_cast<int>(static_cast<float>(platform::kRandMax) * 3.0518509e-05f * 3.0f + 1.0f), 4);
}

}  // namespace
