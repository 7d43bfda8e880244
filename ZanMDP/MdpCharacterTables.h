// The bytes a multidrop display driver interprets: the header byte in front
// of every driver's columns, the seven-segment patterns of its digits and the
// binary-coded decimal values of a time of day.
#pragma once

#include <cstdint>

// Header byte: bit 7 horn, bit 6 time of day, bit 5 hold off, bit 1 always
// set; bits 4, 3, 2 and 0 carry the brightness code.
constexpr std::uint8_t MDP_HEADER_HORN = 0x80;
constexpr std::uint8_t MDP_HEADER_TIME_OF_DAY = 0x40;
constexpr std::uint8_t MDP_HEADER_HOLD_OFF = 0x20;
constexpr std::uint8_t MDP_HEADER_ALWAYS = 0x02;
constexpr std::uint8_t MDP_HEADER_DIM = 0x01;
// No horn, hold off, brightness code 0.
constexpr std::uint8_t MDP_HEADER_DEFAULT = 0x22;
// What a dimming keeps of the header before it adds the brightness code.
constexpr std::uint8_t MDP_HEADER_KEEP_ON_DIM = 0xA2;

// Segment a is bit 0 up to segment g in bit 6; bit 7 is the decimal point.
constexpr std::uint8_t MDP_DECIMAL_POINT = 0x80;

// The table covers the characters 32..95.
constexpr int MDP_SEVEN_SEGMENT_FIRST = 32;
constexpr int MDP_SEVEN_SEGMENT_COUNT = 64;
extern const std::uint8_t kMdpSevenSegment[MDP_SEVEN_SEGMENT_COUNT];

// The brightness code of a level 1..9; any other level gives 0.
std::uint8_t MdpBrightnessCode(int level) noexcept;

// The segments of an 8-bit character: lower-case letters show their
// upper-case pattern; control characters, the bytes 128..255 and the
// characters of 96..127 that are not letters are blank.
std::uint8_t MdpSevenSegment(char character) noexcept;

// 0..59 as two decimal digits in one byte (37 is 0x37); 0 outside.
std::uint8_t MdpTwoDigit(int value) noexcept;
