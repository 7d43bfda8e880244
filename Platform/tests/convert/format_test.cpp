// The printf-style formatter with the Windows runtime's semantics.
#include <gtest/gtest.h>

#include <array>

#include "platform/format.h"

namespace {

using platform::FormatNarrow;
using platform::FormatWide;

// Compares formatted text with the exact strings expected of the Windows runtime, from FormatWide
// and FormatNarrow down to the functions that write into a caller's buffer. The first two tests
// cover conversions and rounding, the third truncation, return values and terminators, and the
// last what happens when a format and its arguments disagree. No state is carried from one test to
// the next.
TEST(Formatter, WindowsWideSemantics) {
  // The h modifier keeps 16 bits and reads them as signed: 40000 - 65536 = -25536.
  EXPECT_EQ(FormatWide(u"%5hd", 40000), u"-25536");
  EXPECT_EQ(FormatWide(u"%s : 0x%8x : ", u"Close", 0x80004005u), u"Close : 0x80004005 : ");
  EXPECT_EQ(FormatWide(u"0x%8x", 1), u"0x       1");
  EXPECT_EQ(FormatWide(u"%02u:%02u:%02u.%03u", 1, 2, 3, 4), u"01:02:03.004");
  EXPECT_EQ(FormatWide(u"%02u:%02u:%02u.%03u", 100, 0, 0, 0), u"100:00:00.000");
  // Each star takes an int argument, first the width and then the precision. The precision cuts
  // long text to five units and the width pads short text to five.
  EXPECT_EQ(FormatWide(u"%-*.*s|", 5, 5, u"ABCDEFG"), u"ABCDE|");
  EXPECT_EQ(FormatWide(u"%-*.*s|", 5, 5, u"AB"), u"AB   |");
  EXPECT_EQ(FormatWide(u"%*.*s", 5, 5, u"AB"), u"   AB");
  EXPECT_EQ(FormatWide(u"%4.4d|%6.6d| %2.2x", 7, 42, 10), u"0007|000042| 0a");
  EXPECT_EQ(FormatWide(u"%011.3lf|%4ld - |<%ld> - ", 12.5, 12, 3), u"0000012.500|  12 - |<3> - ");
  EXPECT_EQ(FormatWide(u"%*s|", 6, u" "), u"      |");
  // In a wide format %s means wide text and %S narrow text. The h and l modifiers fix the width
  // regardless of the format.
  EXPECT_EQ(FormatWide(u"%S|%hs|%ls|%c|%hc", "abc", "abc", u"abc", u'é', 'x'), u"abc|abc|abc|é|x");
  EXPECT_EQ(FormatWide(u"%ld|%lu|%lx", -1, -1, -1), u"-1|4294967295|ffffffff");
  // The hh modifier keeps one byte: 300 - 256 = 44.
  EXPECT_EQ(FormatWide(u"%lld|%I64d|%hhd", -1LL << 40, 1LL << 40, 300), u"-1099511627776|1099511627776|44");
  EXPECT_EQ(FormatWide(u"%X|%#x|%o|%+d|% d|%-4d|%%", 255, 255, 8, 5, 5, 5), u"FF|0xff|10|+5| 5|5   |%");
  // Zero with a precision of zero prints no digits, but the field width still applies.
  EXPECT_EQ(FormatWide(u"%.0d|%5.0d|", 0, 0), u"|     |");
  EXPECT_EQ(FormatWide(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  EXPECT_EQ(FormatWide(u"%s|%.2s", std::u16string(u"Größe"), std::u16string_view(u"\u20ACxyz")), u"Größe|\u20ACx");
}

TEST(Formatter, RealsRoundTheExactBinaryValue) {
  // 0.05 and 0.25 are just above and exactly at the half: glibc's results.
  EXPECT_EQ(FormatWide(u"%5.1f|%5.1f|%5.1f", 66.66, 0.05, 0.25), u" 66.7|  0.1|  0.2");
  // 2.675 has no exact binary form and is stored slightly below, so it rounds to 2.67.
  EXPECT_EQ(FormatWide(u"%f|%.2f|%e|%g|%g", 1.5, 2.675, 12345.678, 0.0001, 1e20),
            u"1.500000|2.67|1.234568e+04|0.0001|1e+20");
  // Exact halves go to the even digit, so 2.5 gives 2 and 3.5 gives 4. The # flag keeps the point
  // without decimals, and negative zero keeps its sign.
  EXPECT_EQ(FormatWide(u"%.0f|%.0f|%#.0f|%+.1f|%-6.1f|", 2.5, 3.5, 2.0, -0.0, 1.0), u"2|4|2.|-0.0|1.0   |");
  // In a narrow format %S takes wide text, and the euro sign becomes the single Windows-1252 byte
  // 0x80.
  EXPECT_EQ(FormatNarrow("%5.1f %s %S", 0.25, "x", u"\u20AC"), "  0.2 x \x80");
}

TEST(Formatter, BufferFunctionsFollowTheirTruncationRules) {
  char16_t buffer[8];
  EXPECT_EQ(swprintf(buffer, 8, u"%d", 1234), 4);
  EXPECT_EQ(std::u16string(buffer), u"1234");
  // Four units hold three digits and the terminator. The result is -1, yet the buffer is a valid
  // string.
  EXPECT_EQ(swprintf(buffer, 4, u"%d", 12345), -1);
  EXPECT_EQ(std::u16string(buffer), u"123");
  EXPECT_EQ(swprintf(buffer, u"%s-%d", u"ab", 7), 4);  // the array's size is the limit
  EXPECT_EQ(std::u16string(buffer), u"ab-7");

  char16_t sn[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(_snwprintf(sn, 4, u"%s", u"abcd"), 4);  // fits exactly: no terminator
  EXPECT_EQ(std::u16string(sn, 4), u"abcd");
  // Unlike swprintf, this one fills all four units and leaves no terminator, so the checks pass an
  // explicit length.
  EXPECT_EQ(_snwprintf(sn, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(sn, 4), u"abcd");

  char16_t safe[5];
  // Reports truncation through the HRESULT and still terminates, leaving four of the seven
  // letters.
  EXPECT_EQ(StringCchPrintfW(safe, 5, u"%s", u"abcdefg"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(safe), u"abcd");
  EXPECT_EQ(StringCchPrintfW(safe, 5, u"%d", 42), S_OK);
  char16_t ws[16];
  EXPECT_EQ(wsprintfW(ws, u"%lu items", 3u), 7);
  char narrow[6];
  // 2.25 is an exact half and rounds to 2.2, then zeros fill the width to five characters.
  EXPECT_EQ(_snprintf(narrow, 6, "%05.1f", 2.25), 5);
  EXPECT_EQ(std::string(narrow, 5), "002.2");
}

TEST(Formatter, RuntimeFormatsAreCheckedAgainstTheirArguments) {
  const std::u16string format = u"%d and %s";
  EXPECT_EQ(FormatWide(format, 5, u"x"), u"5 and x");
  const char16_t* pointer = u"%3d";
  EXPECT_EQ(FormatWide(pointer, 5), u"  5");
#ifdef NDEBUG
  // With NDEBUG each conversion whose argument has the wrong kind, or is absent, prints a question
  // mark and formatting goes on. Without it the same mismatch ends the process.
  EXPECT_EQ(FormatWide(format, u"x", 5), u"? and ?");
  EXPECT_EQ(FormatWide(format, 5), u"5 and ?");
  EXPECT_EQ(FormatWide(std::u16string(u"%n"), 5), u"?");
#else
  EXPECT_DEATH(FormatWide(format, u"x", 5), "format argument");
#endif
  // Compile-time checks: the literal forms of these do not compile.
  static_assert(!platform::format_detail::CheckFormat<char16_t>(
      u"%s", std::array{platform::FormatArgKind::NarrowString}.data(), 1, true));
  // Two conversions with a single argument fail the check.
  static_assert(!platform::format_detail::CheckFormat<char16_t>(
      u"%d %d", std::array{platform::FormatArgKind::Signed}.data(), 1, true));
  static_assert(platform::format_detail::CheckFormat<char>(
      "%s %S", std::array{platform::FormatArgKind::NarrowString, platform::FormatArgKind::WideString}.data(), 2, false));
}

}  // namespace
