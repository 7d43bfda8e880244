// System message texts, the exception types, the boundary helper and the
// UTF-8/UTF-16 conversions.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "platform/errors.h"
#include "platform/unicode.h"

namespace {

using platform::GetSystemMessageText;

// Exercises the text and error side of the platform layer: system message lookup, ComError built
// on top of it, CallAtBoundary turning exceptions into HRESULTs, and the two UTF conversions. The
// tests share no state. Message checks compare one lookup with another or test the ending, so they
// do not depend on the wording. Conversion checks compare exact bytes and units, first in short
// cases and then in long texts.
bool EndsWithCrLf(const std::u16string& text) {
  return text.size() > 2 && text.substr(text.size() - 2) == u"\r\n";
}

TEST(SystemMessage, KnownCodesEndWithCrLf) {
  for (DWORD code : {static_cast<DWORD>(E_FAIL), static_cast<DWORD>(DISP_E_TYPEMISMATCH),
                     static_cast<DWORD>(REGDB_E_CLASSNOTREG), ERROR_FILE_NOT_FOUND,
                     static_cast<DWORD>(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE))}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(EndsWithCrLf(GetSystemMessageText(code)));
  }
}

// HRESULT_FROM_WIN32 packs a Win32 code into the low 16 bits under facility 7, so
// ERROR_ACCESS_DENIED (5) becomes 0x80070005, which is also E_ACCESSDENIED. The lookup has to give
// the same text for the wrapped and the plain form.
TEST(SystemMessage, Win32FacilityUsesTheWin32Text) {
  EXPECT_EQ(GetSystemMessageText(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))),
            GetSystemMessageText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetSystemMessageText(static_cast<DWORD>(E_ACCESSDENIED), 1033),
            GetSystemMessageText(ERROR_ACCESS_DENIED));
  // A code without a text gives an empty string, whether its facility is unknown or, as in the
  // next check, it is a Win32 code with no message. ComError relies on the empty result to build
  // its "Unknown error" text.
  EXPECT_EQ(GetSystemMessageText(0x800A1234u), u"");
  EXPECT_EQ(GetSystemMessageText(0x80070FFFu), u"");
}

TEST(ComErrorTest, MessagesAndDescription) {
  const platform::ComError known(E_FAIL);
  EXPECT_EQ(known.ErrorMessage(), GetSystemMessageText(static_cast<DWORD>(E_FAIL)));
  EXPECT_EQ(known.Description(), u"");
  EXPECT_EQ(platform::ComError(MakeHResult(0x800A1234u)).ErrorMessage(),
            u"Unknown error #0x800A1234");
  EXPECT_EQ(platform::ComError(E_ABORT, u"stopped").Description(), u"stopped");
}

TEST(Boundary, ExceptionsBecomeHResults) {
  struct Case {
    const char* name;
    void (*thrower)();
    HRESULT expected;
  };
  // Lambdas without captures convert to the plain function pointers in Case. bad_alloc and
  // runtime_error both derive from std::exception, so the first must be told apart to give
  // E_OUTOFMEMORY. The thrown int covers types outside that hierarchy.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"ComException", [] { throw platform::ComException(E_ABORT); }, E_ABORT},
      {"ComError", [] { throw platform::ComError(DISP_E_OVERFLOW, u"x"); }, DISP_E_OVERFLOW},
      {"runtime_error", [] { throw std::runtime_error("x"); }, E_FAIL},
      {"int", [] { throw 3; }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::CallAtBoundary([&] {
                c.thrower();
                return S_OK;
              }),
              c.expected);
  }
  // S_FALSE is a success code other than S_OK, so this shows that a normal return value passes
  // through unchanged.
  EXPECT_EQ(platform::CallAtBoundary([] { return S_FALSE; }), S_FALSE);
}

TEST(Unicode, ConvertsBothWays) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    bool roundTrip;
  };
  // Each malformed byte that cannot start or continue a valid sequence gets its own U+FFFD: C0 is
  // never a lead byte, so C0 AF gives two, and ED may not be followed by A0, so ED A0 80 gives
  // three. Literals are split before "e" because a hex escape would otherwise take it in as a
  // digit.
  const Case cases[] = {
      {"ascii", "Score 21", u"Score 21", true},
      {"umlauts", "Gr\xC3\xB6\xC3\x9F" "e", u"Gr\u00F6\u00DFe", true},
      {"outside the BMP", "\xF0\x9F\x8F\x88", u"\U0001F3C8", true},
      // Three bytes for every unit: the longest UTF-8 a UTF-16 text can need.
      {"three bytes each", "\xE2\x82\xAC\xE2\x82\xAC", u"\u20AC\u20AC", true},
      {"embedded zero", "a\0b"s, u"a\0b"s, true},
      {"truncated sequence", "a\xC3", u"a\uFFFD", false},
      {"stray continuation", "\x80x", u"\uFFFDx", false},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    // Replacement loses the original bytes, so malformed input cannot be converted back to itself.
    if (c.roundTrip) {
      EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
    }
  }
  EXPECT_EQ(platform::Utf16ToUtf8(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(platform::Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

// Long texts are converted a block at a time: characters of every length,
// surrogate pairs and the eight-byte ASCII run land on every position of a
// block's end, and the result is the pieces' own conversions in a row.
TEST(Unicode, LongTextsMatchTheirPiecesAcrossBlockEnds) {
  struct Piece {
    std::string utf8;
    std::u16string utf16;
  };
  const Piece valid[] = {
      {"a", u"a"},
      {"Centre Montr\xC3\xA9" "al ", u"Centre Montr\u00E9al "},
      {"\xF0\x9F\x8F\x88", u"\U0001F3C8"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"<game id=\"17\"/>", u"<game id=\"17\"/>"},
  };
  std::string utf8;
  std::u16string utf16;
  for (size_t i = 0; utf8.size() < 40000; ++i) {
    // The factor 7 steps through all five pieces and i / 5 shifts the order every five steps: the
    // indexes run 0, 2, 4, 1, 3, then 1, 3, 0, 2, 4. The changing order moves pieces of different
    // lengths across the block ends.
    const Piece& piece = valid[(i * 7 + i / 5) % std::size(valid)];
    utf8 += piece.utf8;
    utf16 += piece.utf16;
  }
  EXPECT_EQ(platform::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(platform::Utf16ToUtf8(utf16), utf8);

  // Malformed bytes and lone surrogates keep their replacement at any place.
  std::string bad8;
  std::u16string bad16, lone16;
  std::string lone8;
  for (size_t i = 0; bad8.size() < 20000; ++i) {
    // Runs of 0 to 10 plain characters before each bad byte shift its position. The UTF-16 input
    // uses runs of 0 to 12, and its high surrogate is followed by 'y', another high surrogate or
    // the end, so it never forms a pair.
    bad8 += std::string(i % 11, 'x') + "\x80";
    bad16 += std::u16string(i % 11, u'x') + u"\uFFFD";
    lone16 += std::u16string(i % 13, u'y') + u"\xD800";
    lone8 += std::string(i % 13, 'y') + "\xEF\xBF\xBD";
  }
  EXPECT_EQ(platform::Utf8ToUtf16(bad8), bad16);
  EXPECT_EQ(platform::Utf16ToUtf8(lone16), lone8);
}

}  // namespace
