// The two frames the multidrop display drivers read.
//
// A multidrop frame is 0x55 0xAA, the driver's address, the data length, the
// control byte (the sequence in the high nibble, the four flags in the low
// one), the header check, the data and the data check; each check is the
// two's complement of an 8-bit sum, so a receiver adds the bytes up to zero.
// The short colour frame that follows a full frame when colour is on carries
// neither address nor sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t MDP_SYNC_1 = 0x55;
constexpr std::uint8_t MDP_SYNC_2 = 0xAA;
// Bytes a multidrop frame adds to its data, and a short frame.
constexpr std::size_t MDP_FRAME_OVERHEAD = 7;
constexpr std::size_t MDP_SHORT_FRAME_OVERHEAD = 3;
// The most data the one-byte length fields can describe.
constexpr std::size_t MDP_FRAME_MAX_DATA = 255;
constexpr std::size_t MDP_SHORT_FRAME_MAX_DATA = 254;

// The sequence (high nibble kept) with bit 0 for the break options, bit 1
// for autodim, bit 2 for the dim scale and bit 3 for colour; any non-zero
// flag counts as set.
std::uint8_t MdpControlByte(std::uint8_t sequence, std::uint32_t breakOptions,
                            std::uint32_t autodim, std::uint32_t dimScale,
                            std::uint32_t color) noexcept;

// The sequence that follows `sequence` (0xF0 wraps to 0x00).
std::uint8_t NextMdpSequence(std::uint8_t sequence) noexcept;

// Replace `out` with the frame; false, with `out` untouched, when the data
// is longer than the frame's length byte can say. The buffer's capacity is
// kept, so a caller that reuses it allocates once.
bool BuildMdpFrame(std::int32_t address, std::uint8_t control, const std::uint8_t* data,
                   std::size_t length, std::vector<std::uint8_t>& out);
bool BuildShortFrame(const std::uint8_t* data, std::size_t length,
                     std::vector<std::uint8_t>& out);
