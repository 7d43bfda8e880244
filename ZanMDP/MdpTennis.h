// Reads a tennis scoreboard's multidrop frame back as characters at the
// fixed positions of an RTD text buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Frame bytes a kind needs: kinds 11..18 (a court 0..7) and kind 74.
constexpr std::size_t MDP_TENNIS_COURT_FRAME = 20;
constexpr std::size_t MDP_TENNIS_KIND74_FRAME = 9;

// The character a seven-segment byte shows (decimal point ignored): the
// first character of 32..95 with that pattern, so a blank column reads as a
// space and "1", "0" and "5" win over "I", "O" and "S"; 0 when no character
// has the pattern.
char MdpDecodeSevenSegment(std::uint8_t segments) noexcept;

// Writes the characters of `frame` into `text` at their positions, leaving
// every other position as it is, and the court (-1 for kind 74) to `court`.
// 0 when every step fitted; 10 at the first step that needs more than
// `textSize` bytes, earlier steps staying written (also for null pointers);
// 20, with nothing written, for a kind other than 11..18 and 74 or a frame
// shorter than its kind needs.
int ConvertMdpToRtdTennis(const std::uint8_t* frame, std::size_t frameLength, char* text,
                          int textSize, int* court) noexcept;
