// The character tables and fonts the drivers show.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "MdpCharacterTables.h"
#include "MdpFonts.h"
#include "mdp_frame_reader.h"

namespace {

using zanmdp::test::Hex;

// The width call sets how many bytes are read, one per column, so font 0's 'A' with width 4 comes
// out as "7E 09 09 7E". A wrong width would show up here as a string that is too short or too
// long.
std::string Glyph(int font, char character) {
  return Hex(std::string(reinterpret_cast<const char*>(MdpMatrixGlyph(font, character)),
                         static_cast<size_t>(MdpMatrixWidth(font, character))));
}

// The widths the drivers' templates count on, by character ranges.
std::map<char, int> Widths(bool bold) {
  struct Range {
    // Both ends are inclusive, so a single character is written with first and last equal.
    char first, last;
    int narrow, wide;
  } ranges[] = {
      {'\'', '\'', 2, 3}, {',', ',', 2, 3}, {'-', '-', 3, 3}, {'.', '.', 1, 2}, {'0', '0', 4, 6},
      {'1', '1', 3, 4},   {'2', '3', 4, 6}, {'4', '4', 5, 7}, {'5', '9', 4, 6}, {'A', 'H', 4, 6},
      {'I', 'I', 3, 4},   {'J', 'L', 4, 6}, {'M', 'M', 5, 7}, {'N', 'P', 4, 6}, {'Q', 'Q', 5, 7},
      {'R', 'S', 4, 6},   {'T', 'T', 5, 6}, {'U', 'U', 4, 6}, {'V', 'X', 5, 7}, {'Y', 'Y', 5, 6},
      {'Z', 'Z', 4, 6},   {'a', 'd', 3, 5}, {'e', 'f', 3, 4}, {'g', 'g', 4, 6}, {'h', 'h', 3, 5},
      {'i', 'i', 1, 2},   {'j', 'j', 3, 5}, {'k', 'k', 4, 6}, {'l', 'l', 3, 4}, {'m', 'm', 5, 7},
      {'n', 'n', 4, 6},   {'o', 'p', 3, 5}, {'q', 'q', 5, 7}, {'r', 'r', 4, 5}, {'s', 's', 3, 5},
      {'t', 't', 3, 4},   {'u', 'u', 3, 5}, {'v', 'x', 5, 7}, {'y', 'y', 5, 6}, {'z', 'z', 4, 6},
  };
  // Characters outside the ranges get no entry, and the width test reads a missing entry as width
  // 0.
  std::map<char, int> widths;
  for (const Range& r : ranges)
    for (char c = r.first; c <= r.last; ++c) widths[c] = bold ? r.wide : r.narrow;
  return widths;
}

TEST(Fonts, MatrixWidthsAndSizes) {
  const int sizes[] = {251, 251, 367, 367};
  for (int font = 0; font < MDP_MATRIX_FONT_COUNT; ++font) {
    // Fonts 0 and 1 use the narrow column of the table, fonts 2 and 3 the wide one.
    const std::map<char, int> widths = Widths(font >= 2);
    int total = 0;
    for (int c = 0; c < 256; ++c) {
      // Codes from 128 up turn negative where char is signed. The map is keyed by char as well, so
      // they still find no entry and must have width 0.
      const char character = static_cast<char>(c);
      const auto entry = widths.find(character);
      const int expected = entry == widths.end() ? 0 : entry->second;
      EXPECT_EQ(MdpMatrixWidth(font, character), expected) << font << " " << c;
      total += MdpMatrixWidth(font, character);
    }
    // A font's size is the sum of its widths because each column takes one byte. The narrow widths
    // add up to 251, the wide ones to 367.
    EXPECT_EQ(total, sizes[font]);
    EXPECT_EQ(MdpMatrixFontSize(font), sizes[font]);
  }
  // Font numbers just outside 0 to 3 must give 0 and not read past a table.
  EXPECT_EQ(MdpMatrixWidth(4, 'A'), 0);
  EXPECT_EQ(MdpMatrixWidth(-1, 'A'), 0);
  EXPECT_EQ(MdpMatrixFontSize(4), 0);
}

TEST(Fonts, ExampleGlyphs) {
  struct Case {
    int font;
    char character;
    // Columns run left to right with bit 0 as the top row: the 09 in font 0's 'A' lights the top
    // bar and the middle bar, and 7E is a leg over rows 1 to 6.
    const char* columns;
  } cases[] = {
      {0, '0', "3E 41 41 3E"}, {0, '1', "42 7F 40"}, {0, 'A', "7E 09 09 7E"},
      {0, '.', "40"},          {1, '0', "7E 81 81 7E"}, {1, 'A', "FE 09 09 FE"},
      {2, '0', "3E 7F 41 41 7F 3E"}, {2, '.', "60 60"}, {3, '0', "7E FF 81 81 FF 7E"},
  };
  for (const Case& c : cases) EXPECT_EQ(Glyph(c.font, c.character), c.columns) << c.font << c.character;

  // Alpha glyphs have a fixed width of five columns, so no width lookup is needed.
  auto alpha = [](char character) {
    return Hex(std::string(reinterpret_cast<const char*>(MdpAlphaGlyph(character)), 5));
  };
  EXPECT_EQ(alpha('0'), "3E 41 41 41 3E");
  EXPECT_EQ(alpha('A'), "7C 0A 09 0A 7C");
  EXPECT_EQ(alpha(' '), "00 00 00 00 00");
  EXPECT_EQ(alpha('\x7F'), "00 00 00 00 00");
  EXPECT_EQ(alpha('\x1F'), "00 00 00 00 00");
  // 0xC1 is 'A' with the high bit set; it must come out blank, not as an 'A'.
  EXPECT_EQ(alpha('\xC1'), "00 00 00 00 00");
}

TEST(Fonts, RowsUsedAndEveryGlyphLit) {
  bool highRow[MDP_MATRIX_FONT_COUNT] = {};
  for (int font = 0; font < MDP_MATRIX_FONT_COUNT; ++font) {
    for (int c = 32; c < 128; ++c) {
      const char character = static_cast<char>(c);
      const int width = MdpMatrixWidth(font, character);
      const std::uint8_t* glyph = MdpMatrixGlyph(font, character);
      int lit = 0;
      for (int i = 0; i < width; ++i) {
        lit |= glyph[i];
        // Bit 7 is the eighth row, which fonts 1 and 3 use and fonts 0 and 2 leave dark.
        if (glyph[i] & 0x80) highRow[font] = true;
      }
      if (width > 0) {
        EXPECT_NE(lit, 0) << font << " " << character;
      }
    }
  }
  EXPECT_FALSE(highRow[0]);
  EXPECT_TRUE(highRow[1]);
  EXPECT_FALSE(highRow[2]);
  EXPECT_TRUE(highRow[3]);

  for (int c = 32; c < 128; ++c) {
    const std::uint8_t* glyph = MdpAlphaGlyph(static_cast<char>(c));
    int lit = 0;
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(glyph[i] & 0x80, 0) << c;
      lit |= glyph[i];
    }
    // Space and 0x7F are left out because their glyphs are blank.
    if (c > 32 && c < 127) {
      EXPECT_NE(lit, 0) << c;
    }
  }
}

TEST(CharacterTables, TwoDigitsAndBrightness) {
  // Parsing the decimal text as hexadecimal gives the packed two-digit form: 59 becomes 0x59,
  // which is 89.
  for (int value = 0; value <= 59; ++value)
    EXPECT_EQ(MdpTwoDigit(value), std::stoi(std::to_string(value), nullptr, 16)) << value;
  const int codes[] = {0x00, 0x1D, 0x15, 0x0D, 0x05, 0x1C, 0x14, 0x04, 0x11, 0x01};
  for (int level = 0; level <= 9; ++level) EXPECT_EQ(MdpBrightnessCode(level), codes[level]);
  // Levels out of range give 0, the same code as level 0.
  EXPECT_EQ(MdpBrightnessCode(10), 0);
  EXPECT_EQ(MdpBrightnessCode(-1), 0);
}

}  // namespace
