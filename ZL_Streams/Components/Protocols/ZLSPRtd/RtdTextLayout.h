// The two text conversions of received RTD data: the text-mode lines a
// plain terminal-style sender produces, and the 40-column layout of a
// tab-separated data packet. Both work on single-byte (Windows-1252) text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Text mode: every line padded with spaces to `lineLength` (a line longer
// than that is kept whole), tabs expanded to the next multiple of
// `tabLength`, CR LF and LF CR taken as one line end; the line after the
// last line end is padded as well. An empty chunk gives an empty result.
std::vector<std::uint8_t> RtdTextModeLines(std::span<const std::uint8_t> chunk, long tabLength,
                                           long lineLength);

// The tab-separated layout: the text before each control byte fills one
// field of 40 characters, left-aligned for 0x09, right-aligned for 0x0B and
// centred for 0x0E (cut to 40 when longer). Text after the last control
// byte is dropped. Bytes are character codes 0-255.
std::vector<char16_t> RtdTabSeparatedFields(std::span<const std::uint8_t> data);

inline constexpr std::size_t kRtdFieldWidth = 40;
