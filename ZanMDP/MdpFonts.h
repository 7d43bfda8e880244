// The glyphs a multidrop driver shows: the fixed 5×7 font of the
// alphanumeric drivers and the four proportional fonts of the matrix drivers.
// A glyph is a run of column bytes, bit 0 the top row.
#pragma once

#include <cstdint>

// Both kinds of font cover the characters 32..127.
constexpr int MDP_GLYPH_FIRST = 32;
constexpr int MDP_GLYPH_COUNT = 96;
// Columns of a 5×7 glyph, and so of an alphanumeric driver's character cell.
constexpr int MDP_ALPHA_COLUMNS = 5;
// Fonts 0 (narrow) and 1 (narrow, 8 rows high), 2 (bold) and 3 (bold, 8 rows).
constexpr int MDP_MATRIX_FONT_COUNT = 4;

// The five column bytes of an 8-bit character; characters outside 32..127
// (the bytes 128..255 among them) get a blank glyph.
const std::uint8_t* MdpAlphaGlyph(char character) noexcept;

// Width in columns of a character in a matrix font. Only the apostrophe,
// comma, hyphen, full stop, digits and letters have glyphs; every other
// character, and every character of a font outside 0..3, is 0 wide.
int MdpMatrixWidth(int font, char character) noexcept;
// The character's MdpMatrixWidth column bytes (never null).
const std::uint8_t* MdpMatrixGlyph(int font, char character) noexcept;
// Bytes of glyph data the font holds; 0 for a font outside 0..3.
int MdpMatrixFontSize(int font) noexcept;
