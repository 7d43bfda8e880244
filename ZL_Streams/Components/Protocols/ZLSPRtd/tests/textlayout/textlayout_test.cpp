// The two text conversions of received data, on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtdTextLayout.h"

namespace {

// Checks two conversions by feeding literal bytes and comparing whole results: one lays lines out
// to a fixed width, the other puts control-terminated fields into forty-column cells. Of and the
// AsText overloads translate between literals and the byte and character vectors the conversions
// use.
std::vector<std::uint8_t> Of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::u16string AsText(const std::vector<char16_t>& characters) {
  return std::u16string(characters.begin(), characters.end());
}

TEST(RtdTextMode, LinesArePaddedAndTabsExpanded) {
  struct Case {
    std::string input;
    long tab;
    long line;
    std::string expected;
  };
  // In the first case the tab after "ab" fills to column 4 and "c" is column 5, so the first line
  // is full. The line end then opens an empty last line, which is padded to five spaces.
  const Case cases[] = {
      {"ab\tc\r\n", 4, 5, "ab  c     "},
      {"ab\tc\n\r", 4, 5, "ab  c     "},  // LF CR is one line end as well
      {"a\r\rb", 8, 3, "a     b  "},  // two CRs are two line ends
      {"abcdefg", 8, 3, "abcdefg"},      // a long line is kept whole
      {"\tx", 3, 0, "   x"},
      {"", 4, 5, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsText(RtdTextModeLines(Of(c.input), c.tab, c.line)), c.expected)
        << "input \"" << c.input << "\"";
}

TEST(RtdTabSeparated, FieldsAreFortyColumnsAligned) {
  const std::u16string spaces38(38, u' ');
  // 0x0B right-aligns a field, 0x09 left-aligns it.
  EXPECT_EQ(AsText(RtdTabSeparatedFields(Of("AB\x0B" "C\x09"))),
            spaces38 + u"AB" + u"C" + std::u16string(39, u' '));
  // 0x0E centres: (40 - 4) / 2 leaves 18 spaces each side.
  EXPECT_EQ(AsText(RtdTabSeparatedFields(Of("ABCD\x0E"))),
            std::u16string(18, u' ') + u"ABCD" + std::u16string(18, u' '));
  EXPECT_EQ(AsText(RtdTabSeparatedFields(Of("A\x09tail"))), u"A" + std::u16string(39, u' '))
      << "text after the last control byte is dropped";
  // An overlong field is cut to 40.
  EXPECT_EQ(AsText(RtdTabSeparatedFields(Of(std::string(45, 'x') + "\x0B"))),
            std::u16string(40, u'x'));
  const std::vector<std::uint8_t> high = {0xE9, 0x09};
  EXPECT_EQ(RtdTabSeparatedFields(high).front(), char16_t{0xE9}) << "bytes are codes 0-255";
}

}  // namespace
