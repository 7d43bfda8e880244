// Pure functions of the user-interface host: dialog units, dialog records,
// MulDiv and colours.
#include <gtest/gtest.h>

#include "platform/dialogrecord.h"
#include "platform/winuser.h"

namespace platform {
namespace {

TEST(DialogUnitsTest, ConvertWithBaseUnitsSixByThirteenWithoutAGuiApplication) {
  struct Case {
    int x, y, px, py;
  };
  // Pixels are x * 6 / 4 and y * 13 / 8, rounded to nearest with halves going up: 1 gives 1.5 and
  // 1.625, both 2; 225 gives 365.6, so 366; 60 gives 97.5, so 98.
  for (const Case& c : {Case{200, 120, 300, 195}, Case{430, 225, 645, 366}, Case{1, 1, 2, 2},
                        Case{0, 0, 0, 0}, Case{100, 60, 150, 98}}) {
    EXPECT_EQ(DialogUnitsToPixelsX(c.x), c.px) << c.x;
    EXPECT_EQ(DialogUnitsToPixelsY(c.y), c.py) << c.y;
  }
}

TEST(MulDivTest, RoundsHalfAwayFromZeroWithWideIntermediates) {
  struct Case {
    int number, numerator, denominator, result;
  };
  // -3 * 1 / 2 is -1.5 and becomes -2, not -1. A zero denominator gives -1, and so does 0x40000000
  // * 8 / 4, whose result of 2^31 does not fit in an int. The last case has a product of 4 *
  // 10^18, which needs 64 bits although the result fits.
  for (const Case& c : {Case{32, 2540, 96, 847}, Case{3, 1, 2, 2}, Case{-3, 1, 2, -2},
                        Case{3, -1, 2, -2}, Case{-3, -1, -2, -2}, Case{1, 1, 0, -1},
                        Case{0x40000000, 8, 4, -1}, Case{0x40000000, 4, 8, 0x20000000},
                        Case{2000000000, 2000000000, 2000000000, 2000000000}}) {
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result)
        << c.number << " * " << c.numerator << " / " << c.denominator;
  }
}

TEST(DialogRecordTest, ParsesSizeCaptionAndFont) {
  // Also covers a comment line, CRLF endings, an indented keyword and both escapes, quote and
  // backslash.
  const auto record = ParseDialogRecord(
      "# page\r\nsize 200 120\r\ncaption \"Say \\\"hi\\\" \\\\ go\"\r\n  font \"MS Shell Dlg\" 8\r\n");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->width, 200);
  EXPECT_EQ(record->height, 120);
  EXPECT_EQ(record->caption, u"Say \"hi\" \\ go");
  EXPECT_EQ(record->fontFace, u"MS Shell Dlg");
  EXPECT_EQ(record->fontPoints, 8);
  // Only the size is required, and zero is a valid size.
  const auto minimal = ParseDialogRecord("size 0 0");
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->caption.empty());
}

TEST(DialogRecordTest, RefusesMalformedRecords) {
  // In order: no size, then negative, missing, extra, non-numeric and too large numbers, a
  // repeated size, an unknown keyword, unquoted and unclosed captions, a zero font size, an empty
  // face and an unknown escape.
  for (const char* text : {"", "# only a comment\n", "caption \"x\"\n", "size -1 20\n",
                           "size 20 -1\n", "size 20\n", "size 20 30 40\n", "size x 30\n",
                           "size 40000 30\n", "size 10 10\nsize 20 20\n", "size 10 10\nstyle 3\n",
                           "size 10 10\ncaption x\n", "size 10 10\ncaption \"open\n",
                           "size 10 10\nfont \"Arial\" 0\n", "size 10 10\nfont \"\" 8\n",
                           "size 10 10\ncaption \"bad \\q\"\n"}) {
    EXPECT_FALSE(ParseDialogRecord(text)) << text;
  }
}

TEST(ColorRefTest, ChannelsAreRedGreenBlueFromTheLowByte) {
  EXPECT_EQ(RGB(255, 0, 0), 0x000000FFu);
  EXPECT_EQ(RGB(0, 0, 255), 0x00FF0000u);
  // Red is the lowest byte, so 0x00123456 reads as 0x56, 0x34, 0x12.
  EXPECT_EQ(GetRValue(0x00123456u), 0x56);
  EXPECT_EQ(GetGValue(0x00123456u), 0x34);
  EXPECT_EQ(GetBValue(0x00123456u), 0x12);
}

}  // namespace
}  // namespace platform
